// The app that each bundler builds: it loads the package's module, first
// from places that fail as a misconfigured server fails, and then smooths
// what the test gives it.
import { load, smooth, simd } from "hann";

export async function start(source) {
  const failures = [];
  for (const wrong of ["/no-such-file.wasm", "/index.html"]) {
    try {
      await load(wrong);
      failures.push(`${wrong} loaded`);
    } catch (error) {
      failures.push(error.message);
    }
  }
  let loaded = null;
  try {
    await (source === undefined ? load() : load(source));
    loaded = "ok";
  } catch (error) {
    loaded = error.message;
  }
  window.hannApp = {
    failures,
    loaded,
    simd,
    // The series and the result as float32 bits, which survive the trip through JSON.
    smoothBits(bits, length) {
      const values = new Float32Array(Uint32Array.from(bits).buffer);
      return Array.from(new Uint32Array(smooth(values, length).buffer));
    },
  };
  document.body.dataset.ready = "true";
}
