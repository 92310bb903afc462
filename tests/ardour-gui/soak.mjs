// A working day in Ardour's GUI, shortened to MINUTES: eight stereo tracks of loud, varied sox-made
// material play on a loop through Halvard (four VST3, four LV2) while two tracks play Threshold and
// Ratio automation, two take random parameter changes over OSC every 100 ms, an editor opens and
// another closes every 5 s (through all eight), the page is played with every 30 s (a knob, the
// preset dropdown, next, previous) and the session is saved with Ctrl+S every minute. Every 30 s it
// samples memory, processes, descriptors and X resources. At the end it closes every editor, stops
// on a known spot of the automation, saves, quits, opens the session in a new Ardour and reads every
// parameter back through Ardour's own controls.
//
//     node tests/ardour-gui/soak.mjs [--minutes N] [--ci] [--only editors,page,osc,save] [--formats VST3,LV2]
//
// Prints a report with a pass or fail for each figure. With --ci only the crash, leftover, restore
// and preset outcomes decide the exit status; the memory, descriptor, X and xrun figures are
// printed only. --only keeps some of the activities (the automation always plays), to find which
// one makes a figure grow, and --formats the editors to one format's. Every sample is also kept whole in soak-samples.jsonl in the artifacts.
// Takes the bundles from HALVARD_VST3_BUNDLE and HALVARD_LV2_BUNDLE (else the Release build).
import { execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, openSync, writeSync, closeSync, fstatSync, readSync,
         copyFileSync, statSync, existsSync, appendFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { BUILD_DIR, ARTIFACTS_DIR, elementBoxes, waitForPaintedPage, screenShowsPage, xdotool, click, isAlive, cpuSeconds,
         memoryMegabytes, commandName, sleep, waitUntil, windowsTitled, x11, xClients, useScratchToolsHome } from "../editor/session.mjs";
import { startDesktop, windowBounds, closeWindow, grabScreen, runsInRow } from "./desktop.mjs";
import { Ardour, COMMON_LUA_DIR, ardourEnvironment, runArdourTool, scanVst3, enableOscSurface, snapshotBundle, isPreFaderPluginRed,
         assertNothingLeft } from "./ardour.mjs";
import { privateLv2Folder } from "../lv2/hosts.mjs";

const here = path.dirname (fileURLToPath (import.meta.url));
const VST3_BUNDLE = process.env.HALVARD_VST3_BUNDLE ?? path.join (BUILD_DIR, "Halvard_artefacts/Release/VST3/Halvard.vst3");

// --- what the session holds ------------------------------------------------------------------

const SAMPLE_RATE = 48000;
const BUFFER_SIZE = 256;
const LOOP_SECONDS = 16;
const LOOP_FRAMES = LOOP_SECONDS * SAMPLE_RATE;
const TRACKS = [1, 2, 3, 4, 5, 6, 7, 8];
const formatOf = (track) => (track <= 4 ? "VST3" : "LV2");
// One VST3 and one LV2 track of each kind.
const AUTOMATED = [1, 5];
const OSC_DRIVEN = [2, 6];
const PAGE_DRIVEN = [3, 4, 7, 8];
// The automation lanes hold each value (a fraction of the control's range) for a quarter of the loop.
const PLATEAUS = { Threshold: [0.2, 0.8, 0.5, 0.35], Ratio: [0.1, 0.6, 0.3, 0.9] };
// Where the playhead stops for the final save: inside the first quarter.
const FINAL_PLAYHEAD = LOOP_FRAMES / 8;
const PARAMETER_NAMES = ["Threshold", "Ratio", "Attack", "Release", "Knee", "Output Gain", "Auto Gain"];
const SWITCHES = ["Auto Gain"];
// Loud and varied: kick-like pulses, hats, speech-like bands, noise, a sweep, a square, plucks, and
// one quiet track that stays below most thresholds. Each is LOOP_SECONDS of stereo.
const MATERIAL = [
    ["synth", LOOP_SECONDS, "sine", "55", "sine", "57", "tremolo", "2", "100", "norm", "-0.5"],
    ["synth", LOOP_SECONDS, "whitenoise", "tremolo", "8", "100", "highpass", "3000", "norm", "-2"],
    ["synth", LOOP_SECONDS, "pinknoise", "bandpass", "1000", "2q", "tremolo", "5", "90", "tremolo", "0.7", "60", "norm", "-1"],
    ["synth", LOOP_SECONDS, "brownnoise", "norm", "-1"],
    ["synth", LOOP_SECONDS, "sine", "100-4000", "norm", "0"],
    ["synth", LOOP_SECONDS, "square", "110", "square", "111", "norm", "-3"],
    ["synth", LOOP_SECONDS, "pluck", "220", "pluck", "330", "tremolo", "3", "100", "norm", "-1"],
    ["synth", LOOP_SECONDS, "pinknoise", "norm", "-30"],
];
const USER_PRESET = "Soak Mix.json";
// The factory preset copied into the user folder, so that the dropdown offers a user preset too.
const USER_PRESET_SOURCE = "Gentle Glue.json";

// --- what happens, and when ----------------------------------------------------------------------

const OSC_CHANGE_MS = 100;
const EDITOR_STEP_MS = 5000;
const PAGE_ACTION_MS = 30000;
const SAVE_MS = 60000;
// Samples are taken right after an editor step, so that as many editors are open at each.
const SAMPLE_EVERY_STEPS = 6;
const OPEN_AT_ONCE = 2;
const SETTLE_MS = 1500;
const WINDOW_WAIT_MS = 15000;
const WEB_VIEW_GONE_MS = 15000;

// --- what passes ---------------------------------------------------------------------------------

const SLOPE_AFTER_MINUTES = 10;
const SLOPE_LIMIT_MB_PER_HOUR = 2;
// Descriptors and X resources count as flat when their least-squares growth over the settled part of
// the run is no more than this: an editor's own come and go with it.
const FLAT_MARGIN = { fds: 8, xResources: 20 };
// A value set from outside lands on the parameter's step: the coarsest step (the ratio's 0.1 in
// 19) is just over half a percent of the range.
const SET_VALUE_TOLERANCE = 0.006;
// What Ardour read before quitting and after reopening must agree to well under any step.
const RESTORED_TOLERANCE = 1e-4;

const EDITOR_SIZE = { width: 620, height: 360 };
// The main window goes to the top left corner; the editors' windows (about 630 × 400 with Ardour's
// toolbar) go to its right, one under the other: room for the two open ones and the next.
const MAIN_WINDOW_AT = { x: 0, y: 0 };
const EDITOR_SLOTS = [{ x: 1400, y: 20 }, { x: 1400, y: 490 }, { x: 1400, y: 960 }];
// How far a window's inside may sit from where it was moved to: the window manager's frame.
const WINDOW_FRAME_PX = 40;
const SELECTORS = {
    threshold: "#threshold-knob .knob-visual",
    ratio: "#ratio-knob .knob-visual",
    attack: "#attack-knob .knob-visual",
    release: "#release-knob .knob-visual",
    knee: "#knee-knob .knob-visual",
    output: "#output-knob .knob-visual",
    presetName: "#preset-name",
    previous: "#preset-prev",
    next: "#preset-next",
};
const KNOBS = ["threshold", "ratio", "attack", "release", "knee", "output"];
// The dropdown lists its header and then one row per preset under the name (10 px text with 4 px
// of padding above and below, and a 1 px rule): eight factory presets and the user's one.
const DROPDOWN_HEADER_PX = 16;
const DROPDOWN_ROW_PX = 19;
const DROPDOWN_ROWS = 9;
// A plug-in's entry in a mixer strip is about 95 pixels wide; a track's colour box, about 60.
const PLUGIN_ENTRY_MIN_WIDTH = 80;
const AUDIO_THREAD = /^(audioengine|RT-)/;
const SAMPLES_FILE = path.join (ARTIFACTS_DIR, "soak-samples.jsonl");
// Clicks go a few rows below the entry's top edge, well inside it.
const PLUGIN_ENTRY_ROW_OFFSET = 6;

// --- command line ----------------------------------------------------------------------------------

const argv = process.argv.slice (2);
const optionValue = (name, fallback) => (argv.includes (name) ? argv[argv.indexOf (name) + 1] : fallback);
const MINUTES = Number (optionValue ("--minutes", "60"));
const CI = argv.includes ("--ci");
// What happens during the run; --only narrows it to some of them, to find which one makes a figure
// grow. The automation always plays: it is part of the session.
const ACTIVITIES = ["editors", "page", "osc", "save"];
const ONLY = optionValue ("--only", ACTIVITIES.join (",")).split (",");
const doing = (activity) => ONLY.includes (activity);
// --formats narrows the editors that open and close to one format's tracks.
const FORMATS = optionValue ("--formats", "VST3,LV2").split (",");
const EDITOR_TRACKS = TRACKS.filter ((track) => FORMATS.includes (formatOf (track)));
if (! (MINUTES > 0) || ONLY.some ((a) => ! ACTIVITIES.includes (a)) || EDITOR_TRACKS.length < OPEN_AT_ONCE + 1)
{
    console.error (`usage: soak.mjs [--minutes N] [--ci] [--only ${ACTIVITIES.join (",")}] [--formats VST3,LV2]`);
    process.exit (2);
}

let random = 0x5eed;
/** A repeatable stream of numbers in [0, 1), so that two runs do the same things. */
function nextRandom()
{
    random = (random * 1103515245 + 12345) % 2147483648;
    return random / 2147483648;
}
const pick = (list) => list[Math.floor (nextRandom() * list.length)];

// --- preparing ---------------------------------------------------------------------------------------

/** Writes LOOP_FRAMES of sox's material into the two mono files that Ardour bounced for a track. */
function writeMaterial (recipe, sources)
{
    const raw = execFileSync ("sox", ["-n", "-r", String (SAMPLE_RATE), "-c", "2", "-e", "floating-point", "-b", "32", "-t", "raw", "-",
                                      ...recipe.map (String)],
                              { maxBuffer: LOOP_FRAMES * 8 + 1024 });
    if (raw.length < LOOP_FRAMES * 8)
        throw new Error (`sox made ${raw.length / 8} frames of ${recipe.join (" ")}, not ${LOOP_FRAMES}`);
    for (const channel of [0, 1])
    {
        const samples = Buffer.alloc (LOOP_FRAMES * 4);
        for (let frame = 0; frame < LOOP_FRAMES; ++frame)
            samples.writeFloatLE (raw.readFloatLE (8 * frame + 4 * channel), 4 * frame);
        // Only the samples change: the header stays the one Ardour wrote, so the file still
        // matches what the session expects of it.
        const file = openSync (sources[channel], "r+");
        const size = fstatSync (file).size;
        const dataStart = size - samples.length;
        const chunkId = Buffer.alloc (4);
        readSync (file, chunkId, 0, 4, dataStart - 8);
        if (chunkId.toString ("latin1") !== "data")
            throw new Error (`unexpected layout in ${sources[channel]}`);
        writeSync (file, samples, 0, samples.length, dataStart);
        closeSync (file);
    }
}

/** The plug-in folders, the home and the session; returns what Ardour.start needs. */
async function prepare (scratch)
{
    const vst3Dir = path.join (scratch, "vst3");
    await snapshotBundle (VST3_BUNDLE, path.join (vst3Dir, path.basename (VST3_BUNDLE)));
    const lv2Folder = privateLv2Folder (path.join (scratch, "lv2-root"));
    const home = path.join (scratch, "home");
    const session = path.join (scratch, "session");
    const env = { ...ardourEnvironment (home, vst3Dir), LV2_PATH: lv2Folder };
    scanVst3 (env, path.join (vst3Dir, path.basename (VST3_BUNDLE)));
    const plateaus = Object.entries (PLATEAUS).map (([name, fractions]) => `${name}=${fractions.join ("/")}`).join (";");
    const output = runArdourTool (env, "ardour7-lua", [path.join (here, "prepare-soak.lua"), COMMON_LUA_DIR, session, String (LOOP_FRAMES),
                                                      AUTOMATED.join (","), plateaus]);
    if (! /^PREPARED$/m.test (output))
        throw new Error (`preparing the session failed:\n${output}`);

    const sources = {};
    for (const [, track, channel, file] of output.matchAll (/^SOURCE (\d+) (\d+) (.+)$/gm))
        (sources[track] ??= [])[Number (channel)] = file;
    for (const track of TRACKS)
        writeMaterial (MATERIAL[track - 1], sources[track]);

    const presets = path.join (home, "Library/Halvard/Presets");
    mkdirSync (path.join (presets, "User"), { recursive: true });
    copyFileSync (path.join (presets, "Factory", USER_PRESET_SOURCE), path.join (presets, "User", USER_PRESET));
    return { home, session, sessionName: enableOscSurface (session), vst3Dir, lv2Folder, expectedPresets: presetFiles (home) };
}

/** Every preset file in a home's library: "Factory/x.json" → its bytes. */
function presetFiles (home)
{
    const files = {};
    const presets = path.join (home, "Library/Halvard/Presets");
    for (const folder of ["Factory", "User"])
        for (const name of existsSync (path.join (presets, folder)) ? readdirSync (path.join (presets, folder)) : [])
            files[`${folder}/${name}`] = readFileSync (path.join (presets, folder, name));
    return files;
}

// --- the run --------------------------------------------------------------------------------------------

class Soak
{
    constructor (run, boxes)
    {
        this.run = run;
        this.display = run.desktop.display;
        this.boxes = boxes;
        this.open = [];                // tracks whose editor is open, oldest first
        this.windows = {};             // track → X window id
        this.slots = {};               // track → its window's place in EDITOR_SLOTS
        this.editors = {};             // track → the editor's area on the screen
        this.descriptors = {};         // track → name → { id, lower, upper }
        this.lastSent = { 2: {}, 6: {} };
        this.lastRead = {};            // page-driven track → name → value after its last page action
        this.samples = [];
        this.problems = [];            // what went wrong on the way, for the report
        this.counts = { editorSteps: 0, editorFailures: 0, pageActions: 0, pageActionsThatChanged: 0, saves: 0, savesMissed: 0,
                        oscChanges: 0 };
        this.started = Date.now();
        this.previousCpu = null;
    }

    note (problem)
    {
        console.log (`# ${problem}`);
        this.problems.push (problem);
    }

    /** Every strip's plug-in entry in the mixer, left to right: the strips are in track order. The
        row is the first that crosses eight entries; the tracks' own colours (reds among them) sit
        in narrower boxes above. */
    async findStrips()
    {
        xdotool (this.display, "windowmove", this.run.mainWindow, String (MAIN_WINDOW_AT.x), String (MAIN_WINDOW_AT.y));
        await sleep (500);
        await this.run.showMixer();
        const main = windowBounds (this.display, this.run.mainWindow);
        let found = null;
        await waitUntil ("the mixer shows a plug-in in each of the eight strips", () =>
        {
            const screen = grabScreen (this.display);
            for (let y = main.y; y < main.y + main.height && ! found; ++y)
            {
                const runs = runsInRow (screen, isPreFaderPluginRed, y, main.x, main.x + main.width, PLUGIN_ENTRY_MIN_WIDTH);
                if (runs.length === TRACKS.length)
                    found = { runs, y: y + PLUGIN_ENTRY_ROW_OFFSET };
            }
            return found !== null;
        }, 10000).catch ((error) => this.run.fail (error, "soak-mixer.png"));
        this.strips = Object.fromEntries (TRACKS.map ((track, i) => [track, { x: found.runs[i].x + found.runs[i].width / 2, y: found.y }]));
    }

    windowTitle (track)
    {
        return `.*Soak ${track}.*Halvard.*|.*Halvard.*Soak ${track}.*`;
    }

    /** Opens a track's editor from its mixer strip and moves its window to a free place beside
        the main window, where it hides neither the strips nor another editor. */
    async openEditor (track)
    {
        await click (this.display, this.strips[track], 2);
        let bounds;
        await waitUntil (`the editor of track ${track} appears at its size`, () =>
        {
            const id = windowsTitled (this.display, this.windowTitle (track), { visibleOnly: true })[0];
            if (! id)
                return false;
            this.windows[track] = id;
            bounds = windowBounds (this.display, id);
            return bounds.width >= EDITOR_SIZE.width && bounds.height >= EDITOR_SIZE.height;
        }, WINDOW_WAIT_MS);
        const taken = Object.values (this.slots);
        const slot = EDITOR_SLOTS.findIndex ((_, i) => ! taken.includes (i));
        this.slots[track] = slot;
        xdotool (this.display, "windowmove", this.windows[track], String (EDITOR_SLOTS[slot].x), String (EDITOR_SLOTS[slot].y));
        await waitUntil (`the editor of track ${track} has moved`, () =>
        {
            bounds = windowBounds (this.display, this.windows[track]);
            return Math.abs (bounds.x - EDITOR_SLOTS[slot].x) < WINDOW_FRAME_PX && Math.abs (bounds.y - EDITOR_SLOTS[slot].y) < WINDOW_FRAME_PX;
        });
        // Ardour puts its own toolbar above the editor, which fills the rest of the window.
        this.editors[track] = { x: bounds.x + (bounds.width - EDITOR_SIZE.width) / 2, y: bounds.y + bounds.height - EDITOR_SIZE.height,
                                ...EDITOR_SIZE };
        await waitForPaintedPage (this.display, this.editors[track], `soak-editor-${track}.png`);
        this.open.push (track);
    }

    async closeEditor (track)
    {
        if (this.open.includes (track))
            this.open.splice (this.open.indexOf (track), 1);
        const id = this.windows[track];
        delete this.windows[track];
        delete this.slots[track];
        closeWindow (this.display, id);
        await waitUntil (`the editor of track ${track} is gone`,
                         () => windowsTitled (this.display, this.windowTitle (track), { visibleOnly: true }).length === 0);
    }

    /** One step of the cycle: the next track's editor opens, the oldest open one closes. */
    async editorStep()
    {
        const track = EDITOR_TRACKS[this.counts.editorSteps % EDITOR_TRACKS.length];
        ++this.counts.editorSteps;
        if (! doing ("editors"))
            return;
        try
        {
            if (! this.open.includes (track))
                await this.openEditor (track);
            while (this.open.length > OPEN_AT_ONCE)
                await this.closeEditor (this.open[0]);
        }
        catch (error)
        {
            ++this.counts.editorFailures;
            this.note (`editor step ${this.counts.editorSteps} (track ${track}): ${error.message}`);
            // A window that never painted is closed, so that the cycle goes on with a clean slate.
            if (this.windows[track] && ! this.open.includes (track))
                await this.closeEditor (track).catch ((closing) => this.note (closing.message));
        }
    }

    async readTrack (track)
    {
        const parameters = await this.run.parameters (track, 1);
        this.descriptors[track] ??= parameters;
        return Object.fromEntries (PARAMETER_NAMES.map ((name) => [name, parameters[name]?.value]));
    }

    /** A knob drag, a preset from the dropdown, next or previous, in turn, on an open page-driven editor. */
    async pageAction()
    {
        const track = this.open.find ((t) => PAGE_DRIVEN.includes (t));
        if (! track)
            return;
        const kinds = ["knob", "dropdown", "next", "previous"];
        const kind = kinds[this.counts.pageActions % kinds.length];
        ++this.counts.pageActions;
        const editor = this.editors[track];
        const at = (box) => ({ x: editor.x + box.x + box.width / 2, y: editor.y + box.y + box.height / 2 });
        try
        {
            const before = await this.readTrack (track);
            xdotool (this.display, "windowraise", this.windows[track]);
            await sleep (300);
            if (kind === "knob")
            {
                const knob = at (this.boxes[pick (KNOBS)]);
                const dy = Math.round ((nextRandom() - 0.5) * 120);
                xdotool (this.display, "mousemove", String (Math.round (knob.x)), String (Math.round (knob.y)));
                await sleep (100);
                xdotool (this.display, "mousedown", "1");
                for (let i = 1; i <= 10; ++i)
                {
                    xdotool (this.display, "mousemove", String (Math.round (knob.x)), String (Math.round (knob.y + (dy * i) / 10)));
                    await sleep (30);
                }
                xdotool (this.display, "mouseup", "1");
            }
            else if (kind === "dropdown")
            {
                const name = this.boxes.presetName;
                await click (this.display, at (name));
                await sleep (500);
                const row = Math.floor (nextRandom() * DROPDOWN_ROWS);
                await click (this.display, { x: editor.x + name.x + name.width / 2,
                                             y: editor.y + name.y + name.height + DROPDOWN_HEADER_PX + (row + 0.5) * DROPDOWN_ROW_PX });
            }
            else
            {
                await click (this.display, at (this.boxes[kind]));
            }
            await sleep (SETTLE_MS);
            const after = await this.readTrack (track);
            this.lastRead[track] = after;
            if (PARAMETER_NAMES.some ((name) => after[name] !== before[name]))
                ++this.counts.pageActionsThatChanged;
        }
        catch (error)
        {
            this.note (`page action ${kind} on track ${track}: ${error.message}`);
        }
    }

    /** Ctrl+S in the main window; counts whether the session file was written. */
    async save()
    {
        const before = statSync (this.run.sessionFile).mtimeMs;
        try
        {
            xdotool (this.display, "windowactivate", "--sync", this.run.mainWindow);
            xdotool (this.display, "key", "ctrl+s");
            await waitUntil ("Ctrl+S saved the session", () => statSync (this.run.sessionFile).mtimeMs !== before, 10000);
            ++this.counts.saves;
        }
        catch (error)
        {
            ++this.counts.savesMissed;
            this.note (`save: ${error.message}`);
        }
    }

    /** A random parameter of each OSC-driven track to a random value, as a control surface would. */
    oscChange()
    {
        for (const track of OSC_DRIVEN)
        {
            const parameters = this.descriptors[track];
            if (! parameters)
                continue;
            const name = pick (PARAMETER_NAMES);
            const { id, lower, upper } = parameters[name];
            const value = SWITCHES.includes (name) ? (nextRandom() < 0.5 ? lower : upper) : lower + nextRandom() * (upper - lower);
            this.lastSent[track][name] = value;
            ++this.counts.oscChanges;
            this.run.osc.send ("/strip/plugin/parameter", track, 1, id, { float: value }).catch (() => {});
        }
    }

    webViewProcesses()
    {
        return this.run.tree().filter ((pid) => pid !== this.run.child.pid && isAlive (pid));
    }

    /** Memory, processes, descriptors, X resources and CPU, now. */
    async sample()
    {
        const ardour = this.run.child.pid;
        const web = this.webViewProcesses();
        const memory = (pid) => { try { return memoryMegabytes (pid); } catch { return { resident: 0, proportional: 0, private: 0, anonymous: 0 }; } };
        const fds = (pid) => { try { return readdirSync (`/proc/${pid}/fd`).length; } catch { return 0; } };
        const sum = (list, f) => list.reduce ((total, pid) => total + f (pid), 0);
        const cpu = (pid) => { try { return cpuSeconds (pid); } catch { return 0; } };
        const now = Date.now();
        const cpuNow = { at: now, ardour: cpu (ardour), audio: audioThreadSeconds (ardour) };
        const window = this.previousCpu && (now - this.previousCpu.at) / 1000;
        const sample = {
            minutes: (now - this.started) / 60000,
            openEditors: this.open.length,
            // Which pair of editors is open: the point of the cycle.
            cyclePoint: this.counts.editorSteps % EDITOR_TRACKS.length,
            ardourRss: memory (ardour).resident, ardourPss: memory (ardour).proportional, ardourUss: memory (ardour).private,
            ardourAnonymous: memory (ardour).anonymous,
            webProcesses: web.length, webNames: [...new Set (web.map (commandName))].join (" "),
            webRss: sum (web, (pid) => memory (pid).resident), webPss: sum (web, (pid) => memory (pid).proportional),
            webUss: sum (web, (pid) => memory (pid).private), webAnonymous: sum (web, (pid) => memory (pid).anonymous),
            webKinds: webViewKinds (web, memory),
            ardourFds: fds (ardour), webFds: sum (web, fds),
            xResources: xResources (this.display, ardour, web),
            ardourCpuPercent: window ? (100 * (cpuNow.ardour - this.previousCpu.ardour)) / window : null,
            audioThreadsPercent: window ? (100 * (cpuNow.audio - this.previousCpu.audio)) / window : null,
            rolling: (await this.run.transportSpeed().catch (() => 0)) !== 0,
            engine: this.run.engineFigures(),
        };
        this.previousCpu = cpuNow;
        this.samples.push (sample);
        // Everything a sample saw, for finding afterwards who grew: its figures per X client and per
        // process, one line of JSON a sample.
        appendFileSync (SAMPLES_FILE, JSON.stringify ({ ...sample, web: web.map ((pid) => ({ pid, name: commandName (pid), ...memory (pid),
                                                                                             fds: fds (pid) })) }) + "\n");
        console.log (`# ${sample.minutes.toFixed (1)} min: Ardour PSS ${sample.ardourPss.toFixed (1)} MB, web views ${sample.webProcesses} `
                     + `(PSS ${sample.webPss.toFixed (1)} MB), fds ${sample.ardourFds}+${sample.webFds}, X ${sample.xResources.ours} ours of ${sample.xResources.total}, `
                     + `CPU ${sample.ardourCpuPercent?.toFixed (0) ?? "-"} % (audio threads ${sample.audioThreadsPercent?.toFixed (0) ?? "-"} %), `
                     + `xruns ${sample.engine?.xruns ?? "-"}, DSP ${sample.engine?.dspLoadPercent?.toFixed (0) ?? "-"} % (late looks ${sample.engine?.lateLooks ?? "-"})`
                     + `${sample.rolling ? "" : ", transport STOPPED"}`);
    }

    /** Runs the day: returns when the time is up. */
    async play (minutes)
    {
        const end = this.started + minutes * 60000;
        const osc = doing ("osc") ? setInterval (() => this.oscChange(), OSC_CHANGE_MS) : null;
        let nextStep = Date.now(), nextPage = Date.now() + PAGE_ACTION_MS, nextSave = Date.now() + SAVE_MS;
        try
        {
            while (Date.now() < end && this.run.state() === "running")
            {
                await sleep (Math.max (0, nextStep - Date.now()));
                nextStep += EDITOR_STEP_MS;
                await this.editorStep();
                if (this.counts.editorSteps % SAMPLE_EVERY_STEPS === 1)
                    await this.sample();
                if (doing ("page") && Date.now() >= nextPage)
                {
                    nextPage += PAGE_ACTION_MS;
                    await this.pageAction();
                }
                if (doing ("save") && Date.now() >= nextSave)
                {
                    nextSave += SAVE_MS;
                    await this.save();
                }
                // A step that took longer than its slot does not make the next ones pile up.
                nextStep = Math.max (nextStep, Date.now());
            }
        }
        finally
        {
            clearInterval (osc);
        }
    }
}

/** The web-view processes by kind: the JUCE helper that holds the web view (named after its
    temporary executable), WebKit's web process and its network process. Each editor has one of
    each, so their sums at the same point of the cycle compare like with like:
    kind → { processes, pss, uss, anonymous } in MB. */
function webViewKinds (pids, memory)
{
    const kinds = {};
    for (const pid of pids)
    {
        const name = commandName (pid);
        const kind = name.startsWith ("temp_") ? "JUCE helper" : name.startsWith ("WebKitWebProces") ? "WebKitWebProcess"
                     : name.startsWith ("WebKitNetworkPr") ? "WebKitNetworkProcess" : name;
        const { proportional, private: unique, anonymous } = memory (pid);
        const entry = (kinds[kind] ??= { processes: 0, pss: 0, uss: 0, anonymous: 0 });
        entry.processes += 1;
        entry.pss += proportional;
        entry.uss += unique;
        entry.anonymous += anonymous;
    }
    return kinds;
}

/** CPU seconds of Ardour's threads that run the audio: the backend's process thread ("audioengine")
    and, where Ardour starts them, its realtime workers ("RT-..."), the threads that run the plug-ins. */
function audioThreadSeconds (pid)
{
    let seconds = 0;
    try
    {
        for (const task of readdirSync (`/proc/${pid}/task`))
        {
            const name = readFileSync (`/proc/${pid}/task/${task}/comm`, "utf8").trim();
            if (! AUDIO_THREAD.test (name))
                continue;
            const stat = readFileSync (`/proc/${pid}/task/${task}/stat`, "utf8");
            const fields = stat.slice (stat.lastIndexOf (")") + 2).split (" ");
            seconds += (Number (fields[11]) + Number (fields[12])) / 100;
        }
    }
    catch { /* Ardour is gone */ }
    return seconds;
}

/** The X server's resources, whose they are: { total, ours, others: { name → count }, pixmapMegabytes,
    clients }. Ours are the plug-in's connections inside Ardour (unnamed: they name no window of
    their own) and the web-view processes'; the others are Ardour's own GTK connection (named by its
    main window), the window manager's and the server's. xrestop tells a client's process only from
    its windows' _NET_WM_PID, which a plug-in's connection does not always have; a client of no
    known process that is not the server's is counted as ours, so that nothing of ours escapes. */
function xResources (display, ardourPid, webPids)
{
    try
    {
        const clients = xClients (display).filter ((client) => client.name !== "xrestop");
        const whose = (client) =>
        {
            if (client.base === 0)
                return "X server";
            if (client.name === "Openbox")
                return "window manager";
            if (client.pid === ardourPid && /Ardour$/.test (client.name))
                return "Ardour";
            if (client.pid === null || client.pid === ardourPid || webPids.includes (client.pid))
                return "ours";
            return client.name || `process ${client.pid}`;
        };
        const byOwner = {};
        for (const client of clients)
            byOwner[whose (client)] = (byOwner[whose (client)] ?? 0) + client.total;
        const { ours = 0, ...others } = byOwner;
        return { total: clients.reduce ((sum, c) => sum + c.total, 0), ours, others,
                 pixmapMegabytes: clients.reduce ((sum, c) => sum + c.pixmapMegabytes, 0), clients };
    }
    catch (error)
    {
        return { total: NaN, ours: NaN, others: {}, error: error.message, clients: [] };
    }
}

/** Least-squares slope of y over x, with a level of its own for each group: samples are taken
    every 30 s and the editor cycle takes 40 s, so each sample finds one of four pairs of editors
    open, and each pair is only comparable with itself. */
function slope (points)
{
    const groups = new Map();
    for (const p of points)
        groups.set (p.group ?? 0, [...(groups.get (p.group ?? 0) ?? []), p]);
    let sxy = 0, sxx = 0;
    for (const members of groups.values())
    {
        const mx = members.reduce ((s, p) => s + p.x, 0) / members.length, my = members.reduce ((s, p) => s + p.y, 0) / members.length;
        sxx += members.reduce ((s, p) => s + (p.x - mx) ** 2, 0);
        sxy += members.reduce ((s, p) => s + (p.x - mx) * (p.y - my), 0);
    }
    return sxx === 0 ? NaN : sxy / sxx;
}

// --- the end -------------------------------------------------------------------------------------------

/** What each track's parameters must read at the end, by who last set them. */
function expectedValues (soak)
{
    const expected = {};
    for (const track of TRACKS)
    {
        const descriptors = soak.descriptors[track];
        const within = (name, value, tolerance) => ({ value, tolerance: tolerance * (descriptors[name].upper - descriptors[name].lower) });
        expected[track] = {};
        if (AUTOMATED.includes (track))
            for (const [name, fractions] of Object.entries (PLATEAUS))
            {
                const { lower, upper } = descriptors[name];
                expected[track][name] = { ...within (name, lower + fractions[0] * (upper - lower), SET_VALUE_TOLERANCE), by: "automation" };
            }
        if (OSC_DRIVEN.includes (track))
            for (const [name, value] of Object.entries (soak.lastSent[track]))
                expected[track][name] = { ...within (name, value, SET_VALUE_TOLERANCE), by: "OSC" };
        if (PAGE_DRIVEN.includes (track) && soak.lastRead[track])
            for (const [name, value] of Object.entries (soak.lastRead[track]))
                expected[track][name] = { ...within (name, value, RESTORED_TOLERANCE), by: "the page" };
    }
    return expected;
}

/** Mismatches between what Ardour reads and what is expected: [text]. */
function compare (read, expected, what)
{
    const mismatches = [];
    for (const track of TRACKS)
        for (const [name, { value, tolerance, by }] of Object.entries (expected[track]))
            if (! (Math.abs (read[track][name] - value) <= tolerance))
                mismatches.push (`${what}: track ${track} (${formatOf (track)}) ${name} reads ${read[track][name]}, last set by ${by} to ${value}`);
    return mismatches;
}

async function readAll (run)
{
    const values = {};
    for (const track of TRACKS)
    {
        const parameters = await run.parameters (track, 1);
        values[track] = Object.fromEntries (PARAMETER_NAMES.map ((name) => [name, parameters[name]?.value]));
    }
    return values;
}

// A figure that needs more of a run than there was is neither: "n/a".
const mark = (ok) => (ok === null ? "n/a " : ok ? "PASS" : "FAIL");
const figure = (value, digits = 1) => (Number.isFinite (value) ? value.toFixed (digits) : "n/a");

async function main()
{
    const scratch = mkdtempSync (path.join (tmpdir(), "halvard-soak-"));
    const runs = [];
    let desktop = null;
    const cleanUp = () =>
    {
        for (const run of runs.splice (0))
            run.stop();
        desktop?.stop();
        desktop = null;
        rmSync (scratch, { recursive: true, force: true });
    };
    process.on ("exit", cleanUp);
    for (const signal of ["SIGINT", "SIGTERM"])
        process.once (signal, () => { cleanUp(); process.exit (1); });
    useScratchToolsHome (scratch);
    mkdirSync (ARTIFACTS_DIR, { recursive: true });
    writeFileSync (SAMPLES_FILE, "");

    const boxes = await elementBoxes (SELECTORS);
    const prepared = await prepare (scratch);
    desktop = await startDesktop();
    const ardourOptions = { scratch, desktop, runs, vst3Dir: prepared.vst3Dir, lv2Folder: prepared.lv2Folder,
                            sessionName: prepared.sessionName, pluginGuiBehavior: "PluginGUIDestroyAny", bufferSize: BUFFER_SIZE,
                            engineFigures: true,
                            // Ardour may mark the session modified ("*" before its name) once the LV2 has loaded.
                            mainWindowTitle: `\\*?${prepared.sessionName} - Ardour` };
    const results = [];
    const result = (name, ok, detail, asserted = true) => results.push ({ name, ok, detail, asserted });

    const run = await Ardour.start ("soak", { ...ardourOptions, home: prepared.home, session: prepared.session });
    const soak = new Soak (run, boxes);
    for (const track of TRACKS)
        await soak.readTrack (track);
    await run.osc.send ("/loop_location", 0, LOOP_FRAMES);
    await run.osc.send ("/loop_toggle");
    await run.waitForTransport (true, "the loop plays", 10000);
    await soak.findStrips();
    console.log (`# soak: ${MINUTES} min of Ardour ${BUFFER_SIZE} frames at ${SAMPLE_RATE} Hz, eight tracks, started ${new Date().toISOString()}`);

    await soak.play (MINUTES);
    const playedMinutes = (Date.now() - soak.started) / 60000;
    const aliveAfterPlay = run.state() === "running";

    // Every open page still paints, Ardour still answers; then every editor closes.
    const unpainted = [];
    for (const track of soak.open)
        if (! screenShowsPage (desktop.display, soak.editors[track]))
            unpainted.push (track);
    const answers = aliveAfterPlay && (await run.transportSpeed().then (() => true, () => false));
    const webBeforeClosing = soak.webViewProcesses();
    const webAnswering = webBeforeClosing.filter ((pid) => isAlive (pid) && readFileSync (`/proc/${pid}/stat`, "utf8").split (") ")[1][0] !== "T");
    result ("Ardour runs to the end and answers on OSC", answers, run.state());
    result ("every web-view process still runs at the end, every open page still paints",
            webAnswering.length === webBeforeClosing.length && unpainted.length === 0,
            `${webAnswering.length} of ${webBeforeClosing.length} processes, pages not painting: ${unpainted.join (", ") || "none"}`);
    result ("editors opened and closed on every step", soak.counts.editorFailures === 0,
            `${soak.counts.editorSteps} steps, ${soak.counts.editorFailures} failed`);
    result ("every Ctrl+S saved the session", soak.counts.savesMissed === 0, `${soak.counts.saves} saves, ${soak.counts.savesMissed} missed`);

    for (const track of [...soak.open])
        await soak.closeEditor (track).catch ((error) => soak.note (error.message));
    await waitUntil ("every web-view process has ended", () => soak.webViewProcesses().length === 0, WEB_VIEW_GONE_MS).catch (() => {});
    const left = soak.webViewProcesses();
    result ("no web-view process is left with every editor closed", left.length === 0, run.describe (left) || "none");

    // Stop on a known spot of the automation and read what every track holds.
    await run.osc.send ("/transport_stop");
    await run.waitForTransport (false, "the transport stops").catch ((error) => soak.note (error.message));
    await run.osc.send ("/locate", FINAL_PLAYHEAD, 0);
    await sleep (2000);
    const expected = expectedValues (soak);
    const final = await readAll (run);
    const beforeQuit = compare (final, expected, "before quitting");

    let quitCleanly = true, quitDetail = "exit code 0";
    try
    {
        await run.quit();
        await assertNothingLeft (run);
    }
    catch (error)
    {
        quitCleanly = false;
        quitDetail = error.message;
    }
    result ("Ardour saves and quits cleanly, leaving no process or helper file behind", quitCleanly, quitDetail);

    // A new Ardour on the saved session and home.
    // Ardour keeps an OSC value as it was sent, the plug-in on its step: a reopened session shows the step.
    const restoredTolerance = (track) => (OSC_DRIVEN.includes (track) ? SET_VALUE_TOLERANCE : RESTORED_TOLERANCE);
    const restoredExpectation = Object.fromEntries (TRACKS.map ((track) => [track, Object.fromEntries (PARAMETER_NAMES.map ((name) =>
        [name, { value: final[track][name], by: "the last session",
                 tolerance: restoredTolerance (track) * (soak.descriptors[track][name].upper - soak.descriptors[track][name].lower) }]))]));
    let afterReopen = ["the session did not reopen"];
    let presetProblems = ["the session did not reopen"];
    try
    {
        const reopened = await Ardour.start ("reopened", { ...ardourOptions, home: path.join (run.root, "home"), session: run.sessionDir });
        await reopened.osc.send ("/locate", FINAL_PLAYHEAD, 0);
        await sleep (2000);
        const restored = await readAll (reopened);
        afterReopen = [...compare (restored, expected, "after reopening"), ...compare (restored, restoredExpectation, "after reopening")];
        await reopened.quit();
        await assertNothingLeft (reopened);
        const files = presetFiles (path.join (reopened.root, "home"));
        presetProblems = [];
        for (const name of new Set ([...Object.keys (files), ...Object.keys (prepared.expectedPresets)]))
            if (! files[name] || ! prepared.expectedPresets[name] || ! files[name].equals (prepared.expectedPresets[name]))
                presetProblems.push (`${name}: ${! files[name] ? "missing" : ! prepared.expectedPresets[name] ? "unexpected" : "changed"}`);
    }
    catch (error)
    {
        afterReopen.push (error.message);
    }
    result ("every instance's seven parameters hold their last values before quitting and in a new Ardour",
            beforeQuit.length === 0 && afterReopen.length === 0,
            [...beforeQuit, ...afterReopen].join ("\n      ") || `${TRACKS.length} tracks × ${PARAMETER_NAMES.length} parameters`);
    result ("factory and user preset files are byte for byte as expected", presetProblems.length === 0,
            presetProblems.join (", ") || `${Object.keys (prepared.expectedPresets).length} files`);

    // The figures. Every slope is over the samples after the first minutes, each point of the
    // editor cycle with a level of its own.
    const settled = soak.samples.filter ((s) => s.minutes >= SLOPE_AFTER_MINUTES);
    const enough = settled.length >= 3;
    const perHour = (value) => slope (settled.map ((s) => ({ x: s.minutes / 60, y: value (s), group: s.cyclePoint })));
    const growth = (value) => `${figure (perHour (value), 2)} MB/h`;
    const atMost = (value) => (enough ? perHour (value) <= SLOPE_LIMIT_MB_PER_HOUR : null);
    const over = ` over ${settled.length} samples`;
    result (`Ardour's PSS grows at most ${SLOPE_LIMIT_MB_PER_HOUR} MB/h after ${SLOPE_AFTER_MINUTES} min`, atMost ((s) => s.ardourPss),
            growth ((s) => s.ardourPss) + over, ! CI);
    // A proportional share moves whenever a process that maps the same pages comes or goes, which
    // editors opening and closing do all the time, and so do other programs on a shared machine.
    // The unique set (pages no other process maps) moves less; the anonymous memory (heap and
    // stacks) not at all: that is where a leak shows.
    result ("Ardour's USS and anonymous memory", atMost ((s) => s.ardourAnonymous),
            `${growth ((s) => s.ardourUss)} and ${growth ((s) => s.ardourAnonymous)}${over}`, false);
    result (`the web views' PSS grows at most ${SLOPE_LIMIT_MB_PER_HOUR} MB/h after ${SLOPE_AFTER_MINUTES} min`, atMost ((s) => s.webPss),
            growth ((s) => s.webPss) + over, ! CI);
    result ("the web views' USS and anonymous memory", atMost ((s) => s.webAnonymous),
            `${growth ((s) => s.webUss)} and ${growth ((s) => s.webAnonymous)}${over}`, false);
    const kinds = [...new Set (settled.flatMap ((s) => Object.keys (s.webKinds)))].sort();
    for (const kind of kinds)
    {
        const of = (key) => (s) => s.webKinds[kind]?.[key] ?? 0;
        result (`the web views' ${kind} processes' PSS, USS and anonymous memory`, atMost (of ("anonymous")),
                `${growth (of ("pss"))}, ${growth (of ("uss"))} and ${growth (of ("anonymous"))}${over}`, false);
    }
    const flat = (name, value, margin) =>
    {
        const values = settled.map (value);
        const perHourGrowth = perHour (value);
        const span = settled.length > 0 ? (settled.at (-1).minutes - settled[0].minutes) / 60 : 0;
        return { ok: enough ? perHourGrowth * span <= margin : null,
                 detail: `${values[0] ?? "n/a"} at ${SLOPE_AFTER_MINUTES} min, ${values.at (-1) ?? "n/a"} at the end, `
                         + `${figure (perHourGrowth, 1)} per hour` + (margin === null ? "" : ` (at most ${margin} over the run)`) };
    };
    const fdsFlat = flat ("fds", (s) => s.ardourFds + s.webFds, FLAT_MARGIN.fds);
    result ("open file descriptors (Ardour and web views) stay flat", fdsFlat.ok, fdsFlat.detail, ! CI);
    const xFlat = flat ("X", (s) => s.xResources.ours, FLAT_MARGIN.xResources);
    result ("X resources of the plug-in's connections in Ardour and of the web views stay flat", xFlat.ok, xFlat.detail, ! CI);
    // Other clients' resources are theirs to keep; shown so that a growth there is seen.
    for (const owner of [...new Set (settled.flatMap ((s) => Object.keys (s.xResources.others)))].sort())
        result (`X resources of ${owner} (not ours)`, true, flat (owner, (s) => s.xResources.others[owner] ?? 0, null).detail, false);
    const audio = soak.samples.map ((s) => s.audioThreadsPercent).filter (Number.isFinite);
    result ("DSP load (CPU of Ardour's audio threads, per cent of one core)", true,
            `mean ${figure (audio.reduce ((s, v) => s + v, 0) / audio.length)}, max ${figure (Math.max (...audio))}`, false);
    // Ardour's own count and its DSP load, read by its Lua callback. The dummy backend counts no
    // xruns: a cycle that ends late shows as a DSP load of 100 % or more. Where cycles were late,
    // the samples show the audio threads' CPU beside it (Halvard's eight instances are nearly all
    // the processing there is): a load far above that CPU is time the threads spent waiting for a
    // core, the machine's share rather than ours.
    const counted = soak.samples.filter ((s) => Number.isFinite (s.engine?.xruns));
    const during = (key) => (counted.length > 0 ? counted.at (-1).engine[key] - counted[0].engine[key] : NaN);
    const xruns = during ("xruns"), lateLooks = during ("lateLooks"), looks = during ("looks");
    const late = [];
    for (let i = 1; i < counted.length; ++i)
    {
        const now = counted[i], before = counted[i - 1];
        if (now.engine.lateLooks > before.engine.lateLooks || now.engine.xruns > before.engine.xruns)
            late.push (`${figure (now.minutes)} min (${now.engine.lateLooks - before.engine.lateLooks} late, `
                       + `audio threads ${figure (now.audioThreadsPercent, 0)} % CPU)`);
    }
    result ("no xruns: none counted by Ardour, no late cycle seen", counted.length > 1 ? xruns === 0 && lateLooks === 0 : null,
            counted.length === 0 ? "Ardour's callback never reported"
                                 : `${xruns} xruns counted; ${lateLooks} of ${looks} looks at the DSP load (10 a second) found a late cycle; `
                                   + `highest DSP load ${figure (counted.at (-1).engine.highestDspLoadPercent, 0)} %`
                                   + (late.length > 0 ? `; late around ${late.slice (0, 20).join (", ")}` : ""), ! CI);
    result ("the loop played throughout", soak.samples.every ((s) => s.rolling), `${soak.samples.filter ((s) => ! s.rolling).length} samples stopped`, ! CI);

    console.log (`\nSoak report: ${figure (playedMinutes)} min of play (asked for ${MINUTES}), ${soak.counts.editorSteps} editor steps, `
                 + `${soak.counts.pageActions} page actions (${soak.counts.pageActionsThatChanged} changed a value), ${soak.counts.saves} saves, `
                 + `${soak.counts.oscChanges} OSC changes\n`);
    console.log ("samples (min, open editors, Ardour RSS/PSS/USS MB, web-view processes, web RSS/PSS/USS MB, fds Ardour+web, "
                 + "X resources ours/all, X pixmap MB, Ardour CPU %, audio threads CPU %, Ardour's xruns, Ardour's DSP load % / late looks so far):");
    for (const s of soak.samples)
        console.log (`  ${figure (s.minutes)}\t${s.openEditors}\t${figure (s.ardourRss)}/${figure (s.ardourPss)}/${figure (s.ardourUss)}\t`
                     + `${s.webProcesses}\t${figure (s.webRss)}/${figure (s.webPss)}/${figure (s.webUss)}\t${s.ardourFds}+${s.webFds}\t`
                     + `${s.xResources.ours}/${s.xResources.total}\t${figure (s.xResources.pixmapMegabytes, 2)}\t`
                     + `${figure (s.ardourCpuPercent, 0)}\t${figure (s.audioThreadsPercent, 0)}\t${s.engine?.xruns ?? "n/a"}\t`
                     + `${figure (s.engine?.dspLoadPercent, 0)}/${s.engine?.lateLooks ?? "n/a"}`);
    console.log (`web-view processes seen: ${soak.samples.at (-1)?.webNames ?? "none"}; every sample whole: ${SAMPLES_FILE}\n`);
    for (const { name, ok, detail, asserted } of results)
        console.log (`${asserted ? mark (ok) : `${mark (ok).trim()} (not asserted)`}  ${name}: ${detail}`);
    if (soak.problems.length > 0)
        console.log (`\nalong the way:\n  ${soak.problems.join ("\n  ")}`);
    const failed = results.filter ((r) => r.asserted && r.ok !== true);
    console.log (failed.length === 0 ? "\nsoak: PASS" : `\nsoak: FAIL (${failed.map ((r) => r.name).join ("; ")})`);
    return failed.length === 0 ? 0 : 1;
}

main().then ((status) => process.exit (status), (error) =>
{
    console.error (`soak: ${error.stack ?? error.message}`);
    process.exit (1);
});
