// The page is designed for a 620 x 360 window, but the window it gets is that size times the
// host's scale (a DAW's "GUI scaling"), and the web view's own process may see the desktop at yet
// another scale (GTK's window scaling) or zoom. Whatever viewport results, the whole design is
// shown, scaled uniformly to fit it, and what the page draws into bitmaps (the two canvases, the
// paper texture) is drawn at the device's resolution rather than stretched.
//
// Everything else on the page works in design pixels: the markup's sizes, the canvases' drawing
// code and the knobs' drag distance.

export const DESIGN_WIDTH = 620;
export const DESIGN_HEIGHT = 360;

// Above one device pixel per design pixel the paper comes from its 2x artwork; at exactly one the
// page is drawn as it always was.
const HIGH_RESOLUTION_ABOVE = 1;

let scale = 1;
let resolution = 1;
const designSizes = new WeakMap();

/** The uniform scale at which the whole design fits a viewport of the given size. */
export function fitScale (viewportWidth, viewportHeight)
{
    return Math.min (viewportWidth / DESIGN_WIDTH, viewportHeight / DESIGN_HEIGHT);
}

/** Device pixels per design pixel: the fitting scale times the device's own pixel ratio. */
export function currentResolution()
{
    return resolution;
}

/** A canvas's size in design pixels: its bitmap size in the markup, read before any rescaling. */
export function designSizeOf (canvas)
{
    if (! designSizes.has (canvas))
        designSizes.set (canvas, { width: canvas.width, height: canvas.height });

    return designSizes.get (canvas);
}

/**
 * Gives `canvas` a bitmap of its design size times the current resolution and returns its 2D
 * context, set up to draw in design pixels. Resizing the bitmap clears it, so callers redraw
 * everything after a change of resolution.
 */
export function prepareCanvas (canvas)
{
    const design = designSizeOf (canvas);
    const width = Math.round (design.width * resolution);
    const height = Math.round (design.height * resolution);

    if (canvas.width !== width || canvas.height !== height)
    {
        canvas.width = width;
        canvas.height = height;
    }

    const ctx = canvas.getContext ("2d");
    ctx.setTransform (width / design.width, 0, 0, height / design.height, 0, 0);
    return ctx;
}

/**
 * Keeps `container` (the 620 x 360 design) scaled to fit the window and centred in it, now and
 * after every change of the viewport's size or of the device pixel ratio. `onResolutionChanged`
 * runs after each change of the device pixels per design pixel, so bitmaps can be redrawn.
 */
export function startFitting (container, { onResolutionChanged = () => {} } = {})
{
    const root = document.documentElement;

    const apply = () =>
    {
        const viewportWidth = root.clientWidth;
        const viewportHeight = root.clientHeight;

        // A view that has no size yet shows nothing; keep the last scale until it gets one.
        if (viewportWidth > 0 && viewportHeight > 0)
            scale = fitScale (viewportWidth, viewportHeight);

        const left = (viewportWidth - DESIGN_WIDTH * scale) / 2;
        const top = (viewportHeight - DESIGN_HEIGHT * scale) / 2;

        // At scale one the design is laid out exactly as it was before any fitting.
        container.style.transform = scale === 1 && left === 0 && top === 0
            ? ""
            : `translate(${left}px, ${top}px) scale(${scale})`;

        const newResolution = scale * window.devicePixelRatio;
        root.dataset.resolution = newResolution > HIGH_RESOLUTION_ABOVE ? "high" : "standard";

        if (newResolution !== resolution)
        {
            resolution = newResolution;
            onResolutionChanged (resolution);
        }
    };

    // A change of the device pixel ratio alone (a window moved to another screen, a new desktop
    // scale) fires no resize; a media query on the present ratio notices it.
    const watchPixelRatio = () =>
    {
        matchMedia (`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener ("change", () =>
        {
            apply();
            watchPixelRatio();
        }, { once: true });
    };

    window.addEventListener ("resize", apply);
    watchPixelRatio();
    apply();
}
