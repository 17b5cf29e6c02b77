#!/usr/bin/env bash
# Builds the daemon and starts it against two simulated controllers:
#   scripts/run.sh [PORT]      (default 8080; controller 0 at http://localhost:PORT/)
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-8080}
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_BUILD_TESTS=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target qorhttp qorsim qorsiminterposer
exec build-run/sim/qorsim/qorsim --controllers 254:0,254:1 -- build-run/daemon/qorhttp "$port"
