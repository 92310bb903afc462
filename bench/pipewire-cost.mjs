// What the "Halvard Compressor" sink costs inside the PipeWire daemon while audio plays, in % of
// one core, beside what the same audio costs halvard-render. A private daemon on a null sink
// plays the same file in real time twice, once into our sink and once straight into the output;
// the difference in the daemon's CPU time is the sink's share.
//
//     node bench/pipewire-cost.mjs [--seconds 30] [--runs 3]
//
// Takes the bundle from HALVARD_LV2_BUNDLE and halvard-render from HALVARD_RENDER_PROGRAM (else
// the Release build). Prints medians over the runs.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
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
const pipewire = new PrivatePipeWire (scratch, privateLv2Folder (scratch));
try
{
    // Loud, varied material: a sweep, noise and a swell, so the compressor works all the time.
    const file = path.join (scratch, "program.wav");
    execFileSync ("sox", ["-R", "-n", "-r", String (SAMPLE_RATE), "-c", "2", "-e", "floating-point", "-b", "32", file,
                          "synth", String (seconds), "sine", "110-1760", "pinknoise", "tremolo", "2", "70"]);
    await pipewire.start();

    const daemonCpuWhilePlaying = (target) =>
    {
        const before = cpuSeconds (pipewire.daemonPid);
        pipewire.run ("pw-cat", ["--playback", "--target", target, file], { timeout: (seconds + 60) * 1000 });
        return cpuSeconds (pipewire.daemonPid) - before;
    };

    const withSink = [], direct = [], render = [];
    for (let run = 0; run < runs; ++run)
    {
        withSink.push (daemonCpuWhilePlaying (SINK_NAME));
        direct.push (daemonCpuWhilePlaying (OUTPUT_NAME));
        // bash's time keyword gives the program's own user and system time.
        const out = execFileSync ("bash", ["-c", 'TIMEFORMAT="%U %S"; { time "$0" "$@" >/dev/null 2>&1; } 2>&1', RENDER_PROGRAM,
                                           "--quiet", "--force", "--loudness", "off", "--block", String (QUANTUM), file,
                                           "-o", path.join (scratch, "rendered.wav")], { env: pipewire.env, encoding: "utf8" });
        const [user, system] = out.trim().split (/\s+/).map (Number);
        render.push (user + system);
    }

    const sinkShare = median (withSink.map ((cpu, i) => cpu - direct[i]));
    console.log (`PipeWire ${pipewire.run ("pipewire", ["--version"]).match (/libpipewire ([\d.]+)/)?.[1] ?? "?"}, `
                 + `${seconds} s of stereo at ${SAMPLE_RATE} Hz in blocks of ${QUANTUM}, medians of ${runs} runs`);
    console.log (`daemon, audio into "${SINK_NAME}":    ${median (withSink).toFixed (2)} s CPU (${percent (median (withSink))} % of a core)`);
    console.log (`daemon, audio straight to the output: ${median (direct).toFixed (2)} s CPU (${percent (median (direct))} % of a core)`);
    console.log (`what the sink adds:                   ${sinkShare.toFixed (2)} s CPU (${percent (sinkShare)} % of a core)`);
    console.log (`halvard-render on the same file:      ${median (render).toFixed (2)} s CPU (${percent (median (render))} % of a core `
                 + "for the same audio, with file reading and writing)");
}
finally
{
    await pipewire.stop().catch (() => {});
    rmSync (scratch, { recursive: true, force: true });
}
