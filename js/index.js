// hann: the Hann-weighted moving average of the hann C library, compiled to
// WebAssembly, so that a web chart gets the bits of the desktop DLL.
//
//   import { smooth, lookback, Stream } from "hann";
//   const line = smooth(closes, 14);    // Float32Array, NaN for the first 15
//
// The module is loaded once, when this file is imported: hann.wasm where the
// engine takes WebAssembly SIMD, hann-plain.wasm elsewhere. Both give the same
// bits. Reference: README.md.

const INT_MIN = -2147483648;
const INT_MAX = 2147483647;
const FLOAT_BYTES = 4;
const PAGE_BYTES = 65536;
const MEMORY_LIMIT_BYTES = 2 ** 32;  // the address space of wasm32

// The smallest module that uses a SIMD instruction (i8x16.popcnt of a splat):
// an engine that validates it takes hann.wasm.
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11,
]);

const engineTakesSimd = WebAssembly.validate(SIMD_PROBE);

/** Whether smooth and Stream run hann.wasm (true) or hann-plain.wasm. */
export const simd = engineTakesSimd;

async function moduleBytes(name) {
  const url = new URL(name, import.meta.url);
  if (url.protocol === "file:") {
    const { readFile } = await import("node:fs/promises");
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`hann: cannot fetch ${url}: HTTP ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

/**
 * A new instance of the raw module, for hosts that call Hann themselves.
 * simd: true for hann.wasm, false for hann-plain.wasm; by default, whichever
 * the engine takes (WebAssembly.validate).
 */
export async function load({ simd = engineTakesSimd } = {}) {
  const bytes = await moduleBytes(simd ? "./hann.wasm" : "./hann-plain.wasm");
  const { instance } = await WebAssembly.instantiate(bytes);
  return { instance, simd };
}

const raw = (await load()).instance.exports;
const heapBase = raw.__heap_base.value;

function checkInteger(value, name) {
  if (typeof value !== "number") {
    throw new TypeError(`${name} must be a number, not ${value === null ? "null" : typeof value}`);
  }
  if (!Number.isInteger(value)) throw new RangeError(`${name} must be an integer, got ${value}`);
  if (value < INT_MIN || value > INT_MAX) {
    throw new RangeError(`${name} must fit in a 32-bit signed integer, got ${value}`);
  }
  return value;
}

/**
 * How many leading outputs a call with this length leaves unwritten:
 * length + 1 for a length of 0 or more, 0 for a negative length.
 */
export function lookback(length) {
  checkInteger(length, "length");
  return length >= 0 ? length + 1 : 0;
}

// The module's memory as floats from __heap_base, `count` of them, grown as
// needed; a fresh view, since growing replaces the buffer.
function heapFloats(count, what) {
  const needed = heapBase + count * FLOAT_BYTES;
  const have = raw.memory.buffer.byteLength;
  if (needed > have) {
    const pages = Math.ceil((needed - have) / PAGE_BYTES);
    try {
      if (needed > MEMORY_LIMIT_BYTES) throw new RangeError("beyond wasm32");
      raw.memory.grow(pages);
    } catch {
      throw new RangeError(
        `${what} needs ${needed} bytes of WebAssembly memory for ${count} values, ` +
          `and the memory cannot grow from ${have} bytes to that`,
      );
    }
  }
  return new Float32Array(raw.memory.buffer, heapBase, count);
}

function overflowError(name, index, value) {
  return new RangeError(
    `${name}[${index}] is ${value}, beyond the float32 range ` +
      "(numbers that round to a finite float32, NaN, Infinity and -Infinity are taken)",
  );
}

function checkValues(values) {
  if (values instanceof Float32Array || values instanceof Float64Array || Array.isArray(values)) {
    if (values.length > INT_MAX) {
      throw new RangeError(`values has ${values.length} elements, more than the library takes (${INT_MAX})`);
    }
    return values;
  }
  throw new TypeError("values must be a Float32Array, a Float64Array or an array of numbers");
}

// Copies values into target, rounded to float32; every element of an array
// must be a number, and a finite value that rounds beyond float32 is refused.
function copyAsFloat32(values, target, name = "values") {
  if (values instanceof Float32Array) {
    target.set(values);
    return;
  }
  if (Array.isArray(values)) {
    for (let i = 0; i < values.length; ++i) {
      const value = values[i];
      if (typeof value !== "number") {
        throw new TypeError(`${name}[${i}] is ${describe(value)}, not a number`);
      }
    }
  }
  target.set(values);
  for (let i = 0; i < values.length; ++i) {
    if (target[i] === Infinity || target[i] === -Infinity) {
      if (Number.isFinite(values[i])) throw overflowError(name, i, values[i]);
    }
  }
}

function describe(value) {
  if (value === null || value === undefined) return String(value);
  if (typeof value === "string") {
    return `the string ${JSON.stringify(value.length > 40 ? value.slice(0, 40) + "..." : value)}`;
  }
  if (typeof value === "object" || typeof value === "function") return `a ${typeof value}`;
  return `the ${typeof value} ${String(value)}`;
}

/**
 * Hann-weighted moving average of values over length samples.
 *
 * values: Float32Array, Float64Array or array of numbers, rounded to float32.
 * length: any 32-bit integer. Output i averages values[i - 1 - length] ...
 *   values[i - 2]; a length of 0 or less gives 0 after index length.
 * out: optional Float32Array of the same length, written and returned; its
 *   first lookback(length) elements keep what they held. It may be values.
 *
 * Returns a Float32Array; without out, its first lookback(length) elements
 * are NaN.
 */
export function smooth(values, length, out) {
  checkValues(values);
  checkInteger(length, "length");
  const size = values.length;
  if (out !== undefined) {
    if (!(out instanceof Float32Array)) throw new TypeError("out must be a Float32Array");
    if (out.length !== size) {
      throw new RangeError(`out has ${out.length} elements, values ${size}: they must be the same`);
    }
  }
  const heap = heapFloats(size, "smooth");
  copyAsFloat32(values, heap);
  // In place in the module's memory: the library supports it, and it halves
  // the memory a call needs.
  raw.Hann(heapBase, length, size, heapBase);
  const warmUp = Math.min(lookback(length), size);
  const written = heap.subarray(warmUp);
  if (out === undefined) {
    const result = new Float32Array(size);
    result.fill(NaN, 0, warmUp);
    result.set(written, warmUp);
    return result;
  }
  out.set(written, warmUp);
  return out;
}

// One bar as a float32, by the rules of smooth.
function bar(value) {
  if (typeof value !== "number") throw new TypeError(`value is ${describe(value)}, not a number`);
  const rounded = Math.fround(value);
  if (!Number.isFinite(rounded) && Number.isFinite(value)) {
    throw new RangeError(
      `value ${value} is beyond the float32 range ` +
        "(numbers that round to a finite float32, NaN, Infinity and -Infinity are taken)",
    );
  }
  return rounded;
}

/**
 * The filter over bars that arrive one at a time, with the bits of smooth
 * over the whole history at every step. update(value) takes bar i and returns
 * output i. Output i reads bars i - 1 - length ... i - 2, so the next two
 * outputs are fixed before their bars arrive: `ahead` holds them. Each bar
 * costs one library call of length multiply-adds on the last bars; the
 * stream keeps length + 2 floats, however many bars it has seen.
 */
export class Stream {
  #length;
  #window;  // slots 0 ... length - 2: the last length - 1 bars; then room for the call
  #ahead;
  #count = 0;

  constructor(length) {
    this.#length = checkInteger(length, "length");
    this.#window = new Float32Array(Math.max(length, 0) + 2).fill(NaN);
    // Outputs 0 and 1 read no bar; the library gives them for any history.
    const heap = heapFloats(2, "Stream");
    heap.fill(NaN);
    raw.Hann(heapBase, length, 2, heapBase);
    this.#ahead = [heap[0], heap[1]];
  }

  /** The window length. */
  get length() {
    return this.#length;
  }

  /** How many bars the stream has seen. */
  get count() {
    return this.#count;
  }

  /** [output[count], output[count + 1]]: what the next two updates return. */
  get ahead() {
    return [...this.#ahead];
  }

  /** Takes the next bar and returns the filter's float32 value at its index. */
  update(value) {
    const next = bar(value);
    const length = this.#length;
    if (length < 1) return this.#advance(Float32Array.of(next))[0];
    const window = this.#window;
    window[length - 1] = next;
    const heap = heapFloats(length + 2, "Stream.update");
    heap.set(window);
    // In place: the call writes only slot length + 1, which it never reads.
    raw.Hann(heapBase, length, length + 2, heapBase);
    const later = this.#count + 2 > length ? heap[length + 1] : NaN;
    window.copyWithin(0, 1, length);
    const now = this.#ahead[0];
    this.#ahead = [this.#ahead[1], later];
    this.#count += 1;
    return now;
  }

  /**
   * Takes the next bars in order and returns their outputs as a Float32Array,
   * as many update() calls would, in one library call. values: as for smooth.
   */
  updateMany(values) {
    checkValues(values);
    const bars = new Float32Array(values.length);
    copyAsFloat32(values, bars);
    return this.#advance(bars);
  }

  // Outputs count ... count + k - 1 for the k new bars, and the state after them.
  #advance(bars) {
    const k = bars.length;
    if (k === 0) return new Float32Array(0);
    const length = this.#length;
    // One call whose written outputs are output[count + 2] ... output[count + k + 1]:
    // the last length - 1 bars and the new ones, then two that are never read.
    const writtenFrom = Math.max(length, 0) + 1;
    if (writtenFrom + k > INT_MAX) throw new RangeError(`too many bars at once for length ${length}`);
    const heap = heapFloats(writtenFrom + k, "Stream.updateMany");
    heap.fill(0);
    if (length >= 1) {
      heap.set(this.#window.subarray(0, length - 1));
      heap.set(bars, length - 1);
    }
    const window = length >= 1 ? heap.slice(k, k + length - 1) : null;
    raw.Hann(heapBase, length, writtenFrom + k, heapBase);
    const outputs = new Float32Array(k + 2);
    outputs[0] = this.#ahead[0];
    outputs[1] = this.#ahead[1];
    outputs.set(heap.subarray(writtenFrom), 2);
    // Outputs up to index length have no full window; the call read placeholders for them.
    const firstIndex = this.#count + 2;
    if (length >= 0 && firstIndex <= length) outputs.fill(NaN, 2, Math.min(2 + length - firstIndex + 1, k + 2));
    this.#ahead = [outputs[k], outputs[k + 1]];
    if (window) this.#window.set(window);
    this.#count += k;
    return outputs.slice(0, k);
  }

  /** An independent stream in the same state. */
  copy() {
    const twin = new Stream(this.#length);
    twin.#window = this.#window.slice();
    twin.#ahead = [...this.#ahead];
    twin.#count = this.#count;
    return twin;
  }
}
