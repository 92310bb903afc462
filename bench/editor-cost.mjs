// Measures the real editor: time from opening to the first fully painted page, CPU time of the
// host and of the web view's processes over ten seconds idle and ten seconds with the meters
// moving, and the web view processes' memory. Run after a build: node bench/editor-cost.mjs
import { EditorSession, startVirtualScreen, freshHome, screenshot, pageCovers, sleep, processTree,
         cpuSeconds, residentMegabytes, commandName } from "../tests/editor/session.mjs";

const WINDOW_SECONDS = 10;

const screen = await startVirtualScreen();
const host = await EditorSession.start ({ display: screen.display, home: freshHome() });

try
{
    const opening = Date.now();
    const editor = await host.open();
    let paintedMs;
    for (;;)
    {
        if (pageCovers (screenshot (screen.display, "cost-open.png"), editor))
        {
            paintedMs = Date.now() - opening;
            break;
        }
        await sleep (50);
    }
    await sleep (3000); // the page's start-up animations end

    const helpers = () => processTree (host.pid).slice (1);
    const sample = () => ({ host: cpuSeconds (host.pid), helpers: helpers().reduce ((sum, pid) => sum + cpuSeconds (pid), 0) });

    const measure = async (label) =>
    {
        const start = sample();
        await sleep (WINDOW_SECONDS * 1000);
        const end = sample();
        console.log (`${label}: host ${(end.host - start.host).toFixed (2)} s CPU, web view processes `
                     + `${(end.helpers - start.helpers).toFixed (2)} s CPU over ${WINDOW_SECONDS} s`);
    };

    console.log (`first painted page: ${paintedMs} ms after opening (screenshots every 50 ms)`);
    await measure ("editor open, idle");
    await host.send (`play ${WINDOW_SECONDS + 2} 1.0`);
    await sleep (1000);
    await measure ("editor open, meters moving");
    for (const pid of helpers())
        console.log (`memory: ${commandName (pid)} (pid ${pid}) ${residentMegabytes (pid).toFixed (1)} MB resident`);
    console.log (`memory: host ${residentMegabytes (host.pid).toFixed (1)} MB resident`);
}
finally
{
    await host.quit();
    screen.stop();
}
