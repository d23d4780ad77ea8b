// The package as web apps take it: the tarball of `npm pack` installed
// here, built by Vite (vite build, and its dev server), esbuild and webpack
// 5, each opened in Debian's Chromium, headless, where the app smooths the
// bundled closes with the native library's bits and sees a failed load as a
// one-line rejection; a server route built by Next.js (webpack and
// Turbopack) and by Vite's SSR build, started on 127.0.0.1 and asked the
// same; and a user's TypeScript in several settings and versions.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";

import { nativeHann } from "../../js/tests/support/native.mjs";
import { bundledPrices, firstMismatch } from "../../js/tests/support/series.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const packageDir = process.env.HANN_JS_PACKAGE;
const work = fs.mkdtempSync(path.join(os.tmpdir(), "hann-apps-"));
const bin = (name) => path.join(here, "node_modules/.bin", name);
const LENGTHS = [1, 14, 50, 200];
let browser;

function run(command, args, env = {}) {
  const ran = spawnSync(command, args, { cwd: here, encoding: "utf8", env: { ...process.env, ...env } });
  if (ran.error) throw ran.error;
  assert.equal(ran.status, 0, `${path.basename(command)} ${args.join(" ")}:\n${ran.stdout}${ran.stderr}`);
  return ran;
}

before(async () => {
  assert.ok(packageDir, "HANN_JS_PACKAGE must name the staged package (build/wasm/npm)");
  assert.ok(fs.existsSync(bin("vite")), "run npm ci in tests/npm-apps first");
  // As an app gets it: the tarball, installed (npm ci has put the tools here).
  run("npm", ["pack", packageDir, "--pack-destination", work, "--loglevel=error"]);
  run("npm", ["install", "--no-save", "--offline", "--no-audit", "--no-fund", "--loglevel=error",
    path.join(work, "hann-1.0.0.tgz")], { npm_config_cache: path.join(work, "npm-cache") });
  browser = await puppeteer.launch({
    executablePath: process.env.HANN_CHROMIUM ?? "/usr/bin/chromium",
    headless: false,  // the flag is given below, as it is
    userDataDir: fs.mkdtempSync(path.join(work, "chromium-")),
    args: [
      "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
    ],
  });
});

after(async () => {
  await browser?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm" };

// A folder on 127.0.0.1, as a plain static host serves a build: 404 for what is not there.
function serve(folder) {
  const server = http.createServer((request, response) => {
    const pathname = new URL(request.url, "http://x").pathname;
    const file = path.join(folder, path.normalize(pathname.endsWith("/") ? pathname + "index.html" : pathname));
    if (!file.startsWith(folder + path.sep) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404).end("not found");
      return;
    }
    response.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" });
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

const PAGE = '<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,"><script type="module" src="./main.js"></script>\n';

// smoothAt(bits, lengths) gives the app's results, as float32 bits, for the
// series of bits at each length: they must be the native library's.
async function checkBits(what, smoothAt) {
  for (const [name, closes] of Object.entries(bundledPrices())) {
    const results = await smoothAt(Array.from(new Uint32Array(closes.buffer)), LENGTHS);
    const native = nativeHann(LENGTHS.map((length) => ({ input: closes, length, initial: new Float32Array(closes.length).fill(NaN) })));
    LENGTHS.forEach((length, n) => {
      const got = new Float32Array(Uint32Array.from(results[n]).buffer);
      assert.equal(firstMismatch(got, native[n]), -1, `${what}: ${name}, length ${length}`);
    });
  }
}

// Opens the app at url and checks what it did there.
async function checkApp(url, what) {
  const page = await browser.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  try {
    await page.goto(url);
    await page.waitForSelector("body[data-ready=true]", { timeout: 30000 }).catch((error) => {
      throw new Error(`${what}: the app did not start: ${problems.join("; ") || error.message}`);
    });
    const app = await page.evaluate(() => ({ ...window.hannApp }));
    console.log(`${what}: ${JSON.stringify(app.failures)}`);
    assert.equal(app.loaded, "ok", `${what}: load()`);
    assert.equal(app.simd, true, `${what}: Chromium takes SIMD`);
    assert.deepEqual(problems, [], what);
    // Failed loads: one line each, which says what came back, and the app goes on.
    assert.equal(app.failures.length, 2);
    for (const failure of app.failures) assert.match(failure, /^hann: [^\n]+$/, what);
    assert.match(app.failures[1], /index\.html is not a WebAssembly module: it begins with 3c 21 /, what);
    await checkBits(what, (bits, lengths) =>
      page.evaluate((bits, lengths) => lengths.map((n) => window.hannApp.smoothBits(bits, n)), bits, lengths));
  } finally {
    await page.close();
  }
}

async function checkBuild(folder, what) {
  const server = await serve(folder);
  try {
    await checkApp(`http://127.0.0.1:${server.address().port}/`, what);
  } finally {
    server.close();
  }
}

test("vite build emits the modules, and the built app gives the native bits", async () => {
  const out = path.join(work, "vite");
  run(bin("vite"), ["build"], { HANN_APP_OUT: out });
  const assets = fs.readdirSync(path.join(out, "assets"));
  assert.ok(assets.some((f) => /^hann-[\w-]+\.wasm$/.test(f)) && assets.some((f) => /^hann-plain-[\w-]+\.wasm$/.test(f)),
    `assets: ${assets.join(" ")}`);
  await checkBuild(out, "vite build");
});

test("Vite's dev server serves the modules, and the app gives the native bits", async () => {
  const { createServer } = await import(path.join(here, "node_modules/vite/dist/node/index.js"));
  const server = await createServer({ root: here, configFile: path.join(here, "vite.config.js"),
    cacheDir: path.join(work, "vite-cache"), server: { host: "127.0.0.1", port: 0 } });
  await server.listen();
  try {
    await checkApp(server.resolvedUrls.local[0], "vite dev");
  } finally {
    await server.close();
  }
});

test("esbuild bundles the app, which hands load() the module's URL from the file loader", async () => {
  const out = path.join(work, "esbuild");
  run(bin("esbuild"), ["esbuild-main.js", "--bundle", "--format=esm", "--loader:.wasm=file", "--log-level=warning",
    `--outfile=${path.join(out, "main.js")}`]);
  fs.writeFileSync(path.join(out, "index.html"), PAGE);
  await checkBuild(out, "esbuild");
});

test("webpack 5 emits the modules, and the built app gives the native bits", async () => {
  const out = path.join(work, "webpack");
  run(bin("webpack"), ["--config", "webpack.config.cjs", "--no-stats"], { HANN_APP_OUT: out });
  assert.equal(fs.readdirSync(out).filter((f) => f.endsWith(".wasm")).length, 2);
  fs.writeFileSync(path.join(out, "index.html"), PAGE);
  await checkBuild(out, "webpack");
});

// TypeScript's compilers by their packages' folders: the old ones are aliases
// (typescript-4.7), whose tsc would take node_modules/.bin/tsc.
const tsc = (folder) => path.join(here, "node_modules", folder, "bin/tsc");
const TYPESCRIPTS = { "4.7": "typescript-4.7", "5.6": "typescript-5.6", current: "typescript" };

test("tsc --strict, from TypeScript 4.7 to today's, takes a user's file with the DOM's types, one with ES2022's alone, and a CommonJS one", () => {
  for (const [version, folder] of Object.entries(TYPESCRIPTS)) {
    const check = (args) => {
      const ran = spawnSync(process.execPath, [tsc(folder), ...args], { cwd: here, encoding: "utf8" });
      assert.equal(ran.status, 0, `TypeScript ${version}, tsc ${args.join(" ")}:\n${ran.stdout}${ran.stderr}`);
    };
    check(["-p", "types/tsconfig.browser.json"]);
    check(["-p", "types/tsconfig.commonjs.json"]);  // --module node16: require() of an ES module is refused
    check(["-p", "types/tsconfig.commonjs.json", "--module", "nodenext"]);
    // Float32Array<ArrayBuffer>, in the user's own file, is TypeScript 5.7's.
    if (version === "current") check(["-p", "types/tsconfig.plain.json"]);
  }
});

// Starts a server in a process group of its own and resolves to its address,
// the first match of `listening` in what it prints; stop() ends the group.
async function startServer(what, command, args, cwd, env, listening) {
  const child = spawn(command, args, { cwd, env: { ...process.env, ...env }, detached: true,
    stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    process.kill(-child.pid, "SIGTERM");
    const timer = setTimeout(() => process.kill(-child.pid, "SIGKILL"), 10000);
    await exited;
    clearTimeout(timer);
  };
  try {
    const url = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${what} did not start in 60 s:\n${output}`)), 60000);
      const read = (chunk) => {
        output += chunk;
        const found = output.match(listening);
        if (found) {
          clearTimeout(timer);
          resolve(found[1]);
        }
      };
      child.stdout.on("data", read);
      child.stderr.on("data", read);
      exited.then((code) => {
        clearTimeout(timer);
        reject(new Error(`${what} exited (${code}) before it listened:\n${output}`));
      });
    });
    return { url, stop, output: () => output };
  } catch (error) {
    await stop();
    throw error;
  }
}

async function post(url, body) {
  const response = await fetch(url, { method: "POST", headers: { "content-type": "application/json" },
    body: JSON.stringify(body) });
  const text = await response.text();
  assert.equal(response.status, 200, `POST ${url}: ${text}`);
  return JSON.parse(text);
}

// The route of server-app.js at url, in a server that has loaded nothing yet:
// smooth() loads the module on first use, then load() works and a load from a
// wrong place says, in one line, how to pass the bytes.
async function checkRoute(url, what) {
  await checkBits(what, (bits, lengths) =>
    Promise.all(lengths.map(async (length) => (await post(url, { call: "smooth", bits, length })).bits)));
  const loaded = await post(url, { call: "load" });
  console.log(`${what}: ${JSON.stringify(loaded)}`);
  assert.deepEqual({ ...loaded, failure: undefined },
    { simd: true, loaded: true, plain: false, hann: "function", failure: undefined }, what);
  assert.match(loaded.failure,
    /^hann: cannot find \/no-such-file\.wasm, the module's URL, as a file or under \/[^\n]*: pass its bytes, load\(fs\.readFileSync\(file\)\)$/,
    what);
}

const nextDir = path.join(here, "next");

for (const bundler of ["webpack", "Turbopack"]) {
  test(`next build (${bundler}) bundles a server route that smooths with the native bits, and next start serves it`, async () => {
    // Vite's dev server, run in this process, sets NODE_ENV to development; next build refuses that.
    const env = { NEXT_TELEMETRY_DISABLED: "1", NODE_ENV: "production" };
    const made = [".next", "cache"].map((name) => path.join(nextDir, name));  // what next build and start write
    for (const folder of made) fs.rmSync(folder, { recursive: true, force: true });
    try {
      const built = spawnSync(bin("next"), ["build", ...(bundler === "webpack" ? ["--webpack"] : [])],
        { cwd: nextDir, encoding: "utf8", env: { ...process.env, ...env } });
      assert.equal(built.status, 0, `next build:\n${built.stdout}${built.stderr}`);
      assert.match(built.stdout, bundler === "webpack" ? /\(webpack\)/ : /Next\.js [\d.]+(?! \(webpack\))/);
      const server = await startServer(`next start (${bundler})`, bin("next"), ["start", "-H", "127.0.0.1", "-p", "0"],
        nextDir, env, /Local:\s+(http:\/\/127\.0\.0\.1:\d+)/);
      try {
        await checkRoute(`${server.url}/api/hann`, `Next.js, ${bundler}`);
      } finally {
        await server.stop();
      }
      assert.doesNotMatch(server.output(), /error/i, `next start (${bundler})`);
    } finally {
      for (const folder of made) fs.rmSync(folder, { recursive: true, force: true });
    }
  });
}

test("vite build --ssr gives a server, with the package left to Node.js or bundled in, that smooths with the native bits", async () => {
  // Node.js finds the packages of a build in the work folder as an app's own.
  fs.symlinkSync(path.join(here, "node_modules"), path.join(work, "node_modules"));
  for (const bundled of [false, true]) {
    const what = `vite build --ssr, ${bundled ? "hann bundled in" : "hann left to Node.js"}`;
    const out = path.join(work, bundled ? "ssr-bundled" : "ssr");
    run(bin("vite"), ["build", "--ssr", "ssr-server.js", "--outDir", out, "--emptyOutDir"],
      bundled ? { HANN_SSR_BUNDLE: "1" } : {});
    const script = fs.readFileSync(path.join(out, "ssr-server.js"), "utf8");
    assert.equal(script.includes("the module is not loaded yet"), bundled, `${what}: the package is ${bundled ? "" : "not "}in the bundle`);
    const server = await startServer(what, process.execPath, [path.join(out, "ssr-server.js")], out, {},
      /listening on (http:\/\/127\.0\.0\.1:\d+)/);
    try {
      await checkRoute(`${server.url}/`, what);
    } finally {
      await server.stop();
    }
  }
});
