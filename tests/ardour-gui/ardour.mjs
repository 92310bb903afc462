// Ardour's GUI as the GUI suite and the soak run drive it: a scratch home with our preferences,
// Ardour started on a copy of a prepared session under a virtual desktop, its OSC surface for the
// transport and the plug-ins' parameters, saving, quitting, and ending whatever a run leaves.
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { cpSync, mkdirSync, readFileSync, writeFileSync, readdirSync, rmSync, openSync, closeSync, utimesSync, statSync } from "node:fs";
import path from "node:path";
import dgram from "node:dgram";
import { fileURLToPath } from "node:url";
import { ARTIFACTS_DIR, screenshot, xdotool, click, processTree, isAlive, commandName, waitUntil, windowsTitled,
         helperExecutables, webViewFoldersIn } from "../editor/session.mjs";
import { OscClient } from "./osc.mjs";
import { windowBounds, grabScreen, findBand } from "./desktop.mjs";

const here = path.dirname (fileURLToPath (import.meta.url));
export const COMMON_LUA_DIR = path.resolve (here, "../ardour");
// Ardour's "GUI and font scaling" of 100 %, as its ui_config writes it.
const FONT_SCALE_AT_100_PERCENT = 102400;
// The buffer size the GUI suite has always run at.
const DEFAULT_BUFFER_SIZE = 1024;
// A build relinks the bundle's library in a few seconds; one that is quiet this long is done.
const BUNDLE_QUIET_MS = 3000;
const BUNDLE_WAIT_MS = 120000;
const STARTUP_TIMEOUT_MS = 60000;
export const PHASE_TIMEOUT_MS = 60000;
const QUIT_WITHIN_MS = 30000;
// The "Mix" button sits at a fixed place from the main window's top right corner.
const MIX_BUTTON_FROM_TOP_RIGHT = { x: 23, y: 71 };
// Ardour's default dark theme fills a plug-in placed before the fader in a mixer strip with a dark
// red; the strip is about 95 pixels wide, and nothing else in the mixer has rows of that red.
export const isPreFaderPluginRed = (r, g, b) => r <= 140 && r - g >= 40 && r - b >= 40;
const PLUGIN_ENTRY_ROW_PIXELS = 50;
// Ardour 7.3 tells neither its OSC surface nor its log how many xruns it has counted. A Lua
// callback in its GUI can ask the session and the engine: ten times a second it reads the DSP load
// (the part of a cycle's time its processing took, over 100 % when the cycle ended late), and each
// second it writes into a file the xrun count, the load now, the highest load seen and how many of
// its looks found a late cycle. The dummy backend never reports an xrun (a late cycle just runs
// late), so on it the late looks are what tells. Callbacks are read from the "ui_scripts" file of
// the configuration folder, each with the set of signals it listens to; a set of all ones needs no
// knowledge of which bit is which timer, and the callback picks its timers out by name.
const ENGINE_FIGURES_FILE = "engine-figures.txt";
const ALL_SIGNALS = "1".repeat (128);
const engineFiguresCallback = (file) => `local file = ${JSON.stringify (file)}
local highest, late, looks = 0, 0, 0
return function (signal, ...)
    if signal == LuaSignal.LuaTimerDS then
        local load = Session:engine ():get_dsp_load ()
        looks = looks + 1
        if load > highest then highest = load end
        if load >= 100 then late = late + 1 end
    elseif signal == LuaSignal.LuaTimerS then
        local out = io.open (file .. ".part", "w")
        if not out then return end
        out:write (string.format ("%d %.3f %.3f %d %d\\n", Session:get_xrun_count (), Session:engine ():get_dsp_load (),
                                  highest, late, looks))
        out:close ()
        os.rename (file .. ".part", file)
    end
end`;
/** Ardour's ui_scripts file holding one callback: its state is a Lua chunk that sets the table s. */
function uiScripts (callbackSource)
{
    const quoted = (text) => JSON.stringify (text);
    const state = `s = {} s["n"] = "halvard engine figures" s["s"] = ${quoted (callbackSource)} s["f"] = ${quoted (callbackSource)} s["a"] = {}`;
    return `<?xml version="1.0" encoding="UTF-8"?>\n<UIScripts>\n  <ActionHooks>\n`
           + `    <LuaCallback lua="Lua 5.3" id="4711" name="halvard engine figures" signals="${ALL_SIGNALS}">`
           + `${Buffer.from (state).toString ("base64")}</LuaCallback>\n  </ActionHooks>\n</UIScripts>\n`;
}

const OSC_OFF = '<Protocol name="Open Sound Control (OSC)" active="0"/>';
const OSC_ON = '<Protocol name="Open Sound Control (OSC)" active="1" address-only="0"/>';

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

/** A copy of a bundle that a rebuild cannot change under the running test, taken when no build
    has written to it for a moment and checked to be unchanged afterwards. Its times are then set
    in the past, so that the scanner's cache entry, stamped in whole seconds, counts as newer. */
export async function snapshotBundle (bundle, target)
{
    await waitUntil (`the bundle at ${bundle} is there and no build is writing it`, () =>
    {
        const before = newestChange (bundle);
        if (before === null || Date.now() - before < BUNDLE_QUIET_MS)
            return false;
        rmSync (target, { recursive: true, force: true });
        cpSync (bundle, target, { recursive: true });
        return newestChange (bundle) === before;
    }, BUNDLE_WAIT_MS);

    const past = new Date (Date.now() - 60000);
    utimesSync (target, past, past);
    for (const entry of readdirSync (target, { withFileTypes: true, recursive: true }))
        utimesSync (path.join (entry.parentPath ?? entry.path, entry.name), past, past);
}

/** Ardour's environment with everything of its own in `home`, seeing VST3 bundles only in vst3Dir. */
export function ardourEnvironment (home, vst3Dir)
{
    return { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join (home, ".config"), XDG_CACHE_HOME: path.join (home, ".cache"),
             XDG_DATA_HOME: path.join (home, ".local/share"), VST3_PATH: vst3Dir };
}

/** Runs a helper program of Ardour's (the scanner, ardour7-lua) and returns its output. */
export function runArdourTool (env, program, args)
{
    for (const dir of [env.XDG_CONFIG_HOME, env.XDG_CACHE_HOME, env.XDG_DATA_HOME])
        mkdirSync (dir, { recursive: true });
    try
    {
        return execFileSync (program, args, { env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], timeout: PHASE_TIMEOUT_MS });
    }
    catch (error)
    {
        throw new Error (`${path.basename (program)} failed (${error.message.split ("\n")[0]}):\n${error.stdout ?? ""}${error.stderr ?? ""}`);
    }
}

/** Lists a VST3 bundle in Ardour's plug-in cache, as its scanner does on first sight. */
export function scanVst3 (env, bundle)
{
    runArdourTool ({ ...env, LD_LIBRARY_PATH: "/usr/lib/ardour7" }, "/usr/lib/ardour7/ardour-vst3-scanner", ["-f", "-q", bundle]);
}

/** Switches the session's OSC surface on, answering to the asking port; returns the session's name. */
export function enableOscSurface (sessionDir)
{
    const name = readdirSync (sessionDir).find ((entry) => entry.endsWith (".ardour")).slice (0, -".ardour".length);
    const file = path.join (sessionDir, `${name}.ardour`);
    const text = readFileSync (file, "utf8");
    assert.ok (text.includes (OSC_OFF), "the session names no OSC surface");
    writeFileSync (file, text.replace (OSC_OFF, OSC_ON));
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

/** The values that a saved session holds for a parameter's automation, in time order, in the
    first plug-in (or the plug-in whose insert starts at `from` in the file). */
export function savedAutomation (sessionFile, automationId, from = null)
{
    const text = readFileSync (sessionFile, "utf8");
    const insert = from ?? text.indexOf ('name="Halvard"');
    assert.ok (insert >= 0, "the saved session has no plug-in");
    const pattern = new RegExp (`<AutomationList automation-id="${automationId}"[^>]*>\\s*<events>([^<]*)</events>`);
    const list = pattern.exec (text.slice (insert));
    if (! list)
        return [];
    return list[1].trim().split ("\n").map ((line) => Number (line.trim().split (/\s+/)[1]));
}

/** One Ardour process with its scratch folders, its OSC client and every process it started. */
export class Ardour
{
    /** Starts Ardour on a fresh copy of a prepared session and home and waits until the session is
        loaded and its OSC surface answers. Options: scratch (where the run's folder goes), desktop,
        home, session, sessionName, vst3Dir, lv2Folder (LV2_PATH, when given), pluginGuiBehavior,
        guiScale, bufferSize, mainWindowTitle (a pattern), runs (a list that keeps every run). */
    static async start (label, options)
    {
        try
        {
            return await this.startOnce (label, options);
        }
        catch (error)
        {
            // Now and then, on a busy machine, Ardour 7.3 loads the session but never answers on
            // its OSC surface; a second start has always come up.
            console.log (`# Ardour did not come up (${error.message}); starting it once more`);
            return await this.startOnce (`${label}-again`, options);
        }
    }

    static async startOnce (label, { scratch, desktop, home: preparedHome, session, sessionName, vst3Dir, lv2Folder = null,
                                     pluginGuiBehavior, guiScale = 1, bufferSize = DEFAULT_BUFFER_SIZE, mainWindowTitle, runs = [],
                                     engineFigures = false })
    {
        const root = path.join (scratch, label);
        const home = path.join (root, "home");
        const temp = path.join (root, "tmp");
        const sessionDir = path.join (root, "session");
        cpSync (preparedHome, home, { recursive: true });
        cpSync (session, sessionDir, { recursive: true });
        mkdirSync (temp);

        const oscPort = await freeUdpPort();
        const configDir = path.join (home, ".config/ardour7");
        mkdirSync (configDir, { recursive: true });
        // An empty marker file tells Ardour its first-run wizard has been seen.
        writeFileSync (path.join (configDir, ".a7"), "");
        writeFileSync (path.join (configDir, "config"), fillTemplate ("config.xml", { OSC_PORT: oscPort, BUFFER_SIZE: bufferSize }));
        writeFileSync (path.join (configDir, "ui_config"),
                       fillTemplate ("ui_config.xml", { PLUGIN_GUI_BEHAVIOR: pluginGuiBehavior,
                                                        FONT_SCALE: Math.round (guiScale * FONT_SCALE_AT_100_PERCENT) }));
        if (engineFigures)
            writeFileSync (path.join (configDir, "ui_scripts"), uiScripts (engineFiguresCallback (path.join (root, ENGINE_FIGURES_FILE))));

        const log = openSync (path.join (root, "ardour.log"), "w");
        const child = spawn ("ardour", [path.join (sessionDir, `${sessionName}.ardour`)], {
            stdio: ["ignore", log, log],
            env: { ...ardourEnvironment (home, vst3Dir),
                   ...(lv2Folder ? { LV2_PATH: lv2Folder } : {}),
                   DISPLAY: desktop.display, TMPDIR: temp,
                   // The virtual screen has no GL: WebKitGTK must draw without compositing.
                   WEBKIT_DISABLE_COMPOSITING_MODE: "1" },
        });
        closeSync (log);
        const run = new this ({ label, child, root, temp, sessionDir, sessionName, desktop, osc: await OscClient.open (oscPort) });
        run.guiScale = guiScale;
        runs.push (run);

        await waitUntil ("Ardour has loaded the session and its OSC surface answers", async () =>
        {
            if (child.exitCode !== null)
                throw new Error (`Ardour ended while starting; see ${run.logFile}`);
            if ((await run.transportSpeed (500).catch (() => null)) === null)
                return false;
            // Kept from the look that found it: Ardour may unmap its window for a moment while
            // it settles, and a second look could come back empty.
            run.mainWindow = windowsTitled (desktop.display, mainWindowTitle, { visibleOnly: true })[0];
            return run.mainWindow !== undefined;
        }, STARTUP_TIMEOUT_MS).catch ((error) =>
        {
            // An Ardour that did not come up must not stay on the screen for the next run.
            try
            {
                run.fail (error, `${label}-startup.png`);
            }
            finally
            {
                runs.splice (runs.indexOf (run), 1);
                run.stop();
            }
        });
        return run;
    }

    constructor ({ label, child, root, temp, sessionDir, sessionName, desktop, osc })
    {
        Object.assign (this, { label, child, root, temp, sessionDir, desktop, osc });
        this.logFile = path.join (root, "ardour.log");
        this.sessionFile = path.join (sessionDir, `${sessionName}.ardour`);
        this.everSeen = new Set ([child.pid]);
    }

    /** What Ardour's engine counted, as its Lua callback last wrote it (each second; started with
        engineFigures): { xruns, dspLoadPercent, highestDspLoadPercent, lateLooks, looks }, the last
        three since Ardour started; null before the first time. */
    engineFigures()
    {
        try
        {
            const [xruns, dspLoadPercent, highestDspLoadPercent, lateLooks, looks]
                = readFileSync (path.join (this.root, ENGINE_FIGURES_FILE), "utf8").trim().split (" ").map (Number);
            return { xruns, dspLoadPercent, highestDspLoadPercent, lateLooks, looks };
        }
        catch
        {
            return null;
        }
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

    /** A plug-in's parameters as Ardour holds them, by the OSC surface's numbers (from 1) of the
        strip and of the plug-in in it: name → { id, value, lower, upper }. */
    async parameters (strip = 1, plugin = 1)
    {
        const replies = await this.osc.ask ("/strip/plugin/descriptor", [strip, plugin],
                                            (got) => got.some ((m) => m.address === "/strip/plugin/descriptor_end"));
        const parameters = {};
        for (const { address, args } of replies)
            if (address === "/strip/plugin/descriptor")
                parameters[args[3]] = { id: args[2], value: args.at (-1), lower: args[6], upper: args[7] };
        return parameters;
    }

    async setParameter (name, value, strip = 1, plugin = 1)
    {
        const { id } = (await this.parameters (strip, plugin))[name];
        await this.osc.send ("/strip/plugin/parameter", strip, plugin, id, { float: value });
    }

    /** Shows the mixer with its "Mix" button (its shortcut, Alt+M, where the GUI is scaled and
        the button moves) and returns the band of rows in which the strips show their plug-ins:
        { x, y, width, height } on the screen, across every strip that has one. */
    async showMixer()
    {
        const display = this.desktop.display;
        const main = windowBounds (display, this.mainWindow);
        const mix = { x: main.x + main.width - MIX_BUTTON_FROM_TOP_RIGHT.x, y: main.y + MIX_BUTTON_FROM_TOP_RIGHT.y };
        let entry = null;
        // A click that lands while the window is still settling is lost; a second one is harmless.
        for (let attempt = 0; attempt < 3 && ! entry; ++attempt)
        {
            if (this.guiScale === 1)
            {
                await click (display, mix);
            }
            else
            {
                xdotool (display, "windowactivate", "--sync", this.mainWindow);
                xdotool (display, "key", "alt+m");
            }
            await waitUntil ("the mixer shows the plug-in in the strip", () =>
            {
                entry = findBand (grabScreen (display), isPreFaderPluginRed, main, PLUGIN_ENTRY_ROW_PIXELS);
                return entry !== null;
            }, 3000).catch (() => { entry = null; });
        }
        if (! entry)
            this.fail (new Error ("the mixer never showed the plug-in in the track's strip"), `${this.label}-mixer.png`);
        return entry;
    }

    /** Every process under Ardour now; each is remembered for the check that quitting ends them. */
    tree()
    {
        const pids = processTree (this.child.pid);
        for (const pid of pids)
            this.everSeen.add (pid);
        return pids;
    }

    describe (pids)
    {
        return pids.map ((pid) => `${pid} ${commandName (pid)}`).join (", ");
    }

    /** Saves the session and waits until the file on disk is the new one. */
    async save()
    {
        const before = statSync (this.sessionFile).mtimeMs;
        await this.osc.send ("/save_state");
        await waitUntil ("Ardour has saved the session", () => statSync (this.sessionFile).mtimeMs !== before, 10000)
            .catch ((error) => this.fail (error, `${this.label}-save.png`));
    }

    /** Quits with Ctrl+Q in the main window, after saving, so that no question stands in the way;
        Ardour must end cleanly, since a plug-in that crashes its host on the way out loses nothing
        saved but is still a crash. */
    async quit()
    {
        await this.save();
        xdotool (this.desktop.display, "windowactivate", "--sync", this.mainWindow);
        xdotool (this.desktop.display, "key", "ctrl+q");
        await waitUntil ("Ardour has quit", () => this.child.exitCode !== null || this.child.signalCode !== null, QUIT_WITHIN_MS)
            .catch ((error) => this.fail (error, `${this.label}-quit.png`));
        assert.equal (this.state(), "ended (exit code 0)", `how Ardour quit; its log: ${this.keptLog()}`);
    }

    /** "running", or how Ardour ended. */
    state()
    {
        if (this.child.exitCode === null && this.child.signalCode === null)
            return "running";
        return `ended (${this.child.signalCode ?? `exit code ${this.child.exitCode}`})`;
    }

    keptLog()
    {
        return path.join (ARTIFACTS_DIR, `ardour-gui-${this.label}.log`);
    }

    /** Throws the error with a picture of the screen and where Ardour's log is, for whoever reads it. */
    fail (error, name)
    {
        let picture = "";
        try { picture = `; screen: ${screenshot (this.desktop.display, name)}`; } catch { /* the screen is gone too */ }
        throw new Error (`${error.message}${picture}; Ardour is ${this.state()}, its log: ${this.keptLog()}`);
    }

    /** Ends whatever is left of this run, by process id, and its OSC socket; keeps Ardour's log
        with the screenshots. */
    stop()
    {
        try { cpSync (this.logFile, this.keptLog()); } catch { /* never started */ }
        this.osc.close();
        if (isAlive (this.child.pid))
            this.tree();
        for (const pid of [...this.everSeen].reverse())
            if (isAlive (pid))
                try { process.kill (pid, "SIGKILL"); } catch { /* gone meanwhile */ }
    }
}

/** After Ardour has quit: no process it started runs on, and its helper left no file behind, in
    the temporary folder or the home. */
export async function assertNothingLeft (run)
{
    await waitUntil ("every process Ardour started has ended", () => [...run.everSeen].every ((pid) => ! isAlive (pid)), 10000)
        .catch (() => {});
    const survivors = [...run.everSeen].filter (isAlive);
    assert.deepEqual (survivors, [], `still running: ${run.describe (survivors)}`);
    const leftovers = helperExecutables (run.temp);
    assert.deepEqual (leftovers, [], `left in TMPDIR: ${leftovers.join (", ")}`);
    assert.deepEqual (webViewFoldersIn (path.join (run.root, "home")), [], "no website data folder of the web view's in the home");
}
