// The entry for Vite and webpack: the package finds its module itself.
import { start } from "./app.js";

start();
