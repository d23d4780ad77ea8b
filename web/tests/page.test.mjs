// The chart page in Debian's Chromium, headless, driven by puppeteer-core,
// from the local server: the line it draws against the native library's bits,
// the length control, malformed files through the file control against
// hann-smooth's own lines, the reader's fuzz corpus through the page's CSV
// path against hann-smooth byte for byte, and a screenshot with the line in it.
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
const work = fs.mkdtempSync(path.join(os.tmpdir(), "hann-web-work-"));
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "hann-chromium-"));  // a fresh one each run
const LINE_COLOUR = [0xd6, 0x27, 0x28];

let server, browser, page;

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
  await page.setViewport({ width: 1200, height: 720 });
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("console", (message) => message.type() === "error" && problems.push(message.text()));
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

// What the page draws: the length, the values and the Hann line, as floats.
async function drawn() {
  const shown = await page.evaluate(() => {
    const chart = window.hannPage.chart();
    const bits = (series) => Array.from(new Uint32Array(Float32Array.from(series, (v) => v ?? NaN).buffer));
    return { length: Number(document.getElementById("length").value), values: bits(chart.data[1]), line: bits(chart.data[2]) };
  });
  const floats = (bits) => new Float32Array(Uint32Array.from(bits).buffer);
  return { length: shown.length, values: floats(shown.values), line: floats(shown.line) };
}

async function assertLineIsNative(expectedLength) {
  const { length, values, line } = await drawn();
  assert.equal(length, expectedLength);
  assert.equal(firstMismatch(values, bundledPrices().FTSE), -1, "the page's closes are the bundled FTSE closes");
  const [native] = nativeHann([{ input: values, length, initial: new Float32Array(values.length).fill(NaN) }]);
  assert.equal(firstMismatch(line, native), -1, `length ${length}`);
}

test("the page draws the FTSE closes and the native library's Hann line, bit for bit", async () => {
  await assertLineIsNative(50);
});

test("the length control recomputes the line at once, with the native bits", async () => {
  await page.focus("#length");
  for (let i = 0; i < 7; ++i) await page.keyboard.press("ArrowRight");
  await assertLineIsNative(57);
  await page.keyboard.press("Home");
  await assertLineIsNative(1);
  await page.keyboard.press("End");
  await assertLineIsNative(300);
  for (let i = 0; i < 286; ++i) await page.keyboard.press("ArrowLeft");
  await assertLineIsNative(14);
});

test("the screenshot shows the Hann line across the chart", async () => {
  await page.focus("#length");
  await page.keyboard.press("Home");
  for (let i = 0; i < 49; ++i) await page.keyboard.press("ArrowRight");
  await assertLineIsNative(50);
  const file = path.join(output, "chart-page.png");
  await page.screenshot({ path: file });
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
  console.log(`screenshot ${file}: ${pixels} pixels of the line in ${columns.size} of ${box.right - box.left} columns`);
  assert.ok(pixels > 800, `only ${pixels} pixels of the line's colour`);
  assert.ok(columns.size > 0.8 * (box.right - box.left), "the line does not run across the chart");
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

test("malformed files opened through the page's control give hann-smooth's one-line errors", async () => {
  const control = await page.$("#file");
  for (const [name, text] of Object.entries(MALFORMED)) {
    const file = path.join(work, name);
    fs.writeFileSync(file, text);
    const opened = await page.evaluate(() => window.hannPage.opened());
    const { length } = await drawn();
    await control.uploadFile(file);
    await page.waitForFunction((n) => window.hannPage.opened() > n, {}, opened);
    const status = await page.evaluate(() => window.hannPage.status());
    const native = runHannSmooth(name, text, [`--length=${length}`]);
    assert.equal(native.status, 2, name);
    const line = native.stderr.toString();
    assert.match(line, /^hann-smooth: [^\n]+\n$/, name);
    assert.ok(line.includes(name), `${name}: the line names the file`);
    assert.deepEqual(status, { text: line.trimEnd(), error: true }, name);
    // The chart keeps the last good series.
    await assertLineIsNative(length);
  }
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
