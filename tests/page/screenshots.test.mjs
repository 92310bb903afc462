// Screenshots of the page in the states a user sees most, for people to look at.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { stat } from "node:fs/promises";
import { startSession, standIn, flush, waitForArcsToSettle, artifactPath } from "./harness.mjs";

let session;
before (async () => { session = await startSession(); });
after (async () => { await session?.close(); });

// A drum-like pattern: hits every 15 readings that decay, with reduction while above threshold.
function compressingReadings (count)
{
    return Array.from ({ length: count }, (_, i) =>
    {
        const phase = i % 15;
        const input = -6 - phase * 2.2;
        const envelope = -8 - phase * 1.6;
        const reduction = Math.max (0, (envelope + 20) / 2);
        return [input, input + reduction * -1 + 3, reduction, envelope];
    });
}

const STATES = [
    ["page-default.png", async () => {}],
    ["page-compressing.png", async (page) =>
    {
        await standIn (page, "setParameter", "threshold", -24);
        await standIn (page, "setParameter", "ratio", 4);
        await standIn (page, "setAutoGain", true);
        await page.evaluate ((readings) => { for (const r of readings) window.updateMeters (...r); }, compressingReadings (240));
    }],
    ["page-dropdown-open.png", async (page) => { await page.click ("#preset-name"); }],
];

/** Opens the page in `window` (the session's default when empty), brings it to a state, and keeps
    a screenshot of it under `file`. */
async function screenshotOf (file, prepare, window = {})
{
    const { page, pageErrors } = await session.open ({ currentPreset: "Gentle Glue", ...window });
    await prepare (page);
    await flush (page);
    await waitForArcsToSettle (page);
    const target = await artifactPath (file);
    await page.screenshot ({ path: target });
    assert.ok ((await stat (target)).size > 0);
    assert.deepEqual (pageErrors, []);
    await page.close();
}

test ("screenshots of the default, compressing and dropdown-open page", async () =>
{
    for (const [file, prepare] of STATES)
        await screenshotOf (file, prepare);
});

// The compressing page in the 1240 x 720 window of a host that scales its GUI by 200 %.
const HIGH_RESOLUTION_WINDOWS = [
    ["page-compressing-2x.png", { viewport: { width: 1240, height: 720 } }],
];

test ("screenshots of the compressing page at twice the resolution", async () =>
{
    const [, compress] = STATES.find (([file]) => file === "page-compressing.png");

    for (const [file, window] of HIGH_RESOLUTION_WINDOWS)
        await screenshotOf (file, compress, window);
});
