#!/usr/bin/env bash
# Window mode of two builds, run for run: the same lines and files.
#
#   bench/compare_window_runs.sh OLD NEW        (two vintrel binaries)
#
# A change to the search internals must leave every answer as it was. The
# script makes small recordings as .npy files with Debian's /usr/bin/python3
# and numpy (a random walk; one at a level of 1e8 whose wiggles are small
# beside it, with a flat stretch, a spike and missing values; a repetitive beat with three raised beats; the first 50,000
# samples of scipy's ECG) and runs both builds on each at L 16, 100 and 360,
# steps 1 and 3, the default exclusion and twice it, 1 and 6 threads:
#  - -t 1 at a fixed range (just below the 5th event's distance): standard
#    output and error, and every report file, the same but for the times;
#  - --top 3 and --top 10 (--seed 3): the discord lines and the discord
#    report files the same (the rounds and their ranges may differ);
#  - -t 0 on the windows (one setting per recording): the same but for times;
# and the examples' recording as the README runs it (-t 1 -r 4, --top 2,
# -t 0 and -t 2 of three listed windows). Prints each case that
# differs (its outputs kept under $KEEP, default a scratch folder) and a
# count; exits 1 when any differs.
set -uo pipefail
SCRIPT=compare_window_runs
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

(($# == 2)) || die "usage: bench/compare_window_runs.sh OLD NEW"
OLD=$1
NEW=$2
[[ -x $OLD && -x $NEW ]] || die "both builds must be executable files"
PY=/usr/bin/python3
"$PY" -c 'import numpy, scipy' 2>/dev/null || die "$PY needs numpy and scipy (Debian: python3-numpy, python3-scipy)"
work_dirs compare_windows
KEEP=${KEEP:-$WORK/differing}
"$PY" - "$DATA" <<'EOF' || die "making the recordings failed"
import sys, warnings
import numpy as np
out = sys.argv[1]
rng = np.random.default_rng(11)
np.save(out + "/walk.npy", np.cumsum(rng.standard_normal(60000)))
x = 300 * np.cumsum(np.random.default_rng(12).standard_normal(50000))
x[1000:1400] = x[1000]
x[20000] += 50000
x[30000:30003] = np.nan
np.save(out + "/level.npy", x + 1e8)
i = np.arange(40000)
beat = np.exp(-((i % 90) - 30) ** 2 / 20.0) + 0.3 * np.sin(2 * np.pi * i / 90)
beat += 0.03 * np.random.default_rng(13).standard_normal(i.size)
for at in (7000, 19000, 31000):
    beat[at:at + 12] += 0.5
np.save(out + "/beats.npy", beat)
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    try:
        from scipy.datasets import electrocardiogram
        ecg = electrocardiogram()
    except Exception:
        import scipy.misc
        ecg = scipy.misc.electrocardiogram()
np.save(out + "/ecg.npy", np.asarray(ecg[:50000], dtype=np.float64))
EOF

# Times and the run's own folder are the only parts that may differ.
mask() {
  sed -E "s@$WORK/(old|new)/@F/@g; s/(Time spent: |Time to find discords: |Time to build sample: )[0-9.e+-]+/\1T/g; s/[0-9.]+ ?sec/Tsec/g"
}

cases=0
differing=0
# run KIND LABEL ARGS...: both builds with ARGS, each with a folder of its
# own for the reports (holding a copy of the examples' pages when $PAGES
# names them); KIND "all" compares every line and file, "top" the discords
# only.
run() {
  local kind=$1 label=$2 b bin f bad=""
  shift 2
  for b in old new; do
    bin=$OLD
    [[ $b == new ]] && bin=$NEW
    rm -rf "${WORK:?}/$b"
    mkdir -p "$WORK/$b"
    [[ -n ${PAGES:-} ]] && cp "$PAGES"/TS*.txt "$WORK/$b/"
    printf '2978\n500\n17\n' >"$WORK/$b/Output_indsNND.txt"
    "$bin" -f "$WORK/$b/" "$@" >"$WORK/$b/stdout" 2>"$WORK/$b/stderr"
    echo "exit $?" >>"$WORK/$b/stdout"
  done
  cases=$((cases + 1))
  if [[ $kind == top ]]; then
    for f in Output_discords.txt Output_discordinds_dists.txt; do
      cmp -s "$WORK/old/$f" "$WORK/new/$f" || bad+=" $f"
    done
    cmp -s <(sed -n '/^Threshold = /,$p' "$WORK/old/stdout" | tail -n +2) \
      <(sed -n '/^Threshold = /,$p' "$WORK/new/stdout" | tail -n +2) || bad+=" discord-lines"
  else
    for f in stdout stderr $(cd "$WORK/old" && ls Output_* 2>/dev/null); do
      cmp -s <(mask <"$WORK/old/$f") <(mask <"$WORK/new/$f") || bad+=" $f"
    done
  fi
  if [[ -n $bad ]]; then
    differing=$((differing + 1))
    echo "differs: $label:$bad"
    mkdir -p "$KEEP"
    cp -r "$WORK/old" "$KEEP/$cases-old"
    cp -r "$WORK/new" "$KEEP/$cases-new"
  fi
}

PAGES="$ROOT/examples/recording"
if [[ -f $PAGES/TS0.txt ]]; then
  for t in 1 4; do
    run all "examples -t 1 -r 4, $t threads" -t 1 -p 2 --window 100 -r 4 --threads "$t"
    run top "examples --top 2, $t threads" -t 1 -p 2 --window 100 --top 2 --seed 1 --threads "$t"
    run all "examples -t 0, $t threads" -t 0 -p 2 --window 100 -n 5901 -z 300 --seed 2 --threads "$t"
    run all "examples -t 2, $t threads" -t 2 -p 2 --window 100 --threads "$t"
  done
fi
PAGES=""
for rec in walk level beats ecg; do
  file="$DATA/$rec.npy"
  for L in 16 100 360; do
    for S in 1 3; do
      for E in $L $((2 * L)); do
        for t in 1 6; do
          args=(--recording "$file" --window "$L" --step "$S" --exclusion "$E" --threads "$t")
          r=$("$NEW" -t 1 -f "$WORK/" "${args[@]}" --top 5 --seed 2 2>/dev/null |
            awk '/^NNdist=/ { d = $0; sub(/NNdist=/, "", d) } END { printf "%.6g", d * 0.97 }')
          run all "$rec L $L step $S exclusion $E, $t threads, -r $r" -t 1 "${args[@]}" -r "$r"
          for K in 3 10; do
            run top "$rec L $L step $S exclusion $E, $t threads, --top $K" -t 1 "${args[@]}" --top "$K" --seed 3
          done
        done
      done
    done
  done
  run all "$rec -t 0" -t 0 --recording "$file" --window 100 -n 3000 -z 300 --seed 4 --threads 6
done
echo "cases $cases, differing $differing"
((differing == 0))
