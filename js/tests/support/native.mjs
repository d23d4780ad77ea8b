// The native library's bytes for the same calls, from build/native/libhann.so
// through hann_native.c, compiled here for this run.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

export function nativeLibrary() {
  const library = process.env.HANN_NATIVE_LIBRARY;
  if (!library || !fs.existsSync(library)) {
    throw new Error(`HANN_NATIVE_LIBRARY must name the native build's libhann.so (build the native preset); got ${library}`);
  }
  return library;
}

let program;
function nativeProgram() {
  if (!program) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), "hann-native-"));
    process.on("exit", () => fs.rmSync(folder, { recursive: true, force: true }));
    program = path.join(folder, "hann_native");
    execFileSync(process.env.CC || "cc", ["-O2", "-o", program, path.join(here, "hann_native.c"), "-ldl"]);
  }
  return program;
}

// cases: [{input: Float32Array, length, initial?: Float32Array, inPlace?}]
// returns the output array of each call, as the native library leaves it.
export function nativeHann(cases) {
  const parts = [];
  for (const c of cases) {
    const size = c.input.length;
    parts.push(Buffer.from(Int32Array.of(c.length, size, c.inPlace ? 1 : 0).buffer));
    parts.push(Buffer.from(c.input.buffer, c.input.byteOffset, size * 4));
    const initial = c.initial ?? new Float32Array(size);
    parts.push(Buffer.from(initial.buffer, initial.byteOffset, size * 4));
  }
  const bytes = execFileSync(nativeProgram(), [nativeLibrary()], { input: Buffer.concat(parts), maxBuffer: 1 << 30 });
  const outputs = [];
  let offset = 0;
  for (const c of cases) {
    const size = c.input.length;
    outputs.push(new Float32Array(bytes.buffer.slice(bytes.byteOffset + offset, bytes.byteOffset + offset + size * 4)));
    offset += size * 4;
  }
  return outputs;
}
