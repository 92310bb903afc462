// What the "Halvard Compressor" sink costs inside the PipeWire daemon while audio plays, in % of
// one core, beside what the same audio costs halvard-render. A private daemon on a null sink
// plays the same file in real time into our sink, and a second one without our configuration
// plays it straight into the output; the difference in the daemons' CPU time is the sink's share.
//
//     node bench/pipewire-cost.mjs [--seconds 30] [--runs 3]
//
// Takes the bundle from HALVARD_LV2_BUNDLE and halvard-render from HALVARD_RENDER_PROGRAM (else
// the Release build). Prints medians over the runs.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";
import { BUILD_DIR, cpuSeconds } from "../tests/editor/session.mjs";
import { privateLv2Folder } from "../tests/lv2/hosts.mjs";
import { PrivatePipeWire, SINK_NAME, OUTPUT_NAME, SAMPLE_RATE, QUANTUM } from "../tests/pipewire/daemon.mjs";

const { values: options } = parseArgs ({ options: { seconds: { type: "string", default: "30" }, runs: { type: "string", default: "3" } } });
const seconds = Number (options.seconds);
const runs = Number (options.runs);
const RENDER_PROGRAM = process.env.HALVARD_RENDER_PROGRAM ?? path.join (BUILD_DIR, "halvard-render");

const median = (values) => [...values].sort ((a, b) => a - b)[Math.floor (values.length / 2)];
const percent = (cpu) => (100 * cpu / seconds).toFixed (2);

const scratch = mkdtempSync (path.join (tmpdir(), "halvard-pipewire-cost-"));
const lv2Folder = privateLv2Folder (scratch);
try
{
    // Loud, varied material: a sweep, noise and a swell, so the compressor works all the time.
    const file = path.join (scratch, "program.wav");
    execFileSync ("sox", ["-R", "-n", "-r", String (SAMPLE_RATE), "-c", "2", "-e", "floating-point", "-b", "32", file,
                          "synth", String (seconds), "sine", "110-1760", "pinknoise", "tremolo", "2", "70"]);

    // Plays the file in real time into a fresh server, with our sink or as the server is without
    // it, and returns the daemon's CPU time and wake-ups (its threads' voluntary context switches).
    const daemonWhilePlaying = async (withSink) =>
    {
        const pipewire = new PrivatePipeWire (path.join (scratch, withSink ? "with-sink" : "without"), lv2Folder, { withSink });
        await pipewire.start();
        try
        {
            const wakeUps = () => readdirSync (`/proc/${pipewire.daemonPid}/task`).reduce ((sum, thread) =>
                sum + Number (/^voluntary_ctxt_switches:\s+(\d+)/m.exec (readFileSync (`/proc/${pipewire.daemonPid}/task/${thread}/status`, "utf8"))[1]), 0);
            const [cpuBefore, wakeUpsBefore] = [cpuSeconds (pipewire.daemonPid), wakeUps()];
            pipewire.play (file, withSink ? SINK_NAME : OUTPUT_NAME);
            return { cpu: cpuSeconds (pipewire.daemonPid) - cpuBefore, wakeUps: wakeUps() - wakeUpsBefore,
                     version: pipewire.run ("pipewire", ["--version"]).match (/libpipewire ([\d.]+)/)?.[1] ?? "?" };
        }
        finally
        {
            await pipewire.stop();
        }
    };

    const withSink = [], without = [], render = [];
    for (let run = 0; run < runs; ++run)
    {
        withSink.push (await daemonWhilePlaying (true));
        without.push (await daemonWhilePlaying (false));
        // bash's time keyword gives the program's own user and system time.
        const out = execFileSync ("bash", ["-c", 'TIMEFORMAT="%U %S"; { time "$0" "$@" >/dev/null 2>&1; } 2>&1', RENDER_PROGRAM,
                                           "--quiet", "--force", "--loudness", "off", "--block", String (QUANTUM), file,
                                           "-o", path.join (scratch, "rendered.wav")], { env: { ...process.env, HOME: scratch }, encoding: "utf8" });
        const [user, system] = out.trim().split (/\s+/).map (Number);
        render.push (user + system);
    }

    const cpu = (list) => median (list.map ((run) => run.cpu));
    const wakeUpsPerSecond = (list) => (median (list.map ((run) => run.wakeUps)) / seconds).toFixed (0);
    const sinkShare = median (withSink.map ((run, i) => run.cpu - without[i].cpu));
    console.log (`PipeWire ${withSink[0].version}, ${seconds} s of stereo at ${SAMPLE_RATE} Hz in blocks of ${QUANTUM}, medians of ${runs} runs`);
    console.log (`daemon, audio into "${SINK_NAME}":         ${cpu (withSink).toFixed (2)} s CPU (${percent (cpu (withSink))} % of a core), `
                 + `${wakeUpsPerSecond (withSink)} wake-ups/s`);
    console.log (`daemon without it, audio to the output:   ${cpu (without).toFixed (2)} s CPU (${percent (cpu (without))} % of a core), `
                 + `${wakeUpsPerSecond (without)} wake-ups/s`);
    console.log (`what the sink adds:                       ${sinkShare.toFixed (2)} s CPU (${percent (sinkShare)} % of a core)`);
    console.log (`halvard-render on the same file:          ${median (render).toFixed (2)} s CPU (${percent (median (render))} % of a core `
                 + "for the same audio, with file reading and writing)");
}
finally
{
    rmSync (scratch, { recursive: true, force: true });
}
