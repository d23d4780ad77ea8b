// The package for require(): the ES module itself, which Node.js 20.19,
// 22.12 and later load with require() since it has no top-level await.
try {
  module.exports = require("./index.js");
} catch (error) {
  if (error?.code !== "ERR_REQUIRE_ESM") throw error;
  throw new Error(
    'hann is an ES module that this Node.js cannot require(): use `const hann = await import("hann")`, ' +
      "or Node.js 20.19, 22.12 or later",
    { cause: error },
  );
}
