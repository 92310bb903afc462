// The meters paint only with the pushes that bring new readings: an LED's fade is driven by the
// pushes and must look as the CSS transition it replaces did.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSession, waitForArcsToSettle } from "./harness.mjs";

let session;
before (async () => { session = await startSession(); });
after (async () => { await session?.close(); });

const push = (page, readings) => page.evaluate ((list) => { for (const r of list) window.updateMeters (...r); }, readings);
const nextFrames = (page) => page.evaluate (() => new Promise ((resolve) => requestAnimationFrame (() => requestAnimationFrame (resolve))));

// The browser's own interpolation rounds each channel; ours may round the other way.
const CHANNEL_TOLERANCE = 1;

test ("an LED's fade follows the CSS transition it replaces, for every colour and time", async () =>
{
    const { page } = await session.open();
    // The same change as a transition of "background 0.1s ease" does it, held at chosen times.
    const mismatches = await page.evaluate (async (tolerance) =>
    {
        const { LedFade, LED_FADE_MS } = await import ("./modules/led-fade.js");
        const probe = document.body.appendChild (document.createElement ("div"));
        const colourOf = (state) => getComputedStyle (document.documentElement)
            .getPropertyValue ({ null: "--led-unlit", "active-low": "--led-low", "active-mid": "--led-mid", "active-high": "--led-high" }[state]);
        const changes = [[null, "active-low"], ["active-mid", null], [null, "active-high"], ["active-low", "active-mid"]];
        const found = [];

        for (const [from, to] of changes)
        {
            for (const ms of [0, 10, 25, 40, 50, 66, 90, 99])
            {
                probe.style.transition = "none";
                probe.style.backgroundColor = colourOf (from);
                getComputedStyle (probe).backgroundColor;
                probe.style.transition = `background ${LED_FADE_MS / 1000}s ease`;
                probe.style.backgroundColor = colourOf (to);
                const [transition] = probe.getAnimations();
                transition.pause();
                transition.currentTime = ms;
                const expected = getComputedStyle (probe).backgroundColor.match (/\d+/g).map (Number);

                const fade = new LedFade();
                fade.start (from, to, 1000);
                const actual = fade.colourAt (1000 + ms);
                if (actual.some ((channel, i) => Math.abs (channel - expected[i]) > tolerance))
                    found.push (`${from} -> ${to} at ${ms} ms: ${actual} instead of ${expected}`);
            }
        }
        probe.remove();
        return found;
    }, CHANNEL_TOLERANCE);
    assert.deepEqual (mismatches, []);
});

test ("a lit segment runs no CSS transition, and its fade ends on the style sheet's colour", async () =>
{
    const { page } = await session.open();
    await push (page, [[-6, -60, 0, -60]]);
    await nextFrames (page);
    assert.equal (await page.evaluate (() => document.getAnimations().length), 0, "a running animation paints between pushes");

    // No more pushes: the fade still ends, and nothing of it stays behind.
    await page.waitForTimeout (300);
    const segments = await page.$$eval ("#input-meter .led-segment", (elements) =>
        elements.map ((e) => [e.className, e.style.backgroundColor, getComputedStyle (e).backgroundColor]));
    assert.deepEqual (segments.map (([, inline]) => inline), Array (14).fill (""));
    assert.equal (segments[0][2], "rgb(139, 168, 112)");
    assert.equal (segments[12][2], "rgb(201, 162, 123)");
    assert.equal (segments[13][2], "rgb(139, 115, 85)", "the top segment stays dark at -6 dB");
});

test ("with readings pushed every 33 ms the meters ask for one frame per push, not more", async () =>
{
    const { page } = await session.open();
    await waitForArcsToSettle (page);
    const asked = await page.evaluate (() => new Promise ((resolve) =>
    {
        // The meters' frames: the knobs animate on a callback of their own.
        let frames = 0;
        const request = window.requestAnimationFrame.bind (window);
        window.requestAnimationFrame = (callback) =>
        {
            if (callback.name !== "animateKnobs")
                frames++;
            return request (callback);
        };
        // Alternating loud and quiet readings: every segment fades with every push.
        let i = 0;
        const timer = setInterval (() =>
        {
            const level = i++ % 2 === 0 ? 0 : -60;
            window.updateMeters (level, level, 0, level);
            if (i === 15)
            {
                clearInterval (timer);
                setTimeout (() => resolve (frames), 20);
            }
        }, 33);
    }));
    assert.ok (asked <= 15, `${asked} frames asked for 15 pushes`);
});

// Readings that move everything the history shows: a zigzag whose corners draw long mitres,
// hits that throw the line above 0 dB and back to the floor, reduction that comes and goes, and
// more of them than the history holds.
function movingReadings (count)
{
    return Array.from ({ length: count }, (_, i) =>
    {
        const hit = i % 7 === 0;
        const zigzag = i % 3 === 0 ? -20 : -23;
        const envelope = i < 100 ? zigzag : hit ? 2 : -8 - (i % 7) * 7 + Math.sin (i) * 0.3;
        const reduction = Math.max (0, (envelope + 20) / 2.1);
        const input = hit ? 1.5 : -60 + (i % 11) * 4;
        return [input, input - reduction, reduction, envelope];
    });
}

const historyPixels = (page) => page.evaluate (() =>
{
    const canvas = document.getElementById ("envelopeCanvas");
    return Array.from (canvas.getContext ("2d").getImageData (0, 0, canvas.width, canvas.height).data);
});

// Where the comparison is made: while the history fills (only its newest slots change), and once it
// has wrapped (every slot moves with each push).
const CHECKPOINTS = [100, 310];

for (const deviceScaleFactor of [1, 2])
{
    test (`the history repainted where it changed, push by push, is the whole picture drawn at once (${deviceScaleFactor}x)`, async () =>
    {
        const readings = movingReadings (CHECKPOINTS.at (-1));
        const stepwise = await session.open ({ deviceScaleFactor });

        for (const [i, checkpoint] of CHECKPOINTS.entries())
        {
            await stepwise.page.evaluate ((list) => new Promise ((resolve) =>
            {
                let i = 0;
                const next = () =>
                {
                    if (i === list.length)
                        return resolve();
                    window.updateMeters (...list[i++]);
                    requestAnimationFrame (next);
                };
                next();
            }), readings.slice (i === 0 ? 0 : CHECKPOINTS[i - 1], checkpoint));
            await nextFrames (stepwise.page);

            const atOnce = await session.open ({ deviceScaleFactor });
            await push (atOnce.page, readings.slice (0, checkpoint));
            await nextFrames (atOnce.page);

            const [a, b] = [await historyPixels (stepwise.page), await historyPixels (atOnce.page)];
            await atOnce.page.close();
            assert.equal (a.length, b.length);
            const differing = a.reduce ((count, value, k) => count + (value !== b[k] ? 1 : 0), 0);
            assert.equal (differing, 0, `after ${checkpoint} readings ${differing} channel values differ`);
        }
    });
}
