#!/usr/bin/env bash
# Configures and builds each named preset (default: native win32 win64) into
# build/<preset>/. The scripts that need the builds start with this.
#   build.sh [PRESET...]
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(native win32 win64)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" > /dev/null
  cmake --build --preset "$preset" --parallel "$(nproc)"
done
