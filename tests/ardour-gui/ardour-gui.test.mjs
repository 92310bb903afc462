// The plug-in's real editor inside Ardour's GUI, as a musician meets it: opened from the mixer
// strip, a knob dragged while automation records, the space bar reaching the transport, a hidden
// editor that costs nothing, both of Ardour's ways of closing a plug-in window, and a quit that
// leaves no process behind. Ardour runs on its dummy backend in a scratch home under its own
// virtual screen; the test asks it for parameter values and the transport state over OSC.
//
//     node --test --test-concurrency=1 tests/ardour-gui/ardour-gui.test.mjs
//
// Takes the bundle from HALVARD_VST3_BUNDLE (else the Release build) and needs Debian's ardour,
// xvfb, openbox, wmctrl, xdotool, x11-utils, imagemagick and chromium (for the page's layout).
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { BUILD_DIR, ARTIFACTS_DIR, elementBoxes, waitForPaintedPage, screenshot, crop, differingPixels, xdotool, click,
         isAlive, cpuSeconds, commandName, sleep, waitUntil, windowsTitled, startSettingsDaemon, checkWholePage,
         WHOLE_PAGE_SELECTORS, DESKTOP_SETTINGS, useScratchToolsHome } from "../editor/session.mjs";
import { startDesktop, windowBounds, closeWindow } from "./desktop.mjs";
import { Ardour, COMMON_LUA_DIR, ardourEnvironment, runArdourTool, scanVst3, enableOscSurface, snapshotBundle, savedAutomation,
         assertNothingLeft } from "./ardour.mjs";
import { privateLv2Folder, parameterPorts } from "../lv2/hosts.mjs";

const here = path.dirname (fileURLToPath (import.meta.url));
const BUNDLE = process.env.HALVARD_VST3_BUNDLE ?? path.join (BUILD_DIR, "Halvard_artefacts/Release/VST3/Halvard.vst3");
const EDITOR_SIZE = { width: 620, height: 360 };

const PLUGIN_WINDOW_TITLE = ".*Halvard.*\\[VST3\\]";

// The session has one track with one plug-in: the first strip's first plug-in to Ardour's OSC surface.
const THRESHOLD_NAME = "Threshold";
// Not automated, so a value set while the editor is hidden stays until it is shown again.
const RATIO_NAME = "Ratio";
const RATIO_WHILE_HIDDEN = 0.5;
const THRESHOLD_AUTOMATION_ID = "parameter-0";
// Two crops of the same text differ at most by this many pixels; two values' texts by far more.
const SAME_TEXT_AT_MOST = 10;
// A drag of 60 pixels moves a knob by 0.3 of its range; half of that proves the drag arrived.
const DRAG_PIXELS = 60;
const DRAG_STEPS = 15;
const VALUE_MOVES_AT_LEAST = 0.15;

const SETTLE_MS = 2000;
const CPU_WINDOW_MS = 5000;
const DESTROYED_WITHIN_MS = 10000;
// WebKitWebProcess, as /proc shortens it.
const WEB_PROCESS = "WebKitWebProces";

const runs = [];
let desktop, scratch, boxes, pristineSession, sessionName;
const mainWindowTitle = () => `${sessionName} - Ardour`;
const visibleWindows = (title) => windowsTitled (desktop.display, title, { visibleOnly: true });

// The page's elements that the checks touch or read; its layout is fixed, so Chromium's boxes
// hold for the editor's web view.
const SELECTORS = {
    thresholdKnob: "#threshold-knob .knob-visual",
    ratioValue: "#ratio-value",
};

// --- set-up -------------------------------------------------------------------------------------

/** Scans the bundle and builds the session the GUI opens: the plug-in on a stereo track with its
    threshold in Touch mode, and Ardour's OSC surface switched on, answering to the asking port.
    Returns the session's name. */
function prepareSession (home, bundle, sessionDir)
{
    const env = ardourEnvironment (home, path.dirname (bundle));
    scanVst3 (env, bundle);
    const output = runArdourTool (env, "ardour7-lua", [path.join (here, "prepare.lua"), COMMON_LUA_DIR, sessionDir]);
    assert.match (output, /^PREPARED$/m, output);
    return enableOscSurface (sessionDir);
}

// --- Ardour -------------------------------------------------------------------------------------

class ArdourRun extends Ardour
{
    /** Starts Ardour on a fresh copy of the prepared session with the given plug-in window
        behaviour, and waits until the session is loaded and its OSC surface answers. With `lv2`
        (what prepareLv2Session gives), the LV2 session, seeing only our LV2 bundle. */
    static start (label, pluginGuiBehavior, { guiScale = 1, lv2 = null } = {})
    {
        return super.start (label, {
            scratch, desktop, runs, sessionName, pluginGuiBehavior, guiScale,
            home: lv2?.home ?? path.join (scratch, "home"),
            session: lv2?.session ?? pristineSession,
            vst3Dir: lv2 ? path.join (scratch, label, "no-vst3") : path.join (scratch, "bundle"),
            lv2Folder: lv2?.lv2Folder ?? null,
            mainWindowTitle: lv2 ? lv2MainWindowTitle() : mainWindowTitle(),
        });
    }

    /** Opens the editor for the first time, as a musician does: the mixer, then a double-click
        on the plug-in in the track's strip. Returns the processes that its web view added. */
    async openEditorFromMixer (name)
    {
        const before = this.tree();
        await this.openMixer();
        await this.showEditor (name);
        return this.editorProcesses (before);
    }

    /** The processes that showing the editor added to Ardour's tree, once its web view runs. */
    async editorProcesses (before)
    {
        const added = () => this.tree().filter ((pid) => ! before.includes (pid));
        const webViewRuns = () => added().some ((pid) => commandName (pid).startsWith (WEB_PROCESS));
        await waitUntil ("the editor's web view has started", webViewRuns, 10000)
            .catch ((error) => assert.fail (`${error.message}; processes added: ${this.describe (added())}`));
        return added();
    }

    /** Shows the mixer and returns where the plug-in sits in the strip. */
    async openMixer()
    {
        const entry = await this.showMixer();
        this.pluginEntry = { x: entry.x + entry.width / 2, y: entry.y + entry.height / 2 };
        return this.pluginEntry;
    }

    /** Double-clicks the plug-in in the strip and waits until its window shows the painted page;
        returns the editor's area on the screen. */
    async showEditor (name)
    {
        await click (desktop.display, this.pluginEntry, 2);
        await waitUntil ("the plug-in's window appears", () => visibleWindows (PLUGIN_WINDOW_TITLE).length > 0, 15000)
            .catch ((error) => this.fail (error, `${name}-no-window.png`));
        this.pluginWindow = visibleWindows (PLUGIN_WINDOW_TITLE)[0];
        // Ardour puts its own toolbar above the editor, which fills the rest of the window at the
        // editor's size times Ardour's GUI scaling.
        const bounds = windowBounds (desktop.display, this.pluginWindow);
        const size = { width: EDITOR_SIZE.width * this.guiScale, height: EDITOR_SIZE.height * this.guiScale };
        assert.ok (bounds.width >= size.width && bounds.height >= size.height,
                   `plug-in window ${JSON.stringify (bounds)}`);
        this.editor = { x: bounds.x + (bounds.width - size.width) / 2, y: bounds.y + bounds.height - size.height, ...size };
        await waitForPaintedPage (desktop.display, this.editor, `${name}.png`);
        return this.editor;
    }

    async hideEditor()
    {
        closeWindow (desktop.display, this.pluginWindow);
        await waitUntil ("the plug-in's window is gone from the screen", () => visibleWindows (PLUGIN_WINDOW_TITLE).length === 0);
    }

    /** Crops an element's text off the screen; returns the file. */
    textOf (box, name)
    {
        return crop (screenshot (desktop.display, `${name}-screen.png`), boxRect (this, box), `${name}.png`);
    }

    /** Waits until an element's text stops changing (and differs from `unlike`, when given);
        returns its crop. */
    async steadyText (box, name, unlike = null)
    {
        // Two files in turn, so that the last crop is still there to compare with.
        let previous = null, current = null, turn = 0;
        await waitUntil (`the page's text settles (${name})`, () =>
        {
            previous = current;
            current = this.textOf (box, `${name}-${turn++ % 2}`);
            const steady = previous !== null && differingPixels (previous, current) === 0;
            return steady && (unlike === null || differingPixels (unlike, current) > SAME_TEXT_AT_MOST);
        }, 5000).catch ((error) => this.fail (error, `${name}-unsettled.png`));
        return current;
    }

    /** Waits until an element shows the text of a crop taken earlier. */
    async waitForText (box, reference, name)
    {
        let differing = 0;
        await waitUntil (`the page shows the expected text (${name})`, () =>
        {
            differing = differingPixels (reference, this.textOf (box, name));
            return differing <= SAME_TEXT_AT_MOST;
        }, 5000).catch ((error) => this.fail (new Error (`${error.message}: ${differing} pixels differ from ${reference}`),
                                         `${name}-wrong.png`));
    }

    onPage (box)
    {
        return { x: this.editor.x + box.x + box.width / 2, y: this.editor.y + box.y + box.height / 2 };
    }

}

/** CPU used by processes over a window of time, as a percentage of one core. */
async function cpuPercent (pids, ms)
{
    const secondsOf = (pid) => { try { return cpuSeconds (pid); } catch { return 0; } };
    const used = () => pids.filter (isAlive).reduce ((sum, pid) => sum + secondsOf (pid), 0);
    const before = used();
    const started = Date.now();
    await sleep (ms);
    const seconds = (Date.now() - started) / 1000;
    return (100 * Math.max (0, used() - before)) / seconds;
}

// --- the suite ----------------------------------------------------------------------------------

before (async () =>
{
    scratch = mkdtempSync (path.join (tmpdir(), "halvard-ardour-gui-"));
    // Removed even when the runner is stopped half-way.
    process.on ("exit", () => rmSync (scratch, { recursive: true, force: true }));
    useScratchToolsHome (scratch);
    mkdirSync (ARTIFACTS_DIR, { recursive: true });

    boxes = await elementBoxes (SELECTORS);
    const bundle = path.join (scratch, "bundle", path.basename (BUNDLE));
    await snapshotBundle (BUNDLE, bundle);
    pristineSession = path.join (scratch, "session");
    sessionName = prepareSession (path.join (scratch, "home"), bundle, pristineSession);
    desktop = await startDesktop();
});

function cleanUp()
{
    for (const run of runs.splice (0))
        run.stop();
    desktop?.stop();
    desktop = null;
    if (scratch)
        rmSync (scratch, { recursive: true, force: true });
}

after (cleanUp);

// A runner that times out stops the test with a signal: Ardour and the screen go with it.
for (const signal of ["SIGINT", "SIGTERM"])
    process.once (signal, () =>
    {
        cleanUp();
        process.exit (1);
    });

describe ("the editor in Ardour, where closing a plug-in window hides it", { concurrency: false }, () =>
{
    let run, editorPids = [];

    before (async () =>
    {
        run = await ArdourRun.start ("hide", "PluginGUIHide");
    });

    test ("the mixer strip opens the plug-in's window with the painted page", async () =>
    {
        editorPids = await run.openEditorFromMixer ("ardour-gui-open");
    });

    test ("dragging a knob while the transport rolls moves the parameter and writes Touch automation", async () =>
    {
        const initial = (await run.parameters())[THRESHOLD_NAME].value;
        const knob = run.onPage (boxes.thresholdKnob);

        await run.osc.send ("/transport_play");
        await run.waitForTransport (true, "the transport rolls");
        xdotool (desktop.display, "mousemove", String (Math.round (knob.x)), String (Math.round (knob.y)));
        await sleep (100);
        xdotool (desktop.display, "mousedown", "1");
        let held;
        try
        {
            for (let i = 1; i <= DRAG_STEPS; ++i)
            {
                const y = knob.y - (DRAG_PIXELS * i) / DRAG_STEPS;
                xdotool (desktop.display, "mousemove", String (Math.round (knob.x)), String (Math.round (y)));
                await sleep (40);
            }
            // Touch mode hands the parameter back to the automation when the knob is let go, so
            // the value the drag set is read while the knob is still held.
            await waitUntil ("Ardour sees the dragged value", async () =>
            {
                held = (await run.parameters())[THRESHOLD_NAME].value;
                return held - initial >= VALUE_MOVES_AT_LEAST;
            }, 3000).catch (() => {});
        }
        finally
        {
            xdotool (desktop.display, "mouseup", "1");
        }
        await sleep (300);
        await run.osc.send ("/transport_stop");
        await run.waitForTransport (false, "the transport stops");
        assert.ok (held - initial >= VALUE_MOVES_AT_LEAST, `threshold went from ${initial} to ${held} while the knob was held`);

        await run.save();
        const recorded = savedAutomation (run.sessionFile, THRESHOLD_AUTOMATION_ID);
        assert.ok (recorded.some ((value) => value - initial >= VALUE_MOVES_AT_LEAST),
                   `threshold automation after the drag: ${recorded.join (", ")}`);
    });

    test ("the space bar starts the transport while the pointer rests on the page", async () =>
    {
        assert.equal (await run.transportSpeed(), 0);
        const knob = run.onPage (boxes.thresholdKnob);
        await click (desktop.display, knob);
        await sleep (300);
        xdotool (desktop.display, "key", "space");
        try
        {
            await run.waitForTransport (true, "the space bar starts the transport", 3000)
                .catch ((error) => run.fail (error, "ardour-gui-space.png"));
        }
        finally
        {
            await run.osc.send ("/transport_stop");
            await run.waitForTransport (false, "the transport stops");
        }
    });

    test ("a hidden editor keeps its processes and idles; shown again it paints the current values", async () =>
    {
        // How the page writes the ratio's two values, taken while the editor is shown and follows
        // the host, so that the reopened page can be compared with what it must show.
        const initial = (await run.parameters())[RATIO_NAME].value;
        const initialText = await run.steadyText (boxes.ratioValue, "ardour-gui-ratio-initial");
        await run.setParameter (RATIO_NAME, RATIO_WHILE_HIDDEN);
        const changedText = await run.steadyText (boxes.ratioValue, "ardour-gui-ratio-changed", initialText);
        await run.setParameter (RATIO_NAME, initial);
        await run.waitForText (boxes.ratioValue, initialText, "ardour-gui-ratio-back");

        const shown = await cpuPercent (editorPids, CPU_WINDOW_MS);
        await run.hideEditor();
        await sleep (SETTLE_MS);
        assert.equal (run.state(), "running", "Ardour after hiding the editor");
        const alive = editorPids.filter (isAlive);
        assert.deepEqual (alive, editorPids, "a hidden editor keeps its web view");
        const hidden = await cpuPercent (editorPids, CPU_WINDOW_MS);
        console.log (`web view CPU with the transport stopped: shown ${shown.toFixed (1)} %, hidden ${hidden.toFixed (1)} % of one core `
                     + `(${run.describe (editorPids)})`);

        await run.setParameter (RATIO_NAME, RATIO_WHILE_HIDDEN);
        const ratioNow = async () => (await run.parameters())[RATIO_NAME].value;
        await waitUntil ("Ardour holds the new ratio", async () => Math.abs ((await ratioNow()) - RATIO_WHILE_HIDDEN) < 0.01);
        await run.showEditor ("ardour-gui-reshown");
        await run.waitForText (boxes.ratioValue, changedText, "ardour-gui-ratio-reshown");
    });

    test ("quitting with the editor shown leaves no process and no helper file behind", async () =>
    {
        run.tree();
        await run.quit();
        await assertNothingLeft (run);
    });
});

describe ("the editor in Ardour, where closing a plug-in window destroys VST3 editors", { concurrency: false }, () =>
{
    let run;

    before (async () =>
    {
        run = await ArdourRun.start ("destroy", "PluginGUIDestroyVST");
    });

    test ("closing the window ends the web view's processes", async () =>
    {
        const editorPids = await run.openEditorFromMixer ("ardour-gui-destroy-open");

        const closed = Date.now();
        await run.hideEditor();
        await waitUntil ("the editor's processes have ended", () => ! editorPids.some (isAlive), DESTROYED_WITHIN_MS)
            .catch (() => {});
        const survivors = editorPids.filter (isAlive);
        assert.deepEqual (survivors, [], `still running ${DESTROYED_WITHIN_MS / 1000} s after closing: `
                                         + run.describe (survivors));
        // An Ardour that died takes the web view with it: only a living one proves the editor let go.
        assert.equal (run.state(), "running", "Ardour after closing the editor");
        console.log (`the web view's processes ended ${Date.now() - closed} ms after the window closed`);

        await run.quit();
        await assertNothingLeft (run);
    });
});

// A 2x desktop as KDE's settings daemon describes it to GTK programs (the web view's process among
// them): window scale 2 and a doubled font DPI, once the worst case, where the page showed at 4x.
describe ("the editor in Ardour on a 2x desktop", { concurrency: false }, () =>
{
    let daemon, wholePageBoxes;

    before (async () =>
    {
        wholePageBoxes = await elementBoxes (WHOLE_PAGE_SELECTORS);
        daemon = await startSettingsDaemon (desktop.display, DESKTOP_SETTINGS.kde2x);
    });

    after (() => daemon?.stop());

    for (const guiScale of [1, 2])
    {
        test (`at Ardour's GUI scaling of ${guiScale * 100} % the window shows the whole page`, async () =>
        {
            const run = await ArdourRun.start (`hidpi-${guiScale * 100}`, "PluginGUIHide", { guiScale });
            try
            {
                const name = `ardour-gui-2x-desktop-${guiScale * 100}-percent`;
                await run.openEditorFromMixer (name);
                await sleep (SETTLE_MS); // the knob arcs settle
                const file = screenshot (desktop.display, `${name}.png`);
                const { problems } = checkWholePage (file, run.editor, guiScale, wholePageBoxes);
                assert.deepEqual (problems, [], `see ${file}`);
                await run.quit();
                await assertNothingLeft (run);
            }
            finally
            {
                // The next run must have the screen to itself.
                runs.splice (runs.indexOf (run), 1);
                run.stop();
            }
        });
    }
});

// Chromium and WebKit set the page's text in slightly different widths: a margin keeps a value's
// whole text inside its crop.
const TEXT_MARGIN = 12;

/** An element's box on the screen, as a rectangle with room for its text. */
function boxRect (run, box)
{
    return { x: run.editor.x + box.x - TEXT_MARGIN, y: run.editor.y + box.y,
             width: box.width + 2 * TEXT_MARGIN, height: box.height };
}

// --- the LV2 build ------------------------------------------------------------------------------

// The LV2 case takes its bundle from HALVARD_LV2_BUNDLE (else the Release build) and shows Ardour
// only that bundle. Ardour names an LV2 plug-in's window by the plug-in and its format, and keeps
// a control port's automation under the port's index.
const LV2_WINDOW_TITLE = ".*Halvard.*\\[LV2\\]";
const lv2AutomationId = (port) => `parameter-${port.index}`;
// Ardour may mark the session modified ("*" before its name) as soon as the LV2 has loaded.
const lv2MainWindowTitle = () => `\\*?${mainWindowTitle()}`;

/** Builds the LV2 session in a home of its own: the plug-in from a folder that holds only our
    bundle, on a stereo track with its threshold in Touch mode, and the OSC surface switched on.
    Returns { home, session, lv2Folder }. */
function prepareLv2Session (root)
{
    const home = path.join (root, "home");
    const session = path.join (root, "session");
    const lv2Folder = privateLv2Folder (root);
    const env = { ...ardourEnvironment (home, path.join (root, "no-vst3")), LV2_PATH: lv2Folder };
    const output = runArdourTool (env, "ardour7-lua", [path.join (here, "prepare.lua"), COMMON_LUA_DIR, session, "lv2"]);
    assert.match (output, /^PREPARED$/m, output);
    enableOscSurface (session);
    return { home, session, lv2Folder };
}

/** Double-clicks the plug-in in the mixer strip and waits until its LV2 window shows the painted
    page; returns the editor's area on the screen. */
async function showLv2Editor (run, name)
{
    await click (desktop.display, run.pluginEntry, 2);
    await waitUntil ("the LV2 plug-in's window appears", () => visibleWindows (LV2_WINDOW_TITLE).length > 0, 15000)
        .catch ((error) => run.fail (error, `${name}-no-window.png`));
    run.pluginWindow = visibleWindows (LV2_WINDOW_TITLE)[0];
    // The window can show before the plug-in's UI has asked for its size.
    let bounds;
    await waitUntil ("the LV2 plug-in's window takes the editor's size", () =>
    {
        bounds = windowBounds (desktop.display, run.pluginWindow);
        return bounds.width >= EDITOR_SIZE.width && bounds.height >= EDITOR_SIZE.height;
    }, 15000).catch ((error) => run.fail (new Error (`${error.message}: plug-in window ${JSON.stringify (bounds)}`), `${name}-small-window.png`));
    run.editor = { x: bounds.x + (bounds.width - EDITOR_SIZE.width) / 2, y: bounds.y + bounds.height - EDITOR_SIZE.height,
                   ...EDITOR_SIZE };
    await waitForPaintedPage (desktop.display, run.editor, `${name}.png`);
    return run.editor;
}

/** Drags a knob upwards while the transport rolls and returns the highest value Ardour reported
    for the parameter while the knob was held (waiting until it has moved by `moves`); Touch mode
    hands the parameter back to the automation once the knob is let go. */
async function dragWhileRolling (run, knob, parameterName, initial, moves)
{
    await run.osc.send ("/transport_play");
    await run.waitForTransport (true, "the transport rolls");
    xdotool (desktop.display, "mousemove", String (Math.round (knob.x)), String (Math.round (knob.y)));
    await sleep (100);
    xdotool (desktop.display, "mousedown", "1");
    let held = initial;
    try
    {
        for (let i = 1; i <= DRAG_STEPS; ++i)
        {
            xdotool (desktop.display, "mousemove", String (Math.round (knob.x)), String (Math.round (knob.y - (DRAG_PIXELS * i) / DRAG_STEPS)));
            await sleep (40);
        }
        await waitUntil ("Ardour sees the dragged value", async () =>
        {
            held = Math.max (held, (await run.parameters())[parameterName].value);
            return held - initial >= moves;
        }, 3000).catch (() => {});
    }
    finally
    {
        xdotool (desktop.display, "mouseup", "1");
    }
    await sleep (300);
    await run.osc.send ("/transport_stop");
    await run.waitForTransport (false, "the transport stops");
    return held;
}

describe ("the LV2 editor in Ardour", { concurrency: false }, () =>
{
    let run, threshold;

    before (async () =>
    {
        const prepared = prepareLv2Session (path.join (scratch, "lv2-prepared"));
        threshold = parameterPorts (prepared.lv2Folder).find ((port) => port.symbol === "threshold");
        run = await ArdourRun.start ("lv2", "PluginGUIHide", { lv2: prepared });
    });

    test ("a knob dragged on the page under Touch while the transport rolls is recorded into the threshold's lane", async () =>
    {
        assert.ok (threshold, "the LV2 bundle has no threshold control port");
        await run.openMixer();
        await showLv2Editor (run, "ardour-gui-lv2-open");
        const initial = (await run.parameters())[threshold.name].value;
        assert.ok (Math.abs (initial - threshold.default) < 1e-3, `Ardour shows the threshold at ${initial}, its default is ${threshold.default}`);

        // The page moves a knob by a fraction of its range; Ardour reports an LV2 port in its own units.
        const moves = VALUE_MOVES_AT_LEAST * (threshold.maximum - threshold.minimum);
        const held = await dragWhileRolling (run, run.onPage (boxes.thresholdKnob), threshold.name, initial, moves);
        assert.ok (held - initial >= moves, `threshold went from ${initial} to ${held} while the knob was held`);

        await run.save();
        const recorded = savedAutomation (run.sessionFile, lv2AutomationId (threshold));
        console.log (`LV2 threshold: ${initial} before the drag, ${held} while held; saved lane: ${recorded.join (", ")}`);
        assert.ok (recorded.some ((value) => value - initial >= moves),
                   `threshold automation after the drag: ${recorded.join (", ")}`);
    });

    test ("quitting with the LV2 editor shown leaves no process and no helper file behind", async () =>
    {
        run.tree();
        await run.quit();
        await assertNothingLeft (run);
    });
});
