// The plug-in as a user meets it: the real bundle in a VST3 host, its editor in a real window on a
// virtual screen, the page shown by WebKitGTK from the resources compiled into the plug-in, and
// the mouse driven by xdotool. Checks read the plug-in through the host.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { EditorSession, startVirtualScreen, freshHome, screenshot, crop, differingPixels, blackPixels, pageCovers,
         drag, click, sleep, processTree, isAlive, commandName, hidingDevelopmentLibraries } from "./session.mjs";
import { startSession as startPageSession } from "../page/harness.mjs";

const SELECTORS = {
    thresholdKnob: "#threshold-knob .knob-visual",
    thresholdValue: "#threshold-value",
    autoGain: "#auto-gain-toggle",
    next: "#preset-next",
    load: "#preset-load",
    presetName: "#preset-name",
    inputMeter: "#input-meter",
    outputMeter: "#output-meter",
    history: "#envelopeCanvas",
};

const THRESHOLD_AT = (db) => (db + 60) / 60;
const suffix = hidingDevelopmentLibraries() ? "-no-dev-libs" : "";

/** Where each element is, in page pixels: the layout is fixed, so Chromium's boxes hold for WebKit. */
async function elementBoxes()
{
    const pageSession = await startPageSession();
    try
    {
        const { page } = await pageSession.open();
        const boxes = {};
        for (const [key, selector] of Object.entries (SELECTORS))
            boxes[key] = await page.locator (selector).first().boundingBox();
        return boxes;
    }
    finally
    {
        await pageSession.close();
    }
}

let screen, boxes, home, host, editor;

const onScreen = (box) => ({ x: editor.x + box.x, y: editor.y + box.y, width: box.width, height: box.height });
const centreOf = (box) => ({ x: editor.x + box.x + box.width / 2, y: editor.y + box.y + box.height / 2 });

/** Waits until the page covers the editor's whole area: no black of the editor's own background
    left, and not the blank white of a web view without its page. Returns the screenshot. */
async function waitForPaintedPage (name, timeoutMs = 30000)
{
    const started = Date.now();
    for (;;)
    {
        const file = screenshot (screen.display, name);
        if (pageCovers (file, editor))
            return { file, ms: Date.now() - started };
        if (Date.now() - started > timeoutMs)
            assert.fail (`the page never covered the window; see ${file}`);
        await sleep (250);
    }
}

async function until (what, condition, timeoutMs = 5000)
{
    const started = Date.now();
    while (! (await condition()))
    {
        if (Date.now() - started > timeoutMs)
            assert.fail (`timed out waiting until ${what}`);
        await sleep (100);
    }
}

before (async () =>
{
    boxes = await elementBoxes();
    screen = await startVirtualScreen();
    home = freshHome();
    host = await EditorSession.start ({ display: screen.display, home });
});

after (async () =>
{
    await host?.quit();
    screen?.stop();
});

describe ("the editor in a real window", { concurrency: false }, () =>
{
    test ("threshold automated before opening shows on the fully painted page", async () =>
    {
        assert.equal ((await host.set ("Threshold", THRESHOLD_AT (-35))).split (" ")[1], "-35.0");
        editor = await host.open();
        assert.deepEqual ([editor.width, editor.height], [620, 360]);

        const { file, ms } = await waitForPaintedPage (`editor-opened${suffix}.png`);
        console.log (`first painted page after ${ms} ms`);
        await sleep (1000); // let the knob arcs settle
        const opened = crop (screenshot (screen.display, `editor-threshold-35${suffix}.png`), onScreen (boxes.thresholdValue), "value-opened.png");
        assert.equal (blackPixels (file, editor), 0);

        // The same text the page shows once the host moves the parameter there live, and not the default's.
        await host.set ("Threshold", THRESHOLD_AT (-20));
        await sleep (600);
        const atDefault = crop (screenshot (screen.display, "threshold-20.png"), onScreen (boxes.thresholdValue), "value-default.png");
        await host.set ("Threshold", THRESHOLD_AT (-35));
        await sleep (600);
        const live = crop (screenshot (screen.display, "threshold-35-live.png"), onScreen (boxes.thresholdValue), "value-live.png");

        assert.equal (differingPixels (opened, live), 0, "opened at -35 dB shows what -35 dB shows live");
        assert.ok (differingPixels (opened, atDefault) > 20, "and not the default -20 dB");
    });

    test ("dragging the threshold knob up 20 px raises it by a tenth; a double-click restores -20 dB", async () =>
    {
        const before = await host.get ("Threshold");
        await drag (screen.display, centreOf (boxes.thresholdKnob), -20);
        await until ("the host sees the drag", async () => (await host.get ("Threshold")).normalised > before.normalised + 0.09);
        const after = await host.get ("Threshold");
        assert.ok (Math.abs (after.normalised - before.normalised - 0.1) < 0.003, `moved from ${before.normalised} to ${after.normalised}`);
        assert.equal (after.text, "-29.0");

        await click (screen.display, centreOf (boxes.thresholdKnob), 2);
        await until ("the default is back", async () => (await host.get ("Threshold")).text === "-20.0");
        assert.ok (Math.abs ((await host.get ("Threshold")).normalised - THRESHOLD_AT (-20)) < 1e-3);
    });

    test ("clicking the auto-gain toggle switches the host parameter on", async () =>
    {
        assert.equal ((await host.get ("Auto Gain")).normalised, 0);
        await click (screen.display, centreOf (boxes.autoGain));
        await until ("auto gain is on", async () => (await host.get ("Auto Gain")).normalised === 1);
    });

    test ("a loud signal lights the LED meters and grows the gain-reduction history", async () =>
    {
        const quiet = screenshot (screen.display, "meters-quiet.png");
        assert.equal (await host.send ("play 6 1.0"), "playing");
        await sleep (1500);
        const loud = screenshot (screen.display, `meters-loud${suffix}.png`);
        await sleep (1000);
        const later = screenshot (screen.display, "meters-later.png");

        for (const meter of ["inputMeter", "outputMeter"])
        {
            const changed = differingPixels (crop (quiet, onScreen (boxes[meter]), `${meter}-quiet.png`),
                                             crop (loud, onScreen (boxes[meter]), `${meter}-loud.png`));
            assert.ok (changed > 50, `${meter}: ${changed} pixels lit`);
        }
        const grown = differingPixels (crop (loud, onScreen (boxes.history), "history-1.png"),
                                       crop (later, onScreen (boxes.history), "history-2.png"));
        assert.ok (grown > 50, `history moved by ${grown} pixels`);
        await sleep (4000); // let playback end
    });

    test ("> at first start loads Aggressive Smash and shows its name", async () =>
    {
        assert.equal (await host.send ("preset"), "Default");
        const nameBefore = crop (screenshot (screen.display, "name-default.png"), onScreen (boxes.presetName), "name-before.png");
        await click (screen.display, centreOf (boxes.next));
        await until ("the preset is loaded", async () => (await host.send ("preset")) === "Aggressive Smash");

        const expected = { "Threshold": "-30.0", "Ratio": "10.0", "Attack": "0.5", "Release": "80", "Knee": "2.0",
                           "Output Gain": "0.0", "Auto Gain": "On" };
        for (const [name, text] of Object.entries (expected))
            assert.equal ((await host.get (name)).text, text, name);

        await sleep (800);
        const shot = screenshot (screen.display, `editor-aggressive-smash${suffix}.png`);
        assert.ok (differingPixels (nameBefore, crop (shot, onScreen (boxes.presetName), "name-after.png")) > 20);
    });

    test ("closing the editor while a file dialog is open, then reopening it", async () =>
    {
        const valueBefore = crop (screenshot (screen.display, "before-dialog.png"), onScreen (boxes.thresholdValue), "value-before-dialog.png");
        const nameBefore = crop (screenshot (screen.display, "before-dialog-name.png"), onScreen (boxes.presetName), "name-before-dialog.png");

        await click (screen.display, centreOf (boxes.load));
        await sleep (1500);
        screenshot (screen.display, "dialog-open.png");
        assert.equal (await host.send ("close"), "closed");
        await sleep (1500);
        assert.ok (isAlive (host.pid), "the host survives");
        assert.equal ((await host.get ("Threshold")).text, "-30.0");

        editor = await host.open();
        await waitForPaintedPage ("reopened.png");
        await sleep (1500);
        const reopened = screenshot (screen.display, `editor-reopened${suffix}.png`);
        assert.equal (differingPixels (valueBefore, crop (reopened, onScreen (boxes.thresholdValue), "value-reopened.png")), 0);
        assert.equal (differingPixels (nameBefore, crop (reopened, onScreen (boxes.presetName), "name-reopened.png")), 0);
        assert.equal (await host.send ("preset"), "Aggressive Smash");
    });

    test ("when the host process dies, none of the web view's processes stays behind", async () =>
    {
        const tree = processTree (host.pid);
        const helpers = tree.slice (1);
        assert.ok (helpers.length > 0, "the web view runs in helper processes");
        console.log (`helper processes: ${helpers.map ((pid) => `${pid} ${commandName (pid)}`).join (", ")}`);

        process.kill (host.pid, "SIGKILL");
        await until ("every helper has exited", async () => tree.every ((pid) => ! isAlive (pid)), 10000);
    });
});
