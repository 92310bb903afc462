// The real editor on HiDPI desktops: a settings daemon sends what a 2x GNOME or KDE desktop
// sends (or GDK_SCALE asks GTK for 2x), and the host scales the editor as a DAW's GUI scaling
// does. The window's size follows the host's scale alone; the page must show its whole design in
// it, whatever scale and font DPI the web view's own process sees, and a drag must keep its feel.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { EditorSession, startVirtualScreen, startSettingsDaemon, freshHome, screenshot, crop, elementBoxes, waitForPaintedPage,
         drag, waitUntil, webViewFoldersIn, sleep, checkWholePage, WHOLE_PAGE_SELECTORS, DESKTOP_SETTINGS } from "./session.mjs";

const DESIGN = { width: 620, height: 360 };
// What the web view's process sees of the desktop: the settings daemon's values, and its environment.
const DESKTOPS = [
    { name: "no settings", settings: {}, environment: {} },
    { name: "WindowScalingFactor 2 and Xft/DPI 196608 (KDE)", settings: DESKTOP_SETTINGS.kde2x, environment: {} },
    { name: "the same with UnscaledDPI 98304 (GNOME)", settings: DESKTOP_SETTINGS.gnome2x, environment: {} },
    { name: "GDK_SCALE=2", settings: {}, environment: { GDK_SCALE: "2" } },
];
const HOST_SCALES = [1, 2];

// 20 design pixels of upward drag are a tenth of the range; each move snaps to the 0.1 dB step.
const DRAG_DESIGN_PIXELS = 20;
const DRAG_TOLERANCE = 0.012;

let screen, boxes, home;

before (async () =>
{
    boxes = await elementBoxes ({ ...WHOLE_PAGE_SELECTORS, outputKnob: "#output-knob .knob-visual" });
    screen = await startVirtualScreen ({ width: 1920, height: 1080 });
    home = freshHome();
});

after (() => screen?.stop());

describe ("the editor at every display scale", { concurrency: false }, () =>
{
    for (const desktop of DESKTOPS)
    {
        test (`the whole page fills the window and a drag keeps its feel: ${desktop.name}`, async () =>
        {
            const daemon = await startSettingsDaemon (screen.display, desktop.settings);
            const host = await EditorSession.start ({ display: screen.display, home, environment: desktop.environment });
            try
            {
                for (const hostScale of HOST_SCALES)
                {
                    const label = `${desktop.name}, host scale ${hostScale}`;
                    const file = `scaling-${DESKTOPS.indexOf (desktop)}-host-${hostScale}x.png`;
                    await host.scale (hostScale);
                    const window = await host.open();
                    assert.deepEqual ([window.width, window.height], [DESIGN.width * hostScale, DESIGN.height * hostScale], label);

                    // Painted all over: no black of the editor's own background, no blank web view.
                    await waitForPaintedPage (screen.display, window, file);
                    await sleep (1000); // the knob arcs settle
                    const shot = screenshot (screen.display, file);
                    // The window alone, for people to look at.
                    crop (shot, window, file.replace (".png", "-window.png"));
                    const shown = checkWholePage (shot, window, hostScale, boxes);
                    assert.deepEqual (shown.problems, [], `${label}: see ${file}`);

                    const before = await host.get ("Output Gain");
                    const knob = boxes.outputKnob;
                    await drag (screen.display, { x: window.x + (knob.x + knob.width / 2) * hostScale, y: window.y + (knob.y + knob.height / 2) * hostScale },
                                -DRAG_DESIGN_PIXELS * hostScale, 4);
                    await waitUntil ("the host sees the drag", async () => (await host.get ("Output Gain")).normalised > before.normalised + 0.05)
                        .catch (() => {});
                    const moved = (await host.get ("Output Gain")).normalised - before.normalised;
                    assert.ok (Math.abs (moved - DRAG_DESIGN_PIXELS / 200) < DRAG_TOLERANCE,
                               `${label}: ${DRAG_DESIGN_PIXELS} design pixels up moved Output Gain by ${moved}`);
                    await host.set ("Output Gain", before.normalised);

                    assert.equal (await host.send ("close"), "closed");
                }
            }
            finally
            {
                await host.quit();
                daemon.stop();
            }
        });
    }

    test ("no editor opening leaves a folder of the web view's in the home", () =>
    {
        assert.deepEqual (webViewFoldersIn (home), []);
    });
});
