// smooth and lookback as a caller sees them: the native library's bits, NaN
// or the caller's values in the warm-up, in place, every input type, and a
// clear error for each bad input.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";

import { nativeHann } from "./support/native.mjs";
import { bundledPrices, firstMismatch, FLT_MAX, series } from "./support/series.mjs";

const { smooth, lookback } = await import(path.join(process.env.HANN_JS_PACKAGE, "index.js"));

test("lookback is length + 1, or 0 for a negative length", () => {
  assert.deepEqual([14, 0, -3, 2147483647].map(lookback), [15, 1, 0, 2147483648]);
});

test("smooth gives the native bits with NaN in the warm-up, on the bundled prices and generated series", () => {
  const inputs = [...Object.values(bundledPrices()), ...["wide", "subnormal", "special", "extreme", "alternating"]
    .map((kind, n) => series(kind, 3000, n))];
  const lengths = [-1, 0, 1, 2, 14, 50, 200, 257, 2000];
  const cases = inputs.flatMap((input) => lengths.map((length) => ({ input, length })));
  const native = nativeHann(cases.map((c) => ({ ...c, initial: new Float32Array(c.input.length).fill(NaN) })));
  cases.forEach((c, n) => {
    const result = smooth(c.input, c.length);
    assert.ok(result instanceof Float32Array);
    assert.equal(firstMismatch(result, native[n]), -1, `length ${c.length}, size ${c.input.length}`);
    const warmUp = Math.min(lookback(c.length), c.input.length);
    assert.ok(result.subarray(0, warmUp).every(Number.isNaN));
  });
});

test("out keeps its warm-up; out === values smooths in place", () => {
  const input = series("walk", 100, 3);
  const expected = smooth(input, 14);
  const out = new Float32Array(100).fill(-1);
  assert.equal(smooth(input, 14, out), out);
  assert.ok(out.subarray(0, 15).every((v) => v === -1));
  assert.equal(firstMismatch(out.subarray(15), expected.subarray(15)), -1);

  const inPlace = input.slice();
  assert.equal(smooth(inPlace, 14, inPlace), inPlace);
  assert.equal(firstMismatch(inPlace.subarray(0, 15), input.subarray(0, 15)), -1, "warm-up keeps the values");
  assert.equal(firstMismatch(inPlace.subarray(15), expected.subarray(15)), -1);
});

test("a Float64Array and an array of numbers are rounded to float32 as a Float32Array of them", () => {
  const doubles = Float64Array.from({ length: 500 }, (_, i) => 1000 + Math.sin(i) * 37.123456789);
  doubles[7] = FLT_MAX * (1 + 2 ** -25);  // rounds down to FLT_MAX: taken
  doubles[9] = 1e-46;                      // rounds to zero: taken
  doubles[11] = NaN;
  const floats = Float32Array.from(doubles);
  const expected = smooth(floats, 20);
  assert.equal(firstMismatch(smooth(doubles, 20), expected), -1);
  assert.equal(firstMismatch(smooth(Array.from(doubles), 20), expected), -1);
});

test("each bad input is a TypeError or RangeError that says what and where", () => {
  const bad = [
    [() => smooth(new Int32Array(4), 2), TypeError, /values must be a Float32Array/],
    [() => smooth("1,2,3", 2), TypeError, /values must be/],
    [() => smooth([1, null, 3, 4], 1), TypeError, /values\[1\] is null, not a number/],
    [() => smooth([1, 2, "1", 4], 1), TypeError, /values\[2\] is the string "1"/],
    [() => smooth([1, 2, 3, undefined], 1), TypeError, /values\[3\] is undefined/],
    [() => smooth([1, 2, 3, 4, 5n], 1), TypeError, /values\[4\] is the bigint 5/],
    [() => smooth([1, 2, 1e39], 1), RangeError, /values\[2\] is 1e\+39, beyond the float32 range/],
    [() => smooth(Float64Array.of(0, -FLT_MAX * (1 + 2 ** -24)), 1), RangeError, /values\[1\] is -3\.40282\d+e\+38/],
    [() => smooth([1, 2, 3], "2"), TypeError, /length must be a number, not string/],
    [() => smooth([1, 2, 3], null), TypeError, /length must be a number, not null/],
    [() => smooth([1, 2, 3], 2n), TypeError, /length must be a number, not bigint/],
    [() => smooth([1, 2, 3], 1.5), RangeError, /length must be an integer, got 1\.5/],
    [() => smooth([1, 2, 3], NaN), RangeError, /length must be an integer, got NaN/],
    [() => smooth([1, 2, 3], 2 ** 31), RangeError, /length must fit in a 32-bit signed integer, got 2147483648/],
    [() => smooth([1, 2, 3], -(2 ** 31) - 1), RangeError, /32-bit/],
    [() => smooth([1, 2, 3], 1, [0, 0, 0]), TypeError, /out must be a Float32Array/],
    [() => smooth([1, 2, 3], 1, new Float32Array(2)), RangeError, /out has 2 elements, values 3/],
    [() => lookback(Infinity), RangeError, /length must be an integer/],
  ];
  for (const [call, type, message] of bad) assert.throws(call, (error) => error instanceof type && message.test(error.message), String(call));
});

test("NaN, infinities and finite values that fit are taken as they are", () => {
  const result = smooth([NaN, Infinity, -Infinity, 1, 2, 3], 1);
  assert.ok(Number.isNaN(result[2]) && result[3] === Infinity && result[4] === -Infinity && result[5] === 1);
});

test("when the memory cannot grow enough, smooth says how much it needed and writes nothing", () => {
  // A window of 2^30 floats is 4 GiB: more than wasm32 memory. The arrays'
  // pages are never touched, so they cost no memory.
  const size = 2 ** 30 + 2;
  const huge = new Float32Array(size);
  const out = new Float32Array(size);
  out[size - 1] = 5;
  assert.throws(() => smooth(huge, 2 ** 30 - 1, out), (error) =>
    error instanceof RangeError && /smooth needs \d{10,} bytes of WebAssembly memory for 1073741826 values/.test(error.message));
  assert.equal(out[size - 1], 5);
  assert.equal(smooth(Float32Array.of(1, 2, 3), 0)[2], 0, "usable afterwards");
});
