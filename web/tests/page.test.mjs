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

test("a length is typed or slid, up to the series' own length, and keeps the native bits", async () => {
  const count = (await page.evaluate(() => window.hannPage.shown())).count;
  await setLength(0, 1);
  await setLength(1, count);
  await setLength(2, 731);
  await assertLinesAreNative([1, count, 731]);
  const slider = (await page.$$("#lines input[type=range]"))[0];
  await slider.focus();
  for (let i = 0; i < 6; ++i) await page.keyboard.press("ArrowRight");
  await page.waitForFunction(() => window.hannPage.lines()[0].length === 7);
  await page.keyboard.press("End");
  await page.waitForFunction((n) => window.hannPage.lines()[0].length === n, {}, count);
  await page.keyboard.press("Home");
  await page.waitForFunction(() => window.hannPage.lines()[0].length === 1);
  for (const [k, n] of [[0, 14], [1, 50], [2, 200]]) await setLength(k, n);
  await assertLinesAreNative([14, 50, 200]);
});

test("the column comes from the header, and a date column is the x axis", async () => {
  const cases = [
    ["date,open,high,low,close,volume", "close"],
    ["Date,Open,High,Low,Close,Adj Close,Volume", "Close"],
    ["Date,Open,High,Low,Adj Close,Volume", "Adj Close"],
    ["time,bid,ask,venue", "ask"],  // the last column that is numbers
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
    await assertLinesAreNative([14, 50, 120], expected);  // 200 is more than 120 rows: the series' length caps it
    assert.deepEqual((await legend()).slice(1, 3), [column, `Hann(${column}, 14)`]);
  }
});

test("the y labels are readable at every price scale", async () => {
  for (const scale of [0.0001, 0.01, 1, 250, 100000]) {
    await openFile("scale.csv", ohlcv(400, scale));
    const labels = await page.evaluate(() => window.hannPage.chart().axes[1]._values);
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
  "empty-cell.csv": "day,close\n1,\n",
};

test("a refused file marks the chart it leaves, with hann-smooth's one line beside it", async () => {
  const shownBefore = await page.evaluate(() => window.hannPage.shown());
  for (const [name, text] of Object.entries(MALFORMED)) {
    const { lines } = await shownLines();
    const lengths = lines.map((l) => l.length);
    await openFile(name, text);
    const status = await page.evaluate(() => window.hannPage.status());
    const native = runHannSmooth(name, text, [`--length=${lengths[0]}`]);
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

// A corpus file as the fuzzer reads it: the window, the columns, the CSV bytes.
function corpusCase(bytes) {
  const length = (bytes[0] % 24) - 4;
  const options = { length };
  if (bytes[1] & 1) options.column = "v";
  if (bytes[1] & 2) options.by = "k";
  return { options, csv: bytes.subarray(2) };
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
