// The server route that Next.js and Vite's SSR build bundle: the package as
// server code takes it, with no setup. "smooth" calls smooth() first thing,
// so that the module loads on first use; "load" awaits load() and a load
// from a wrong place, whose one line the route passes on.
import { load, simd, smooth } from "hann";

export async function answer({ call, bits, length }) {
  if (call === "smooth") {
    // The series and the result as float32 bits, which survive the trip through JSON.
    const values = new Float32Array(Uint32Array.from(bits).buffer);
    return { bits: Array.from(new Uint32Array(smooth(values, length).buffer)) };
  }
  const loaded = await load();
  const plain = await load({ simd: false });
  let failure = null;
  try {
    await load("/no-such-file.wasm");
  } catch (error) {
    failure = error.message;
  }
  return { simd, loaded: loaded.simd, plain: plain.simd, hann: typeof loaded.instance.exports.Hann, failure };
}
