// A CommonJS file of a Node.js app, which require()s the package: its types
// are those of the ES module, under every --module that TypeScript has for Node.js.
import hann = require("hann");

const line: Float32Array = hann.smooth([1, 2, 3, 4], 1);
const live: hann.Stream = new hann.Stream(14);
export const shown: number[] = [line[3], live.update(1.5), hann.lookback(14)];

// @ts-expect-error the length is a number
hann.smooth([1, 2, 3], "2");
