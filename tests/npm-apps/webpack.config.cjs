const path = require("node:path");

module.exports = {
  mode: "production",
  entry: "./main.js",
  output: { path: process.env.HANN_APP_OUT ?? path.resolve(__dirname, "dist"), filename: "main.js", clean: true },
};
