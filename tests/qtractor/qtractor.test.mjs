// The LV2 build in Qtractor, as a musician meets it: a fresh instance in Qtractor's own form, a
// value typed there, a knob turned on our page, the session saved and opened again in a new
// Qtractor, and a quit that leaves nothing behind. Qtractor runs on a JACK server of the test's
// own (dummy driver) under a virtual screen; the test reads Qtractor's widgets over the
// accessibility bus and the saved session file.
//
//     node --test --test-concurrency=1 tests/qtractor/qtractor.test.mjs
//
// Where Qtractor hosts VST3 (1.x; Debian 12's 0.9.31 is built without it), the VST3 build too:
// found in ~/.vst3, its editor painted, a knob turned there saved with the session and restored by
// a new Qtractor.
//
// And the sound, in each format Qtractor hosts: a signal played into a monitored track with the
// plug-in set off its defaults comes out of Qtractor sample for sample as halvard-render makes it.
//
// Takes the bundles from HALVARD_LV2_BUNDLE and HALVARD_VST3_BUNDLE and halvard-render from
// HALVARD_RENDER_PROGRAM (else the Release build), and needs Debian's qtractor, jackd2,
// lilv-utils, xvfb, openbox, wmctrl, xdotool, x11-utils, imagemagick, at-spi2-core, dbus, sox,
// gcc with libasound2-dev, libatspi2.0-dev and libjack-jackd2-dev, and chromium (for the page's
// layout).
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, readdirSync, rmSync, openSync, closeSync, statSync,
         cpSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { inflateSync } from "node:zlib";
import { ARTIFACTS_DIR, elementBoxes, waitForPaintedPage, screenshot, xdotool, drag, processTree, isAlive,
         commandName, sleep, waitUntil, windowsTitled, startVirtualScreen, x11, helperExecutables, useScratchToolsHome } from "../editor/session.mjs";
import { windowBounds } from "../ardour-gui/desktop.mjs";
import { PLUGIN_URI, privateLv2Folder, parameterIds, parameterPorts, startJack, decodeJuceBase64, stateParameters, ended }
    from "../lv2/hosts.mjs";

const here = path.dirname (fileURLToPath (import.meta.url));

// Xvfb displays kept for this suite, apart from the ones the editor and Ardour suites take.
const DISPLAYS = [400, 439];
const SCREEN = { width: 1600, height: 1000 };
const EDITOR_SIZE = { width: 620, height: 360 };

const VST3_BUNDLE = process.env.HALVARD_VST3_BUNDLE ?? path.join (here, "../../build/Halvard_artefacts/Release/VST3/Halvard.vst3");
/** The bundle's module for this machine, which a Qtractor session names. */
const vst3Module = (bundle) => path.join (bundle, "Contents/x86_64-linux/Halvard.so");
// Qtractor hosts VST3 from version 1.0 on. Its version is asked of the package: the program starts
// Qt before it reads its options, and needs a display even for --version.
const QTRACTOR_HOSTS_VST3 = (() =>
{
    try
    {
        const version = execFileSync ("dpkg-query", ["-W", "-f=${Version}", "qtractor"], { encoding: "utf8" });
        return Number (/^(?:\d+:)?(\d+)\./.exec (version)?.[1] ?? 0) >= 1;
    }
    catch { return false; }
}) ();

const TRACK_NAME = "Compressed";
const PLUGIN_NAME = "Halvard";
const FORM_TITLE = `${PLUGIN_NAME} - ${TRACK_NAME} — Qtractor`;
const sessionTitle = (file, modified) => `${file}${modified ? " [modified]" : ""} — Qtractor`;

// The values typed into Qtractor's form: one while the transport plays the plug-in, one while it
// is stopped (Qtractor then runs no plug-in), and one after the reload, so that there is
// something to save.
const TYPED = { symbol: "threshold", value: -30 };
const TYPED_WHILE_STOPPED = { symbol: "attack_time", value: 30 };
const TYPED_AFTER_RELOAD = { symbol: "knee", value: 12 };
// How long the transport plays: many blocks of 256 frames.
const PLAY_MS = 1000;
// A session that nothing changed stays unmodified at least this long after the editor paints.
const UNCHANGED_FOR_MS = 2000;
// Spin boxes show three decimals; the session file keeps floats.
const VALUE_TOLERANCE = 1e-3;
// The knob turned on our page, and how far: 60 pixels move a knob by about 0.3 of its range.
const DRAGGED = { symbol: "ratio", selector: "#ratio-knob .knob-visual" };
const DRAG_PIXELS = -60;
// A ratio higher by half a unit proves that the drag arrived.
const MOVES_AT_LEAST = 0.5;
// The knob that the VST3 cases turn in the reopened session.
const TURNED_AFTER_RELOAD = { symbol: "knee", selector: "#knee-knob .knob-visual" };

// Qtractor's plug-in menu lists, from the bottom: Export..., Import..., Edit, Properties...
const MENU_UP_TO_EDIT = 3;
const MENU_UP_TO_PROPERTIES = 4;
// qCompress puts the uncompressed length before the zlib stream.
const QT_COMPRESS_HEADER_BYTES = 4;

const STARTUP_TIMEOUT_MS = 60000;
const WINDOW_TIMEOUT_MS = 15000;
const SAVE_TIMEOUT_MS = 10000;
const QUIT_WITHIN_MS = 30000;
const GONE_WITHIN_MS = 10000;

let scratch, lv2Folder, ports, jack, screen, windowManager, accessibility, boxes;
let preloadLibrary, widgetTreeProgram, playRecordProgram;
const runs = [];

// --- set-up -------------------------------------------------------------------------------------

/** Builds the small helper programs in the scratch folder. */
function buildHelpers()
{
    preloadLibrary = path.join (scratch, "libempty-sequencer.so");
    execFileSync ("gcc", ["-O2", "-shared", "-fPIC", "-o", preloadLibrary, path.join (here, "empty-sequencer.c")]);
    widgetTreeProgram = path.join (scratch, "widget-tree");
    const atspi = execFileSync ("pkg-config", ["--cflags", "--libs", "atspi-2", "gobject-2.0"], { encoding: "utf8" })
        .trim().split (/\s+/);
    execFileSync ("gcc", ["-O2", "-o", widgetTreeProgram, path.join (here, "widget-tree.c"), ...atspi]);
    playRecordProgram = path.join (scratch, "play-record");
    execFileSync ("gcc", ["-O2", "-o", playRecordProgram, path.join (here, "play-record.c"), "-ljack"]);
}

/** A session bus of our own with the accessibility bus on it, so Qtractor publishes its widgets
    where the test can read them and nothing reaches the desktop's buses. */
async function startAccessibilityBus()
{
    const printed = execFileSync ("dbus-daemon", ["--session", "--fork", "--nopidfile", "--print-address=1", "--print-pid=1"],
                                  { encoding: "utf8" }).trim().split ("\n");
    const bus = { address: printed[0], daemonPid: Number (printed[1]) };
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
    bus.launcher = spawn ("/usr/libexec/at-spi-bus-launcher", ["--launch-immediately"], { stdio: "ignore", env });
    bus.env = { DBUS_SESSION_BUS_ADDRESS: bus.address, QT_LINUX_ACCESSIBILITY_ALWAYS_ON: "1", QT_ACCESSIBILITY: "1" };
    bus.stop = () =>
    {
        for (const pid of processTree (bus.launcher.pid).reverse())
            try { process.kill (pid, "SIGTERM"); } catch { /* gone */ }
        try { process.kill (bus.daemonPid, "SIGTERM"); } catch { /* gone */ }
    };
    return bus;
}

async function startDesktop()
{
    screen = await startVirtualScreen ({ ...SCREEN, displays: DISPLAYS });
    windowManager = spawn ("openbox", [], { stdio: "ignore", env: { ...process.env, DISPLAY: screen.display } });
    await waitUntil ("openbox manages the screen", () =>
    {
        try { return /window id # 0x/.test (x11 (screen.display, "xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"])); }
        catch { return false; }
    }, 10000);
}

function fillTemplate (name, values)
{
    let text = readFileSync (path.join (here, name), "utf8");
    for (const [key, value] of Object.entries (values))
        text = text.replaceAll (`@${key}@`, String (value));
    return text;
}

/** Writes a session in `folder` with the plug-in on one stereo track and returns its file. The
    values are Qtractor's own for the plug-in's parameters, by Qtractor's index: the port index for
    the LV2, the parameter's index and normalised value for the VST3. */
function writeSession (folder, { pluginType, pluginFile, monitor = false, values = [] })
{
    mkdirSync (folder, { recursive: true });
    const file = path.join (folder, "halvard.qtr");
    const parameters = values.map (({ index, value }) => `<param index="${index}">${value}</param>`).join ("");
    writeFileSync (file, fillTemplate ("session.qtr", { DIRECTORY: folder, PLUGIN_TYPE: pluginType, PLUGIN_FILE: pluginFile,
                                                        MONITOR: monitor ? 1 : 0, PARAMETERS: parameters }));
    return file;
}

// --- the session file ---------------------------------------------------------------------------

/** What a saved session holds for the plug-in, by port symbol: Qtractor's own values (`host`),
    the port values in the LV2 state Qtractor saved (`ports`), and the values in the plug-in's own
    state string (`plugin`). */
function savedPlugin (sessionFile)
{
    const text = readFileSync (sessionFile, "utf8");
    const plugin = new RegExp (`<plugin type="LV2">\\s*<filename>${PLUGIN_URI}</filename>([\\s\\S]*?)</plugin>`).exec (text);
    assert.ok (plugin, `the saved session holds no ${PLUGIN_URI}`);
    const host = {};
    for (const [, attributes, value] of plugin[1].matchAll (/<param ([^>]*)>([^<]*)<\/param>/g))
    {
        const index = Number (/index="(\d+)"/.exec (attributes)[1]);
        const port = ports.find ((candidate) => candidate.index === index);
        if (port)
            host[port.symbol] = Number (value);
    }
    // Qtractor keeps the LV2 state as a preset in Turtle, compressed as Qt does (the length in four
    // bytes, then zlib) and in base64.
    const config = /<config [^>]*key="urn:qtractor:state#key"[^>]*>([^<]*)<\/config>/.exec (plugin[1]);
    assert.ok (config, "the saved plug-in has no LV2 state");
    const turtle = inflateSync (Buffer.from (config[1].replace (/\s+/g, ""), "base64").subarray (QT_COMPRESS_HEADER_BYTES))
        .toString ("utf8");
    const portValues = {};
    for (const [, symbol, value] of turtle.matchAll (/lv2:symbol "([^"]+)" ;\s*pset:value ([^\s\]]+)/g))
        portValues[symbol] = Number (value);
    // The framework's wrapper keeps its own state as one string in its own base64.
    const stateString = /StateString> "([^"]*)"/.exec (turtle);
    assert.ok (stateString, `the LV2 state holds no state string:\n${turtle}`);
    return { host, ports: portValues, plugin: stateParameters (decodeJuceBase64 (stateString[1])) };
}

/** The parameter values in the VST3 plug-in's own state as a saved session holds it: Qtractor keeps
    the component's state compressed as Qt does, in base64. */
function savedVst3Plugin (sessionFile)
{
    const text = readFileSync (sessionFile, "utf8");
    const plugin = /<plugin type="VST3">([\s\S]*?)<\/plugin>/.exec (text);
    assert.ok (plugin, "the saved session holds no VST3 plug-in");
    assert.match (plugin[1], /<filename>[^<]*\/Halvard\.vst3\/[^<]*<\/filename>/, "the saved plug-in is not Halvard.vst3");
    const config = /<config key="state">([^<]*)<\/config>/.exec (plugin[1]);
    assert.ok (config, "the saved VST3 plug-in has no state");
    return stateParameters (inflateSync (Buffer.from (config[1].replace (/\s+/g, ""), "base64").subarray (QT_COMPRESS_HEADER_BYTES)));
}

// --- Qtractor -----------------------------------------------------------------------------------

class QtractorRun
{
    /** Starts Qtractor on a session file and waits until its main window shows the session. */
    /** A run's own home folder, unless it is given one. */
    static home (label)
    {
        return path.join (scratch, label, "home");
    }

    static async start (label, sessionFile, { home = QtractorRun.home (label) } = {})
    {
        const root = path.join (scratch, label);
        const temp = path.join (root, "tmp");
        mkdirSync (path.join (home, ".config/rncbc.org"), { recursive: true });
        // Also Qt's runtime folder, which it wants private.
        mkdirSync (temp, { recursive: true, mode: 0o700 });
        writeFileSync (path.join (home, ".config/rncbc.org/Qtractor.conf"), fillTemplate ("Qtractor.conf", { LV2_PATH: lv2Folder }));

        const logFile = path.join (root, "qtractor.log");
        const log = openSync (logFile, "w");
        const child = spawn ("qtractor", [sessionFile], {
            stdio: ["ignore", log, log],
            env: { ...jack.env, ...accessibility.env, DISPLAY: screen.display, HOME: home, TMPDIR: temp,
                   XDG_CONFIG_HOME: path.join (home, ".config"), XDG_CACHE_HOME: path.join (home, ".cache"),
                   XDG_DATA_HOME: path.join (home, ".local/share"), XDG_RUNTIME_DIR: temp,
                   LV2_PATH: lv2Folder, LD_PRELOAD: preloadLibrary,
                   // The virtual screen has no GL: WebKitGTK must draw without compositing.
                   WEBKIT_DISABLE_COMPOSITING_MODE: "1" },
        });
        closeSync (log);
        const run = new QtractorRun (label, child, root, temp, sessionFile, logFile);
        runs.push (run);
        await waitUntil ("Qtractor shows the session", () =>
        {
            if (child.exitCode !== null)
                throw new Error (`Qtractor ended while starting; see ${logFile}`);
            return run.windows (sessionTitle (sessionFile, false)).length > 0;
        }, STARTUP_TIMEOUT_MS).catch ((error) => run.fail (error, `${label}-startup.png`));
        run.mainWindow = run.windows (sessionTitle (sessionFile, false))[0];
        return run;
    }

    constructor (label, child, root, temp, sessionFile, logFile)
    {
        Object.assign (this, { label, child, root, temp, sessionFile, logFile });
        this.everSeen = new Set ([child.pid]);
    }

    windows (title)
    {
        // xdotool searches the windows' plain titles, in which Qtractor leaves out its own name.
        const plain = title.replace (/ — Qtractor$/, "");
        const pattern = title === ".*" ? title : plain.replace (/[.*+?^${}()|[\]\\]/g, "\\$&");
        return windowsTitled (screen.display, pattern, { visibleOnly: true });
    }

    /** Qtractor's widgets as the accessibility bus reports them (see widget-tree.c). */
    widgets()
    {
        const text = execFileSync (widgetTreeProgram, ["qtractor"], { encoding: "utf8", env: { ...process.env, ...accessibility.env } });
        return text.split ("\n").filter (Boolean).map ((line) =>
        {
            const [depth, role, name, value, contents, flags, box] = line.split ("\t");
            const [x, y, width, height] = box === "-" ? [0, 0, 0, 0] : box.split (",").map (Number);
            return { depth: Number (depth), role, name, value: value === "-" ? null : Number (value),
                     text: contents === "-" ? "" : contents, flags: flags.split (","), x, y, width, height };
        });
    }

    /** The widgets of the top-level windows with a title (the form and the editor's window share
        one). */
    windowWidgets (title)
    {
        const all = this.widgets();
        const widgets = [];
        let inside = false;
        for (const widget of all)
        {
            if (widget.depth <= 1)
                inside = widget.depth === 1 && `${widget.name} — Qtractor` === title;
            else if (inside)
                widgets.push (widget);
        }
        return widgets;
    }

    /** What the plug-in's form shows for each parameter port: { symbol: { value, kind, widget } }
        with kind "switch" for a check box and "number" for a spin box, and how many times each
        parameter's name appears. */
    formValues()
    {
        const widgets = this.windowWidgets (FORM_TITLE).filter ((widget) => widget.flags.includes ("showing"));
        const shown = {};
        for (const port of ports)
        {
            const labels = widgets.filter ((widget) => widget.role === "label" && widget.name === `${port.name}:`);
            const boxes = widgets.filter ((widget) => widget.role === "check box" && widget.name === port.name);
            if (boxes.length > 0)
            {
                shown[port.symbol] = { kind: "switch", value: boxes[0].flags.includes ("checked") ? 1 : 0,
                                       widget: boxes[0], times: boxes.length + labels.length };
                continue;
            }
            if (labels.length === 0)
                continue;
            // A number parameter is its label, then a slider and the spin box that shows the value.
            const at = widgets.indexOf (labels[0]);
            const spin = widgets.slice (at, at + 4).find ((widget) => widget.role === "spin button");
            shown[port.symbol] = { kind: "number", value: spin ? Number (spin.text) : null, widget: spin,
                                   times: labels.length };
        }
        return shown;
    }

    /** The plug-in's entry in the track's plug-in list. */
    pluginEntry()
    {
        const entry = this.windowWidgets (sessionTitle (this.sessionFile, this.modified()))
            .find ((widget) => widget.role === "list item" && widget.name === PLUGIN_NAME && widget.flags.includes ("showing"));
        assert.ok (entry, "the track's plug-in list shows no Halvard");
        return { x: entry.x + entry.width / 2, y: entry.y + entry.height / 2 };
    }

    /** Picks an entry of the plug-in's context menu, counted from its bottom. */
    async pluginMenu (upPresses)
    {
        const entry = this.pluginEntry();
        xdotool (screen.display, "mousemove", String (Math.round (entry.x)), String (Math.round (entry.y)));
        await sleep (100);
        xdotool (screen.display, "click", "3");
        await sleep (700);
        xdotool (screen.display, "key", ...new Array (upPresses).fill ("Up"), "Return");
    }

    async openForm()
    {
        if (this.windows (FORM_TITLE).length === 0)
            await this.pluginMenu (MENU_UP_TO_PROPERTIES);
        await waitUntil ("Qtractor shows the plug-in's form with its parameters", () =>
            this.windows (FORM_TITLE).length > 0
            && this.windowWidgets (FORM_TITLE).some ((widget) => widget.role === "spin button" && widget.flags.includes ("showing")),
            WINDOW_TIMEOUT_MS)
            .catch ((error) => this.fail (error, `${this.label}-no-form.png`));
    }

    /** Types a value into a parameter's spin box in the form, as a musician does, and Return. */
    async typeIntoForm (symbol, value)
    {
        const { widget } = this.formValues()[symbol];
        assert.ok (widget, `the form has no spin box for ${symbol}`);
        // The form may be behind the main window: bring the window that holds the box to the front.
        const centre = { x: widget.x + widget.width / 2, y: widget.y + widget.height / 2 };
        const form = this.windows (FORM_TITLE).find ((id) =>
        {
            const b = windowBounds (screen.display, id);
            return centre.x >= b.x && centre.x < b.x + b.width && centre.y >= b.y && centre.y < b.y + b.height
                && b.width < EDITOR_SIZE.width;
        });
        if (form)
            xdotool (screen.display, "windowactivate", "--sync", form);
        xdotool (screen.display, "mousemove", String (Math.round (widget.x + widget.width / 3)),
                 String (Math.round (widget.y + widget.height / 2)));
        await sleep (100);
        xdotool (screen.display, "click", "1");
        await sleep (200);
        xdotool (screen.display, "key", "ctrl+a");
        xdotool (screen.display, "type", "--delay", "50", "--", String (value));
        xdotool (screen.display, "key", "Return");
    }

    /** Opens our editor from the plug-in's menu and waits until the page is painted; returns the
        editor's area on the screen. */
    async openEditor (name)
    {
        const before = new Set (this.windows (".*"));
        await this.pluginMenu (MENU_UP_TO_EDIT);
        let window = null;
        await waitUntil ("the plug-in's editor window appears", () =>
        {
            window = this.windows (".*").find ((id) => ! before.has (id)
                && (() => { const b = windowBounds (screen.display, id); return b.width >= EDITOR_SIZE.width && b.height >= EDITOR_SIZE.height; }) ());
            return window !== undefined;
        }, WINDOW_TIMEOUT_MS).catch ((error) => this.fail (error, `${name}-no-window.png`));
        const bounds = windowBounds (screen.display, window);
        this.editor = { x: bounds.x + (bounds.width - EDITOR_SIZE.width) / 2, y: bounds.y + bounds.height - EDITOR_SIZE.height,
                        ...EDITOR_SIZE };
        this.tree();
        return { ...(await waitForPaintedPage (screen.display, this.editor, `${name}.png`)), editor: this.editor };
    }

    /** Whether Qtractor's Play button is down. */
    playing()
    {
        const play = this.windowWidgets (sessionTitle (this.sessionFile, this.modified()))
            .find ((widget) => widget.role === "check box" && widget.name === "Play");
        return play?.flags.includes ("checked") ?? false;
    }

    /** Plays the transport for a moment with the space bar, so that Qtractor runs the plug-in. */
    async playBriefly()
    {
        xdotool (screen.display, "windowactivate", "--sync", this.mainWindow);
        xdotool (screen.display, "key", "space");
        await waitUntil ("the transport plays", () => this.playing(), 5000)
            .catch ((error) => this.fail (error, `${this.label}-not-playing.png`));
        await sleep (PLAY_MS);
        xdotool (screen.display, "key", "space");
        await waitUntil ("the transport stops", () => ! this.playing(), 5000)
            .catch ((error) => this.fail (error, `${this.label}-not-stopped.png`));
    }

    modified()
    {
        return this.windows (sessionTitle (this.sessionFile, true)).length > 0;
    }

    async waitForModified (what)
    {
        await waitUntil (`Qtractor marks the session modified (${what})`, () => this.modified(), 5000)
            .catch ((error) => this.fail (error, `${this.label}-not-modified.png`));
    }

    /** Saves with Ctrl+S in the main window (Qtractor saves only a modified session) and waits
        until the file on disk is the new one. */
    async saveWithKeys()
    {
        const before = statSync (this.sessionFile).mtimeMs;
        xdotool (screen.display, "windowactivate", "--sync", this.mainWindow);
        xdotool (screen.display, "key", "ctrl+s");
        await waitUntil ("Qtractor has saved the session", () => statSync (this.sessionFile).mtimeMs !== before && ! this.modified(),
                         SAVE_TIMEOUT_MS).catch ((error) => this.fail (error, `${this.label}-save.png`));
    }

    /** Saves as a session manager would, with SIGUSR1. */
    async saveWithSignal()
    {
        const before = statSync (this.sessionFile).mtimeMs;
        this.child.kill ("SIGUSR1");
        await waitUntil ("Qtractor has saved the session", () => statSync (this.sessionFile).mtimeMs !== before && ! this.modified(),
                         SAVE_TIMEOUT_MS).catch ((error) => this.fail (error, `${this.label}-save.png`));
    }

    /** Quits with File > Exit from the keyboard (Qtractor binds no Ctrl+Q); the session is saved,
        so nothing is asked. */
    async quit()
    {
        this.tree();
        xdotool (screen.display, "windowactivate", "--sync", this.mainWindow);
        xdotool (screen.display, "key", "alt+f");
        await sleep (500);
        // Exit is the File menu's last entry.
        xdotool (screen.display, "key", "Up", "Return");
        if (! await ended (this.child, QUIT_WITHIN_MS))
            this.fail (new Error (`Qtractor still runs ${QUIT_WITHIN_MS / 1000} s after File > Exit`), `${this.label}-quit.png`);
    }

    /** Every process under Qtractor now; each is remembered for the check that quitting ends them. */
    tree()
    {
        if (isAlive (this.child.pid))
            for (const pid of processTree (this.child.pid))
                this.everSeen.add (pid);
    }

    state()
    {
        if (this.child.exitCode === null && this.child.signalCode === null)
            return "running";
        return `ended (${this.child.signalCode ?? `exit code ${this.child.exitCode}`})`;
    }

    fail (error, name)
    {
        let picture = "";
        try { picture = `; screen: ${screenshot (screen.display, name)}`; } catch { /* the screen is gone too */ }
        throw new Error (`${error.message}${picture}; Qtractor is ${this.state()}, its log: ${this.keptLog()}`);
    }

    keptLog()
    {
        const kept = path.join (ARTIFACTS_DIR, `qtractor-${this.label}.log`);
        try { cpSync (this.logFile, kept); } catch { /* never started */ }
        return kept;
    }

    /** Ends whatever is left of this run, by process id; keeps Qtractor's log with the screenshots. */
    stop()
    {
        this.keptLog();
        this.tree();
        for (const pid of [...this.everSeen].reverse())
            if (isAlive (pid))
                try { process.kill (pid, "SIGKILL"); } catch { /* gone meanwhile */ }
    }
}

/** After Qtractor has quit: no process it started runs on, and nothing of ours is left in its
    temporary folder. */
async function assertNothingLeft (run)
{
    await waitUntil ("every process Qtractor started has ended", () => [...run.everSeen].every ((pid) => ! isAlive (pid)),
                     GONE_WITHIN_MS).catch (() => {});
    const survivors = [...run.everSeen].filter (isAlive);
    assert.deepEqual (survivors.map ((pid) => `${pid} ${commandName (pid)}`), [], "processes still running after the quit");
    const leftovers = [...helperExecutables (run.temp),
                       ...readdirSync (run.temp).filter ((name) => /halvard|juce/i.test (name))];
    assert.deepEqual (leftovers, [], `left in TMPDIR (${run.temp})`);
}

// --- the suite ----------------------------------------------------------------------------------

before (async () =>
{
    scratch = mkdtempSync (path.join (tmpdir(), "halvard-qtractor-"));
    process.on ("exit", () => rmSync (scratch, { recursive: true, force: true }));
    useScratchToolsHome (scratch);
    mkdirSync (ARTIFACTS_DIR, { recursive: true });

    buildHelpers();
    lv2Folder = privateLv2Folder (scratch);
    ports = parameterPorts (lv2Folder);
    boxes = await elementBoxes ({ dragged: DRAGGED.selector, afterReload: TURNED_AFTER_RELOAD.selector });
    jack = await startJack ("qtractor", { synchronous: true });
    accessibility = await startAccessibilityBus();
    await startDesktop();
});

async function cleanUp()
{
    for (const run of runs.splice (0))
        run.stop();
    windowManager?.kill();
    screen?.stop();
    accessibility?.stop();
    await jack?.stop();
    jack = null;
    if (scratch)
        rmSync (scratch, { recursive: true, force: true });
}

after (cleanUp);

for (const signal of ["SIGINT", "SIGTERM"])
    process.once (signal, async () =>
    {
        await cleanUp();
        process.exit (1);
    });

describe ("the plug-in in Qtractor", { concurrency: false }, () =>
{
    let first, sessionFile, draggedTo;

    before (async () =>
    {
        sessionFile = writeSession (path.join (scratch, "session"), { pluginType: "LV2", pluginFile: PLUGIN_URI });
        first = await QtractorRun.start ("first", sessionFile);
    });

    test ("a fresh instance shows the seven defaults in Qtractor's form, once each, with Auto Gain as a switch", async () =>
    {
        await first.openForm();
        const shown = first.formValues();
        screenshot (screen.display, "qtractor-form-fresh.png");
        assert.equal (ports.length, 7, `control inputs that are parameters: ${ports.map ((port) => port.symbol).join (", ")}`);
        for (const port of ports)
        {
            const seen = shown[port.symbol];
            assert.ok (seen, `the form shows no ${port.name}`);
            assert.equal (seen.times, 1, `the form shows ${port.name} ${seen.times} times`);
            assert.equal (seen.kind, port.toggled ? "switch" : "number", `${port.name} is shown as a ${seen.kind}`);
            assert.ok (Math.abs (seen.value - port.default) <= VALUE_TOLERANCE,
                       `${port.name} shows ${seen.value}, its default is ${port.default}`);
        }
    });

    test ("a value typed into the form reaches the running plug-in and is saved", async () =>
    {
        await first.typeIntoForm (TYPED.symbol, TYPED.value);
        await waitUntil ("the form shows the typed value", () =>
            Math.abs (first.formValues()[TYPED.symbol].value - TYPED.value) <= VALUE_TOLERANCE, 5000)
            .catch ((error) => first.fail (error, "qtractor-typed.png"));
        await first.waitForModified ("a value typed into the form");
        await first.playBriefly();
        await first.saveWithSignal();
        const saved = savedPlugin (sessionFile);
        assert.ok (Math.abs (saved.host[TYPED.symbol] - TYPED.value) <= VALUE_TOLERANCE,
                   `Qtractor saved ${TYPED.symbol} = ${saved.host[TYPED.symbol]}`);
        assert.ok (Math.abs (saved.ports[TYPED.symbol] - TYPED.value) <= VALUE_TOLERANCE,
                   `the LV2 state Qtractor saved holds the port ${TYPED.symbol} = ${saved.ports[TYPED.symbol]}`);
        assert.ok (Math.abs (saved.plugin[TYPED.symbol] - TYPED.value) <= VALUE_TOLERANCE,
                   `the plug-in's own state holds ${TYPED.symbol} = ${saved.plugin[TYPED.symbol]}`);
    });

    test ("a value typed while the transport is stopped is in the plug-in's state saved right after", async () =>
    {
        // A host that restores the state but not the ports would otherwise lose the value.
        await first.typeIntoForm (TYPED_WHILE_STOPPED.symbol, TYPED_WHILE_STOPPED.value);
        await first.waitForModified ("a value typed while stopped");
        await first.saveWithSignal();
        const saved = savedPlugin (sessionFile);
        assert.ok (Math.abs (saved.host[TYPED_WHILE_STOPPED.symbol] - TYPED_WHILE_STOPPED.value) <= VALUE_TOLERANCE,
                   `Qtractor saved ${TYPED_WHILE_STOPPED.symbol} = ${saved.host[TYPED_WHILE_STOPPED.symbol]}`);
        assert.ok (Math.abs (saved.plugin[TYPED_WHILE_STOPPED.symbol] - TYPED_WHILE_STOPPED.value) <= VALUE_TOLERANCE,
                   `the plug-in's own state holds ${TYPED_WHILE_STOPPED.symbol} = ${saved.plugin[TYPED_WHILE_STOPPED.symbol]}, `
                   + `the port ${saved.ports[TYPED_WHILE_STOPPED.symbol]}`);
    });

    // Qtractor 0.9.31 marks its session modified when an editor opens after a value was typed into
    // its form while stopped (also when the plug-in writes nothing, as its own log shows), and
    // stores the editor's position; so what is checked is that opening the editor changes no value.
    test ("the editor opens from the track, paints the page and changes no value", async () =>
    {
        const before = savedPlugin (sessionFile);
        const { file } = await first.openEditor ("qtractor-editor");
        console.log (`the editor as Qtractor shows it: ${file}`);
        await sleep (UNCHANGED_FOR_MS);
        if (first.modified())
            await first.saveWithSignal();
        assert.deepEqual (savedPlugin (sessionFile), before, "opening the editor changed a saved value");
    });

    test ("a knob turned on the page marks the session modified, and Ctrl+S saves the new value", async () =>
    {
        // Starts from a saved session, so that only the drag can mark it modified.
        if (first.modified())
            await first.saveWithSignal();
        const before = savedPlugin (sessionFile);
        const knob = { x: first.editor.x + boxes.dragged.x + boxes.dragged.width / 2,
                       y: first.editor.y + boxes.dragged.y + boxes.dragged.height / 2 };
        await drag (screen.display, knob, DRAG_PIXELS, 15);
        await first.waitForModified ("a knob turned on the page");
        screenshot (screen.display, "qtractor-after-drag.png");
        await first.saveWithKeys();
        const saved = savedPlugin (sessionFile);
        draggedTo = saved.host[DRAGGED.symbol];
        assert.ok (draggedTo - before.host[DRAGGED.symbol] >= MOVES_AT_LEAST,
                   `Qtractor saved ${DRAGGED.symbol} = ${draggedTo}, before the drag ${before.host[DRAGGED.symbol]}`);
        assert.ok (Math.abs (saved.ports[DRAGGED.symbol] - draggedTo) <= VALUE_TOLERANCE,
                   `the LV2 state Qtractor saved holds the port ${DRAGGED.symbol} = ${saved.ports[DRAGGED.symbol]}, Qtractor ${draggedTo}`);
        assert.ok (Math.abs (saved.host[TYPED.symbol] - TYPED.value) <= VALUE_TOLERANCE, "the typed value was lost");
    });

    test ("quitting leaves no process and no file of ours behind", async () =>
    {
        await first.quit();
        await assertNothingLeft (first);
    });

    test ("the settings come back in a new Qtractor, in its form and in the plug-in", async () =>
    {
        const second = await QtractorRun.start ("second", sessionFile);
        await second.openForm();
        const shown = second.formValues();
        screenshot (screen.display, "qtractor-form-reloaded.png");
        const expected = [[TYPED.symbol, TYPED.value], [TYPED_WHILE_STOPPED.symbol, TYPED_WHILE_STOPPED.value],
                          [DRAGGED.symbol, draggedTo]];
        for (const [symbol, value] of expected)
            assert.ok (Math.abs (shown[symbol].value - value) <= VALUE_TOLERANCE,
                       `${symbol} shows ${shown[symbol].value} after the reload, saved ${value}`);

        await second.typeIntoForm (TYPED_AFTER_RELOAD.symbol, TYPED_AFTER_RELOAD.value);
        await second.waitForModified ("a value typed after the reload");
        await second.playBriefly();
        await second.saveWithSignal();
        const saved = savedPlugin (sessionFile);
        for (const [symbol, value] of [...expected, [TYPED_AFTER_RELOAD.symbol, TYPED_AFTER_RELOAD.value]])
            assert.ok (Math.abs (saved.plugin[symbol] - value) <= VALUE_TOLERANCE,
                       `after the reload the plug-in's state holds ${symbol} = ${saved.plugin[symbol]}, expected ${value}`);

        await second.quit();
        await assertNothingLeft (second);
    });
});

/** Turns a knob on the page of the editor that a run shows. */
async function turnKnob (run, box, pixels)
{
    const knob = { x: run.editor.x + box.x + box.width / 2, y: run.editor.y + box.y + box.height / 2 };
    await drag (screen.display, knob, pixels, 15);
}

describe ("the VST3 in Qtractor", { concurrency: false, skip: QTRACTOR_HOSTS_VST3 ? false : "this Qtractor hosts no VST3" }, () =>
{
    let first, sessionFile, home, draggedTo;
    const defaultOf = (symbol) => ports.find ((port) => port.symbol === symbol).default;

    before (async () =>
    {
        // Both runs share one home, whose ~/.vst3 holds the bundle as the install command puts it.
        home = path.join (scratch, "vst3-home");
        const bundle = path.join (home, ".vst3", path.basename (VST3_BUNDLE));
        cpSync (VST3_BUNDLE, bundle, { recursive: true });
        sessionFile = writeSession (path.join (scratch, "vst3-session"), { pluginType: "VST3", pluginFile: vst3Module (bundle) });
        first = await QtractorRun.start ("vst3-first", sessionFile, { home });
    });

    test ("Qtractor loads Halvard.vst3 from ~/.vst3 onto the track, and its editor paints the page", async () =>
    {
        first.pluginEntry();
        const { file } = await first.openEditor ("qtractor-vst3-editor");
        console.log (`the VST3 editor as Qtractor shows it: ${file}`);
    });

    // Qtractor 1.5's run loop never watches the highest descriptor registered with it; what came
    // through that one (the page's messages, or the editor's X events) reaches the plug-in on its
    // run-loop timer instead.
    test ("a knob turned on the page marks the session modified, and Ctrl+S saves the new value in the plug-in's state", async () =>
    {
        await turnKnob (first, boxes.dragged, DRAG_PIXELS);
        await first.waitForModified ("a knob turned on the VST3's page");
        await first.saveWithKeys();
        const saved = savedVst3Plugin (sessionFile);
        draggedTo = saved[DRAGGED.symbol];
        assert.ok (draggedTo - defaultOf (DRAGGED.symbol) >= MOVES_AT_LEAST,
                   `the plug-in's saved state holds ${DRAGGED.symbol} = ${draggedTo}, its default is ${defaultOf (DRAGGED.symbol)}`);
    });

    test ("quitting leaves no process and no file of ours behind", async () =>
    {
        await first.quit();
        await assertNothingLeft (first);
    });

    // Known fault, kept visible: in both runs so far the new Qtractor 1.5.4 listed no plug-in on the
    // reopened session, and in one of them it ended with SIGSEGV while loading it. Whose fault that
    // is (Qtractor's reading of the saved VST3 state, or the plug-in's) is not yet known.
    test ("a new Qtractor restores the value: a second knob turned there is saved beside it",
          { todo: "Qtractor 1.5.4 ends or lists no plug-in when it reopens the saved VST3 session" }, async () =>
    {
        const second = await QtractorRun.start ("vst3-second", sessionFile, { home });
        // The main window shows the session before the track's plug-ins are listed.
        await waitUntil ("the reopened session lists Halvard on the track", () =>
        {
            try { return second.pluginEntry() !== undefined; }
            catch { return false; }
        }, WINDOW_TIMEOUT_MS).catch ((error) => second.fail (error, "qtractor-vst3-reopened-no-entry.png"));
        await second.openEditor ("qtractor-vst3-reopened");
        await turnKnob (second, boxes.afterReload, DRAG_PIXELS);
        await second.waitForModified ("a knob turned after the reload");
        await second.saveWithKeys();
        const saved = savedVst3Plugin (sessionFile);
        assert.ok (Math.abs (saved[DRAGGED.symbol] - draggedTo) <= VALUE_TOLERANCE,
                   `after the reload the plug-in's state holds ${DRAGGED.symbol} = ${saved[DRAGGED.symbol]}, saved before ${draggedTo}`);
        const symbol = TURNED_AFTER_RELOAD.symbol;
        assert.ok (saved[symbol] - defaultOf (symbol) >= MOVES_AT_LEAST,
                   `the plug-in's state holds ${symbol} = ${saved[symbol]}, its default is ${defaultOf (symbol)}`);
        await second.quit();
        await assertNothingLeft (second);
    });
});

// --- the sound ----------------------------------------------------------------------------------
//
// The monitored track passes the Master bus's input through its plug-ins to the Master bus's
// output. On the way Qtractor multiplies by the bus's input gain, the track's gain and pan and the
// bus's output gain: at 1 and the centre that is exactly 1 (its pan law acts only off the centre,
// and it ramps a gain only in the one period after a change), so nothing but the plug-in changes
// the sound. What else Qtractor connects to the bus's input (the dummy driver's capture ports) is
// silence.

// The settings the sound cases give the plug-in, off every default and on the parameters' steps,
// by port symbol, with halvard-render's option for each.
const SOUND_SETTINGS = [
    { symbol: "threshold", value: -30, option: "--threshold" },
    { symbol: "ratio", value: 4, option: "--ratio" },
    { symbol: "attack_time", value: 5, option: "--attack" },
    { symbol: "release_time", value: 60, option: "--release" },
    { symbol: "knee", value: 3, option: "--knee" },
    { symbol: "output_gain", value: 2, option: "--output-gain" },
    { symbol: "auto_gain", value: 1, option: "--auto-gain", text: "on" },
];
// Swells through the threshold on both channels, different on each: a sweep and pink noise under
// a tremolo. Whole JACK periods long, about two seconds.
const SOUND_PERIODS = 375;
const SOUND_EFFECTS = ["sine", "220-880", "pinknoise", "remix", "1,2v0.3", "2,1v0.2", "tremolo", "3", "80", "gain", "-3"];
// Qtractor's output reaches the recorder a few periods after the input left it (the graph's
// cycle between the two, and any latency of the plug-in): lags up to this many periods are tried.
const MAX_LAG_PERIODS = 4;
// JACK runs without real-time priority here. Its server is synchronous, so a client late on a busy
// machine still runs in every cycle; one later than the server's timeout is skipped all the same,
// and the recording then has a gap that no plug-in output could match. Such a run is repeated.
const SOUND_ATTEMPTS = 3;
const RENDER_PROGRAM = process.env.HALVARD_RENDER_PROGRAM ?? path.join (here, "../../build/halvard-render");

/** The samples of a WAV file of 32-bit floats, interleaved, as they are: read here, since sox
    clips floats beyond full scale when it converts them. */
function readFloatWav (file)
{
    const bytes = readFileSync (file);
    assert.equal (bytes.toString ("latin1", 0, 4), "RIFF", `${file} is no WAV file`);
    let format = null;
    for (let at = 12; at + 8 <= bytes.length; at += 8 + bytes.readUInt32LE (at + 4) + (bytes.readUInt32LE (at + 4) & 1))
    {
        const id = bytes.toString ("latin1", at, at + 4);
        if (id === "fmt ")
            format = { tag: bytes.readUInt16LE (at + 8), bits: bytes.readUInt16LE (at + 22) };
        if (id === "data")
        {
            // 3 is IEEE float; 0xfffe (extensible) keeps the real format in its subformat.
            assert.ok (format && [3, 0xfffe].includes (format.tag) && format.bits === 32, `${file} holds no 32-bit floats`);
            const data = bytes.subarray (at + 8, at + 8 + bytes.readUInt32LE (at + 4));
            return new Float32Array (data.buffer.slice (data.byteOffset, data.byteOffset + data.byteLength));
        }
    }
    throw new Error (`${file} has no data`);
}

/** The JACK ports of Qtractor's Master bus, [left, right], "in" or "out". */
function masterPorts (direction)
{
    const names = execFileSync ("jack_lsp", [], { encoding: "utf8", env: jack.env }).split ("\n");
    const found = [1, 2].map ((channel) => names.find ((name) => new RegExp (`^Qtractor[^:]*:Master/${direction}_${channel}$`).test (name)));
    assert.ok (found.every (Boolean), `Qtractor has no Master ${direction} ports; JACK has: ${names.join (", ")}`);
    return found;
}

/** Plays `signalFile` (stereo 32-bit floats) into Qtractor's Master input and records its Master
    output in the same JACK cycles; returns the recording, interleaved. */
function playThroughQtractor (signalFile, recordingFile, tailFrames)
{
    execFileSync (playRecordProgram, [signalFile, recordingFile, String (tailFrames), ...masterPorts ("in"), ...masterPorts ("out")],
                  { env: jack.env, stdio: ["ignore", "inherit", "inherit"] });
    const bytes = readFileSync (recordingFile);
    return new Float32Array (bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
}

/** How well `recorded` holds `expected` (both interleaved stereo) from each lag in frames: the
    lag with the fewest differing samples, their count and the largest difference there. */
function bestLag (recorded, expected, maxLag)
{
    let best = null;
    for (let lag = 0; lag <= maxLag; ++lag)
    {
        let differing = 0, largest = 0;
        for (let i = 0; i < expected.length; ++i)
        {
            const difference = Math.abs (recorded[2 * lag + i] - expected[i]);
            if (difference !== 0)
                ++differing;
            largest = Math.max (largest, difference);
        }
        if (best === null || differing < best.differing)
            best = { lag, differing, largest };
    }
    return best;
}

describe ("the sound through Qtractor", { concurrency: false }, () =>
{
    let signalWav, signalRaw;

    before (() =>
    {
        // A Qtractor that a failed case above left running would hold the JACK ports.
        for (const run of runs)
            run.stop();
        signalWav = path.join (scratch, "signal.wav");
        execFileSync ("sox", ["-R", "-n", "-r", String (jack.sampleRate), "-c", "2", "-e", "floating-point", "-b", "32", signalWav,
                              "synth", `${SOUND_PERIODS * jack.period}s`, ...SOUND_EFFECTS]);
        signalRaw = path.join (scratch, "signal.f32");
        writeFileSync (signalRaw, readFloatWav (signalWav));
    });

    const formats = [
        { format: "LV2", skip: false,
          session: () => ({ pluginType: "LV2", pluginFile: PLUGIN_URI,
                            values: SOUND_SETTINGS.map (({ symbol, value }) => ({ index: ports.find ((port) => port.symbol === symbol).index, value })) }),
          home: (label) => QtractorRun.home (label) },
        { format: "VST3", skip: QTRACTOR_HOSTS_VST3 ? false : "this Qtractor hosts no VST3",
          // Qtractor counts the VST3's parameters in the plug-in's order and keeps them normalised
          // (every range is linear).
          session: (home) => ({ pluginType: "VST3", pluginFile: vst3Module (path.join (home, ".vst3", path.basename (VST3_BUNDLE))),
                                values: SOUND_SETTINGS.map (({ symbol, value }) =>
                                {
                                    const port = ports.find ((candidate) => candidate.symbol === symbol);
                                    return { index: parameterIds().indexOf (symbol), value: (value - port.minimum) / (port.maximum - port.minimum) };
                                }) }),
          home: (label) =>
          {
              const home = QtractorRun.home (label);
              cpSync (VST3_BUNDLE, path.join (home, ".vst3", path.basename (VST3_BUNDLE)), { recursive: true });
              return home;
          } },
    ];

    for (const { format, skip, session, home: makeHome } of formats)
        test (`the ${format} on a monitored track: what Qtractor plays out is what halvard-render makes, sample for sample`,
              { skip }, async () =>
        {
            const label = `sound-${format.toLowerCase()}`;
            const home = makeHome (label);
            const sessionFile = writeSession (path.join (scratch, label, "session"), { ...session (home), monitor: true });
            const rendered = path.join (scratch, `${label}-rendered.wav`);
            const options = SOUND_SETTINGS.flatMap (({ option, value, text }) => [option, text ?? String (value)]);
            execFileSync (RENDER_PROGRAM, ["--quiet", ...options, "--block", String (jack.period), "--loudness", "off",
                                           signalWav, "-o", rendered]);
            const expected = readFloatWav (rendered);

            const failures = [];
            for (let attempt = 1; attempt <= SOUND_ATTEMPTS; ++attempt)
            {
                // Each attempt in a new Qtractor, so that the plug-in starts afresh.
                const run = await QtractorRun.start (`${label}-${attempt}`, sessionFile, { home });
                const recording = path.join (scratch, `${label}-recorded-${attempt}.f32`);
                let recorded;
                try
                {
                    recorded = playThroughQtractor (signalRaw, recording, (MAX_LAG_PERIODS + 1) * jack.period);
                    await run.quit();
                }
                finally
                {
                    run.stop();
                }
                const { lag, differing, largest } = bestLag (recorded, expected, MAX_LAG_PERIODS * jack.period);
                console.log (`${format}, attempt ${attempt}: Qtractor's output lags its input by ${lag} frames; `
                             + `${differing} of ${expected.length} samples differ from halvard-render's, by at most ${largest}`);
                if (differing === 0)
                    return;
                failures.push (`${differing} samples differ (by up to ${largest}) at the best lag, ${lag} frames`);
                for (const file of [signalWav, rendered, recording])
                    cpSync (file, path.join (ARTIFACTS_DIR, `qtractor-${path.basename (file)}`));
            }
            assert.fail (`no attempt came out as halvard-render makes it: ${failures.join ("; ")}; the files are in ${ARTIFACTS_DIR}`);
        });
});
