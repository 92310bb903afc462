// A small OSC client over UDP on the loopback address: enough of the protocol to ask Ardour's
// OSC control surface for the transport state and plug-in parameter values. Ardour answers to
// the address a message came from, so one socket both asks and listens.
import dgram from "node:dgram";

const LOOPBACK = "127.0.0.1";

const pad4 = (length) => (length + 4) & ~3;

function encodeString (text)
{
    const bytes = Buffer.from (text, "utf8");
    const out = Buffer.alloc (pad4 (bytes.length));
    bytes.copy (out);
    return out;
}

/** One OSC message; numbers go as 32-bit integers when whole and floats otherwise, unless
    given as { float: x } or { int: n }. */
export function encodeMessage (address, args = [])
{
    let tags = ",";
    const parts = [];
    for (const arg of args)
    {
        if (typeof arg === "string")
        {
            tags += "s";
            parts.push (encodeString (arg));
            continue;
        }
        const isFloat = typeof arg === "object" ? "float" in arg : ! Number.isInteger (arg);
        const value = typeof arg === "object" ? (arg.float ?? arg.int) : arg;
        const bytes = Buffer.alloc (4);
        if (isFloat)
            bytes.writeFloatBE (value);
        else
            bytes.writeInt32BE (value);
        tags += isFloat ? "f" : "i";
        parts.push (bytes);
    }
    return Buffer.concat ([encodeString (address), encodeString (tags), ...parts]);
}

function decodeString (buffer, offset)
{
    const end = buffer.indexOf (0, offset);
    return { value: buffer.toString ("utf8", offset, end), next: pad4 (end - offset) + offset };
}

/** { address, args } of one OSC message (bundles are not used by Ardour's replies). */
export function decodeMessage (buffer)
{
    const address = decodeString (buffer, 0);
    const tags = decodeString (buffer, address.next);
    const args = [];
    let offset = tags.next;
    for (const tag of tags.value.slice (1))
    {
        switch (tag)
        {
            case "i": args.push (buffer.readInt32BE (offset)); offset += 4; break;
            case "f": args.push (buffer.readFloatBE (offset)); offset += 4; break;
            case "d": args.push (buffer.readDoubleBE (offset)); offset += 8; break;
            case "h": args.push (Number (buffer.readBigInt64BE (offset))); offset += 8; break;
            case "s":
            {
                const text = decodeString (buffer, offset);
                args.push (text.value);
                offset = text.next;
                break;
            }
            case "T": args.push (true); break;
            case "F": args.push (false); break;
            default: return { address: address.value, args, unknownTag: tag };
        }
    }
    return { address: address.value, args };
}

export class OscClient
{
    static async open (port)
    {
        const socket = dgram.createSocket ("udp4");
        await new Promise ((resolve, reject) =>
        {
            socket.once ("error", reject);
            socket.bind (0, LOOPBACK, resolve);
        });
        return new OscClient (socket, port);
    }

    constructor (socket, port)
    {
        this.socket = socket;
        this.port = port;
        this.received = [];
        socket.on ("message", (packet) =>
        {
            try { this.received.push (decodeMessage (packet)); } catch { /* not OSC: ignore */ }
        });
    }

    send (address, ...args)
    {
        return new Promise ((resolve, reject) =>
            this.socket.send (encodeMessage (address, args), this.port, LOOPBACK, (error) => error ? reject (error) : resolve()));
    }

    /** Sends a message and collects replies until `done` holds for the list so far; replies to
        earlier questions are dropped first, so a late one is not taken for this one's. */
    async ask (address, args, done, timeoutMs = 3000)
    {
        this.received.length = 0;
        await this.send (address, ...args);
        const started = Date.now();
        while (! done (this.received))
        {
            if (Date.now() - started > timeoutMs)
                throw new Error (`no complete answer to ${address} within ${timeoutMs} ms; `
                                 + `got ${JSON.stringify (this.received)}`);
            await new Promise ((resolve) => setTimeout (resolve, 20));
        }
        return this.received.splice (0);
    }

    close()
    {
        this.socket.close();
    }
}
