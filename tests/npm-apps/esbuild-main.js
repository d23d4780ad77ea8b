// The entry for esbuild, which leaves new URL(..., import.meta.url) alone:
// the app takes the module's URL from esbuild's file loader and hands it to load().
import moduleUrl from "hann/hann.wasm";
import { start } from "./app.js";

start(moduleUrl);
