// The plug-in as a user meets it: the real bundle in a VST3 host, its editor in a real window on a
// virtual screen, the page shown by WebKitGTK from the resources compiled into the plug-in, and
// the mouse driven by xdotool. Checks read the plug-in through the host.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { EditorSession, startVirtualScreen, freshHome, screenshot, crop, differingPixels, blackPixels, drag, dragThrough,
         click, xdotool, pressKey, sleep, processTree, isAlive, commandName, hidingDevelopmentLibraries, elementBoxes, waitUntil,
         waitForPaintedPage as waitForPage, windowsTitled, helperExecutables } from "./session.mjs";

const THRESHOLD_AT = (db) => (db + 60) / 60;
// A meter differs from its quiet picture by at least this many pixels when its LEDs are lit.
const LIT_AT_LEAST = 50;
// One step in a colour channel, as two paints of the same picture can differ by (ImageMagick's fuzz
// is a distance in percent of the full range).
const REPAINT_NOISE_PERCENT = 1;
// How long edits may still trickle in after a gesture looks complete.
const LATE_EDITS_MS = 500;
const SAVE_DIALOG = "Save Preset";
const LOAD_DIALOG = "Load Preset";
const suffix = hidingDevelopmentLibraries() ? "-no-dev-libs" : "";

let screen, boxes, home, host, editor;

// The web view's helper programs in the temporary folder that this test run's hosts left there.
let executablesBefore = new Set();
const newHelperExecutables = () => helperExecutables().filter ((name) => ! executablesBefore.has (name));

const onScreen = (box) => ({ x: editor.x + box.x, y: editor.y + box.y, width: box.width, height: box.height });
const centreOf = (box) => ({ x: editor.x + box.x + box.width / 2, y: editor.y + box.y + box.height / 2 });

/** Waits until the page covers the editor's whole area; returns the screenshot. */
const waitForPaintedPage = (name, timeoutMs) => waitForPage (screen.display, editor, name, timeoutMs);

/** A crop of the screen once it has stopped changing (LED fades, knob arcs). */
async function settledCrop (box, name)
{
    let previous = crop (screenshot (screen.display, "settling.png"), onScreen (box), `${name}-a.png`);
    for (let i = 0; i < 20; ++i)
    {
        await sleep (200);
        const next = crop (screenshot (screen.display, "settling.png"), onScreen (box), `${name}-${i % 2 === 0 ? "b" : "a"}.png`);
        if (differingPixels (previous, next) === 0)
            return crop (screenshot (screen.display, "settled.png"), onScreen (box), `${name}.png`);
        previous = next;
    }
    assert.fail (`${name} never stopped changing`);
}

// Expected edit sequences are lists of entries; one ending in "+" stands for one or more in a row.
function matchesEdits (actual, expected)
{
    const escape = (entry) => entry.replace (/[.*+?^${}()|[\]\\]/g, "\\$&");
    const pattern = expected.map ((entry) => entry.endsWith ("+") ? `(?:${escape (entry.slice (0, -1))}\n)+` : `${escape (entry)}\n`).join ("");
    return new RegExp (`^${pattern}$`).test (actual.map ((entry) => entry + "\n").join (""));
}

/** The edits the host receives from `act`: gathered until they form `expected` (or time runs
    out), and then a little longer, so that anything arriving late or left over shows too. */
async function editsFrom (act, expected)
{
    await host.edits();
    await act();
    const seen = [];
    await waitUntil ("the edits form the expected sequence", async () =>
    {
        seen.push (...await host.edits());
        return matchesEdits (seen, expected);
    }).catch (() => {});
    await sleep (LATE_EDITS_MS);
    seen.push (...await host.edits());
    return seen;
}

before (async () =>
{
    executablesBefore = new Set (helperExecutables());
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
        await waitUntil ("the host sees the drag", async () => (await host.get ("Threshold")).normalised > before.normalised + 0.09);
        const after = await host.get ("Threshold");
        assert.ok (Math.abs (after.normalised - before.normalised - 0.1) < 0.003, `moved from ${before.normalised} to ${after.normalised}`);
        assert.equal (after.text, "-29.0");

        await click (screen.display, centreOf (boxes.thresholdKnob), 2);
        await waitUntil ("the default is back", async () => (await host.get ("Threshold")).text === "-20.0");
        assert.ok (Math.abs ((await host.get ("Threshold")).normalised - THRESHOLD_AT (-20)) < 1e-3);
    });

    test ("each mouse edit of a knob reaches the host as exactly one gesture", async () =>
    {
        const knob = centreOf (boxes.thresholdKnob);
        // Far right of and below the 620 x 360 window, still on the screen.
        const outside = { x: editor.x + editor.width + 280, y: editor.y + editor.height + 240 };
        const pressOnce = ["begin Threshold", "end Threshold"];
        const cases = [
            {
                name: "a drag released on the knob",
                act: () => drag (screen.display, knob, -20),
                expected: ["begin Threshold", "value Threshold+", "end Threshold"],
            },
            {
                name: "a drag released outside the window; moving over the page afterwards edits nothing",
                act: async () =>
                {
                    await dragThrough (screen.display, [knob, { x: knob.x, y: knob.y - 10 }, { x: knob.x, y: knob.y - 20 },
                                                        { x: knob.x + 300, y: knob.y + 100 }, outside]);
                    for (const y of [knob.y, knob.y - 40, knob.y + 40])
                    {
                        xdotool (screen.display, "mousemove", String (Math.round (knob.x)), String (Math.round (y)));
                        await sleep (50);
                    }
                },
                expected: ["begin Threshold", "value Threshold+", "end Threshold"],
            },
            {
                // Each press of the two is an empty drag; the default then arrives as one gesture.
                name: "a double-click",
                act: () => click (screen.display, knob, 2),
                expected: [...pressOnce, ...pressOnce, "begin Threshold", "value Threshold", "end Threshold"],
            },
        ];

        for (const { name, act, expected } of cases)
        {
            // Away from the default, so that the double-click has somewhere to go.
            await host.set ("Threshold", THRESHOLD_AT (-30));
            const seen = await editsFrom (act, expected);
            assert.ok (matchesEdits (seen, expected), `${name}:\n  got ${JSON.stringify (seen)}\n  expected ${JSON.stringify (expected)}`);
        }
        assert.equal ((await host.get ("Threshold")).text, "-20.0", "the double-click restored the default");
    });

    test ("clicking the auto-gain toggle switches the host parameter on", async () =>
    {
        assert.equal ((await host.get ("Auto Gain")).normalised, 0);
        await click (screen.display, centreOf (boxes.autoGain));
        await waitUntil ("auto gain is on", async () => (await host.get ("Auto Gain")).normalised === 1);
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
            assert.ok (changed > LIT_AT_LEAST, `${meter}: ${changed} pixels lit`);
        }
        const grown = differingPixels (crop (loud, onScreen (boxes.history), "history-1.png"),
                                       crop (later, onScreen (boxes.history), "history-2.png"));
        assert.ok (grown > 50, `history moved by ${grown} pixels`);
        await sleep (4000); // let playback end
    });

    test ("a short loud block between two meter pushes still lights the input meter", async () =>
    {
        const quiet = await settledCrop (boxes.inputMeter, "held-inputMeter-quiet");

        // 32-frame blocks of silence with one full-scale block every 40 ms: nearly every push
        // comes after a silent block, so only a meter that holds the loudest block stays lit.
        assert.equal (await host.send ("pulses 4 32 40"), "playing");
        const started = Date.now();
        await sleep (300);
        const shots = [];
        // Screenshots only while the pulses last; each takes a few hundred ms on a busy machine.
        while (shots.length < 6 && Date.now() - started < 3500)
        {
            shots.push (screenshot (screen.display, `held-meters-${shots.length}${suffix}.png`));
            await sleep (150);
        }
        assert.ok (shots.length >= 3, `only ${shots.length} screenshots while the pulses played`);

        const lit = shots.map ((file, i) => differingPixels (quiet, crop (file, onScreen (boxes.inputMeter), `held-inputMeter-${i}.png`)));
        assert.ok (lit.every ((pixels) => pixels > LIT_AT_LEAST), `pixels lit in each screenshot: ${lit.join (", ")}`);

        // A held peak is let go again: once the pulses end the meter goes dark. A repaint of the
        // dark meter can differ from the first one by a step of one in a colour channel here and
        // there; a lit segment differs by far more.
        await waitUntil ("the input meter is quiet again", () =>
            differingPixels (quiet, crop (screenshot (screen.display, "held-after.png"), onScreen (boxes.inputMeter), "held-inputMeter-after.png"),
                             { fuzzPercent: REPAINT_NOISE_PERCENT }) === 0,
            10000);
    });

    test ("> at first start loads Aggressive Smash and shows its name", async () =>
    {
        assert.equal (await host.send ("preset"), "Default");
        const nameBefore = crop (screenshot (screen.display, "name-default.png"), onScreen (boxes.presetName), "name-before.png");
        await click (screen.display, centreOf (boxes.next));
        await waitUntil ("the preset is loaded", async () => (await host.send ("preset")) === "Aggressive Smash");

        const expected = { "Threshold": "-30.0", "Ratio": "10.0", "Attack": "0.5", "Release": "80", "Knee": "2.0",
                           "Output Gain": "0.0", "Auto Gain": "On" };
        for (const [name, text] of Object.entries (expected))
            assert.equal ((await host.get (name)).text, text, name);

        await sleep (800);
        const shot = screenshot (screen.display, `editor-aggressive-smash${suffix}.png`);
        assert.ok (differingPixels (nameBefore, crop (shot, onScreen (boxes.presetName), "name-after.png")) > 20);
    });

    test ("a second file dialog replaces the first: Load while Save is open, then cancelled", async () =>
    {
        const dialogs = (title, options) => windowsTitled (screen.display, title, options);
        const nameBefore = crop (screenshot (screen.display, "before-dialogs.png"), onScreen (boxes.presetName), "name-before-dialogs.png");
        const presetBefore = await host.send ("preset");
        assert.deepEqual ([...dialogs (SAVE_DIALOG), ...dialogs (LOAD_DIALOG)], []);

        // Save always asks for a file name, whatever the current preset.
        await click (screen.display, centreOf (boxes.save));
        await waitUntil ("the save dialog shows", () => dialogs (SAVE_DIALOG, { visibleOnly: true }).length === 1, 10000);
        screenshot (screen.display, "dialog-save.png");

        await click (screen.display, centreOf (boxes.load));
        await waitUntil ("the load dialog shows", () => dialogs (LOAD_DIALOG, { visibleOnly: true }).length === 1, 10000);
        await waitUntil ("the save dialog is gone, not only hidden", () => dialogs (SAVE_DIALOG).length === 0);
        screenshot (screen.display, `dialog-load-replaced-save${suffix}.png`);

        // Escape cancels the dialog once it has taken the keyboard, which may take a moment after it shows.
        const dialogsLeft = () => dialogs (SAVE_DIALOG).length + dialogs (LOAD_DIALOG).length;
        for (let attempt = 0; attempt < 10 && dialogsLeft() > 0; ++attempt)
        {
            const [load] = dialogs (LOAD_DIALOG);
            if (load !== undefined)
            {
                try
                {
                    xdotool (screen.display, "windowfocus", "--sync", load);
                    pressKey (screen.display, load, "Escape");
                }
                catch (error)
                {
                    // An earlier Escape may close the dialog just after it was found: an X error
                    // about a window that has gone meanwhile is that, not a fault.
                    if (dialogs (LOAD_DIALOG).includes (load))
                        throw error;
                }
            }
            await waitUntil ("the dialog answers", () => dialogsLeft() === 0, 1000).catch (() => {});
        }
        assert.equal (dialogsLeft(), 0, "no dialog is left");
        assert.ok (isAlive (host.pid), "the host survives");
        assert.equal (await host.send ("preset"), presetBefore);

        // Neither the discarded save nor the cancelled load may touch the name the page shows.
        await sleep (500);
        const nameAfter = crop (screenshot (screen.display, "after-dialogs.png"), onScreen (boxes.presetName), "name-after-dialogs.png");
        assert.equal (differingPixels (nameBefore, nameAfter), 0);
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

    test ("when the host process dies, none of the web view's processes or files stays behind", async () =>
    {
        const tree = processTree (host.pid);
        const helpers = tree.slice (1);
        assert.ok (helpers.length > 0, "the web view runs in helper processes");
        console.log (`helper processes: ${helpers.map ((pid) => `${pid} ${commandName (pid)}`).join (", ")}`);
        // The helper program the web view writes to the temporary folder is removed once its
        // process runs, so even a killed host leaves none behind.
        assert.deepEqual (newHelperExecutables(), [], "no helper executable while the editor is open");

        process.kill (host.pid, "SIGKILL");
        await waitUntil ("every helper has exited", async () => tree.every ((pid) => ! isAlive (pid)), 10000);
        assert.deepEqual (newHelperExecutables(), [], "no helper executable after the host was killed");
    });
});
