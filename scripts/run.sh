#!/usr/bin/env bash
# Builds the desktop program and starts it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh
if [ -f ui/package.json ]; then
  if [ ! -d ui/node_modules ]; then (cd ui && npm ci --no-audit --no-fund); fi
  (cd ui && npm run build --silent)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMMERDASH_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target glimmerdash
exec ./build/src/shell/glimmerdash "$@"
