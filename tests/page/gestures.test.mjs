// Every knob edit must reach the host as a gesture: begin, the values, end, with nothing left
// open and nothing ended twice. The stand-in records the slider messages the page sends, in order.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSession, standIn, flush } from "./harness.mjs";

let session;
before (async () => { session = await startSession(); });
after (async () => { await session?.close(); });

async function knobCentre (page, knob)
{
    const b = await page.locator (`#${knob}-knob .knob-visual`).boundingBox();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

const pause = (page, ms) => page.evaluate ((t) => new Promise ((resolve) => setTimeout (resolve, t)), ms);

// "start threshold", "value threshold", "end threshold" for each recorded message.
const recorded = async (page) => (await standIn (page, "sliderMessages")).map (({ type, id }) => `${type} ${id}`);

// Expected sequences are lists of such entries; one ending in "+" stands for one or more in a row.
function matches (actual, expected)
{
    const escape = (entry) => entry.replace (/[.*+?^${}()|[\]\\]/g, "\\$&");
    const pattern = expected.map ((entry) => entry.endsWith ("+") ? `(?:${escape (entry.slice (0, -1))}\n)+` : `${escape (entry)}\n`).join ("");
    return new RegExp (`^${pattern}$`).test (actual.map ((entry) => entry + "\n").join (""));
}

async function dragFrom (page, knob, to, steps = 6)
{
    const c = await knobCentre (page, knob);
    await page.mouse.move (c.x, c.y);
    await page.mouse.down();
    await page.mouse.move (c.x + to.dx, c.y + to.dy, { steps });
    return c;
}

async function wheelOn (page, knob, dy, count = 1)
{
    const c = await knobCentre (page, knob);
    await page.mouse.move (c.x, c.y);

    for (let i = 0; i < count; i++)
    {
        await page.mouse.wheel (0, dy);
        await pause (page, 30);
    }
}

// The pointer id of the next press on the page, for the cases that act on the pointer itself.
const watchNextPress = (page) => page.evaluate (() => document.addEventListener ("pointerdown", (e) => { window.pressedPointer = e.pointerId; }, { once: true }));
const onKnobVisual = (page, knob, action) => page.evaluate (([k, a]) =>
{
    const element = document.querySelector (`#${k}-knob .knob-visual`);
    if (a === "cancel")
        element.dispatchEvent (new PointerEvent ("pointercancel", { pointerId: window.pressedPointer, bubbles: true }));
    else if (a === "release capture")
        element.releasePointerCapture (window.pressedPointer);
    else
        return element.hasPointerCapture (window.pressedPointer) ? "captured" : "not captured";
}, [knob, action]);

// Each case acts with the mouse; "note x" entries are the test's own marks between the messages.
const GESTURE_CASES = [
    {
        name: "drag, released on the page; later moves change nothing",
        act: async (page) =>
        {
            await dragFrom (page, "threshold", { dx: 0, dy: -30 });
            await page.mouse.up();
            await page.mouse.move (100, 300, { steps: 4 });
        },
        expected: ["start threshold", "value threshold+", "end threshold"],
    },
    {
        name: "drag released far outside the web view, with the pointer captured by the knob",
        act: async (page) =>
        {
            await watchNextPress (page);
            await dragFrom (page, "ratio", { dx: 500, dy: -900 }, 10);
            await standIn (page, "note", await onKnobVisual (page, "ratio", "query"));
            await page.mouse.up();
            await standIn (page, "note", "released");
            await page.mouse.move (300, 200, { steps: 4 });
        },
        expected: ["start ratio", "value ratio+", "note captured", "end ratio", "note released"],
    },
    {
        name: "window blur during a drag ends it; the moves and release after it do nothing",
        act: async (page) =>
        {
            await dragFrom (page, "knee", { dx: 0, dy: -20 });
            await page.evaluate (() => window.dispatchEvent (new Event ("blur")));
            await standIn (page, "note", "blurred");
            await page.mouse.move (100, 50, { steps: 5 });
            await page.mouse.up();
        },
        expected: ["start knee", "value knee+", "end knee", "note blurred"],
    },
    // A cancel ends the drag at once; a lost capture is reported just before the next pointer event,
    // which then changes nothing.
    ...[["cancel", ["end knee", "note cancel"]], ["release capture", ["note release capture", "end knee"]]].map (([action, ending]) => ({
        name: `the browser ending the pointer (${action}) ends the drag`,
        act: async (page) =>
        {
            await watchNextPress (page);
            const c = await dragFrom (page, "knee", { dx: 0, dy: -10 }, 3);
            await onKnobVisual (page, "knee", action);
            await standIn (page, "note", action);
            await page.mouse.move (c.x, c.y - 40, { steps: 3 });
            await page.mouse.up();
        },
        expected: ["start knee", "value knee+", ...ending],
    })),
    {
        name: "a wheel burst is one gesture that ends after the last step",
        act: (page) => wheelOn (page, "threshold", -100, 3),
        expected: ["start threshold", "value threshold", "value threshold", "value threshold", "end threshold"],
    },
    {
        name: "a sideways-only wheel makes no gesture",
        act: async (page) =>
        {
            const c = await knobCentre (page, "threshold");
            await page.mouse.move (c.x, c.y);
            await page.mouse.wheel (120, 0);
            await page.mouse.wheel (-40, 0);
        },
        expected: [],
    },
    {
        name: "a wheel on another knob ends the pending wheel gesture first",
        act: async (page) =>
        {
            await wheelOn (page, "threshold", -100, 2);
            await wheelOn (page, "ratio", 100);
        },
        expected: ["start threshold", "value threshold", "value threshold", "end threshold", "start ratio", "value ratio", "end ratio"],
    },
    {
        name: "a drag starting ends the pending wheel gesture first",
        act: async (page) =>
        {
            await wheelOn (page, "threshold", -100);
            await dragFrom (page, "threshold", { dx: 0, dy: 20 });
            await page.mouse.up();
        },
        expected: ["start threshold", "value threshold", "end threshold", "start threshold", "value threshold+", "end threshold"],
    },
    {
        name: "wheel steps during a drag on the same knob belong to the drag",
        act: async (page) =>
        {
            await dragFrom (page, "threshold", { dx: 0, dy: -10 });
            await page.mouse.wheel (0, -100);
            await standIn (page, "note", "wheeled");
            await page.mouse.up();
        },
        expected: ["start threshold", "value threshold+", "note wheeled", "end threshold"],
    },
    {
        name: "double-click: each press an empty drag, then the default as one gesture",
        act: async (page) =>
        {
            const c = await knobCentre (page, "release");
            await page.mouse.dblclick (c.x, c.y);
        },
        expected: ["start release_time", "end release_time", "start release_time", "end release_time",
                    "start release_time", "value release_time", "end release_time"],
    },
];

test ("each kind of knob edit reaches the host as begin, values, end", async () =>
{
    for (const { name, act, expected } of GESTURE_CASES)
    {
        const { page, pageErrors } = await session.open ({ values: { release_time: 500 } });
        const wheelEndMs = await page.evaluate (async () => (await import ("./modules/controls.js")).WHEEL_GESTURE_END_MS);
        await act (page);
        // Long enough for a pending wheel gesture to end.
        await pause (page, wheelEndMs + 150);
        await flush (page);

        const actual = await recorded (page);
        assert.ok (matches (actual, expected), `${name}:\n  got ${JSON.stringify (actual)}\n  expected ${JSON.stringify (expected)}`);
        assert.deepEqual (pageErrors, [], name);
        await page.close();
    }
});

test ("a wheel gesture stays open between steps and ends the named time after the last one", async () =>
{
    const { page } = await session.open();
    const wheelEndMs = await page.evaluate (async () => (await import ("./modules/controls.js")).WHEEL_GESTURE_END_MS);

    // Steps closer together than the end time keep one gesture going past several end times.
    const c = await knobCentre (page, "knee");
    await page.mouse.move (c.x, c.y);
    for (let i = 0; i < 6; i++)
    {
        await page.mouse.wheel (0, -100);
        await pause (page, wheelEndMs / 2);
    }

    assert.deepEqual (await recorded (page), ["start knee", ...Array (6).fill ("value knee")], "still open after the last step");
    await pause (page, wheelEndMs);

    const events = await standIn (page, "sliderMessages");
    assert.deepEqual (events.map (({ type }) => type), ["start", ...Array (6).fill ("value"), "end"]);
    const waited = events.at (-1).time - events.at (-2).time;
    assert.ok (waited >= wheelEndMs - 1 && waited < wheelEndMs + 200, `ended ${waited} ms after the last step`);
    assert.equal (await standIn (page, "value", "knee"), Math.fround (6 + 6 * 0.4));
});
