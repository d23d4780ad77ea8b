// The raw modules as any WebAssembly host sees them: what they export and
// import, and Hann's bits against the native library's, separate and in
// place, for both kernels (hann.wasm runs the SIMD128 one, hann-plain.wasm the
// scalar loop), at the lengths and sizes where the blocking changes.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { nativeHann } from "./support/native.mjs";
import { bundledPrices, firstMismatch, series } from "./support/series.mjs";

const packageDir = process.env.HANN_JS_PACKAGE;
assert.ok(packageDir, "HANN_JS_PACKAGE must name the staged package (build/wasm/npm)");
const { load } = await import(path.join(packageDir, "index.js"));
const MODULES = ["hann.wasm", "hann-plain.wasm"];

// The sections of a module, by id, with the global section's types decoded.
function sections(bytes) {
  const found = [];
  let p = 8;
  const leb = () => {
    let result = 0, shift = 0, byte;
    do {
      byte = bytes[p++];
      result += (byte & 0x7f) * 2 ** shift;
      shift += 7;
    } while (byte & 0x80);
    return result;
  };
  const globals = [];
  while (p < bytes.length) {
    const id = bytes[p++];
    const size = leb();
    const end = p + size;
    if (id === 6) {
      for (let count = leb(); count > 0; --count) {
        globals.push({ type: bytes[p], mutable: bytes[p + 1] === 1 });
        p += 2;
        while (bytes[p++] !== 0x0b);  // the constant initialiser
      }
    }
    found.push(id);
    p = end;
  }
  return { ids: found, globals };
}

for (const name of MODULES) {
  test(`${name} imports nothing, has no start function and exports only memory, Hann and __heap_base`, () => {
    const bytes = fs.readFileSync(path.join(packageDir, name));
    const module = new WebAssembly.Module(bytes);
    const exports = WebAssembly.Module.exports(module).map((e) => `${e.kind} ${e.name}`).sort();
    const imports = WebAssembly.Module.imports(module);
    const { ids, globals } = sections(bytes);
    console.log(`${name}: exports ${JSON.stringify(exports)}; imports ${JSON.stringify(imports)}; ` +
      `sections ${ids.join(",")}; globals ${JSON.stringify(globals)}`);
    assert.deepEqual(exports, ["function Hann", "global __heap_base", "memory memory"]);
    assert.deepEqual(imports, []);
    assert.ok(!ids.includes(8), "a start section");
    // The stack pointer is the one mutable global; __heap_base is a constant.
    assert.deepEqual(globals, [{ type: 0x7f, mutable: true }, { type: 0x7f, mutable: false }]);
  });
}

test("the loader takes hann.wasm where the engine validates SIMD", async () => {
  const chosen = await load();
  assert.equal(chosen.simd, true, "Node has WebAssembly SIMD");
  assert.equal((await load({ simd: false })).simd, false);
});

// Calls of the raw export: arrays at __heap_base and above, with guard floats
// around the output that must stay as they were, and a memory that Hann
// never grows (it allocates nothing).
const GUARD = 16;
const SENTINEL = -1234.5;

function rawCall(exports, input, length, { inPlace = false, initial } = {}) {
  const size = input.length;
  const base = exports.__heap_base.value;
  const inputAt = base + GUARD * 4;
  const outputAt = inPlace ? inputAt : inputAt + (size + 2 * GUARD) * 4;
  const needed = outputAt + (size + GUARD) * 4;
  const have = exports.memory.buffer.byteLength;
  if (needed > have) exports.memory.grow(Math.ceil((needed - have) / 65536));
  const memory = new Float32Array(exports.memory.buffer);
  const heap = memory.subarray(base / 4);
  heap.fill(SENTINEL, 0, (needed - base) / 4);
  memory.set(input, inputAt / 4);
  if (!inPlace) memory.set(initial ?? new Float32Array(size), outputAt / 4);
  const pages = exports.memory.buffer.byteLength;
  exports.Hann(inputAt, length, size, outputAt);
  assert.equal(exports.memory.buffer.byteLength, pages, "Hann grew the memory");
  const output = memory.slice(outputAt / 4, outputAt / 4 + size);
  const outside = [...memory.subarray(base / 4, inputAt / 4), ...memory.subarray((outputAt / 4) + size, needed / 4)];
  assert.ok(outside.every((v) => v === SENTINEL), "Hann wrote outside its arrays");
  if (!inPlace) assert.equal(firstMismatch(memory.subarray(inputAt / 4, inputAt / 4 + size), input), -1, "input changed");
  return output;
}

// Every length to 300 and around each run of 256 taps, up to 2,000.
function lengths() {
  const chosen = new Set();
  for (let length = -1; length <= 300; ++length) chosen.add(length);
  for (const edge of [512, 768, 1024, 1500, 1999, 2000]) for (const d of [-1, 0, 1]) chosen.add(edge + d);
  for (let length = 320; length < 2000; length += 97) chosen.add(length);
  return [...chosen];
}

// The library's blocking (src/smooth.h): outputs per block for a length.
const RUN_TAPS = 256, BLOCK_GRANULE = 48, AREA_DOUBLES = 800;
const blockOutputs = (length) =>
  length <= RUN_TAPS ? Math.floor((AREA_DOUBLES - length + 1) / BLOCK_GRANULE) * BLOCK_GRANULE : 5 * BLOCK_GRANULE;
const SIMD_REGISTER_BLOCK = 12;

function cases() {
  const list = [];
  const prices = Object.values(bundledPrices());
  lengths().forEach((length, n) => {
    list.push({ what: "prices", input: prices[n % prices.length], length });
  });
  const kinds = ["walk", "wide", "subnormal", "special", "extreme", "alternating"];
  // Outputs 0, 1 and B - 1 past the register and blocking edges.
  for (const length of [1, 2, 3, 7, 14, 21, 22, 50, 255, 256, 257, 300, 513]) {
    const block = blockOutputs(length);
    for (const edge of [0, SIMD_REGISTER_BLOCK, 2 * SIMD_REGISTER_BLOCK, block, 2 * block]) {
      for (const past of [0, 1, SIMD_REGISTER_BLOCK - 1]) {
        const outputs = edge + past;
        if (outputs === 0) continue;
        const kind = kinds[(length + outputs) % kinds.length];
        list.push({ what: kind, input: series(kind, length + 1 + outputs, length * 31 + outputs), length });
      }
    }
  }
  // Sizes at which little or nothing is written, and lengths far out.
  for (const [length, size] of [[4, 5], [3, 5], [0, 10], [-3, 10], [-2147483648, 7], [2147483647, 9], [5, 0], [5, 1]]) {
    list.push({ what: "edge", input: series("walk", size, size), length });
  }
  for (const kind of kinds) list.push({ what: kind, input: series(kind, 2500, 7), length: 14 });
  return list;
}

for (const name of MODULES) {
  test(`${name}: Hann gives the native library's bits, separate and in place`, async () => {
    const { instance } = await load({ simd: name === "hann.wasm" });
    const all = cases();
    const initial = (c) => new Float32Array(c.input.length).fill(-7.25);
    const separate = nativeHann(all.map((c) => ({ input: c.input, length: c.length, initial: initial(c) })));
    const inPlace = nativeHann(all.map((c) => ({ input: c.input, length: c.length, inPlace: true })));
    all.forEach((c, n) => {
      const where = `${c.what}, length ${c.length}, size ${c.input.length}`;
      const actual = rawCall(instance.exports, c.input, c.length, { initial: initial(c) });
      assert.equal(firstMismatch(actual, separate[n]), -1, where);
      const actualInPlace = rawCall(instance.exports, c.input, c.length, { inPlace: true });
      assert.equal(firstMismatch(actualInPlace, inPlace[n]), -1, `${where}, in place`);
    });
  });
}
