// Drives the plug-in's real editor: a virtual X screen, the scriptable VST3 host that loads the
// bundle and shows the editor, the mouse through xdotool and screenshots through ImageMagick.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, writeFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { startSession as startPageSession } from "../page/harness.mjs";

const here = path.dirname (fileURLToPath (import.meta.url));
export const REPO_ROOT = path.resolve (here, "../..");
export const BUILD_DIR = process.env.HALVARD_BUILD_DIR ?? path.join (REPO_ROOT, "build");
export const ARTIFACTS_DIR = process.env.HALVARD_ARTIFACTS ?? path.join (BUILD_DIR, "editor-artifacts");
export const sleep = (ms) => new Promise ((resolve) => setTimeout (resolve, ms));

/** The display numbers a suite may take: its own range, unless HALVARD_DISPLAYS ("300-339")
    gives one for every suite, for machines where several people run the suites at once. */
function displayRange (range)
{
    const shared = /^(\d+)-(\d+)$/.exec (process.env.HALVARD_DISPLAYS ?? "");
    return shared ? [Number (shared[1]), Number (shared[2])] : range;
}

/** Starts Xvfb of the given size on the first free display number among `displays` and returns
    { display, stop() }. */
export async function startVirtualScreen ({ width = 1024, height = 768, displays: ownRange = [90, 119] } = {})
{
    const displays = displayRange (ownRange);
    for (let number = displays[0]; number <= displays[1]; ++number)
    {
        if (existsSync (`/tmp/.X11-unix/X${number}`) || existsSync (`/tmp/.X${number}-lock`))
            continue;
        const server = spawn ("Xvfb", [`:${number}`, "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"],
                              { stdio: "ignore" });
        for (let i = 0; i < 50 && ! existsSync (`/tmp/.X11-unix/X${number}`); ++i)
            await sleep (100);
        if (server.exitCode === null && existsSync (`/tmp/.X11-unix/X${number}`))
            return { display: `:${number}`, stop: () => server.kill() };
        server.kill();
    }
    throw new Error ("no free X display for Xvfb");
}

/** How long an X tool may take. Some wait on the window manager or on a client (xdotool's
    "windowactivate --sync" waits for good on a window that never becomes active): a hung tool
    must fail its test, not stall the suite until the runner kills it. */
export const X_TOOL_TIMEOUT_MS = 20000;

/** Runs an X client program (xdotool, xprop, wmctrl, ...) on a display and returns its output. */
export function x11 (display, program, args)
{
    try
    {
        return execFileSync (program, args, { encoding: "utf8", env: { ...process.env, DISPLAY: display },
                                              stdio: ["ignore", "pipe", "pipe"], timeout: X_TOOL_TIMEOUT_MS });
    }
    catch (error)
    {
        if (error.code === "ETIMEDOUT")
            throw new Error (`${program} ${args.join (" ")} did not finish within ${X_TOOL_TIMEOUT_MS / 1000} s`);
        throw error;
    }
}

/** The scriptable host with the plug-in loaded; one command line in, one answer line out. */
export class EditorSession
{
    /** `environment` adds to the host's environment, which the web view's processes inherit. */
    static async start ({ display, home, bundle = process.env.HALVARD_VST3_BUNDLE ?? "", environment = {} })
    {
        const program = path.join (BUILD_DIR, "EditorSession");
        const command = [...(hidingDevelopmentLibraries() ? hideDevelopmentLibraries() : []), program, bundle];
        const child = spawn (command[0], command.slice (1), {
            stdio: ["pipe", "pipe", "pipe"],
            env: { ...process.env, DISPLAY: display, HOME: home,
                   // The virtual screen has no GL: WebKitGTK must draw without compositing.
                   WEBKIT_DISABLE_COMPOSITING_MODE: "1", ...environment },
        });
        const session = new EditorSession (child);
        const first = await session.nextLine (30000);
        if (first !== "ready")
            throw new Error (`host did not start: ${first}\n${session.errors}`);
        session.pid = Number (await session.send ("pid"));
        return session;
    }

    constructor (child)
    {
        this.child = child;
        this.lines = [];
        this.waiters = [];
        this.errors = "";
        this.exit = null;
        createInterface ({ input: child.stdout }).on ("line", (line) =>
        {
            const waiter = this.waiters.shift();
            if (waiter) waiter.resolve (line); else this.lines.push (line);
        });
        child.stderr.on ("data", (chunk) => { this.errors += chunk; });
        // Writing to a host that has gone fails; the exit below reports that.
        child.stdin.on ("error", () => {});
        // A host that crashes answers nothing more: say so at once rather than after a timeout.
        child.once ("exit", (code, signal) =>
        {
            this.exit = signal ?? `exit code ${code}`;
            for (const waiter of this.waiters.splice (0))
                waiter.reject (this.exitError());
        });
    }

    exitError()
    {
        return new Error (`the host ended (${this.exit})\n${this.errors}`);
    }

    nextLine (timeoutMs = 15000)
    {
        if (this.lines.length > 0)
            return Promise.resolve (this.lines.shift());
        if (this.exit !== null)
            return Promise.reject (this.exitError());
        return new Promise ((resolve, reject) =>
        {
            const waiter = { resolve: (line) => { clearTimeout (timer); resolve (line); },
                             reject: (error) => { clearTimeout (timer); reject (error); } };
            const timer = setTimeout (() =>
            {
                // A late answer must not be taken for the next command's.
                this.waiters.splice (this.waiters.indexOf (waiter), 1);
                reject (new Error (`no answer from the host within ${timeoutMs} ms\n${this.errors}`));
            }, timeoutMs);
            this.waiters.push (waiter);
        });
    }

    async send (command, timeoutMs)
    {
        this.child.stdin.write (command + "\n");
        return this.nextLine (timeoutMs);
    }

    /** { normalised, text } of a host parameter by its name. */
    async get (name)
    {
        const [value, ...text] = (await this.send (`get "${name}"`)).split (" ");
        return { normalised: Number (value), text: text.join (" ") };
    }

    async set (name, normalised)
    {
        return this.send (`set "${name}" ${normalised}`);
    }

    /** Opens the editor; returns its screen bounds { x, y, width, height }. */
    async open()
    {
        const answer = await this.send ("open", 30000);
        const [word, x, y, width, height] = answer.split (" ");
        if (word !== "opened")
            throw new Error (answer);
        return { x: Number (x), y: Number (y), width: Number (width), height: Number (height) };
    }

    /** Sets the editor's scale factor as a DAW's GUI scaling does, for this and later editors. */
    async scale (factor)
    {
        const answer = await this.send (`scale ${factor}`);
        if (! answer.startsWith ("scaled"))
            throw new Error (answer);
    }

    /** What the plug-in reported to the host since the last call, oldest first, with the values
        left out: "begin Threshold", "value Threshold", "end Threshold". */
    async edits()
    {
        const answer = await this.send ("edits");
        if (answer === "none")
            return [];
        return answer.split ("; ").map ((entry) => entry.split (" ").slice (0, 2).join (" "));
    }

    async quit()
    {
        if (this.exit !== null)
            return;
        const exited = new Promise ((resolve) => this.child.once ("exit", resolve));
        this.child.stdin.write ("quit\n");
        await Promise.race ([exited, sleep (10000)]);
        if (this.exit === null)
            this.child.kill ("SIGKILL");
    }
}

// A user's desktop has the web view's runtime libraries but not the unversioned names that only
// the -dev packages install. This runs the host in a private mount namespace whose library folder
// is an overlay with whiteouts for those names, so they are gone for that process alone.
const LIBRARY_DIR = "/usr/lib/x86_64-linux-gnu";
export const DEVELOPMENT_NAMES = ["libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so", "libsoup-3.0.so",
                                  "libgtk-3.so", "libglib-2.0.so", "libwebkit2gtk-4.0.so",
                                  "libjavascriptcoregtk-4.0.so", "libsoup-2.4.so"];

export function hidingDevelopmentLibraries()
{
    return process.env.HALVARD_HIDE_DEV_LIBS === "1";
}

function hideDevelopmentLibraries()
{
    const overlay = mkdtempSync (path.join (tmpdir(), "halvard-no-dev-libs-"));
    // The overlay is mounted in the host's own mount namespace only, so the folder is free to go.
    process.on ("exit", () => rmSync (overlay, { recursive: true, force: true }));
    mkdirSync (path.join (overlay, "upper"));
    mkdirSync (path.join (overlay, "work"));
    const whiteouts = DEVELOPMENT_NAMES.map ((name) => `mknod '${overlay}/upper/${name}' c 0 0`).join (" && ");
    const checks = DEVELOPMENT_NAMES.map ((name) => `[ ! -e '${LIBRARY_DIR}/${name}' ]`).join (" && ");
    const script = `${whiteouts} && mount -t overlay overlay -o lowerdir=${LIBRARY_DIR},upperdir='${overlay}/upper',workdir='${overlay}/work' ${LIBRARY_DIR}`
                 + ` && ${checks} || { echo "error: could not hide the development libraries"; exit 1; }; exec "$@"`;
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "hide-dev-libs"];
}

/** A fresh home folder, so the preset library starts empty. */
export function freshHome()
{
    const home = mkdtempSync (path.join (tmpdir(), "halvard-editor-home-"));
    process.on ("exit", () => rmSync (home, { recursive: true, force: true }));
    return home;
}

/** Folders in `home` named after the web view's helper program, as WebKit names the folders of
    its website data (~/.cache/temp_<random>_juce_linux_subprocess and the like), to any depth. */
export function webViewFoldersIn (home)
{
    return readdirSync (home, { recursive: true, withFileTypes: true })
        .filter ((entry) => entry.isDirectory() && entry.name.endsWith ("_juce_linux_subprocess"))
        .map ((entry) => path.relative (home, path.join (entry.parentPath ?? entry.path, entry.name)));
}

/** A desktop's settings daemon on a display, serving `settings` ({ "Xft/DPI": 196608, ... }) the
    way GNOME's or KDE's does to GTK programs; returns { stop() }. Nothing runs for no settings. */
export async function startSettingsDaemon (display, settings)
{
    if (Object.keys (settings).length === 0)
        return { stop: () => {} };

    const folder = mkdtempSync (path.join (tmpdir(), "halvard-xsettings-"));
    const config = path.join (folder, "xsettingsd.conf");
    writeFileSync (config, Object.entries (settings).map (([name, value]) => `${name} ${value}\n`).join (""));
    const daemon = spawn ("xsettingsd", ["-c", config], { stdio: ["ignore", "ignore", "pipe"], env: { ...process.env, DISPLAY: display } });
    let log = "";
    daemon.stderr.on ("data", (chunk) => { log += chunk; });
    const stop = () => { daemon.kill(); rmSync (folder, { recursive: true, force: true }); };

    // GTK programs see the settings once the daemon owns the display's settings selection.
    const serving = () => log.includes ("Took ownership of selection");
    await waitUntil ("xsettingsd serves the settings", () => serving() || daemon.exitCode !== null, 5000).catch (() => {});
    if (! serving() || daemon.exitCode !== null)
    {
        stop();
        throw new Error (`xsettingsd did not start: ${log}`);
    }
    return { stop };
}

/** What a settings daemon sends on a desktop at 2x: KDE's scale and doubled font DPI, and GNOME's,
    which adds the DPI before scaling. */
export const DESKTOP_SETTINGS = {
    kde2x: { "Gdk/WindowScalingFactor": 2, "Xft/DPI": 196608 },
    gnome2x: { "Gdk/WindowScalingFactor": 2, "Xft/DPI": 196608, "Gdk/UnscaledDPI": 98304 },
};

/** The web view's helper programs that JUCE writes into a temporary folder (the system's unless given). */
export const helperExecutables = (folder = tmpdir()) =>
    readdirSync (folder).filter ((name) => name.endsWith ("_juce_linux_subprocess"));

// --- the page's layout -----------------------------------------------------------------------

export const SELECTORS = {
    thresholdKnob: "#threshold-knob .knob-visual",
    thresholdValue: "#threshold-value",
    autoGain: "#auto-gain-toggle",
    next: "#preset-next",
    load: "#preset-load",
    save: "#preset-save",
    presetName: "#preset-name",
    inputMeter: "#input-meter",
    outputMeter: "#output-meter",
    history: "#envelopeCanvas",
};

/** Where each element of a selector table (SELECTORS unless given) is, in page pixels: the layout
    is fixed, so Chromium's boxes hold for WebKit. */
export async function elementBoxes (selectors = SELECTORS)
{
    const pageSession = await startPageSession();
    try
    {
        const { page } = await pageSession.open();
        const boxes = {};
        for (const [key, selector] of Object.entries (selectors))
            boxes[key] = await page.locator (selector).first().boundingBox();
        return boxes;
    }
    finally
    {
        await pageSession.close();
    }
}

// --- waiting ----------------------------------------------------------------------------------

/** Polls `condition` until it holds; throws naming `what` when it has not within the time. */
export async function waitUntil (what, condition, timeoutMs = 5000)
{
    const started = Date.now();
    while (! (await condition()))
    {
        if (Date.now() - started > timeoutMs)
            throw new Error (`timed out waiting until ${what}`);
        await sleep (100);
    }
}

// --- the screen -------------------------------------------------------------------------------

export function screenshot (display, name)
{
    mkdirSync (ARTIFACTS_DIR, { recursive: true });
    const file = path.join (ARTIFACTS_DIR, name);
    execFileSync ("import", ["-display", display, "-window", "root", file], { timeout: X_TOOL_TIMEOUT_MS });
    return file;
}

function run (program, args)
{
    // compare writes its metric to stderr and exits 1 when images differ: both are normal here.
    try
    {
        return execFileSync (program, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], timeout: X_TOOL_TIMEOUT_MS });
    }
    catch (error)
    {
        if (error.status === 1 && error.stderr)
            return error.stderr;
        throw error;
    }
}

const geometry = (r) => `${Math.round (r.width)}x${Math.round (r.height)}+${Math.round (r.x)}+${Math.round (r.y)}`;

/** Cuts a rectangle (screen pixels) out of a screenshot into its own file. */
export function crop (file, rect, name)
{
    const out = path.join (ARTIFACTS_DIR, name);
    execFileSync ("convert", [file, "-crop", geometry (rect), "+repage", out], { timeout: X_TOOL_TIMEOUT_MS });
    return out;
}

/** Points HOME and the XDG folders of this process, and so of every tool it starts (Chromium,
    openbox, the X tools keep caches and logs there), at a folder in `scratch`, so that nothing
    of a run lands in the real home. */
export function useScratchToolsHome (scratch)
{
    const toolsHome = path.join (scratch, "tools-home");
    Object.assign (process.env, { HOME: toolsHome, XDG_CONFIG_HOME: path.join (toolsHome, ".config"),
                                  XDG_CACHE_HOME: path.join (toolsHome, ".cache"),
                                  XDG_DATA_HOME: path.join (toolsHome, ".local/share") });
    mkdirSync (toolsHome);
}

/** How many pixels of two images of the same size differ, by more than `fuzzPercent` of the full
    colour distance when it is given. */
export function differingPixels (a, b, { fuzzPercent = 0 } = {})
{
    const text = run ("compare", ["-metric", "AE", "-fuzz", `${fuzzPercent}%`, a, b, "null:"]).trim();
    return Number (text.split (" ")[0]);
}

/** A rectangle of an image as raw 8-bit RGB: a file through convert, or the screen through import
    (source "root" with the display and "-window" as extra arguments). */
function rgbOf (program, source, rect, extra = [])
{
    return execFileSync (program, [...extra, source, "-crop", geometry (rect), "+repage", "-depth", "8", "rgb:-"],
                         { maxBuffer: 64 * 1024 * 1024, timeout: X_TOOL_TIMEOUT_MS });
}

/** How many pixels of raw RGB have a channel sum (0 to 765) that meets the condition. */
function countPixels (rgb, condition)
{
    let count = 0;
    for (let i = 0; i + 2 < rgb.length; i += 3)
        if (condition (rgb[i] + rgb[i + 1] + rgb[i + 2]))
            ++count;
    return count;
}

const isBlack = (sum) => sum === 0;
const isWhite = (sum) => sum === 3 * 255;

/** Pure black: where the editor's own background still shows through. */
export const blackPixels = (file, rect) => countPixels (rgbOf ("convert", file, rect), isBlack);

/** The page covers the whole rectangle: no black of the editor's own background left, and not
    the blank white of a web view that never got its page. */
function coversPage (rgb, rect)
{
    const blankAtMost = 0.01 * rect.width * rect.height;
    return countPixels (rgb, isBlack) === 0 && countPixels (rgb, isWhite) <= blankAtMost;
}

export const pageCovers = (file, rect) => coversPage (rgbOf ("convert", file, rect), rect);

/** pageCovers, straight from the screen: light enough to poll while the page is still loading. */
export const screenShowsPage = (display, rect) =>
    coversPage (rgbOf ("import", "root", rect, ["-display", display, "-window"]), rect);

/** Waits until the page covers the editor's whole area (see pageCovers). Returns the screenshot
    and how long it took. */
export async function waitForPaintedPage (display, editor, name, timeoutMs = 30000)
{
    const started = Date.now();
    for (;;)
    {
        const file = screenshot (display, name);
        if (pageCovers (file, editor))
            return { file, ms: Date.now() - started };
        if (Date.now() - started > timeoutMs)
            throw new Error (`the page never covered the window; see ${file}`);
        await sleep (250);
    }
}

/** Ids of the top-level windows on the screen whose title matches, e.g. a file dialog's. */
export function windowsTitled (display, title, { visibleOnly = false } = {})
{
    const args = ["search", ...(visibleOnly ? ["--onlyvisible"] : []), "--name", `^${title}$`];
    try
    {
        return x11 (display, "xdotool", args).split ("\n").filter (Boolean);
    }
    catch (error)
    {
        // xdotool's search exits 1 when nothing matches.
        if (error.status === 1)
            return [];
        throw error;
    }
}

// --- the whole page in its window -------------------------------------------------------------

/** The elements checkWholePage needs the design boxes of (elementBoxes gives them). */
export const WHOLE_PAGE_SELECTORS = { inputMeter: "#input-meter", outputMeter: "#output-meter", load: "#preset-load",
                                      save: "#preset-save" };

// The colour of every border, unlit LED segment and panel frame of the page (#8B7355), with room
// for edges blended with the paper.
const FRAME_BROWN = [139, 115, 85];
const FRAME_COLOUR_TOLERANCE = 14;
// The frame's extent in design pixels: the input meter's left edge, the preset bar's top border,
// the output meter's right edge and the panels' bottom edge.
const DESIGN_FRAME = { left: 18, top: 0, right: 602, bottom: 345 };
// Design pixels of the frame's colour that make a row or column part of the frame: the shortest
// line it is made of, the preset bar's top border, is about 200.
const FRAME_LINE_AT_LEAST = 50;
// 14 unlit segments of 8 x 14 design pixels per meter; most of them must show where they belong.
const METER_SEGMENT_AREA = 14 * 8 * 14;
const MOST_SEGMENTS = 0.9;
// A button's 1 px border must show for most of its length.
const BUTTON_BORDER_SHOWN = 0.6;

/**
 * Checks a screenshot for the whole page in the editor's area `editor` (screen pixels), drawn
 * with `scale` window pixels per design pixel: the page's frame (its meters, bar and panels)
 * spans the window as the design spans its 620 x 360, so nothing is cropped and nothing sits small
 * in a corner, and both meters and the Load and Save buttons show where they belong. `boxes` holds
 * the design boxes of WHOLE_PAGE_SELECTORS. Returns { problems: [...] }, empty when it all shows.
 */
export function checkWholePage (file, editor, scale, boxes)
{
    const area = { x: Math.round (editor.x), y: Math.round (editor.y), width: Math.round (editor.width), height: Math.round (editor.height) };
    const rgb = rgbOf ("convert", file, area);
    const isFrame = (x, y) =>
    {
        const i = 3 * (y * area.width + x);
        return FRAME_BROWN.every ((c, k) => Math.abs (rgb[i + k] - c) <= FRAME_COLOUR_TOLERANCE);
    };

    // The frame's lines, not stray pixels of text edges that happen to be this brown: the rows
    // and columns that hold a good length of it.
    const columns = new Array (area.width).fill (0);
    const rows = new Array (area.height).fill (0);
    for (let y = 0; y < area.height; ++y)
        for (let x = 0; x < area.width; ++x)
            if (isFrame (x, y))
            {
                ++columns[x];
                ++rows[y];
            }
    const isLine = (count) => count >= FRAME_LINE_AT_LEAST * scale;
    const box = columns.some (isLine) && rows.some (isLine)
        ? { left: columns.findIndex (isLine), right: columns.findLastIndex (isLine),
            top: rows.findIndex (isLine), bottom: rows.findLastIndex (isLine) }
        : null;
    const countIn = (b) =>
    {
        let count = 0;
        for (let y = Math.max (0, Math.floor (b.y * scale)); y < Math.min (area.height, Math.ceil ((b.y + b.height) * scale)); ++y)
            for (let x = Math.max (0, Math.floor (b.x * scale)); x < Math.min (area.width, Math.ceil ((b.x + b.width) * scale)); ++x)
                count += isFrame (x, y) ? 1 : 0;
        return count;
    };

    const problems = [];
    if (box === null)
        return { problems: ["no frame of the page at all"] };

    const expected = { left: DESIGN_FRAME.left * scale, top: DESIGN_FRAME.top * scale,
                       right: DESIGN_FRAME.right * scale - 1, bottom: DESIGN_FRAME.bottom * scale - 1 };
    for (const side of ["left", "top", "right", "bottom"])
        if (Math.abs (box[side] - expected[side]) > scale + 1)
            problems.push (`the frame's ${side} edge is at ${box[side]}, expected ${expected[side]}`);

    for (const meter of ["inputMeter", "outputMeter"])
        if (countIn (boxes[meter]) < MOST_SEGMENTS * METER_SEGMENT_AREA * scale * scale)
            problems.push (`the ${meter}'s segments do not show`);

    for (const button of ["load", "save"])
        if (countIn (boxes[button]) < BUTTON_BORDER_SHOWN * 2 * (boxes[button].width + boxes[button].height) * scale)
            problems.push (`the ${button} button does not show`);

    return { problems };
}

// --- the mouse, keys and windows -------------------------------------------------------------

/** Runs xdotool on a display (the mouse, keys, windows) and returns its output, trimmed. */
export function xdotool (display, ...args)
{
    return x11 (display, "xdotool", args).trim();
}

export async function drag (display, from, dy, steps = 10)
{
    xdotool (display, "mousemove", String (Math.round (from.x)), String (Math.round (from.y)));
    await sleep (100);
    xdotool (display, "mousedown", "1");
    for (let i = 1; i <= steps; ++i)
    {
        xdotool (display, "mousemove", String (Math.round (from.x)), String (Math.round (from.y + (dy * i) / steps)));
        await sleep (30);
    }
    xdotool (display, "mouseup", "1");
}

/** Presses the left button at the first point, moves through the others and releases at the last. */
export async function dragThrough (display, points)
{
    const moveTo = (p) => xdotool (display, "mousemove", String (Math.round (p.x)), String (Math.round (p.y)));
    moveTo (points[0]);
    await sleep (100);
    xdotool (display, "mousedown", "1");
    for (const point of points.slice (1))
    {
        moveTo (point);
        await sleep (30);
    }
    xdotool (display, "mouseup", "1");
}

/** Sends a key to one window, e.g. Escape to a dialog. */
export function pressKey (display, windowId, key)
{
    xdotool (display, "key", "--window", windowId, key);
}

export async function click (display, at, count = 1)
{
    xdotool (display, "mousemove", String (Math.round (at.x)), String (Math.round (at.y)));
    await sleep (100);
    xdotool (display, "click", "--repeat", String (count), "--delay", "80", "1");
}

// --- processes --------------------------------------------------------------------------------

/** Parent and descendants of a process, from /proc. */
export function processTree (rootPid)
{
    const parents = new Map();
    for (const entry of readdirSync ("/proc"))
    {
        if (! /^\d+$/.test (entry))
            continue;
        try
        {
            const stat = readFileSync (`/proc/${entry}/stat`, "utf8");
            const fields = stat.slice (stat.lastIndexOf (")") + 2).split (" ");
            parents.set (Number (entry), Number (fields[1]));
        }
        catch { /* gone meanwhile */ }
    }
    const tree = [rootPid];
    for (let i = 0; i < tree.length; ++i)
        for (const [pid, parent] of parents)
            if (parent === tree[i])
                tree.push (pid);
    return tree;
}

export function isAlive (pid)
{
    try
    {
        const stat = readFileSync (`/proc/${pid}/stat`, "utf8");
        return stat.slice (stat.lastIndexOf (")") + 2)[0] !== "Z";
    }
    catch
    {
        return false;
    }
}

/** CPU seconds (user + system) a process has used so far. */
export function cpuSeconds (pid)
{
    const stat = readFileSync (`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice (stat.lastIndexOf (")") + 2).split (" ");
    const ticksPerSecond = 100;
    return (Number (fields[11]) + Number (fields[12])) / ticksPerSecond;
}

/** A process's memory in megabytes: resident, its proportional share of pages shared with other
    processes, anonymous (its own heap and stacks) and private (unique set: pages no other process
    maps, which does not move when other processes come and go). */
export function memoryMegabytes (pid)
{
    const rollup = readFileSync (`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name) => Number (new RegExp (`^${name}:\\s+(\\d+) kB`, "m").exec (rollup)?.[1] ?? 0) / 1024;
    return { resident: field ("Rss"), proportional: field ("Pss"), anonymous: field ("Anonymous"),
             private: field ("Private_Clean") + field ("Private_Dirty") };
}

/** The X server's resources, per client as xrestop lists them: [{ name, pid, base, total, windows,
    pixmaps, pixmapMegabytes, counts }], where total adds up every kind of resource. */
export function xClients (display)
{
    const text = x11 (display, "xrestop", ["-b", "-m", "1"]);
    const clients = [];
    for (const block of text.split (/^(?=\d+ - )/m).filter ((b) => /^\d+ - /.test (b)))
    {
        const head = /^\d+ - (.*) \( PID:\s*(\S+)\s*\):/.exec (block);
        const field = (name) => Number (new RegExp (`^\\s*${name}\\s*:\\s*~?(\\S+)`, "m").exec (block)?.[1] ?? 0);
        const counts = Object.fromEntries (X_RESOURCE_KINDS.map ((name) => [name, field (name)]));
        clients.push ({ name: head?.[1] ?? "", pid: Number (head?.[2]) || null, base: field ("res_base"), counts,
                        total: Object.values (counts).reduce ((s, n) => s + n, 0), windows: counts.windows, pixmaps: counts.pixmaps,
                        pixmapMegabytes: field ("pixmap bytes") / 1048576 });
    }
    return clients;
}
const X_RESOURCE_KINDS = ["windows", "GCs", "fonts", "pixmaps", "pictures", "glyphsets", "colormaps", "passive grabs", "cursors", "unknowns"];

export function commandName (pid)
{
    try { return readFileSync (`/proc/${pid}/comm`, "utf8").trim(); } catch { return ""; }
}
