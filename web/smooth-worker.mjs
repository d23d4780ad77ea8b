// The page's work off the main thread: the layout of an opened file (its
// symbols), and the lines. The series arrives once; each request
// names lengths and gets their lines back (transferred).
import { load, smooth } from "/hann/index.js";
import { layout } from "/axis.mjs";

const ready = load();
let values = new Float32Array(0);

self.onmessage = async ({ data }) => {
  try {
    if (data.layout) {
      const found = layout(data.layout, data.options);
      const buffers = [found.lines.buffer, ...found.symbols.map((s) => s.keys.buffer)];
      self.postMessage({ id: data.id, layout: found }, buffers);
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
