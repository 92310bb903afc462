// Measures what the editor page costs the web view's script thread, in Chromium against the
// plug-in stand-in: script time per animation frame and per meter push, idle and with meters
// arriving at the plug-in's 30 Hz, and whether settled knobs still ask for frames.
//   node bench/page-cost.mjs
// performance.now() is coarsened to 100 us in this page, so single samples are 0 or multiples of it;
// the means over a few hundred frames are what to compare.
import { startSession, waitForArcsToSettle } from "../tests/page/harness.mjs";

const PHASE_MS = 4000;
const PUSH_INTERVAL_MS = 33;

// Wraps animation-frame callbacks and the meter call so each one's script time is recorded.
function instrument()
{
    const original = window.requestAnimationFrame.bind (window);
    window.__cost = { frames: {}, requests: {}, meters: [] };

    window.requestAnimationFrame = (callback) =>
    {
        const name = callback.name || "anonymous";
        window.__cost.requests[name] = (window.__cost.requests[name] ?? 0) + 1;
        return original ((time) =>
        {
            const start = performance.now();
            callback (time);
            (window.__cost.frames[name] ??= []).push (performance.now() - start);
        });
    };

    const updateMeters = window.updateMeters;
    window.updateMeters = (...args) =>
    {
        const start = performance.now();
        updateMeters (...args);
        window.__cost.meters.push (performance.now() - start);
    };
}

function summary (samples)
{
    if (! samples || samples.length === 0)
        return "no samples";
    const sorted = [...samples].sort ((a, b) => a - b);
    const mean = sorted.reduce ((s, v) => s + v, 0) / sorted.length;
    const at = (q) => sorted[Math.min (sorted.length - 1, Math.floor (q * sorted.length))];
    return `n=${sorted.length} mean=${(mean * 1000).toFixed (1)} us p50=${(at (0.5) * 1000).toFixed (1)} us p95=${(at (0.95) * 1000).toFixed (1)} us max=${(sorted.at (-1) * 1000).toFixed (1)} us`;
}

async function measure (page, withMeters)
{
    await page.evaluate (() => { window.__cost.frames = {}; window.__cost.requests = {}; window.__cost.meters = []; });
    const result = await page.evaluate (([duration, interval, meters]) => new Promise ((resolve) =>
    {
        let i = 0;
        const timer = meters
            ? setInterval (() => { i++; window.updateMeters (-12 + 6 * Math.sin (i / 7), -15 + 5 * Math.sin (i / 7), 3 + 3 * Math.sin (i / 7), -14 + 6 * Math.sin (i / 7)); }, interval)
            : null;
        setTimeout (() => { if (timer) clearInterval (timer); resolve (window.__cost); }, duration);
    }), [PHASE_MS, PUSH_INTERVAL_MS, withMeters]);
    return result;
}

const session = await startSession();

try
{
    const { page } = await session.open();
    await page.evaluate (instrument);
    await waitForArcsToSettle (page);
    await page.evaluate (() => new Promise ((resolve) => setTimeout (resolve, 200)));

    for (const [label, withMeters] of [["idle", false], ["meters at 30 Hz", true]])
    {
        const cost = await measure (page, withMeters);
        console.log (`${label} (${PHASE_MS} ms):`);
        console.log (`  render frame script time: ${summary (cost.frames.renderFrame)}`);
        console.log (`  updateMeters script time: ${summary (cost.meters)}`);
        console.log (`  knob animation frames requested: ${cost.requests.animateKnobs ?? 0}`);
    }

    // One host automation jump, for scale: what a moving knob costs per frame until it settles.
    await page.evaluate (() => { window.__cost.frames = {}; window.__cost.requests = {}; window.__standIn.setParameter ("threshold", -50); });
    await waitForArcsToSettle (page);
    const knob = await page.evaluate (() => window.__cost);
    console.log ("threshold jump -20 -> -50 dB:");
    console.log (`  knob frame script time: ${summary (knob.frames.animateKnobs)}`);
}
finally
{
    await session.close();
}
