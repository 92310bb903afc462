// The static transfer curve of the compressor: output level over input level for the current
// threshold, ratio and knee, drawn on the left panel. It keeps no state of its own; the caller
// hands it the three settings each time it draws.

import { LEVEL_FLOOR_DB, LEVEL_RANGE_DB } from "./level-scale.js";
import { designSizeOf, prepareCanvas } from "./display-scale.js";

/** The parameters whose values shape the curve; a change of any other leaves it alone. */
export const CURVE_PARAMETER_IDS = ["threshold", "ratio", "knee"];

const GRID_DIVISIONS = 4;
const GRID_COLOUR = "rgba(139, 115, 85, 0.2)";
const GRID_LINE_WIDTH = 1;
const CURVE_COLOUR = "#6B8E4E";
const CURVE_LINE_WIDTH = 3.5;

/** Output level in dB of the compressor's gain computer, before make-up and output gain. */
export function transferOutputDb (inputDb, thresholdDb, ratio, kneeDb)
{
    if (inputDb < thresholdDb - kneeDb / 2)
        return inputDb;

    if (inputDb > thresholdDb + kneeDb / 2)
        return thresholdDb + (inputDb - thresholdDb) / ratio;

    // A zero-width knee leaves only the threshold itself here, where input and output agree.
    if (kneeDb <= 0)
        return inputDb;

    const k = inputDb - thresholdDb + kneeDb / 2;
    return inputDb - (1 - 1 / ratio) * k * k / (2 * kneeDb);
}

/**
 * Collects the curve's settings through `realValueOf` (parameter ID to its value in real units,
 * or null while the plug-in has not reported it). Null when any of them is still unknown.
 */
export function readCurveSettings (realValueOf)
{
    const [thresholdDb, ratio, kneeDb] = CURVE_PARAMETER_IDS.map (realValueOf);

    if ([thresholdDb, ratio, kneeDb].some ((value) => value === null))
        return null;

    return { thresholdDb, ratio, kneeDb };
}

function drawGrid (ctx, width, height)
{
    ctx.strokeStyle = GRID_COLOUR;
    ctx.lineWidth = GRID_LINE_WIDTH;

    for (let i = 0; i <= GRID_DIVISIONS; i++)
    {
        const x = width / GRID_DIVISIONS * i;
        const y = height / GRID_DIVISIONS * i;

        ctx.beginPath();
        ctx.moveTo (x, 0);
        ctx.lineTo (x, height);
        ctx.stroke();

        ctx.beginPath();
        ctx.moveTo (0, y);
        ctx.lineTo (width, y);
        ctx.stroke();
    }
}

/**
 * Redraws the grid and the curve on `canvas`, in its design pixels at the display's resolution.
 * Without settings (the plug-in has not reported them yet) only the grid is drawn: a curve from
 * made-up numbers would be a lie.
 */
export function drawTransferCurve (canvas, settings)
{
    const ctx = prepareCanvas (canvas);
    const { width, height } = designSizeOf (canvas);

    ctx.clearRect (0, 0, width, height);
    drawGrid (ctx, width, height);

    if (settings === null)
        return;

    const { thresholdDb, ratio, kneeDb } = settings;

    ctx.strokeStyle = CURVE_COLOUR;
    ctx.lineWidth = CURVE_LINE_WIDTH;
    ctx.beginPath();

    for (let x = 0; x < width; x++)
    {
        const inputDb = (x / width) * LEVEL_RANGE_DB + LEVEL_FLOOR_DB;
        const outputDb = transferOutputDb (inputDb, thresholdDb, ratio, kneeDb);
        const y = height - ((outputDb - LEVEL_FLOOR_DB) / LEVEL_RANGE_DB) * height;

        if (x === 0)
            ctx.moveTo (x, y);
        else
            ctx.lineTo (x, y);
    }

    ctx.stroke();
}
