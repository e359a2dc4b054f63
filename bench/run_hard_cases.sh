#!/usr/bin/env bash
# vintrel -t 1 against a brute force on plain and z-normalised random walks,
# at low ranges, on a quiet and on a busy machine.
#
#   bench/run_hard_cases.sh [SERIES] [REPS]       (defaults 200000 and 5)
#   BENCH_DB=/data/hard/ bench/run_hard_cases.sh  # keep (and reuse) the databases there
#
# Builds build-bench/ (Release), generates two databases of SERIES plain
# random walks of 128 values in 2 pages (vintrel_gendb --families 0
# --anomalies 0, the second with --znormalise 1), times vintrel_brute on each
# (every pair compared, on all threads) and takes from it the ranges of the
# 10th and the 1000th discord. Then, for each database and range, runs
# vintrel -t 1 REPS times at the default thread count and at --threads 1,
# first on the quiet machine and then while half the cores run busy loops
# that this script starts and stops, and prints the median and range of the
# elapsed times and the brute force's time over the median. Every run's
# discords are checked against the brute force's. On the busy machine the
# default run is also timed with the OpenMP runtime's own spinning waits
# (GOMP_SPINCOUNT=300000, what GCC's runtime does unless told otherwise).
# With VINTREL_BASE naming another vintrel binary, every setting also times
# it, its runs taking turns with this build's, and prints its line below
# this build's, labelled "base".
# Figures only: nothing is judged against a target.
set -uo pipefail

SERIES=${1:-200000}
REPS=${2:-5}
SCRIPT=run_hard_cases
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

need_whole SERIES "$SERIES"
need_whole REPS "$REPS"
(( SERIES > 1001 )) || die "SERIES must be above 1001 for the 1000th discord"

build_bench
VINTREL="${VINTREL_BIN:-$BUILD/vintrel}"
BASE="${VINTREL_BASE:-}"
[[ -z "$BASE" || -x "$BASE" ]] || die "VINTREL_BASE \"$BASE\" is not an executable"

work_dirs hard "${BENCH_DB:-}"
DBROOT="$DATA"
LOAD_PIDS=()
stop_load() {
  local pid
  for pid in "${LOAD_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${LOAD_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  LOAD_PIDS=()
}
at_exit() { stop_load; }

# summary and make_db.
source "$ROOT/bench/walk_db.sh"

# Times one vintrel -t 1 run: db name, range, k, vintrel's extra arguments;
# $RUN_ENV, when set, is one NAME=VALUE for its environment; $BIN, when set,
# the binary. Prints the seconds; fails when the discords differ from the
# brute force's.
one_run() {
  local name=$1 r=$2 k=$3
  shift 3
  local db="$DBROOT/$name/" start end
  # One process launched and timed: the variable is set here (each run is
  # its own subshell), not by an env process.
  [[ -n "${RUN_ENV:-}" ]] && export "${RUN_ENV?}"
  now start
  "${BIN:-$VINTREL}" -t 1 -f "$db" -r "$r" -p 2 -d "$k" "$@" >"$WORK/run.out" 2>"$WORK/run.err" \
    || { echo "vintrel failed: $(head -n 1 "$WORK/run.err")" >&2; return 1; }
  now end
  if ! cmp -s <(cut -f 1 "${db}Output_discordinds_dists.txt") <(head -n "$k" "$WORK/$name.brute" | cut -f 1); then
    echo "discords of $name at -r $r differ from the brute force's" >&2
    return 1
  fi
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

# Prints a setting's line from its times (one a line).
line() {
  local machine=$1 name=$2 k=$3 label=$4 times=$5 stats
  stats=$(printf '%s' "$times" | summary)
  read -r n median low high <<<"$stats"
  awk -v m="$machine" -v db="$name" -v k="$k" -v l="$label" -v med="$median" -v lo="$low" -v hi="$high" \
      -v n="$n" -v b="${BRUTE[$name]}" \
      'BEGIN { printf "%-6s %-5s k=%-5s %-24s median %7.3f s  range %7.3f .. %7.3f  (%d runs)  brute/median %6.1fx\n",
                      m, db, k, l, med, lo, hi, n, b / med }'
}

# REPS runs of one setting (and of the base binary's, taking turns); prints
# its line (and the base's).
setting() {
  local machine=$1 name=$2 k=$3 label=$4
  shift 4
  local r="${RANGE[$name.$k]}" times="" base="" t
  for (( i = 0; i < REPS; i++ )); do
    if [[ -n "$BASE" ]] && (( i % 2 == 1 )); then
      t=$(BIN=$BASE one_run "$name" "$r" "$k" "$@") || { echo "$machine $name k=$k $label, base: failed"; return; }
      base+="$t"$'\n'
    fi
    t=$(one_run "$name" "$r" "$k" "$@") || { echo "$machine $name k=$k $label: failed"; return; }
    times+="$t"$'\n'
    if [[ -n "$BASE" ]] && (( i % 2 == 0 )); then
      t=$(BIN=$BASE one_run "$name" "$r" "$k" "$@") || { echo "$machine $name k=$k $label, base: failed"; return; }
      base+="$t"$'\n'
    fi
  done
  line "$machine" "$name" "$k" "$label" "$times"
  [[ -n "$BASE" ]] && line "$machine" "$name" "$k" "$label, base" "$base"
}

declare -A RANGE BRUTE
for kind in "raw 0" "znorm 1"; do
  read -r name z <<<"$kind"
  make_db "$name" "$z" 2
  now start
  "$BUILD/bench/vintrel_brute" --db "$DBROOT/$name/" --pages 2 --k 10,1000 --ids "$WORK/$name.brute" \
    >"$WORK/$name.brute.out" || die "the brute force failed on $name"
  now end
  BRUTE[$name]=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
  sed "s/^/$name: /" "$WORK/$name.brute.out"
  for k in 10 1000; do
    RANGE[$name.$k]=$(awk -v k="$k" '$1 == "k" && $2 == k { print $8 }' "$WORK/$name.brute.out")
  done
done

for machine in quiet busy; do
  if [[ $machine == busy ]]; then
    cores=$(( $(nproc) / 2 ))
    for (( c = 0; c < cores; c++ )); do
      ( while :; do :; done ) &
      LOAD_PIDS+=($!)
    done
    echo "busy: $cores busy loops running"
  fi
  for name in raw znorm; do
    for k in 10 1000; do
      setting "$machine" "$name" "$k" "default"
      [[ $machine == busy ]] && RUN_ENV=GOMP_SPINCOUNT=300000 setting "$machine" "$name" "$k" "default, spinning"
      setting "$machine" "$name" "$k" "--threads 1" --threads 1
    done
  done
  stop_load
done
exit 0
