// Measures the real editor in a JUCE host under Xvfb, all of the editor's processes counted
// together (the host and the web view's processes, from /proc accounting):
//   - open time: from asking the host to open the editor to the first fully painted page, over
//     five cold opens (the editor closed, its processes gone, in between): median and worst;
//   - CPU over ten seconds with the editor open and silence playing, once the meters settled;
//   - CPU over ten seconds with the editor open and a loud sine playing;
//   - resident memory of the web view's processes and of the host.
// Figures only; nothing is asserted. Run after a build: node bench/editor-cost.mjs
import { EditorSession, startVirtualScreen, freshHome, screenshot, pageCovers, sleep, processTree,
         cpuSeconds, residentMegabytes, commandName } from "../tests/editor/session.mjs";

const WINDOW_SECONDS = 10;
const OPENS = 5;
// The page's history holds ten seconds of readings; after that much unchanged input it is settled.
const SETTLE_SECONDS = 11;

const screen = await startVirtualScreen();
const host = await EditorSession.start ({ display: screen.display, home: freshHome() });
const helpers = () => processTree (host.pid).slice (1);
const median = (values) => [...values].sort ((a, b) => a - b)[Math.floor (values.length / 2)];

async function openUntilPainted()
{
    const opening = Date.now();
    const editor = await host.open();
    while (! pageCovers (screenshot (screen.display, "cost-open.png"), editor))
        await sleep (50);
    return Date.now() - opening;
}

async function cpuOver (seconds)
{
    const total = () => cpuSeconds (host.pid) + helpers().reduce ((sum, pid) => sum + cpuSeconds (pid), 0);
    const hostBefore = cpuSeconds (host.pid), before = total();
    await sleep (seconds * 1000);
    const hostSeconds = cpuSeconds (host.pid) - hostBefore, allSeconds = total() - before;
    return { all: allSeconds, host: hostSeconds, percent: 100 * allSeconds / seconds };
}

const report = (label, cpu) =>
    console.log (`${label}: ${cpu.all.toFixed (2)} s CPU over ${WINDOW_SECONDS} s, all processes `
                 + `(${cpu.percent.toFixed (1)} % of a core; host ${cpu.host.toFixed (2)} s)`);

try
{
    const openTimes = [];
    for (let i = 0; i < OPENS; ++i)
    {
        if (i > 0)
        {
            await host.send ("close");
            const started = Date.now();
            while (helpers().length > 0 && Date.now() - started < 15000)
                await sleep (100);
        }
        openTimes.push (await openUntilPainted());
    }
    console.log (`open to fully painted page over ${OPENS} cold opens: median ${median (openTimes)} ms, `
                 + `worst ${Math.max (...openTimes)} ms (${openTimes.join (", ")} ms; screenshots every 50 ms)`);

    await sleep (SETTLE_SECONDS * 1000);
    report ("editor open, silence, meters settled", await cpuOver (WINDOW_SECONDS));

    await host.send (`play ${WINDOW_SECONDS + 3} 1.0`);
    await sleep (1000);
    report ("editor open, loud sine playing", await cpuOver (WINDOW_SECONDS));

    let webViewMemory = 0;
    for (const pid of helpers())
    {
        const megabytes = residentMegabytes (pid);
        webViewMemory += megabytes;
        console.log (`memory: ${commandName (pid)} (pid ${pid}) ${megabytes.toFixed (1)} MB resident`);
    }
    console.log (`memory: web view processes together ${webViewMemory.toFixed (1)} MB resident; `
                 + `host ${residentMegabytes (host.pid).toFixed (1)} MB`);
}
finally
{
    await host.quit();
    screen.stop();
}
