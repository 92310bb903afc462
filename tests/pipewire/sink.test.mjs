// The desktop-wide compressor we ship: our filter-chain configuration in a private PipeWire
// server with a session manager, a null sink for the sound card and no hardware. Sound played
// into "Halvard Compressor" must come out as halvard-render makes it, run-time settings must act
// as the formulas say, bad values must not take the server down, a restart must bring the sink
// back, and the server must end with nothing of ours left behind.
//
//     node --test tests/pipewire/sink.test.mjs
//
// Takes the bundle from HALVARD_LV2_BUNDLE and halvard-render from HALVARD_RENDER_PROGRAM (else
// the Release build), and needs Debian's pipewire, pipewire-bin, wireplumber, dbus, sox and Xvfb.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { BUILD_DIR, startVirtualScreen, isAlive, sleep, waitUntil } from "../editor/session.mjs";
import { privateLv2Folder, parameterPorts } from "../lv2/hosts.mjs";
import { PrivatePipeWire, SHIPPED_CONFIG, SINK_DESCRIPTION, SINK_NAME, QUANTUM, SAMPLE_RATE } from "./daemon.mjs";
import { readFloatWav } from "../lib/wav.mjs";

const RENDER_PROGRAM = process.env.HALVARD_RENDER_PROGRAM ?? path.join (BUILD_DIR, "halvard-render");

// The factory preset the configuration carries, and the one line the plug-in may log.
const SHIPPED_PRESET = "Vocal Smooth";
const EXPECTED_LOG_LINE = "[PresetManager] Factory presets initialized: 8";

// Files of whole quanta: the server plays a last partial quantum as silence.
const PROGRAM_QUANTA = 144;

// A square wave of amplitude 0.5 is a detected level of -6.02 dB on every sample, so once the
// envelope has settled the output's amplitude is exactly what the gain computer gives.
const SQUARE_AMPLITUDE = 0.5;
const SQUARE_SECONDS = 3;
// The slowest release in play (200 ms) settles to well under 0.01 dB within a second.
const SETTLED_AFTER_SECONDS = 1.5;
const LEVEL_TOLERANCE_DB = 0.02;

// The graph runs in real time: on a machine busy with other work a cycle can come late, and the
// played stream then has a gap that no compressor output could match. Such a run is repeated.
const PLAYBACK_ATTEMPTS = 3;
// Longer than the few quanta between the player and the recorder.
const DRAIN_MS = 500;

// Once nothing plays the session manager suspends the sink after 5 s, and the filter chain frees
// its plug-in instance.
const SUSPENDED_WITHIN_MS = 15000;

// PipeWire's own log lines: "[E][00381.295664] mod.portal | ..." and WirePlumber's "M 19:02:06.84 ...".
const PIPEWIRE_LOG_LINE = /^\[[EWIDT]\]\[|^[EWIDTM] \d/;

let scratch, lv2Folder, screen, pipewire, ports, squareFile;

/** Waits until the sink is idle: no plug-in instance remains in the server. */
async function waitForSuspendedSink()
{
    await waitUntil ("the sink is suspended", () => pipewire.node (SINK_NAME).info.state === "suspended", SUSPENDED_WITHIN_MS);
}

/** The process's connections to any X server on this machine, from the kernel's socket table:
    its sockets whose peer is one that an X server accepted on its listening path. */
function xConnectionsOf (pid)
{
    const sockets = execFileSync ("ss", ["-xpH"], { encoding: "utf8" }).split ("\n").map ((line) => line.trim().split (/\s+/));
    const xServerSides = new Set (sockets.filter ((fields) => /\.X11-unix\/X\d+$/.test (fields[4] ?? "")).map ((fields) => fields[7]));
    return sockets.filter ((fields) => (fields[8] ?? "").includes (`pid=${pid},`) && xServerSides.has (fields[5]))
                  .map ((fields) => fields.join (" "));
}

const dB = (amplitude) => 20 * Math.log10 (amplitude);

/** The output level in dB of a steady signal at `inputDb` through the compressor, from the gain
    computer's three regions, the make-up gain and the output gain. */
function steadyOutputDb (inputDb, { threshold, ratio, knee, output_gain, auto_gain })
{
    const overshoot = inputDb - threshold;
    const reduction = -knee / 2 > overshoot ? 0
                    : overshoot > knee / 2 ? overshoot - overshoot / ratio
                    : (overshoot + knee / 2) ** 2 * (1 - 1 / ratio) / (2 * knee);
    const makeUp = auto_gain > 0.5 ? (1 - 1 / ratio) * threshold * -0.5 : 0;
    return inputDb - reduction + makeUp + output_gain;
}

/** The control values the shipped file sets, by port symbol. */
function shippedControls()
{
    const text = readFileSync (SHIPPED_CONFIG, "utf8");
    const block = /control\s*=\s*\{([^}]*)\}/.exec (text)[1];
    return Object.fromEntries ([...block.matchAll (/^\s*(\w+)\s*=\s*(-?[\d.]+)/gm)].map (([, symbol, value]) => [symbol, Number (value)]));
}

function makeSignal (name, soxEffects)
{
    const file = path.join (scratch, name);
    execFileSync ("sox", ["-R", "-n", "-r", String (SAMPLE_RATE), "-c", "2", "-e", "floating-point", "-b", "32", file, ...soxEffects]);
    return file;
}

/** The first frame that is not silence, as an index into the interleaved samples. Silence stays
    exactly zero through the compressor, so this finds where a played file begins in a recording. */
function firstSound (samples)
{
    const index = samples.findIndex ((value) => value !== 0);
    assert.ok (index >= 0, "the recording is silent");
    return index - (index % 2);
}

/** The steady amplitude of a recorded square wave over a stretch of the played file, in seconds
    from its start: the median of the samples' magnitudes, which one late cycle cannot move. */
function steadyAmplitude (samples, start, from, to)
{
    const magnitudes = Array.from (samples.subarray (start + 2 * Math.round (from * SAMPLE_RATE), start + 2 * Math.round (to * SAMPLE_RATE)),
                                   Math.abs).sort ((a, b) => a - b);
    return magnitudes[Math.floor (magnitudes.length / 2)];
}

/** The level in dB at which the square wave played now leaves the sink, once settled. */
async function squareLevel (recordingName)
{
    const recorded = await recordWhilePlaying (recordingName, squareFile);
    return dB (steadyAmplitude (recorded, firstSound (recorded), SETTLED_AFTER_SECONDS, SQUARE_SECONDS));
}

async function recordWhilePlaying (name, file)
{
    const recording = path.join (scratch, name);
    const stop = await pipewire.record (recording);
    pipewire.play (file);
    // The player ends once its last buffer is queued; the graph still has it to play.
    await sleep (DRAIN_MS);
    await stop();
    return readFloatWav (recording);
}

before (async () =>
{
    scratch = mkdtempSync (path.join (tmpdir(), "halvard-pipewire-"));
    lv2Folder = privateLv2Folder (scratch);
    ports = parameterPorts (lv2Folder);
    // A desktop session gives the sound server its display; the plug-in must not use it.
    screen = await startVirtualScreen ({ displays: [160, 179] });
    pipewire = new PrivatePipeWire (scratch, lv2Folder, { display: screen.display });
    await pipewire.start();
    squareFile = makeSignal ("square.wav", ["synth", String (SQUARE_SECONDS), "square", "100", "vol", String (SQUARE_AMPLITUDE)]);
});

after (async () =>
{
    if (pipewire?.processes.length)
        await pipewire.stop().catch (() => {});
    screen?.stop();
    if (scratch)
        rmSync (scratch, { recursive: true, force: true });
});

describe ("the Halvard Compressor sink", () =>
{
    test ("is an output device named as the file says, with the file's settings", () =>
    {
        const sink = pipewire.node (SINK_NAME);
        assert.equal (sink.info.props["media.class"], "Audio/Sink");
        assert.equal (sink.info.props["node.description"], SINK_DESCRIPTION);
        const controls = pipewire.controls();
        for (const [symbol, value] of Object.entries (shippedControls()))
            assert.equal (controls[symbol], value, symbol);
    });

    test ("sound played into it comes out sample for sample as halvard-render makes it", async () =>
    {
        // Loud drums, speech-like bursts and noise in one: swells through the threshold on both channels.
        const input = makeSignal ("program.wav", ["synth", `${PROGRAM_QUANTA * QUANTUM}s`, "sine", "220-880", "pinknoise",
                                                  "remix", "1,2v0.3", "2,1v0.2", "tremolo", "3", "80", "gain", "-3"]);
        const rendered = path.join (scratch, "rendered.wav");
        execFileSync (RENDER_PROGRAM, ["--quiet", "--preset", SHIPPED_PRESET, "--block", String (QUANTUM), "--loudness", "off",
                                       input, "-o", rendered], { env: pipewire.env });
        const expected = readFloatWav (rendered);
        const failures = [];
        for (let attempt = 1; attempt <= PLAYBACK_ATTEMPTS; ++attempt)
        {
            // Each attempt starts the plug-in afresh, as the sink suspends between them.
            await waitForSuspendedSink();
            const recorded = await recordWhilePlaying (`program-recorded-${attempt}.wav`, input);
            const start = firstSound (recorded) - firstSound (expected);
            const heard = recorded.subarray (start, start + expected.length);
            const firstDifference = expected.findIndex ((value, i) => heard[i] !== value);
            if (heard.length === expected.length && firstDifference < 0)
                return;
            failures.push (heard.length < expected.length ? `the recording holds ${heard.length} of ${expected.length} samples`
                                                          : `frames differ from frame ${firstDifference / 2} (quantum ${Math.floor (firstDifference / 2 / QUANTUM)}`
                                                            + `${heard[firstDifference] === 0 ? ", where the recording has a gap" : ""})`);
        }
        assert.fail (`no attempt came out as halvard-render makes it: ${failures.join ("; ")}`);
    });

    test ("the shipped file sets the factory preset it names, by port symbol", () =>
    {
        // The plug-in has written its factory presets into the server's home by now.
        const controls = shippedControls();
        assert.deepEqual (Object.keys (controls).sort(), ports.map ((port) => port.symbol).sort());
        const preset = JSON.parse (readFileSync (path.join (pipewire.home, "Library/Halvard/Presets/Factory", `${SHIPPED_PRESET}.json`), "utf8"));
        for (const port of ports)
        {
            const normalised = preset.parameters[port.symbol];
            const real = port.toggled ? normalised : port.minimum + normalised * (port.maximum - port.minimum);
            // The preset's stored numbers sit just off the parameters' steps, which snap them.
            assert.ok (Math.abs (real - controls[port.symbol]) < 0.01, `${port.symbol}: the file says ${controls[port.symbol]}, "${SHIPPED_PRESET}" ${real}`);
        }
    });

    test ("a threshold set while audio plays changes the gain reduction as the formulas say", async () =>
    {
        const settings = shippedControls();
        const before = steadyOutputDb (dB (SQUARE_AMPLITUDE), settings);
        let heard = await squareLevel ("square-shipped.wav");
        assert.ok (Math.abs (heard - before) < LEVEL_TOLERANCE_DB, `at the shipped settings the square left at ${heard.toFixed (3)} dB, not ${before.toFixed (3)} dB`);

        // Set while the square plays: the level moves to the new threshold's within the release time.
        const after = steadyOutputDb (dB (SQUARE_AMPLITUDE), { ...settings, threshold: -30 });
        const recording = path.join (scratch, "square-set-while-playing.wav");
        const stop = await pipewire.record (recording);
        const playing = pipewire.playInBackground (squareFile);
        await sleep (SETTLED_AFTER_SECONDS * 1000 / 2);
        pipewire.setControl ("threshold", -30);
        await playing;
        await sleep (DRAIN_MS);
        await stop();
        const recorded = readFloatWav (recording);
        heard = dB (steadyAmplitude (recorded, firstSound (recorded), SQUARE_SECONDS - 0.5, SQUARE_SECONDS));
        assert.equal (pipewire.controls().threshold, -30);
        assert.ok (Math.abs (heard - after) < LEVEL_TOLERANCE_DB, `at -30 dB the square left at ${heard.toFixed (3)} dB, not ${after.toFixed (3)} dB`);
        assert.ok (Math.abs (after - before) > 1, "the two thresholds should be told apart");
    });

    test ("a value out of range is clamped, a word sets no value of its own, and the server keeps running", async () =>
    {
        const settings = shippedControls();
        const threshold = ports.find ((port) => port.symbol === "threshold");
        const cases = [
            { name: "above the range", set: [["threshold", 50]], heard: { threshold: threshold.maximum } },
            { name: "below the range", set: [["threshold", -1000]], heard: { threshold: threshold.minimum } },
            // PipeWire itself turns a value that is not a number into the port's default: that
            // number is all the plug-in ever sees.
            { name: "a word", set: [["threshold", -30], ["threshold", "loud"]], heard: { threshold: threshold.default } },
        ];
        for (const c of cases)
        {
            for (const [symbol, value] of c.set)
                pipewire.setControl (symbol, value);
            assert.ok (isAlive (pipewire.daemonPid), `PipeWire ended after ${c.name}`);
            const expected = steadyOutputDb (dB (SQUARE_AMPLITUDE), { ...settings, ...c.heard });
            const heard = await squareLevel (`square-${c.name.replaceAll (" ", "-")}.wav`);
            assert.ok (Math.abs (heard - expected) < LEVEL_TOLERANCE_DB, `${c.name}: heard ${heard.toFixed (3)} dB, expected ${expected.toFixed (3)} dB`);
        }
    });

    test ("runs in a server with a display without connecting to it, logs only its one line, and leaves nothing when idle", async () =>
    {
        await waitForSuspendedSink();
        const idleThreads = pipewire.daemonThreads().length;
        const playing = pipewire.playInBackground (squareFile);
        await waitUntil ("the sink is running", () => pipewire.node (SINK_NAME).info.state === "running", 5000);
        assert.deepEqual (xConnectionsOf (pipewire.daemonPid), [], "PipeWire holds a connection to the X display");
        const ownFiles = pipewire.daemonFiles().filter ((file) => file.startsWith (pipewire.home) || file.startsWith (pipewire.tmp));
        assert.deepEqual (ownFiles, [], "files the server holds open in its home");
        await playing;

        await waitForSuspendedSink();
        assert.equal (pipewire.daemonThreads().length, idleThreads, "threads after the plug-in was freed");
        const lines = pipewire.readLog().split ("\n").filter ((line) => line.trim() && ! PIPEWIRE_LOG_LINE.test (line));
        assert.ok (lines.length > 0 && lines.every ((line) => line === EXPECTED_LOG_LINE), `the server's log:\n${lines.join ("\n")}`);
    });

    test ("comes back with its settings when the server restarts", async () =>
    {
        pipewire.setControl ("threshold", -40);
        await pipewire.stop();
        await pipewire.start();
        const controls = pipewire.controls();
        for (const [symbol, value] of Object.entries (shippedControls()))
            assert.equal (controls[symbol], value, symbol);
        const expected = steadyOutputDb (dB (SQUARE_AMPLITUDE), shippedControls());
        const heard = await squareLevel ("square-restarted.wav");
        assert.ok (Math.abs (heard - expected) < LEVEL_TOLERANCE_DB, `heard ${heard.toFixed (3)} dB, expected ${expected.toFixed (3)} dB`);
    });

    test ("leaves no process, thread or file of ours when the server stops", async () =>
    {
        const pids = await pipewire.stop();
        assert.deepEqual (pids.filter ((pid) => isAlive (pid)), []);
        assert.deepEqual (readdirSync (pipewire.tmp), [], "files in the server's temporary folder");
        // The home holds the preset library the plug-in keeps, and the servers' own state.
        const ours = readdirSync (pipewire.home).filter ((name) => ! [".config", ".local", "Library"].includes (name));
        assert.deepEqual (ours, []);
        const runtime = readdirSync (pipewire.runtime).filter ((name) => ! /^(bus|dbus-1|pipewire-0(-manager)?(\.lock)?)$/.test (name));
        assert.deepEqual (runtime, [], "files in the runtime folder");
        assert.ok (statSync (path.join (pipewire.home, "Library/Halvard/Presets/Factory")).isDirectory());
    });
});
