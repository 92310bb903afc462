import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSession } from "./harness.mjs";

let session;
before (async () => { session = await startSession(); });
after (async () => { await session?.close(); });

const box = (page, selector) => page.locator (selector).first().boundingBox();

// Boxes the plug-in window is drawn from: left, top, width, height in CSS pixels at 620 x 360.
const FIXED_BOXES = [
    ["#input-meter", [18, 105, 18, 240]],
    ["#output-meter", [584, 105, 18, 240]],
    [".viz-panel:has(#transferCurveCanvas)", [46, 105, 210, 240]],
    [".viz-panel:has(#envelopeCanvas)", [266, 105, 308, 240]],
    ["#transferCurveCanvas", [48, 107, 206, 236]],
    ["#envelopeCanvas", [268, 107, 304, 236]],
    [".shell-background", [48, 107, 206, 236]],
    ["#threshold-knob .knob-visual", [null, 28, 52, 52]],
    ["#auto-gain-toggle", [null, null, 70, 40]],
    ["#preset-prev", [null, null, 18, 16]],
    ["#preset-next", [null, null, 18, 16]],
    ["#preset-load", [null, null, 32, 16]],
    ["#preset-save", [null, null, 32, 16]],
];

test ("every element sits where the editor's layout puts it", async () =>
{
    const { page } = await session.open();

    for (const [selector, expected] of FIXED_BOXES)
    {
        const b = await box (page, selector);
        const actual = [b.x, b.y, b.width, b.height];
        expected.forEach ((value, i) =>
        {
            if (value !== null)
                assert.ok (Math.abs (actual[i] - value) < 0.5, `${selector}: got ${actual}, expected ${expected}`);
        });
    }

    const canvasBitmaps = await page.evaluate (() =>
        ["transferCurveCanvas", "envelopeCanvas"].map ((id) => [document.getElementById (id).width, document.getElementById (id).height]));
    assert.deepEqual (canvasBitmaps, [[210, 240], [308, 240]]);
});

test ("control groups start at 28 px in their columns, knobs are 52 px", async () =>
{
    const { page } = await session.open();
    const groups = await page.$$eval (".control-group", (elements) => elements.map ((e) =>
    {
        const r = e.getBoundingClientRect();
        return { left: r.left, top: r.top, first: e.firstElementChild.className };
    }));

    assert.deepEqual (groups.map ((g) => g.left), [10, 85, 160, 235, 315, 395, 475]);
    assert.ok (groups.every ((g) => g.top === 28));
    assert.equal (groups[6].first, "param-label", "the auto-gain label comes before its toggle");

    for (const id of ["threshold", "ratio", "attack", "release", "knee", "output"])
    {
        const b = await box (page, `#${id}-knob .knob-visual`);
        assert.equal (b.width, 52);
        assert.equal (b.height, 52);
        assert.equal (b.y, 28);
    }
});

test ("LED meters stack segment 0 at the bottom with 8 px spare above the top one", async () =>
{
    const { page } = await session.open();
    const segments = await page.$$eval ("#input-meter .led-segment", (elements) =>
        elements.map ((e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; }));

    assert.equal (segments.length, 14);
    // Bottom segment: meter top 105 + border 1 + padding 4 + 8 spare + 13 * (14 + 2).
    assert.deepEqual (segments[0], [23, 105 + 1 + 4 + 8 + 13 * 16, 8, 14]);
    assert.deepEqual (segments[13], [23, 118, 8, 14]);
});

test ("the header spans from 10 px to 80 px short of the right edge, title left and bar right", async () =>
{
    const { page } = await session.open();
    const header = await box (page, ".header");
    assert.deepEqual ([header.x, header.y, header.width, header.height], [10, 0, 530, 22]);

    const title = await box (page, ".title");
    const bar = await box (page, ".header .preset-bar");
    assert.equal (title.x, 10);
    assert.ok (Math.abs (bar.x + bar.width - 540) < 0.5, `bar ends at ${bar.x + bar.width}`);
});

test ("the open dropdown draws above the header, the knobs and the panels", async () =>
{
    const { page } = await session.open();
    await page.click ("#preset-name");
    const dropdown = await box (page, "#preset-dropdown");

    // Probe points over the lower part of the list, where it covers the knobs and the panels.
    for (const y of [dropdown.y + 10, dropdown.y + 60, dropdown.y + dropdown.height - 4])
    {
        const inside = await page.evaluate (([x, y]) =>
            document.getElementById ("preset-dropdown").contains (document.elementFromPoint (x, y)),
        [dropdown.x + dropdown.width / 2, y]);
        assert.ok (inside, `dropdown hidden at y=${y}`);
    }

    assert.ok (dropdown.y + dropdown.height > 105, "the list is long enough to reach the panels");
    const style = await page.$eval ("#preset-dropdown", (e) => [getComputedStyle (e).zIndex, getComputedStyle (e).maxHeight]);
    assert.deepEqual (style, ["100", "200px"]);
});

test ("no context menu, no text selection, no scrollbars", async () =>
{
    const { page } = await session.open();
    const prevented = await page.evaluate (() => ["threshold-knob", "preset-save", "envelopeCanvas"].map ((id) =>
    {
        const event = new MouseEvent ("contextmenu", { bubbles: true, cancelable: true });
        return ! document.getElementById (id).dispatchEvent (event);
    }));
    assert.deepEqual (prevented, [true, true, true]);

    // Drag across labels and values as a user would to select them.
    await page.mouse.move (5, 95);
    await page.mouse.down();
    await page.mouse.move (470, 100, { steps: 5 });
    await page.mouse.up();
    assert.equal (await page.evaluate (() => window.getSelection().toString()), "");
    assert.equal (await page.evaluate (() => getComputedStyle (document.body).userSelect), "none");

    for (const viewport of [{ width: 620, height: 360 }, { width: 500, height: 300 }])
    {
        await page.setViewportSize (viewport);
        const overflow = await page.evaluate (() => ({
            scrollable: document.scrollingElement.scrollHeight > innerHeight || document.scrollingElement.scrollWidth > innerWidth
                        ? getComputedStyle (document.body).overflow : "fits",
            scrollbarWidth: innerWidth - document.documentElement.clientWidth,
        }));
        assert.ok (overflow.scrollable === "fits" || overflow.scrollable === "hidden", JSON.stringify (overflow));
        assert.equal (overflow.scrollbarWidth, 0);
    }
});

test ("the page starts without script errors and logs its start-up line", async () =>
{
    const { page, consoleLines, pageErrors } = await session.open();
    assert.deepEqual (pageErrors, []);
    assert.ok (consoleLines.some ((l) => l.text === "Halvard v1.4.0 UI loaded - vine-arc knobs"));
    assert.ok (! consoleLines.some ((l) => l.type === "warning" && l.text.includes ("unknown to the backend")),
               "every relay and native function the page uses is one the editor registers");
    assert.equal (await page.title(), "Kestrune Compressor");
});
