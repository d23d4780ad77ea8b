export default {
  logLevel: "warn",
  server: { host: "127.0.0.1" },
  build: { outDir: process.env.HANN_APP_OUT ?? "dist", emptyOutDir: true },
};
