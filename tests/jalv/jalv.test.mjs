// The LV2 build in jalv's console host on JACK's dummy driver, as someone running a plug-in from
// a shell would: a control value given on the command line, the controls the console prints and
// sets, and a sine through the running plug-in that the settings must shape.
//
//     node --test tests/jalv/jalv.test.mjs
//
// Takes the bundle from HALVARD_LV2_BUNDLE (else the Release build) and needs Debian's jalv,
// jackd2 (with its example clients) and lilv-utils. Everything runs in a scratch folder and a
// JACK server of its own, both removed at the end.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { sleep, waitUntil } from "../editor/session.mjs";
import { PLUGIN_URI, privateLv2Folder, parameterIds, parameterPorts, startJack, ended } from "../lv2/hosts.mjs";

// The value given on the command line, and the one typed at the console afterwards.
const THRESHOLD_ON_COMMAND_LINE = -30;
const THRESHOLD_AT_CONSOLE = 0;
// jalv prints values with six decimals; the ports carry single-precision floats.
const VALUE_TOLERANCE = 1e-4;

// jack_simple_client plays a sine of amplitude 0.2 (a peak of -14 dBFS). At ratio 2 the plug-in
// takes about 7.5 dB off it at a -30 dB threshold but only about 2.6 dB at the default -20 dB,
// so 5 dB tells a threshold that arrived from one that did not; at 0 dB it must leave the sine
// as it is. Half a second settles the slowest default release (100 ms).
const SINE_SOURCE = "halvard-sine";
const SETTLE_MS = 500;
const RECORD_SECONDS = 1;
const REDUCED_BY_AT_LEAST_DB = 5;
const UNCHANGED_WITHIN_DB = 0.5;

const STARTUP_TIMEOUT_MS = 20000;
const ANSWER_TIMEOUT_MS = 5000;
// jalv answers a command at once; output quiet this long is the whole answer, and none within a
// second means none comes.
const QUIET_MS = 300;
const NO_ANSWER_MS = 1000;
const QUIT_WITHIN_MS = 10000;

let scratch, lv2Folder, jack, ports;
const children = [];

/** jalv's console: commands in, the lines it prints out. */
class JalvConsole
{
    static async start (clientName, controlArguments)
    {
        const args = ["-x", "-n", clientName];
        for (const [symbol, value] of Object.entries (controlArguments))
            args.push ("-c", `${symbol}=${value}`);
        // jalv prints through stdio, which holds output for a pipe until it exits: line buffering
        // lets each answer through as it is printed.
        const child = spawn ("stdbuf", ["-oL", "-eL", "jalv", ...args, PLUGIN_URI], {
            stdio: ["pipe", "pipe", "pipe"],
            env: { ...jack.env, LV2_PATH: lv2Folder, HOME: path.join (scratch, "home") },
        });
        children.push (child);
        const jalv = new JalvConsole (child, clientName);
        await waitUntil ("jalv has loaded the plug-in and made its JACK ports", () =>
        {
            if (child.exitCode !== null)
                throw new Error (`jalv ended while starting:\n${jalv.output}`);
            return jalv.audioPorts ("output").length === 2;
        }, STARTUP_TIMEOUT_MS).catch ((error) => { throw new Error (`${error.message}\n${jalv.output}`); });
        return jalv;
    }

    constructor (child, clientName)
    {
        Object.assign (this, { child, clientName, output: "" });
        child.stdout.on ("data", (data) => { this.output += data; });
        child.stderr.on ("data", (data) => { this.output += data; });
    }

    /** The client's audio ports of one direction ("input" or "output"), by JACK name. */
    audioPorts (direction)
    {
        let listing = "";
        try
        {
            listing = execFileSync ("jack_lsp", ["-p", "-t", `${this.clientName}:`],
                                    { env: jack.env, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
        }
        catch
        {
            return [];
        }
        // Each port is its name, then its properties and its type, indented.
        return [...listing.matchAll (/^(\S.*)\n\tproperties: ([^\n]*)\n\t([^\n]*)$/gm)]
            .filter (([, , properties, type]) => properties.split (",").includes (direction) && /audio/.test (type))
            .map (([, name]) => name);
    }

    /** Sends a command and returns what jalv printed until its output was quiet again (some
        commands print nothing). */
    async command (line)
    {
        const from = this.output.length;
        this.child.stdin.write (`${line}\n`);
        const started = Date.now();
        let seen = from, quietSince = Date.now();
        await waitUntil (`jalv answers "${line}"`, () =>
        {
            if (this.output.length !== seen)
            {
                seen = this.output.length;
                quietSince = Date.now();
            }
            const quiet = Date.now() - quietSince >= QUIET_MS;
            return quiet && (seen > from || Date.now() - started >= NO_ANSWER_MS);
        }, ANSWER_TIMEOUT_MS);
        return this.output.slice (from);
    }

    /** The values jalv's "controls" command prints, by symbol. */
    async controls()
    {
        const values = {};
        for (const [, symbol, value] of (await this.command ("controls")).matchAll (/^(?:> )?(\w+) = (\S+)$/gm))
            values[symbol] = Number (value);
        return values;
    }

    /** Quits as at a terminal, with the end of its input. */
    async quit()
    {
        this.child.stdin.end();
        return ended (this.child, QUIT_WITHIN_MS);
    }
}

/** Peak level in dB of one channel of a 16-bit WAV file. */
function channelLevels (file)
{
    const wav = readFileSync (file);
    const channels = wav.readUInt16LE (22);
    const dataAt = wav.indexOf ("data", 12) + 8;
    const peaks = new Array (channels).fill (0);
    for (let at = dataAt, frame = 0; at + 2 * channels <= wav.length; at += 2 * channels, ++frame)
        for (let channel = 0; channel < channels; ++channel)
            peaks[channel] = Math.max (peaks[channel], Math.abs (wav.readInt16LE (at + 2 * channel)) / 32768);
    return peaks.map ((peak) => 20 * Math.log10 (peak));
}

/** Records the sine and the plug-in's first output at once and returns how many dB the plug-in
    took off (negative when it made the sine louder). */
async function reductionDb (jalv, name)
{
    await sleep (SETTLE_MS);
    const file = path.join (scratch, `${name}.wav`);
    execFileSync ("jack_rec", ["-f", file, "-d", String (RECORD_SECONDS), `${SINE_SOURCE}:output1`, jalv.audioPorts ("output")[0]],
                  { env: jack.env, stdio: "ignore", timeout: 10000 });
    const [input, output] = channelLevels (file);
    return input - output;
}

before (async () =>
{
    scratch = mkdtempSync (path.join (tmpdir(), "halvard-jalv-"));
    process.on ("exit", () => rmSync (scratch, { recursive: true, force: true }));
    mkdirSync (path.join (scratch, "home"));
    lv2Folder = privateLv2Folder (scratch);
    ports = parameterPorts (lv2Folder);
    jack = await startJack ("jalv");
});

after (async () =>
{
    try
    {
        for (const child of children)
            if (child.exitCode === null && child.signalCode === null)
                child.kill ("SIGKILL");
        await jack?.stop();
    }
    finally
    {
        rmSync (scratch, { recursive: true, force: true });
    }
});

// A runner that times out stops the test with a signal: jalv, the sine and JACK go with it.
for (const signal of ["SIGINT", "SIGTERM"])
    process.once (signal, async () =>
    {
        for (const child of children)
            child.kill ("SIGKILL");
        await jack?.stop();
        process.exit (1);
    });

describe ("the plug-in in jalv on JACK's dummy driver", { concurrency: false }, () =>
{
    let jalv, sine;

    test ("the seven parameters are control ports jalv can set", () =>
    {
        assert.equal (ports.length, 7, `control inputs that are parameters: ${ports.map ((port) => port.symbol).join (", ")}`);
    });

    test ("a value given on the command line is what the console shows; the others start at their defaults", async () =>
    {
        jalv = await JalvConsole.start ("halvard-jalv", { threshold: THRESHOLD_ON_COMMAND_LINE });
        const shown = await jalv.controls();
        for (const id of parameterIds())
        {
            const port = ports.find ((candidate) => candidate.symbol === id);
            assert.ok (port, `the bundle has no control port ${id}`);
            const expected = port.symbol === "threshold" ? THRESHOLD_ON_COMMAND_LINE : port.default;
            assert.ok (port.symbol in shown, `jalv shows no control ${port.symbol}; it printed:\n${jalv.output}`);
            assert.ok (Math.abs (shown[port.symbol] - expected) <= VALUE_TOLERANCE,
                       `${port.symbol} shows ${shown[port.symbol]}, expected ${expected}`);
        }
    });

    test ("the running plug-in compresses by the value from the command line, and stops when the console raises the threshold", async () =>
    {
        sine = spawn ("jack_simple_client", [SINE_SOURCE], { stdio: "ignore", env: jack.env });
        children.push (sine);
        await waitUntil ("the sine plays", () =>
        {
            try { return execFileSync ("jack_lsp", { env: jack.env, encoding: "utf8" }).includes (`${SINE_SOURCE}:output1`); }
            catch { return false; }
        }, 10000);
        const inputs = jalv.audioPorts ("input");
        execFileSync ("jack_connect", [`${SINE_SOURCE}:output1`, inputs[0]], { env: jack.env });
        execFileSync ("jack_connect", [`${SINE_SOURCE}:output2`, inputs[1]], { env: jack.env });

        const compressed = await reductionDb (jalv, "threshold-low");
        assert.ok (compressed >= REDUCED_BY_AT_LEAST_DB,
                   `at threshold ${THRESHOLD_ON_COMMAND_LINE} dB the plug-in took ${compressed.toFixed (2)} dB off a -14 dBFS sine`);

        const answer = await jalv.command (`threshold = ${THRESHOLD_AT_CONSOLE}`);
        assert.doesNotMatch (answer, /no control/i, answer);
        assert.ok (Math.abs ((await jalv.controls()).threshold - THRESHOLD_AT_CONSOLE) <= VALUE_TOLERANCE);
        const released = await reductionDb (jalv, "threshold-high");
        console.log (`reduction of a -14 dBFS sine: ${compressed.toFixed (2)} dB at threshold ${THRESHOLD_ON_COMMAND_LINE} dB, `
                     + `${released.toFixed (2)} dB at ${THRESHOLD_AT_CONSOLE} dB`);
        assert.ok (Math.abs (released) <= UNCHANGED_WITHIN_DB,
                   `at threshold ${THRESHOLD_AT_CONSOLE} dB the plug-in changed a -14 dBFS sine by ${released.toFixed (2)} dB`);
    });

    test ("jalv quits at the end of its input", async () =>
    {
        sine?.kill();
        assert.ok (await jalv.quit(), `jalv still runs ${QUIT_WITHIN_MS / 1000} s after its input ended`);
        assert.equal (jalv.child.exitCode, 0, `jalv's exit: ${jalv.child.exitCode ?? jalv.child.signalCode}\n${jalv.output}`);
    });
});
