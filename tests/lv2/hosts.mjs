// What the tests of the LV2 build in other people's hosts (Qtractor, jalv) share: a plug-in folder
// that holds only our bundle and the LV2 specifications, the control ports as lilv reads them
// from the bundle's Turtle, a JACK server of the test's own on the dummy driver, and the
// framework's state string decoded.
import { spawn, execFileSync } from "node:child_process";
import { cpSync, mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, existsSync } from "node:fs";
import path from "node:path";
import { BUILD_DIR, REPO_ROOT, sleep, waitUntil, isAlive } from "../editor/session.mjs";

export const PLUGIN_URI = "urn:kestrune:halvard";
export const BUNDLE = process.env.HALVARD_LV2_BUNDLE ?? path.join (BUILD_DIR, "Halvard_artefacts/Release/LV2/Halvard.lv2");
const SYSTEM_LV2_DIR = "/usr/lib/lv2";

// JACK's dummy driver at the rate and block size a small studio would run.
const JACK_SAMPLE_RATE = 48000;
const JACK_PERIOD = 256;
const JACK_READY_SECONDS = 10;
const JACK_STOP_MS = 5000;
const JACK_SHM_DIR = "/dev/shm";

/** A plug-in folder under `root` holding a copy of the bundle under test and links to the LV2
    specification bundles (so hosts know units, port properties and the UI extension), but no
    other plug-in installed on the machine. Returns the folder. */
export function privateLv2Folder (root)
{
    const folder = path.join (root, "lv2");
    mkdirSync (folder, { recursive: true });
    cpSync (BUNDLE, path.join (folder, path.basename (BUNDLE)), { recursive: true });
    for (const name of readdirSync (SYSTEM_LV2_DIR))
    {
        const manifest = path.join (SYSTEM_LV2_DIR, name, "manifest.ttl");
        if (existsSync (manifest) && /lv2:Specification/.test (readFileSync (manifest, "utf8")))
            symlinkSync (path.join (SYSTEM_LV2_DIR, name), path.join (folder, name));
    }
    return folder;
}

/** The parameter IDs in host order, as the plug-in declares them. */
export function parameterIds()
{
    const header = readFileSync (path.join (REPO_ROOT, "plugin/ParameterDefinitions.h"), "utf8");
    const constants = Object.fromEntries ([...header.matchAll (/constexpr const char\* (\w+) = "([^"]+)";/g)]
                                              .map (([, name, id]) => [name, id]));
    const order = /all\[\]\s*\{([^}]*)\}/.exec (header)[1].split (",").map ((name) => name.trim());
    return order.map ((name) => constants[name]);
}

/** The plug-in's control input ports as lilv reads them from the bundle in `lv2Folder`:
    [{ index, symbol, name, minimum, maximum, default, toggled }] in port order. */
export function controlInputs (lv2Folder)
{
    const info = execFileSync ("lv2info", [PLUGIN_URI], { encoding: "utf8", env: { ...process.env, LV2_PATH: lv2Folder } });
    const ports = [];
    for (const block of info.split (/\n\tPort (?=\d+:)/).slice (1))
    {
        if (! /lv2core#ControlPort/.test (block) || ! /lv2core#InputPort/.test (block))
            continue;
        const field = (name) => new RegExp (`\\t${name}:\\s+(.*)`).exec (block)?.[1].trim();
        ports.push ({ index: Number (/^(\d+):/.exec (block)[1]), symbol: field ("Symbol"), name: field ("Name"),
                      minimum: Number (field ("Minimum")), maximum: Number (field ("Maximum")),
                      default: Number (field ("Default")), toggled: /lv2core#toggled/.test (block) });
    }
    return ports;
}

/** The control ports that are the plug-in's parameters, in host order. */
export const parameterPorts = (lv2Folder) =>
{
    const ids = parameterIds();
    return controlInputs (lv2Folder).filter ((port) => ids.includes (port.symbol));
};

/** jackd on the dummy driver under a server name of its own, so that a test never meets another
    JACK server on the machine. Returns { name, env, sampleRate, period, stop() }: env points JACK
    clients at it. A synchronous server waits for every client's cycle before the next one, so a
    client that is late on a busy machine still runs every cycle in order (where the default mode
    skips it): for tests that compare sound sample for sample. */
export async function startJack (label, { synchronous = false } = {})
{
    const name = `halvard-${label}-${process.pid}`;
    const server = spawn ("jackd", ["--no-realtime", ...(synchronous ? ["--sync"] : []), "-n", name,
                                    "-d", "dummy", "-r", String (JACK_SAMPLE_RATE), "-p", String (JACK_PERIOD)],
                          { stdio: "ignore" });
    const env = { ...process.env, JACK_DEFAULT_SERVER: name, JACK_NO_START_SERVER: "1" };
    try
    {
        execFileSync ("jack_wait", ["-s", name, "-w", "-t", String (JACK_READY_SECONDS)], { env, stdio: "ignore" });
    }
    catch (error)
    {
        server.kill ("SIGKILL");
        throw new Error (`jackd did not start as ${name}: ${error.message}`);
    }
    return {
        name,
        env,
        sampleRate: JACK_SAMPLE_RATE,
        period: JACK_PERIOD,
        stop: async () =>
        {
            // A clean stop removes the server's shared memory files; only a hung one is killed.
            server.kill ("SIGTERM");
            await waitUntil ("jackd has ended", () => ! isAlive (server.pid), JACK_STOP_MS)
                .catch (() => server.kill ("SIGKILL"));
            // A client that had to be killed leaves its semaphore behind, named after the server.
            for (const file of readdirSync (JACK_SHM_DIR).filter ((file) => file.includes (`_${name}_`)))
                rmSync (path.join (JACK_SHM_DIR, file), { force: true });
        },
    };
}

// The framework's own base64 for the LV2 state string: the byte count, a dot, then the bytes as
// one little-endian bit stream in 6-bit digits, least significant first.
const JUCE_ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

export function decodeJuceBase64 (text)
{
    const match = /^(\d+)\.(.*)$/s.exec (text.trim());
    if (! match)
        throw new Error (`not a framework base64 string: ${text.slice (0, 40)}`);
    const size = Number (match[1]);
    const bytes = [];
    let bits = 0n, count = 0n;
    for (const digit of match[2])
    {
        const value = JUCE_ALPHABET.indexOf (digit);
        if (value < 0)
            continue;
        bits |= BigInt (value) << count;
        count += 6n;
        while (count >= 8n && bytes.length < size)
        {
            bytes.push (Number (bits & 0xffn));
            bits >>= 8n;
            count -= 8n;
        }
    }
    while (bytes.length < size)
    {
        bytes.push (Number (bits & 0xffn));
        bits >>= 8n;
    }
    return Buffer.from (bytes);
}

/** The parameter values in a state blob, by parameter ID. */
export function stateParameters (blob)
{
    const values = {};
    for (const [, id, value] of blob.toString ("latin1").matchAll (/<PARAM id="([^"]+)" value="([^"]+)"/g))
        values[id] = Number (value);
    return values;
}

/** Waits for a process to end, up to a time; true when it has. */
export async function ended (child, timeoutMs)
{
    const started = Date.now();
    while (child.exitCode === null && child.signalCode === null)
    {
        if (Date.now() - started > timeoutMs)
            return false;
        await sleep (100);
    }
    return true;
}

