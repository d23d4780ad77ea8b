// The chart page in Debian's Chromium, headless, driven by puppeteer-core,
// from the local server: three lines of their own lengths against the native
// library's bits; the column and the time axis chosen from a file's header;
// labels at every price scale; zoom; the window's width and colour scheme;
// refused files with hann-smooth's own lines; each line's CSV against
// hann-smooth's bytes; a million-row file; the reader's fuzz corpus through
// the page's CSV path; and a screenshot of each state.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import puppeteer from "puppeteer-core";

import { nativeHann } from "../../js/tests/support/native.mjs";
import { bundledPrices, firstMismatch, random, repository } from "../../js/tests/support/series.mjs";
import { startServer } from "../server.mjs";
import { decodePng } from "./support/png.mjs";

const nativeBuild = process.env.HANN_NATIVE_BUILD ?? path.join(repository, "build/native");
const hannSmooth = path.join(nativeBuild, "hann-smooth");
const output = process.env.HANN_WEB_TEST_OUTPUT ?? fs.mkdtempSync(path.join(os.tmpdir(), "hann-web-"));
fs.mkdirSync(output, { recursive: true });
const work = fs.mkdtempSync(path.join(os.tmpdir(), "hann-web-work-"));
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "hann-chromium-"));  // a fresh one each run
const LINE_COLOUR = [0xd6, 0x27, 0x28];
const WIDE = { width: 1200, height: 860 };

let server, browser, page;
const notFound = [];
const problems = [];

before(async () => {
  assert.ok(fs.existsSync(hannSmooth), `${hannSmooth} is missing: build the native preset first`);
  ({ server } = await startServer());
  const url = `http://127.0.0.1:${server.address().port}/`;
  const runningAsRoot = process.getuid?.() === 0;
  browser = await puppeteer.launch({
    executablePath: process.env.HANN_CHROMIUM ?? "/usr/bin/chromium",
    headless: false,  // the flag is given below, as it is
    userDataDir: profile,
    args: [
      "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", ...(runningAsRoot ? ["--no-sandbox"] : []),
    ],
  });
  page = await browser.newPage();
  await page.setViewport(WIDE);
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("console", (message) => message.type() === "error" && problems.push(message.text()));
  page.on("response", (response) => response.status() === 404 && notFound.push(response.url()));
  await page.goto(url);
  await page.waitForSelector("body[data-ready=true]", { timeout: 30000 }).catch((error) => {
    throw new Error(`the page did not get ready: ${problems.join("; ") || error.message}`);
  });
  console.log(`page ${url} in ${await browser.version()}`);
});

after(async () => {
  await browser?.close();
  server?.close();
  for (const folder of [work, profile]) fs.rmSync(folder, { recursive: true, force: true });
});

const floats = (bits) => new Float32Array(Uint32Array.from(bits).buffer);

// What the page holds: the series and each line, as floats, with the lengths.
async function shownLines() {
  const shown = await page.evaluate(() => {
    const bits = (a) => Array.from(new Uint32Array(Float32Array.from(a).buffer));
    return { values: bits(window.hannPage.values()),
      lines: window.hannPage.lines().map((l) => ({ length: l.length, bits: bits(l.values) })) };
  });
  return { values: floats(shown.values), lines: shown.lines.map((l) => ({ length: l.length, values: floats(l.bits) })) };
}

async function assertLinesAreNative(lengths, expectedValues) {
  const { values, lines } = await shownLines();
  assert.deepEqual(lines.map((l) => l.length), lengths);
  if (expectedValues) assert.equal(firstMismatch(values, expectedValues), -1, "the page's values");
  const native = nativeHann(lines.map((l) => ({ input: values, length: l.length, initial: new Float32Array(values.length).fill(NaN) })));
  lines.forEach((l, k) => assert.equal(firstMismatch(l.values, native[k]), -1, `line ${k + 1}, length ${l.length}`));
}

const legend = () => page.$$eval(".u-legend .u-series .u-label", (labels) => labels.map((l) => l.textContent));

async function setLength(k, length) {
  const input = (await page.$$("#lines input[type=number]"))[k];
  const changes = (await page.evaluate(() => window.hannPage.timings())).changes;
  await input.evaluate((element, value) => {
    element.value = String(value);
    element.dispatchEvent(new Event("change"));
  }, length);
  await page.waitForFunction((k, n, c) => window.hannPage.lines()[k].length === n && window.hannPage.timings().changes > c,
    {}, k, length, changes);
}

// Sets the lines to these lengths, where they differ.
async function useLengths(lengths) {
  const now = (await page.evaluate(() => window.hannPage.lines())).map((l) => l.length);
  for (const [k, n] of lengths.entries()) if (now[k] !== n) await setLength(k, n);
}

let uploads = 0;
async function openFile(name, text) {
  const file = path.join(fs.mkdtempSync(path.join(work, `upload-${++uploads}-`)), name);
  fs.writeFileSync(file, text);
  const opened = await page.evaluate(() => window.hannPage.opened());
  await (await page.$("#file")).uploadFile(file);
  await page.waitForFunction((n) => window.hannPage.opened() > n, { timeout: 60000 }, opened);
  return page.evaluate(() => window.hannPage.shown());
}

async function screenshot(name) {
  const file = path.join(output, `web-${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

// An OHLCV file as brokers write it, `rows` days from 2020-01-01, closes near `scale`.
function ohlcv(rows, scale = 100, { header = "date,open,high,low,close,volume" } = {}) {
  const next = random(rows);
  const lines = [header];
  let price = scale;
  for (let i = 0; i < rows; ++i) {
    price *= 1 + ((next() % 2001) - 1000) / 100000;
    const day = new Date(Date.UTC(2020, 0, 1) + i * 86400000).toISOString().slice(0, 10);
    const p = (v) => v.toPrecision(6);
    lines.push(`${day},${p(price * 0.998)},${p(price * 1.01)},${p(price * 0.99)},${p(price)},${100000 + (next() % 900000)}`);
  }
  return lines.join("\n") + "\n";
}

test("the page draws the FTSE closes and three lines, each of its own length, with the native bits", async () => {
  await assertLinesAreNative([14, 50, 200], bundledPrices().FTSE);
  assert.deepEqual((await legend()).slice(1), ["FTSE", "Hann(FTSE, 14)", "Hann(FTSE, 50)", "Hann(FTSE, 200)"]);
});

test("a length is typed or slid, up to the longest that draws a value, and keeps the native bits", async () => {
  const count = (await page.evaluate(() => window.hannPage.shown())).count;
  await setLength(0, 1);
  await setLength(1, count - 2);  // the first output of a line of length n is at row n + 2
  await setLength(2, 731);
  await assertLinesAreNative([1, count - 2, 731]);
  assert.ok(!(await shownLines()).lines[1].values.every(Number.isNaN), "the longest length draws a value");
  const slider = (await page.$$("#lines input[type=range]"))[0];
  await slider.focus();
  for (let i = 0; i < 6; ++i) await page.keyboard.press("ArrowRight");
  await page.waitForFunction(() => window.hannPage.lines()[0].length === 7);
  await page.keyboard.press("End");
  await page.waitForFunction((n) => window.hannPage.lines()[0].length === n, {}, count - 2);
  await page.keyboard.press("Home");
  await page.waitForFunction(() => window.hannPage.lines()[0].length === 1);
  // The slider is logarithmic: the common lengths are a few steps apart, each on a stop.
  const stops = [];
  while (stops.at(-1) !== 200) {
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction((n) => window.hannPage.lines()[0].length > n, {}, stops.at(-1) ?? 1);
    stops.push((await page.evaluate(() => window.hannPage.lines()[0].length)));
    assert.ok(stops.length < 60 && stops.at(-1) <= 200, `slider stops ${stops}`);
  }
  for (const n of [9, 14, 20, 50, 100, 200]) assert.ok(stops.includes(n), `no stop at ${n}: ${stops}`);
  // A refused length is marked, with the reason; the box shows what is drawn.
  const number = (await page.$$("#lines input[type=number]"))[0];
  const longest = (count - 2).toLocaleString("en-US");
  for (const [typed, reason] of [["5000", new RegExp(`5,000 is more than the longest length with a value here, ${longest}`)],
    ["0", /a length is at least 1, not 0/], ["-5", /a length is at least 1, not -5/], ["2.5", /is not a whole number/]]) {
    await number.evaluate((element, value) => {
      element.value = value;
      element.dispatchEvent(new Event("change"));
    }, typed);
    const seen = await page.evaluate(() => {
      const row = document.querySelectorAll("#lines .line")[0];
      return { box: row.querySelector("input[type=number]").value, invalid: row.querySelector("input[type=number]").getAttribute("aria-invalid"),
        note: row.querySelector(".length-note").textContent, length: window.hannPage.lines()[0].length };
    });
    assert.deepEqual([seen.box, seen.invalid, seen.length], ["200", "true", 200], typed);
    assert.match(seen.note, reason);
    assert.match(seen.note, /the line stays at 200$/);
  }
  for (const [k, n] of [[0, 14], [1, 50], [2, 200]]) await setLength(k, n);
  await assertLinesAreNative([14, 50, 200]);
  assert.equal(await page.evaluate(() => document.querySelector("#lines .length-note").textContent), "");
});

test("the column comes from the header, and a date column is the x axis", async () => {
  const cases = [
    ["date,open,high,low,close,volume", "close"],
    ["Date,Open,High,Low,Close,Adj Close,Volume", "Close"],
    ["Date,Open,High,Low,Adj Close,Volume", "Adj Close"],
    ["time,bid,ask,venue", "ask"],  // the last column that is numbers
    ["Date,Price,Open,High,Low,Vol.,Change %", "Price"],
    ["Date,Price,Volume", "Price"],
    ["Date,Open,High,Low,Volume,Change %", "Low"],  // never a volume or a change
    ["date,open,high,low,LAST,volume", "LAST"],
    ["Date,Open,High,Low,settle,Volume", "settle"],
    ["Date,PX_OPEN,PX_HIGH,PX_LOW,PX_LAST,PX_VOLUME", "PX_LAST"],  // Bloomberg
    ["<DATE>,<OPEN>,<HIGH>,<LOW>,<CLOSE>,<TICKVOL>,<SPREAD>", "<CLOSE>"],  // MT5
    ["Datum,Erster,Hoch,Tief,Schlusskurs,Stuecke", "Schlusskurs"],
    ["Datum,Erster,Hoch,Tief,Letzter,Stuecke", "Letzter"],
    ["Date,Ouverture,Haut,Bas,Clôture,Volume", "Clôture"],
    ["Fecha,Apertura,Máximo,Mínimo,Último,Vol.", "Último"],
    ["Date,Open,High,Low,Cierre,Volume", "Cierre"],
    ["Date,Open,High,Low,Shares,Qty", "Low"],  // never a count
  ];
  for (const [header, column] of cases) {
    const names = header.split(",");
    let text = ohlcv(120, 50);
    text = [header, ...text.trim().split("\n").slice(1).map((row) => {
      const cells = row.split(",");
      return names.map((name, j) => (name === "venue" ? "XLON" : cells[Math.min(j, cells.length - 1)])).join(",");
    })].join("\n") + "\n";
    const shown = await openFile("prices.csv", text);
    assert.equal(shown.column, column, header);
    assert.equal(shown.time, true, `${header}: the dates are the x axis`);
    const j = names.indexOf(column);
    const expected = Float32Array.from(text.trim().split("\n").slice(1), (row) => Number(row.split(",")[j]));
    await assertLinesAreNative([14, 50, 118], expected);  // 200 is more than 120 rows allow: cut, and said
    assert.deepEqual((await legend()).slice(1, 3), [column, `Hann(${column}, 14)`]);
    assert.match(await page.evaluate(() => document.querySelectorAll("#lines .length-note")[2].textContent),
      /^200 is more than this series allows: drawn at 118$/);
  }
  // Each line keeps its own length for the next file that is long enough.
  await openFile("longer.csv", ohlcv(400, 50));
  await assertLinesAreNative([14, 50, 200]);
});

test("the y labels are readable at every price scale, each its tick's value exactly; calendar ticks are ISO dates", async () => {
  const yearly = await page.evaluate(() => window.hannPage.chart().axes[0]._values);
  assert.ok(yearly.every((l) => /^\d{4}(-\d\d)?$/.test(l)), `calendar ticks ${yearly}`);
  // Steps of 2.5 and 0.25 need a decimal more than their power of ten.
  assert.deepEqual(await page.evaluate(() => window.hannPage.yLabels([485, 487.5, 490], 2.5)), ["485.0", "487.5", "490.0"]);
  assert.deepEqual(await page.evaluate(() => window.hannPage.yLabels([1.25, 1.5], 0.25)), ["1.25", "1.50"]);
  assert.deepEqual(await page.evaluate(() => window.hannPage.yLabels([1000, 2000], 1000)), ["1,000", "2,000"]);
  for (const scale of [0.0001, 0.01, 1, 250, 487, 100000]) {
    await openFile("scale.csv", ohlcv(400, scale));
    const { labels, splits, ticks } = await page.evaluate(() => {
      const u = window.hannPage.chart();
      return { labels: u.axes[1]._values, splits: u.axes[1]._splits, ticks: u.axes[0]._values };
    });
    assert.ok(ticks.every((l) => /^\d{4}(-\d\d(-\d\d)?)?$/.test(l)), `${scale}: calendar ticks ${ticks}`);
    labels.forEach((label, i) => assert.ok(Math.abs(Number(label.replace(/,/g, "")) - splits[i]) <= 1e-9 * Math.abs(splits[i]),
      `${scale}: the tick at ${splits[i]} reads ${label}`));
    const numbers = labels.map((l) => Number(l.replace(/,/g, "")));
    console.log(`scale ${scale}: ${labels.join(" | ")}`);
    assert.ok(labels.length >= 3, `${scale}: ${labels}`);
    assert.equal(new Set(labels).size, labels.length, `${scale}: labels repeat: ${labels}`);
    assert.ok(numbers.every((v) => v > scale / 3 && v < scale * 3), `${scale}: ${labels}`);
  }
});

test("three lengths on a dated file, each line's CSV is hann-smooth's bytes", async () => {
  const text = ohlcv(1500, 4000);
  await openFile("index.csv", text);
  for (const [k, n] of [[0, 10], [1, 60], [2, 250]]) await setLength(k, n);
  await assertLinesAreNative([10, 60, 250]);
  await screenshot("three-lengths");
  for (const [k, n] of [[0, 10], [1, 60], [2, 250]]) {
    const bytes = Buffer.from(await page.evaluate(async (k) => Array.from(await window.hannPage.exportBytes(k)), k));
    const native = runHannSmooth("index.csv", text, [`--length=${n}`, "--column=close"]);
    assert.equal(native.status, 0);
    assert.ok(bytes.equals(native.stdout), `line ${k + 1}: the export differs from hann-smooth`);
  }
});

test("zoom by the wheel and by dragging; a length change keeps it; a double-click resets it and says so", async () => {
  const box = await (await page.$("#chart .u-over")).boundingBox();
  const full = (await page.evaluate(() => window.hannPage.shown())).view;
  await page.mouse.move(box.x + box.width * 0.7, box.y + box.height / 2);
  for (let i = 0; i < 3; ++i) await page.mouse.wheel({ deltaY: -200 });
  await page.waitForFunction((end) => window.hannPage.shown().view[1] - window.hannPage.shown().view[0] < end * 0.6, {}, full[1]);
  const wheeled = (await page.evaluate(() => window.hannPage.shown())).view;
  await page.mouse.move(box.x + box.width * 0.3, box.y + 50);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.5, box.y + 60, { steps: 5 });
  await page.mouse.up();
  await page.waitForFunction((w) => window.hannPage.shown().view[0] > w[0], {}, wheeled);
  const dragged = (await page.evaluate(() => window.hannPage.shown())).view;
  assert.ok(dragged[1] - dragged[0] < (wheeled[1] - wheeled[0]) * 0.5, `dragged to ${dragged}`);
  assert.match(await page.evaluate(() => window.hannPage.zoomHint()), /^Zoomed to rows \d+ to \d+ of 1,?500/);
  await setLength(1, 61);
  assert.deepEqual((await page.evaluate(() => window.hannPage.shown())).view, dragged, "the zoom stays");
  await screenshot("zoomed");
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { clickCount: 2 });
  await page.waitForFunction((n) => window.hannPage.shown().view[1] === n && window.hannPage.shown().view[0] === 0, {}, full[1]);
  assert.match(await page.evaluate(() => window.hannPage.zoomHint()), /Zoom reset: the whole series is shown/);
});

test("the page follows the window down to a phone's width, and the dark colour scheme", async () => {
  await page.setViewport({ width: 375, height: 740, deviceScaleFactor: 2 });
  await page.waitForFunction(() => window.hannPage.chart().width <= 375);
  const widths = await page.evaluate(() => ({ page: document.documentElement.scrollWidth, chart: window.hannPage.chart().width }));
  assert.ok(widths.page <= 375, `the page is ${widths.page} px wide`);
  await screenshot("narrow");
  await page.setViewport(WIDE);
  await page.waitForFunction(() => window.hannPage.chart().width > 1000);
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
  await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor === "rgb(21, 24, 28)");
  const shot = decodePng(fs.readFileSync(await screenshot("dark")));
  // The chart's own background is the page's, not a white box.
  const box = await (await page.$("#chart .u-over")).boundingBox();
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
  await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor === "rgb(255, 255, 255)");
  const [r, g, b] = shot.pixel(Math.round(box.x + 3), Math.round(box.y + 3));
  assert.ok(r + g + b < 150, `the chart in the dark is rgb(${r}, ${g}, ${b})`);
});

// hann-smooth on a file of that name in a folder of its own: {status, stdout, stderr} as bytes.
function runHannSmooth(name, bytes, args) {
  const folder = fs.mkdtempSync(path.join(work, "run-"));
  fs.writeFileSync(path.join(folder, name), bytes);
  const run = spawnSync(hannSmooth, [...args, name], { cwd: folder });
  if (run.error) throw run.error;
  return run;
}

// --- files as traders' exports write them ---------------------------------

const exportOf = async (k) => Buffer.from(await page.evaluate(async (k) => Array.from(await window.hannPage.exportBytes(k)), k));
const statusText = async () => (await page.evaluate(() => window.hannPage.status())).text;

// The rows of an export in the order the chart draws them, and each line's
// value as the chart holds it: the same floats, an empty cell where NaN.
async function assertExportIsTheLine(k, bytes, decimal = ".") {
  const shown = await page.evaluate(() => window.hannPage.shown());
  const rows = bytes.toString().trimEnd().split("\n").slice(1);
  if (shown.reversed) rows.reverse();
  const { lines } = await shownLines();
  assert.equal(rows.length, lines[k].values.length, "the export's rows are the chart's");
  rows.forEach((row, j) => {
    const cell = row.slice(row.lastIndexOf(shown.delimiter) + 1);
    const value = lines[k].values[j];
    if (cell === "") assert.ok(Number.isNaN(value), `row ${j}: the chart has ${value}, the export nothing`);
    else assert.equal(Math.fround(Number(cell.replace(decimal, "."))), value, `row ${j}: ${cell} in the export`);
  });
}

// The header and the rows of a CSV text, newest first.
const reversedRows = (text) => {
  const [header, ...rows] = text.trimEnd().split("\n");
  return [header, ...rows.reverse()].join("\n") + "\n";
};

test("a newest-first file is smoothed oldest first and exported in its own order; one in no order is refused", async () => {
  const ascending = ohlcv(300, 480);
  const text = reversedRows(ascending);
  await openFile("newest-first.csv", text);
  await useLengths([14, 50, 200]);
  const shown = await page.evaluate(() => window.hannPage.shown());
  assert.equal(shown.time, true, "the dates are the x axis");
  assert.equal(shown.reversed, true);
  assert.ok(shown.x.every((t, i) => i === 0 || t > shown.x[i - 1]), "the axis runs oldest first");
  assert.match(await statusText(), /newest first: read oldest first/);
  // The lines are those of the file read oldest first.
  const closes = Float32Array.from(ascending.trim().split("\n").slice(1), (row) => Number(row.split(",")[4]));
  await assertLinesAreNative([14, 50, 200], closes);
  // The export: hann-smooth on the reversed file, its rows put back in the file's order.
  const native = runHannSmooth("oldest-first.csv", ascending, ["--length=14", "--column=close", "--missing=skip"]);
  assert.equal(native.status, 0);
  const bytes = await exportOf(0);
  assert.equal(bytes.toString(), reversedRows(native.stdout.toString()));
  await assertExportIsTheLine(0, bytes);
  // The newest row, the file's first, has its value.
  assert.notEqual(bytes.toString().split("\n")[1].split(",").at(-1), "");

  const rows = ascending.trim().split("\n");
  [rows[40], rows[41]] = [rows[41], rows[40]];
  await openFile("shuffled.csv", rows.join("\n") + "\n");
  assert.deepEqual(await page.evaluate(() => window.hannPage.status()), {
    text: "shuffled.csv:42: the times are out of order: line 42 is earlier than line 41, and the rows before run oldest first",
    error: true,
  });
  assert.equal(await page.evaluate(() => window.hannPage.refused()), true);
  assert.equal(await page.$eval("#chart-mark", (mark) => mark.textContent), "Still newest-first.csv: the file opened last was refused");
  assert.equal((await page.evaluate(() => window.hannPage.shown())).name, "newest-first.csv");
});

test("a file of several symbols: a menu of them, one smoothed at a time as --by does, and its rows exported", async () => {
  const a = ohlcv(200, 100).trim().split("\n").slice(1), b = ohlcv(200, 3).trim().split("\n").slice(1);
  const lines = ["Date,Symbol,Open,High,Low,Close,Volume"];
  a.forEach((row, i) => {
    const [date, ...rest] = row.split(","), [, ...other] = b[i].split(",");
    lines.push(`${date},AAPL,${rest.join(",")}`, `${date},"BRK.B",${other.join(",")}`);
  });
  const text = lines.join("\n") + "\n";
  await openFile("long.csv", text);
  await useLengths([14, 50, 198]);
  const shown = await page.evaluate(() => window.hannPage.shown());
  assert.deepEqual([shown.column, shown.by, shown.key, shown.count, shown.time], ["Close", "Symbol", "AAPL", 200, true]);
  assert.deepEqual(await page.$$eval("#symbol option", (options) => options.map((o) => o.value)), ["AAPL", "BRK.B"]);
  assert.equal(await page.$eval("#symbol-box", (box) => box.hidden), false);
  const symbolRows = (symbol) => text.trim().split("\n").filter((row) => row.split(",")[1].replace(/"/g, "") === symbol);
  const byNative = runHannSmooth("long.csv", text, ["--length=50", "--column=Close", "--by=Symbol", "--missing=skip"]);
  for (const symbol of ["AAPL", "BRK.B"]) {
    if (symbol !== "AAPL") {
      await page.select("#symbol", symbol);
      await page.waitForFunction((s) => window.hannPage.shown().key === s && window.hannPage.lines()[1].values, {}, symbol);
    }
    const closes = Float32Array.from(symbolRows(symbol), (row) => Number(row.split(",")[5]));
    await assertLinesAreNative([14, 50, 198], closes);
    const expected = byNative.stdout.toString().split("\n").filter((row, i) => i === 0 || row.split(",")[1]?.replace(/"/g, "") === symbol);
    const bytes = await exportOf(1);
    assert.equal(bytes.toString(), expected.join("\n") + "\n", symbol);
    await assertExportIsTheLine(1, bytes);
    assert.equal(await page.evaluate(() => window.hannPage.exportName(1)), `long-Close-${symbol}-hann-50.csv`);
  }
  assert.match(await statusText(), /^long\.csv: 200 rows of Close for BRK\.B/);
  // Picking a column that holds no numbers says so, and keeps what is drawn.
  await page.select("#column", "Symbol");
  await page.waitForFunction(() => window.hannPage.status().text.startsWith("Column"));
  assert.match(await statusText(), /^Column "Symbol" holds no numbers, so Close stays: hann-smooth: long\.csv:2: column "Symbol": "AAPL" is not a number/);
  assert.equal(await page.$eval("#column", (select) => select.value), "Close");
  assert.equal(await page.evaluate(() => window.hannPage.refused()), false);
  assert.equal(await page.$eval("#chart-mark", (mark) => mark.hidden), true);
  // Newest first: each symbol read oldest first, its rows exported in the file's order.
  await openFile("long-newest-first.csv", reversedRows(text));
  assert.deepEqual(await page.evaluate(() => [window.hannPage.shown().key, window.hannPage.shown().reversed]), ["BRK.B", true]);
  const brk = byNative.stdout.toString().split("\n").filter((row, i) => i === 0 || row.split(",")[1] === '"BRK.B"').join("\n") + "\n";
  assert.equal((await exportOf(1)).toString(), reversedRows(brk));
  // The symbol first and the date after it, as some exports write them.
  const symbolFirst = text.replace(/^([^,\n]*),([^,\n]*),/gm, "$2,$1,");
  const first = await openFile("symbol-first.csv", symbolFirst);
  assert.deepEqual([first.time, first.by, first.key, first.count], [true, "Symbol", "AAPL", 200]);
  assert.ok(first.x.every((t, i) => i === 0 || t > first.x[i - 1]), "one symbol's dates, in order");
});

test("missing values are left out of the lines, as --missing skip does, and counted", async () => {
  const rows = ohlcv(400, 20).trim().split("\n");
  const holes = ["", "null", "NA", "N/A", "-", "NaN"];
  let missing = 0;
  for (let i = 7; i < rows.length; i += 37, ++missing) {
    const cells = rows[i].split(",");
    cells[4] = holes[missing % holes.length];
    rows[i] = cells.join(",");
  }
  const text = rows.join("\n") + "\n";
  const shown = await openFile("holidays.csv", text);
  assert.equal(shown.missing, missing);
  assert.match(await statusText(), new RegExp(`; ${missing} rows without a value, left out of the lines;`));
  for (const k of [0, 2]) {
    const n = (await page.evaluate(() => window.hannPage.lines()))[k].length;
    const native = runHannSmooth("holidays.csv", text, [`--length=${n}`, "--column=close", "--missing=skip"]);
    const bytes = await exportOf(k);
    assert.ok(bytes.equals(native.stdout), `line ${k + 1}: the export is hann-smooth --missing skip's`);
    await assertExportIsTheLine(k, bytes);
  }
});

test("semicolons, decimal commas and DD.MM.YYYY dates are read, and said; slashed dates where the file leaves no doubt", async () => {
  const rows = ohlcv(250, 1.08).trim().split("\n");
  const european = rows.map((row, i) => {
    const cells = row.split(",");
    if (i === 0) return cells.join(";");
    const [y, m, d] = cells[0].split("-");
    return [`${d}.${m}.${y}`, ...cells.slice(1).map((c) => c.replace(".", ","))].join(";");
  }).join("\n") + "\n";
  await openFile("europe.csv", european);
  await useLengths([14, 50, 200]);
  const shown = await page.evaluate(() => window.hannPage.shown());
  assert.deepEqual([shown.delimiter, shown.decimal, shown.time, shown.column], [";", ",", true, "close"]);
  assert.match(await statusText(), /read as fields separated by semicolons, with decimal commas/);
  const native = runHannSmooth("europe.csv", european, ["--length=14", "--column=close", "--missing=skip", "--delimiter=;", "--decimal=,"]);
  assert.equal(native.status, 0, native.stderr.toString());
  const bytes = await exportOf(0);
  assert.ok(bytes.equals(native.stdout), "the export is hann-smooth --delimiter ';' --decimal ,'s");
  await assertExportIsTheLine(0, bytes, ",");
  const days = shown.x.slice(0, 2).map((t) => new Date(t * 1000).toISOString().slice(0, 10));
  assert.deepEqual(days, ["2020-01-01", "2020-01-02"]);

  // D/M/YYYY where a day above 12 says so; M/D/YYYY likewise; both possible: the Dates menu asks.
  const slashed = (order, from) => ["Date,Close", ...Array.from({ length: 30 }, (_, i) => {
    const day = new Date(Date.UTC(2024, 0, from + i));
    const [d, m] = [day.getUTCDate(), day.getUTCMonth() + 1];
    return `${order === "dmy" ? `${d}/${m}` : `${m}/${d}`}/2024,${100 + i}`;
  })].join("\n") + "\n";
  for (const [order, from, first, ambiguous] of [["dmy", 1, "2024-01-01", false], ["mdy", 1, "2024-01-01", false], ["dmy", 1 + 366, "2025-01-01", false]]) {
    const seen = await openFile(`${order}.csv`, slashed(order, from).replace(/\/2024,/g, from > 366 ? "/2025," : "/2024,"));
    assert.equal(new Date(seen.x[0] * 1000).toISOString().slice(0, 10), first, order);
    assert.equal(await page.$eval("#dates-box", (box) => box.hidden), !ambiguous);
  }
  const doubtful = "Date,Close\n01/02/2024,1\n03/04/2024,2\n05/06/2024,3\n";
  const seen = await openFile("doubtful.csv", doubtful);
  assert.equal(await page.$eval("#dates-box", (box) => box.hidden), false);
  assert.match(await statusText(), /the dates could be DD\/MM or MM\/DD: the Dates menu chooses/);
  assert.equal(new Date(seen.x[0] * 1000).toISOString().slice(0, 10), "2024-02-01");
  await page.select("#dates", "mdy");
  await page.waitForFunction(() => window.hannPage.shown().x[0] === Date.UTC(2024, 0, 2) / 1000);
});

test("times are drawn as written, on a bar axis for intraday rows; the legend has the file's decimals and daily dates", async () => {
  // 5-minute EURUSD bars, in New York's time, across the change to summer time (2024-03-10).
  const lines = ["Time,Open,High,Low,Close"];
  const next = random(5);
  let price = 1.08345;
  for (const [date, offset] of [["2024-03-07", "-05:00"], ["2024-03-08", "-05:00"], ["2024-03-11", "-04:00"], ["2024-03-12", "-04:00"]]) {
    for (let minute = 9 * 60 + 30; minute < 16 * 60; minute += 5) {
      price = Math.round((price + ((next() % 21) - 10) * 0.00001) * 100000) / 100000;
      const time = `${date}T${String(Math.floor(minute / 60)).padStart(2, "0")}:${String(minute % 60).padStart(2, "0")}:00${offset}`;
      lines.push(`${time},${price.toFixed(5)},${price.toFixed(5)},${price.toFixed(5)},${price.toFixed(5)}`);
    }
  }
  const shown = await openFile("eurusd-5m.csv", lines.join("\n") + "\n");
  assert.deepEqual([shown.axis, shown.zone, shown.count], ["bars", "written", 4 * 78]);
  assert.deepEqual(shown.x.slice(0, 3), [0, 1, 2], "one step a row");
  const labels = await page.evaluate(() => window.hannPage.chart().axes[0]._values);
  assert.ok(labels.length >= 3 && labels.every((l) => /^2024-03-\d\d \d\d:\d\d$/.test(l)), `bar labels ${labels}`);
  await screenshot("intraday");
  // Each day's first row is 09:30 as written, before and after the change.
  const legendAt = async (row) => page.evaluate((row) => {
    const u = window.hannPage.chart();
    u.setCursor({ left: u.valToPos(row, "x"), top: 10 });
    return [...document.querySelectorAll(".u-legend .u-series .u-value")].map((v) => v.textContent);
  }, row);
  const [time, close] = await legendAt(78 * 2);
  assert.equal(time, "2024-03-11 09:30");
  assert.match(close, /^1\.\d{5}$/, "the legend has the file's five decimals");
  await page.select("#zone", "utc");
  await page.waitForFunction(() => window.hannPage.shown().zone === "utc");
  assert.equal((await legendAt(78 * 2))[0], "2024-03-11 13:30");
  await page.select("#axis", "calendar");
  await page.waitForFunction(() => window.hannPage.shown().axis === "calendar");
  assert.equal((await page.evaluate(() => window.hannPage.shown())).x[0], Date.UTC(2024, 2, 7, 14, 30) / 1000);

  // Daily closes below 0.001: their decimals, and dates without a time.
  const tiny = ["Date,Close", ...Array.from({ length: 60 }, (_, i) => `2024-01-${String((i % 28) + 1).padStart(2, "0")}`)
    .map((d, i) => `${new Date(Date.UTC(2024, 0, 1 + i)).toISOString().slice(0, 10)},${(0.00000965 + i * 0.00000001).toFixed(8)}`)];
  await openFile("tiny.csv", tiny.join("\n") + "\n");
  const [day, value] = await legendAt(Date.UTC(2024, 0, 31) / 1000);
  assert.equal(day, "2024-01-31");
  assert.equal(value, "0.00000995");
});

test("export names give the file, the column and the symbol", async () => {
  const daily = ohlcv(100, 50).trim().split("\n").map((row, i) => {
    const cells = row.split(",");
    return i === 0 ? "Date,Open,High,Low,Close,Adj Close,Volume" : [...cells.slice(0, 5), cells[4], cells[5]].join(",");
  }).join("\n") + "\n";
  await openFile("daily.csv", daily);
  await useLengths([14, 50, 98]);
  assert.equal(await page.evaluate(() => window.hannPage.exportName(1)), "daily-Close-hann-50.csv");
  await page.select("#column", "Adj Close");
  await page.waitForFunction(() => window.hannPage.shown().column === "Adj Close");
  assert.equal(await page.evaluate(() => window.hannPage.exportName(1)), "daily-Adj-Close-hann-50.csv");
});

// --- layouts as brokers and data vendors write them ------------------------

// `count` rows from `start` (seconds since 1970) `step` seconds apart, as
// [seconds, close, volume], closes near 100.
function bars(count, start, step, scale = 100) {
  const next = random(count + 7);
  let price = scale;
  return Array.from({ length: count }, (_, i) => {
    price = Math.round(price * (1 + ((next() % 2001) - 1000) / 200000) * 100) / 100;
    return [start + i * step, price, 1000 + (next() % 9000)];
  });
}
const iso = (seconds) => new Date(seconds * 1000).toISOString();
const pad2 = (n) => String(n).padStart(2, "0");
const usDate = (seconds) => { const d = new Date(seconds * 1000); return `${pad2(d.getUTCMonth() + 1)}/${pad2(d.getUTCDate())}/${d.getUTCFullYear()}`; };
const clock = (seconds) => iso(seconds).slice(11, 16);

// Each file: its text, what the page shows of it, and the hann-smooth
// options whose output its export is (of the file read oldest first when
// `ascending` is given: the export is that output's rows in the file's order).
const LAYOUTS = [
  (() => {  // Coinbase candles: epoch seconds, newest first
    const rows = bars(300, 1704067200, 3600);
    const ascending = ["time,low,high,open,close,volume", ...rows.map(([t, p, v]) => `${t},${p},${p},${p},${p},${v}`)].join("\n") + "\n";
    return { name: "coinbase.csv", text: reversedRows(ascending), ascending, args: ["--column=close"],
      shown: { column: "close", time: true, reversed: true, by: null, timeKind: "epoch seconds", count: 300 },
      status: /times in epoch seconds \(time\)/ };
  })(),
  (() => {  // epoch milliseconds, oldest first
    const rows = bars(200, 1704067200, 60);
    return { name: "millis.csv", text: ["timestamp,open,close,volume", ...rows.map(([t, p, v]) => `${t}000,${p},${p},${v}`)].join("\n") + "\n",
      args: ["--column=close"], shown: { column: "close", time: true, reversed: false, timeKind: "epoch milliseconds" },
      x0: "2024-01-01T00:00:00.000Z", status: /times in epoch milliseconds/ };
  })(),
  (() => {  // TradeStation: Date and Time columns, M/D/YYYY
    const days = [7, 8, 11, 12, 13, 14].map((d) => Date.UTC(2024, 2, d) / 1000);
    const rows = days.flatMap((day) => bars(60, day + 9.5 * 3600, 60).map(([t, p, v]) => `${usDate(t)},${clock(t)},${p},${p},${p},${p},${v},${v}`));
    return { name: "tradestation.csv", text: ['"Date","Time","Open","High","Low","Close","Up","Down"', ...rows].join("\n") + "\n",
      args: ["--column=Close"], shown: { column: "Close", time: true, by: null, axis: "bars", timeColumn: "Date", count: 360 },
      x0: "2024-03-07T09:30:00.000Z", status: /times from Date and Time/ };
  })(),
  (() => {  // MT5: tabs, <DATE> and <TIME>, YYYY.MM.DD
    const rows = bars(120, Date.UTC(2024, 2, 7) / 1000, 300, 1.08);
    const text = ["<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t<VOL>\t<SPREAD>",
      ...rows.map(([t, p, v]) => `${iso(t).slice(0, 10).replace(/-/g, ".")}\t${iso(t).slice(11, 19)}\t${p}\t${p}\t${p}\t${p}\t${v}\t0\t${v % 20}`)].join("\n") + "\n";
    return { name: "mt5.csv", text, args: ["--column=<CLOSE>", "--delimiter=tab"],
      shown: { column: "<CLOSE>", time: true, delimiter: "\t", timeColumn: "<DATE>" }, x0: "2024-03-07T00:00:00.000Z" };
  })(),
  (() => {  // HistData: YYYYMMDD HHMMSS
    const rows = bars(100, Date.UTC(2024, 0, 2) / 1000, 60);
    const text = ["DateTime;Open;High;Low;Close;Volume",
      ...rows.map(([t, p]) => `${iso(t).slice(0, 10).replace(/-/g, "")} ${iso(t).slice(11, 19).replace(/:/g, "")};${p};${p};${p};${p};0`)].join("\n") + "\n";
    return { name: "histdata.csv", text, args: ["--column=Close", "--delimiter=;"],
      shown: { column: "Close", time: true, delimiter: ";" }, x0: "2024-01-02T00:00:00.000Z" };
  })(),
  (() => {  // a zone the reader does not know: said, and drawn by row
    const rows = bars(50, Date.UTC(2024, 2, 4) / 1000, 86400);
    return { name: "est.csv", text: ["Date,Close", ...rows.map(([t, p]) => `${iso(t).slice(0, 10)} 09:30 EST,${p}`)].join("\n") + "\n",
      args: ["--column=Close"], shown: { column: "Close", time: false },
      status: /column "Date": "2024-03-04 09:30 EST" is not a time the reader knows: drawn by row/ };
  })(),
  (() => {  // local time across the end of summer time in Europe: 02:00 to 02:59 twice
    const start = Date.UTC(2024, 9, 26, 22) / 1000;
    const rows = bars(40, start, 1800).map(([t, p, v], i) => [i >= 10 ? t - 3600 : t, p, v]);
    const text = ["Time,Close", ...rows.map(([t, p]) => `${iso(t).slice(0, 16).replace("T", " ")},${p}`)].join("\n") + "\n";
    return { name: "autumn.csv", text, args: ["--column=Close", "--time=Time"],
      shown: { column: "Close", time: true, reversed: false, repeats: [12], count: 40 },
      status: /the clock goes back an hour at line 12 \(summer time's end\): the repeated hour read in file order/ };
  })(),
  (() => {  // Investing.com: a Change % column of repeating values is no symbol
    const rows = bars(80, Date.UTC(2024, 0, 1) / 1000, 86400);
    const text = ['"Date","Price","Open","High","Low","Vol.","Change %"',
      ...rows.map(([t, p, v], i) => `"${usDate(t)}","${p}","${p}","${p}","${p}","${(v / 1000).toFixed(2)}K","${i % 2 ? "0.50" : "-0.25"}%"`)].join("\n") + "\n";
    return { name: "investing.csv", text, args: ["--column=Price"], shown: { column: "Price", time: true, by: null, count: 80 } };
  })(),
  (() => {  // Japanese codes: numbers under a Code column are symbols
    const a = bars(60, Date.UTC(2024, 0, 1) / 1000, 86400, 2500), b = bars(60, Date.UTC(2024, 0, 1) / 1000, 86400, 13000);
    const text = ["Date,Code,Close", ...a.flatMap(([t, p], i) => [`${iso(t).slice(0, 10)},7203,${p}`, `${iso(t).slice(0, 10)},6758,${b[i][1]}`])].join("\n") + "\n";
    return { name: "tse.csv", text, args: ["--column=Close", "--by=Code"], key: "7203", keyColumn: 1,
      shown: { column: "Close", by: "Code", key: "7203", count: 60 }, symbols: ["7203", "6758"] };
  })(),
  (() => {  // an Exchange column before the Symbol column
    const a = bars(60, Date.UTC(2024, 0, 1) / 1000, 86400, 180), b = bars(60, Date.UTC(2024, 0, 1) / 1000, 86400, 400);
    const text = ["Date,Exchange,Symbol,Close", ...a.flatMap(([t, p], i) => [`${iso(t).slice(0, 10)},${i % 2 ? "NASDAQ" : "NYSE"},AAPL,${p}`,
      `${iso(t).slice(0, 10)},${i % 2 ? "NYSE" : "NASDAQ"},MSFT,${b[i][1]}`])].join("\n") + "\n";
    return { name: "exchange.csv", text, args: ["--column=Close", "--by=Symbol"], key: "AAPL", keyColumn: 2,
      shown: { column: "Close", by: "Symbol", key: "AAPL", count: 60 }, symbols: ["AAPL", "MSFT"] };
  })(),
  (() => {  // Investing.com: prices with thousands separators, quoted
    const rows = bars(90, Date.UTC(2024, 0, 1) / 1000, 86400, 3500);
    const money = (p) => p.toLocaleString("en-US", { minimumFractionDigits: 2 });
    const text = ['"Date","Price","Open","High","Low","Vol.","Change %"',
      ...rows.map(([t, p, v]) => `"${usDate(t)}","${money(p)}","${money(p)}","${money(p)}","${money(p)}","${(v / 1000).toFixed(2)}K","0.10%"`)].join("\n") + "\n";
    return { name: "grouped.csv", text, args: ["--column=Price", "--thousands=,"], shown: { column: "Price", time: true, thousands: "," },
      status: /numbers read with "," between thousands/ };
  })(),
  (() => {  // a German broker: semicolons, 15.472,71 and a share count
    const rows = bars(90, Date.UTC(2024, 0, 1) / 1000, 86400, 15000);
    const german = (p) => p.toLocaleString("de-DE", { minimumFractionDigits: 2 });
    const text = ["Datum;Erster;Hoch;Tief;Schlusskurs;Stuecke",
      ...rows.map(([t, p, v]) => `${iso(t).slice(8, 10)}.${iso(t).slice(5, 7)}.${iso(t).slice(0, 4)};${german(p)};${german(p)};${german(p)};${german(p)};${(v * 1000).toLocaleString("de-DE")}`)].join("\n") + "\n";
    return { name: "depot.csv", text, args: ["--column=Schlusskurs", "--delimiter=;", "--decimal=,", "--thousands=."],
      shown: { column: "Schlusskurs", time: true, delimiter: ";", decimal: ",", thousands: "." }, x0: "2024-01-01T00:00:00.000Z" };
  })(),
  (() => {  // Nasdaq: Close/Last in dollars
    const rows = bars(90, Date.UTC(2024, 0, 1) / 1000, 86400, 180);
    const text = ["Date,Close/Last,Volume,Open,High,Low", ...rows.map(([t, p, v]) => `${usDate(t)},$${p.toFixed(2)},${v},$${p},$${p},$${p}`)].join("\n") + "\n";
    return { name: "nasdaq.csv", text, args: ["--column=Close/Last", "--thousands=,"], shown: { column: "Close/Last", time: true, thousands: "," } };
  })(),
];

test("exports' layouts: the axis, the column and the symbols as the file means them, the export hann-smooth's bytes", async () => {
  for (const layout of LAYOUTS) {
    const shown = await openFile(layout.name, layout.text);
    const status = await statusText();
    assert.equal((await page.evaluate(() => window.hannPage.status())).error, false, `${layout.name}: ${status}`);
    for (const [key, value] of Object.entries(layout.shown)) assert.deepEqual(shown[key], value, `${layout.name}: ${key}`);
    if (layout.status) assert.match(status, layout.status, layout.name);
    assert.match(status, new RegExp(`^${layout.name.replace(".", "\\.")}: [\\d,]+ rows of ${layout.shown.column.replace(/[<>]/g, ".")}`));
    if (layout.x0) assert.equal(new Date((shown.axis === "bars" ? (await page.evaluate(() => window.hannPage.times()))[0] : shown.x[0]) * 1000).toISOString(), layout.x0, layout.name);
    if (shown.time) {
      const times = await page.evaluate(() => window.hannPage.times());
      const steps = times.slice(1).map((t, i) => t - times[i]);
      if (!layout.shown.repeats) assert.ok(steps.every((d) => d > 0), `${layout.name}: each row has a time of its own, in order`);
    }
    if (layout.symbols) {
      assert.deepEqual(await page.$$eval("#symbol option", (options) => options.map((o) => o.value)), layout.symbols);
      assert.equal((await legend())[1], `${layout.shown.column} ${layout.key}`, `${layout.name}: the legend names the symbol`);
    }
    assert.equal(await page.evaluate(() => window.hannPage.chart().root.querySelector(".u-title").textContent),
      `${layout.shown.column}${layout.key ? ` of ${layout.key}` : ""} in ${layout.name}`);
    await useLengths([14, 20, 30]);
    const native = runHannSmooth(layout.name, layout.ascending ?? layout.text, ["--length=20", "--missing=skip", ...layout.args]);
    assert.equal(native.status, 0, `${layout.name}: ${native.stderr}`);
    let expected = native.stdout.toString();
    if (layout.key) {
      expected = expected.split("\n").filter((row, i) => i === 0 || row.split(",")[layout.keyColumn] === layout.key).join("\n") + "\n";
    }
    if (layout.ascending) expected = reversedRows(expected);
    const bytes = await exportOf(1);
    assert.equal(bytes.toString(), expected, `${layout.name}: the export is hann-smooth's`);
    await assertExportIsTheLine(1, bytes, layout.shown.decimal);
  }
});

test("two fingers zoom and pan the chart", async () => {
  await openFile("touch.csv", ohlcv(1000, 100));
  const box = await (await page.$("#chart .u-over")).boundingBox();
  const client = await page.createCDPSession();
  const y = box.y + box.height / 2;
  const touch = (type, points) => client.send("Input.dispatchTouchEvent", { type, touchPoints: points.map((x, id) => ({ x, y, id })) });
  const mid = box.x + box.width / 2;
  await touch("touchStart", [mid - 20, mid + 20]);
  for (let spread = 40; spread <= 400; spread += 40) await touch("touchMove", [mid - spread / 2, mid + spread / 2]);
  await touch("touchEnd", []);
  const pinched = (await page.evaluate(() => window.hannPage.shown())).view;
  assert.ok(pinched[1] - pinched[0] < 200, `pinched to ${pinched}`);
  await touch("touchStart", [mid - 100, mid + 100]);
  for (let shift = 0; shift <= 200; shift += 20) await touch("touchMove", [mid - 100 + shift, mid + 100 + shift]);
  await touch("touchEnd", []);
  const panned = (await page.evaluate(() => window.hannPage.shown())).view;
  assert.ok(panned[0] < pinched[0] && panned[1] - panned[0] === pinched[1] - pinched[0], `panned from ${pinched} to ${panned}`);
  await client.detach();
});

test("a drag with Shift or the middle button pans, as do the arrow keys and a sideways swipe", async () => {
  await openFile("pan.csv", ohlcv(1000, 100));
  const view = async () => (await page.evaluate(() => window.hannPage.shown())).view;
  const box = await (await page.$("#chart .u-over")).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 4; ++i) await page.mouse.wheel({ deltaY: -200 });
  await page.waitForFunction(() => window.hannPage.shown().view[1] - window.hannPage.shown().view[0] < 600);
  const zoomed = await view();
  const span = zoomed[1] - zoomed[0];
  const moved = async (what, act, direction) => {
    const from = await view();
    await act();
    await page.waitForFunction((f) => window.hannPage.shown().view[0] !== f, {}, from[0]);
    const to = await view();
    assert.equal(to[1] - to[0], span, `${what}: the span stays`);
    assert.ok(Math.sign(to[0] - from[0]) === direction, `${what}: from ${from} to ${to}`);
  };
  const drag = async (button, modifier) => {
    if (modifier) await page.keyboard.down(modifier);
    await page.mouse.move(box.x + box.width * 0.6, box.y + 40);
    await page.mouse.down({ button });
    await page.mouse.move(box.x + box.width * 0.3, box.y + 50, { steps: 5 });
    await page.mouse.up({ button });
    if (modifier) await page.keyboard.up(modifier);
  };
  await moved("shift and drag to the left", () => drag("left", "Shift"), 1);
  await moved("the middle button dragged to the left", () => drag("middle"), 1);
  await page.focus("body");
  await moved("the left arrow", () => page.keyboard.press("ArrowLeft"), -1);
  await moved("the right arrow", () => page.keyboard.press("ArrowRight"), 1);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await moved("a swipe to the left", () => page.mouse.wheel({ deltaX: -300 }), -1);
});

test("a file dropped on the page opens; one without data rows, or that is not text, is refused in one line", async () => {
  const drop = (name, text) => page.evaluate(async (name, text) => {
    const opened = window.hannPage.opened();
    const transfer = new DataTransfer();
    transfer.items.add(new File([text], name, { type: "text/csv" }));
    document.querySelector("#status").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    while (window.hannPage.opened() === opened) await new Promise((resolve) => setTimeout(resolve, 20));
    return window.hannPage.shown();
  }, name, text);
  const shown = await drop("dropped.csv", ohlcv(120, 30));
  assert.deepEqual([shown.name, shown.count, shown.column], ["dropped.csv", 120, "close"]);
  const zip = Buffer.from("504b0304140000000800" + "00".repeat(40), "hex").toString("latin1");
  for (const [name, text, line] of [["header.csv", "Date,Close\n", "header.csv: no data rows, only the header"],
    ["prices.csv", zip, "prices.csv: not a CSV file but a zip archive (or an .xlsx file)"]]) {
    await openFile(name, Buffer.from(text, "latin1"));
    assert.deepEqual(await page.evaluate(() => window.hannPage.status()), { text: line, error: true });
    assert.equal((await page.evaluate(() => window.hannPage.shown())).name, "dropped.csv");
  }
});

test("the zoom hint names the gestures of the device in hand", async () => {
  assert.match(await page.evaluate(() => window.hannPage.zoomHint()), /a double-click shows the whole series/);
  const phone = await browser.newPage();
  await phone.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  await phone.goto(page.url());
  await phone.waitForSelector("body[data-ready=true]", { timeout: 30000 });
  assert.match(await phone.evaluate(() => window.hannPage.zoomHint()), /^Pinch to zoom and drag with two fingers to pan; a double tap/);
  await phone.close();
});

const MALFORMED = {
  "letters.csv": "day,close\n1,10\n2,abc\n",
  "open-quote.csv": 'day,close\n1,10\n2,"11\n3,12\n',
  "after-quote.csv": 'day,close\n1,"10"x\n',
  "fields.csv": "day,close\n1,10\n2,11,12\n",
  "too-large.csv": "day,close\n1,10\n2,1e39\n",
  "decimal-comma.csv": 'day,close\n1,"10,5"\n',
  "hexadecimal.csv": "day,close\n1,0x10\n",
  "empty.csv": "",
  "control.csv": "day,close\n1,1\u0001\u001b[2J\n",
  "semicolon-fields.csv": "day;close\n1;10;5\n",
};

test("a refused file marks the chart it leaves, with hann-smooth's one line beside it", async () => {
  const shownBefore = await page.evaluate(() => window.hannPage.shown());
  for (const [name, text] of Object.entries(MALFORMED)) {
    const { lines } = await shownLines();
    const lengths = lines.map((l) => l.length);
    await openFile(name, text);
    const status = await page.evaluate(() => window.hannPage.status());
    const delimiter = name.startsWith("semicolon") ? ";" : ",";
    const native = runHannSmooth(name, text, [`--length=${lengths[0]}`, "--missing=skip", `--delimiter=${delimiter}`]);
    assert.equal(native.status, 2, name);
    const line = native.stderr.toString();
    assert.match(line, /^hann-smooth: [^\n]+\n$/, name);
    assert.ok(line.includes(name), `${name}: the line names the file`);
    assert.deepEqual(status, { text: line.trimEnd(), error: true }, name);
    assert.equal(await page.evaluate(() => window.hannPage.refused()), true, `${name}: the chart is marked`);
    assert.deepEqual(await page.evaluate(() => window.hannPage.shown()), shownBefore, "the chart keeps the last good series");
    await assertLinesAreNative(lengths);
  }
  await screenshot("error");
});

test("a screenshot (the light one) shows the first line across the chart, and no request was a 404", async () => {
  await page.goto(page.url());
  await page.waitForSelector("body[data-ready=true]");
  const file = await screenshot("chart");
  const png = decodePng(fs.readFileSync(file));
  const box = await page.$eval("#chart canvas", (canvas) => {
    const r = canvas.getBoundingClientRect();
    return { left: Math.ceil(r.left), top: Math.ceil(r.top), right: Math.floor(r.right), bottom: Math.floor(r.bottom) };
  });
  let pixels = 0;
  const columns = new Set();
  for (let y = box.top; y < box.bottom; ++y) {
    for (let x = box.left; x < box.right; ++x) {
      const [r, g, b] = png.pixel(x, y);
      if (Math.abs(r - LINE_COLOUR[0]) + Math.abs(g - LINE_COLOUR[1]) + Math.abs(b - LINE_COLOUR[2]) < 60) {
        ++pixels;
        columns.add(x);
      }
    }
  }
  console.log(`screenshot ${file}: ${pixels} pixels of the first line in ${columns.size} of ${box.right - box.left} columns`);
  assert.ok(pixels > 800, `only ${pixels} pixels of the line's colour`);
  assert.ok(columns.size > 0.7 * (box.right - box.left), "the line does not run across the chart");
  assert.deepEqual(notFound, [], "requests that were 404s (a favicon, say)");
  assert.deepEqual(problems, []);
});

test("a million-row file: the time to open it and to draw a length change (measured, printed)", async () => {
  const text = ohlcv(1000000, 100);
  const shown = await openFile("million.csv", text);
  assert.equal(shown.count, 1000000);
  const { open, read, axis, smoothed } = await page.evaluate(() => window.hannPage.timings());
  console.log(`million rows: read ${read.toFixed(0)} ms, axis ${axis.toFixed(0)} ms, smoothed ${smoothed.toFixed(0)} ms`);
  const changes = [];
  for (const n of [51, 52, 53, 54, 55]) {
    await setLength(1, n);
    changes.push((await page.evaluate(() => window.hannPage.timings())).lengthChange);
  }
  console.log(`million rows: opened in ${open.toFixed(0)} ms; length changes drawn in ${changes.map((t) => t.toFixed(1)).join(", ")} ms`);
  await assertLinesAreNative([14, 55, 200]);
});

test("2,000,000 minute bars with Date and Time columns: the time to open them against a plain read in the page (measured, printed)", async () => {
  const parts = ["Date,Time,Open,High,Low,Close,Volume\n"];
  let price = 4700, state = 99;
  const start = Date.UTC(2020, 0, 2, 9, 30) / 1000;
  for (let i = 0; i < 2000000; ++i) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    price = Math.max(1, price + (state / 2 ** 32 - 0.5) * 2);
    const t = new Date((start + i * 60) * 1000).toISOString(), p = price.toFixed(2);
    parts.push(`${t.slice(5, 7)}/${t.slice(8, 10)}/${t.slice(0, 4)},${t.slice(11, 16)},${p},${p},${p},${p},${state % 5000}\n`);
  }
  const text = parts.join("");
  const shown = await openFile("minutes.csv", text);
  assert.deepEqual([shown.count, shown.column, shown.time, shown.axis, shown.timeColumn], [2000000, "Close", true, "bars", "Date"]);
  const { open, found, read, times, layout, axis, smoothed } = await page.evaluate(() => window.hannPage.timings());
  console.log(`2,000,000 minute bars: the time column found ${found.toFixed(0)} ms, the values read ${read.toFixed(0)} ms, ` +
    `the times ${times.toFixed(0)} ms, the layout ${layout.toFixed(0)} ms, all ${axis.toFixed(0)} ms, smoothed ${smoothed.toFixed(0)} ms (from the start)`);
  // The same file through a file control of its own, read as plainly as a page can.
  const folder = fs.mkdtempSync(path.join(work, "plain-"));
  fs.writeFileSync(path.join(folder, "minutes.csv"), text);
  const input = await page.evaluateHandle(() => document.body.appendChild(Object.assign(document.createElement("input"), { type: "file", hidden: true })));
  await input.uploadFile(path.join(folder, "minutes.csv"));
  const plain = await input.evaluate(async (element) => {
    const started = performance.now();
    const lines = new TextDecoder().decode(await element.files[0].arrayBuffer()).split("\n");
    const closes = new Float32Array(lines.length);
    for (let i = 1; i < lines.length; ++i) closes[i] = parseFloat(lines[i].split(",")[5]);
    element.remove();
    return performance.now() - started;
  });
  console.log(`2,000,000 minute bars (${(text.length / 1e6).toFixed(0)} MB): opened in ${open.toFixed(0)} ms; ` +
    `a plain read (arrayBuffer, decode, split, parseFloat) ${plain.toFixed(0)} ms: ${(open / plain).toFixed(1)}x`);
});

// A corpus file as the fuzzer reads it: the window, the columns, the CSV bytes.
function corpusCase(bytes) {
  const length = (bytes[0] % 24) - 4;
  const options = { length };
  if (bytes[1] & 1) options.column = "v";
  if (bytes[1] & 2) options.by = "k";
  options.missing = ["refuse", "nan", "skip"][(bytes[1] >> 6) % 3];
  const csv = bytes.subarray(2);
  const header = Buffer.from(csv).toString("latin1").split(/[\r\n]/)[0];
  if (header.includes(";") && !header.includes(",")) Object.assign(options, { delimiter: ";", decimal: "," });
  if (header.split(options.delimiter ?? ",").includes("t")) options.time = "t";
  if (bytes[1] & 32) options.thousands = options.decimal === "," ? "." : ",";
  return { options, csv };
}

async function pagePath(csv, options) {
  const result = await page.evaluate(async (base64, options) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const run = await window.hannPage.smoothCsv(bytes, options);
    if (!run.ok) return run;
    let text = "";
    for (let i = 0; i < run.bytes.length; i += 8192) text += String.fromCharCode(...run.bytes.subarray(i, i + 8192));
    return { ok: true, base64: btoa(text) };
  }, Buffer.from(csv).toString("base64"), options);
  return result.ok ? { ok: true, bytes: Buffer.from(result.base64, "base64") } : result;
}

async function assertSameAsHannSmooth(csv, options, what) {
  const args = [`--length=${options.length}`];
  if (options.column) args.push(`--column=${options.column}`);
  if (options.by) args.push(`--by=${options.by}`);
  for (const option of ["time", "missing", "delimiter", "decimal", "thousands"]) {
    if (options[option]) args.push(`--${option}=${options[option]}`);
  }
  const native = runHannSmooth("input.csv", csv, args);
  const web = await pagePath(csv, { name: "input.csv", ...options });
  if (native.status === 0) {
    assert.ok(web.ok, `${what}: hann-smooth succeeds, the page says ${web.line}`);
    if (Buffer.compare(web.bytes, native.stdout) !== 0) {
      const ours = web.bytes.toString().split("\n"), theirs = native.stdout.toString().split("\n");
      const line = ours.findIndex((text, i) => text !== theirs[i]);
      assert.fail(`${what}: line ${line + 1} is ${JSON.stringify(ours[line])}, hann-smooth writes ${JSON.stringify(theirs[line])}`);
    }
  } else {
    assert.equal(native.status, 2, what);
    assert.deepEqual(web, { ok: false, line: native.stderr.toString() }, what);
  }
  return native.status === 0;
}

test("the reader's fuzz corpus gives the page's path hann-smooth's bytes and lines", async () => {
  const corpus = path.join(repository, "tests/fuzz/corpus/csv_reader_fuzzer");
  let succeeded = 0, failed = 0;
  for (const name of fs.readdirSync(corpus).sort()) {
    const bytes = fs.readFileSync(path.join(corpus, name));
    if (bytes.length < 2) continue;
    const { options, csv } = corpusCase(bytes);
    (await assertSameAsHannSmooth(csv, options, name)) ? ++succeeded : ++failed;
  }
  console.log(`corpus: ${succeeded} files smoothed, ${failed} refused, all as hann-smooth`);
  assert.ok(succeeded > 0 && failed > 0);
});

test("numbers that are hard to round are read as hann-smooth reads them", async () => {
  // With length 1, output i is the value of row i - 2 exactly, printed in
  // the shortest form that reads back: any difference in reading shows.
  const cells = [];
  const floats = new Float32Array(1);
  const bits = new Uint32Array(floats.buffer);
  for (let i = 0; i < 400; ++i) {
    bits[0] = (0x00000001 + i * 0x00a3d70b) >>> 0;  // across the whole exponent range, subnormals first
    const low = floats[0];
    bits[0] += 1;
    const midpoint = (low + floats[0]) / 2;         // exact in double: a tie between two floats
    cells.push(midpoint.toPrecision(17), (midpoint * (1 + 2 ** -50)).toPrecision(21), low.toExponential(8));
  }
  cells.push("1.00000005960464477539062500000001", "7.006492321624085e-46", "7.0064923216240854e-46",
    "3.4028235677973362e38", "1e-50", "-0", "+.5", "5.", "  12.5\t", "infinity", "-NaN");
  // Random floats below the top binade, written with 6 to 30 digits and nudged off the float.
  const next = random(17);
  for (let i = 0; i < 3000; ++i) {
    bits[0] = ((next() & 0x80000000) | (next() % (253 << 23))) >>> 0;
    cells.push((floats[0] * (1 + ((next() % 2001) - 1000) * 2 ** -40)).toPrecision(6 + (next() % 25)));
  }
  const csv = "v\n" + cells.join("\n") + "\n";
  assert.ok(await assertSameAsHannSmooth(Buffer.from(csv), { length: 1 }, "hard numbers"));
  // One file a cell at the edge of the range: refused or taken as hann-smooth does.
  for (const cell of ["3.4028235677973366e38", "3.40282356779733661637539395458142568447e38", "-3.5e38", "1e39", "1e-46",
    "0e999999999999", "1e-999999999999", "9".repeat(39), "0." + "0".repeat(45) + "1"]) {
    await assertSameAsHannSmooth(Buffer.from(`v\n${cell}\n1\n2\n`), { length: 1 }, cell);
  }
});
