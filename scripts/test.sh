#!/usr/bin/env bash
# Builds everything and runs every test: the native tests under CTest (the
# desktop ones in a virtual X display on a private session bus), the front
# end's tests, and a short run of the fuzz targets.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh --test

jobs=$(nproc)
if [ -f ui/package.json ]; then
  (cd ui && npm run build --silent)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"

status=0
dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --test-dir build --output-on-failure -j"$jobs" || status=1

if [ -f ui/package.json ]; then
  (cd ui && npm test --silent) || status=1
fi

# A short run of every fuzz target (sanitizers, in build-fuzz/): a new crash
# fails the run. The long campaigns use scripts/fuzz.sh with more seconds.
bash scripts/fuzz.sh "${FUZZ_SECONDS:-15}" || status=1
exit $status
