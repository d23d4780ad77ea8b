// load() as apps call it: with no argument, or with the module as a URL, a
// Response, bytes or a compiled module; a failure is a rejection with one
// line, and importing the package never fails.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import os from "node:os";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

const packageDir = process.env.HANN_JS_PACKAGE;
const hann = await import(path.join(packageDir, "index.js"));
const wasmFile = path.join(packageDir, "hann-plain.wasm");
const bytes = fs.readFileSync(wasmFile);

test("load takes a URL, a Response, bytes, a compiled module and a promise of a Response", async () => {
  const sources = {
    "file URL": pathToFileURL(wasmFile),
    "URL string": pathToFileURL(wasmFile).href,
    Response: new Response(bytes, { headers: { "content-type": "application/wasm" } }),
    "promise of a Response": Promise.resolve(new Response(bytes)),
    ArrayBuffer: bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length),
    Uint8Array: new Uint8Array(bytes),
    "WebAssembly.Module": new WebAssembly.Module(bytes),
  };
  for (const [what, source] of Object.entries(sources)) {
    const { instance } = await hann.load(source);
    assert.equal(typeof instance.exports.Hann, "function", what);
  }
});

test("an instance that load() gives is the caller's: smooth does not write its memory", async () => {
  const { instance } = await hann.load();
  const memory = new Float32Array(instance.exports.memory.buffer, instance.exports.__heap_base.value, 1000);
  memory.fill(-7);
  hann.smooth(new Float32Array(1000).fill(1), 14);
  assert.ok(memory.every((v) => v === -7));
});

test("a failed load rejects with one line that says what came back", async () => {
  const page = new TextEncoder().encode("<!doctype html><title>Vite</title>");
  const failures = [
    [page, /^hann: the bytes given is not a WebAssembly module: it begins with 3c 21 64 6f 63 74 79 70 \("<!doctyp"\)$/],
    [new Response(page, { headers: { "content-type": "text/html" } }), /it begins with 3c 21 64 6f .*, served as text\/html$/],
    [new Response("missing", { status: 404 }), /^hann: cannot fetch the response: HTTP 404$/],
    [new Uint8Array(0), /: it is empty$/],
    [pathToFileURL(path.join(packageDir, "missing.wasm")), /^hann: cannot read file:.*missing\.wasm: ENOENT/],
    ["not a url", /^hann: cannot read not a url: ENOENT/],  // in Node.js, a path
    ["/no-such-folder/missing.wasm", /^hann: cannot find \/no-such-folder\/missing\.wasm, the module's URL, as a file or under \/.*: pass its bytes, load\(fs\.readFileSync\(file\)\)$/],
    [42, /^load\(\) takes a URL, a Response/],
  ];
  for (const [source, message] of failures) {
    await assert.rejects(hann.load(source), (error) => message.test(error.message) && !error.message.includes("\n"),
      String(message));
  }
});

test("in Node.js, load takes a path, and finds the file of a bundler's root-relative URL", async () => {
  // A server build as Next.js's webpack leaves it: the route's code says
  // "/_next/static/media/hann.1a2b.wasm", the file is deeper in the build.
  const app = fs.mkdtempSync(path.join(os.tmpdir(), "hann-load-"));
  const emitted = path.join(app, ".next/server/chunks/static/media");
  fs.mkdirSync(emitted, { recursive: true });
  fs.copyFileSync(wasmFile, path.join(emitted, "hann.1a2b.wasm"));
  fs.mkdirSync(path.join(app, "assets"));
  fs.copyFileSync(wasmFile, path.join(app, "assets/hann-C3d4.wasm"));
  const before = process.cwd();
  process.chdir(app);
  try {
    const sources = {
      "absolute path": wasmFile,
      "path from the working folder": "assets/hann-C3d4.wasm",
      "root-relative URL of a file under the working folder": "/assets/hann-C3d4.wasm",
      "root-relative URL of a file deeper in the build": "/_next/static/media/hann.1a2b.wasm",
    };
    for (const [what, source] of Object.entries(sources)) {
      const { instance } = await hann.load(source);
      assert.equal(typeof instance.exports.Hann, "function", what);
    }
  } finally {
    process.chdir(before);
    fs.rmSync(app, { recursive: true, force: true });
  }
});
