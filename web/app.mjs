// The chart page: closes and their Hann line, recomputed in WebAssembly
// whenever the length changes; a CSV file of the user's own is read by
// hann-smooth's reader in hann-csv.wasm.
import uPlot from "/uplot/uPlot.esm.js";
import { load, lookback, simd, smooth } from "hann";
import { compileCsvModule, readCsv } from "/csv.mjs";

const LINE_COLOUR = "#d62728";
const VALUES_COLOUR = "#8da0b6";

const lengthControl = document.getElementById("length");
const lengthShown = document.getElementById("length-value");
const fileControl = document.getElementById("file");
const status = document.getElementById("status");
const chartBox = document.getElementById("chart");

await load();
const csvModule = await compileCsvModule("/hann-csv.wasm");
let shown = null;  // {name, values}
let chart = null;
let opened = 0;  // files the control has opened, for tests

const gaps = (floats) => Array.from(floats, (v) => (Number.isNaN(v) ? null : v));

function draw() {
  const length = Number(lengthControl.value);
  lengthShown.value = String(length);
  const line = smooth(shown.values, length);
  const data = [Array.from(shown.values, (_, i) => i + 1), gaps(shown.values), gaps(line)];
  if (chart && chart.series[1].label === shown.name) {
    chart.setData(data);
  } else {
    chart?.destroy();
    chart = new uPlot({
      width: Math.max(400, chartBox.clientWidth),
      height: 460,
      scales: { x: { time: false } },
      axes: [{ label: "row" }, {}],
      series: [
        { label: "row" },
        { label: shown.name, stroke: VALUES_COLOUR, width: 1 },
        { label: "Hann", stroke: LINE_COLOUR, width: 2 },
      ],
    }, data, chartBox);
  }
  if (!status.classList.contains("error")) {
    status.textContent = `${shown.name}: ${shown.values.length} values; Hann line of length ${length}, ` +
      `the first ${Math.min(lookback(length), shown.values.length)} without a full window ` +
      `(${simd ? "WebAssembly SIMD" : "plain WebAssembly"})`;
  }
}

async function open(bytes, name, column) {
  const read = await readCsv(csvModule, bytes, { name, length: Number(lengthControl.value), column });
  if (!read.ok) {
    status.textContent = read.line.trimEnd();
    status.classList.add("error");
    return false;
  }
  status.classList.remove("error");
  shown = { name: column ? `${name} (${column})` : name, values: read.values };
  draw();
  return true;
}

lengthControl.addEventListener("input", () => {
  status.classList.remove("error");
  draw();
});
fileControl.addEventListener("change", async () => {
  const file = fileControl.files[0];
  if (!file) return;
  await open(new Uint8Array(await file.arrayBuffer()), file.name);
  opened += 1;
});

const bundled = await fetch("/data/eu-stock-markets.csv");
await open(new Uint8Array(await bundled.arrayBuffer()), "eu-stock-markets.csv", "FTSE");
lengthControl.disabled = false;
fileControl.disabled = false;

// For tests and the console: what the page draws, and its CSV path.
window.hannPage = {
  chart: () => chart,
  status: () => ({ text: status.textContent, error: status.classList.contains("error") }),
  opened: () => opened,
  readCsv: (bytes, options) => readCsv(csvModule, bytes, options),
  smoothCsv: async (bytes, options) => (await import("/csv.mjs")).smoothCsv(csvModule, bytes, options),
};
document.body.dataset.ready = "true";
