// The package as a user gets it: `npm pack` gives a tarball that installs
// offline in an empty folder and runs there with the same bits.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

const packageDir = process.env.HANN_JS_PACKAGE;
const { smooth } = await import(path.join(packageDir, "index.js"));

test("npm pack gives a tarball that installs offline in an empty folder and runs", () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "hann-pack-"));
  const npm = (args, cwd) =>
    execFileSync("npm", [...args, "--no-audit", "--no-fund", "--loglevel=error"], {
      cwd, encoding: "utf8", env: { ...process.env, npm_config_cache: path.join(work, "cache") },
    });
  const packed = JSON.parse(npm(["pack", "--json", "--pack-destination", work], packageDir))[0];
  assert.deepEqual(packed.files.map((f) => f.path).sort(),
    ["LICENSE", "README.md", "hann-plain.wasm", "hann.wasm", "index.d.ts", "index.js", "package.json"]);

  const user = path.join(work, "user");
  fs.mkdirSync(user);
  fs.writeFileSync(path.join(user, "package.json"), '{"name": "user", "private": true, "type": "module"}\n');
  npm(["install", "--offline", path.join(work, packed.filename)], user);
  fs.writeFileSync(path.join(user, "run.js"), [
    'import { smooth, Stream, lookback, load, simd } from "hann";',
    "const line = smooth([1, 2, 3, 4, 5, 6, 7, 8], 3);",
    "const raw = await load({ simd: false });",
    "console.log(JSON.stringify({ line: Array.from(line, String), lookback: lookback(3), simd,",
    "  stream: new Stream(3).updateMany([1, 2, 3, 4, 5, 6, 7, 8]).length,",
    "  plain: typeof raw.instance.exports.Hann }));",
  ].join("\n"));
  const ran = JSON.parse(execFileSync(process.execPath, ["run.js"], { cwd: user, encoding: "utf8" }));
  assert.deepEqual(ran, {
    line: Array.from(smooth([1, 2, 3, 4, 5, 6, 7, 8], 3), String), lookback: 4, simd: true, stream: 8,
    plain: "function",
  });
  fs.rmSync(work, { recursive: true, force: true });
});
