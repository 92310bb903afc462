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
import { spawn, execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, mkdirSync, readFileSync, writeFileSync, readdirSync, rmSync, openSync, closeSync,
         utimesSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import dgram from "node:dgram";
import { fileURLToPath } from "node:url";
import { BUILD_DIR, ARTIFACTS_DIR, elementBoxes, waitForPaintedPage, screenshot, crop, differingPixels, xdotool, click,
         processTree, isAlive, cpuSeconds, commandName, sleep, waitUntil, windowsTitled,
         helperExecutables, startSettingsDaemon, checkWholePage, WHOLE_PAGE_SELECTORS, DESKTOP_SETTINGS,
         webViewFoldersIn, useScratchToolsHome } from "../editor/session.mjs";
import { startDesktop, windowBounds, closeWindow, grabScreen, findBand } from "./desktop.mjs";
import { OscClient } from "./osc.mjs";
import { privateLv2Folder, parameterPorts } from "../lv2/hosts.mjs";

const here = path.dirname (fileURLToPath (import.meta.url));
const BUNDLE = process.env.HALVARD_VST3_BUNDLE ?? path.join (BUILD_DIR, "Halvard_artefacts/Release/VST3/Halvard.vst3");
const COMMON_LUA_DIR = path.resolve (here, "../ardour");
const EDITOR_SIZE = { width: 620, height: 360 };
// Ardour's "GUI and font scaling" of 100 %, as its ui_config writes it.
const FONT_SCALE_AT_100_PERCENT = 102400;

const PLUGIN_WINDOW_TITLE = ".*Halvard.*\\[VST3\\]";
// The "Mix" button sits at a fixed place from the main window's top right corner.
const MIX_BUTTON_FROM_TOP_RIGHT = { x: 23, y: 71 };
// Ardour's default dark theme fills a plug-in placed before the fader in a mixer strip with a dark
// red; the strip is about 95 pixels wide, and nothing else in the mixer has rows of that red.
const isPreFaderPluginRed = (r, g, b) => r <= 140 && r - g >= 40 && r - b >= 40;
const PLUGIN_ENTRY_ROW_PIXELS = 50;

// The strip and the plug-in as Ardour's OSC surface numbers them: the only track, its first plug-in.
const STRIP = 1;
const PLUGIN = 1;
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

// A build relinks the bundle's library in a few seconds; one that is quiet this long is done.
const BUNDLE_QUIET_MS = 3000;
const BUNDLE_WAIT_MS = 120000;
const STARTUP_TIMEOUT_MS = 60000;
const PHASE_TIMEOUT_MS = 60000;
const SETTLE_MS = 2000;
const CPU_WINDOW_MS = 5000;
const DESTROYED_WITHIN_MS = 10000;
const QUIT_WITHIN_MS = 30000;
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

/** The newest modification time of anything in a folder, or null while it is missing. */
function newestChange (folder)
{
    try
    {
        let newest = statSync (folder).mtimeMs;
        for (const entry of readdirSync (folder, { withFileTypes: true, recursive: true }))
            newest = Math.max (newest, statSync (path.join (entry.parentPath ?? entry.path, entry.name)).mtimeMs);
        return newest;
    }
    catch
    {
        return null;
    }
}

/** A copy of the bundle that a rebuild cannot change under the running test, taken when no build
    has written to it for a moment and checked to be unchanged afterwards. Its times are then set
    in the past, so that the scanner's cache entry, stamped in whole seconds, counts as newer. */
async function snapshotBundle (target)
{
    await waitUntil (`the bundle at ${BUNDLE} is there and no build is writing it`, () =>
    {
        const before = newestChange (BUNDLE);
        if (before === null || Date.now() - before < BUNDLE_QUIET_MS)
            return false;
        rmSync (target, { recursive: true, force: true });
        cpSync (BUNDLE, target, { recursive: true });
        return newestChange (BUNDLE) === before;
    }, BUNDLE_WAIT_MS);

    const past = new Date (Date.now() - 60000);
    utimesSync (target, past, past);
    for (const entry of readdirSync (target, { withFileTypes: true, recursive: true }))
        utimesSync (path.join (entry.parentPath ?? entry.path, entry.name), past, past);
}

function ardourEnvironment (home, bundleDir)
{
    return { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join (home, ".config"), XDG_CACHE_HOME: path.join (home, ".cache"),
             XDG_DATA_HOME: path.join (home, ".local/share"), VST3_PATH: bundleDir };
}

/** Scans the bundle and builds the session the GUI opens: the plug-in on a stereo track with its
    threshold in Touch mode, and Ardour's OSC surface switched on, answering to the asking port.
    Returns the session's name. */
function prepareSession (home, bundle, sessionDir)
{
    const env = ardourEnvironment (home, path.dirname (bundle));
    for (const dir of [env.XDG_CONFIG_HOME, env.XDG_CACHE_HOME, env.XDG_DATA_HOME])
        mkdirSync (dir, { recursive: true });
    const runTool = (program, args, extraEnv = {}) =>
    {
        try
        {
            return execFileSync (program, args, { env: { ...env, ...extraEnv }, encoding: "utf8",
                                                  stdio: ["ignore", "pipe", "pipe"], timeout: PHASE_TIMEOUT_MS });
        }
        catch (error)
        {
            throw new Error (`${path.basename (program)} failed: ${error.message}\n${error.stdout ?? ""}`);
        }
    };
    runTool ("/usr/lib/ardour7/ardour-vst3-scanner", ["-f", "-q", bundle], { LD_LIBRARY_PATH: "/usr/lib/ardour7" });
    const output = runTool ("ardour7-lua", [path.join (here, "prepare.lua"), COMMON_LUA_DIR, sessionDir]);
    assert.match (output, /^PREPARED$/m, output);

    const name = readdirSync (sessionDir).find ((entry) => entry.endsWith (".ardour")).slice (0, -".ardour".length);
    const file = path.join (sessionDir, `${name}.ardour`);
    const off = '<Protocol name="Open Sound Control (OSC)" active="0"/>';
    const text = readFileSync (file, "utf8");
    assert.ok (text.includes (off), "the session names no OSC surface");
    writeFileSync (file, text.replace (off, '<Protocol name="Open Sound Control (OSC)" active="1" address-only="0"/>'));
    return name;
}

/** A UDP port that nothing listens on now. */
async function freeUdpPort()
{
    const socket = dgram.createSocket ("udp4");
    await new Promise ((resolve) => socket.bind (0, "127.0.0.1", resolve));
    const { port } = socket.address();
    socket.close();
    return port;
}

function fillTemplate (name, values)
{
    let text = readFileSync (path.join (here, name), "utf8");
    for (const [key, value] of Object.entries (values))
        text = text.replaceAll (`@${key}@`, String (value));
    return text;
}

// --- Ardour -------------------------------------------------------------------------------------

class ArdourRun
{
    /** Starts Ardour on a fresh copy of the prepared session with the given plug-in window
        behaviour, and waits until the session is loaded and its OSC surface answers. With `lv2`
        (what prepareLv2Session gives), the LV2 session, seeing only our LV2 bundle. */
    static async start (label, pluginGuiBehavior, options = {})
    {
        try
        {
            return await ArdourRun.startOnce (label, pluginGuiBehavior, options);
        }
        catch (error)
        {
            // Now and then, on a busy machine, Ardour 7.3 loads the session but never answers on
            // its OSC surface; a second start has always come up.
            console.log (`# Ardour did not come up (${error.message}); starting it once more`);
            return await ArdourRun.startOnce (`${label}-again`, pluginGuiBehavior, options);
        }
    }

    static async startOnce (label, pluginGuiBehavior, { guiScale = 1, lv2 = null } = {})
    {
        const root = path.join (scratch, label);
        const home = path.join (root, "home");
        const temp = path.join (root, "tmp");
        const sessionDir = path.join (root, "session");
        cpSync (lv2?.home ?? path.join (scratch, "home"), home, { recursive: true });
        cpSync (lv2?.session ?? pristineSession, sessionDir, { recursive: true });
        mkdirSync (temp);

        const oscPort = await freeUdpPort();
        const configDir = path.join (home, ".config/ardour7");
        mkdirSync (configDir, { recursive: true });
        // An empty marker file tells Ardour its first-run wizard has been seen.
        writeFileSync (path.join (configDir, ".a7"), "");
        writeFileSync (path.join (configDir, "config"), fillTemplate ("config.xml", { OSC_PORT: oscPort }));
        writeFileSync (path.join (configDir, "ui_config"),
                       fillTemplate ("ui_config.xml", { PLUGIN_GUI_BEHAVIOR: pluginGuiBehavior,
                                                        FONT_SCALE: Math.round (guiScale * FONT_SCALE_AT_100_PERCENT) }));

        const log = openSync (path.join (root, "ardour.log"), "w");
        const child = spawn ("ardour", [path.join (sessionDir, `${sessionName}.ardour`)], {
            stdio: ["ignore", log, log],
            env: { ...ardourEnvironment (home, lv2 ? path.join (root, "no-vst3") : path.join (scratch, "bundle")),
                   ...(lv2 ? { LV2_PATH: lv2.lv2Folder } : {}),
                   DISPLAY: desktop.display, TMPDIR: temp,
                   // The virtual screen has no GL: WebKitGTK must draw without compositing.
                   WEBKIT_DISABLE_COMPOSITING_MODE: "1" },
        });
        closeSync (log);
        const run = new ArdourRun (label, child, root, temp, sessionDir, await OscClient.open (oscPort));
        run.guiScale = guiScale;
        runs.push (run);

        const title = lv2 ? lv2MainWindowTitle() : mainWindowTitle();
        await waitUntil ("Ardour has loaded the session and its OSC surface answers", async () =>
        {
            if (child.exitCode !== null)
                throw new Error (`Ardour ended while starting; see ${run.logFile}`);
            if ((await run.transportSpeed (500).catch (() => null)) === null)
                return false;
            // Kept from the look that found it: Ardour may unmap its window for a moment while
            // it settles, and a second look could come back empty.
            run.mainWindow = visibleWindows (title)[0];
            return run.mainWindow !== undefined;
        }, STARTUP_TIMEOUT_MS).catch ((error) =>
        {
            // An Ardour that did not come up must not stay on the screen for the next run.
            try
            {
                fail (run, error, `${label}-startup.png`);
            }
            finally
            {
                runs.splice (runs.indexOf (run), 1);
                run.stop();
            }
        });
        return run;
    }

    constructor (label, child, root, temp, sessionDir, osc)
    {
        Object.assign (this, { label, child, root, temp, sessionDir, osc });
        this.logFile = path.join (root, "ardour.log");
        this.sessionFile = path.join (sessionDir, `${sessionName}.ardour`);
        this.everSeen = new Set ([child.pid]);
    }

    async transportSpeed (timeoutMs = 3000)
    {
        const isSpeed = (m) => m.address === "/transport_speed";
        const replies = await this.osc.ask ("/transport_speed", [], (got) => got.some (isSpeed), timeoutMs);
        return replies.find (isSpeed).args[0];
    }

    async waitForTransport (rolling, what, timeoutMs = 5000)
    {
        await waitUntil (what, async () => ((await this.transportSpeed()) !== 0) === rolling, timeoutMs);
    }

    /** The plug-in's parameters as Ardour holds them: name → { id, value }. */
    async parameters()
    {
        const replies = await this.osc.ask ("/strip/plugin/descriptor", [STRIP, PLUGIN],
                                            (got) => got.some ((m) => m.address === "/strip/plugin/descriptor_end"));
        const parameters = {};
        for (const { address, args } of replies)
            if (address === "/strip/plugin/descriptor")
                parameters[args[3]] = { id: args[2], value: args.at (-1) };
        return parameters;
    }

    async setParameter (name, value)
    {
        const { id } = (await this.parameters())[name];
        await this.osc.send ("/strip/plugin/parameter", STRIP, PLUGIN, id, { float: value });
    }

    /** Every process under Ardour now; each is remembered for the check that quitting ends them. */
    tree()
    {
        const pids = processTree (this.child.pid);
        for (const pid of pids)
            this.everSeen.add (pid);
        return pids;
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

    describe (pids)
    {
        return pids.map ((pid) => `${pid} ${commandName (pid)}`).join (", ");
    }

    /** Shows the mixer with its "Mix" button (its shortcut, Alt+M, where the GUI is scaled and
        the button moves) and returns where the plug-in sits in the strip. */
    async openMixer()
    {
        const main = windowBounds (desktop.display, this.mainWindow);
        const mix = { x: main.x + main.width - MIX_BUTTON_FROM_TOP_RIGHT.x, y: main.y + MIX_BUTTON_FROM_TOP_RIGHT.y };
        let entry = null;
        // A click that lands while the window is still settling is lost; a second one is harmless.
        for (let attempt = 0; attempt < 3 && ! entry; ++attempt)
        {
            if (this.guiScale === 1)
            {
                await click (desktop.display, mix);
            }
            else
            {
                xdotool (desktop.display, "windowactivate", "--sync", this.mainWindow);
                xdotool (desktop.display, "key", "alt+m");
            }
            await waitUntil ("the mixer shows the plug-in in the strip", () =>
            {
                entry = findBand (grabScreen (desktop.display), isPreFaderPluginRed, main, PLUGIN_ENTRY_ROW_PIXELS);
                return entry !== null;
            }, 3000).catch (() => { entry = null; });
        }
        if (! entry)
            fail (this, new Error ("the mixer never showed the plug-in in the track's strip"), `${this.label}-mixer.png`);
        this.pluginEntry = { x: entry.x + entry.width / 2, y: entry.y + entry.height / 2 };
        return this.pluginEntry;
    }

    /** Double-clicks the plug-in in the strip and waits until its window shows the painted page;
        returns the editor's area on the screen. */
    async showEditor (name)
    {
        await click (desktop.display, this.pluginEntry, 2);
        await waitUntil ("the plug-in's window appears", () => visibleWindows (PLUGIN_WINDOW_TITLE).length > 0, 15000)
            .catch ((error) => fail (this, error, `${name}-no-window.png`));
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
        }, 5000).catch ((error) => fail (this, error, `${name}-unsettled.png`));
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
        }, 5000).catch ((error) => fail (this, new Error (`${error.message}: ${differing} pixels differ from ${reference}`),
                                         `${name}-wrong.png`));
    }

    onPage (box)
    {
        return { x: this.editor.x + box.x + box.width / 2, y: this.editor.y + box.y + box.height / 2 };
    }

    /** Saves the session and waits until the file on disk is the new one. */
    async save()
    {
        const before = statSync (this.sessionFile).mtimeMs;
        await this.osc.send ("/save_state");
        await waitUntil ("Ardour has saved the session", () => statSync (this.sessionFile).mtimeMs !== before, 10000)
            .catch ((error) => fail (this, error, `${this.label}-save.png`));
    }

    /** Quits with Ctrl+Q in the main window, after saving, so that no question stands in the way;
        Ardour must end cleanly, since a plug-in that crashes its host on the way out loses nothing
        saved but is still a crash. */
    async quit()
    {
        await this.save();
        xdotool (desktop.display, "windowactivate", "--sync", this.mainWindow);
        xdotool (desktop.display, "key", "ctrl+q");
        await waitUntil ("Ardour has quit", () => this.child.exitCode !== null || this.child.signalCode !== null, QUIT_WITHIN_MS)
            .catch ((error) => fail (this, error, `${this.label}-quit.png`));
        assert.equal (this.state(), "ended (exit code 0)", `how Ardour quit; its log: ${path.join (ARTIFACTS_DIR, `ardour-gui-${this.label}.log`)}`);
    }

    /** "running", or how Ardour ended. */
    state()
    {
        if (this.child.exitCode === null && this.child.signalCode === null)
            return "running";
        return `ended (${this.child.signalCode ?? `exit code ${this.child.exitCode}`})`;
    }

    /** Ends whatever is left of this run, by process id, and its OSC socket; keeps Ardour's log
        with the screenshots. */
    stop()
    {
        try { cpSync (this.logFile, path.join (ARTIFACTS_DIR, `ardour-gui-${this.label}.log`)); } catch { /* never started */ }
        this.osc.close();
        if (isAlive (this.child.pid))
            this.tree();
        for (const pid of [...this.everSeen].reverse())
            if (isAlive (pid))
                try { process.kill (pid, "SIGKILL"); } catch { /* gone meanwhile */ }
    }
}

/** Saves a picture of the screen next to the error, for whoever reads the failure. */
function fail (run, error, name)
{
    let picture = "";
    try { picture = `; screen: ${screenshot (desktop.display, name)}`; } catch { /* the screen is gone too */ }
    const log = path.join (ARTIFACTS_DIR, `ardour-gui-${run.label}.log`);
    throw new Error (`${error.message}${picture}; Ardour is ${run.state()}, its log: ${log}`);
}

/** After Ardour has quit: no process it started runs on, and its helper left no file behind, in
    the temporary folder or the home. */
async function assertNothingLeft (run)
{
    await waitUntil ("every process Ardour started has ended", () => [...run.everSeen].every ((pid) => ! isAlive (pid)), 10000)
        .catch (() => {});
    const survivors = [...run.everSeen].filter (isAlive);
    assert.deepEqual (survivors, [], `still running: ${run.describe (survivors)}`);
    const leftovers = helperExecutables (run.temp);
    assert.deepEqual (leftovers, [], `left in TMPDIR: ${leftovers.join (", ")}`);
    assert.deepEqual (webViewFoldersIn (path.join (run.root, "home")), [], "no website data folder of the web view's in the home");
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

/** The values that the saved session holds for a parameter's automation, in time order. */
function savedAutomation (sessionFile, automationId)
{
    const text = readFileSync (sessionFile, "utf8");
    const insert = text.indexOf ('name="Halvard"');
    assert.ok (insert >= 0, "the saved session has no plug-in");
    const pattern = new RegExp (`<AutomationList automation-id="${automationId}"[^>]*>\\s*<events>([^<]*)</events>`);
    const list = pattern.exec (text.slice (insert));
    if (! list)
        return [];
    return list[1].trim().split ("\n").map ((line) => Number (line.trim().split (/\s+/)[1]));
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
    await snapshotBundle (bundle);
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
                .catch ((error) => fail (run, error, "ardour-gui-space.png"));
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
    for (const dir of [env.XDG_CONFIG_HOME, env.XDG_CACHE_HOME, env.XDG_DATA_HOME])
        mkdirSync (dir, { recursive: true });
    let output;
    try
    {
        output = execFileSync ("ardour7-lua", [path.join (here, "prepare.lua"), COMMON_LUA_DIR, session, "lv2"],
                               { env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], timeout: PHASE_TIMEOUT_MS });
    }
    catch (error)
    {
        throw new Error (`preparing the LV2 session failed (${error.message.split ("\n")[0]}):\n${error.stdout ?? ""}${error.stderr ?? ""}`);
    }
    assert.match (output, /^PREPARED$/m, output);
    const file = path.join (session, `${sessionName}.ardour`);
    const off = '<Protocol name="Open Sound Control (OSC)" active="0"/>';
    const text = readFileSync (file, "utf8");
    assert.ok (text.includes (off), "the session names no OSC surface");
    writeFileSync (file, text.replace (off, '<Protocol name="Open Sound Control (OSC)" active="1" address-only="0"/>'));
    return { home, session, lv2Folder };
}

/** Double-clicks the plug-in in the mixer strip and waits until its LV2 window shows the painted
    page; returns the editor's area on the screen. */
async function showLv2Editor (run, name)
{
    await click (desktop.display, run.pluginEntry, 2);
    await waitUntil ("the LV2 plug-in's window appears", () => visibleWindows (LV2_WINDOW_TITLE).length > 0, 15000)
        .catch ((error) => fail (run, error, `${name}-no-window.png`));
    run.pluginWindow = visibleWindows (LV2_WINDOW_TITLE)[0];
    // The window can show before the plug-in's UI has asked for its size.
    let bounds;
    await waitUntil ("the LV2 plug-in's window takes the editor's size", () =>
    {
        bounds = windowBounds (desktop.display, run.pluginWindow);
        return bounds.width >= EDITOR_SIZE.width && bounds.height >= EDITOR_SIZE.height;
    }, 15000).catch ((error) => fail (run, new Error (`${error.message}: plug-in window ${JSON.stringify (bounds)}`), `${name}-small-window.png`));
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
