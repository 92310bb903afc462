// The fade of an LED segment that lights up or goes dark: its colour moves from the old to the new
// over a tenth of a second with CSS's "ease" timing, while its glow switches at once. A CSS
// transition would do the same, but it keeps the web view painting frames at the display's rate
// for as long as it runs; here the fade advances only with the frames the meter pushes bring
// (about 30 a second), so the page paints nothing between two pushes.
//
// The colours are the style sheet's (--led-* on the root element), read once.

export const LED_FADE_MS = 100;

// CSS's "ease": cubic-bezier(0.25, 0.1, 0.25, 1).
const EASE = { x1: 0.25, y1: 0.1, x2: 0.25, y2: 1 };
const EASE_ITERATIONS = 8;
const EASE_TOLERANCE = 1e-6;

const bezier = (t, p1, p2) => 3 * (1 - t) * (1 - t) * t * p1 + 3 * (1 - t) * t * t * p2 + t * t * t;
const bezierSlope = (t, p1, p2) => 3 * (1 - t) * (1 - t) * p1 + 6 * (1 - t) * t * (p2 - p1) + 3 * t * t * (1 - p2);

/** How far the "ease" timing function has come at `progress` (0 to 1) of the time. */
export function ease (progress)
{
    if (progress <= 0)
        return 0;
    if (progress >= 1)
        return 1;

    // Newton's method for the curve parameter whose x is the progress, then its y.
    let t = progress;
    for (let i = 0; i < EASE_ITERATIONS; i++)
    {
        const error = bezier (t, EASE.x1, EASE.x2) - progress;
        if (Math.abs (error) < EASE_TOLERANCE)
            break;
        const slope = bezierSlope (t, EASE.x1, EASE.x2);
        if (slope === 0)
            break;
        t = Math.min (1, Math.max (0, t - error / slope));
    }
    return bezier (t, EASE.y1, EASE.y2);
}

// The state of a segment (null when dark, else its class) and the property holding its colour.
const COLOUR_PROPERTIES = {
    unlit: "--led-unlit",
    "active-low": "--led-low",
    "active-mid": "--led-mid",
    "active-high": "--led-high",
};

let colours = null;

function parseHexColour (text)
{
    const hex = text.trim().replace ("#", "");
    return [0, 2, 4].map ((i) => parseInt (hex.slice (i, i + 2), 16));
}

/** The colour [r, g, b] of a segment in a state: null for dark, or its lit class. */
export function ledColour (state)
{
    if (colours === null)
    {
        const style = getComputedStyle (document.documentElement);
        colours = {};
        for (const [key, property] of Object.entries (COLOUR_PROPERTIES))
            colours[key] = parseHexColour (style.getPropertyValue (property));
    }
    return colours[state ?? "unlit"];
}

const mix = (from, to, amount) => from.map ((channel, i) => Math.round (channel + (to[i] - channel) * amount));

/**
 * One segment's fade. `start` begins a fade from the colour shown at `now` to the colour of the
 * new state; `colourAt` gives the colour to show at a later time, or null once the fade is over
 * and the style sheet's colour for the state shows again.
 */
export class LedFade
{
    constructor()
    {
        this.from = null;
        this.to = null;
        this.startedAt = 0;
    }

    get running()
    {
        return this.to !== null;
    }

    start (fromState, toState, now)
    {
        // A fade cut short starts the next from where it had come, as a CSS transition does.
        const shown = this.running ? this.colourAt (now) : null;
        this.from = shown ?? ledColour (fromState);
        this.to = ledColour (toState);
        this.startedAt = now;
    }

    colourAt (now)
    {
        if (! this.running)
            return null;

        const progress = (now - this.startedAt) / LED_FADE_MS;
        if (progress >= 1)
        {
            this.from = this.to = null;
            return null;
        }
        return mix (this.from, this.to, ease (progress));
    }
}
