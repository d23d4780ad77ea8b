// A web app's file, with the DOM's types: the result goes into a Blob, and
// load() takes what fetch() gives.
import { load, smooth, Stream, type Values } from "hann";

await load(fetch("/assets/hann.wasm"));
await load(new URL("/assets/hann.wasm", location.href));
const line = smooth(new Float64Array([1, 2, 3, 4, 5]), 2);
const csv = new Blob([line], { type: "application/octet-stream" });
const bytes: ArrayBuffer = line.buffer;
const values: Values = [1, 2, 3];
const out = smooth(values, 1, new Float32Array(3));
const live = new Stream(14);
const next: number = live.update(1.5);
console.log(csv.size, bytes.byteLength, out.length, next, live.ahead[1]);

// @ts-expect-error a string is not a series
smooth("1,2,3", 2);
// @ts-expect-error the length is a number
smooth([1, 2, 3], "2");
// @ts-expect-error an Int32Array is not taken
smooth(new Int32Array(3), 2);
