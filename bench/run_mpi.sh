#!/usr/bin/env bash
# Timings of -t 1 over MPI ranks on a generated database.
#
#   bench/run_mpi.sh [SERIES] [PAGES] [REPEATS]     (defaults 1000000, 120 and 3)
#   FORMAT=npy bench/run_mpi.sh 10000000 120 3      # .npy pages (vintrel_gendb --format npy)
#
# Builds vintrel and vintrel-mpi in build-bench/ (Release, VINTREL_MPI=ON),
# generates SERIES plain random walks of length 128 (no families, no planted
# anomalies) in PAGES pages (into a temporary folder, or into $BENCH_DB,
# reused when it holds the same database), takes the range of the 10th
# discord ($RANGE when set; else from a -t 0 estimate, lowered until -t 1
# finds ten), then times -t 1 at that range:
#   - one vintrel process on 15 threads, and R = 1, 3, 5, 15 ranks x 15/R threads
#     and 2 ranks x 7 threads;
#   - R = 1, 2, 4, 8 ranks x 1 thread.
# Every MPI configuration runs twice: under plain mpirun, and with
# "--mca pml ob1" (label "ob1"). On one machine OpenMPI takes the ob1 layer
# (shared memory between the ranks) either way; naming it spares every rank
# the probing of the network layers (cm with its psm, psm2 and ofi
# transports) in MPI_Init. On a cluster that needs another layer, leave it
# out. The fixed cost of a job, `mpirun -np R vintrel-mpi --version` (MPI
# started and ended, no search), is timed for R = 1 and 8 in both settings.
# Every configuration runs REPEATS times, the configurations in turn within a
# repeat, and one line per configuration gives the median elapsed seconds,
# their range, and the median's ratio to its reference (one process on 15
# threads; one rank on one thread in the same setting). Every run's discord
# list is compared with the first run's. Figures only: it judges none of
# them. PAGES divisible by 1, 2, 3, 4, 5, 8 and 15 (120) gives every rank the
# same share.
set -uo pipefail

SERIES=${1:-1000000}
PAGES=${2:-120}
REPEATS=${3:-3}
SCRIPT=run_mpi
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

need_whole SERIES "$SERIES"
need_whole PAGES "$PAGES"
need_whole REPEATS "$REPEATS"
FORMAT=${FORMAT:-txt}
[[ $FORMAT == txt || $FORMAT == npy ]] || die "FORMAT must be txt or npy, not \"$FORMAT\""
need_mpirun

build_bench -DVINTREL_MPI=ON
VINTREL="$BUILD/vintrel"
VINTREL_MPI="$BUILD/vintrel-mpi"
GENDB="$BUILD/bench/vintrel_gendb"

work_dirs mpi "${BENCH_DB:-}"
DB="$DATA/"
STAMP="${DB}gendb.txt"
WANT="series $SERIES pages $PAGES length 128 seed 1 families 0 anomalies 0 format $FORMAT"
if [[ -f "$STAMP" && "$(head -n 1 "$STAMP")" == "$WANT" && -f "${DB}TS$((PAGES - 1)).$FORMAT" ]]; then
  echo "database: reusing $DB"
else
  rm -f "${DB}"TS*.txt "${DB}"TS*.npy "$STAMP"
  "$GENDB" --out "$DB" --series "$SERIES" --pages "$PAGES" --length 128 --seed 1 --families 0 --anomalies 0 \
    --format "$FORMAT" >"$STAMP.tmp" || die "the generator failed"
  { echo "$WANT"; cat "$STAMP.tmp"; } >"$STAMP" && rm -f "$STAMP.tmp"
fi
echo "database: $SERIES series, $PAGES pages, $(cat "${DB}"TS*."$FORMAT" | wc -c) bytes of $FORMAT pages in $DB"

# The range of the 10th discord: its nearest-neighbour distance.
if [[ -z "${RANGE:-}" ]]; then
  Z=2000
  (( SERIES < Z )) && Z=$SERIES
  r=$("$VINTREL" -t 0 -f "$DB" -p "$PAGES" -n "$SERIES" -z "$Z" --seed 1 | awk -F' = ' '/^Threshold = / { print $2 }')
  [[ -n "$r" ]] || die "-t 0 printed no threshold"
  while :; do
    "$VINTREL" -t 1 -f "$DB" -p "$PAGES" -r "$r" >/dev/null || die "-t 1 at $r failed"
    found=$(wc -l <"${DB}Output_discordinds_dists.txt")
    echo "range: $found discords at $r"
    (( found >= 10 )) && break
    r=$(awk -v r="$r" 'BEGIN { printf "%.6g", r * 0.93 }')
  done
  RANGE=$(awk -F'\t' 'NR == 10 { print $2 }' "${DB}Output_discordinds_dists.txt")
fi
echo "range: $RANGE (the 10th discord's distance)"

# label|ranks|threads|reference|setting; ranks 0 is one plain vintrel
# process, threads 0 the fixed cost alone (--version).
CONFIGS=("process x 15|0|15|process x 15|")
for setting in "" ob1; do
  tag=${setting:+ $setting}
  CONFIGS+=("1 x 15$tag|1|15|process x 15|$setting" "2 x 7$tag|2|7|process x 15|$setting"
            "3 x 5$tag|3|5|process x 15|$setting"
            "5 x 3$tag|5|3|process x 15|$setting" "15 x 1$tag|15|1|process x 15|$setting"
            "1 x 1$tag|1|1|1 x 1$tag|$setting" "2 x 1$tag|2|1|1 x 1$tag|$setting"
            "4 x 1$tag|4|1|1 x 1$tag|$setting" "8 x 1$tag|8|1|1 x 1$tag|$setting"
            "1 rank --version$tag|1|0|1 rank --version$tag|$setting"
            "8 ranks --version$tag|8|0|1 rank --version$tag|$setting")
done
declare -A TIMES
for (( rep = 1; rep <= REPEATS; rep++ )); do
  for config in "${CONFIGS[@]}"; do
    IFS='|' read -r label ranks threads _ setting <<<"$config"
    command=("$VINTREL")
    extra=()
    [[ "$setting" == ob1 ]] && extra=(--mca pml ob1)
    (( ranks > 0 )) && command=("${MPIRUN[@]}" $(mpi_bind "$threads") "${extra[@]}" -np "$ranks" "$VINTREL_MPI")
    args=(-t 1 -f "$DB" -p "$PAGES" -r "$RANGE" -d 10 --threads "$threads")
    (( threads == 0 )) && args=(--version)
    now start
    "${command[@]}" "${args[@]}" >"$WORK/out" 2>"$WORK/err" || die "$label failed: $(head -n 1 "$WORK/err")"
    now end
    (( threads == 0 )) || first_discords "$label" "${DB}Output_discordinds_dists.txt"
    add_time "$label" "$start" "$end"
  done
  echo "repeat $rep of $REPEATS done"
done

print_medians "$REPEATS" "${CONFIGS[@]}"
exit 0
