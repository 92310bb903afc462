// The six vine-arc knobs and the auto-gain toggle, bound to the plug-in's parameters through the
// framework's page library.
//
// Every fact about a parameter comes from the plug-in: its range, step and skew from the
// properties its slider state receives, its default from the editor's initialisation data, and
// which parameter a control stands for from the markup's data-param attribute. This module only
// knows how each value reads under its knob.
//
// Every knob edit reaches the host as a gesture (begin, values, end), so hosts can group it into
// one undo step and write touch automation: a drag from press to release, a burst of wheel steps,
// and a double-click to the default each make one.

import * as Juce from "../js/juce/index.js";

// The vine circle's circumference is 2 * pi * 22 = 138.23; the knob sweeps three quarters of it.
export const ARC_LENGTH = 103.67;
export const DRAG_RANGE_PX = 200;
export const WHEEL_STEP = 0.02;
// Wheel steps closer together than this belong to one gesture; the gesture ends this long after the last.
export const WHEEL_GESTURE_END_MS = 250;
const SETTLE_DISTANCE = 0.0001;
const SMOOTHING_FACTOR = 0.15;
const KNOB_SELECTOR = ".knob-container[data-param]";
const TOGGLE_SELECTOR = ".toggle-button[data-param]";

// How each knob's value reads under it.
export const VALUE_FORMATS = {
    threshold:    { unit: " dB", decimals: 1, signed: false },
    ratio:        { unit: ":1",  decimals: 1, signed: false },
    attack_time:  { unit: " ms", decimals: 1, signed: false },
    release_time: { unit: " ms", decimals: 0, signed: false },
    knee:         { unit: " dB", decimals: 1, signed: false },
    output_gain:  { unit: " dB", decimals: 1, signed: true },
};

const animationState = {
    targets: new Map(),
    frameId: null,
    isRunning: false,
};

// At most one drag and one pending wheel gesture for the whole page. A drag follows one pointer
// through one pair of document listeners; the pointer is captured so that its release arrives
// even outside the web view.
let drag = null;           // { state, lastY, element, pointerId, pixelsPerDesignPixel }
let wheelGesture = null;   // { state, timer }

const clamp01 = (value) => Math.min (1, Math.max (0, value));

// The library starts every slider state with placeholder properties (a 0..1 range and parameter
// index -1) until the plug-in reports the real ones.
const hasPluginRange = (state) => state.properties.parameterIndex >= 0;

/** A knob's value in real units, or null while the plug-in has not reported its range. */
export function realValueOf (paramId)
{
    const state = Juce.getSliderState (paramId);
    return hasPluginRange (state) ? state.getScaledValue() : null;
}

/** The normalised value of `real` in the state's own range: the inverse of the library's mapping. */
function normalisedFor (state, real)
{
    const { start, end, skew } = state.properties;
    return clamp01 (Math.pow ((real - start) / (end - start), skew));
}

// The editor hands the defaults over as one initialisation value: a list holding one object
// that maps each knob's parameter ID to its default in real units.
function defaultOf (paramId)
{
    const defaults = window.__JUCE__?.initialisationData?.parameterDefaults?.[0];
    const value = defaults?.[paramId];
    return typeof value === "number" ? value : null;
}

/** Formats a knob's real value as the text under the knob, e.g. "-20.0 dB" or "+0.0 dB". */
export function formatValue (paramId, real)
{
    const { unit, decimals, signed } = VALUE_FORMATS[paramId];
    let text = real.toFixed (decimals);

    // Float round-off just below zero must not print as "-0.0" (and lose the "+" of output gain).
    if (Number (text) === 0)
        text = (0).toFixed (decimals);

    if (signed && Number (text) >= 0)
        text = "+" + text;

    return text + unit;
}

function dashOffsetFor (normalised)
{
    return ARC_LENGTH - normalised * ARC_LENGTH;
}

function animateKnobs()
{
    let anyMoved = false;

    for (const record of animationState.targets.values())
    {
        const delta = record.target - record.current;

        if (Math.abs (delta) > SETTLE_DISTANCE)
        {
            record.current += delta * SMOOTHING_FACTOR;
            record.vine.setAttribute ("stroke-dashoffset", dashOffsetFor (record.current));
            anyMoved = true;
        }
    }

    if (anyMoved)
    {
        animationState.frameId = requestAnimationFrame (animateKnobs);
    }
    else
    {
        animationState.isRunning = false;
        animationState.frameId = null;
    }
}

function startKnobAnimation()
{
    if (animationState.isRunning)
        return;

    animationState.isRunning = true;
    animationState.frameId = requestAnimationFrame (animateKnobs);
}

// ---------------------------------------------------------------------------------------------
// Gestures

function endWheelGesture()
{
    if (wheelGesture === null)
        return;

    const { state, timer } = wheelGesture;
    wheelGesture = null;
    clearTimeout (timer);
    state.sliderDragEnded();
}

function endDrag()
{
    if (drag === null)
        return;

    // Cleared first: releasing the capture reports a lost capture, which lands here again.
    const { state, element, pointerId } = drag;
    drag = null;

    if (element.hasPointerCapture (pointerId))
        element.releasePointerCapture (pointerId);

    state.sliderDragEnded();
}

function endAllGestures()
{
    endDrag();
    endWheelGesture();
}

function startDrag (state, element, event)
{
    // Another pointer pressed while one drags (a second finger) joins nothing and starts nothing.
    if (drag !== null)
        return;

    endWheelGesture();

    // Capture can fail for a pointer the browser no longer tracks; the document listeners still
    // see the drag then, only not beyond the web view.
    try
    {
        element.setPointerCapture (event.pointerId);
    }
    catch
    {
    }

    // The pointer moves in the viewport's pixels, but the travel for the full range is measured
    // in the design's pixels, however far the page is scaled to fit its window.
    const pixelsPerDesignPixel = element.getBoundingClientRect().height / element.offsetHeight || 1;

    drag = { state, lastY: event.clientY, element, pointerId: event.pointerId, pixelsPerDesignPixel };
    state.sliderDragStarted();
}

function moveDrag (event)
{
    if (drag === null || event.pointerId !== drag.pointerId)
        return;

    const deltaY = (drag.lastY - event.clientY) / drag.pixelsPerDesignPixel;
    const next = clamp01 (drag.state.getNormalisedValue() + deltaY / DRAG_RANGE_PX);
    drag.state.setNormalisedValue (next);
    drag.lastY = event.clientY;
}

function endDragOf (event)
{
    if (drag !== null && event.pointerId === drag.pointerId)
        endDrag();
}

function wheelStep (state, event)
{
    event.preventDefault();

    // A purely sideways scroll (trackpad swipe, shift+wheel) has no up or down: leave the value alone.
    if (event.deltaY === 0)
        return;

    // Steps on the knob being dragged are part of the drag's gesture.
    const insideDrag = drag !== null && drag.state === state;

    if (! insideDrag)
    {
        if (wheelGesture !== null && wheelGesture.state !== state)
            endWheelGesture();

        if (wheelGesture === null)
        {
            state.sliderDragStarted();
            wheelGesture = { state, timer: null };
        }

        clearTimeout (wheelGesture.timer);
        wheelGesture.timer = setTimeout (endWheelGesture, WHEEL_GESTURE_END_MS);
    }

    const step = event.deltaY < 0 ? WHEEL_STEP : -WHEEL_STEP;
    state.setNormalisedValue (clamp01 (state.getNormalisedValue() + step));
}

function resetToDefault (paramId, state)
{
    const real = defaultOf (paramId);

    if (real === null || ! hasPluginRange (state))
    {
        console.warn (`No default known for ${paramId}; double-click ignored`);
        return;
    }

    endWheelGesture();
    state.sliderDragStarted();
    state.setNormalisedValue (normalisedFor (state, real));
    state.sliderDragEnded();
}

// ---------------------------------------------------------------------------------------------
// Set-up

function setupKnob (container, onKnobChanged)
{
    const paramId = container.dataset.param;
    const state = Juce.getSliderState (paramId);
    const vine = container.querySelector (".knob-vine");
    const valueElement = container.closest (".control-group").querySelector (".value-display");
    const initial = state.getNormalisedValue();
    const record = { current: initial, target: initial, vine };

    animationState.targets.set (paramId, record);
    vine.setAttribute ("stroke-dashoffset", dashOffsetFor (initial));

    // Moves the knob towards the state's value: the text at once, the arc over the next frames.
    // Until the plug-in has reported the range, the markup's text stays.
    const update = () =>
    {
        record.target = state.getNormalisedValue();
        startKnobAnimation();

        if (hasPluginRange (state))
            valueElement.textContent = formatValue (paramId, state.getScaledValue());

        onKnobChanged (paramId);
    };

    state.valueChangedEvent.addListener (update);
    // The same value means something else in a new range; the properties may also arrive after set-up.
    state.propertiesChangedEvent.addListener (update);

    const knobVisual = container.querySelector (".knob-visual");

    knobVisual.addEventListener ("pointerdown", (event) =>
    {
        startDrag (state, knobVisual, event);
        event.preventDefault();
    });

    container.addEventListener ("dblclick", () => resetToDefault (paramId, state));
    container.addEventListener ("wheel", (event) => wheelStep (state, event), { passive: false });

    update();
}

function setupToggle (element)
{
    const state = Juce.getToggleState (element.dataset.param);

    const showValue = () =>
    {
        const on = state.getValue() === true;
        element.classList.toggle ("active", on);
        element.textContent = on ? "ON" : "OFF";
    };

    state.valueChangedEvent.addListener (showValue);

    // The look follows the plug-in's confirmation, not the click.
    element.addEventListener ("click", () => state.setValue (! state.getValue()));

    showValue();
}

let documentListenersAdded = false;

function addDocumentListeners()
{
    if (documentListenersAdded)
        return;

    documentListenersAdded = true;
    document.addEventListener ("pointermove", moveDrag);
    document.addEventListener ("pointerup", endDragOf);
    document.addEventListener ("pointercancel", endDragOf);
    document.addEventListener ("lostpointercapture", endDragOf);

    // Focus gone elsewhere (another window, the host's own dialog): the release may never reach us.
    window.addEventListener ("blur", endAllGestures);
}

/**
 * Sets up every knob (`.knob-container[data-param]`) and toggle (`.toggle-button[data-param]`)
 * under `root`. `onKnobChanged` runs with the parameter ID whenever a knob's value or range
 * arrives from the plug-in, and once per knob during set-up.
 */
export function setupControls (root = document, { onKnobChanged = () => {} } = {})
{
    addDocumentListeners();

    for (const container of root.querySelectorAll (KNOB_SELECTOR))
        setupKnob (container, onKnobChanged);

    for (const toggle of root.querySelectorAll (TOGGLE_SELECTOR))
        setupToggle (toggle);
}
