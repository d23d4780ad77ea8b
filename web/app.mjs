// The chart page: a price column with three Hann lines, each of its own
// length, smoothed in a Worker by the hann package and drawn at the screen's
// resolution. A CSV file is read by hann-smooth's reader in hann-csv.wasm;
// each line exports what hann-smooth writes for the file, column and length.
import uPlot from "/uplot/uPlot.esm.js";
import { load, lookback } from "hann";
import { headerOf } from "/axis.mjs";
import { compileCsvModule, readValues, smoothCsv } from "/csv.mjs";

const DEFAULT_LENGTHS = [14, 50, 200];
const PRICE_COLUMNS = ["close", "Close", "Adj Close"];


const $ = (id) => document.getElementById(id);
const fileControl = $("file"), columnControl = $("column"), status = $("status"), zoomHint = $("zoom");
const chartBox = $("chart-box"), chartElement = $("chart"), chartMark = $("chart-mark");
const ZOOM_HINT = zoomHint.textContent;

const [csvModule] = await Promise.all([compileCsvModule("/hann-csv.wasm"), load()]);
const worker = new Worker("/smooth-worker.mjs", { type: "module" });

// What the page shows: the file, its column and values, the x axis, the lines.
let shown = null;  // {name, bytes, columns, column, values, x, time}
let lines = DEFAULT_LENGTHS.map((length) => ({ length, values: null }));
let view = null;   // [first, end) of the rows on screen
let chart = null;
const timings = { open: null, lengthChange: null, changes: 0 };
let opened = 0;  // files the control has opened, for tests

// --- choosing the column ---------------------------------------------------

// {column, values} of the column the page smooths by default: the one named
// close, Close or Adj Close, else the last column that hann-smooth reads as
// numbers; or {line}, hann-smooth's refusal.
async function defaultColumn(bytes, name, columns) {
  const price = PRICE_COLUMNS.find((c) => columns.includes(c));
  const candidates = price ? [price] : [...new Set(columns)].reverse();
  let refusal = null;
  for (const column of candidates) {
    const read = await readValues(csvModule, bytes, { name, column });
    if (read.ok) return { column, values: read.values };
    refusal ??= read.line;
    if (!/is not a number/.test(read.line)) break;  // the file itself is refused
  }
  return { line: refusal ?? (await readValues(csvModule, bytes, { name })).line };
}

// --- drawing ---------------------------------------------------------------

const css = (name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim();

// Readable labels at any price scale: as many decimals as the step needs.
function numberLabels(u, splits, axis, space, step) {
  const decimals = Math.max(0, Math.min(10, Math.ceil(-Math.log10(step) - 1e-9)));
  const format = new Intl.NumberFormat("en-US", { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
  return splits.map((v) => format.format(v));
}
const labelWidth = (u, values) => (values ? Math.max(...values.map((v) => v.length)) * 7.5 + 18 : 50);

function chartSize() {
  const width = Math.max(280, chartBox.clientWidth);
  return { width, height: Math.round(Math.min(520, Math.max(260, width * 0.55))) };
}

// The rows [first, end) at about two points a pixel column: each column's
// lowest and highest value of each series, in their order.
function screenData(first, end, width) {
  const series = [shown.values, ...lines.map((line) => line.values)];
  const count = end - first;
  const buckets = Math.max(1, Math.floor(width));
  if (count <= 2 * buckets) {
    const x = Array.from(shown.x.subarray(first, end));
    return [x, ...series.map((s) => Array.from(s.subarray(first, end), (v) => (Number.isNaN(v) ? null : v)))];
  }
  const x = new Array(2 * buckets);
  const ys = series.map(() => new Array(2 * buckets));
  for (let b = 0; b < buckets; ++b) {
    const from = first + Math.floor((b * count) / buckets), to = first + Math.floor(((b + 1) * count) / buckets);
    x[2 * b] = shown.x[from];
    x[2 * b + 1] = shown.x[(from + to - 1) >> 1];
    series.forEach((s, k) => {
      let low = Infinity, high = -Infinity, lowAt = -1, highAt = -1;
      for (let i = from; i < to; ++i) {
        const v = s[i];
        if (v < low) { low = v; lowAt = i; }
        if (v > high) { high = v; highAt = i; }
      }
      const y = ys[k];
      if (lowAt < 0) { y[2 * b] = y[2 * b + 1] = null; return; }
      [y[2 * b], y[2 * b + 1]] = lowAt <= highAt ? [low, high] : [high, low];
    });
  }
  return [x, ...ys];
}

function makeChart() {
  chart?.destroy();
  const axis = { stroke: css("--axis"), grid: { stroke: css("--grid") }, ticks: { stroke: css("--grid") } };
  const { width, height } = chartSize();
  chart = new uPlot({
    width, height,
    scales: { x: { time: shown.time } },
    // The file's times as written: read as UTC, shown as UTC, wherever the reader is.
    tzDate: (seconds) => uPlot.tzDate(new Date(seconds * 1000), "Etc/UTC"),
    cursor: { drag: { x: true, y: false, setScale: false } },
    axes: [
      { ...axis, label: shown.time ? undefined : "row" },
      { ...axis, values: numberLabels, size: labelWidth },
    ],
    series: [
      { label: shown.time ? "time" : "row" },
      { label: shown.column, stroke: css("--values"), width: 1 },
      ...lines.map((line, k) => ({ label: `Hann(${shown.column}, ${line.length})`, stroke: css(`--line-${k}`), width: 2 })),
    ],
    hooks: {
      setSelect: [(u) => {
        if (u.select.width < 3) return;
        const left = u.posToVal(u.select.left, "x"), right = u.posToVal(u.select.left + u.select.width, "x");
        u.setSelect({ left: 0, width: 0 }, false);
        zoomTo(rowAt(left), rowAt(right) + 1);
      }],
    },
  }, screenData(...view, width), chartElement);
  chart.over.addEventListener("wheel", onWheel, { passive: false });
  chart.over.addEventListener("dblclick", () => {
    zoomTo(0, shown.values.length);
    zoomHint.textContent = "Zoom reset: the whole series is shown. Zoom with the wheel or by dragging.";
  });
}

// The first row at or after an x value.
function rowAt(value) {
  let low = 0, high = shown.x.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (shown.x[mid] < value) low = mid + 1; else high = mid;
  }
  return Math.min(low, shown.x.length - 1);
}

function zoomTo(first, end) {
  const count = shown.values.length;
  first = Math.max(0, Math.min(first, count - 2));
  end = Math.max(first + 2, Math.min(end, count));
  view = [first, end];
  if (first > 0 || end < count) {
    zoomHint.textContent = `Zoomed to rows ${first + 1} to ${end} of ${count}; a double-click shows the whole series.`;
  }
  redraw();
}

function onWheel(event) {
  event.preventDefault();
  const [first, end] = view;
  const at = Math.min(Math.max(event.offsetX / chart.over.clientWidth, 0), 1);
  const span = end - first, next = Math.max(10, Math.round(span * (event.deltaY < 0 ? 0.8 : 1.25)));
  const pivot = first + at * span;
  zoomTo(Math.round(pivot - at * next), Math.round(pivot - at * next) + next);
}

function redraw() {
  if (!chart) return makeChart();
  chart.batch(() => {
    lines.forEach((line, k) => (chart.series[k + 2].label = `Hann(${shown.column}, ${line.length})`));
    chart.setData(screenData(...view, chart.width));
  });
  refreshLegend();
}

function refreshLegend() {
  document.querySelectorAll(".u-legend .u-series").forEach((row, i) => {
    const label = row.querySelector(".u-label");
    if (label && chart.series[i]) label.textContent = chart.series[i].label;
  });
}

// --- smoothing, in the worker ----------------------------------------------

let requests = 0;
const pending = new Map();
worker.onmessage = ({ data }) => {
  pending.get(data.id)?.(data);
  pending.delete(data.id);
};
function ask(message) {
  const id = ++requests;
  return new Promise((resolve, reject) => {
    pending.set(id, (data) => (data.error ? reject(new Error(data.error)) : resolve(data)));
    worker.postMessage({ id, ...message });
  });
}
const smoothInWorker = async (lengths, values) => (await ask(values ? { lengths, values: values.slice() } : { lengths })).lines;
const timesInWorker = async (bytes) => (await ask({ times: bytes })).times;

function describe() {
  const count = shown.values.length;
  status.classList.remove("error");
  chartBox.classList.remove("refused");
  chartMark.hidden = true;
  status.textContent = `${shown.name}: ${count.toLocaleString("en-US")} rows of ${shown.column}; Hann lines of length ` +
    `${lines.map((line) => line.length).join(", ")}, each without a full window for its first length + 1 rows`;
}

let latest = 0;
async function setLength(k, length) {
  const started = performance.now();
  lines[k].length = length;
  const ticket = ++latest;
  const [line] = await smoothInWorker([length]);
  if (lines[k].length !== length) return;
  lines[k].values = line;
  redraw();
  await new Promise(requestAnimationFrame);
  describe();
  if (ticket === latest) {
    timings.lengthChange = performance.now() - started;
    timings.changes += 1;
  }
}

// --- the controls ----------------------------------------------------------

const lineRows = DEFAULT_LENGTHS.map((_, k) => {
  const row = document.createElement("span");
  row.className = "line";
  row.innerHTML = `<span class="swatch" style="background: var(--line-${k})"></span>` +
    `<label>Length <input type="number" min="1" step="1" aria-label="length of line ${k + 1}"></label>` +
    `<input type="range" min="1" step="1" aria-label="length of line ${k + 1}">` +
    `<button type="button" title="what hann-smooth writes for this length">CSV</button>`;
  $("lines").append(row);
  const [number, range] = row.querySelectorAll("input");
  const apply = (value) => {
    const length = Math.round(Number(value));
    if (!shown || !Number.isFinite(length) || length < 1 || length > shown.values.length) return;
    number.value = range.value = String(length);
    if (length !== lines[k].length) setLength(k, length);
  };
  number.addEventListener("change", () => apply(number.value));
  range.addEventListener("input", () => apply(range.value));
  row.querySelector("button").addEventListener("click", () => exportLine(k));
  return { number, range, button: row.querySelector("button") };
});

function setControls() {
  const count = shown.values.length;
  lineRows.forEach(({ number, range }, k) => {
    number.max = range.max = String(count);
    number.value = range.value = String(lines[k].length);
  });
  columnControl.replaceChildren(...shown.columns.map((c) => new Option(c, c, false, c === shown.column)));
  for (const control of [fileControl, columnControl, ...lineRows.flatMap((r) => [r.number, r.range, r.button])]) {
    control.disabled = false;
  }
}

async function exportBytes(k) {
  const result = await smoothCsv(csvModule, shown.bytes, { name: shown.name, length: lines[k].length, column: shown.column });
  if (!result.ok) throw new Error(result.line);
  return result.bytes;
}

async function exportLine(k) {
  const bytes = await exportBytes(k);
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([bytes], { type: "text/csv" }));
  link.download = `${shown.name.replace(/\.csv$/i, "")}-hann-${lines[k].length}.csv`;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

function refuse(line) {
  status.textContent = line.trimEnd();
  status.classList.add("error");
  if (chart) {
    chartBox.classList.add("refused");
    chartMark.textContent = `Still ${shown.name}: the file opened last was refused`;
    chartMark.hidden = false;
  }
}

async function open(bytes, name, column) {
  const started = performance.now();
  const mark = (what) => (timings[what] = performance.now() - started);
  const columns = headerOf(bytes);
  const axis = timesInWorker(bytes);  // while the reader runs here
  const read = column
    ? await readValues(csvModule, bytes, { name, column }).then((r) => (r.ok ? { column, values: r.values } : r))
    : await defaultColumn(bytes, name, columns);
  if (!read.values) {
    refuse(read.line);
    return false;
  }
  mark("read");
  const count = read.values.length;
  const times = await axis;
  const time = times !== null && times.length === count && count > 0;
  const x = time ? times : Float64Array.from({ length: count }, (_, i) => i + 1);
  mark("axis");
  lines = lines.map((line) => ({ length: Math.min(line.length, Math.max(1, count)), values: null }));
  const smoothed = await smoothInWorker(lines.map((line) => line.length), read.values);
  smoothed.forEach((values, k) => (lines[k].values = values));
  mark("smoothed");
  shown = { name, bytes, columns, column: read.column, values: read.values, x, time };
  view = [0, count];
  zoomHint.textContent = ZOOM_HINT;
  makeChart();
  setControls();
  describe();
  await new Promise(requestAnimationFrame);
  timings.open = performance.now() - started;
  return true;
}

columnControl.addEventListener("change", () => open(shown.bytes, shown.name, columnControl.value));
fileControl.addEventListener("change", async () => {
  const file = fileControl.files[0];
  if (!file) return;
  try {
    await open(new Uint8Array(await file.arrayBuffer()), file.name);
  } finally {
    fileControl.value = "";  // the same file can be opened again
    opened += 1;
  }
});
new ResizeObserver(() => {
  if (!chart) return;
  const size = chartSize();
  if (size.width !== chart.width || size.height !== chart.height) {
    chart.setSize(size);
    chart.setData(screenData(...view, size.width));
  }
}).observe(chartBox);
matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => shown && makeChart());

const bundled = await fetch("/data/eu-stock-markets.csv");
await open(new Uint8Array(await bundled.arrayBuffer()), "eu-stock-markets.csv", "FTSE");

// For tests and the console: what the page shows, and its CSV path.
window.hannPage = {
  chart: () => chart,
  shown: () => shown && { name: shown.name, column: shown.column, time: shown.time, count: shown.values.length, view: [...view] },
  lines: () => lines.map((line) => ({ length: line.length, values: line.values })),
  values: () => shown.values,
  status: () => ({ text: status.textContent, error: status.classList.contains("error") }),
  refused: () => chartBox.classList.contains("refused"),
  zoomHint: () => zoomHint.textContent,
  timings: () => ({ ...timings }),
  opened: () => opened,
  exportBytes,
  lookback,
  smoothCsv: (bytes, options) => smoothCsv(csvModule, bytes, options),
};
document.body.dataset.ready = "true";
