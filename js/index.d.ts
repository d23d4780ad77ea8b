// Types of the hann package. The reference is in README.md.

/** Numbers the package takes: each is rounded to float32. */
export type Values = Float32Array | Float64Array | readonly number[];

/**
 * Hann-weighted moving average of `values` over `length` samples. Output i
 * averages values[i - 1 - length] ... values[i - 2].
 *
 * Without `out`, the first lookback(length) outputs are NaN; with `out`
 * (written and returned; it may be `values`), they keep what it held.
 *
 * @throws TypeError for values of another type, an element that is not a
 *   number, or a length that is not a number.
 * @throws RangeError for a length that is not a 32-bit integer, a finite
 *   value beyond float32, an `out` of another length, or when the module's
 *   memory cannot grow enough (the message says how much it needed).
 */
export function smooth(values: Values, length: number, out?: Float32Array): Float32Array;

/** How many leading outputs are unwritten: length + 1, or 0 for a negative length. */
export function lookback(length: number): number;

/** Whether smooth and Stream run hann.wasm (SIMD) rather than hann-plain.wasm. */
export const simd: boolean;

/** The filter over bars that arrive one at a time, bit-identical with smooth. */
export class Stream {
  constructor(length: number);
  /** The window length. */
  readonly length: number;
  /** How many bars the stream has seen. */
  readonly count: number;
  /** [output[count], output[count + 1]]: what the next two updates return. */
  readonly ahead: [number, number];
  /** Takes bar `count` and returns output `count` (a float32 value). */
  update(value: number): number;
  /** Takes the next bars and returns their outputs, as update() would. */
  updateMany(values: Values): Float32Array;
  /** An independent stream in the same state. */
  copy(): Stream;
}

/** The raw module's exports: the C library's contract, byte offsets into memory. */
export interface HannExports {
  readonly memory: WebAssembly.Memory;
  /** Hann(input, length, size, output), as the DLL's Hann; output may equal input. */
  Hann(input: number, length: number, size: number, output: number): void;
  /** The host owns every byte from here up. */
  readonly __heap_base: WebAssembly.Global;
}

export interface HannInstance extends WebAssembly.Instance {
  readonly exports: HannExports & WebAssembly.Exports;
}

/** A new instance of the raw module: hann.wasm, or hann-plain.wasm with simd false. */
export function load(options?: { simd?: boolean }): Promise<{ instance: HannInstance; simd: boolean }>;
