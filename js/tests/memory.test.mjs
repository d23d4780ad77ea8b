// smooth and Stream.updateMany over series longer than a piece (2^20
// values): the native bits, and a module memory that holds one piece and
// the window, not the series.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";

import { nativeHann } from "./support/native.mjs";
import { firstMismatch, series } from "./support/series.mjs";

// The instance that smooth and Stream make for themselves on first use in
// Node, caught as it is made.
const instances = [];
const { Instance } = WebAssembly;
WebAssembly.Instance = function (...args) {
  const instance = new Instance(...args);
  instances.push(instance);
  return instance;
};
const { smooth, Stream } = await import(path.join(process.env.HANN_JS_PACKAGE, "index.js"));
smooth([1, 2, 3], 1);
assert.equal(instances.length, 1);
const { exports } = instances[0];
const PIECE = 2 ** 20;
const PAGE = 65536;
const bound = (length) => Math.ceil((exports.__heap_base.value + 4 * (PIECE + length + 1)) / PAGE) * PAGE;

const size = 3 * PIECE + 12345;
const input = series("walk", size, 21);
const LENGTHS = [-1, 0, 14, 3000];
const native = nativeHann(LENGTHS.map((length) => ({ input, length, initial: new Float32Array(size).fill(NaN) })));

test("smooth over more than a piece gives the native bits, and the memory holds one piece and the window", () => {
  LENGTHS.forEach((length, n) => {
    assert.equal(firstMismatch(smooth(input, length), native[n]), -1, `length ${length}`);
    const bytes = exports.memory.buffer.byteLength;
    assert.ok(bytes <= Math.max(bound(Math.max(...LENGTHS.slice(0, n + 1))), PAGE * 2), `length ${length}: ${bytes} bytes`);
  });
  assert.ok(exports.memory.buffer.byteLength < 4 * size, "the memory held the whole series");
});

test("a window longer than a piece", () => {
  const length = PIECE + 7;
  const long = input.subarray(0, length + 100);
  const [expected] = nativeHann([{ input: long, length, initial: new Float32Array(long.length).fill(NaN) }]);
  assert.equal(firstMismatch(smooth(long, length), expected), -1);
  assert.ok(exports.memory.buffer.byteLength <= bound(length));
});

test("pieces read every input type, in place and into out, with the same bits", () => {
  const [length, expected] = [3000, native[3]];
  assert.equal(firstMismatch(smooth(Float64Array.from(input), length), expected), -1, "Float64Array");
  assert.equal(firstMismatch(smooth(Array.from(input), length), expected), -1, "array");
  const inPlace = input.slice();
  smooth(inPlace, length, inPlace);
  assert.equal(firstMismatch(inPlace.subarray(length + 1), expected.subarray(length + 1)), -1, "in place");
  // out over the same buffer as values, one float further on.
  const both = new Float32Array(size + 1);
  both.set(input);
  smooth(both.subarray(0, size), length, both.subarray(1));
  assert.equal(firstMismatch(both.subarray(length + 2), expected.subarray(length + 1)), -1, "overlapping out");
});

test("a bad value in a later piece is refused before out is written", () => {
  const values = Array.from(input.subarray(0, PIECE + 10));
  values[PIECE + 5] = 1e39;
  const out = new Float32Array(values.length).fill(7);
  assert.throws(() => smooth(values, 14, out), /values\[1048581\] is 1e\+39/);
  assert.ok(out.every((v) => v === 7));
});

test("updateMany over more than a piece gives smooth's bits with the same memory bound", () => {
  const stream = new Stream(14);
  stream.updateMany(input.subarray(0, 5));
  const rest = stream.updateMany(input.subarray(5));
  assert.equal(firstMismatch(rest, native[2].subarray(5)), -1);
  assert.ok(exports.memory.buffer.byteLength <= bound(PIECE + 7));  // the window test's
});
