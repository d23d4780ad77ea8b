// The package as a user gets it: the docs' lines build, pack and install it,
// as they stand, into a CommonJS project that require()s it and an ES module
// project that imports it; js/ itself refuses to pack.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { repository } from "./support/series.mjs";

const packageDir = process.env.HANN_JS_PACKAGE;
const { smooth } = await import(path.join(packageDir, "index.js"));
const work = fs.mkdtempSync(path.join(os.tmpdir(), "hann-pack-"));
const env = { ...process.env, npm_config_cache: path.join(work, "npm-cache"), npm_config_audit: "false",
  npm_config_fund: "false", npm_config_update_notifier: "false" };
const expected = Array.from(smooth([1, 2, 3, 4, 5, 6, 7, 8], 3), String);

function run(command, args, cwd, options = {}) {
  const ran = spawnSync(command, args, { cwd, env, encoding: "utf8", ...options });
  if (ran.error) throw ran.error;
  return ran;
}

// The source tree as git has it (tracked and new files), without builds.
function copySources(target) {
  const listed = execFileSync("git", ["ls-files", "-z", "--cached", "--others", "--exclude-standard"],
    { cwd: repository, encoding: "utf8" }).split("\0").filter(Boolean);
  for (const file of listed) {
    const from = path.join(repository, file);
    if (!fs.existsSync(from)) continue;  // deleted, not yet committed
    fs.mkdirSync(path.dirname(path.join(target, file)), { recursive: true });
    fs.copyFileSync(from, path.join(target, file));
  }
}

function docsBlock() {
  const text = fs.readFileSync(path.join(repository, "docs/web.md"), "utf8");
  const blocks = [...text.matchAll(/```sh\n([\s\S]*?)```/g)].map((m) => m[1]);
  const block = blocks.find((b) => b.includes("npm pack"));
  assert.ok(block, "docs/web.md has no block with npm pack");
  return block;
}

const script = (body) => [
  "const hann = " + body + ";",
  "console.log(JSON.stringify(Array.from(hann.smooth([1, 2, 3, 4, 5, 6, 7, 8], 3), String)));",
].join("\n");

test("docs/web.md's lines build, pack and install the package, which a CommonJS project require()s", () => {
  const sources = path.join(work, "hann");
  const app = path.join(work, "my-app");
  copySources(sources);
  fs.mkdirSync(app);
  assert.equal(run("npm", ["init", "-y"], app).status, 0);
  assert.equal(JSON.parse(fs.readFileSync(path.join(app, "package.json"), "utf8")).type ?? "commonjs", "commonjs");
  const block = docsBlock();
  const ran = run("bash", ["-euo", "pipefail", "-c", block], sources, { maxBuffer: 1 << 26 });
  assert.equal(ran.status, 0, `the docs' lines failed:\n${block}\n${ran.stderr.slice(-3000)}`);
  const installed = fs.readdirSync(path.join(app, "node_modules/hann")).sort();
  assert.deepEqual(installed, ["LICENSE", "README.md", "hann-plain.wasm", "hann.h", "hann.wasm", "index.cjs",
    "index.d.cts", "index.d.ts", "index.js", "package.json"]);
  // The tarball goes into build/, not among the sources, where git would list it.
  assert.deepEqual(fs.readdirSync(sources).filter((name) => name.endsWith(".tgz")), []);

  fs.writeFileSync(path.join(app, "run.js"), script('require("hann")'));
  const required = run(process.execPath, ["run.js"], app);
  assert.equal(required.status, 0, required.stderr);
  assert.deepEqual(JSON.parse(required.stdout), expected);
  assert.equal(required.stderr, "", "no warning");

  // Where Node.js cannot require() an ES module, the message says what to do.
  const old = run(process.execPath, ["--no-experimental-require-module", "run.js"], app);
  assert.notEqual(old.status, 0);
  assert.match(old.stderr, /Error: hann is an ES module that this Node\.js cannot require\(\): use `const hann = await import\("hann"\)`/);

  // An ES module project takes the same tarball.
  const esm = path.join(work, "esm-app");
  fs.mkdirSync(esm);
  fs.writeFileSync(path.join(esm, "package.json"), '{"name": "esm-app", "private": true, "type": "module"}\n');
  assert.equal(run("npm", ["install", "--offline", path.join(sources, "build/hann-1.0.0.tgz")], esm).status, 0);
  fs.writeFileSync(path.join(esm, "run.js"), [
    'import * as hann from "hann";',
    "const { instance, simd } = await hann.load({ simd: false });",
    "console.log(JSON.stringify([Array.from(hann.smooth([1, 2, 3, 4, 5, 6, 7, 8], 3), String), simd,",
    "  typeof instance.exports.Hann]));",
  ].join("\n"));
  const imported = run(process.execPath, ["run.js"], esm);
  assert.equal(imported.status, 0, imported.stderr);
  assert.deepEqual(JSON.parse(imported.stdout), [expected, false, "function"]);
});

test("npm pack in js/, which holds only the sources, refuses in one line", () => {
  const copy = path.join(work, "js");
  fs.cpSync(path.join(repository, "js"), copy, { recursive: true, filter: (f) => !f.includes("node_modules") });
  const packed = run("npm", ["pack", "--pack-destination", work], copy);
  assert.notEqual(packed.status, 0);
  assert.match(packed.stderr, /^hann: hann\.wasm and hann-plain\.wasm not in this folder: it holds the sources; pack the built package in build\/wasm\/npm \(docs\/web\.md\)$/m);
  assert.ok(!fs.existsSync(path.join(work, "hann-1.0.0.tgz")));
});

after(() => fs.rmSync(work, { recursive: true, force: true }));
