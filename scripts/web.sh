#!/usr/bin/env bash
# Serves the chart page on 127.0.0.1 and prints its address:
#   bash scripts/web.sh [PORT]        (default 8017; 0 picks a free one)
# Builds the wasm preset and installs the page's packages (web/package-lock.json) first.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset wasm > /dev/null
cmake --build --preset wasm --parallel 4 > /dev/null
if [ ! -d web/node_modules/uplot ]; then
  (cd web && npm ci --no-audit --no-fund > /dev/null)
fi
exec node web/server.mjs "${1:-8017}"
