import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSession, standIn, flush, curveCentres } from "./harness.mjs";

let session;
before (async () => { session = await startSession(); });
after (async () => { await session?.close(); });

// Waits for two animation frames so the render loop has drawn the latest readings.
const nextFrames = (page) => page.evaluate (() => new Promise ((resolve) => requestAnimationFrame (() => requestAnimationFrame (resolve))));

const push = (page, readings) => page.evaluate ((list) => { for (const r of list) window.updateMeters (...r); }, readings);

const ledClasses = (page, meter) => page.$$eval (`#${meter} .led-segment`, (segments) =>
    segments.map ((s) => ["active-low", "active-mid", "active-high"].find ((c) => s.classList.contains (c)) ?? "-"));

test ("LED segments light by level, green low, mid and tan high", async () =>
{
    const { page } = await session.open();
    const low = (n) => Array (n).fill ("active-low");
    const cases = [
        [-60, Array (14).fill ("-")],
        [-80, Array (14).fill ("-")],
        [-59.9, [...low (1), ...Array (13).fill ("-")]],
        [-30, [...low (7), ...Array (7).fill ("-")]],
        [-29.9, [...low (7), "active-mid", ...Array (6).fill ("-")]],
        [-4.3, [...low (7), ...Array (5).fill ("active-mid"), "active-high", "-"]],
        [0, [...low (7), ...Array (5).fill ("active-mid"), "active-high", "active-high"]],
        [6, [...low (7), ...Array (5).fill ("active-mid"), "active-high", "active-high"]],
    ];

    for (const [level, expected] of cases)
    {
        await push (page, [[level, -60, 0, -60]]);
        await nextFrames (page);
        assert.deepEqual (await ledClasses (page, "input-meter"), expected, `input at ${level} dB`);
    }

    // The output meter follows the second reading only.
    await push (page, [[-60, -30, 0, -60]]);
    await nextFrames (page);
    assert.deepEqual (await ledClasses (page, "input-meter"), Array (14).fill ("-"));
    assert.equal ((await ledClasses (page, "output-meter")).filter ((c) => c !== "-").length, 7);
});

test ("the editor's guarded meter call reaches the page", async () =>
{
    const { page } = await session.open();
    assert.equal (await page.evaluate (() => typeof window.updateMeters), "function");
    // The script text the editor evaluates every 33 ms.
    await page.evaluate (() => { if (typeof updateMeters === "function") { updateMeters (-6, -60, 0, -60); } });
    await nextFrames (page);
    assert.equal ((await ledClasses (page, "input-meter")).filter ((c) => c !== "-").length, 13);
});

// Alpha of the envelope canvas's bitmap at integer pixel positions.
const alphaAt = (page, points) => page.evaluate ((pts) =>
{
    const ctx = document.getElementById ("envelopeCanvas").getContext ("2d");
    return pts.map (([x, y]) => ctx.getImageData (x, y, 1, 1).data[3]);
}, points);

test ("the gain-reduction history keeps the last 300 readings and scrolls left", async () =>
{
    const { page } = await session.open();
    // First reading: 30 dB of reduction (a bar 80 px deep at the left edge); then 299 without.
    await push (page, [[-60, -60, 30, -60], ...Array (299).fill ([-60, -60, 0, -60])]);
    await nextFrames (page);
    assert.ok ((await alphaAt (page, [[0, 180]]))[0] > 0, "oldest reading drawn at the left edge");

    // One more reading pushes the first one out; the new one appears at the right end.
    await push (page, [[-60, -60, 30, -60]]);
    await nextFrames (page);
    const [left, right] = await alphaAt (page, [[0, 180], [307, 180]]);
    assert.equal (left, 0, "oldest reading dropped after 300 more");
    assert.ok (right > 0, "newest reading at the right edge");
});

test ("one reading draws its bar but no envelope line; two draw the line", async () =>
{
    const { page } = await session.open();
    const greenRows = () => page.evaluate (() =>
    {
        const { data } = document.getElementById ("envelopeCanvas").getContext ("2d").getImageData (0, 20, 308, 100);
        let count = 0;
        for (let i = 0; i < data.length; i += 4)
            if (data[i + 3] > 100 && data[i + 1] > data[i] && data[i + 1] > data[i + 2]) count++;
        return count;
    });

    await push (page, [[-30, -30, 15, -30]]);
    await nextFrames (page);
    assert.equal (await greenRows(), 0);
    assert.ok ((await alphaAt (page, [[0, 170]]))[0] > 0, "a 15 dB bar reaches 40 px below y = 140");
    assert.equal ((await alphaAt (page, [[0, 185]]))[0], 0);

    await push (page, [[-30, -30, 15, -30]]);
    await nextFrames (page);
    assert.ok (await greenRows() > 0);
});

test ("the GR text shows the latest reduction with one decimal", async () =>
{
    const { page } = await session.open();
    await page.evaluate (() =>
    {
        const ctx = document.getElementById ("envelopeCanvas").getContext ("2d");
        const fillText = ctx.fillText;
        window.drawnTexts = [];
        ctx.fillText = function (textValue, x, y) { window.drawnTexts.push ([textValue, x, y, this.font]); return fillText.apply (this, arguments); };
    });

    const cases = [[0, "GR: 0.0 dB"], [-2, "GR: 0.0 dB"], [0.04, "GR: -0.0 dB"], [3.26, "GR: -3.3 dB"], [12.34, "GR: -12.3 dB"]];

    for (const [reduction, expected] of cases)
    {
        await page.evaluate (() => { window.drawnTexts = []; });
        await push (page, [[-10, -12, reduction, -10]]);
        await nextFrames (page);
        const texts = await page.evaluate (() => window.drawnTexts);
        const gr = texts.find (([t]) => t.startsWith ("GR"));
        assert.deepEqual (gr.slice (0, 3), [expected, 10, 215], `reduction ${reduction}`);
        assert.match (gr[3], /11px Garamond, serif/);
        assert.deepEqual (texts.filter (([t]) => ! t.startsWith ("GR")).map (([t, x, y]) => [t, x, y]),
                          [["Envelope", 10, 15], ["Gain Reduction", 10, 155]]);
    }
});

// Independent reference of the compressor's static curve: output dB for input dB.
function referenceOutput (input, threshold, ratio, knee)
{
    if (knee === 0)
        return input <= threshold ? input : threshold + (input - threshold) / ratio;
    if (2 * (input - threshold) < -knee)
        return input;
    if (2 * (input - threshold) > knee)
        return threshold + (input - threshold) / ratio;
    const over = input - threshold + knee / 2;
    return input + (1 / ratio - 1) * over * over / (2 * knee);
}

const CURVE_TOLERANCE_PX = 1.0;
const WIDTH = 210, HEIGHT = 240;
const columnForInput = (db) => Math.round ((db + 60) / 60 * WIDTH);
const yForOutput = (db) => HEIGHT - (db + 60) / 60 * HEIGHT;

test ("the transfer curve passes through the right pixels for each setting", async () =>
{
    const { page } = await session.open();
    const settings = [
        ["default: -20 dB, 2:1, 6 dB knee", { threshold: -20, ratio: 2, knee: 6 }, [-50, -23, -20, -17, -10]],
        ["hard knee", { threshold: -30, ratio: 4, knee: 0 }, [-45, -30, -20, -5]],
        ["ratio 1:1 is the diagonal", { threshold: -40, ratio: 1, knee: 20 }, [-55, -40, -30, -10]],
        ["wide knee at 20:1", { threshold: -10, ratio: 20, knee: 20 }, [-30, -20, -10, -3]],
    ];

    for (const [name, values, inputs] of settings)
    {
        for (const [id, value] of Object.entries (values))
            await standIn (page, "setParameter", id, value);
        await flush (page);

        const columns = inputs.map (columnForInput);
        const centres = await curveCentres (page, columns);
        columns.forEach ((x, i) =>
        {
            const input = x / WIDTH * 60 - 60;
            const expected = yForOutput (referenceOutput (input, values.threshold, values.ratio, values.knee));
            assert.ok (centres[i] !== null && Math.abs (centres[i] - expected) <= CURVE_TOLERANCE_PX,
                       `${name}: column ${x} (${input.toFixed (2)} dB in) at y ${centres[i]}, expected ${expected.toFixed (2)}`);
        });
    }

    // Last column with the defaults: -10.1 dB out, 40.6 px from the top.
    for (const [id, value] of Object.entries ({ threshold: -20, ratio: 2, knee: 6 }))
        await standIn (page, "setParameter", id, value);
    await flush (page);
    const [last] = await curveCentres (page, [209]);
    assert.ok (Math.abs (last - yForOutput (-10.143)) <= CURVE_TOLERANCE_PX, `last column at ${last}`);
});

test ("the curve reads the plug-in's real values: none before it answers, then the right one for any range", async () =>
{
    // Ranges other than the usual ones: a curve built on fixed ranges would bend at the wrong place.
    const ranges = { threshold: { start: -80, end: 0 }, ratio: { start: 1, end: 40 }, knee: { start: 0, end: 30 } };
    const values = { threshold: -20, ratio: 2, knee: 6 };
    const { page } = await session.open ({ ranges, values, answerInitialUpdates: false });
    const inputs = [-50, -23, -20, -17, -10];
    const columns = inputs.map (columnForInput);

    assert.deepEqual (await curveCentres (page, columns), columns.map (() => null), "no curve from made-up values");

    await standIn (page, "answerInitialUpdatesNow");
    await flush (page);
    const centres = await curveCentres (page, columns);
    columns.forEach ((x, i) =>
    {
        const expected = yForOutput (referenceOutput (x / WIDTH * 60 - 60, values.threshold, values.ratio, values.knee));
        assert.ok (centres[i] !== null && Math.abs (centres[i] - expected) <= CURVE_TOLERANCE_PX,
                   `column ${x} at y ${centres[i]}, expected ${expected.toFixed (2)}`);
    });
});

test ("a zero-width knee gives every curve point a real position", async () =>
{
    const { page } = await session.open();
    await page.evaluate (() =>
    {
        const ctx = document.getElementById ("transferCurveCanvas").getContext ("2d");
        const lineTo = ctx.lineTo;
        window.curvePoints = [];
        ctx.lineTo = function (x, y) { window.curvePoints.push ([x, y]); return lineTo.apply (this, arguments); };
    });

    // -30 dB falls exactly on column 105, the only input inside a zero-width knee.
    await standIn (page, "setParameter", "threshold", -30);
    await standIn (page, "setParameter", "knee", 0);
    await flush (page);

    const points = await page.evaluate (() => window.curvePoints.filter (([x]) => Number.isInteger (x) && x > 0 && x < 210));
    const lastDraw = points.slice (-209);
    assert.ok (lastDraw.every (([x, y]) => Number.isFinite (y)), "no NaN points");
    assert.deepEqual (lastDraw.find (([x]) => x === 105), [105, 120]);
});

test ("an idle page asks for no frames once its whole history holds the same readings", async () =>
{
    const { page } = await session.open();
    // Counts the frames the meters' renderer asks for (the knobs animate on their own callback).
    await page.evaluate (() =>
    {
        window.framesAsked = 0;
        const request = window.requestAnimationFrame.bind (window);
        window.requestAnimationFrame = (callback) =>
        {
            if (callback.name === "renderFrame")
                window.framesAsked++;
            return request (callback);
        };
    });
    const framesAfter = async (readings) =>
    {
        await page.evaluate (() => { window.framesAsked = 0; });
        await push (page, readings);
        await nextFrames (page);
        return page.evaluate (() => window.framesAsked);
    };

    const quiet = [-60, -60, 0, -60];
    assert.ok (await framesAfter ([[-20, -25, 5, -22]]) >= 1, "a new reading is drawn");
    // The 300th push of the same readings scrolls the last other reading out of the history...
    assert.ok (await framesAfter (Array (300).fill (quiet)) >= 1, "the history still scrolls");
    // ...and from then on the whole history holds them: shifting it shows the same picture.
    assert.equal (await framesAfter (Array (50).fill (quiet)), 0, "identical readings ask for no frame");
    assert.ok (await framesAfter ([[-6, -12, 6, -8]]) >= 1, "a change is drawn at once");
});
