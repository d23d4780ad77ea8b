// Test series built from integer bit patterns (no math library), the bundled
// prices, and a bit-for-bit comparison that allows only NaN's bits to differ.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const repository = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
export const FLT_MAX = 3.4028234663852886e38;
export const FLT_TRUE_MIN = 1.401298464324817e-45;

// The bundled EU stock markets table: {name: Float32Array} per price column.
export function bundledPrices() {
  const text = fs.readFileSync(path.join(repository, "examples/eu-stock-markets.csv"), "utf8");
  const [header, ...rows] = text.trim().split(/\r?\n/).map((line) => line.split(","));
  const columns = {};
  header.forEach((name, j) => {
    if (j > 0) columns[name] = Float32Array.from(rows, (row) => Number(row[j]));
  });
  return columns;
}

// xorshift64*, in BigInt: the same numbers on every engine.
export function random(seed) {
  let state = (BigInt(seed) * 0x9e3779b97f4a7c15n + 1n) & 0xffffffffffffffffn;
  return () => {
    state ^= state >> 12n;
    state ^= (state << 25n) & 0xffffffffffffffffn;
    state ^= state >> 27n;
    return Number(((state * 0x2545f4914f6cdd1dn) & 0xffffffffffffffffn) >> 32n);  // 32 bits
  };
}

export function fromBits(bits) {
  return new Float32Array(Uint32Array.from(bits).buffer);
}

// kind: "walk" (prices in cents), "wide" (any sign and exponent), "subnormal",
// "special" (NaN and infinities among ordinary values), "extreme" (FLT_MAX,
// the smallest subnormal and their negatives among prices), "alternating"
// (two neighbouring floats in turn: every quotient near a float midpoint).
export function series(kind, size, seed = 1) {
  const next = random(seed);
  const bits = new Uint32Array(size);
  const values = new Float32Array(bits.buffer);
  let cents = 250000;
  for (let i = 0; i < size; ++i) {
    const sign = (next() & 1) << 31;
    switch (kind) {
      case "walk":
        cents = Math.max(100, cents + (next() % 2001) - 1000);
        values[i] = cents / 100;
        break;
      case "wide":
        bits[i] = (sign | ((1 + (next() % 253)) << 23) | (next() & 0x7fffff)) >>> 0;
        break;
      case "subnormal":
        bits[i] = (sign | (next() % 8 === 0 ? 0 : next() & 0x7fffff)) >>> 0;
        break;
      case "special": {
        const pick = next() % 16;
        values[i] = pick === 0 ? NaN : pick === 1 ? Infinity : pick === 2 ? -Infinity : (next() % 100000) / 7;
        break;
      }
      case "extreme": {
        const pick = next() % 8;
        values[i] = [FLT_MAX, -FLT_MAX, FLT_TRUE_MIN, -FLT_TRUE_MIN][pick] ?? 1000 + (next() % 1000) / 16;
        break;
      }
      case "alternating":
        values[i] = 100.37;
        if (i % 2) bits[i] += 1;
        break;
      default:
        throw new Error(`no series kind ${kind}`);
    }
  }
  return values;
}

// The index of the first element where actual differs from expected, or -1:
// equal bits, or NaN in both (WebAssembly leaves the bits of a NaN open).
export function firstMismatch(actual, expected) {
  if (actual.length !== expected.length) return Math.min(actual.length, expected.length);
  const a = new Uint32Array(actual.buffer, actual.byteOffset, actual.length);
  const e = new Uint32Array(expected.buffer, expected.byteOffset, expected.length);
  for (let i = 0; i < a.length; ++i) {
    if (a[i] !== e[i] && !(Number.isNaN(actual[i]) && Number.isNaN(expected[i]))) return i;
  }
  return -1;
}

export function mismatchReport(actual, expected, what) {
  const i = firstMismatch(actual, expected);
  if (i < 0) return null;
  return `${what}: output[${i}] is ${actual[i]}, the native library gives ${expected[i]}`;
}
