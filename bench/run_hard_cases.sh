#!/usr/bin/env bash
# vintrel -t 1 against brute forces on plain and z-normalised random walks,
# at low ranges and at the floor of two passes, on text and on .npy pages, on
# a quiet and on a busy machine.
#
#   bench/run_hard_cases.sh [SERIES] [REPS]       (defaults 200000 and 5)
#   BENCH_DB=/data/hard/ bench/run_hard_cases.sh  # keep (and reuse) the databases there
#   KINDS=raw NUMPY=0 bench/run_hard_cases.sh 1000000 3  # the plain walks only, no numpy brute force
#
# Builds build-bench/ (Release), generates two databases of SERIES plain
# random walks of 128 values in 2 pages (vintrel_gendb --families 0
# --anomalies 0, the second with --znormalise 1), each as text pages and as
# .npy pages of the same values (--format npy). Times two brute forces on
# each: vintrel_brute (every pair compared on all threads, from which the
# ranges of the 10th and the 1000th discord are taken) and
# bench/brute_numpy.py, the exact all-pairs search of numpy over OpenBLAS on
# all threads (its comparison alone, the load not counted; Debian's
# python3-numpy and libopenblas0-pthread). Then, for each database, format
# and case (the floor -r 1e30, which reads both passes and keeps nothing,
# and the two ranges), runs vintrel -t 1 REPS times at the default thread
# count and at --threads 1, the text and .npy runs of a setting taking
# turns, first on the quiet machine and then while half the cores run busy
# loops that this script starts and stops, and prints the median and range
# of the elapsed times, numpy's time over the median, and the median over
# the floor's of the same format and threads. Every run's discords are
# checked against the brute force's. On the busy machine the default run is
# also timed with the OpenMP runtime's own spinning waits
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

# Times one vintrel -t 1 run: db folder name, brute force name, range, k
# (0: no discord to check), vintrel's extra arguments; $RUN_ENV, when set,
# is one NAME=VALUE for its environment; $BIN, when set, the binary. Prints
# the seconds; fails when the discords differ from the brute force's.
one_run() {
  local folder=$1 name=$2 r=$3 k=$4
  shift 4
  local db="$DBROOT/$folder/" start end
  # One process launched and timed: the variable is set here (each run is
  # its own subshell), not by an env process.
  [[ -n "${RUN_ENV:-}" ]] && export "${RUN_ENV?}"
  now start
  "${BIN:-$VINTREL}" -t 1 -f "$db" -r "$r" -p 2 -d "$k" "$@" >"$WORK/run.out" 2>"$WORK/run.err" \
    || { echo "vintrel failed: $(head -n 1 "$WORK/run.err")" >&2; return 1; }
  now end
  if (( k > 0 )) &&
     ! cmp -s <(cut -f 1 "${db}Output_discordinds_dists.txt") <(head -n "$k" "$WORK/$name.brute" | cut -f 1); then
    echo "discords of $folder at -r $r differ from the brute force's" >&2
    return 1
  fi
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

# Prints a setting's line from its times (one a line); $6, when given, is
# the median of the floor to compare with.
line() {
  local machine=$1 name=$2 k=$3 label=$4 times=$5 floor=${6:-0} stats
  stats=$(printf '%s' "$times" | summary)
  read -r n median low high <<<"$stats"
  LAST_MEDIAN=$median
  awk -v m="$machine" -v db="$name" -v k="$k" -v l="$label" -v med="$median" -v lo="$low" -v hi="$high" \
      -v n="$n" -v b="${NUMPY[${name%.npy}]}" -v f="$floor" \
      'BEGIN { printf "%-6s %-9s %-5s %-24s median %7.3f s  range %7.3f .. %7.3f  (%d runs)  numpy/median %6.1fx",
                      m, db, k, l, med, lo, hi, n, b / med
               if (f > 0) printf "  /floor %5.2f", med / f
               printf "\n" }'
}

# REPS runs of one setting on the text and the .npy pages, taking turns (and
# of the base binary's on the text pages); prints their lines. $FLOOR_TXT
# and $FLOOR_NPY, when set, are the floors' medians of the same threads.
setting() {
  local machine=$1 name=$2 k=$3 label=$4
  shift 4
  local r="${RANGE[$name.$k]}" d=$k txt="" npy="" base="" t
  [[ $k == floor ]] && d=0
  for (( i = 0; i < REPS; i++ )); do
    if (( i % 2 == 0 )); then
      t=$(one_run "$name" "$name" "$r" "$d" "$@") || { echo "$machine $name k=$k $label: failed"; return; }
      txt+="$t"$'\n'
      t=$(one_run "$name.npy" "$name" "$r" "$d" "$@") || { echo "$machine $name.npy k=$k $label: failed"; return; }
      npy+="$t"$'\n'
    else
      t=$(one_run "$name.npy" "$name" "$r" "$d" "$@") || { echo "$machine $name.npy k=$k $label: failed"; return; }
      npy+="$t"$'\n'
      t=$(one_run "$name" "$name" "$r" "$d" "$@") || { echo "$machine $name k=$k $label: failed"; return; }
      txt+="$t"$'\n'
    fi
    if [[ -n "$BASE" ]]; then
      t=$(BIN=$BASE one_run "$name" "$name" "$r" "$d" "$@") || { echo "$machine $name k=$k $label, base: failed"; return; }
      base+="$t"$'\n'
    fi
  done
  line "$machine" "$name" "$k" "$label" "$txt" "${FLOOR_TXT:-0}"
  MEDIAN_TXT=$LAST_MEDIAN
  line "$machine" "$name.npy" "$k" "$label" "$npy" "${FLOOR_NPY:-0}"
  MEDIAN_NPY=$LAST_MEDIAN
  [[ -n "$BASE" ]] && line "$machine" "$name" "$k" "$label, base" "$base"
  if [[ $k == floor ]]; then
    awk -v t="$MEDIAN_TXT" -v n="$MEDIAN_NPY" 'BEGIN { printf "       floor of .npy pages over text pages: %.2f\n", n / t }'
  fi
}

# The cases of one database at one thread setting: the floor first, whose
# medians the ranges are compared with.
cases() {
  local machine=$1 name=$2 label=$3
  shift 3
  FLOOR_TXT=0 FLOOR_NPY=0 setting "$machine" "$name" floor "$label" "$@"
  local ftxt=$MEDIAN_TXT fnpy=$MEDIAN_NPY k
  for k in 10 1000; do
    FLOOR_TXT=$ftxt FLOOR_NPY=$fnpy setting "$machine" "$name" "$k" "$label" "$@"
  done
}

KINDS=${KINDS:-raw znorm}
NUMPY_RUN=${NUMPY:-1}
declare -A RANGE BRUTE NUMPY
for kind in "raw 0" "znorm 1"; do
  read -r name z <<<"$kind"
  [[ " $KINDS " == *" $name "* ]] || continue
  make_db "$name" "$z" 2
  make_db "$name.npy" "$z" 2 npy
  now start
  "$BUILD/bench/vintrel_brute" --db "$DBROOT/$name/" --pages 2 --k 10,1000 --ids "$WORK/$name.brute" \
    >"$WORK/$name.brute.out" || die "the brute force failed on $name"
  now end
  BRUTE[$name]=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
  sed "s/^/$name: /" "$WORK/$name.brute.out"
  if [[ $NUMPY_RUN == 1 ]]; then
    /usr/bin/python3 "$ROOT/bench/brute_numpy.py" --db "$DBROOT/$name.npy/" --pages 2 --k 10,1000 \
      >"$WORK/$name.numpy.out" || die "the numpy brute force failed on $name"
    sed "s/^/$name numpy: /" "$WORK/$name.numpy.out"
    NUMPY[$name]=$(awk '$1 == "compare" { print $3 }' "$WORK/$name.numpy.out")
  else
    NUMPY[$name]=0  # not run: its ratios read 0
  fi
  echo "$name: vintrel_brute ${BRUTE[$name]} s, numpy ${NUMPY[$name]} s"
  RANGE[$name.floor]=1e30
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
  for name in $KINDS; do
    cases "$machine" "$name" "default"
    [[ $machine == busy ]] && RUN_ENV=GOMP_SPINCOUNT=300000 cases "$machine" "$name" "default, spinning"
    cases "$machine" "$name" "--threads 1" --threads 1
  done
  stop_load
done
exit 0
