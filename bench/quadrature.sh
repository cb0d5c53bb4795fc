#!/usr/bin/env bash
# The quadrature of vorlanix-inspect at N = 10^5 (docs/quadrature.md):
#   bench/quadrature.sh [build-dir]        (default build-bench)
# 1. The harmonic sums alone (bench/quadratureBench.cpp) on one thread and on
#    every core, degrees 200 and 1000. OMP_WAIT_POLICY=active asks the thread
#    rule for every core whatever the load, as a user with the machine to
#    themselves would; without it a busy machine gets fewer threads.
# 2. The whole command, vorlanix-inspect FILE --no-energy --quadrature 200
#    (reading, hull and cells, both rules), by farm-bench, on the machine as
#    it is.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANIX_BENCH=ON >/dev/null
cmake --build "$build" --target quadratureBench vorlanix-inspect >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
for degree in 200 1000; do
  echo "== harmonic sums, N = 100000, degree $degree, one thread"
  "$build/bench/quadratureBench" 100000 "$degree" 1 1
  echo "== the same on every core"
  OMP_WAIT_POLICY=active "$build/bench/quadratureBench" 100000 "$degree" 0 3
done

/usr/bin/python3 - "$work/points.txt" <<'PY'
import sys
import numpy as np
points = np.random.default_rng(1).normal(size=(100000, 3))
points /= np.linalg.norm(points, axis=1)[:, None]
np.savetxt(sys.argv[1], points, fmt="%.17g")
PY
echo "== vorlanix-inspect, 100000 random points, --no-energy --quadrature 200"
farm-bench -n 3 --timeout 600 -- "$build/inspect/vorlanix-inspect" "$work/points.txt" --no-energy --quadrature 200
