// Serves the chart page on 127.0.0.1 from the source tree and the wasm build:
//
//   node web/server.mjs [PORT]        (scripts/web.sh builds first, then runs this)
//
//   /               web/index.html, app.mjs, csv.mjs, axis.mjs, times.mjs, smooth-worker.mjs, style.css, favicon.svg
//   /hann/          the npm package as staged by the build (build/wasm/npm)
//   /hann-csv.wasm  hann-smooth's reader and smoother (build/wasm)
//   /uplot/         the chart library (web/node_modules/uplot/dist)
//   /data/          the bundled prices (examples/)
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const web = path.dirname(fileURLToPath(import.meta.url));
const repository = path.dirname(web);

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".wasm": "application/wasm",
  ".csv": "text/csv; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".ts": "text/plain; charset=utf-8",
  ".md": "text/plain; charset=utf-8",
};

function routes(build) {
  return [
    ["/hann/", path.join(build, "npm")],
    ["/hann-csv.wasm", path.join(build, "hann-csv.wasm")],
    ["/uplot/", path.join(web, "node_modules/uplot/dist")],
    ["/data/eu-stock-markets.csv", path.join(repository, "examples/eu-stock-markets.csv")],
    ["/", path.join(web, "index.html")],
    ["/app.mjs", path.join(web, "app.mjs")],
    ["/csv.mjs", path.join(web, "csv.mjs")],
    ["/smooth-worker.mjs", path.join(web, "smooth-worker.mjs")],
    ["/axis.mjs", path.join(web, "axis.mjs")],
    ["/times.mjs", path.join(web, "times.mjs")],
    ["/favicon.svg", path.join(web, "favicon.svg")],
    ["/style.css", path.join(web, "style.css")],
  ];
}

// The file for a request path, or null: only files under the routes above.
function fileFor(table, pathname) {
  for (const [prefix, target] of table) {
    if (prefix.endsWith("/") && prefix !== "/" && pathname.startsWith(prefix)) {
      const file = path.resolve(target, "." + pathname.slice(prefix.length - 1));
      return file.startsWith(target + path.sep) ? file : null;
    }
    if (pathname === prefix) return target;
  }
  return null;
}

/** Starts the server; resolves to {server, url} once it listens. */
export function startServer({ port = 0, build = process.env.HANN_WASM_BUILD || path.join(repository, "build/wasm") } = {}) {
  const table = routes(path.resolve(build));
  const server = http.createServer((request, response) => {
    let pathname;
    try {
      pathname = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
    } catch {
      pathname = "";
    }
    const file = request.method === "GET" || request.method === "HEAD" ? fileFor(table, pathname) : null;
    fs.readFile(file ?? "", (error, body) => {
      if (!file || error) {
        response.writeHead(404, { "content-type": "text/plain; charset=utf-8" });
        response.end(`not found: ${pathname}\n`);
        return;
      }
      response.writeHead(200, {
        "content-type": TYPES[path.extname(file)] ?? "application/octet-stream",
        "cache-control": "no-store",
      });
      response.end(request.method === "HEAD" ? undefined : body);
    });
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => {
      resolve({ server, url: `http://127.0.0.1:${server.address().port}/` });
    });
  });
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const port = Number(process.argv[2] ?? process.env.PORT ?? 8017);
  const { url } = await startServer({ port });
  console.log(`hann chart page: ${url}`);
}
