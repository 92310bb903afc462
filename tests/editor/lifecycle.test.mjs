// The editor's life in a host, beyond simply opening it: created and never shown, shown while
// the processor has no resources, hidden by the host behind its back, opened and closed in quick
// succession while audio plays, and the host quitting with the editor in each state it can be in.
// Its own host and screen, so that a host this kills does not take the other editor checks down.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { EditorSession, startVirtualScreen, freshHome, screenshot, crop, differingPixels, sleep, processTree, isAlive,
         commandName, hidingDevelopmentLibraries, elementBoxes, waitUntil, waitForPaintedPage, xdotool,
         helperExecutables, webViewFoldersIn, xClients } from "./session.mjs";

const THRESHOLD_AT = (db) => (db + 60) / 60;
// A meter differs from its quiet picture by at least this many pixels when its LEDs are lit.
const LIT_AT_LEAST = 50;
// A web view starts its helper processes well within this; an editor that is never shown must start none.
const HELPERS_START_WITHIN_MS = 1500;
const OPEN_CLOSE_CYCLES = 10;
// Meter pushes at about 30 a second are a few kilobytes a second down the web view's command pipe.
const PUSHES_READ_AT_LEAST = 1000;
const WATCH_MS = 1500;
// Enough openings that a few descriptors or X resources kept by each would show far above the host's own churn.
const DESCRIPTOR_CYCLES = 5;
const SETTLED_MS = 1000;
const suffix = hidingDevelopmentLibraries() ? "-no-dev-libs" : "";

let screen, boxes, host, editor, quietInput;

const onScreen = (box) => ({ x: editor.x + box.x, y: editor.y + box.y, width: box.width, height: box.height });
const cropOf = (file, key, name) => crop (file, onScreen (boxes[key]), name);
const describeTree = (pids) => pids.map ((pid) => `${pid} ${commandName (pid)}`).join (", ");

/** Bytes the web view's helper has read from its command pipe (X and WebKit talk over sockets). */
function helperBytesRead()
{
    const helper = processTree (host.pid).find ((pid) => pid !== host.pid && ! commandName (pid).startsWith ("WebKit"));
    assert.ok (helper, "the web view's helper runs");
    return Number (/^rchar: (\d+)$/m.exec (readFileSync (`/proc/${helper}/io`, "utf8"))[1]);
}

async function bytesReadOver (ms)
{
    const before = helperBytesRead();
    await sleep (ms);
    return helperBytesRead() - before;
}

/** Waits until the input meter differs from its quiet picture: the page shows a signal. */
async function waitForLitInputMeter (name)
{
    let lit = 0;
    await waitUntil ("the input meter lights", () =>
    {
        lit = differingPixels (quietInput, cropOf (screenshot (screen.display, `${name}.png`), "inputMeter", `${name}-inputMeter.png`));
        return lit > LIT_AT_LEAST;
    }, 5000).catch ((error) => assert.fail (`${error.message}: ${lit} pixels lit; see ${name}.png`));
}

before (async () =>
{
    boxes = await elementBoxes();
    screen = await startVirtualScreen();
    host = await EditorSession.start ({ display: screen.display, home: freshHome() });
});

after (async () =>
{
    await host?.quit();
    screen?.stop();
});

describe ("the editor's life in a host", { concurrency: false }, () =>
{
    test ("an editor that is created but never shown starts no process; a shown one does", async () =>
    {
        assert.deepEqual (processTree (host.pid), [host.pid], "no helper before any editor");

        // Hosts create editors only to ask their size, or keep one for a window that is hidden.
        assert.equal (await host.send ("create"), "created");
        await sleep (HELPERS_START_WITHIN_MS);
        const tree = processTree (host.pid);
        assert.deepEqual (tree, [host.pid], `processes under the host: ${describeTree (tree)}`);
        assert.equal (await host.send ("close"), "closed");

        // The check above can see them: a shown editor's web view runs in helper processes.
        editor = await host.open();
        await waitUntil ("the shown editor's web view has started", () => processTree (host.pid).length > 1);
        await waitForPaintedPage (screen.display, editor, "lifecycle-first-open.png");
        await sleep (500); // let the LEDs settle into their quiet look
        quietInput = cropOf (screenshot (screen.display, "lifecycle-quiet.png"), "inputMeter", "lifecycle-inputMeter-quiet.png");
    });

    test ("opened while the processor has no resources, the page shows the current values; prepared, the meters move", async () =>
    {
        assert.equal (await host.send ("close"), "closed");
        assert.equal (await host.send ("release"), "released");
        assert.equal ((await host.set ("Threshold", THRESHOLD_AT (-42))).split (" ")[1], "-42.0");

        editor = await host.open();
        await waitForPaintedPage (screen.display, editor, `lifecycle-unprepared${suffix}.png`);
        await sleep (1000); // let the knob arcs settle
        const unprepared = cropOf (screenshot (screen.display, "lifecycle-unprepared-settled.png"), "thresholdValue", "lifecycle-value-unprepared.png");

        assert.equal (await host.send ("prepare"), "prepared");
        assert.equal (await host.send ("play 2 1.0"), "playing");
        await waitForLitInputMeter ("lifecycle-prepared-playing");

        // The unprepared page showed what -42 dB shows live, and not the default -20 dB.
        const valueNow = () => cropOf (screenshot (screen.display, "lifecycle-value.png"), "thresholdValue", "lifecycle-value-now.png");
        await host.set ("Threshold", THRESHOLD_AT (-20));
        await waitUntil ("the page shows -20 dB", () => differingPixels (unprepared, valueNow()) > 20);
        await host.set ("Threshold", THRESHOLD_AT (-42));
        await waitUntil ("the page shows -42 dB again, as it did unprepared", () => differingPixels (unprepared, valueNow()) === 0);
    });

    test ("hidden by the host behind the editor's back, the page gets nothing; shown again, its meters move", async () =>
    {
        // Hosts close a plug-in window by unmapping their own window, and keep the editor.
        const hostWindow = await host.send ("window");
        assert.equal (await host.send ("play 12 1.0"), "playing");
        await waitForLitInputMeter ("lifecycle-before-hiding");
        const shown = await bytesReadOver (WATCH_MS);
        assert.ok (shown >= PUSHES_READ_AT_LEAST, `a shown editor pushes its meters: ${shown} bytes`);

        xdotool (screen.display, "windowunmap", "--sync", hostWindow);
        await sleep (1000); // the helper may still be working off pushes sent just before
        try
        {
            // Nothing at all, but a busy machine may let the last few pushes trickle in late.
            const hidden = await bytesReadOver (WATCH_MS);
            assert.ok (hidden <= shown / 10, `a hidden editor pushes nothing to its page: ${hidden} bytes`);
        }
        finally
        {
            xdotool (screen.display, "windowmap", "--sync", hostWindow);
        }

        const history = (name) => cropOf (screenshot (screen.display, "lifecycle-shown-again.png"), "history", name);
        const first = history ("lifecycle-shown-again-history-1.png");
        await waitUntil ("the history moves again", () => differingPixels (first, history ("lifecycle-shown-again-history-2.png")) > LIT_AT_LEAST);
        const again = await bytesReadOver (WATCH_MS);
        assert.ok (again >= PUSHES_READ_AT_LEAST, `shown again, the editor pushes: ${again} bytes`);
        assert.equal (await host.send ("play 0 0"), "playing");
    });

    test (`closed and opened ${OPEN_CLOSE_CYCLES} times in quick succession while audio plays, the host lives and the last page works`, async () =>
    {
        assert.equal (await host.send ("play 20 0.5"), "playing");
        for (let cycle = 1; cycle <= OPEN_CLOSE_CYCLES; ++cycle)
        {
            assert.equal (await host.send ("close"), "closed", `close ${cycle}`);
            editor = await host.open();
            assert.ok (isAlive (host.pid), `the host is alive after cycle ${cycle}`);
        }

        await waitForPaintedPage (screen.display, editor, `lifecycle-after-cycles${suffix}.png`);
        await waitForLitInputMeter ("lifecycle-after-cycles-playing");
        const history = (name) => cropOf (screenshot (screen.display, "lifecycle-history.png"), "history", name);
        const first = history ("lifecycle-history-1.png");
        await waitUntil ("the history moves", () => differingPixels (first, history ("lifecycle-history-2.png")) > LIT_AT_LEAST);

        // A zero-length play ends the one still running, as a host stopping its transport would.
        assert.equal (await host.send ("play 0 0"), "playing");
        await waitUntil ("the input meter is quiet again", () =>
            differingPixels (quietInput, cropOf (screenshot (screen.display, "lifecycle-stopped.png"), "inputMeter", "lifecycle-inputMeter-stopped.png")) === 0);
        assert.ok (isAlive (host.pid));
    });

    test (`closing the editor gives back every descriptor and X resource it opened: ${DESCRIPTOR_CYCLES} more openings leave the host's counts as they were`, async () =>
    {
        const descriptors = () => readdirSync (`/proc/${host.pid}/fd`).length;
        // The screen is the host's alone; once the web view's processes have ended, every X
        // resource on it is the host's (and the plug-in's, which shares its process).
        const xResources = async () =>
        {
            await waitUntil ("the web view's processes have ended", () => processTree (host.pid).length === 1);
            await sleep (SETTLED_MS);
            return xClients (screen.display).filter ((client) => client.name !== "xrestop").reduce ((sum, client) => sum + client.total, 0);
        };
        assert.equal (await host.send ("close"), "closed");
        const xBefore = await xResources();
        const before = descriptors();
        for (let cycle = 1; cycle <= DESCRIPTOR_CYCLES; ++cycle)
        {
            editor = await host.open();
            await waitForPaintedPage (screen.display, editor, `lifecycle-descriptors${suffix}.png`);
            assert.equal (await host.send ("close"), "closed", `close ${cycle}`);
        }
        const xAfter = await xResources();
        const after = descriptors();
        editor = await host.open();
        assert.ok (after <= before, `the host had ${before} open descriptors with the editor closed, ${after} after `
                                    + `${DESCRIPTOR_CYCLES} more openings and closings`);
        assert.ok (xAfter <= xBefore, `the X server held ${xBefore} resources for the host with the editor closed, ${xAfter} after `
                                      + `${DESCRIPTOR_CYCLES} more openings and closings`);
    });
});

// A host quits with its plug-in's editor in any state; nothing started for the editor may stay,
// neither processes nor files in the temporary folder or the home.
const QUIT_WITH_EDITOR = [
    { state: "shown", arrange: async () => {} },
    { state: "hidden by the host", arrange: async (session, display) =>
        xdotool (display, "windowunmap", "--sync", await session.send ("window")) },
    { state: "closed", arrange: async (session) => assert.equal (await session.send ("close"), "closed") },
];

describe ("a host that quits leaves nothing of the editor behind", { concurrency: false }, () =>
{
    for (const { state, arrange } of QUIT_WITH_EDITOR)
    {
        test (`quitting with the editor ${state}`, async () =>
        {
            const executablesBefore = new Set (helperExecutables());
            const home = freshHome();
            const session = await EditorSession.start ({ display: screen.display, home });
            const opened = await session.open();
            await waitForPaintedPage (screen.display, opened, "lifecycle-before-quit.png");
            const tree = processTree (session.pid);
            assert.ok (tree.length > 1, "the web view runs in helper processes");

            await arrange (session, screen.display);
            await session.quit();
            assert.equal (session.exit, "exit code 0", "the host quit by itself");
            await waitUntil ("every helper has exited", () => tree.every ((pid) => ! isAlive (pid)), 10000)
                .catch (() => assert.fail (`still running: ${describeTree (tree.filter (isAlive))}`));
            const leftBehind = helperExecutables().filter ((name) => ! executablesBefore.has (name));
            assert.deepEqual (leftBehind, [], "no helper executable in the temporary folder");
            assert.deepEqual (webViewFoldersIn (home), [], "no website data folder of the web view's in the home");
        });
    }
});
