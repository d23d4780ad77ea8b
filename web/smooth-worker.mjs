// The page's work off the main thread: the time axis of an opened file, and
// the lines. The series arrives once; each request names lengths and gets
// their lines back (transferred).
import { load, smooth } from "/hann/index.js";
import { timeColumn } from "/axis.mjs";

const ready = load();
let values = new Float32Array(0);

self.onmessage = async ({ data }) => {
  try {
    if (data.times) {
      const times = timeColumn(data.times);
      self.postMessage({ id: data.id, times }, times ? [times.buffer] : []);
      return;
    }
    await ready;
    if (data.values) values = data.values;
    const lines = data.lengths.map((length) => smooth(values, length));
    self.postMessage({ id: data.id, lines }, lines.map((line) => line.buffer));
  } catch (error) {
    self.postMessage({ id: data.id, error: error.message });
  }
};
