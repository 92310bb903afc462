// The host keeps the keyboard: after a click on the page, the X input focus stays on the host's
// own window, where a DAW's shortcuts (play, undo, zoom) live, and the keys a user presses reach
// it, also while the pointer is still over the page. The page needs no keyboard.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { EditorSession, startVirtualScreen, freshHome, click, sleep, elementBoxes, waitUntil, waitForPaintedPage,
         xdotool } from "./session.mjs";

let screen, host, editor, knob;

/** Presses one key as a user does, and returns what the host got. */
async function press (key)
{
    await host.send ("keys");
    xdotool (screen.display, "key", key);
    let received = "none";
    await waitUntil ("the key press was handled somewhere", async () =>
    {
        received = await host.send ("keys");
        return received !== "none";
    }, 1500).catch (() => {});
    return received;
}

before (async () =>
{
    knob = (await elementBoxes()).thresholdKnob;
    screen = await startVirtualScreen();
    host = await EditorSession.start ({ display: screen.display, home: freshHome() });
    editor = await host.open();
    await waitForPaintedPage (screen.display, editor, "keyboard-opened.png");
});

after (async () =>
{
    await host?.quit();
    screen?.stop();
});

// Keys as xdotool names them, and as the host's key listener describes them.
const KEYS = [
    { key: "space",  received: "spacebar" },
    { key: "ctrl+z", received: "ctrl + Z" },
    { key: "Home",   received: "home" },
];

test ("after a click on a knob, key presses still reach the host's window", async () =>
{
    const hostWindow = await host.send ("window");
    xdotool (screen.display, "windowfocus", "--sync", hostWindow);
    assert.equal (await press ("space"), "spacebar", "with the host focused, the host gets the key");

    // The pointer stays on the knob: X hands the keys to the page's own window, which must pass them on.
    await click (screen.display, { x: editor.x + knob.x + knob.width / 2, y: editor.y + knob.y + knob.height / 2 });
    await sleep (500);
    assert.equal (xdotool (screen.display, "getwindowfocus"), hostWindow, "the click left the keyboard focus with the host");

    for (const { key, received } of KEYS)
        assert.equal (await press (key), received, `${key} pressed over the page reaches the host`);
});
