#!/usr/bin/env bash
# Window mode against the plain O(n^2) computation, in one run.
#
#   bench/run_windows.sh [SAMPLES] [PREFIX]      (defaults 10000000 and 1000000)
#
# Builds in build-bench/ (Release), generates a random-walk recording of
# SAMPLES samples (vintrel_genrec, seed 1; into a temporary folder, or into
# $BENCH_REC, reused when it holds the same recording), then with windows of
# L = 128 at step 1 and the default exclusion zone:
#  1. the plain computation (vintrel_brute_windows) of the top 3 discords of
#     the first PREFIX samples: its time, and the time extrapolated to the
#     whole recording by the square of the window counts;
#  2. vintrel -t 1 on the same prefix at a range just below the third
#     discord's distance, which must report the same three windows;
#  3. vintrel on the whole recording for its top 3 discords: with --top 3
#     (--seed 1 for its sample; its rounds are printed) when the build has
#     it, otherwise -t 1 at a range lowered by 5% a round from the prefix's
#     third distance until 3 discords are reported (every round is timed;
#     the last is the answer);
# each vintrel run under /usr/bin/time -v (elapsed, peak resident memory).
# Both sides use every hardware thread ($THREADS, when set, is given to both
# as --threads / OMP_NUM_THREADS). Prints figures only and judges none.
set -uo pipefail

SAMPLES=${1:-10000000}
PREFIX=${2:-1000000}
L=128
SCRIPT=run_windows
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

need_whole SAMPLES "$SAMPLES"
need_whole PREFIX "$PREFIX"
(( PREFIX <= SAMPLES && PREFIX > 2 * L )) || die "PREFIX must lie between $((2 * L)) and SAMPLES"
[[ -x /usr/bin/time ]] || die "/usr/bin/time is missing (Debian package \"time\")"

build_bench
VINTREL="${VINTREL_BIN:-$BUILD/vintrel}"
GENREC="$BUILD/bench/vintrel_genrec"
BRUTE="$BUILD/bench/vintrel_brute_windows"

work_dirs windows "${BENCH_REC:-}"
REC_DIR="$DATA"
REC="$REC_DIR/recording.txt"
STAMP="$REC_DIR/recording.stamp"
WANT="samples $SAMPLES seed 1"
if [[ -f "$STAMP" && "$(cat "$STAMP")" == "$WANT" && -f "$REC" ]]; then
  echo "recording: reusing $REC"
else
  "$GENREC" --out "$REC" --samples "$SAMPLES" --seed 1 >/dev/null || die "the generator failed"
  echo "$WANT" >"$STAMP"
fi
head -n "$PREFIX" "$REC" >"$WORK/prefix.txt"
echo "recording: $SAMPLES samples ($(stat -c %s "$REC") bytes), prefix $PREFIX samples, L=$L"

threads=()
if [[ -n "${THREADS:-}" ]]; then
  threads=(--threads "$THREADS")
  export OMP_NUM_THREADS=$THREADS
fi

# Runs vintrel under /usr/bin/time -v; prints its line; RUN_OUT is its stdout.
timed() {
  local label=$1
  shift
  RUN_OUT="$WORK/run.out"
  local tv="$WORK/run.time" rc=0
  mkdir -p "$WORK/out"
  /usr/bin/time -v -o "$tv" "$VINTREL" -f "$WORK/out/" --window "$L" "${threads[@]}" "$@" >"$RUN_OUT" 2>"$WORK/run.err" || rc=$?
  ELAPSED=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($NF, p, ":"); s = 0;
                         for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s }' "$tv")
  local rss
  rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $NF / 1024 }' "$tv")
  local ids
  ids=$(awk '/^Id:/ { sub(/^Id:/, ""); printf "%s ", $0 }' "$RUN_OUT" | cut -d' ' -f1-3)
  printf '%-30s elapsed %8s s  peak RSS %8s MiB  discords %s%s\n' "$label" "$ELAPSED" "$rss" "${ids:-none}" \
    "$( ((rc == 0)) || echo "  (exit $rc: $(head -n 1 "$WORK/run.err"))")"
}

# 1. The plain computation on the prefix.
"$BRUTE" --recording "$WORK/prefix.txt" --samples "$PREFIX" --window "$L" --top 3 >"$WORK/brute.out" ||
  die "the plain computation failed"
brute_s=$(awk '/^seconds / { print $2 }' "$WORK/brute.out")
brute_ids=$(awk '/^discord / { printf "%s ", $4 }' "$WORK/brute.out")
third=$(awk '/^discord 2 / { print $6 }' "$WORK/brute.out")
n_prefix=$((PREFIX - L + 1))
n_all=$((SAMPLES - L + 1))
extrapolated=$(awk -v s="$brute_s" -v a="$n_all" -v p="$n_prefix" 'BEGIN { printf "%.0f", s * (a / p) * (a / p) }')
echo "plain O(n^2), prefix          $brute_s s  discords ${brute_ids}(third at $third)"
echo "plain O(n^2), whole, by n^2   $extrapolated s"

# 2. vintrel on the prefix, just below the third distance.
r=$(awk -v t="$third" 'BEGIN { printf "%.6g", t * 0.9999 }')
timed "vintrel -t 1 prefix -r $r" -t 1 --recording "$WORK/prefix.txt" -r "$r"

# 3. vintrel on the whole recording.
if "$VINTREL" --help 2>/dev/null | grep -q -- '--top'; then
  timed "vintrel --top 3 whole" -t 1 --recording "$REC" --top 3 --seed 1
  total=$ELAPSED
  grep '^Round .*: [0-9]* discords' "$RUN_OUT" | sed 's/^/    /' 
else
  total=0
  for round in 1 2 3 4 5 6 7 8 9 10; do
    timed "vintrel -t 1 whole -r $r" -t 1 --recording "$REC" -r "$r"
    total=$(awk -v a="$total" -v b="$ELAPSED" 'BEGIN { printf "%.2f", a + b }')
    found=$(grep -c '^Id:' "$RUN_OUT")
    (( found >= 3 )) && break
    r=$(awk -v r="$r" 'BEGIN { printf "%.6g", r * 0.95 }')
  done
  echo "vintrel, all rounds           $total s"
fi
awk -v e="$extrapolated" -v t="$total" 'BEGIN { if (t > 0) printf "plain / vintrel               %.0fx\n", e / t }'
exit 0
