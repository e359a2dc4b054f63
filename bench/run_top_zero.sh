#!/usr/bin/env bash
# vintrel -t 1 --top K when the K-th largest nearest-neighbour distance is 0,
# against -t 1 -r 0.001 on the same data.
#
#   bench/run_top_zero.sh [SCALE] [REPS]          (defaults 10 and 5)
#   OLD_VINTREL=/path/to/vintrel bench/run_top_zero.sh 1 3   # also time another build
#
# Builds build-bench/ (Release) and writes two inputs, SCALE times the sizes
# they were reported at: a recording of 20000 x SCALE zeros (one a line),
# searched with --window 100 --top 1, and a database of 40000 x SCALE series
# "1 2" and "3 4" alternating in 10 pages, searched with --top 1. REPS times,
# one after the other, --top 1 --seed 1, then -r 0.001 (and the OLD_VINTREL
# build's --top 1, when given); every --top run's discord list is checked
# against the first one's. Prints the median elapsed seconds of each, their
# range and the ratio of the --top median to the -r 0.001 one.
# Figures only: nothing is judged against a target.
set -uo pipefail

SCALE=${1:-10}
REPS=${2:-5}
SCRIPT=run_top_zero
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

need_whole SCALE "$SCALE"
need_whole REPS "$REPS"

build_bench
VINTREL="${VINTREL_BIN:-$BUILD/vintrel}"
OLD="${OLD_VINTREL:-}"
work_dirs top_zero

SAMPLES=$((20000 * SCALE))
SERIES=$((40000 * SCALE))
mkdir -p "$DATA/rec" "$DATA/db"
awk -v n="$SAMPLES" 'BEGIN { for (i = 0; i < n; ++i) print 0 }' >"$DATA/rec/zeros.txt"
awk -v n="$SERIES" -v p=10 -v d="$DATA/db" 'BEGIN {
  for (k = 0; k < p; ++k) {
    f = d "/TS" k ".txt"
    for (i = k * n / p; i < (k + 1) * n / p; ++i) print ((i % 2) ? "3 4" : "1 2") > f
    close(f)
  }
}'

declare -A TIMES
# timed LABEL FOLDER ARGS...: runs vintrel (or $OLD for labels starting with
# "old") on FOLDER, adds its elapsed time to TIMES[LABEL].
timed() {
  local label=$1 folder=$2 bin="$VINTREL" start end
  shift 2
  [[ $label == old* ]] && bin="$OLD"
  now start
  "$bin" -t 1 -f "$folder/" "$@" >"$WORK/out" 2>"$WORK/err" || die "$label failed: $(tail -n 1 "$WORK/err")"
  now end
  add_time "$label" "$start" "$end"
}

for ((rep = 1; rep <= REPS; ++rep)); do
  timed "recording --top 1" "$DATA/rec" --recording "$DATA/rec/zeros.txt" --window 100 --top 1 --seed 1
  [[ -f "$WORK/first_rec" ]] && { cmp -s "$WORK/first_rec" "$DATA/rec/Output_discordinds_dists.txt" ||
    die "the recording's top 1 changed"; } || cp "$DATA/rec/Output_discordinds_dists.txt" "$WORK/first_rec"
  timed "recording -r 0.001" "$DATA/rec" --recording "$DATA/rec/zeros.txt" --window 100 -r 0.001
  [[ -n $OLD ]] && timed "old recording --top 1" "$DATA/rec" --recording "$DATA/rec/zeros.txt" --window 100 --top 1 \
    --seed 1
  timed "database --top 1" "$DATA/db" -p 10 --top 1 --seed 1
  [[ -f "$WORK/first_db" ]] && { cmp -s "$WORK/first_db" "$DATA/db/Output_discordinds_dists.txt" ||
    die "the database's top 1 changed"; } || cp "$DATA/db/Output_discordinds_dists.txt" "$WORK/first_db"
  timed "database -r 0.001" "$DATA/db" -p 10 -r 0.001
  [[ -n $OLD ]] && timed "old database --top 1" "$DATA/db" -p 10 --top 1 --seed 1
done

echo "$SAMPLES zeros (--window 100) and $SERIES series \"1 2\"/\"3 4\": median elapsed seconds of $REPS runs, range"
labels=("recording --top 1" "recording -r 0.001" "database --top 1" "database -r 0.001")
[[ -n $OLD ]] && labels+=("old recording --top 1" "old database --top 1")
for label in "${labels[@]}"; do
  read -r med low high <<<"$(echo "${TIMES[$label]}" | median)"
  printf '%-24s median %8.2f s  range %8.2f .. %8.2f\n' "$label" "$med" "$low" "$high"
done
for what in recording database; do
  read -r top _ <<<"$(echo "${TIMES[$what --top 1]}" | median)"
  read -r floor _ <<<"$(echo "${TIMES[$what -r 0.001]}" | median)"
  awk -v w="$what" -v a="$top" -v b="$floor" 'BEGIN { printf "%s: --top 1 takes %.2f times -r 0.001\n", w, a / b }'
done
echo "top 1 of the recording: $(cat "$WORK/first_rec")"
echo "top 1 of the database: $(cat "$WORK/first_db")"
