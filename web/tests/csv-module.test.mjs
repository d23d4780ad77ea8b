// hann-csv.wasm as a host sees it: it imports nothing, so the page needs no
// WASI shim, and a failure is a kept line, not a lost instance of the page.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { repository } from "../../js/tests/support/series.mjs";
import { readCsv, readTimes, smoothCsv } from "../csv.mjs";

const build = process.env.HANN_WASM_BUILD ?? path.join(repository, "build/wasm");
const bytes = fs.readFileSync(path.join(build, "hann-csv.wasm"));
const module = new WebAssembly.Module(bytes);

test("hann-csv.wasm imports nothing and exports its memory and entries only", () => {
  assert.deepEqual(WebAssembly.Module.imports(module), []);
  assert.deepEqual(WebAssembly.Module.exports(module).map((e) => e.name).sort(),
    ["__heap_base", "hann_csv_buffer", "hann_csv_outcome", "hann_csv_smooth", "hann_csv_times", "hann_csv_values", "memory"]);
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

test("the table of time cells reads as hann-smooth --time reads it (tests/data/time-cells.tsv)", async () => {
  const table = fs.readFileSync(path.join(repository, "tests/data/time-cells.tsv"), "utf8").split("\n")
    .filter((line) => line && !line.startsWith("#")).map((line) => line.split("\t"));
  assert.ok(table.length > 30);
  for (const [cell, order, instant] of table) {
    const csv = new TextEncoder().encode(`t,v\n"${cell}",1\n`);
    const read = await readTimes(module, csv, { column: 0, order: order === "-" ? null : order });
    assert.ok(read.ok);
    if (instant === "-") {
      assert.equal(read.kind[0], 255, `${cell} (${order}) is read as ${read.wall[0]}`);
      continue;
    }
    const seconds = read.wall[0] - (Number.isNaN(read.offset[0]) ? 0 : read.offset[0]);
    assert.equal(new Date(Math.round(seconds * 1000)).toISOString().replace(".000Z", "Z").replace(/(\.\d*?)0+Z$/, "$1Z"),
      instant, `${cell} (${order})`);
  }
});

test("a Time column beside a Date column is joined to it; a field the record lacks is no time", async () => {
  const csv = new TextEncoder().encode("Date,Time,v\n2024.03.07,09:30:00,1\n2024.03.07,9:31 PM,2\n2024.03.07\n");
  const read = await readTimes(module, csv, { column: 0, clock: 1 });
  assert.deepEqual(Array.from(read.wall.slice(0, 2)), [Date.UTC(2024, 2, 7, 9, 30) / 1000, Date.UTC(2024, 2, 7, 21, 31) / 1000]);
  assert.deepEqual(Array.from(read.kind), [1, 1, 255]);
});
