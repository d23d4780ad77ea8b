// A file compiled for ES2022 alone, with no DOM or Node types: the package's
// types need neither.
import { load, lookback, simd, smooth, type HannExports } from "hann";

const { instance } = await load({ simd: false });
const raw: HannExports = instance.exports;
const base: number = raw.__heap_base.value;
const pages: number = raw.memory.grow(1);
await load(new Uint8Array(8));
const line: Float32Array<ArrayBuffer> = smooth([1, 2, 3, 4], lookback(1));
export const shown = [base, pages, simd, line[3]];
