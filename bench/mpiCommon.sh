# The set-up that the MPI benches share, sourced by bench/mpi.sh and
# bench/mpiFarField.sh after they have read their settings:
#   mpiBenchBuild BUILD-DIR TARGET  a Release build with the benchmarks in
#                                   BUILD-DIR, TARGET built; $bench its program
#   "${mpi[@]}" -n RANKS PROGRAM ... PROGRAM started on RANKS ranks
#   mpiBenchLoad WORDS...           WORDS and the machine's load on stderr
#   $out                            a temporary file for the runs' lines,
#                                   removed on exit
# The sourcing script runs from the top of the source tree.
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mpiexec=$(command -v mpiexec || command -v mpirun || true)
if [ -z "$mpiexec" ]; then
  echo "${0##*/}: no mpiexec on PATH (tools/install-dependencies.sh installs OpenMPI)" >&2
  exit 2
fi
# CI and containers run as root; ranks bind to no core, so that each rank's
# threads may use the cores it is given; shared memory and loopback only. A
# machine with fewer cores than the benches' 4 ranks still starts them.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
mpi=("$mpiexec" --bind-to none --mca btl self,vader --mca btl_vader_single_copy_mechanism none)
if [ "$(nproc)" -lt 4 ]; then mpi+=(--oversubscribe); fi

mpiBenchBuild() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANIX_BENCH=ON >/dev/null
  cmake --build "$1" --target "$2" >/dev/null
  bench="$1/bench/$2"
}

mpiBenchLoad() {
  echo "$*: load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
}

out=$(mktemp)
trap 'rm -f "$out"' EXIT
