// hann: the Hann-weighted moving average of the hann C library, compiled to
// WebAssembly, so that a web chart gets the bits of the desktop DLL.
//
//   import { smooth, lookback, Stream, load } from "hann";
//   await load();                       // once; Node also loads on first use
//   const line = smooth(closes, 14);    // Float32Array, NaN for the first 15
//
// hann.wasm where the engine takes WebAssembly SIMD, hann-plain.wasm
// elsewhere; both give the same bits. Nothing is loaded at import, so that
// require() of this file works and a failed load is a rejection the app can
// catch. Reference: README.md; the library's contract: hann.h.

const INT_MIN = -2147483648;
const INT_MAX = 2147483647;
const FLOAT_BYTES = 4;
const PAGE_BYTES = 65536;
const MEMORY_LIMIT_BYTES = 2 ** 32;  // the address space of wasm32
// smooth and Stream.updateMany work in pieces of this many outputs, so that
// the module's memory holds one piece and its window, however long the series.
const PIECE_VALUES = 1 << 20;
const WASM_MAGIC = [0x00, 0x61, 0x73, 0x6d];

// The package's own module, hann.wasm or hann-plain.wasm. Written as
// literals, so that bundlers (Vite, webpack) see the files as assets and emit
// them; in a function, so that a bundle without import.meta.url fails only
// when it loads.
function ownModuleUrl(withSimd) {
  try {
    return withSimd ? new URL("./hann.wasm", import.meta.url) : new URL("./hann-plain.wasm", import.meta.url);
  } catch {
    throw new Error(`hann: cannot tell where ${withSimd ? "hann.wasm" : "hann-plain.wasm"} is ` +
      "(this bundle has no import.meta.url): pass its URL or bytes to load()");
  }
}

// The smallest module that uses a SIMD instruction (i8x16.popcnt of a splat):
// an engine that validates it takes hann.wasm.
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11,
]);

const engineTakesSimd = WebAssembly.validate(SIMD_PROBE);

/** Whether the engine takes WebAssembly SIMD, and so whether load() chooses hann.wasm. */
export const simd = engineTakesSimd;

// Node's built-in modules without importing "node:fs", which browser
// bundles cannot resolve; null in browsers.
function builtin(name) {
  return globalThis.process?.getBuiltinModule?.(name) ?? null;
}

function fileSystem() {
  return builtin("fs");
}

function isFile(file) {
  try {
    return fileSystem().statSync(file).isFile();
  } catch {
    return false;
  }
}

// The folder of this script, where the bundle keeps it on disk; null elsewhere.
function scriptFolder() {
  try {
    const url = new URL(import.meta.url);
    return url.protocol === "file:" ? builtin("path").dirname(builtin("url").fileURLToPath(url)) : null;
  } catch {
    return null;
  }
}

// A bundler that serves its assets from a root-relative URL writes that URL
// where the package wrote new URL("./hann.wasm", import.meta.url) (webpack in
// Next.js: "/_next/static/media/hann.1a2b3c4d.wasm", for a file it emitted as
// .next/server/chunks/static/media/hann.1a2b3c4d.wasm). In Node that URL names
// no file, so the file is looked for: the URL's path, or its end, under the
// working folder or this script's; then a file of its name, which carries the
// bundler's hash, in those folders' trees, a bounded search that skips
// node_modules and .git.
const SEARCH_FOLDERS = 4000;

function emittedFile(pathname) {
  const path = builtin("path");
  let parts;
  try {
    parts = pathname.split(/[?#]/)[0].split("/").map(decodeURIComponent);
  } catch {
    return null;
  }
  parts = parts.filter((part) => part !== "" && part !== "." && part !== ".." && !part.includes(path.sep));
  if (parts.length === 0) return null;
  const roots = [...new Set([process.cwd(), scriptFolder()].filter(Boolean))];
  for (const root of roots) {
    for (let i = 0; i < parts.length; ++i) {
      const file = path.join(root, ...parts.slice(i));
      if (isFile(file)) return file;
    }
  }
  const name = parts[parts.length - 1];
  let visited = 0;
  for (const root of roots) {
    const queue = [root];
    while (queue.length > 0 && visited < SEARCH_FOLDERS) {
      const folder = queue.shift();
      visited += 1;
      let entries;
      try {
        entries = fileSystem().readdirSync(folder, { withFileTypes: true });
      } catch {
        continue;
      }
      for (const entry of entries) {
        if (entry.isFile() && entry.name === name) return path.join(folder, name);
        if (entry.isDirectory() && entry.name !== "node_modules" && entry.name !== ".git") {
          queue.push(path.join(folder, entry.name));
        }
      }
    }
  }
  return null;
}

// In Node, the file that a source of load() names, or null for a URL to
// fetch: a file: URL; a path, absolute or from the working folder; or a
// bundler's URL without a scheme, as emittedFile finds it.
function localFile(source) {
  if (!fileSystem()) return null;
  const text = source instanceof URL ? source.href : String(source);  // webpack's relative URLs have an href alone
  if (/^[a-z][a-z\d+.-]*:/i.test(text) && !/^[a-z]:[\\/]/i.test(text)) {
    return text.startsWith("file:") ? new URL(text) : null;
  }
  if (isFile(text)) return text;
  const file = emittedFile(text);
  if (file) return file;
  if (!text.startsWith("/")) return text;  // read, to say why not
  throw new Error(`hann: cannot find ${text}, the module's URL, as a file or under ${process.cwd()}: ` +
    "pass its bytes, load(fs.readFileSync(file))");
}

// In Node, the file of the package's own module, or null where the bundle
// fetches it. Where the bundle's URL names no file (Vite's SSR build with the
// package bundled in keeps the URL beside itself and emits nothing; Next.js's
// standalone output leaves out what webpack emitted), the installed package's
// file, found from this script or the working folder.
function ownModuleFile(withSimd) {
  let file;
  let missing = null;
  try {
    file = localFile(ownModuleUrl(withSimd));
  } catch (error) {
    missing = error;
  }
  if (file === null) return null;
  if (!missing && (isFile(file) || !(file instanceof URL))) return file;
  const name = withSimd ? "hann.wasm" : "hann-plain.wasm";
  for (const from of [scriptFolder(), process.cwd()]) {
    try {
      if (from) return builtin("module").createRequire(builtin("path").join(from, "/")).resolve(`hann/${name}`);
    } catch {
      // not installed there
    }
  }
  if (missing) throw missing;
  return file;
}

// One line for a module whose bytes are not WebAssembly.
function checkMagic(bytes, where, type) {
  if (WASM_MAGIC.every((byte, i) => bytes[i] === byte)) return bytes;
  const head = bytes.subarray(0, 8);
  const hex = Array.from(head, (b) => b.toString(16).padStart(2, "0")).join(" ");
  const text = String.fromCharCode(...head).replace(/[^\x20-\x7e]/g, ".");
  const got = bytes.length === 0 ? "it is empty" : `it begins with ${hex} (${JSON.stringify(text)})`;
  throw new Error(`hann: ${where} is not a WebAssembly module: ${got}${type ? `, served as ${type}` : ""}`);
}

function asBytes(source) {
  if (source instanceof ArrayBuffer) return new Uint8Array(source);
  return new Uint8Array(source.buffer, source.byteOffset, source.byteLength);
}

function readFileNow(url) {
  const fs = fileSystem();
  if (!fs) {
    throw new Error(`hann: cannot read ${url} without Node.js's file system (Node.js 20.16 or later): pass the bytes to load()`);
  }
  try {
    return fs.readFileSync(url);
  } catch (error) {
    throw new Error(`hann: cannot read ${url}: ${error.message}`);
  }
}

async function responseBytes(response, where) {
  if (!response.ok) throw new Error(`hann: cannot fetch ${where}: HTTP ${response.status}`);
  return checkMagic(new Uint8Array(await response.arrayBuffer()), where, response.headers?.get("content-type"));
}

async function fetchBytes(url) {
  let response;
  try {
    response = await fetch(url);
  } catch (error) {
    throw new Error(`hann: cannot fetch ${url}: ${error.message}`);
  }
  return responseBytes(response, url.href);
}

// The compiled module of a source that load() takes.
async function compile(source) {
  if (source instanceof WebAssembly.Module) return source;
  if (typeof source === "string" || source instanceof URL) {
    const file = localFile(source);
    if (file !== null) return WebAssembly.compile(checkMagic(readFileNow(file), String(file)));
    let url;
    try {
      url = new URL(source, globalThis.location?.href);  // relative to the page, as fetch() takes it
    } catch {
      throw new TypeError(`hann: load() cannot read ${JSON.stringify(String(source))} as a URL`);
    }
    return WebAssembly.compile(await fetchBytes(url));
  }
  if (typeof Response !== "undefined" && source instanceof Response) {
    return WebAssembly.compile(await responseBytes(source, source.url || "the response"));
  }
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) {
    return WebAssembly.compile(checkMagic(asBytes(source), "the bytes given"));
  }
  throw new TypeError("load() takes a URL, a Response, the module's bytes or a WebAssembly.Module");
}

// The instance that smooth and Stream use, {exports, heapBase}: their own,
// never one that load() gives a caller, whose memory is the caller's.
let shared = null;

async function shareFrom(module) {
  if (!shared) {
    const { exports } = await WebAssembly.instantiate(module);
    shared ??= { exports, heapBase: exports.__heap_base.value };
  }
  return WebAssembly.instantiate(module);
}

/**
 * Loads the module, once before smooth and Stream in a browser; the first
 * module to load is the one they use. Resolves to a new instance of it for
 * hosts that call Hann themselves.
 *
 * load() or load({ simd }): hann.wasm, or hann-plain.wasm with simd false,
 * from the package's folder. load(source): the module from a URL (string
 * or URL), a Response, its bytes or a compiled WebAssembly.Module, for apps
 * that host the file themselves.
 */
export async function load(source) {
  const own = source === undefined || (source?.constructor === Object && !("then" in source));
  if (own) {
    const chosen = source?.simd ?? engineTakesSimd;
    const file = ownModuleFile(chosen);
    const bytes = file === null ? await fetchBytes(ownModuleUrl(chosen)) : checkMagic(readFileNow(file), String(file));
    const module = await WebAssembly.compile(bytes);
    return { instance: await shareFrom(module), simd: chosen };
  }
  return { instance: await shareFrom(await compile(await source)) };
}

// The shared instance; in Node, loaded from the package's folder on first use.
function module() {
  if (shared) return shared;
  const file = ownModuleFile(engineTakesSimd);
  if (file === null) {
    throw new Error("hann: the module is not loaded yet: `await load()` once before smooth() or new Stream()");
  }
  const { exports } = new WebAssembly.Instance(new WebAssembly.Module(checkMagic(readFileNow(file), String(file))));
  shared = { exports, heapBase: exports.__heap_base.value };
  return shared;
}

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
function heapFloats({ exports, heapBase }, count, what) {
  const needed = heapBase + count * FLOAT_BYTES;
  const have = exports.memory.buffer.byteLength;
  if (needed > have) {
    const pages = Math.ceil((needed - have) / PAGE_BYTES);
    try {
      if (needed > MEMORY_LIMIT_BYTES) throw new RangeError("beyond wasm32");
      exports.memory.grow(pages);
    } catch {
      throw new RangeError(
        `${what} needs ${needed} bytes of WebAssembly memory for ${count} values, ` +
          `and the memory cannot grow from ${have} bytes to that`,
      );
    }
  }
  return new Float32Array(exports.memory.buffer, heapBase, count);
}

function beyondFloat32(what, value) {
  return new RangeError(
    `${what} is ${value}, beyond the float32 range ` +
      "(numbers that round to a finite float32, NaN, Infinity and -Infinity are taken)",
  );
}

function notANumber(what, value) {
  return new TypeError(`${what} is ${describe(value)}, not a number`);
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

// Every element of an array must be a number, and a finite value that rounds
// beyond float32 is refused; checked before anything is written.
function checkFloat32(values) {
  if (values instanceof Float32Array) return;
  if (Array.isArray(values)) {
    for (let i = 0; i < values.length; ++i) {
      if (typeof values[i] !== "number") throw notANumber(`values[${i}]`, values[i]);
    }
  }
  for (let i = 0; i < values.length; ++i) {
    const value = values[i];
    if (!Number.isFinite(Math.fround(value)) && Number.isFinite(value)) throw beyondFloat32(`values[${i}]`, value);
  }
}

// values[from, to) into target at `at`, rounded to float32 as a Float32Array rounds.
function copyAsFloat32(values, from, to, target, at) {
  if (Array.isArray(values)) {
    for (let i = from; i < to; ++i) target[at + i - from] = values[i];
  } else {
    target.set(values.subarray(from, to), at);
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

function sharesMemory(a, b) {
  if (Array.isArray(a) || a.buffer !== b.buffer) return false;
  return a.byteOffset < b.byteOffset + b.byteLength && b.byteOffset < a.byteOffset + a.byteLength;
}

/**
 * Hann-weighted moving average of values over length samples; the contract
 * is the library's (hann.h).
 *
 * values: Float32Array, Float64Array or array of numbers, rounded to float32.
 * length: any 32-bit integer.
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
  checkFloat32(values);
  const instance = module();
  const back = lookback(length);
  const warmUp = Math.min(back, size);
  const result = out ?? new Float32Array(size).fill(NaN, 0, warmUp);
  if (warmUp === size) return result;
  // The pieces read values after writing out; a copy where the two overlap
  // other than in place (where each piece reads only what is not yet written).
  const source = out !== undefined && out !== values && sharesMemory(values, out) ? values.slice() : values;
  // Piece [start, end) of the outputs reads values[start - back, end): the
  // window of the last piece's inputs comes from `carry`, the rest from
  // source. In place in the module's memory, as the library allows.
  const heap = heapFloats(instance, back + Math.min(PIECE_VALUES, size - warmUp), "smooth");
  const carry = new Float32Array(back);
  for (let start = warmUp; start < size; start += PIECE_VALUES) {
    const end = Math.min(start + PIECE_VALUES, size);
    const count = back + end - start;
    if (start === warmUp) {
      copyAsFloat32(source, start - back, end, heap, 0);
    } else {
      heap.set(carry);
      copyAsFloat32(source, start, end, heap, back);
    }
    if (end < size) carry.set(heap.subarray(count - back, count));
    instance.exports.Hann(instance.heapBase, length, count, instance.heapBase);
    result.set(heap.subarray(back, count), start);
  }
  return result;
}

// One bar as a float32, by the rules of smooth.
function bar(value) {
  if (typeof value !== "number") throw notANumber("value", value);
  const rounded = Math.fround(value);
  if (!Number.isFinite(rounded) && Number.isFinite(value)) throw beyondFloat32("value", value);
  return rounded;
}

/**
 * The filter over bars that arrive one at a time, with the bits of smooth
 * over the whole history at every step. update(value) takes bar i and returns
 * output i. Output i reads bars up to i - 2, so the next two outputs are fixed
 * before their bars arrive: `ahead` holds them. The stream keeps length + 2
 * floats, however many bars it has seen.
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
    const instance = module();
    const heap = heapFloats(instance, 2, "Stream");
    heap.fill(NaN);
    instance.exports.Hann(instance.heapBase, length, 2, instance.heapBase);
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
    const instance = module();
    const heap = heapFloats(instance, length + 2, "Stream.update");
    heap.set(window);
    // In place: the call writes only slot length + 1, which it never reads.
    instance.exports.Hann(instance.heapBase, length, length + 2, instance.heapBase);
    const later = this.#count + 2 > length ? heap[length + 1] : NaN;
    window.copyWithin(0, 1, length);
    const now = this.#ahead[0];
    this.#ahead = [this.#ahead[1], later];
    this.#count += 1;
    return now;
  }

  /**
   * Takes the next bars in order and returns their outputs as a Float32Array,
   * as many update() calls would. values: as for smooth.
   */
  updateMany(values) {
    checkValues(values);
    checkFloat32(values);
    const outputs = new Float32Array(values.length);
    const bars = new Float32Array(Math.min(PIECE_VALUES, values.length));
    for (let start = 0; start < values.length; start += PIECE_VALUES) {
      const end = Math.min(start + PIECE_VALUES, values.length);
      const piece = bars.subarray(0, end - start);
      copyAsFloat32(values, start, end, piece, 0);
      outputs.set(this.#advance(piece), start);
    }
    return outputs;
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
    const instance = module();
    const heap = heapFloats(instance, writtenFrom + k, "Stream.updateMany");
    heap.fill(0);
    if (length >= 1) {
      heap.set(this.#window.subarray(0, length - 1));
      heap.set(bars, length - 1);
    }
    const window = length >= 1 ? heap.slice(k, k + length - 1) : null;
    instance.exports.Hann(instance.heapBase, length, writtenFrom + k, instance.heapBase);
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
