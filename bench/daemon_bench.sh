#!/usr/bin/env bash
# Measures the running daemon under the controller simulator, with four controllers:
#   - time from the last request byte to the answer (0.3 s quiet rule + exchange + send),
#     and what the proxy adds beyond the quiet period,
#   - relay round-trip latency,
#   - idle CPU share and resident memory.
#   bench/daemon_bench.sh [BUILD_DIR]     (default build-bench in the source tree; optimised)
# Uses UDP ports 7890-7894 and TCP ports 18080-18083: run it while no daemon test is running.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-bench}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
if grep -q '^benchmark_DIR:PATH=.*NOTFOUND' "$dir/CMakeCache.txt"; then
  echo "Google Benchmark is missing: scripts/install-deps.sh installs it" >&2
  exit 1
fi
cmake --build "$dir" -j 2 --target qorhttp_bench
exec "$dir/tests/daemon/qorhttp_bench" --benchmark_counters_tabular=true
