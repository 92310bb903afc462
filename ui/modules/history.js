// The scrolling history of the detector envelope and the gain reduction, on the envelope canvas.
//
// The web view repaints every rectangle of the page that a frame draws into, with everything
// under it, and that costs in proportion to the rectangles' pixels; a canvas reports the one box
// around everything drawn into it in a frame. So the pictures (the envelope line, the reduction
// bars, the divider) are drawn whole into a canvas of their own, off screen, and only the
// rectangles where they changed since the last frame are copied onto the page: with a steady tone
// those are the few rows the line and the bars' ends move in. The texts are drawn every frame,
// but clipped to those freshly copied rectangles: a text stays on the page where nothing under it
// changed, is drawn only once over fresh pixels where something did, and a label far from the
// changes adds nothing to what the frame repaints. Only a GR text that changed adds its boxes.

import { LEVEL_FLOOR_DB, LEVEL_RANGE_DB } from "./level-scale.js";
import { designSizeOf, prepareCanvas } from "./display-scale.js";

const GR_FULL_SCALE_DB = 30;
const GR_FULL_SCALE_PX = 80;
const ENVELOPE_SPAN_PX = 100;
const GR_BAR_TOP = 140;
const DIVIDER_Y = 130;
const ENVELOPE_LINE_WIDTH = 2;
const DIVIDER_LINE_WIDTH = 1;
const ENVELOPE_COLOUR = "#6B8E4E";
const GR_BAR_COLOUR = "rgba(201, 162, 123, 0.6)";
const DIVIDER_COLOUR = "rgba(139, 115, 85, 0.3)";
const GR_TEXT_COLOUR = "#3C2F2F";
const GR_TEXT_FONT = "11px Garamond, serif";
const GR_TEXT_X = 10;
const GR_TEXT_FROM_BOTTOM = 25;
const LABEL_COLOUR = "#5C4033";
const LABEL_FONT = "9px Garamond, serif";
const LABELS = [["Envelope", 10, 15], ["Gain Reduction", 10, 155]];

// How far the line's ink reaches from its points: a sharp corner's mitre reaches miterLimit (10,
// the canvas default) times half the line width, and antialiasing one pixel more.
const LINE_REACH = 10 * ENVELOPE_LINE_WIDTH / 2 + 1;
// Antialiased edges of bars and text reach into the next pixel.
const EDGE_REACH = 1;

/** The gain-reduction text for a reading in dB. */
export function grText (gainReduction)
{
    return gainReduction > 0 ? "GR: -" + gainReduction.toFixed (1) + " dB" : "GR: 0.0 dB";
}

// Rectangles are { left, top, right, bottom } in design pixels.
const unite = (a, b) => a === null ? b : b === null ? a
    : { left: Math.min (a.left, b.left), top: Math.min (a.top, b.top), right: Math.max (a.right, b.right), bottom: Math.max (a.bottom, b.bottom) };

/** The box a text covers when drawn at (x, y) with the context's font, with its antialiased edge. */
function textBox (ctx, text, x, y)
{
    const m = ctx.measureText (text);
    return { left: x - m.actualBoundingBoxLeft - EDGE_REACH, top: y - m.actualBoundingBoxAscent - EDGE_REACH,
             right: x + m.actualBoundingBoxRight + EDGE_REACH, bottom: y + m.actualBoundingBoxDescent + EDGE_REACH };
}

/**
 * What one frame shows of the readings: the y of the envelope line at each slot and the height of
 * the reduction bar at each slot, slot 0 the oldest reading, in design pixels. The history is a
 * ring of readings; the newest is at historyIndex - 1.
 */
function layoutOf (meterState, width, height)
{
    const size = meterState.envelopeHistory.length;
    const count = meterState.historyCount;
    const first = meterState.historyIndex - count + size;
    const lineY = new Float64Array (count);
    const barHeights = new Float64Array (count);
    const middle = height / 2;

    for (let i = 0; i < count; i++)
    {
        const slot = (first + i) % size;
        lineY[i] = middle - ((meterState.envelopeHistory[slot] - LEVEL_FLOOR_DB) / LEVEL_RANGE_DB) * ENVELOPE_SPAN_PX;
        barHeights[i] = (meterState.grHistory[slot] / GR_FULL_SCALE_DB) * GR_FULL_SCALE_PX;
    }

    return { count, lineY, barHeights, size, width, slotWidth: width / size, gainReduction: meterState.gainReduction };
}

/**
 * Where the envelope line of `now` differs from that of `before`: a rectangle or null. The line is
 * one path, and how its antialiased edge is filled on a row depends on all of the path's edges
 * on that row, so a change anywhere on a row is redrawn across the whole width.
 */
function changedLine (before, now)
{
    let top = Infinity, bottom = -Infinity;
    const slots = Math.max (before.count, now.count);

    // The segment into slot i depends on the points at i - 1 and i.
    for (let i = 1; i < slots; i++)
    {
        const drawnBefore = i < before.count, drawnNow = i < now.count;
        if (drawnBefore && drawnNow && before.lineY[i - 1] === now.lineY[i - 1] && before.lineY[i] === now.lineY[i])
            continue;

        if (drawnBefore)
        {
            top = Math.min (top, before.lineY[i - 1], before.lineY[i]);
            bottom = Math.max (bottom, before.lineY[i - 1], before.lineY[i]);
        }
        if (drawnNow)
        {
            top = Math.min (top, now.lineY[i - 1], now.lineY[i]);
            bottom = Math.max (bottom, now.lineY[i - 1], now.lineY[i]);
        }
    }
    return top > bottom ? null : { left: 0, right: now.width, top: top - LINE_REACH, bottom: bottom + LINE_REACH };
}

/** Where the reduction bars of `now` differ from those of `before`: a rectangle or null. */
function changedBars (before, now)
{
    let left = Infinity, right = -Infinity, top = Infinity, bottom = -Infinity;
    const slots = Math.max (before.count, now.count);

    for (let i = 0; i < slots; i++)
    {
        // A missing bar covers nothing, as a bar of no height does.
        const a = i < before.count ? before.barHeights[i] : 0;
        const b = i < now.count ? now.barHeights[i] : 0;
        if (a === b)
            continue;

        // Both bars hang from the same top, so only the rows between their ends differ.
        left = Math.min (left, i);
        right = Math.max (right, i + 1);
        top = Math.min (top, a >= 0 && b >= 0 ? Math.min (a, b) : Math.min (a, b, 0));
        bottom = Math.max (bottom, a <= 0 && b <= 0 ? Math.max (a, b) : Math.max (a, b, 0));
    }
    return left > right ? null : { left: left * now.slotWidth - EDGE_REACH, right: right * now.slotWidth + EDGE_REACH,
                                   top: GR_BAR_TOP + top - EDGE_REACH, bottom: GR_BAR_TOP + bottom + EDGE_REACH };
}

/** Draws the history of a meter state onto a canvas, repainting only what changed. */
export class HistoryView
{
    constructor (canvas)
    {
        this.canvas = canvas;
        this.pictures = document.createElement ("canvas");
        this.shown = null;
        this.shownSize = null;
        this.shownText = null;
        this.grTextBox = null;
        this.labelBoxes = null;
    }

    draw (meterState)
    {
        const ctx = prepareCanvas (this.canvas);
        const { width, height } = designSizeOf (this.canvas);
        const layout = layoutOf (meterState, width, height);

        // A new bitmap (a new resolution, or the first frame) has nothing on it yet.
        const size = `${this.canvas.width}x${this.canvas.height}`;
        const whole = this.shown === null || this.shownSize !== size;
        const changes = whole ? [{ left: 0, top: 0, right: width, bottom: height }]
                              : [changedLine (this.shown, layout), changedBars (this.shown, layout)].filter ((r) => r !== null);

        this.drawPictures (layout);

        ctx.font = GR_TEXT_FONT;
        const text = grText (layout.gainReduction);
        const textAt = [GR_TEXT_X, height - GR_TEXT_FROM_BOTTOM];
        const grBox = textBox (ctx, text, ...textAt);
        ctx.font = LABEL_FONT;
        this.labelBoxes ??= LABELS.map (([label, x, y]) => textBox (ctx, label, x, y));
        // A new text is drawn over both boxes freshly copied, the old one's too where a longer text stood.
        const textChanged = whole || text !== this.shownText;
        const copied = this.deviceRectangles (textChanged ? [...changes, unite (grBox, whole ? null : this.grTextBox)] : changes);

        this.copyPictures (ctx, copied);

        ctx.fillStyle = GR_TEXT_COLOUR;
        ctx.font = GR_TEXT_FONT;
        this.drawTextWithin (ctx, copied, grBox, () => ctx.fillText (text, ...textAt));
        ctx.fillStyle = LABEL_COLOUR;
        ctx.font = LABEL_FONT;
        LABELS.forEach (([label, x, y], i) => this.drawTextWithin (ctx, copied, this.labelBoxes[i], () => ctx.fillText (label, x, y)));

        this.shown = layout;
        this.shownSize = size;
        this.shownText = text;
        this.grTextBox = grBox;
    }

    /**
     * Draws a text clipped to where its box meets the rectangles just copied (device pixels): there
     * the pictures were put back without it, and elsewhere it is still on the page, where drawing
     * it again would darken its antialiased edges. The clip is in whole device pixels, so what is
     * drawn inside it is exactly the unclipped text's pixels.
     */
    drawTextWithin (ctx, copied, box, draw)
    {
        const [area] = this.deviceRectangles ([box]);
        const parts = area === undefined ? [] : copied.map ((r) => ({ left: Math.max (r.left, area.left), top: Math.max (r.top, area.top),
                                                                     right: Math.min (r.right, area.right), bottom: Math.min (r.bottom, area.bottom) }))
                                                          .filter ((r) => r.right > r.left && r.bottom > r.top);
        // With no part the clip is empty: the text is drawn nowhere and the frame repaints nothing for it.
        const transform = ctx.getTransform();
        ctx.save();
        ctx.setTransform (1, 0, 0, 1, 0, 0);
        ctx.beginPath();
        for (const r of parts)
            ctx.rect (r.left, r.top, r.right - r.left, r.bottom - r.top);
        ctx.clip();
        ctx.setTransform (transform);
        draw();
        ctx.restore();
    }

    /** Rectangles in design pixels as the whole device pixels of the bitmap that they touch. */
    deviceRectangles (rectangles)
    {
        const { width, height } = designSizeOf (this.canvas);
        const scaleX = this.canvas.width / width, scaleY = this.canvas.height / height;

        return rectangles.map ((r) => ({ left: Math.max (0, Math.floor (r.left * scaleX)),
                                         top: Math.max (0, Math.floor (r.top * scaleY)),
                                         right: Math.min (this.canvas.width, Math.ceil (r.right * scaleX)),
                                         bottom: Math.min (this.canvas.height, Math.ceil (r.bottom * scaleY)) }))
                         .filter ((r) => r.right > r.left && r.bottom > r.top);
    }

    /**
     * The envelope line, the bars and the divider, whole, on the off-screen canvas. A clip would
     * save drawing, but under a clip the web view's rasteriser shades antialiased edges a little
     * differently from the whole picture's.
     */
    drawPictures (layout)
    {
        const { width, height } = designSizeOf (this.canvas);
        if (this.pictures.width !== this.canvas.width || this.pictures.height !== this.canvas.height)
        {
            this.pictures.width = this.canvas.width;
            this.pictures.height = this.canvas.height;
        }

        const ctx = this.pictures.getContext ("2d");
        ctx.save();
        ctx.setTransform (1, 0, 0, 1, 0, 0);
        ctx.clearRect (0, 0, this.pictures.width, this.pictures.height);
        ctx.setTransform (this.canvas.width / width, 0, 0, this.canvas.height / height, 0, 0);

        if (layout.count > 1)
        {
            ctx.strokeStyle = ENVELOPE_COLOUR;
            ctx.lineWidth = ENVELOPE_LINE_WIDTH;
            ctx.beginPath();
            for (let i = 0; i < layout.count; i++)
            {
                const x = (i / layout.size) * width;
                if (i === 0)
                    ctx.moveTo (x, layout.lineY[i]);
                else
                    ctx.lineTo (x, layout.lineY[i]);
            }
            ctx.stroke();
        }

        if (layout.count > 0)
        {
            ctx.fillStyle = GR_BAR_COLOUR;
            for (let i = 0; i < layout.count; i++)
                ctx.fillRect (i * layout.slotWidth, GR_BAR_TOP, layout.slotWidth, layout.barHeights[i]);
        }

        ctx.strokeStyle = DIVIDER_COLOUR;
        ctx.lineWidth = DIVIDER_LINE_WIDTH;
        ctx.beginPath();
        ctx.moveTo (0, DIVIDER_Y);
        ctx.lineTo (width, DIVIDER_Y);
        ctx.stroke();
        ctx.restore();
    }

    /** Copies the pictures onto the page's canvas in each device rectangle. */
    copyPictures (ctx, rectangles)
    {
        ctx.save();
        ctx.setTransform (1, 0, 0, 1, 0, 0);
        for (const r of rectangles)
        {
            const w = r.right - r.left, h = r.bottom - r.top;
            ctx.clearRect (r.left, r.top, w, h);
            ctx.drawImage (this.pictures, r.left, r.top, w, h, r.left, r.top, w, h);
        }
        ctx.restore();
    }
}
