// The chart page: a price column with three Hann lines, each of its own
// length, smoothed in a Worker by the hann package and drawn at the screen's
// resolution. A CSV file is read by hann-smooth's reader in hann-csv.wasm;
// each line exports what hann-smooth writes for the file, column and length.
//
// A file is read as traders' exports write it: its separator and decimal
// mark found from its first lines, a missing value left out of the lines
// (hann-smooth --missing skip), a newest-first file smoothed oldest first,
// one symbol of a long table at a time (--by), times as written.
import uPlot from "/uplot/uPlot.esm.js";
import { load, lookback } from "hann";
import { headerOf, sniff } from "/axis.mjs";
import { compileCsvModule, readValues, smoothCsv } from "/csv.mjs";
import { cellAt, findTime, readTimeAxis, repeatedHour } from "/times.mjs";

const DEFAULT_LENGTHS = [14, 50, 200];
const COMMON_LENGTHS = [9, 14, 20, 50, 100, 200];
// The names of a price column, in the order they are taken, as folded by
// priceName: in any case, without brackets, quotes or accents.
const PRICE_COLUMNS = ["close", "adj close", "adjusted close", "close/last", "closing price", "close price", "price",
  "last", "last price", "settle", "settlement", "settlement price", "px_last", "px last", "schluss", "schlusskurs",
  "letzter", "letzter kurs", "dernier", "cloture", "dernier cours", "cierre", "ultimo", "chiusura", "slotkoers", "kurs"];
// Columns that are numbers but never prices: volumes, counts, spreads and changes.
const NOT_PRICES = /vol(ume)?\b|\bvol\.?$|tickvol|volumen|umsatz|turnover|%|change|chg|variation|veränderung|spread|stuecke|stücke|\bshares\b|\bqty\b|quantity|\bcount\b|trades|open ?interest|^oi$|number|anzahl/i;
const priceName = (column) => column.trim().replace(/^<(.*)>$/, "$1").replace(/^"(.*)"$/, "$1").trim().toLowerCase()
  .normalize("NFD").replace(/\p{M}/gu, "");

const $ = (id) => document.getElementById(id);
const fileControl = $("file"), columnControl = $("column"), status = $("status"), zoomHint = $("zoom");
const byControl = $("by"), symbolControl = $("symbol"), datesControl = $("dates"), zoneControl = $("zone");
const axisControl = $("axis");
const chartBox = $("chart-box"), chartElement = $("chart"), chartMark = $("chart-mark");
const touch = matchMedia("(pointer: coarse)").matches;
const ZOOM_HINT = touch
  ? "Pinch to zoom and drag with two fingers to pan; a double tap shows the whole series."
  : "Zoom with the wheel or by dragging across the chart; a double-click shows the whole series.";
zoomHint.textContent = ZOOM_HINT;

const [csvModule] = await Promise.all([compileCsvModule("/hann-csv.wasm"), load()]);
const worker = new Worker("/smooth-worker.mjs", { type: "module" });

// The file as read: {name, bytes, delimiter, decimal, header, layout, values}.
let file = null;
// What the page shows of it: {column, by, key, reversed, values, x, times,
// rows, valid, missing, daily, time, axis, zone, decimals}.
let shown = null;
let lines = DEFAULT_LENGTHS.map((length) => ({ wanted: length, length, values: null, cut: false }));
let view = null;   // [first, end) of the rows on screen
let chart = null;
const timings = { open: null, lengthChange: null, changes: 0 };
let opened = 0;  // files the control has opened, for tests

// --- smoothing and layout, in the worker -----------------------------------

let requests = 0;
const pending = new Map();
worker.onmessage = ({ data }) => {
  pending.get(data.id)?.(data);
  pending.delete(data.id);
};
function ask(message, transfer = []) {
  const id = ++requests;
  return new Promise((resolve, reject) => {
    pending.set(id, (data) => (data.error ? reject(new Error(data.error)) : resolve(data)));
    worker.postMessage({ id, ...message }, transfer);
  });
}
const layoutInWorker = async (bytes, options) => (await ask({ layout: bytes, options })).layout;

// from[at[0]], from[at[1]], ... as a typed array of the given type.
function gather(from, at, Type) {
  const out = new Type(at.length);
  for (let j = 0; j < at.length; ++j) out[j] = from[at[j]];
  return out;
}

// The lines of the shown series: the valid values alone are smoothed, as
// hann-smooth --missing skip smooths them, and each output goes back to its
// row; a missing row has none.
async function smoothShown(lengths, send) {
  const valid = shown.valid;
  const compact = !send ? null : valid.length === shown.values.length ? shown.values.slice() : gather(shown.values, valid, Float32Array);
  const { lines: outputs } = await ask(compact ? { lengths, values: compact } : { lengths }, compact ? [compact.buffer] : []);
  return outputs.map((output) => {
    if (valid.length === shown.values.length) return output;
    const line = new Float32Array(shown.values.length).fill(NaN);
    valid.forEach((row, j) => (line[row] = output[j]));
    return line;
  });
}

// --- reading a file --------------------------------------------------------

// {column, values} of the column the page smooths by default: the first of
// PRICE_COLUMNS in the header, else the last column that hann-smooth reads
// as numbers and that is not a volume or a change; or {line}, the refusal.
async function defaultColumn(bytes, settings, columns, timeColumns = []) {
  const folded = columns.map(priceName);
  const price = PRICE_COLUMNS.map((name) => folded.indexOf(name)).find((i) => i >= 0);
  const candidates = price !== undefined ? [columns[price]]
    : [...new Set(columns.filter((_, j) => !timeColumns.includes(j)))].reverse().filter((c) => !NOT_PRICES.test(priceName(c)));
  let refusal = null;
  for (const column of candidates) {
    const read = await readValues(csvModule, bytes, { ...settings, column });
    if (read.ok) return { column, values: read.values };
    refusal ??= read.line;
    if (!/is not a number/.test(read.line)) break;  // the file itself is refused
  }
  if (candidates.length === 0) {
    const whole = await readValues(csvModule, bytes, settings);
    if (!whole.ok) return { line: whole.line };
    return { line: `${settings.name}: no column of prices (Close, Adj Close, Price, Last, Settle or another of numbers)\n` };
  }
  return { line: refusal };
}

const readSettings = (name, delimiter, decimal, thousands = null) => ({ name, missing: "nan", delimiter, decimal, thousands });

// --- the series of a file --------------------------------------------------

const instantOf = (time, i) => time.wall[i] - (time.offset && !Number.isNaN(time.offset[i]) ? time.offset[i] : 0);

// The rows that the page smooths, in time order: one symbol's (or all),
// reversed where they run newest first; or {line} where they run neither way.
function seriesRows(layout, by, key) {
  const count = layout.lines.length;
  let rows = new Int32Array(count);
  for (let i = 0; i < count; ++i) rows[i] = i;
  const symbols = layout.symbols.find((s) => s.column === by);
  if (symbols) {
    const id = symbols.names.indexOf(key);
    rows = rows.filter((i) => symbols.keys[i] === id);
  }
  const time = layout.time;
  if (!time || rows.length < 2) return { rows, reversed: false, repeats: [] };
  let direction = 0, lastRepeat = -Infinity;
  const repeats = [];  // the lines where a local clock went back an hour
  for (let j = 1; j < rows.length; ++j) {
    const step = Math.sign(instantOf(time, rows[j]) - instantOf(time, rows[j - 1]));
    if (step === 0) continue;
    if (direction === 0) direction = step;
    else if (step !== direction) {
      // In time order, the row before and the one after the step back.
      const [earlier, later] = direction > 0 ? [rows[j - 1], rows[j]] : [rows[j], rows[j - 1]];
      if (repeatedHour(time, earlier, later) && Math.abs(time.wall[later] - lastRepeat) > 20 * 3600) {
        lastRepeat = time.wall[later];
        repeats.push(layout.lines[direction > 0 ? rows[j] : rows[j - 1]]);
        continue;
      }
      const [line, before] = [layout.lines[rows[j]], layout.lines[rows[j - 1]]];
      return {
        line: `${file.name}:${line}: the times are out of order: line ${line} is ${step < 0 ? "earlier" : "later"} than ` +
          `line ${before}, and the rows before run ${direction > 0 ? "oldest" : "newest"} first\n`,
      };
    }
  }
  return direction < 0 ? { rows: rows.reverse(), reversed: true, repeats } : { rows, reversed: false, repeats };
}

// Decimals that the values carry: the fewest that give each one back as the
// file wrote it (as a single-precision value), over a sample of them.
function decimalsOf(values) {
  let most = 0;
  const step = Math.max(1, Math.floor(values.length / 2000));
  for (let i = 0; i < values.length; i += step) {
    const v = values[i];
    if (!Number.isFinite(v) || v === 0) continue;
    let d = most;
    while (d < 12 && Math.fround(Number(v.toFixed(d))) !== v) ++d;
    most = Math.max(most, d);
  }
  return most;
}

// The seconds to draw for a row's time, as the zone menu says.
function drawnSeconds(time, i, zone) {
  return zone === "written" || !time.offset ? time.wall[i] : instantOf(time, i);
}

const pad = (n) => String(n).padStart(2, "0");
// A row's time as the legend and the bar axis write it: the date, and the
// time of day for intraday rows.
function timeLabel(seconds, daily, local) {
  const d = new Date(seconds * 1000);
  const [y, m, day, h, min, s] = local
    ? [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds()]
    : [d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate(), d.getUTCHours(), d.getUTCMinutes(), d.getUTCSeconds()];
  const date = `${y}-${pad(m)}-${pad(day)}`;
  return daily ? date : `${date} ${pad(h)}:${pad(min)}${s ? `:${pad(s)}` : ""}`;
}

// Calendar ticks in the legend's ISO style, as fine as their step.
function calendarLabels(splits, step, local) {
  return splits.map((seconds) => {
    const label = timeLabel(seconds, step >= 86400, local);
    if (step >= 365 * 86400) return label.slice(0, 4);
    if (step >= 28 * 86400) return label.slice(0, 7);
    return label;
  });
}

// --- drawing ---------------------------------------------------------------

const css = (name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim();

// Readable labels at any price scale: as many decimals as the step needs.
// The fewest decimals that write a multiple of the step exactly (2.5: one).
function stepDecimals(step) {
  let d = 0;
  while (d < 10 && Math.abs(step * 10 ** d - Math.round(step * 10 ** d)) > 1e-6 * step * 10 ** d) ++d;
  return d;
}
function numberLabels(u, splits, axis, space, step) {
  const decimals = stepDecimals(step);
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

const lineLabel = (line) => `Hann(${shown.column}, ${line.length})`;

function makeChart() {
  chart?.destroy();
  const axis = { stroke: css("--axis"), grid: { stroke: css("--grid") }, ticks: { stroke: css("--grid") } };
  const { width, height } = chartSize();
  const bars = shown.time && shown.axis === "bars";
  const local = shown.zone === "local";
  // The row under an x value of the bar axis, and its label.
  const barLabel = (v) => {
    const i = Math.round(v);
    return i >= 0 && i < shown.times.length ? timeLabel(shown.times[i], shown.daily, local) : "";
  };
  const format = new Intl.NumberFormat("en-US", { minimumFractionDigits: shown.decimals, maximumFractionDigits: shown.decimals });
  const value = (u, v) => (v === null || v === undefined ? "—" : format.format(v));
  chart = new uPlot({
    title: `${shown.column}${shown.key !== null ? ` of ${shown.key}` : ""} in ${file.name}`,
    width, height,
    scales: { x: { time: shown.time && !bars } },
    // The file's times as written: read as UTC, shown as UTC, wherever the reader is.
    tzDate: (seconds) => (local ? new Date(seconds * 1000) : uPlot.tzDate(new Date(seconds * 1000), "Etc/UTC")),
    cursor: { drag: { x: true, y: false, setScale: false } },
    axes: [
      { ...axis, label: shown.time ? undefined : "row",
        ...(bars ? { values: (u, splits) => splits.map(barLabel), space: shown.daily ? 80 : 130 } : {}),
        ...(shown.time && !bars ? { values: (u, splits, axis, space, step) => calendarLabels(splits, step, local), space: 90 } : {}) },
      { ...axis, values: numberLabels, size: labelWidth },
    ],
    series: [
      { label: shown.time ? "time" : "row",
        value: shown.time ? (u, v) => (v === null ? "—" : bars ? barLabel(v) : timeLabel(v, shown.daily, local)) : undefined },
      { label: shown.key !== null ? `${shown.column} ${shown.key}` : shown.column, stroke: css("--values"), width: 1, value },
      ...lines.map((line, k) => ({ label: lineLabel(line), stroke: css(`--line-${k}`), width: 2, value })),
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
  listenForPan(chart.root, chart.over);
  chart.over.addEventListener("dblclick", resetZoom);
  listenForTouch(chart.over);
}

function resetZoom() {
  zoomTo(0, shown.values.length);
  zoomHint.textContent = `Zoom reset: the whole series is shown. ${ZOOM_HINT.split(";")[0]}.`;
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
    zoomHint.textContent = `Zoomed to rows ${first + 1} to ${end} of ${count.toLocaleString("en-US")}; ` +
      `${touch ? "a double tap" : "a double-click"} shows the whole series.`;
  }
  redraw();
}

// Zooms by `factor` about the fraction `at` of the chart's width.
function zoomAbout(at, factor) {
  const [first, end] = view;
  const span = end - first, next = Math.max(10, Math.round(span * factor));
  const pivot = first + at * span;
  zoomTo(Math.round(pivot - at * next), Math.round(pivot - at * next) + next);
}

// Moves the view by `rows`, keeping its span.
function panBy(rows) {
  const [first, end] = view;
  const span = end - first;
  const from = Math.max(0, Math.min(Math.round(first + rows), shown.values.length - span));
  if (from !== first) zoomTo(from, from + span);
}

// The wheel zooms about the pointer; a sideways swipe pans.
function onWheel(event) {
  event.preventDefault();
  if (Math.abs(event.deltaX) > Math.abs(event.deltaY)) {
    panBy((event.deltaX / chart.over.clientWidth) * (view[1] - view[0]));
    return;
  }
  if (event.deltaY === 0) return;
  zoomAbout(Math.min(Math.max(event.offsetX / chart.over.clientWidth, 0), 1), event.deltaY < 0 ? 0.8 : 1.25);
}

// A drag with Shift, Alt or Ctrl held, or with the middle button, pans (a
// plain drag zooms to the rows it crosses); it is caught before uPlot sees it.
function listenForPan(root, over) {
  let start = null;
  root.addEventListener("mousedown", (event) => {
    if (!(event.button === 1 || (event.button === 0 && (event.shiftKey || event.altKey || event.ctrlKey)))) return;
    event.stopPropagation();
    event.preventDefault();
    start = { x: event.clientX, view: [...view] };
  }, true);
  window.addEventListener("mousemove", (event) => {
    if (!start || !chart) return;
    const span = start.view[1] - start.view[0];
    const rows = ((start.x - event.clientX) / over.clientWidth) * span;
    view = [...start.view];
    panBy(rows);
  });
  window.addEventListener("mouseup", () => (start = null));
}

// Two fingers: spreading them zooms about their middle, moving them pans; a
// double tap shows the whole series. One finger scrolls the page.
function listenForTouch(over) {
  const touches = new Map();
  let start = null, lastTap = -Infinity, gesture = null;
  const pair = () => {
    const [a, b] = [...touches.values()];
    const box = over.getBoundingClientRect();
    return { middle: ((a.x + b.x) / 2 - box.left) / box.width, spread: Math.max(10, Math.abs(a.x - b.x)) };
  };
  over.addEventListener("pointerdown", (event) => {
    if (event.pointerType !== "touch") return;
    touches.set(event.pointerId, { x: event.clientX });
    if (touches.size === 1) gesture = { at: event.timeStamp, fingers: 1 };
    if (touches.size === 2) {
      start = { ...pair(), view: [...view] };
      gesture.fingers = 2;
    }
  });
  over.addEventListener("pointermove", (event) => {
    if (!touches.has(event.pointerId)) return;
    touches.set(event.pointerId, { x: event.clientX });
    if (touches.size !== 2 || !start) return;
    event.preventDefault();
    const now = pair();
    const [first, end] = start.view;
    const span = end - first, next = Math.max(10, Math.round(span * (start.spread / now.spread)));
    // The row under the fingers' middle at the start stays under it.
    const pivot = first + start.middle * span;
    const from = Math.round(pivot - now.middle * next);
    zoomTo(from, from + next);
  });
  const lift = (event) => {
    if (!touches.delete(event.pointerId)) return;
    if (touches.size < 2) start = null;
    if (touches.size > 0 || !gesture) return;
    // A tap is one short touch of one finger; two in a row are a double tap.
    if (gesture.fingers === 1 && event.timeStamp - gesture.at < 250) {
      if (event.timeStamp - lastTap < 400) {
        resetZoom();
        lastTap = -Infinity;
      } else lastTap = event.timeStamp;
    } else lastTap = -Infinity;
    gesture = null;
  };
  over.addEventListener("pointerup", lift);
  over.addEventListener("pointercancel", lift);
}

function redraw() {
  if (!chart) return makeChart();
  chart.batch(() => {
    lines.forEach((line, k) => (chart.series[k + 2].label = lineLabel(line)));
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

// --- the status line -------------------------------------------------------

const SEPARATORS = { ";": "semicolons", "\t": "tabs", ",": "commas" };

function describe() {
  const count = shown.values.length;
  status.classList.remove("error");
  chartBox.classList.remove("refused");
  chartMark.hidden = true;
  const parts = [`${file.name}: ${count.toLocaleString("en-US")} rows of ${shown.column}` +
    (shown.key !== null ? ` for ${shown.key}` : "")];
  if (file.delimiter !== "," || file.decimal !== ".") {
    parts.push(`read as fields separated by ${SEPARATORS[file.delimiter]}` + (file.decimal === "," ? ", with decimal commas" : ""));
  }
  if (file.thousands) parts.push(`numbers read with ${JSON.stringify(file.thousands)} between thousands (and a currency sign)`);
  if (shown.reversed) parts.push("newest first: read oldest first");
  if (shown.missing > 0) {
    parts.push(`${shown.missing.toLocaleString("en-US")} ${shown.missing === 1 ? "row" : "rows"} without a value, left out of the lines`);
  }
  const time = file.layout.time;
  if (time?.clock) parts.push(`times from ${time.column} and ${time.clock}`);
  if (time?.kind.startsWith("epoch")) parts.push(`times in ${time.kind} (${time.column})`);
  if (time?.ambiguous) parts.push("the dates could be DD/MM or MM/DD: the Dates menu chooses");
  if (shown.repeats.length > 0) {
    parts.push(`the clock goes back an hour at line ${shown.repeats.join(", ")} (summer time's end): the repeated hour read in file order`);
  }
  if (file.unknownTime) parts.push(`${file.unknownTime}: drawn by row`);
  parts.push(`Hann lines of length ${lines.map((line) => line.length).join(", ")}, each without a full window for its first length + 1 rows`);
  status.textContent = parts.join("; ");
}

// --- lengths ---------------------------------------------------------------

// The longest length that draws a value: a series of n values has outputs
// from the (length + 2)-th on.
const longestLength = () => Math.max(1, shown.valid.length - 2);

// The lengths the slider stops at: every one up to 10, the common ones,
// and about 60 more spread evenly on a log scale up to the longest.
function sliderSteps(longest) {
  const steps = new Set([...Array.from({ length: 10 }, (_, i) => i + 1), ...COMMON_LENGTHS, longest]);
  for (let i = 0; i <= 60; ++i) steps.add(Math.round(Math.exp((Math.log(longest) * i) / 60)));
  return [...steps].filter((n) => n >= 1 && n <= longest).sort((a, b) => a - b);
}

let latest = 0;
async function setLength(k, length) {
  const started = performance.now();
  lines[k].length = lines[k].wanted = length;
  lines[k].cut = false;
  const ticket = ++latest;
  const [line] = await smoothShown([length], false);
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

const lineRows = DEFAULT_LENGTHS.map((_, k) => {
  const row = document.createElement("span");
  row.className = "line";
  row.innerHTML = `<span class="swatch" style="background: var(--line-${k})"></span>` +
    `<label>Length <input type="number" min="1" step="1" aria-label="length of line ${k + 1}"></label>` +
    `<input type="range" min="0" step="1" aria-label="length of line ${k + 1}">` +
    `<button type="button" title="what hann-smooth writes for this length">CSV</button>` +
    `<span class="length-note" role="status"></span>`;
  $("lines").append(row);
  const [number, range] = row.querySelectorAll("input");
  const note = row.querySelector(".length-note");
  const refuse = (text) => {
    number.setAttribute("aria-invalid", "true");
    note.textContent = `${text}: the line stays at ${lines[k].length}`;
    note.classList.add("refused");
    number.value = String(lines[k].length);
  };
  const apply = (value) => {
    if (!shown) return;
    const longest = longestLength();
    const length = Number(value);
    if (String(value).trim() === "" || !Number.isInteger(length)) return refuse(`${JSON.stringify(String(value))} is not a whole number`);
    if (length < 1) return refuse(`a length is at least 1, not ${length}`);
    if (length > longest) {
      return refuse(`${length.toLocaleString("en-US")} is more than the longest length with a value here, ` +
        `${longest.toLocaleString("en-US")} (${shown.valid.length.toLocaleString("en-US")} values)`);
    }
    number.removeAttribute("aria-invalid");
    note.textContent = "";
    note.classList.remove("refused");
    number.value = String(length);
    range.value = String(stepIndex(length));
    if (length !== lines[k].length || lines[k].cut) setLength(k, length);
  };
  number.addEventListener("change", () => apply(number.value));
  range.addEventListener("input", () => apply(steps[Number(range.value)]));
  row.querySelector("button").addEventListener("click", () => exportLine(k));
  return { number, range, note, button: row.querySelector("button") };
});

let steps = [1];
const stepIndex = (length) => {
  let i = 0;
  while (i + 1 < steps.length && steps[i + 1] <= length) ++i;
  return i;
};

function setControls() {
  const longest = longestLength();
  steps = sliderSteps(longest);
  lineRows.forEach(({ number, range, note }, k) => {
    number.max = String(longest);
    range.max = String(steps.length - 1);
    number.value = String(lines[k].length);
    range.value = String(stepIndex(lines[k].length));
    number.removeAttribute("aria-invalid");
    note.classList.remove("refused");
    note.textContent = lines[k].cut
      ? `${lines[k].wanted} is more than this series allows: drawn at ${lines[k].length}` : "";
  });
  columnControl.replaceChildren(...file.header.map((c) => new Option(c, c, false, c === shown.column)));
  const symbols = file.layout.symbols;
  $("by-box").hidden = symbols.length === 0;
  byControl.replaceChildren(new Option("none", ""), ...symbols.map((s) => new Option(s.column, s.column, false, s.column === shown.by)));
  const names = symbols.find((s) => s.column === shown.by)?.names ?? [];
  $("symbol-box").hidden = names.length === 0;
  symbolControl.replaceChildren(...names.map((n) => new Option(n, n, false, n === shown.key)));
  $("dates-box").hidden = !file.layout.time?.ambiguous;
  datesControl.value = file.layout.time?.format ?? "dmy";
  $("zone-box").hidden = !file.layout.time?.offset;
  zoneControl.value = shown.zone;
  $("axis-box").hidden = !shown.time;
  axisControl.value = shown.axis;
  for (const control of [fileControl, columnControl, ...lineRows.flatMap((r) => [r.number, r.range, r.button])]) {
    control.disabled = false;
  }
}

// --- export ----------------------------------------------------------------

// What hann-smooth writes for the shown series and line k: the file's rows
// (the symbol's, with --by) in its own order, each with its own value.
function exportOptions(k) {
  return {
    name: file.name, length: lines[k].length, column: shown.column, missing: "skip",
    delimiter: file.delimiter, decimal: file.decimal, thousands: file.thousands,
    ...(shown.key !== null ? { by: shown.by, key: shown.key } : {}), reverse: shown.reversed,
  };
}

async function exportBytes(k) {
  const result = await smoothCsv(csvModule, file.bytes, exportOptions(k));
  if (!result.ok) throw new Error(result.line);
  return result.bytes;
}

const namePart = (text) => text.trim().replace(/[^\p{L}\p{N}._-]+/gu, "-").replace(/^-+|-+$/g, "");
const exportName = (k) => [file.name.replace(/\.csv$/i, ""), shown.column, ...(shown.key !== null ? [shown.key] : [])]
  .map(namePart).join("-") + `-hann-${lines[k].length}.csv`;

async function exportLine(k) {
  const bytes = await exportBytes(k);
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([bytes], { type: "text/csv" }));
  link.download = exportName(k);
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

// --- opening ---------------------------------------------------------------

function refuse(line) {
  status.textContent = line.trimEnd();
  status.classList.add("error");
  if (chart) {
    chartBox.classList.add("refused");
    chartMark.textContent = `Still ${file.name}: the file opened last was refused`;
    chartMark.hidden = false;
  }
}

// What the status line says of a time that the reader does not know.
function unknownTime(bytes, delimiter, header, { column, row }) {
  const cell = cellAt(bytes, delimiter, row, column);
  return `column ${JSON.stringify(header[column])}: ${JSON.stringify(cell)} is not a time the reader knows`;
}

// Why the bytes are not a CSV file's text, or null: a NUL byte near the
// start, as a zip, a spreadsheet or an image has (a text file in UTF-8 or a
// Windows code page has none).
function notTextReason(bytes) {
  const head = bytes.subarray(0, 4096);
  const magic = String.fromCharCode(...head.subarray(0, 4));
  const kind = magic === "PK\x03\x04" ? "a zip archive (or an .xlsx file)" : magic === "\xd0\xcf\x11\xe0" ? "an .xls file" : null;
  if (kind) return `not a CSV file but ${kind}`;
  if (head.includes(0)) return "not a text file: it has NUL bytes, which a CSV file has not";
  return null;
}

// Reads a file and shows its default column; false where it is refused.
async function open(bytes, name) {
  const started = performance.now();
  const mark = (what) => (timings[what] = performance.now() - started);
  const notText = notTextReason(bytes);
  if (notText) {
    refuse(`${name}: ${notText}`);
    return false;
  }
  const { delimiter, decimal, thousands } = sniff(bytes);
  const header = headerOf(bytes, delimiter);
  const found = await findTime(csvModule, bytes, delimiter, header);
  mark("found");
  const timeColumns = found?.unknown ? [] : found ? [found.column, found.clock].filter((j) => j >= 0) : [];
  // The layout in the worker and the times here while the values are read.
  const layout = layoutInWorker(bytes, { delimiter, exclude: timeColumns });
  const times = (found && !found.unknown ? readTimeAxis(csvModule, bytes, delimiter, header, found) : Promise.resolve(found))
    .then((time) => (mark("times"), time));
  layout.then(() => mark("layout"));
  const settings = readSettings(name, delimiter, decimal, thousands);
  const read = await defaultColumn(bytes, settings, header, timeColumns);
  if (!read.values) {
    await Promise.all([layout, times]);
    refuse(read.line);
    return false;
  }
  if (read.values.length === 0) {
    await layout;
    refuse(`${name}: no data rows, only the header`);
    return false;
  }
  mark("read");
  const before = file;
  const time = await times;
  file = { name, bytes, delimiter, decimal, thousands, header, layout: { ...(await layout), time: time?.wall ? time : null },
    values: read.values, found, unknownTime: time?.unknown ? unknownTime(bytes, delimiter, header, time.unknown) : null };
  mark("axis");
  if (file.layout.lines.length !== read.values.length) file.layout = { ...file.layout, time: null, symbols: [] };
  const symbols = file.layout.symbols[0];
  const refusal = await show({
    column: read.column, by: symbols?.column ?? null, key: symbols?.names[0] ?? null,
    zone: "written", axis: file.layout.time && !file.layout.time.daily ? "bars" : "calendar",
  }, true);
  if (refusal) {
    file = before;
    refuse(refusal);
    return false;
  }
  timings.open = performance.now() - started;
  return true;
}

// Shows the file's series as chosen: its rows, values, axis and lines.
// The lengths stay each line's own, cut where the series is too short.
// Returns null, or the line that refuses the series (rows out of time order).
async function show({ column, by, key, zone, axis }, fresh) {
  const started = performance.now();
  const selected = seriesRows(file.layout, by, key);
  if (selected.line) return selected.line;
  const { rows, reversed, repeats } = selected;
  const values = gather(file.values, rows, Float32Array);
  let validCount = 0;
  for (let j = 0; j < values.length; ++j) validCount += !Number.isNaN(values[j]);
  const valid = new Int32Array(validCount);
  for (let j = 0, k = 0; j < values.length; ++j) if (!Number.isNaN(values[j])) valid[k++] = j;
  const time = file.layout.time;
  let times = null;
  if (time) {
    times = new Float64Array(rows.length);
    for (let j = 0; j < rows.length; ++j) times[j] = drawnSeconds(time, rows[j], zone);
  }
  const bars = time && axis === "bars";
  let x = times;
  if (!time || bars) {
    x = new Float64Array(rows.length);
    for (let j = 0; j < rows.length; ++j) x[j] = bars ? j : j + 1;
  }
  shown = {
    column, by: key !== null ? by : null, key, reversed, repeats, values, x, times, rows, valid,
    missing: rows.length - valid.length, daily: time?.daily ?? false, time: Boolean(time), axis, zone,
    decimals: decimalsOf(values),
  };
  const longest = longestLength();
  lines = lines.map((line) => ({ ...line, length: Math.min(line.wanted, longest), cut: line.wanted > longest, values: null }));
  const smoothed = await smoothShown(lines.map((line) => line.length), true);
  smoothed.forEach((values, k) => (lines[k].values = values));
  if (fresh) timings.smoothed = performance.now() - started + (timings.axis ?? 0);
  view = [0, values.length];
  zoomHint.textContent = ZOOM_HINT;
  makeChart();
  setControls();
  describe();
  await new Promise(requestAnimationFrame);
  return null;
}

// A menu's choice: where its series is refused, say so, and keep what is drawn.
async function choose(choice) {
  const refusal = await show(choice);
  if (!refusal) return;
  setControls();
  status.textContent = `${refusal.trimEnd()}; ${shown.column}${shown.key !== null ? ` for ${shown.key}` : ""} stays`;
  status.classList.add("error");
}

const current = () => ({ column: shown.column, by: shown.by, key: shown.key, zone: shown.zone, axis: shown.axis });

// Another column of the same file: where it holds no numbers, say so and
// keep what is drawn.
columnControl.addEventListener("change", async () => {
  const column = columnControl.value;
  const read = await readValues(csvModule, file.bytes, { ...readSettings(file.name, file.delimiter, file.decimal, file.thousands), column });
  if (!read.ok) {
    columnControl.value = shown.column;
    status.textContent = `Column ${JSON.stringify(column)} holds no numbers, so ${shown.column} stays: ${read.line.trimEnd()}`;
    status.classList.add("error");
    return;
  }
  file.values = read.values;
  await choose({ ...current(), column });
});
byControl.addEventListener("change", () => {
  const by = byControl.value || null;
  const names = file.layout.symbols.find((s) => s.column === by)?.names;
  choose({ ...current(), by, key: names ? names[0] : null });
});
symbolControl.addEventListener("change", () => choose({ ...current(), key: symbolControl.value }));
zoneControl.addEventListener("change", () => choose({ ...current(), zone: zoneControl.value }));
axisControl.addEventListener("change", () => choose({ ...current(), axis: axisControl.value }));
datesControl.addEventListener("change", async () => {
  const time = await readTimeAxis(csvModule, file.bytes, file.delimiter, file.header, file.found, datesControl.value);
  if (time?.wall && time.wall.length === file.values.length) file.layout = { ...file.layout, time };
  await choose(current());
});
// The arrow keys pan by a tenth of the view (outside the controls).
window.addEventListener("keydown", (event) => {
  if (!shown || !chart || event.target.closest?.("input, select, textarea, button")) return;
  if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
  event.preventDefault();
  panBy((event.key === "ArrowLeft" ? -0.1 : 0.1) * (view[1] - view[0]));
});
// A file dropped anywhere on the page opens.
window.addEventListener("dragover", (event) => event.preventDefault());
window.addEventListener("drop", async (event) => {
  event.preventDefault();
  const dropped = event.dataTransfer?.files?.[0];
  if (!dropped) return;
  try {
    await open(new Uint8Array(await dropped.arrayBuffer()), dropped.name);
  } finally {
    opened += 1;
  }
});
fileControl.addEventListener("change", async () => {
  const picked = fileControl.files[0];
  if (!picked) return;
  try {
    await open(new Uint8Array(await picked.arrayBuffer()), picked.name);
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
{
  const bytes = new Uint8Array(await bundled.arrayBuffer());
  const read = await readValues(csvModule, bytes, { ...readSettings("eu-stock-markets.csv", ",", "."), column: "FTSE" });
  file = { name: "eu-stock-markets.csv", bytes, delimiter: ",", decimal: ".", thousands: null, header: headerOf(bytes),
    layout: { ...(await layoutInWorker(bytes, {})), time: null }, values: read.values, found: null, unknownTime: null };
  await show({ column: "FTSE", by: null, key: null, zone: "written", axis: "calendar" }, true);
}

// For tests and the console: what the page shows, and its CSV path.
window.hannPage = {
  chart: () => chart,
  shown: () => shown && {
    name: file.name, column: shown.column, time: shown.time, count: shown.values.length, view: [...view],
    by: shown.by, key: shown.key, reversed: shown.reversed, missing: shown.missing, axis: shown.axis, zone: shown.zone,
    repeats: [...shown.repeats], timeColumn: file.layout.time?.column ?? null, timeKind: file.layout.time?.kind ?? null,
    delimiter: file.delimiter, decimal: file.decimal, thousands: file.thousands, rows: Array.from(shown.rows), x: Array.from(shown.x),
  },
  lines: () => lines.map((line) => ({ length: line.length, values: line.values })),
  times: () => (shown.times ? Array.from(shown.times) : null),
  values: () => shown.values,
  status: () => ({ text: status.textContent, error: status.classList.contains("error") }),
  refused: () => chartBox.classList.contains("refused"),
  zoomHint: () => zoomHint.textContent,
  timings: () => ({ ...timings }),
  yLabels: (splits, step) => numberLabels(null, splits, 1, 0, step),
  opened: () => opened,
  exportBytes,
  exportName,
  exportOptions,
  lookback,
  smoothCsv: (bytes, options) => smoothCsv(csvModule, bytes, options),
};
document.body.dataset.ready = "true";
