#!/usr/bin/env bash
# Times whole runs on one thread and by default, on the machine as it is and
# beside 1, cores/2 and cores busy threads of bench/busyLoad, and prints the
# Markdown table of the README's "On a shared machine".
#   bench/loadTable.sh [build-dir]        (default build-bench)
# LOAD_REPETITIONS (default 3) sets the repetitions of the short runs,
# LONG_REPETITIONS (default 1) those of the 1000-point run (about two minutes
# on one thread). Within a repetition the one-thread and the default run of a
# command follow each other, in alternating order, so that both see the same
# spell of the machine; the table quotes medians. The raw times go to
# standard error. LOAD_COMMANDS (commands separated by ";") and LOAD_LEVELS
# (busy thread counts) replace the defaults, for a quick look.
# LOAD_BASELINE names another Vorlanix binary (an older build) whose default
# run is timed beside the others, in a column of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
repetitions=${LOAD_REPETITIONS:-3}
longRepetitions=${LONG_REPETITIONS:-1}
cores=$(nproc)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANIX_BENCH=ON >/dev/null
cmake --build "$build" --target Vorlanix busyLoad >/dev/null
vorlanix=$(realpath "$build/Vorlanix")
busyLoad=$(realpath "$build/bench/busyLoad")
baseline=${LOAD_BASELINE:+$(realpath "$LOAD_BASELINE")}

work=$(mktemp -d)
loadPid=
stopLoad() {
  if [ -n "$loadPid" ]; then
    kill "$loadPid" 2>/dev/null || true
    wait "$loadPid" 2>/dev/null || true
    loadPid=
  fi
}
trap 'stopLoad; rm -rf "$work"' EXIT

# seconds THREADS ARGS...: wall time of one run in an empty directory.
seconds() {
  local threads=$1; shift
  local dir; dir=$(mktemp -d -p "$work")
  local start end
  start=$(date +%s.%N)
  if [ "$threads" = before ]; then
    (cd "$dir" && env -u OMP_NUM_THREADS "$baseline" "$@" >/dev/null) || [ $? -eq 1 ]
  elif [ "$threads" = default ]; then
    (cd "$dir" && env -u OMP_NUM_THREADS "$vorlanix" "$@" >/dev/null) || [ $? -eq 1 ]
  else
    (cd "$dir" && OMP_NUM_THREADS=$threads "$vorlanix" "$@" >/dev/null) || [ $? -eq 1 ]
  fi
  end=$(date +%s.%N)
  rm -rf "$dir"
  echo "$start $end" | awk '{printf "%.3f\n", $2 - $1}'
}

IFS=';' read -r -a commands <<<"${LOAD_COMMANDS:-192 H;1000 L prr RSSEARCH R;192 H dfp}"
read -r -a levels <<<"${LOAD_LEVELS:-0 1 $((cores / 2)) $cores}"
results=$work/results.tsv
for load in "${levels[@]}"; do
  if [ "$load" -gt 0 ]; then
    "$busyLoad" --threads "$load" --seconds 3000 &
    loadPid=$!
    sleep 1
  fi
  for command in "${commands[@]}"; do
    count=$repetitions
    case $command in 1000*) count=$longRepetitions ;; esac
    for ((r = 0; r < count; ++r)); do
      order=(1 default ${baseline:+before})
      [ $((r % 2)) -eq 1 ] && order=(${baseline:+before} default 1)
      for threads in "${order[@]}"; do
        # shellcheck disable=SC2086
        # Runnable tasks on the machine just before the run, the load
        # generator's included: what the other jobs add shows here.
        runnable=$(awk '{split($4, r, "/"); print r[1]}' /proc/loadavg)
        t=$(seconds "$threads" $command)
        printf '%s\t%s\t%s\t%s\t%s\n' "$command" "$load" "$threads" "$t" "$runnable" |
          tee -a "$results" >&2
      done
    done
  done
  stopLoad
done

python3 - "$results" "$cores" <<'PY'
import statistics, sys
rows = {}
runnable = {}
for line in open(sys.argv[1]):
    command, load, threads, t, tasks = line.rstrip("\n").split("\t")
    rows.setdefault((command, int(load)), {}).setdefault(threads, []).append(float(t))
    runnable.setdefault((command, int(load)), []).append(int(tasks))
cores = sys.argv[2]
print(f"Wall time in seconds, medians; busy threads of bench/busyLoad beside the run, "
      f"{cores} cores. Runnable tasks: the median over the runs of the machine's runnable "
      f"tasks (/proc/loadavg) just before each, the load generator's included.")
print()
before = any("before" in times for times in rows.values())
print("| Command | Busy threads | Runnable tasks | 1 thread | Default | Default / 1 thread |"
      + (" Before, default | Before / 1 thread |" if before else ""))
print("|---|---:|---:|---:|---:|---:|" + ("---:|---:|" if before else ""))
for (command, load), times in rows.items():
    one = statistics.median(times["1"])
    default = statistics.median(times["default"])
    tasks = statistics.median(runnable[(command, load)])
    line = (f"| `Vorlanix {command}` | {load} | {tasks:.0f} | {one:.2f} | {default:.2f} | "
            f"{default / one:.2f} |")
    if before:
        old = statistics.median(times["before"])
        line += f" {old:.2f} | {old / one:.2f} |"
    print(line)
PY
