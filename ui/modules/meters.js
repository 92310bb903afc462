// The live meter pictures: the two LED level meters and the scrolling history of the detector
// envelope and the gain reduction. The plug-in pushes four readings about thirty times a second
// through `updateMeters`, which only records them and asks for one animation frame to draw them.
// Nothing is drawn, and no frame is requested, while nothing visible changes: every frame the web
// view paints costs a few milliseconds of CPU, however little changed.

import { LEVEL_FLOOR_DB, LEVEL_RANGE_DB } from "./level-scale.js";
import { LED_FADE_MS, LedFade } from "./led-fade.js";
import { HistoryView } from "./history.js";

// About ten seconds of history at the plug-in's 30 Hz meter push.
export const HISTORY_SIZE = 300;
const LED_COUNT = 14;
const LED_MID_FROM = 0.5;
const LED_HIGH_FROM = 0.85;
const LED_CLASSES = ["active-low", "active-mid", "active-high"];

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
    const history = new HistoryView (envelopeCanvas);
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
            history.draw (meterState);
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
