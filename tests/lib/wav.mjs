// WAV files as the suites that compare sound read them.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

/** The samples of a WAV file of 32-bit floats, interleaved, as they are: read here, since sox
    clips floats beyond full scale when it converts them. */
export function readFloatWav (file)
{
    const bytes = readFileSync (file);
    assert.equal (bytes.toString ("latin1", 0, 4), "RIFF", `${file} is no WAV file`);
    let format = null;
    for (let at = 12; at + 8 <= bytes.length; at += 8 + bytes.readUInt32LE (at + 4) + (bytes.readUInt32LE (at + 4) & 1))
    {
        const id = bytes.toString ("latin1", at, at + 4);
        if (id === "fmt ")
            format = { tag: bytes.readUInt16LE (at + 8), bits: bytes.readUInt16LE (at + 22) };
        if (id === "data")
        {
            // 3 is IEEE float; 0xfffe (extensible) keeps the real format in its subformat.
            assert.ok (format && [3, 0xfffe].includes (format.tag) && format.bits === 32, `${file} holds no 32-bit floats`);
            const data = bytes.subarray (at + 8, at + 8 + bytes.readUInt32LE (at + 4));
            return new Float32Array (data.buffer.slice (data.byteOffset, data.byteOffset + data.byteLength));
        }
    }
    throw new Error (`${file} has no data`);
}
