// Types of the hann package: README.md says how to call it, hann.h
// holds the library's contract. They stand alone: no DOM, Node or
// WebAssembly declarations are needed, and each is used where the program
// has it.

/**
 * The arrays the package returns, each over an ArrayBuffer of its own:
 * Float32Array<ArrayBuffer> from TypeScript 5.7, whose typed arrays are
 * generic, and Float32Array before, where they are not. A Float32Array's
 * slice() has that type in each.
 */
export type OwnFloat32Array = ReturnType<Float32Array["slice"]>;

/** Numbers the package takes: each is rounded to float32. */
export type Values = Float32Array | Float64Array | readonly number[];

/**
 * Hann-weighted moving average of `values` over `length` samples. Without
 * `out`, the first lookback(length) outputs are NaN; with `out` (written and
 * returned; it may be `values`), they keep what it held.
 *
 * @throws TypeError or RangeError for what the runtime refuses; the message
 *   says what and where.
 */
export function smooth(values: Values, length: number, out?: undefined): OwnFloat32Array;
export function smooth<Out extends Float32Array>(values: Values, length: number, out: Out): Out;

/** How many leading outputs are unwritten: length + 1, or 0 for a negative length. */
export function lookback(length: number): number;

/** Whether the engine takes WebAssembly SIMD, and so whether load() chooses hann.wasm. */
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
  updateMany(values: Values): OwnFloat32Array;
  /** An independent stream in the same state. */
  copy(): Stream;
}

// A global class's instance type where the program declares the class (DOM,
// Node), never otherwise.
type Declared<Name extends string> = typeof globalThis extends { [K in Name]: { prototype: infer T } } ? T : never;
type CompiledModule = typeof globalThis extends { WebAssembly: { Module: { prototype: infer T } } } ? T : never;

/** What load() takes besides its options: the module from a URL, a response, its bytes, or compiled. */
export type ModuleSource =
  | string
  | Declared<"URL">
  | Declared<"Response">
  | PromiseLike<Declared<"Response">>
  | ArrayBuffer
  | ArrayBufferView
  | CompiledModule;

/** The raw module's exports, byte offsets into memory (hann.h). */
export interface HannExports {
  readonly memory: { readonly buffer: ArrayBuffer; grow(pages: number): number };
  /** Hann(input, length, size, output), as the DLL's Hann; output may equal input. */
  Hann(input: number, length: number, size: number, output: number): void;
  /** The host owns every byte from here up. */
  readonly __heap_base: { readonly value: number };
}

export interface HannInstance {
  readonly exports: HannExports;
}

/**
 * Loads the module: once before smooth and Stream in a browser (Node loads
 * it on first use); the first module to load is the one they use. Resolves
 * to a new instance of it, the caller's own. Rejects with a one-line Error
 * when the module cannot be had.
 */
export function load(options?: { simd?: boolean }): Promise<{ instance: HannInstance; simd: boolean }>;
export function load(source: ModuleSource): Promise<{ instance: HannInstance }>;
