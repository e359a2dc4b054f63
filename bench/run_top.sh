#!/usr/bin/env bash
# vintrel -t 1 --top 10 against -t 1 at the ideal range, on plain and
# z-normalised random walks.
#
#   bench/run_top.sh [SERIES] [REPS] [PAGES]      (defaults 1000000, 5 and 10)
#   BENCH_DB=/data/top/ bench/run_top.sh          # keep (and reuse) the databases there
#   FORMAT=npy bench/run_top.sh                   # .npy pages (vintrel_gendb --format npy)
#
# Builds build-bench/ (Release), generates two databases of SERIES plain
# random walks of 128 values in PAGES pages (vintrel_gendb --families 0
# --anomalies 0 --seed 1, the second with --znormalise 1). On each, a first
# --top 10 run gives the 10th largest nearest-neighbour distance; the ideal
# range is that distance less one unit of its sixth digit, just below it.
# Then REPS times, one after the other, --top 10 (--seed 1, 2, ... REPS: the
# start is an estimate from a random sample, and a sample may miss) and -t 1
# at the ideal range; every run's ten discords are checked against the first
# run's.
# Prints per database the median and range of both elapsed times, the ratio
# of the medians with its range over the pairs, and the rounds --top took.
# Figures only: nothing is judged against a target.
set -uo pipefail

SERIES=${1:-1000000}
REPS=${2:-5}
PAGES=${3:-10}
SCRIPT=run_top
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

need_whole SERIES "$SERIES"
need_whole REPS "$REPS"
need_whole PAGES "$PAGES"
FORMAT=${FORMAT:-txt}
[[ $FORMAT == txt || $FORMAT == npy ]] || die "FORMAT must be txt or npy, not \"$FORMAT\""
SUFFIX=""
[[ $FORMAT == npy ]] && SUFFIX=.npy
(( SERIES > 10 && PAGES <= SERIES )) || die "SERIES must be above 10 and at least PAGES"

build_bench
VINTREL="${VINTREL_BIN:-$BUILD/vintrel}"

work_dirs top "${BENCH_DB:-}"
DBROOT="$DATA"

# summary and make_db.
source "$ROOT/bench/walk_db.sh"

# Runs vintrel on database $1 with the other arguments; prints the elapsed
# seconds and keeps the run's stdout in $WORK/run.out and its ten discords'
# indices in $WORK/run.ids.
timed() {
  local db="$DBROOT/$1/" start end
  shift
  now start
  "$VINTREL" -f "$db" -p "$PAGES" "$@" >"$WORK/run.out" 2>"$WORK/run.err" \
    || { echo "vintrel $* failed: $(head -n 1 "$WORK/run.err")" >&2; return 1; }
  now end
  head -n 10 "${db}Output_discordinds_dists.txt" | cut -f 1 >"$WORK/run.ids"
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

for kind in "raw 0" "znorm 1"; do
  read -r name z <<<"$kind"
  name+=$SUFFIX
  make_db "$name" "$z" "$PAGES" "$FORMAT"
  timed "$name" -t 1 --top 10 --seed 1 >/dev/null || die "the first --top run failed on $name"
  cp "$WORK/run.ids" "$WORK/$name.ids"
  d10=$(sed -n '10p' "$DBROOT/$name/Output_discordinds_dists.txt" | cut -f 2)
  # One unit of the sixth significant digit below the 10th distance.
  ideal=$(awk -v d="$d10" 'BEGIN { e = int(log(d) / log(10)); if (10 ^ e > d) e--; u = 10 ^ (e - 5);
                                   printf "%.*g\n", 6, (int(d / u + 0.5) - 1) * u }')
  echo "$name: 10th nearest-neighbour distance $d10, ideal range $ideal"
  top_times="" ideal_times="" ratios="" rounds=""
  for (( i = 0; i < REPS; i++ )); do
    t=$(timed "$name" -t 1 --top 10 --seed $(( i + 1 ))) || die "--top failed on $name"
    cmp -s "$WORK/run.ids" "$WORK/$name.ids" || die "--top 10 on $name found other discords"
    rounds+="$(grep -c '^Round [0-9]*: range ' "$WORK/run.out") "
    u=$(timed "$name" -t 1 -r "$ideal" -d 10) || die "-t 1 failed on $name"
    cmp -s "$WORK/run.ids" "$WORK/$name.ids" || die "-t 1 -r $ideal on $name found other discords"
    top_times+="$t"$'\n'
    ideal_times+="$u"$'\n'
    ratios+=$(awk -v a="$t" -v b="$u" 'BEGIN { printf "%.3f", a / b }')$'\n'
  done
  read -r n tm tlo thi <<<"$(printf '%s' "$top_times" | summary)"
  read -r _ im ilo ihi <<<"$(printf '%s' "$ideal_times" | summary)"
  read -r _ rm rlo rhi <<<"$(printf '%s' "$ratios" | summary)"
  printf '%-5s --top 10        median %7.3f s  range %7.3f .. %7.3f  (%d runs)  rounds %s\n' \
    "$name" "$tm" "$tlo" "$thi" "$n" "$rounds"
  printf '%-5s -t 1 -r %-8s median %7.3f s  range %7.3f .. %7.3f  (%d runs)\n' "$name" "$ideal" "$im" "$ilo" "$ihi" "$n"
  printf '%-5s --top / ideal   median %6.2fx  range %5.2f .. %5.2f (run by run)\n' "$name" "$rm" "$rlo" "$rhi"
done
exit 0
