#!/usr/bin/env bash
# Window mode against the exact matrix profile, side by side, alternating.
#
#   bench/run_matrix_profile.sh [REPEATS]        (default 5)
#
# The matrix profile is ../shared/anchors/matrix_profile.cpp (the strongest
# exact alternative: every pair of windows once, O(1) each by the diagonal
# update), built here with its own flags into build-bench/. The recordings,
# as .npy files made by Debian's /usr/bin/python3 with numpy and scipy:
#   ecg   scipy's electrocardiogram (108,000 samples), L = 360
#   rw128 a random walk of 1,000,000 standard normal steps (seed 1), L = 128
#   rw1000 the same walk, L = 1000
# each at K = 1, 3 and 10 (--top K, step 1, the default exclusion L). Every
# repeat runs each case once with both programs, the order alternating from
# one repeat to the next, on $THREADS threads each (default 6). Both must
# give the same window starts, else the script stops. Prints, per case, the
# median elapsed seconds of each, their ranges, the median of the per-repeat
# ratios (matrix profile / vintrel) with its range, and the rounds vintrel
# took. $CASES (e.g. "ecg rw128") picks recordings; $VINTREL_BIN another build;
# $VINTREL_BEFORE, an earlier build, is timed in the same rotation (its
# starts checked too), for a before-and-after ratio.
set -uo pipefail

REPEATS=${1:-5}
THREADS=${THREADS:-6}
CASES=${CASES:-ecg rw128 rw1000}
SCRIPT=run_matrix_profile
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

need_whole REPEATS "$REPEATS"
need_whole THREADS "$THREADS"
ANCHOR_SRC="$ROOT/../shared/anchors/matrix_profile.cpp"
[[ -f "$ANCHOR_SRC" ]] || die "the matrix profile is missing: $ANCHOR_SRC"
PY=/usr/bin/python3
"$PY" -c 'import numpy, scipy' 2>/dev/null || die "$PY needs numpy and scipy (Debian: python3-numpy, python3-scipy)"

build_bench
VINTREL="${VINTREL_BIN:-$BUILD/vintrel}"
ANCHOR="$BUILD/matrix_profile"
g++ -O3 -march=native -fopenmp -std=c++17 -o "$ANCHOR" "$ANCHOR_SRC" 2>"$BUILD/matrix_profile.log" ||
  die "building the matrix profile failed; see $BUILD/matrix_profile.log"

work_dirs matrix_profile "${BENCH_REC:-}"
"$PY" - "$DATA" <<'EOF' || die "making the recordings failed"
import os, sys, warnings
import numpy as np
out = sys.argv[1]
if not os.path.exists(os.path.join(out, "ecg.npy")):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            from scipy.datasets import electrocardiogram
            x = electrocardiogram()
        except Exception:
            import scipy.misc
            x = scipy.misc.electrocardiogram()
    np.save(os.path.join(out, "ecg.npy"), np.asarray(x, dtype=np.float64))
if not os.path.exists(os.path.join(out, "walk.npy")):
    steps = np.random.default_rng(1).standard_normal(1000000)
    np.save(os.path.join(out, "walk.npy"), np.cumsum(steps))
EOF

recording_of() { case $1 in ecg) echo "$DATA/ecg.npy" ;; *) echo "$DATA/walk.npy" ;; esac; }
length_of() { case $1 in ecg) echo 360 ;; rw128) echo 128 ;; rw1000) echo 1000 ;; *) die "unknown case $1" ;; esac; }

declare -A TIMES RATIOS ROUNDS BEFORE
export OMP_NUM_THREADS=$THREADS
mkdir -p "$WORK/out"

# run_anchor FILE L K: times the matrix profile; its starts into $WORK/mp.starts.
run_anchor() {
  local start end
  now start
  "$ANCHOR" "$1" "$2" "$2" "$3" "$THREADS" >"$WORK/mp.out" 2>"$WORK/mp.err" || die "the matrix profile failed: $(tail -n 1 "$WORK/mp.err")"
  now end
  awk 'NF == 3 { print $2 }' "$WORK/mp.out" >"$WORK/mp.starts"
  ELAPSED=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
}

# run_vintrel FILE L K [BINARY]: times vintrel --top K; its starts into $WORK/vt.starts.
run_vintrel() {
  local start end
  now start
  "${4:-$VINTREL}" -t 1 -f "$WORK/out/" --recording "$1" --window "$2" --top "$3" --seed 1 --threads "$THREADS" \
    >"$WORK/vt.out" 2>"$WORK/vt.err" || die "vintrel failed: $(tail -n 1 "$WORK/vt.err")"
  now end
  awk -F: '/^Start:/ { print $2 }' "$WORK/vt.out" >"$WORK/vt.starts"
  ELAPSED=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
  VT_ROUNDS=$(grep -c '^Round [0-9]*: range' "$WORK/vt.out")
}

echo "threads $THREADS each, $REPEATS repeats, alternating; vintrel $VINTREL"
for ((rep = 1; rep <= REPEATS; rep++)); do
  for c in $CASES; do
    file=$(recording_of "$c")
    L=$(length_of "$c")
    for K in 1 3 10; do
      label="$c K=$K"
      order="anchor vintrel${VINTREL_BEFORE:+ before}"
      ((rep % 2)) || order=$(echo "$order" | tr ' ' '\n' | tac | tr '\n' ' ')
      before=""
      for who in $order; do
        if [[ $who == anchor ]]; then
          run_anchor "$file" "$L" "$K"
          mp=$ELAPSED
        elif [[ $who == vintrel ]]; then
          run_vintrel "$file" "$L" "$K"
          vt=$ELAPSED
          rounds=$VT_ROUNDS
          cp "$WORK/vt.starts" "$WORK/now.starts"
        else
          run_vintrel "$file" "$L" "$K" "$VINTREL_BEFORE"
          before=$ELAPSED
          cp "$WORK/vt.starts" "$WORK/before.starts"
        fi
      done
      cmp -s "$WORK/mp.starts" "$WORK/now.starts" ||
        die "$label: the starts differ: matrix profile $(tr '\n' ' ' <"$WORK/mp.starts"), vintrel $(tr '\n' ' ' <"$WORK/now.starts")"
      if [[ -n $before ]]; then
        cmp -s "$WORK/mp.starts" "$WORK/before.starts" || die "$label: the earlier build's starts differ"
        TIMES["$label before"]+="$before "
        BEFORE[$label]+="$(awk -v a="$before" -v b="$vt" 'BEGIN { printf "%.3f", a / b }') "
      fi
      TIMES["$label mp"]+="$mp "
      TIMES["$label vt"]+="$vt "
      RATIOS[$label]+="$(awk -v a="$mp" -v b="$vt" 'BEGIN { printf "%.3f", a / b }') "
      ROUNDS[$label]+="$rounds "
      echo "repeat $rep  $label: matrix profile $mp s, vintrel $vt s ($rounds rounds)${before:+, earlier build $before s}, same starts"
    done
  done
done

echo
echo "median elapsed seconds (range) of $REPEATS runs each; ratio: matrix profile / vintrel, median of the repeats (range)"
for c in $CASES; do
  for K in 1 3 10; do
    label="$c K=$K"
    read -r mpm mpl mph <<<"$(echo "${TIMES["$label mp"]}" | median)"
    read -r vtm vtl vth <<<"$(echo "${TIMES["$label vt"]}" | median)"
    read -r rm rl rh <<<"$(echo "${RATIOS[$label]}" | median)"
    printf '%-12s matrix profile %7.2f s (%.2f..%.2f)  vintrel %7.2f s (%.2f..%.2f)  ratio %6.2f (%.2f..%.2f)  rounds %s\n' \
      "$label" "$mpm" "$mpl" "$mph" "$vtm" "$vtl" "$vth" "$rm" "$rl" "$rh" "${ROUNDS[$label]}"
    if [[ -n ${VINTREL_BEFORE:-} ]]; then
      read -r bm bl bh <<<"$(echo "${TIMES["$label before"]}" | median)"
      read -r rm rl rh <<<"$(echo "${BEFORE[$label]}" | median)"
      printf '%-12s earlier build %7.2f s (%.2f..%.2f)  earlier / vintrel %6.2f (%.2f..%.2f)\n' "" "$bm" "$bl" "$bh" "$rm" "$rl" "$rh"
    fi
  done
done
exit 0
