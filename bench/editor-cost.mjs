// Measures the real editor in a JUCE host under Xvfb, all of the editor's processes counted
// together (the host and the web view's processes, from /proc accounting):
//   - open time: from asking the host to open the editor to the first fully painted page, over
//     five cold opens (the editor closed, its processes gone, in between): median and worst;
//   - how long the web view's processes outlive a closed editor;
//   - CPU over ten seconds with no editor, silence and then a loud sine playing: the host's floor;
//   - CPU over ten seconds with the editor open and silence playing, once the meters settled;
//   - CPU over ten seconds with the editor open and a loud sine playing, while the meters' history
//     fills and then once it holds the same readings throughout;
//   - CPU over ten seconds with the editor open and a full-scale block every 100 ms, which keeps
//     the meters and the history moving with every push;
//   - CPU over thirty seconds with the loud sine still playing and the editor hidden by the host,
//     which unmaps its window and keeps the editor, as DAWs do when a plug-in window is closed;
//   - memory of the web view's processes (resident, proportional and anonymous) and of the host.
// The host plays in real time in 512-frame blocks throughout; silence is a sine at amplitude 0.
// Figures only; nothing is asserted. Run after a build: node bench/editor-cost.mjs
import { EditorSession, startVirtualScreen, freshHome, screenShowsPage, sleep, processTree, xdotool,
         cpuSeconds, memoryMegabytes, commandName } from "../tests/editor/session.mjs";

const WINDOW_SECONDS = 10;
const OPENS = 5;
// The page's history holds ten seconds of readings; after that much unchanged input it is settled.
const SETTLE_SECONDS = 11;
const PULSE_EVERY_MS = 100;
const HIDDEN_WINDOW_SECONDS = 30;

const screen = await startVirtualScreen();
const host = await EditorSession.start ({ display: screen.display, home: freshHome() });
const helpers = () => processTree (host.pid).slice (1);
const median = (values) => [...values].sort ((a, b) => a - b)[Math.floor (values.length / 2)];

async function openUntilPainted()
{
    const opening = Date.now();
    const editor = await host.open();
    while (! screenShowsPage (screen.display, editor))
        await sleep (20);
    return Date.now() - opening;
}

async function cpuOver (seconds)
{
    const total = () => cpuSeconds (host.pid) + helpers().reduce ((sum, pid) => sum + cpuSeconds (pid), 0);
    const hostBefore = cpuSeconds (host.pid), before = total();
    await sleep (seconds * 1000);
    const hostSeconds = cpuSeconds (host.pid) - hostBefore, allSeconds = total() - before;
    return { seconds, all: allSeconds, host: hostSeconds, percent: 100 * allSeconds / seconds,
             webViewPercent: 100 * (allSeconds - hostSeconds) / seconds };
}

const report = (label, cpu) =>
    console.log (`${label}: ${cpu.all.toFixed (2)} s CPU over ${cpu.seconds} s, all processes `
                 + `(${cpu.percent.toFixed (1)} % of a core; host ${cpu.host.toFixed (2)} s, `
                 + `web view processes ${(cpu.all - cpu.host).toFixed (2)} s = ${cpu.webViewPercent.toFixed (2)} %)`);

/** Closes the editor and returns how long its web view's processes outlived it. */
async function closeAndWaitForHelpers()
{
    await host.send ("close");
    const closed = Date.now();
    while (helpers().length > 0 && Date.now() - closed < 15000)
        await sleep (20);
    return Date.now() - closed;
}

try
{
    // What the host itself costs, playing, with no editor: the floor under every figure below.
    const playing = 8 * WINDOW_SECONDS + HIDDEN_WINDOW_SECONDS + SETTLE_SECONDS + 10;
    await host.send (`play ${playing} 0`);
    await sleep (1000);
    report ("no editor, silence playing", await cpuOver (WINDOW_SECONDS));
    await host.send (`play ${playing} 1.0`);
    await sleep (1000);
    report ("no editor, loud sine playing", await cpuOver (WINDOW_SECONDS));
    await host.send ("play 0 0");

    const openTimes = [], lingerTimes = [];
    for (let i = 0; i < OPENS; ++i)
    {
        if (i > 0)
            lingerTimes.push (await closeAndWaitForHelpers());
        openTimes.push (await openUntilPainted());
    }
    console.log (`open to fully painted page over ${OPENS} cold opens: median ${median (openTimes)} ms, `
                 + `worst ${Math.max (...openTimes)} ms (${openTimes.join (", ")} ms; screen read every 20 ms)`);
    console.log (`web view processes gone after closing: worst ${Math.max (...lingerTimes)} ms (${lingerTimes.join (", ")} ms)`);

    await host.send (`play ${playing} 0`);
    await sleep (SETTLE_SECONDS * 1000);
    report ("editor open, silence playing, meters settled", await cpuOver (WINDOW_SECONDS));

    await host.send (`play ${playing} 1.0`);
    await sleep (1000);
    report ("editor open, loud sine playing, first ten seconds", await cpuOver (WINDOW_SECONDS));
    report ("editor open, loud sine playing, meters settled", await cpuOver (WINDOW_SECONDS));

    // Busy material: the meters and the history change with every push.
    await host.send (`pulses ${WINDOW_SECONDS + 2} 512 ${PULSE_EVERY_MS}`);
    await sleep (1000);
    report (`editor open, a full-scale block every ${PULSE_EVERY_MS} ms`, await cpuOver (WINDOW_SECONDS));
    await host.send (`play ${playing} 1.0`);

    const hostWindow = await host.send ("window");
    xdotool (screen.display, "windowunmap", "--sync", hostWindow);
    await sleep (1000);
    // Longer, since the web view's share is counted in 10 ms clock ticks.
    report ("editor hidden by the host, loud sine playing", await cpuOver (HIDDEN_WINDOW_SECONDS));
    xdotool (screen.display, "windowmap", "--sync", hostWindow);
    await sleep (1000);

    // Resident memory counts each shared library's pages in every process that maps them (most of
    // WebKit's is library code shared by the web view's processes); the proportional share counts
    // them once in all, and the anonymous part is each process's own heap.
    const total = { resident: 0, proportional: 0, anonymous: 0 };
    for (const pid of helpers())
    {
        const memory = memoryMegabytes (pid);
        for (const key of Object.keys (total))
            total[key] += memory[key];
        console.log (`memory: ${commandName (pid)} (pid ${pid}) ${memory.resident.toFixed (1)} MB resident, `
                     + `${memory.proportional.toFixed (1)} MB proportional, ${memory.anonymous.toFixed (1)} MB anonymous`);
    }
    console.log (`memory: web view processes together ${total.resident.toFixed (1)} MB resident, `
                 + `${total.proportional.toFixed (1)} MB proportional, ${total.anonymous.toFixed (1)} MB anonymous; `
                 + `host ${memoryMegabytes (host.pid).resident.toFixed (1)} MB resident`);
}
finally
{
    await host.quit();
    screen.stop();
}
