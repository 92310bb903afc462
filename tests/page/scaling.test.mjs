// The page in the windows it really gets: the design's 620 x 360 times the host's scale, seen by
// a web view whose desktop may have a scale (device pixels per CSS pixel) of its own. The whole
// design must fill each window, drawn at the device's resolution, and drags must keep their feel.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSession, standIn, flush, curveCentres, EDITOR_SIZE } from "./harness.mjs";

let session;
before (async () => { session = await startSession(); });
after (async () => { await session?.close(); });

// Host scale, device pixels per CSS pixel in the web view, and the viewport in CSS pixels that
// results. The last two cases are a web view zoomed on top of its desktop scale, and a window
// whose shape is not the design's.
const WINDOWS = [
    { name: "host 1, desktop 1", viewport: { width: 620, height: 360 }, deviceScaleFactor: 1, scale: 1 },
    { name: "host 1.5, desktop 1", viewport: { width: 930, height: 540 }, deviceScaleFactor: 1, scale: 1.5 },
    { name: "host 2, desktop 1", viewport: { width: 1240, height: 720 }, deviceScaleFactor: 1, scale: 2 },
    { name: "host 3, desktop 1", viewport: { width: 1860, height: 1080 }, deviceScaleFactor: 1, scale: 3 },
    { name: "host 1, desktop 2", viewport: { width: 310, height: 180 }, deviceScaleFactor: 2, scale: 0.5 },
    { name: "host 2, desktop 2", viewport: { width: 620, height: 360 }, deviceScaleFactor: 2, scale: 1 },
    { name: "host 1, desktop 2 zoomed 2", viewport: { width: 155, height: 90 }, deviceScaleFactor: 4, scale: 0.25 },
    { name: "a wider window", viewport: { width: 800, height: 360 }, deviceScaleFactor: 1, scale: 1 },
];

// Design boxes (left, top, width, height) that must show whole in every window.
const MUST_SHOW = {
    "#input-meter": [18, 105, 18, 240],
    "#output-meter": [584, 105, 18, 240],
    "#preset-load": [null, null, 32, 16],
    "#preset-save": [null, null, 32, 16],
    "#output-knob .knob-visual": [395, 28, 52, 52],
    ".viz-panel:has(#envelopeCanvas)": [266, 105, 308, 240],
};

// Rounding of a CSS pixel either way, at the scales above.
const NEAR = 0.5;
const close = (actual, expected) => Math.abs (actual - expected) <= NEAR;

const rect = (page, selector) => page.locator (selector).first().evaluate ((e) =>
{
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
});

test ("the whole design fills every window, uniformly scaled and centred", async () =>
{
    for (const window of WINDOWS)
    {
        const { page, pageErrors } = await session.open ({ viewport: window.viewport, deviceScaleFactor: window.deviceScaleFactor });
        const { width, height } = window.viewport;
        const s = window.scale;
        const left = (width - EDITOR_SIZE.width * s) / 2;
        const top = (height - EDITOR_SIZE.height * s) / 2;

        const design = await rect (page, ".container");
        assert.ok (close (design.x, left) && close (design.y, top) && close (design.width, EDITOR_SIZE.width * s)
                   && close (design.height, EDITOR_SIZE.height * s), `${window.name}: the design is at ${JSON.stringify (design)}`);

        for (const [selector, expected] of Object.entries (MUST_SHOW))
        {
            const b = await rect (page, selector);
            assert.ok (b.x >= -NEAR && b.y >= -NEAR && b.x + b.width <= width + NEAR && b.y + b.height <= height + NEAR,
                       `${window.name}: ${selector} at ${JSON.stringify (b)} is cut off`);
            const actual = [b.x - left, b.y - top, b.width, b.height].map ((v) => v / s);
            expected.forEach ((value, i) =>
                assert.ok (value === null || Math.abs (actual[i] - value) <= NEAR / s + 0.01,
                           `${window.name}: ${selector} at ${actual} in design pixels, expected ${expected}`));
        }

        assert.deepEqual (pageErrors, []);
        await page.close();
    }
});

test ("canvases and the paper follow the device's resolution; at one device pixel per design pixel nothing changes", async () =>
{
    for (const window of WINDOWS)
    {
        const { page } = await session.open ({ viewport: window.viewport, deviceScaleFactor: window.deviceScaleFactor });
        const resolution = window.scale * window.deviceScaleFactor;
        const seen = await page.evaluate (() => ({
            bitmaps: ["transferCurveCanvas", "envelopeCanvas"].map ((id) => [document.getElementById (id).width, document.getElementById (id).height]),
            paper: getComputedStyle (document.body).backgroundImage,
            transform: document.querySelector (".container").style.transform,
        }));

        assert.deepEqual (seen.bitmaps, [[210, 240], [308, 240]].map (([w, h]) => [Math.round (w * resolution), Math.round (h * resolution)]),
                          window.name);
        assert.equal (seen.paper.includes ("paper-bg-2x.jpg"), resolution > 1, `${window.name}: ${seen.paper}`);

        if (resolution === 1 && window.scale === 1 && window.viewport.width === EDITOR_SIZE.width)
            assert.equal (seen.transform, "", `${window.name}: the design is laid out untouched`);

        await page.close();
    }

    const { page } = await session.open();
    const [status, type] = await page.evaluate (async () =>
    {
        const response = await fetch ("paper-bg-2x.jpg");
        return [response.status, response.headers.get ("content-type")];
    });
    assert.deepEqual ([status, type], [200, "image/jpeg"]);
});

test ("the transfer curve and the history are drawn again, in the same place, when the resolution changes", async () =>
{
    const { page } = await session.open ({ values: { threshold: -30, ratio: 4, knee: 0 } });
    await page.evaluate (() => { for (let i = 0; i < 50; i++) window.updateMeters (-10, -12, 6, -12); });
    await flush (page);
    const columns = [20, 100, 180];
    const atOne = await curveCentres (page, columns);

    await page.setViewportSize ({ width: 1240, height: 720 });
    await page.waitForFunction (() => document.getElementById ("transferCurveCanvas").width === 420);
    await page.evaluate (() => new Promise ((resolve) => requestAnimationFrame (() => requestAnimationFrame (resolve))));

    const atTwo = await curveCentres (page, columns.map ((x) => 2 * x + 1));
    atOne.forEach ((y, i) => assert.ok (atTwo[i] !== null && Math.abs (atTwo[i] / 2 - y) < 1, `column ${columns[i]}: ${y} at 1x, ${atTwo[i] / 2} at 2x`));

    // The history's gain-reduction bars hang from y = 140 design pixels, so from 280 in the bitmap.
    const barRows = await page.evaluate (() =>
    {
        const canvas = document.getElementById ("envelopeCanvas");
        const { data } = canvas.getContext ("2d").getImageData (20, 0, 1, canvas.height);
        const rows = [];
        for (let y = 0; y < canvas.height; y++)
            if (data[4 * y + 3] > 100 && data[4 * y] > 150 && data[4 * y] - data[4 * y + 2] > 40)
                rows.push (y);
        return [rows[0], rows.at (-1)];
    });
    // 6 dB of reduction is 16 design pixels deep: rows 280 to 311 of the bitmap.
    assert.deepEqual (barRows, [280, 311]);
});

test ("a drag covers the whole range in 200 design pixels at any scale", async () =>
{
    for (const window of WINDOWS.filter ((w) => [0.5, 1.5, 2, 3].includes (w.scale)))
    {
        const { page } = await session.open ({ viewport: window.viewport, deviceScaleFactor: window.deviceScaleFactor, values: { output_gain: 0 } });
        await flush (page);
        const b = await page.locator ("#output-knob .knob-visual").boundingBox();
        const c = { x: Math.round (b.x + b.width / 2), y: Math.round (b.y + b.height / 2) };

        // 20 design pixels up: a tenth of the -12..+24 dB range. Each move is snapped to the
        // parameter's 0.1 dB step, so the moves are 10 design pixels (1.8 dB) each: whole pixels
        // of the viewport at every scale here, and whole steps of the parameter.
        await page.mouse.move (c.x, c.y);
        await page.mouse.down();
        await page.mouse.move (c.x, c.y - 20 * window.scale, { steps: 2 });
        await page.mouse.up();
        await flush (page);
        const value = await standIn (page, "value", "output_gain");
        assert.ok (Math.abs (value - 3.6) < 0.01, `${window.name}: ${value} dB after 20 design pixels`);
        await page.close();
    }
});
