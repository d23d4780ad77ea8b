// The page's way of reading a CSV file: hann-smooth's own reader and
// smoother, compiled into hann-csv.wasm (web/csv/hann_csv.cpp), so that a file
// is read by the program's rules and refused with the program's one-line
// errors. A run that fails stops the module with a trap, after it has kept
// its message; so every run gets an instance of its own.

import { lookback } from "hann";

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export async function compileCsvModule(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`cannot fetch ${url}: HTTP ${response.status}`);
  return WebAssembly.compile(await response.arrayBuffer());
}

// Runs the module's entry `name` with the arguments that `place` makes from
// an allocator of the module's memory; returns {ok, bytes} or {ok: false, line}.
async function run(module, entry, place) {
  const { exports } = await WebAssembly.instantiate(module);
  const outOfMemory = { ok: false, line: "hann-smooth: out of memory\n" };
  const put = (bytes) => {
    const at = exports.hann_csv_buffer(bytes.length);
    if (at === 0) throw outOfMemory;
    new Uint8Array(exports.memory.buffer, at, bytes.length).set(bytes);
    return at;
  };
  const optional = (text) => {
    if (text === undefined || text === null) return [0, 0];
    const encoded = encoder.encode(text);
    return [put(encoded), encoded.length];
  };
  let trapped = false;
  try {
    exports[entry](...place(put, optional));
  } catch (error) {
    if (error === outOfMemory) return outOfMemory;
    if (!(error instanceof WebAssembly.RuntimeError)) throw error;
    trapped = true;
  }
  const [at, size, failed] = new Uint32Array(exports.memory.buffer, exports.hann_csv_outcome(), 3);
  // A trap without a message is libc++ giving up on a size: out of memory.
  if (trapped && !failed) return outOfMemory;
  const bytes = new Uint8Array(exports.memory.buffer, at, size).slice();
  return failed ? { ok: false, line: decoder.decode(bytes) } : { ok: true, bytes };
}

const MISSING = { refuse: 0, nan: 1, skip: 2 };

// The settings as hann_csv.cpp's HostSettings, in the module's memory.
function hostSettings(put, optional, { name, length = 0, column, by, time, missing = "refuse", delimiter = ",", decimal = ".",
  thousands = null }) {
  const fields = [put(encoder.encode(name)), encoder.encode(name).length, length,
    ...optional(column), ...optional(by), ...optional(time)];
  const struct = new Uint8Array(44);
  const view = new DataView(struct.buffer);
  fields.forEach((value, i) => view.setInt32(4 * i, value, true));
  if (!(missing in MISSING)) throw new RangeError(`missing must be refuse, nan or skip, not ${missing}`);
  view.setInt32(36, MISSING[missing], true);
  view.setUint8(40, delimiter.charCodeAt(0));
  view.setUint8(41, decimal.charCodeAt(0));
  view.setUint8(42, thousands ? thousands.charCodeAt(0) : 0);
  return put(struct);
}

/**
 * What `hann-smooth --length LENGTH [--column C] [--by B] [--time T]
 * [--missing M] [--delimiter D] [--decimal P] [--thousands S] NAME` writes for the CSV file
 * `bytes` (a Uint8Array): {ok: true, bytes} with its output, or {ok: false,
 * line} with the one line it prints on failure. With `key`, only the rows
 * whose column B holds it; with `reverse`, the rows smoothed last to first
 * and written in the file's order.
 */
export async function smoothCsv(module, bytes, options) {
  lookback(options.length);  // the package's check of a length, and its messages
  return run(module, "hann_csv_smooth", (put, optional) => [put(bytes), bytes.length, hostSettings(put, optional, options),
    ...optional(options.key), options.reverse ? 1 : 0]);
}

/**
 * The values of the column that `hann-smooth [--column C]` would smooth in
 * `bytes`, read as it reads them (a missing value as NaN with missing "nan"):
 * {ok: true, values: Float32Array} or {ok: false, line}.
 */
export async function readValues(module, bytes, options) {
  const read = await run(module, "hann_csv_values", (put, optional) => [put(bytes), bytes.length,
    hostSettings(put, optional, { ...options, by: undefined, time: undefined })]);
  if (!read.ok) return read;
  return { ok: true, values: new Float32Array(read.bytes.buffer, 0, read.bytes.length / 4) };
}

/**
 * readValues, with hann-smooth's output for `length` as `text`.
 */
export async function readCsv(module, bytes, options) {
  const smoothed = await smoothCsv(module, bytes, options);
  if (!smoothed.ok) return smoothed;
  const read = await readValues(module, bytes, options);
  return read.ok ? { ...read, text: smoothed.bytes } : read;
}

const ORDERS = { dmy: 1, mdy: 2 };
/** What each TimeKind of tools/hann-smooth/time_cell.h is, by its number. */
export const TIME_KINDS = ["date", "date-time", "epoch seconds", "epoch milliseconds"];

/**
 * The times of field `column` of each record after the header of `bytes`,
 * as hann-smooth --time reads them (with field `clock` as the time of each
 * row's date, where given; slashed dates as `order`, "dmy" or "mdy", says):
 * {ok: true, wall, offset, kind} with the wall clock's seconds (NaN where no
 * time is read), the zone's offset in seconds (NaN where none is named) and
 * the index of each time's kind in TIME_KINDS (255 for none); or {ok: false, line}.
 * With `stop`, only the records up to the first without a time.
 */
export async function readTimes(module, bytes, { delimiter = ",", column, clock = -1, order = null, stop = false }) {
  const read = await run(module, "hann_csv_times", (put) => [put(bytes), bytes.length, delimiter.charCodeAt(0),
    column, clock, ORDERS[order] ?? 0, stop ? 1 : 0]);
  if (!read.ok) return read;
  const n = read.bytes.length / 17;
  const buffer = read.bytes.buffer;
  return { ok: true, wall: new Float64Array(buffer, 0, n), offset: new Float64Array(buffer, 8 * n, n),
    kind: new Uint8Array(buffer, 16 * n, n) };
}
