// hann-csv.wasm as a host sees it: it imports nothing, so the page needs no
// WASI shim, and a failure is a kept line, not a lost instance of the page.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { repository } from "../../js/tests/support/series.mjs";
import { readCsv, smoothCsv } from "../csv.mjs";

const build = process.env.HANN_WASM_BUILD ?? path.join(repository, "build/wasm");
const bytes = fs.readFileSync(path.join(build, "hann-csv.wasm"));
const module = new WebAssembly.Module(bytes);

test("hann-csv.wasm imports nothing and exports its memory and entries only", () => {
  assert.deepEqual(WebAssembly.Module.imports(module), []);
  assert.deepEqual(WebAssembly.Module.exports(module).map((e) => e.name).sort(),
    ["__heap_base", "hann_csv_buffer", "hann_csv_outcome", "hann_csv_smooth", "hann_csv_values", "memory"]);
});

test("a failed run gives its line, and the next run works", async () => {
  const encode = (text) => new TextEncoder().encode(text);
  assert.deepEqual(await smoothCsv(module, encode("a,b\n1,2\n3,x\n"), { name: "f.csv", length: 1 }),
    { ok: false, line: 'hann-smooth: f.csv:3: column "b": "x" is not a number\n' });
  const read = await readCsv(module, encode("a,b\n1,2\n3,4.5\n5,-inf\n"), { name: "f.csv", length: 1 });
  assert.ok(read.ok);
  assert.deepEqual(Array.from(read.values), [2, 4.5, -Infinity]);
  assert.equal(new TextDecoder().decode(read.text), "a,b,hann\n1,2,\n3,4.5,\n5,-inf,2\n");
  await assert.rejects(smoothCsv(module, encode("a\n"), { name: "f.csv", length: 2 ** 31 }), RangeError);
});
