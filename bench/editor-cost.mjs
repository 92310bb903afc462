// Measures the real editor in a JUCE host under Xvfb, all of the editor's processes counted
// together (the host and the web view's processes, from /proc accounting), at each display scale
// asked for: 1x, and 2x (a settings daemon serving a 2x desktop, the host scaling its GUI by 200 %,
// the page drawn at the device's resolution). Each run measures:
//   - CPU with no editor, for silence, a loud sine and a full-scale block every 100 ms: the floor;
//   - open time: from asking the host to open the editor to the first fully painted page, over
//     cold opens (the editor closed, its processes gone, in between);
//   - CPU and painted frames per second with the editor open, for the same three materials
//     (silence once the meters settled, the sine while its history fills and scrolls, the blocks
//     that move the meters and the history with every push);
//   - in the first run only: CPU with the editor hidden by the host (its window unmapped, the
//     editor kept, as DAWs do when a plug-in window is closed), and memory.
// What the editor adds is the open figure less the floor for the same material. After the runs it
// prints the median of each figure over the runs. The host plays in real time in 512-frame blocks;
// each window follows a few seconds of warm-up. Figures only; nothing is asserted.
//
// Beside ours, in the same run and the same kind of host (PeerEditorSession: the same host program
// built with JUCE's LV2 hosting), it measures the native editors of two Linux compressors, x42 darc
// and LSP Compressor, the same way (their open time is left out: the page probe knows only ours).
// Their Debian packages are installed for the run and purged after it, unless they were there
// before; --peers none leaves them out.
//
//   node bench/editor-cost.mjs [--runs 3] [--scales 1,2] [--seconds 10] [--opens 5] [--hidden 30] [--opens-only]
//                              [--peers darc,lsp]
//
// Run after a build of the benchmark targets and of PeerEditorSession (which only a build that
// names it makes), as root or with sudo for the peers' packages, under the build lock, on a
// machine as quiet as can be.
import { execFile, execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { parseArgs } from "node:util";
import { EditorSession, startVirtualScreen, startSettingsDaemon, freshHome, screenShowsPage, sleep, processTree,
         xdotool, cpuSeconds, memoryMegabytes, commandName, DESKTOP_SETTINGS, BUILD_DIR } from "../tests/editor/session.mjs";

const { values: options } = parseArgs ({ options: {
    runs: { type: "string", default: "3" },
    scales: { type: "string", default: "1,2" },
    seconds: { type: "string", default: "10" },
    opens: { type: "string", default: "5" },
    hidden: { type: "string", default: "30" },
    "opens-only": { type: "boolean", default: false },
    peers: { type: "string", default: "darc,lsp" },
} });
const OPENS_ONLY = options["opens-only"];
const RUNS = Number (options.runs);
const SCALES = options.scales.split (",").map (Number);
const WINDOW_SECONDS = Number (options.seconds);
const OPENS = Number (options.opens);
const WARM_UP_SECONDS = 3;
// The page's history holds ten seconds of readings; after that much unchanged input it is settled.
const SETTLE_SECONDS = 11;
const PULSE_EVERY_MS = 100;
const PULSE_BLOCK_FRAMES = 512;
// Longer, since the web view's share is counted in 10 ms clock ticks; 0 leaves it out.
const HIDDEN_WINDOW_SECONDS = Number (options.hidden);
const SCREEN_PROBE = path.join (BUILD_DIR, "ScreenProbe");

// Other compressors' own editors, as LV2 plug-ins from Debian's packages.
const PEERS = {
    darc: { label: "x42 darc (LV2)", uri: "http://gareus.org/oss/lv2/darc#stereo", debianPackage: "x42-plugins" },
    lsp: { label: "LSP Compressor (LV2)", uri: "http://lsp-plug.in/plugins/lv2/compressor_stereo", debianPackage: "lsp-plugins-lv2" },
};
const PEER_HOST = "PeerEditorSession";
// A native editor paints in one go; this is ample before its frames are counted.
const PEER_SETTLE_MS = 2000;
const peersAskedFor = OPENS_ONLY || options.peers === "none" ? [] : options.peers.split (",");
for (const name of peersAskedFor)
    if (! (name in PEERS))
        throw new Error (`unknown peer ${name}: one of ${Object.keys (PEERS).join (", ")}`);

const MATERIALS = {
    silence: { label: "silence", start: (host, seconds) => host.send (`play ${seconds} 0`) },
    sine: { label: "loud sine", start: (host, seconds) => host.send (`play ${seconds} 1.0`) },
    pulses: { label: `a full-scale block every ${PULSE_EVERY_MS} ms`,
              start: (host, seconds) => host.send (`pulses ${seconds} ${PULSE_BLOCK_FRAMES} ${PULSE_EVERY_MS}`) },
};

const median = (values) => [...values].sort ((a, b) => a - b)[Math.floor (values.length / 2)];

/** Frames painted on the display over `seconds`: { frames, rectangles, pixels }. */
function countFrames (display, seconds)
{
    return new Promise ((resolve) =>
    {
        if (! existsSync (SCREEN_PROBE))
            return resolve (null);
        execFile (SCREEN_PROBE, ["frames", String (seconds)], { env: { ...process.env, DISPLAY: display } }, (error, stdout) =>
        {
            if (error)
                return resolve (null);
            const [frames, rectangles, pixels] = stdout.trim().split (" ").map (Number);
            resolve ({ frames, rectangles, pixels });
        });
    });
}

/** Measures one host on one display: the scale's runs, each a record of figures. */
class Measurement
{
    /** `ownPage`: the host shows our page, whose first paint and helpers are known; a peer's are not. */
    constructor (screen, host, { ownPage = true } = {})
    {
        this.screen = screen;
        this.host = host;
        this.ownPage = ownPage;
    }

    helpers()
    {
        return processTree (this.host.pid).slice (1);
    }

    async cpuOver (seconds)
    {
        const total = () => cpuSeconds (this.host.pid) + this.helpers().reduce ((sum, pid) => sum + cpuSeconds (pid), 0);
        const hostBefore = cpuSeconds (this.host.pid), before = total();
        const [painted] = await Promise.all ([countFrames (this.screen.display, seconds), sleep (seconds * 1000)]);
        const hostSeconds = cpuSeconds (this.host.pid) - hostBefore, allSeconds = total() - before;
        return { seconds, all: allSeconds, host: hostSeconds, percent: 100 * allSeconds / seconds,
                 webViewPercent: 100 * (allSeconds - hostSeconds) / seconds,
                 fps: painted ? painted.frames / seconds : NaN,
                 pixelsPerFrame: painted && painted.frames > 0 ? painted.pixels / painted.frames : 0 };
    }

    /** Plays `material` long enough for the window, warms up, and measures. */
    async measure (material, { warmUp = WARM_UP_SECONDS, seconds = WINDOW_SECONDS } = {})
    {
        await MATERIALS[material].start (this.host, warmUp + seconds + 2);
        await sleep (warmUp * 1000);
        return this.cpuOver (seconds);
    }

    async openUntilPainted()
    {
        const opening = Date.now();
        const editor = await this.host.open();
        // The probe reads the screen every 5 ms; a screenshot tool takes a hundred.
        if (existsSync (SCREEN_PROBE))
        {
            const area = [editor.x, editor.y, editor.width, editor.height].map ((v) => String (Math.round (v)));
            await new Promise ((resolve, reject) => execFile (SCREEN_PROBE, ["painted", ...area, "30"],
                                                              { env: { ...process.env, DISPLAY: this.screen.display } },
                                                              (error) => (error ? reject (error) : resolve())));
        }
        else
        {
            while (! screenShowsPage (this.screen.display, editor))
                await sleep (20);
        }
        return Date.now() - opening;
    }

    /** Closes the editor and returns how long its web view's processes outlived it. */
    async closeAndWaitForHelpers()
    {
        await this.host.send ("close");
        const closed = Date.now();
        while (this.helpers().length > 0 && Date.now() - closed < 15000)
            await sleep (20);
        return Date.now() - closed;
    }

    async run (first)
    {
        const figures = { floor: {}, open: {} };
        await this.host.send ("play 0 0");
        for (const material of OPENS_ONLY ? [] : Object.keys (MATERIALS))
            figures.floor[material] = await this.measure (material);
        await this.host.send ("play 0 0");

        const openTimes = [], lingerTimes = [];
        if (! this.ownPage)
        {
            await this.host.open();
            await sleep (PEER_SETTLE_MS);
        }
        for (let i = 0; this.ownPage && i < OPENS; ++i)
        {
            if (i > 0)
                lingerTimes.push (await this.closeAndWaitForHelpers());
            openTimes.push (await this.openUntilPainted());
        }
        figures.openTimes = openTimes;
        figures.lingerTimes = lingerTimes;

        if (OPENS_ONLY)
        {
            await this.closeAndWaitForHelpers();
            return figures;
        }

        figures.open.silence = await this.measure ("silence", { warmUp: SETTLE_SECONDS });
        figures.open.sine = await this.measure ("sine");
        figures.open.pulses = await this.measure ("pulses");

        if (first && this.ownPage && HIDDEN_WINDOW_SECONDS > 0)
        {
            await MATERIALS.sine.start (this.host, HIDDEN_WINDOW_SECONDS + 10);
            const hostWindow = await this.host.send ("window");
            xdotool (this.screen.display, "windowunmap", "--sync", hostWindow);
            await sleep (1000);
            figures.hidden = await this.cpuOver (HIDDEN_WINDOW_SECONDS);
            figures.hiddenFloor = figures.floor.sine;
            xdotool (this.screen.display, "windowmap", "--sync", hostWindow);
            await sleep (1000);
            this.reportMemory();
        }

        await this.closeAndWaitForHelpers();
        await this.host.send ("play 0 0");
        return figures;
    }

    reportMemory()
    {
        // Resident memory counts each shared library's pages in every process that maps them (most of
        // WebKit's is library code shared by the web view's processes); the proportional share counts
        // them once in all, and the anonymous part is each process's own heap.
        const total = { resident: 0, proportional: 0, anonymous: 0 };
        for (const pid of this.helpers())
        {
            let memory;
            try
            {
                memory = memoryMegabytes (pid);
            }
            catch
            {
                continue; // a short-lived helper of the web view's, gone meanwhile
            }
            for (const key of Object.keys (total))
                total[key] += memory[key];
            console.log (`  memory: ${commandName (pid)} (pid ${pid}) ${memory.resident.toFixed (1)} MB resident, `
                         + `${memory.proportional.toFixed (1)} MB proportional, ${memory.anonymous.toFixed (1)} MB anonymous`);
        }
        console.log (`  memory: web view processes together ${total.resident.toFixed (1)} MB resident, `
                     + `${total.proportional.toFixed (1)} MB proportional, ${total.anonymous.toFixed (1)} MB anonymous; `
                     + `host ${memoryMegabytes (this.host.pid).resident.toFixed (1)} MB resident`);
    }
}

const describe = (cpu) => `${cpu.all.toFixed (2)} s CPU over ${cpu.seconds} s (${cpu.percent.toFixed (1)} % of a core; `
                         + `web view processes ${cpu.webViewPercent.toFixed (2)} %), ${cpu.fps.toFixed (1)} frames/s`
                         + (cpu.fps > 0 ? ` of ${Math.round (cpu.pixelsPerFrame)} px` : "");

function reportRun (run, index)
{
    console.log (`  run ${index + 1}:`);
    for (const material of Object.keys (run.open))
    {
        const open = run.open[material], floor = run.floor[material];
        console.log (`    ${MATERIALS[material].label}: no editor ${describe (floor)}`);
        console.log (`    ${MATERIALS[material].label}: editor open ${describe (open)}; adds ${(open.percent - floor.percent).toFixed (1)} %`);
    }
    if (run.openTimes.length > 0)
        console.log (`    open to fully painted page: ${run.openTimes.join (", ")} ms (median ${median (run.openTimes)} ms); `
                     + `web view processes gone after closing: ${run.lingerTimes.join (", ")} ms`);
    if (run.hidden)
        console.log (`    editor hidden by the host, loud sine: ${describe (run.hidden)}; adds `
                     + `${(run.hidden.percent - run.hiddenFloor.percent).toFixed (2)} %`);
}

function reportMedians (scale, runs, label)
{
    const of = (pick) => median (runs.map (pick));
    console.log (`${label}, scale ${scale}x, medians of ${runs.length} run(s):`);
    for (const material of Object.keys (runs[0].open))
    {
        const added = of ((run) => run.open[material].percent - run.floor[material].percent);
        console.log (`  ${MATERIALS[material].label}: the editor adds ${added.toFixed (1)} % of a core `
                     + `(${of ((run) => run.open[material].percent).toFixed (1)} % open, ${of ((run) => run.floor[material].percent).toFixed (1)} % closed), `
                     + `${of ((run) => run.open[material].fps).toFixed (1)} frames/s`);
    }
    if (runs[0].openTimes.length > 0)
        console.log (`  open to fully painted page: median ${of ((run) => median (run.openTimes))} ms (median of ${OPENS} opens)`);
}

const asRoot = (command) => (process.getuid() === 0 ? command : ["sudo", ...command]);
const installedPackages = () =>
    new Set (execFileSync ("dpkg-query", ["-W", "-f=${Package}:${Architecture} ${db:Status-Status}\\n"], { encoding: "utf8" })
                 .split ("\n").filter ((line) => line.endsWith (" installed")).map ((line) => line.split (" ")[0]));
const apt = (...args) =>
{
    const [command, ...rest] = asRoot (["apt-get", ...args]);
    execFileSync (command, rest, { stdio: ["ignore", "ignore", "inherit"], env: { ...process.env, DEBIAN_FRONTEND: "noninteractive" } });
};

/** Installs the peers' packages; returns every package that this brought (their libraries too),
    to purge after the run, so that the machine is left with exactly what it had. */
function installPeers (names)
{
    if (names.length === 0)
        return [];
    const before = installedPackages();
    apt ("install", "-y", "--no-install-recommends", ...new Set (names.map ((name) => PEERS[name].debianPackage)));
    return [...installedPackages()].filter ((name) => ! before.has (name));
}

function purgePeers (debianPackages)
{
    if (debianPackages.length > 0)
        apt ("purge", "-y", ...debianPackages);
}

/** Measures one plug-in's editor in a fresh host on a fresh screen at a scale, and prints the figures. */
async function measureEditor (scale, { label, bundle, host: hostProgram, ownPage })
{
    console.log (`${label}, scale ${scale}x${scale === 1 ? "" : " (a 2x desktop from xsettingsd, host scale 2)"}:`);
    const screen = await startVirtualScreen ({ width: 1920, height: 1080 });
    const daemon = await startSettingsDaemon (screen.display, scale === 1 ? {} : DESKTOP_SETTINGS.gnome2x);
    let host = null;
    try
    {
        host = await EditorSession.start ({ display: screen.display, home: freshHome(), bundle, host: hostProgram });
        await host.scale (scale);
        const measurement = new Measurement (screen, host, { ownPage });
        const runs = [];
        for (let i = 0; i < RUNS; ++i)
        {
            runs.push (await measurement.run (i === 0));
            reportRun (runs.at (-1), i);
        }
        reportMedians (scale, runs, label);
    }
    finally
    {
        await host?.quit();
        daemon.stop();
        screen.stop();
    }
}

const installedForTheRun = installPeers (peersAskedFor);
try
{
    for (const scale of SCALES)
    {
        await measureEditor (scale, { label: "Halvard (VST3)", bundle: process.env.HALVARD_VST3_BUNDLE ?? "", host: "EditorSession", ownPage: true });
        for (const name of peersAskedFor)
            await measureEditor (scale, { label: PEERS[name].label, bundle: PEERS[name].uri, host: PEER_HOST, ownPage: false });
    }
}
finally
{
    purgePeers (installedForTheRun);
}
