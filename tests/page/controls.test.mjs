import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSession, standIn, flush, waitForArcsToSettle, text } from "./harness.mjs";

let session;
before (async () => { session = await startSession(); });
after (async () => { await session?.close(); });

const ARC_LENGTH = 103.67;
// An arc stops once it is within 0.0001 of its target: that far, in dash units, it may stay off.
const ARC_TOLERANCE = 0.0001 * ARC_LENGTH * 1.5;

async function knobCentre (page, knob)
{
    const b = await page.locator (`#${knob}-knob .knob-visual`).boundingBox();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

const dashOffset = (page, vine) => page.$eval (`#${vine}-vine`, (e) => Number (e.getAttribute ("stroke-dashoffset")));

test ("the page shows the plug-in's present values, not the defaults", async () =>
{
    const { page } = await session.open ({ values: { threshold: -35, ratio: 8, attack_time: 0.1, release_time: 1000, knee: 0, output_gain: -0.5, auto_gain: true } });
    await flush (page);
    const texts = await page.$$eval (".value-display", (elements) => elements.map ((e) => e.textContent));
    assert.deepEqual (texts, ["-35.0 dB", "8.0:1", "0.1 ms", "1000 ms", "0.0 dB", "-0.5 dB"]);
    assert.equal (await text (page, "#auto-gain-toggle"), "ON");
});

test ("until the plug-in answers, knobs keep the markup's texts and then follow its first report", async () =>
{
    const { page } = await session.open ({ answerInitialUpdates: false });
    // Without the plug-in's ranges a value cannot be read in real units; the arcs sit at 0.
    const before = await page.$$eval (".value-display", (elements) => elements.map ((e) => e.textContent));
    assert.deepEqual (before, ["-20.0 dB", "4.0:1", "10.0 ms", "100 ms", "6.0 dB", "0.0 dB"]);
    assert.equal (await text (page, "#auto-gain-toggle"), "OFF");
    await waitForArcsToSettle (page);
    assert.equal (await dashOffset (page, "ratio"), ARC_LENGTH);

    await standIn (page, "answerInitialUpdatesNow");
    await flush (page);
    const after = await page.$$eval (".value-display", (elements) => elements.map ((e) => e.textContent));
    assert.deepEqual (after, ["-20.0 dB", "2.0:1", "10.0 ms", "100 ms", "6.0 dB", "+0.0 dB"]);
});

test ("a value reported before its range shows once the range arrives, on text and arc", async () =>
{
    const { page } = await session.open ({ answerInitialUpdates: false });
    const report = (id, payload) => page.evaluate (([i, p]) =>
        window.__JUCE__.backend.emitByBackend ("__juce__slider" + i, JSON.stringify (p)), [id, payload]);

    await report ("knee", { eventType: "valueChanged", value: 15 });
    assert.equal (await text (page, "#knee-value"), "6.0 dB");

    await report ("knee", { eventType: "propertiesChanged", start: 0, end: 20, skew: 1, name: "Knee", label: "dB",
                            numSteps: 201, interval: 0.1, parameterIndex: 4 });
    assert.equal (await text (page, "#knee-value"), "15.0 dB");
    await waitForArcsToSettle (page);
    assert.ok (Math.abs (await dashOffset (page, "knee") - ARC_LENGTH * 0.25) <= ARC_TOLERANCE);
});

test ("a knob reads its range from the plug-in: text, arc and the 200 px drag follow it", async () =>
{
    const { page } = await session.open ({ ranges: { threshold: { start: -80, end: 10 } }, values: { threshold: -70 } });
    await flush (page);
    assert.equal (await text (page, "#threshold-value"), "-70.0 dB");
    await waitForArcsToSettle (page);
    const expectedOffset = ARC_LENGTH - (10 / 90) * ARC_LENGTH;
    assert.ok (Math.abs (await dashOffset (page, "threshold") - expectedOffset) <= ARC_TOLERANCE);

    const c = await knobCentre (page, "threshold");
    await page.mouse.move (c.x, c.y);
    await page.mouse.down();
    await page.mouse.move (c.x, c.y - 180, { steps: 20 });
    await page.mouse.up();
    await flush (page);
    assert.equal (await standIn (page, "value", "threshold"), 10);
    assert.equal (await text (page, "#threshold-value"), "10.0 dB");
});

test ("double-click sets the plug-in's default through the knob's own range and skew", async () =>
{
    // The defaults and a skewed range here differ from the usual layout, so only values read from
    // the plug-in land where expected.
    const config = {
        defaults: { ratio: 3, knee: 0 },
        ranges: { release_time: { skew: 0.5 } },
        values: { ratio: 10, knee: 12, release_time: 500 },
    };
    const cases = [["ratio", "ratio", 3, "3.0:1"], ["knee", "knee", 0, "0.0 dB"], ["release", "release_time", 100, "100 ms"]];
    const { page } = await session.open (config);

    for (const [knob, id, real, shown] of cases)
    {
        const c = await knobCentre (page, knob);
        await page.mouse.dblclick (c.x, c.y);
        await flush (page);
        assert.equal (await standIn (page, "value", id), Math.fround (real), knob);
        assert.equal (await text (page, `#${knob}-value`), shown, knob);
    }
});

test ("the controls module alone sets up a fixture knob whose properties arrived before set-up", async () =>
{
    const fixture = `<!DOCTYPE html><html><body>
        <div class="control-group">
            <div class="knob-container" data-param="knee">
                <div class="knob-visual"><svg viewBox="0 0 52 52"><circle class="knob-vine"></circle></svg></div>
            </div>
            <div class="value-display">placeholder</div>
        </div>
        <div class="toggle-button" data-param="auto_gain">?</div>
    </body></html>`;
    const { page, pageErrors } = await session.openFixture (fixture, { values: { knee: 15, auto_gain: true } });

    const shown = await page.evaluate (async () =>
    {
        const Juce = await import ("/js/juce/index.js");
        const answered = () => Juce.getSliderState ("knee").getScaledValue() === 15 && Juce.getToggleState ("auto_gain").getValue() === true;
        await new Promise ((resolve) => { const wait = () => answered() ? resolve() : setTimeout (wait, 5); wait(); });

        const { setupControls } = await import ("/modules/controls.js");
        const changed = [];
        setupControls (document, { onKnobChanged: (id) => changed.push (id) });
        return {
            text: document.querySelector (".value-display").textContent,
            offset: Number (document.querySelector (".knob-vine").getAttribute ("stroke-dashoffset")),
            toggle: document.querySelector (".toggle-button").textContent,
            changed,
        };
    });

    assert.deepEqual (shown, { text: "15.0 dB", offset: ARC_LENGTH - 0.75 * ARC_LENGTH, toggle: "ON", changed: ["knee"] });
    assert.deepEqual (pageErrors, []);
});

test ("value texts follow the parameter formats", async () =>
{
    const { page } = await session.open();
    const cases = [
        ["output_gain", 0, "#output-value", "+0.0 dB"],
        ["output_gain", -0.5, "#output-value", "-0.5 dB"],
        ["output_gain", 24, "#output-value", "+24.0 dB"],
        ["release_time", 100, "#release-value", "100 ms"],
        ["release_time", 299.6, "#release-value", "300 ms"],
        ["threshold", -18.8, "#threshold-value", "-18.8 dB"],
        ["ratio", 20, "#ratio-value", "20.0:1"],
        ["attack_time", 30, "#attack-value", "30.0 ms"],
        ["knee", 0, "#knee-value", "0.0 dB"],
    ];

    for (const [id, value, selector, expected] of cases)
    {
        await standIn (page, "setParameter", id, value);
        await flush (page);
        assert.equal (await text (page, selector), expected, `${id} = ${value}`);
    }
});

test ("output gain a hair below zero reads +0.0 dB, never -0.0 dB", async () =>
{
    const { page } = await session.open();
    // The library hands back float values; 12 / 36 of the range lands a rounding error below 0.
    const shown = await page.evaluate (() => new Promise ((resolve) =>
    {
        const output = document.getElementById ("output-value");
        window.__JUCE__.backend.emitByBackend ("__juce__slideroutput_gain", JSON.stringify ({ eventType: "valueChanged", value: -1e-7 }));
        resolve (output.textContent);
    }));
    assert.equal (shown, "+0.0 dB");
});

test ("dragging 200 px up takes a knob across its whole range and no further", async () =>
{
    for (const [knob, id, min, max] of [["threshold", "threshold", -60, 0], ["ratio", "ratio", 1, 20]])
    {
        const { page } = await session.open ({ values: { [id]: min } });
        await flush (page);
        const c = await knobCentre (page, knob);

        await page.mouse.move (c.x, c.y);
        await page.mouse.down();
        await page.mouse.move (c.x, c.y - 100, { steps: 20 });
        await flush (page);
        const halfway = await standIn (page, "value", id);
        // Every move lands on the parameter's step grid, so a 5 px move can round by half a step.
        assert.ok (Math.abs (halfway - (min + max) / 2) <= 0.05 * (max - min), `${id} after 100 px: ${halfway}`);

        // Leave the knob sideways and keep going: the drag holds until the button is released.
        await page.mouse.move (c.x + 150, c.y - 200, { steps: 20 });
        await flush (page);
        assert.equal (await standIn (page, "value", id), max, `${id} after 200 px`);
        await page.mouse.move (c.x + 150, c.y - 260, { steps: 6 });
        await flush (page);
        assert.equal (await standIn (page, "value", id), max);

        await page.mouse.up();
        await page.mouse.move (c.x + 150, c.y + 40, { steps: 5 });
        await flush (page);
        assert.equal (await standIn (page, "value", id), max, "moves after the release change nothing");
        await page.close();
    }
});

test ("dragging down lowers the value by 1/200 of the range per pixel", async () =>
{
    const { page } = await session.open();
    const c = await knobCentre (page, "knee");
    await page.mouse.move (c.x, c.y);
    await page.mouse.down();
    await page.mouse.move (c.x, c.y + 10, { steps: 10 });
    await page.mouse.up();
    await flush (page);
    // 6 dB minus 10 px of a 20 dB range spread over 200 px.
    assert.equal (await standIn (page, "value", "knee"), Math.fround (5));
    assert.equal (await text (page, "#knee-value"), "5.0 dB");
});

test ("each wheel event is one 0.02 step, and a sideways scroll changes nothing", async () =>
{
    const cases = [
        ["up", 0, -100, -18.8],
        ["up, tiny delta", 0, -1, -18.8],
        ["down", 0, 240, -21.2],
        ["sideways only", 120, 0, -20],
    ];

    const { page } = await session.open();
    const c = await knobCentre (page, "threshold");
    await page.mouse.move (c.x, c.y);

    for (const [name, dx, dy, expected] of cases)
    {
        await standIn (page, "setParameter", "threshold", -20);
        await flush (page);
        await page.mouse.wheel (dx, dy);
        await flush (page);
        assert.equal (await standIn (page, "value", "threshold"), Math.fround (expected), name);
    }

    const scrolled = await page.evaluate (() => [scrollX, scrollY]);
    assert.deepEqual (scrolled, [0, 0]);
});

test ("the wheel stops at the ends of the range", async () =>
{
    const { page } = await session.open ({ values: { knee: 20 } });
    const c = await knobCentre (page, "knee");
    await page.mouse.move (c.x, c.y);
    await page.mouse.wheel (0, -100);
    await flush (page);
    assert.equal (await standIn (page, "value", "knee"), 20);
});

test ("double-click restores each knob's default", async () =>
{
    const cases = [
        ["threshold", "threshold", -50, "-20.0 dB"],
        ["ratio", "ratio", 10, "2.0:1"],
        ["attack", "attack_time", 50, "10.0 ms"],
        ["release", "release_time", 500, "100 ms"],
        ["knee", "knee", 12, "6.0 dB"],
        ["output", "output_gain", 12, "+0.0 dB"],
    ];
    const { page } = await session.open ({ values: Object.fromEntries (cases.map (([, id, v]) => [id, v])) });

    for (const [knob, , , expected] of cases)
    {
        const c = await knobCentre (page, knob);
        await page.mouse.dblclick (c.x, c.y);
        await flush (page);
        assert.equal (await text (page, `#${knob}-value`), expected, knob);
    }
});

test ("the arc glides to the new value and settles on its dash offset", async () =>
{
    const { page } = await session.open();
    await waitForArcsToSettle (page);

    const cases = [["threshold", "threshold", -60, 0], ["threshold", "threshold", 0, 1], ["release", "release_time", 505, 0.5],
                   ["output", "output_gain", 0, 1 / 3]];

    for (const [vine, id, value, normalised] of cases)
    {
        await standIn (page, "setParameter", id, value);
        await page.waitForFunction ((v) => document.getElementById (`${v}-vine`).getAttribute ("stroke-dashoffset") !== null, vine);
        await waitForArcsToSettle (page);
        const offset = await dashOffset (page, vine);
        const expected = ARC_LENGTH - normalised * ARC_LENGTH;
        assert.ok (Math.abs (offset - expected) <= ARC_TOLERANCE, `${id}=${value}: offset ${offset}, expected ${expected}`);
    }
});

test ("host automation changes the text at once and moves the arc over several frames", async () =>
{
    const { page } = await session.open();
    await waitForArcsToSettle (page);
    const start = await dashOffset (page, "threshold");

    const seen = await page.evaluate (() => new Promise ((resolve) =>
    {
        const vine = document.getElementById ("threshold-vine");
        const value = document.getElementById ("threshold-value");
        window.__standIn.setParameter ("threshold", -50);
        const offsets = [];
        const watch = () =>
        {
            offsets.push (Number (vine.getAttribute ("stroke-dashoffset")));
            if (offsets.length === 1)
                offsets.text = value.textContent;
            if (offsets.length < 6) requestAnimationFrame (watch); else resolve ({ offsets, text: offsets.text });
        };
        setTimeout (() => requestAnimationFrame (watch), 5);
    }));

    assert.equal (seen.text, "-50.0 dB");
    const target = ARC_LENGTH - (10 / 60) * ARC_LENGTH;
    assert.ok (seen.offsets.every ((o, i) => i === 0 || o >= seen.offsets[i - 1]), "the arc shrinks monotonically");
    assert.ok (seen.offsets.at (-1) > start && seen.offsets.at (-1) < target - 1, `still gliding: ${seen.offsets}`);
});

test ("an idle page with settled arcs stops asking for knob frames", async () =>
{
    const { page } = await session.open();
    await waitForArcsToSettle (page);
    const knobFrames = await page.evaluate (() => new Promise ((resolve) =>
    {
        const original = window.requestAnimationFrame;
        let count = 0;
        window.requestAnimationFrame = (callback) => { if (callback.name === "animateKnobs") count++; return original (callback); };
        setTimeout (() => { window.requestAnimationFrame = original; resolve (count); }, 300);
    }));
    assert.equal (knobFrames, 0);
});

test ("only threshold, ratio and knee redraw the transfer curve", async () =>
{
    const { page } = await session.open();
    await page.evaluate (() =>
    {
        const ctx = document.getElementById ("transferCurveCanvas").getContext ("2d");
        const clear = ctx.clearRect;
        window.curveDraws = 0;
        ctx.clearRect = function (...args) { window.curveDraws++; return clear.apply (this, args); };
    });

    const cases = [["threshold", -30, 1], ["ratio", 4, 1], ["knee", 10, 1], ["attack_time", 40, 0], ["release_time", 400, 0], ["output_gain", 6, 0]];

    for (const [id, value, draws] of cases)
    {
        await page.evaluate (() => { window.curveDraws = 0; });
        await standIn (page, "setParameter", id, value);
        await flush (page);
        assert.equal (await page.evaluate (() => window.curveDraws), draws, id);
    }

    await page.evaluate (() => { window.curveDraws = 0; });
    await page.click ("#auto-gain-toggle");
    await flush (page);
    assert.equal (await page.evaluate (() => window.curveDraws), 0, "auto gain");
});

test ("the toggle changes its look only when the plug-in confirms", async () =>
{
    const { page } = await session.open ({ confirmToggle: false });
    await page.click ("#auto-gain-toggle");
    await flush (page);
    assert.deepEqual (await page.evaluate (() => window.__standIn.sets.filter ((s) => s.id === "auto_gain")), [{ id: "auto_gain", value: true }]);
    assert.equal (await text (page, "#auto-gain-toggle"), "OFF");
    assert.equal (await page.$eval ("#auto-gain-toggle", (e) => e.classList.contains ("active")), false);

    await standIn (page, "confirmPendingToggle");
    await flush (page);
    assert.equal (await text (page, "#auto-gain-toggle"), "ON");
    assert.equal (await page.$eval ("#auto-gain-toggle", (e) => e.classList.contains ("active")), true);

    // Host automation switches it back.
    await standIn (page, "setAutoGain", false);
    await flush (page);
    assert.equal (await text (page, "#auto-gain-toggle"), "OFF");
});
