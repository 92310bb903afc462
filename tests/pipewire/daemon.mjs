// A private PipeWire sound server for the tests of our filter-chain configuration: the daemon,
// WirePlumber as its session manager and a D-Bus session bus for it, all on a scratch runtime
// folder and home, with a null sink as the "real" output and no hardware. Plays files into a
// sink, records what reaches the output, sets a filter's controls at run time.
import { spawn, execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { REPO_ROOT, sleep, waitUntil, isAlive } from "../editor/session.mjs";

export const SHIPPED_CONFIG = path.join (REPO_ROOT, "packaging/pipewire/halvard-compressor.conf");

// What the configuration names: the sink that desktop programs play into, and the filter inside.
export const SINK_NAME = "halvard_compressor";
export const SINK_DESCRIPTION = "Halvard Compressor";
export const FILTER_NODE = "halvard";

// The graph runs at one fixed rate and quantum, so that the plug-in always gets blocks of the
// same size and the recording can be compared with halvard-render at that block size.
export const SAMPLE_RATE = 48000;
export const QUANTUM = 1024;
export const OUTPUT_NAME = "test_output";

const READY_TIMEOUT_MS = 20000;
const STOP_TIMEOUT_MS = 10000;
const TOOL_TIMEOUT_MS = 20000;
const PLAYBACK_TIMEOUT_MS = 120000;

// The null sink stands for the sound card, with priorities above any virtual sink's so that the
// session manager makes it the default output and sends the filter's output there.
const SERVER_CONFIG = `
context.properties = {
    default.clock.rate          = ${SAMPLE_RATE}
    default.clock.allowed-rates = [ ${SAMPLE_RATE} ]
    default.clock.quantum       = ${QUANTUM}
    default.clock.min-quantum   = ${QUANTUM}
    default.clock.max-quantum   = ${QUANTUM}
}
context.objects = [
    {   factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = "${OUTPUT_NAME}"
            node.description = "Test output"
            media.class      = Audio/Sink
            audio.position   = [ FL FR ]
            priority.session = 3000
            priority.driver  = 3000
            object.linger    = true
        }
    }
]
`;

// No device monitors: the tests touch no sound card, camera or Bluetooth adapter of the machine.
// WirePlumber 0.4 reads Lua fragments, 0.5 reads SPA-JSON profiles; each ignores the other's.
const SESSION_MANAGER_CONFIG = {
    "wireplumber/main.lua.d/90-no-devices.lua":
        "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n",
    "wireplumber/bluetooth.lua.d/90-no-devices.lua": "bluez_monitor.enabled = false\n",
    "wireplumber/wireplumber.conf.d/90-no-devices.conf":
        "wireplumber.profiles = {\n    main = {\n        monitor.alsa = disabled\n        monitor.alsa-midi = disabled\n"
        + "        monitor.bluez = disabled\n        monitor.bluez-midi = disabled\n        monitor.v4l2 = disabled\n"
        + "        monitor.libcamera = disabled\n    }\n}\n",
};

export class PrivatePipeWire
{
    /** Prepares the folders under `scratch`, with `lv2Folder` as the only LV2 path and the shipped
        configuration copied where a user turns it on (unless `withSink` is false, for a server as
        it is without us). `display`, when given, is the X display a desktop session would hand
        the sound server. */
    constructor (scratch, lv2Folder, { display, withSink = true } = {})
    {
        this.scratch = scratch;
        this.runtime = path.join (scratch, "runtime");
        this.home = path.join (scratch, "home");
        this.tmp = path.join (scratch, "tmp");
        const config = path.join (this.home, ".config");
        for (const folder of [this.runtime, this.home, this.tmp, path.join (config, "pipewire/pipewire.conf.d")])
            mkdirSync (folder, { recursive: true });
        chmodSync (this.runtime, 0o700);
        writeFileSync (path.join (config, "pipewire/pipewire.conf.d/10-test-output.conf"), SERVER_CONFIG);
        if (withSink)
            copyFileSync (SHIPPED_CONFIG, path.join (config, "pipewire/pipewire.conf.d", path.basename (SHIPPED_CONFIG)));
        for (const [file, text] of Object.entries (SESSION_MANAGER_CONFIG))
        {
            mkdirSync (path.dirname (path.join (config, file)), { recursive: true });
            writeFileSync (path.join (config, file), text);
        }

        this.env = { PATH: process.env.PATH, LANG: "C.UTF-8", HOME: this.home, TMPDIR: this.tmp,
                     XDG_RUNTIME_DIR: this.runtime, XDG_CONFIG_HOME: config,
                     XDG_STATE_HOME: path.join (this.home, ".local/state"), XDG_DATA_HOME: path.join (this.home, ".local/share"),
                     DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join (this.runtime, "bus")}`, LV2_PATH: lv2Folder };
        if (display)
            this.env.DISPLAY = display;
        this.withSink = withSink;
        this.daemonLog = "";
        this.processes = [];
    }

    /** Starts the bus, the daemon and the session manager, and waits for our sink. */
    async start()
    {
        // A socket of an earlier run is no sign that the new server listens.
        for (const socket of ["bus", "pipewire-0"])
            rmSync (path.join (this.runtime, socket), { force: true });
        this.bus = this.spawnLogged ("dbus-daemon", ["--session", "--nofork", "--nopidfile", `--address=${this.env.DBUS_SESSION_BUS_ADDRESS}`]);
        await waitUntil ("the session bus listens", () => existsSync (path.join (this.runtime, "bus")), READY_TIMEOUT_MS);
        this.daemon = this.spawnLogged ("pipewire", [], (text) => { this.daemonLog += text; });
        await waitUntil ("PipeWire listens", () => existsSync (path.join (this.runtime, "pipewire-0")), READY_TIMEOUT_MS);
        this.sessionManager = this.spawnLogged ("wireplumber", []);
        await waitUntil (`the sink "${SINK_DESCRIPTION}" and the default output exist`, () =>
        {
            if (! isAlive (this.daemon.pid))
                throw new Error (`PipeWire ended:\n${this.daemonLog}`);
            const names = this.nodes().map ((node) => node.info.props["node.name"]);
            return (names.includes (SINK_NAME) || ! this.withSink) && names.includes (OUTPUT_NAME);
        }, READY_TIMEOUT_MS);
    }

    /** Stops the session manager, the daemon and the bus, each with SIGTERM as a desktop logout
        does, and waits for them to end. Returns the processes' ids. */
    async stop()
    {
        const pids = this.processes.map ((child) => child.pid);
        for (const child of [this.sessionManager, this.daemon, this.bus].filter (Boolean))
        {
            child.kill ("SIGTERM");
            await waitUntil (`${child.spawnfile} has ended`, () => child.exitCode !== null || child.signalCode !== null, STOP_TIMEOUT_MS)
                .catch ((error) => { child.kill ("SIGKILL"); throw error; });
        }
        this.processes = [];
        return pids;
    }

    spawnLogged (program, args, onOutput = () => {})
    {
        const child = spawn (program, args, { env: this.env, stdio: ["ignore", "pipe", "pipe"] });
        child.stdout.on ("data", (data) => onOutput (String (data)));
        child.stderr.on ("data", (data) => onOutput (String (data)));
        this.processes.push (child);
        return child;
    }

    run (program, args, options = {})
    {
        return execFileSync (program, args, { env: this.env, encoding: "utf8", timeout: TOOL_TIMEOUT_MS, ...options });
    }

    /** Every node the daemon has, as pw-dump describes it. */
    nodes()
    {
        return JSON.parse (this.run ("pw-dump", [])).filter ((object) => object.type === "PipeWire:Interface:Node");
    }

    node (name)
    {
        const found = this.nodes().find ((node) => node.info.props["node.name"] === name);
        if (! found)
            throw new Error (`PipeWire has no node ${name}`);
        return found;
    }

    /** The filter's control values as the sink reports them: { symbol: value }. */
    controls()
    {
        const props = this.node (SINK_NAME).info.params?.Props ?? [];
        const values = {};
        for (const entry of props)
        {
            const params = entry.params ?? [];
            for (let i = 0; i + 1 < params.length; i += 2)
                if (params[i].startsWith (`${FILTER_NODE}:`))
                    values[params[i].slice (FILTER_NODE.length + 1)] = params[i + 1];
        }
        return values;
    }

    /** Sets one control at run time, the way the README tells users to. */
    setControl (symbol, value)
    {
        const id = String (this.node (SINK_NAME).id);
        const json = `{ params = [ "${FILTER_NODE}:${symbol}" ${typeof value === "string" ? JSON.stringify (value) : value} ] }`;
        this.run ("pw-cli", ["set-param", id, "Props", json]);
    }

    /** Plays a file into a sink (ours unless named) and waits until it has been played whole. */
    play (file, target = SINK_NAME)
    {
        this.run ("pw-cat", ["--playback", "--target", target, file], { timeout: PLAYBACK_TIMEOUT_MS });
    }

    /** Starts playing a file into our sink; resolves once it has been played whole. */
    playInBackground (file)
    {
        const player = this.spawnLogged ("pw-cat", ["--playback", "--target", SINK_NAME, file]);
        return new Promise ((resolve, reject) =>
        {
            player.on ("exit", (code) => code === 0 ? resolve() : reject (new Error (`pw-cat ended with ${code}`)));
        });
    }

    /** Starts recording what reaches the output, as 32-bit floats at the graph's rate. Returns
        stop(), which ends the recording and resolves once the file is complete. */
    async record (file)
    {
        const recorder = this.spawnLogged ("pw-record", ["--target", OUTPUT_NAME, "-P", "{ stream.capture.sink = true }",
                                                         "--rate", String (SAMPLE_RATE), "--channels", "2", "--format", "f32", file]);
        await waitUntil ("the recorder records", () =>
            this.nodes().some ((node) => node.info.props["node.name"] === "pw-record" && node.info.state === "running"),
            READY_TIMEOUT_MS);
        return async () =>
        {
            recorder.kill ("SIGINT");
            await waitUntil ("the recorder has written its file", () => recorder.exitCode !== null || recorder.signalCode !== null, STOP_TIMEOUT_MS);
        };
    }

    /** The threads of the daemon process by name. */
    daemonThreads()
    {
        return execFileSync ("sh", ["-c", `cat /proc/${this.daemon.pid}/task/*/comm`], { encoding: "utf8" }).trim().split ("\n");
    }

    /** The daemon's open files (not sockets, pipes or anonymous files). */
    daemonFiles()
    {
        return execFileSync ("sh", ["-c", `ls -l /proc/${this.daemon.pid}/fd`], { encoding: "utf8" })
            .split ("\n").map ((line) => line.split (" -> ")[1]).filter ((target) => target && target.startsWith ("/"));
    }

    get daemonPid() { return this.daemon.pid; }

    readLog() { return this.daemonLog; }
}

export { sleep, readFileSync };
