// Stream: bit-identical with smooth over the whole history at every step,
// through update, updateMany in chunks of any size, and copies.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";

import { firstMismatch, series } from "./support/series.mjs";

const { smooth, Stream } = await import(path.join(process.env.HANN_JS_PACKAGE, "index.js"));

const LENGTHS = [-3, -1, 0, 1, 2, 3, 14, 50];

test("update returns smooth's output at every index, and ahead the next two", () => {
  for (const kind of ["walk", "special", "subnormal"]) {
    const bars = series(kind, 120, 5);
    for (const length of LENGTHS) {
      const batch = smooth(bars, length);
      const whole = smooth(Float32Array.of(...bars, 0, 0), length);  // outputs count and count + 1
      const stream = new Stream(length);
      bars.forEach((bar, i) => {
        const [next, after] = stream.ahead;
        const value = stream.update(bar);
        const where = `${kind}, length ${length}, bar ${i}`;
        assert.equal(firstMismatch(Float32Array.of(value, next), Float32Array.of(batch[i], batch[i])), -1, where);
        assert.equal(firstMismatch(Float32Array.of(stream.ahead[0]), Float32Array.of(after)), -1, where);
        assert.equal(firstMismatch(Float32Array.of(...stream.ahead), whole.subarray(i + 1, i + 3)), -1, where);
      });
      assert.equal(stream.count, bars.length);
      assert.equal(stream.length, length);
    }
  }
});

test("updateMany in chunks of any size gives the bits of update, and copy goes on independently", () => {
  const bars = series("walk", 200, 9);
  for (const length of LENGTHS) {
    const expected = smooth(bars, length);
    for (const chunk of [1, 2, 3, 7, 64, 200]) {
      const stream = new Stream(length);
      const outputs = [];
      for (let i = 0; i < bars.length; i += chunk) outputs.push(...stream.updateMany(bars.subarray(i, i + chunk)));
      assert.equal(firstMismatch(Float32Array.from(outputs), expected), -1, `length ${length}, chunks of ${chunk}`);
    }
    const stream = new Stream(length);
    stream.updateMany(Array.from(bars.subarray(0, 100)));
    const twin = stream.copy();
    const rest = stream.updateMany(bars.subarray(100));
    assert.equal(firstMismatch(rest, expected.subarray(100)), -1);
    const twinRest = Float32Array.from(bars.subarray(100), (bar) => twin.update(bar));
    assert.equal(firstMismatch(twinRest, expected.subarray(100)), -1, `copy, length ${length}`);
  }
});

test("bad bars and lengths are TypeErrors and RangeErrors, and leave the stream as it was", () => {
  assert.throws(() => new Stream("14"), TypeError);
  assert.throws(() => new Stream(14.5), RangeError);
  assert.throws(() => new Stream(2 ** 31), RangeError);
  const stream = new Stream(3);
  stream.updateMany([1, 2, 3, 4]);
  const before = stream.ahead;
  assert.throws(() => stream.update("5"), /value is the string "5", not a number/);
  assert.throws(() => stream.update(null), TypeError);
  assert.throws(() => stream.update(-1e39), (e) => e instanceof RangeError && /beyond the float32 range/.test(e.message));
  assert.throws(() => stream.updateMany([5, undefined]), (e) => e instanceof TypeError && /values\[1\] is undefined/.test(e.message));
  assert.equal(stream.count, 4);
  assert.deepEqual(stream.ahead, before);
});
