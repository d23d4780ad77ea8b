export default {
  logLevel: "warn",
  server: { host: "127.0.0.1" },
  build: { outDir: process.env.HANN_APP_OUT ?? "dist", emptyOutDir: true },
  // The SSR build leaves packages to Node.js unless told to bundle them.
  ssr: { noExternal: process.env.HANN_SSR_BUNDLE ? ["hann"] : [] },
};
