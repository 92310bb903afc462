// A desktop for Ardour's GUI: a virtual screen big enough for its main window, openbox as the
// window manager (Ardour's focus handling expects one), window geometry from the X server, and
// raw screenshots for finding things by colour.
import { spawn, execFileSync } from "node:child_process";
import { X_TOOL_TIMEOUT_MS, sleep, startVirtualScreen, x11 } from "../editor/session.mjs";

// Ardour's main window is about 1350 × 710 and must fit whole, with the plug-in window beside it;
// the plug-in window of a 200 % GUI scaling is 1240 × 720 and more, on a 2560 × 1440 display.
const SCREEN = { width: 2560, height: 1440 };
// Kept apart from the numbers the editor tests take, so the suites never share a screen.
const DISPLAYS = [140, 170];
const WINDOW_MANAGER_READY_MS = 10000;

/** Xvfb with openbox on the first free display; returns { display, stop() }. */
export async function startDesktop()
{
    try
    {
        return await startDesktopOnce();
    }
    catch (error)
    {
        // Now and then openbox quits at once on a new screen; a second screen has always worked.
        console.log (`# ${error.message}; starting another screen`);
        return await startDesktopOnce();
    }
}

async function startDesktopOnce()
{
    const screen = await startVirtualScreen ({ ...SCREEN, displays: DISPLAYS });
    const windowManager = spawn ("openbox", [], { stdio: ["ignore", "ignore", "pipe"], env: { ...process.env, DISPLAY: screen.display } });
    let complaints = "";
    windowManager.stderr.on ("data", (chunk) => { complaints += chunk; });
    const started = Date.now();
    while (! windowManagerRunning (screen.display))
    {
        if (windowManager.exitCode !== null || Date.now() - started > WINDOW_MANAGER_READY_MS)
        {
            const how = windowManager.exitCode !== null ? `ended with exit code ${windowManager.exitCode}` : "never came up";
            windowManager.kill();
            screen.stop();
            throw new Error (`openbox ${how} on ${screen.display}: ${complaints.trim() || "it said nothing"}`);
        }
        await sleep (100);
    }
    return {
        display: screen.display,
        stop: () =>
        {
            windowManager.kill();
            screen.stop();
        },
    };
}

function windowManagerRunning (display)
{
    try
    {
        return /window id # 0x/.test (x11 (display, "xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]));
    }
    catch
    {
        return false;
    }
}

/** Where a window's inside is on the screen: { x, y, width, height }. */
export function windowBounds (display, id)
{
    // Without an id, xwininfo asks the user to click a window and waits for good.
    if (! id)
        throw new Error (`no window to measure (id ${id})`);
    const text = x11 (display, "xwininfo", ["-id", id]);
    const field = (name) => Number (new RegExp (`${name}:\\s+(-?\\d+)`).exec (text)[1]);
    return { x: field ("Absolute upper-left X"), y: field ("Absolute upper-left Y"),
             width: field ("Width"), height: field ("Height") };
}

/** Asks the window manager to close a window, as its title bar's close button does. */
export function closeWindow (display, id)
{
    x11 (display, "wmctrl", ["-i", "-c", id]);
}

/** The screen as raw RGB bytes: { width, height, pixels }. */
export function grabScreen (display)
{
    const pixels = execFileSync ("import", ["-display", display, "-window", "root", "-depth", "8", "rgb:-"],
                                 { maxBuffer: 4 * SCREEN.width * SCREEN.height, timeout: X_TOOL_TIMEOUT_MS });
    return { width: SCREEN.width, height: SCREEN.height, pixels };
}

/** The tallest band of consecutive rows inside a rectangle in which at least `perRow` pixels
    match `matches (r, g, b)`, as a box around those pixels; null when no row has that many.
    Ardour paints its buttons and strip entries with gradients, so a box is told by the kind of
    colour in each of its rows rather than by one exact colour. */
export function findBand (screen, matches, within, perRow)
{
    let best = null;
    let band = null;
    const bottom = Math.min (screen.height, within.y + within.height);
    for (let y = Math.max (0, within.y); y <= bottom; ++y)
    {
        let count = 0, left = Infinity, right = -1;
        for (let x = Math.max (0, within.x); y < bottom && x < Math.min (screen.width, within.x + within.width); ++x)
        {
            const at = 3 * (y * screen.width + x);
            if (! matches (screen.pixels[at], screen.pixels[at + 1], screen.pixels[at + 2]))
                continue;
            ++count;
            left = Math.min (left, x);
            right = Math.max (right, x);
        }
        if (count >= perRow)
        {
            band = band ?? { x: left, y, right, bottom: y };
            band.x = Math.min (band.x, left);
            band.right = Math.max (band.right, right);
            band.bottom = y;
            continue;
        }
        if (band && (! best || band.bottom - band.y > best.bottom - best.y))
            best = band;
        band = null;
    }
    return best && { x: best.x, y: best.y, width: best.right - best.x + 1, height: best.bottom - best.y + 1 };
}

/** The stretches of consecutive pixels in one row of the screen, between `from` and `to` (x), that
    match `matches (r, g, b)` and are at least `minLength` long, left to right: [{ x, width }]. */
export function runsInRow (screen, matches, y, from, to, minLength)
{
    const runs = [];
    let start = -1;
    for (let x = Math.max (0, from); x <= Math.min (screen.width, to); ++x)
    {
        const at = 3 * (y * screen.width + x);
        const inside = x < Math.min (screen.width, to) && matches (screen.pixels[at], screen.pixels[at + 1], screen.pixels[at + 2]);
        if (inside && start < 0)
            start = x;
        if (! inside && start >= 0)
        {
            if (x - start >= minLength)
                runs.push ({ x: start, width: x - start });
            start = -1;
        }
    }
    return runs;
}
