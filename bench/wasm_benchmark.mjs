// The WebAssembly modules against a plain JavaScript loop and the native
// library, in one Node run, at the window lengths and sizes of a chart:
//
//   node bench/wasm_benchmark.mjs [WASM_BUILD [NATIVE_BUILD]]
//     (defaults build/wasm and build/native; build both presets first)
//
// Each case times Hann(input, length, size, output) on data already in the
// module's memory, best of five batches of at least 50 ms, as the native
// program hann_wasm_native_timing does for the library itself; smooth() adds
// the copies in and out of the module's memory. The JavaScript loop has the
// arithmetic of src/kernel_scalar.cpp, warmed up before it is timed.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const repository = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const wasmBuild = path.resolve(process.argv[2] ?? path.join(repository, "build/wasm"));
const nativeBuild = path.resolve(process.argv[3] ?? path.join(repository, "build/native"));
const { load, smooth } = await import(pathToFileURL(path.join(wasmBuild, "npm/index.js")).href);

const CASES = [[14, 1000], [14, 100000], [50, 100000], [200, 100000]];

function secondsPerCall(call) {
  call();
  let start = performance.now();
  call();
  const once = (performance.now() - start) / 1000;
  const calls = Math.floor(0.05 / Math.max(once, 1e-9)) + 1;
  let best = Infinity;
  for (let batch = 0; batch < 5; ++batch) {
    start = performance.now();
    for (let i = 0; i < calls; ++i) call();
    best = Math.min(best, (performance.now() - start) / 1000 / calls);
  }
  return best;
}

// A random walk around 100, like a price series.
function prices(size) {
  const values = new Float32Array(size);
  let price = 100, state = 12345;
  for (let i = 0; i < size; ++i) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    price += (state / 2 ** 32 - 0.5) * 0.5;
    values[i] = price;
  }
  return values;
}

// The library's loop in JavaScript: the weights of the window once, then for
// each output the products added in increasing tap order and the quotient
// rounded to float32 (src/kernel_scalar.cpp, with Math.cos for the table).
function hannInJavaScript(input, length, size, output) {
  const F = 0.017453292519444445;
  const weights = new Float64Array(length);
  let total = 0;
  for (let k = 1; k <= length; ++k) {
    weights[k - 1] = 1 - Math.cos(Math.floor((360 * k) / (length + 1)) * F);
    total += weights[k - 1];
  }
  for (let i = length + 1; i < size; ++i) {
    let sum = 0;
    for (let t = 0; t < length; ++t) sum += input[i - 2 - t] * weights[t];
    output[i] = sum / total;
  }
}

async function rawModule(simd) {
  const { exports } = (await load({ simd })).instance;
  return (input, length) => {
    const size = input.length;
    const inputAt = exports.__heap_base.value;
    const outputAt = inputAt + size * 4;
    const needed = outputAt + size * 4 - exports.memory.buffer.byteLength;
    if (needed > 0) exports.memory.grow(Math.ceil(needed / 65536));
    new Float32Array(exports.memory.buffer, inputAt, size).set(input);
    const call = () => exports.Hann(inputAt, length, size, outputAt);
    call();
    return { call, output: () => new Float32Array(exports.memory.buffer, outputAt, size).slice() };
  };
}

const simdModule = await rawModule(true);
const plainModule = await rawModule(false);
const nativeTimes = new Map(
  execFileSync(path.join(nativeBuild, "hann_wasm_native_timing"), CASES.map(([l, s]) => `${l}:${s}`), { encoding: "utf8" })
    .trim().split("\n").map((line) => line.split(" ")).map(([l, s, seconds, kernel]) => [`${l}:${s}`, { seconds: Number(seconds), kernel }]),
);

// The table as docs/web.md holds it: a line with the date, the machine and
// this command, then microseconds per call.
const us = (seconds) => {
  const micro = seconds * 1e6;
  return micro < 1000 ? micro.toFixed(1) : Math.round(micro).toLocaleString("en-US");
};
const cpu = readFileSync("/proc/cpuinfo", "utf8").match(/^model name\s*:\s*(.*)$/m)?.[1] ?? os.cpus()[0]?.model ?? "unknown processor";
// Where the run is pinned (taskset -c N node ...), as bench/run.sh pins its runs.
const allowed = readFileSync("/proc/self/status", "utf8").match(/^Cpus_allowed_list:\s*(\S+)$/m)?.[1];
const pinned = allowed !== undefined && allowed !== `0-${os.cpus().length - 1}` ? `, timing pinned to core ${allowed}` : "";
const now = new Date().toISOString();
console.log(`${now.slice(0, 10)} ${now.slice(11, 16)} UTC, ${cpu}, ${os.cpus().length} cores${pinned}, Node.js ${process.version}: ` +
  "node bench/wasm_benchmark.mjs");
console.log();
console.log("| length, size | native | kernel | hann.wasm | hann-plain.wasm | smooth() | JS loop | SIMD of native | SIMD vs JS | JS loop = wasm |");
console.log("|---|---:|---|---:|---:|---:|---:|---:|---:|---|");
for (const [length, size] of CASES) {
  const input = prices(size);
  const simd = simdModule(input, length);
  const plain = plainModule(input, length);
  const jsOutput = new Float32Array(size);
  for (let warm = 0; warm < 20; ++warm) hannInJavaScript(input, length, size, jsOutput);
  const native = nativeTimes.get(`${length}:${size}`);
  const times = {
    simd: secondsPerCall(simd.call),
    plain: secondsPerCall(plain.call),
    smooth: secondsPerCall(() => smooth(input, length)),
    js: secondsPerCall(() => hannInJavaScript(input, length, size, jsOutput)),
  };
  // Whether the JavaScript loop gave the module's bits (Math.cos is not
  // always correctly rounded, the library's table is).
  const wasm = new Uint32Array(simd.output().buffer), js = new Uint32Array(jsOutput.buffer);
  let same = true;
  for (let i = length + 1; i < size; ++i) same &&= wasm[i] === js[i];
  console.log(`| ${length}, ${size.toLocaleString("en-US")} | ${us(native.seconds)} | ${native.kernel} | ${us(times.simd)} | ${us(times.plain)} | ` +
    `${us(times.smooth)} | ${us(times.js)} | ${((100 * native.seconds) / times.simd).toFixed(0)}% | ${(times.js / times.simd).toFixed(1)}× | ${same ? "yes" : "no"} |`);
}

// The CSV reader: hann-csv.wasm (as the chart page runs it, through
// web/csv.mjs) against hann-smooth's own reader on the same bytes, a file of
// minute bars (HANN_READER_ROWS rows, 2,000,000 unless told), and a plain
// read in JavaScript (decode, split, parseFloat) beside them. Best of three
// runs each, in seconds. web/csv.mjs needs web/node_modules (npm ci in web/).
const readerRows = Number(process.env.HANN_READER_ROWS ?? 2000000);
function minuteBars(rows) {
  const parts = ["Date,Time,Open,High,Low,Close,Volume\n"];
  let price = 4700, state = 99;
  const start = Date.UTC(2020, 0, 2, 9, 30) / 1000;
  for (let i = 0; i < rows; ++i) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    price = Math.max(1, price + (state / 2 ** 32 - 0.5) * 2);
    const t = new Date((start + i * 60) * 1000).toISOString();
    const p = price.toFixed(2);
    parts.push(`${t.slice(5, 7)}/${t.slice(8, 10)}/${t.slice(0, 4)},${t.slice(11, 16)},${p},${p},${p},${p},${state % 5000}\n`);
  }
  return Buffer.from(parts.join(""));
}
const best = (runs, call) => {
  let fastest = Infinity;
  for (let i = 0; i < runs; ++i) {
    const start = performance.now();
    call();
    fastest = Math.min(fastest, (performance.now() - start) / 1000);
  }
  return fastest;
};
const bestAsync = async (runs, call) => {
  let fastest = Infinity;
  for (let i = 0; i < runs; ++i) {
    const start = performance.now();
    await call();
    fastest = Math.min(fastest, (performance.now() - start) / 1000);
  }
  return fastest;
};
let csvModule = null;
try {
  csvModule = await import(pathToFileURL(path.join(repository, "web/csv.mjs")).href);
} catch (error) {
  console.log(`\nThe reader: skipped, web/csv.mjs does not load (${error.message}; run npm ci in web/ first)`);
}
if (csvModule) {
  const { mkdtempSync, writeFileSync, rmSync, openSync, closeSync } = await import("node:fs");
  const bytes = minuteBars(readerRows);
  const folder = mkdtempSync(path.join(os.tmpdir(), "hann-reader-"));
  const file = path.join(folder, "minutes.csv");
  writeFileSync(file, bytes);
  const sink = openSync("/dev/null", "w");
  const native = best(3, () => execFileSync(path.join(nativeBuild, "hann-smooth"), ["--length", "14", "--column", "Close", file],
    { stdio: ["ignore", sink, "inherit"] }));
  closeSync(sink);
  const module = await WebAssembly.compile(readFileSync(path.join(wasmBuild, "hann-csv.wasm")));
  const options = { name: "minutes.csv", column: "Close", missing: "nan" };
  const values = await bestAsync(3, () => csvModule.readValues(module, bytes, options));
  const smoothed = await bestAsync(3, () => csvModule.smoothCsv(module, bytes, { ...options, length: 14, missing: "skip" }));
  const times = await bestAsync(3, () => csvModule.readTimes(module, bytes, { column: 0, clock: 1, order: "mdy" }));
  const plain = best(3, () => {
    const lines = new TextDecoder().decode(bytes).split("\n");
    const closes = new Float32Array(lines.length);
    for (let i = 1; i < lines.length; ++i) closes[i] = parseFloat(lines[i].split(",")[5]);
  });
  rmSync(folder, { recursive: true, force: true });
  const s = (seconds) => seconds.toFixed(2);
  console.log();
  console.log(`The reader on ${readerRows.toLocaleString("en-US")} minute bars (${(bytes.length / 1e6).toFixed(0)} MB), seconds, best of 3:`);
  console.log();
  console.log("| file | hann-smooth --length 14 | hann_csv_smooth (the export) | hann_csv_values (the column) | hann_csv_times (Date and Time) | plain read in JS | values ÷ hann-smooth |");
  console.log("|---|---:|---:|---:|---:|---:|---:|");
  console.log(`| minute bars | ${s(native)} | ${s(smoothed)} | ${s(values)} | ${s(times)} | ${s(plain)} | ${(values / native).toFixed(1)}× |`);
}
