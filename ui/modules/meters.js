// The live meter pictures: the two LED level meters and the scrolling history of the detector
// envelope and the gain reduction. The plug-in pushes four readings about thirty times a second
// through `updateMeters`, which only records them and asks for one animation frame to draw them.
// Nothing is drawn, and no frame is requested, while nothing visible changes: every frame the web
// view paints costs a few milliseconds of CPU, however little changed.

import { LEVEL_FLOOR_DB, LEVEL_RANGE_DB } from "./level-scale.js";
import { LED_FADE_MS, LedFade } from "./led-fade.js";
import { designSizeOf, prepareCanvas } from "./display-scale.js";

// About ten seconds of history at the plug-in's 30 Hz meter push.
export const HISTORY_SIZE = 300;
const LED_COUNT = 14;
const LED_MID_FROM = 0.5;
const LED_HIGH_FROM = 0.85;
const LED_CLASSES = ["active-low", "active-mid", "active-high"];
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

export const meterState = {
    inputLevel: LEVEL_FLOOR_DB,
    outputLevel: LEVEL_FLOOR_DB,
    gainReduction: 0,
    envelope: LEVEL_FLOOR_DB,
    envelopeHistory: new Float32Array (HISTORY_SIZE).fill (LEVEL_FLOOR_DB),
    grHistory: new Float32Array (HISTORY_SIZE),
    historyIndex: 0,
    historyCount: 0,
};

// Bumped by every reading that changes the picture; the renderer draws only when it moved on.
let readingsVersion = 0;

// How many pushes in a row carried the same four readings. Once the whole history holds the same
// values, shifting it shows the same picture again, so such a push changes nothing on screen.
let identicalPushes = 0;

// The renderer installed by startRenderLoop: asks for a frame when a change needs drawing.
let requestDraw = () => {};

const clamp01 = (value) => Math.min (1, Math.max (0, value));

/** Records one meter push from the plug-in; drawing happens in the render loop. */
export function updateMeters (inputLevel, outputLevel, gainReduction, envelope)
{
    const same = inputLevel === meterState.inputLevel && outputLevel === meterState.outputLevel
                 && gainReduction === meterState.gainReduction && envelope === meterState.envelope;
    identicalPushes = same ? identicalPushes + 1 : 0;

    meterState.inputLevel = inputLevel;
    meterState.outputLevel = outputLevel;
    meterState.gainReduction = gainReduction;
    meterState.envelope = envelope;
    meterState.envelopeHistory[meterState.historyIndex] = envelope;
    meterState.grHistory[meterState.historyIndex] = gainReduction;
    meterState.historyIndex = (meterState.historyIndex + 1) % HISTORY_SIZE;

    if (meterState.historyCount < HISTORY_SIZE)
        meterState.historyCount++;

    const pictureUnchanged = identicalPushes >= HISTORY_SIZE && meterState.historyCount === HISTORY_SIZE;

    if (! pictureUnchanged)
    {
        readingsVersion++;
        requestDraw();
    }
}

/** Draws the meter pictures again in the next frame, e.g. at a new display resolution. */
export function redrawMeters()
{
    readingsVersion++;
    requestDraw();
}

const meterSegments = new WeakMap();

function segmentsOf (meter)
{
    if (! meterSegments.has (meter))
    {
        const segments = Array.from (meter.querySelectorAll (".led-segment"));
        meterSegments.set (meter, segments.map ((element) => ({ element, lit: null, fade: new LedFade() })));
    }

    return meterSegments.get (meter);
}

/**
 * Lights the segments of one LED meter element for a level in dB. A segment that changes starts
 * its fade at `now` (ms, the frame's time); `advanceFades` moves the fades on in later frames.
 */
export function updateMeterDisplay (meter, levelDb, now = performance.now())
{
    const segments = segmentsOf (meter);
    const v = clamp01 ((levelDb - LEVEL_FLOOR_DB) / LEVEL_RANGE_DB);

    segments.forEach ((segment, i) =>
    {
        let lit = null;

        if (v > i / LED_COUNT)
            lit = i < LED_COUNT * LED_MID_FROM ? "active-low"
                : i < LED_COUNT * LED_HIGH_FROM ? "active-mid"
                : "active-high";

        // Touch the class list only on a change: the meters are refreshed every frame.
        if (lit === segment.lit)
            return;

        segment.fade.start (segment.lit, lit, now);
        segment.element.classList.remove (...LED_CLASSES);

        if (lit !== null)
            segment.element.classList.add (lit);

        segment.lit = lit;
        showFadeColour (segment, now);
    });
}

function showFadeColour (segment, now)
{
    const colour = segment.fade.colourAt (now);
    // Once the fade is over the style sheet's colour for the class shows again.
    segment.element.style.backgroundColor = colour === null ? "" : `rgb(${colour.join (", ")})`;
}

/** Moves on the fades of a meter's segments to `now`; true while any of them still runs. */
function advanceMeterFades (meter, now)
{
    let running = false;

    for (const segment of segmentsOf (meter))
    {
        if (! segment.fade.running)
            continue;
        showFadeColour (segment, now);
        running = running || segment.fade.running;
    }

    return running;
}

function drawEnvelopeCanvas (canvas)
{
    // In design pixels; the bitmap follows the display's resolution.
    const ctx = prepareCanvas (canvas);
    const { width, height } = designSizeOf (canvas);
    const middle = height / 2;
    const count = meterState.historyCount;
    const idx = meterState.historyIndex;
    const slot = (i) => (idx - count + i + HISTORY_SIZE) % HISTORY_SIZE;

    ctx.clearRect (0, 0, width, height);

    if (count > 1)
    {
        ctx.strokeStyle = ENVELOPE_COLOUR;
        ctx.lineWidth = ENVELOPE_LINE_WIDTH;
        ctx.beginPath();

        for (let i = 0; i < count; i++)
        {
            const e = meterState.envelopeHistory[slot (i)];
            const x = (i / HISTORY_SIZE) * width;
            const y = middle - ((e - LEVEL_FLOOR_DB) / LEVEL_RANGE_DB) * ENVELOPE_SPAN_PX;

            if (i === 0)
                ctx.moveTo (x, y);
            else
                ctx.lineTo (x, y);
        }

        ctx.stroke();
    }

    if (count > 0)
    {
        const barWidth = width / HISTORY_SIZE;
        ctx.fillStyle = GR_BAR_COLOUR;

        for (let i = 0; i < count; i++)
        {
            const g = meterState.grHistory[slot (i)];
            ctx.fillRect (i * barWidth, GR_BAR_TOP, barWidth, (g / GR_FULL_SCALE_DB) * GR_FULL_SCALE_PX);
        }
    }

    ctx.fillStyle = GR_TEXT_COLOUR;
    ctx.font = GR_TEXT_FONT;
    const grText = meterState.gainReduction > 0
        ? "GR: -" + meterState.gainReduction.toFixed (1) + " dB"
        : "GR: 0.0 dB";
    ctx.fillText (grText, GR_TEXT_X, height - GR_TEXT_FROM_BOTTOM);

    ctx.strokeStyle = DIVIDER_COLOUR;
    ctx.lineWidth = DIVIDER_LINE_WIDTH;
    ctx.beginPath();
    ctx.moveTo (0, DIVIDER_Y);
    ctx.lineTo (width, DIVIDER_Y);
    ctx.stroke();

    ctx.fillStyle = LABEL_COLOUR;
    ctx.font = LABEL_FONT;

    for (const [label, x, y] of LABELS)
        ctx.fillText (label, x, y);
}

// When the pushes stop while a fade runs (the plug-in stops pushing once the history is settled,
// which takes far longer than a fade), a timer finishes the fade instead.
const FADE_WITHOUT_PUSHES_MS = LED_FADE_MS / 2;

/**
 * Draws the two LED meters and the envelope canvas once now, and then in the next animation frame
 * after each reading that changes the picture. No frame is requested while nothing changes, so
 * an idle page costs nothing.
 */
export function startRenderLoop ({ envelopeCanvas, inputMeter, outputMeter })
{
    let drawnVersion = -1;
    let framePending = false;
    let fadeTimer = null;

    // Moves the LED fades on; while one runs and no push brings a frame, a timer asks for one.
    const advanceFades = (now) =>
    {
        const fading = [inputMeter, outputMeter].map ((meter) => advanceMeterFades (meter, now)).some (Boolean);
        clearTimeout (fadeTimer);
        fadeTimer = fading ? setTimeout (() => requestAnimationFrame (finishFades), FADE_WITHOUT_PUSHES_MS) : null;
    };

    const finishFades = () => advanceFades (performance.now());

    const renderFrame = () =>
    {
        framePending = false;
        const now = performance.now();

        if (drawnVersion !== readingsVersion)
        {
            drawnVersion = readingsVersion;
            updateMeterDisplay (inputMeter, meterState.inputLevel, now);
            updateMeterDisplay (outputMeter, meterState.outputLevel, now);
            drawEnvelopeCanvas (envelopeCanvas);
        }

        advanceFades (now);
    };

    requestDraw = () =>
    {
        if (! framePending)
        {
            framePending = true;
            requestAnimationFrame (renderFrame);
        }
    };

    renderFrame();
}
