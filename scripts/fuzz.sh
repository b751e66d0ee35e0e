#!/usr/bin/env bash
# Builds the fuzz targets (with sanitizers, in build-fuzz/) if needed and runs
# every target for the given number of seconds, several at once, printing the
# executions and crashes of each. Exits non-zero when any target crashed or hung.
#
#   scripts/fuzz.sh SECONDS [TARGET...]
#   FUZZ_JOBS=N   targets run at once (default: the number of processors)
#   FUZZ_OUT=DIR  corpora and crashing inputs (default: build-fuzz/fuzz-out)
#   FUZZ_ARGS     more options for every target (e.g. --keep-going)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
if [ $# -lt 1 ]; then
  echo "usage: scripts/fuzz.sh SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift
build=build-fuzz
jobs=${FUZZ_JOBS:-$(nproc)}
out=${FUZZ_OUT:-$here/$build/fuzz-out}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMMERDASH_BUILD_FUZZ=ON \
    -DGLIMMERDASH_BUILD_SHELL=OFF -DGLIMMERDASH_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$build"/tests/fuzz/fuzz_*; do
    [ -x "$t" ] && targets+=("$(basename "$t" | sed 's/^fuzz_//')")
  done
fi

mkdir -p "$out"
run_one() {
  local t=$1
  mkdir -p "$out/$t/corpus" "$out/$t/crashes"
  # shellcheck disable=SC2086
  "$build/tests/fuzz/fuzz_$t" --seconds="$seconds" --seeds="$build/fuzz/seeds/$t" \
    --corpus="$out/$t/corpus" --crashes="$out/$t/crashes" ${FUZZ_ARGS:-} \
    >"$out/$t/summary.txt" 2>"$out/$t/log.txt"
}
export -f run_one
export build out seconds FUZZ_ARGS

status=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}' || status=1
for t in "${targets[@]}"; do
  cat "$out/$t/summary.txt" 2>/dev/null || echo "fuzz fuzz_$t: did not finish"
  if grep -q "^====" "$out/$t/log.txt" 2>/dev/null; then
    status=1
    grep -A24 "^====" "$out/$t/log.txt" | cut -c1-300 | sed 's/^/    /'
  fi
done
[ $status -eq 0 ] && echo "fuzz: no crash in ${#targets[@]} targets" || echo "fuzz: crashes found (inputs under $out/*/crashes)"
exit $status
