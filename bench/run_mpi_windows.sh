#!/usr/bin/env bash
# Timings of window mode over MPI ranks on a generated recording.
#
#   bench/run_mpi_windows.sh [SAMPLES] [REPEATS]     (defaults 1000000 and 5)
#
# Builds vintrel and vintrel-mpi in build-bench/ (Release, VINTREL_MPI=ON),
# generates a random-walk recording of SAMPLES samples (vintrel_genrec, seed
# 1, one value a line; into a temporary folder, or into $BENCH_REC, reused
# when it holds the same recording) and writes the same values as a float32
# .npy file beside it. Then, with windows of L = 128 at step 1, it times
# --top 3 --seed 1 of the text recording:
#   - one vintrel process on 15 threads, and R = 1, 3, 5 ranks x 15/R threads;
#   - R = 1, 2, 4 ranks x 1 thread;
#   - the same R = 4 x 1 and one rank x 1 of the .npy recording, where a
#     rank passes over the samples before its windows unread;
# and one -t 0 run of one process on one thread that draws 2 windows, which
# reads the text recording once through (the cost a text adds for each rank
# before its windows, and for rank 0's count of the windows).
# Every configuration runs REPEATS times, the configurations in turn within a
# repeat; one line per configuration gives the median elapsed seconds, their
# range, and the median's ratio to its reference. Every run's discords are
# compared with the first run's. Figures only: it judges none of them.
set -uo pipefail

SAMPLES=${1:-1000000}
REPEATS=${2:-5}
L=128
SCRIPT=run_mpi_windows
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

need_whole SAMPLES "$SAMPLES"
need_whole REPEATS "$REPEATS"
(( SAMPLES > 2 * L )) || die "SAMPLES must be above $((2 * L))"
need_mpirun
command -v python3 >/dev/null || die "python3 is missing (it writes the .npy file)"

build_bench -DVINTREL_MPI=ON
VINTREL="$BUILD/vintrel"
VINTREL_MPI="$BUILD/vintrel-mpi"
GENREC="$BUILD/bench/vintrel_genrec"

work_dirs mpi_windows "${BENCH_REC:-}"
REC_DIR="$DATA"
REC="$REC_DIR/recording.txt"
NPY="$REC_DIR/recording.npy"
STAMP="$REC_DIR/recording.stamp"
WANT="samples $SAMPLES seed 1 npy"
if [[ -f "$STAMP" && "$(cat "$STAMP")" == "$WANT" && -f "$REC" && -f "$NPY" ]]; then
  echo "recording: reusing $REC"
else
  "$GENREC" --out "$REC" --samples "$SAMPLES" --seed 1 >/dev/null || die "the generator failed"
  # The text's values as float32, in a version 1.0 .npy file.
  python3 - "$REC" "$NPY" <<'EOF' || die "cannot write the .npy file"
import array, sys
values = array.array('f', (float(line) for line in open(sys.argv[1])))
header = "{'descr': '<f4', 'fortran_order': False, 'shape': (%d,), }" % len(values)
header += ' ' * ((64 - (10 + len(header) + 1) % 64) % 64) + '\n'
with open(sys.argv[2], 'wb') as out:
    out.write(b'\x93NUMPY\x01\x00' + len(header).to_bytes(2, 'little') + header.encode())
    values.tofile(out)
EOF
  echo "$WANT" >"$STAMP"
fi
WINDOWS=$((SAMPLES - L + 1))
echo "recording: $SAMPLES samples ($(stat -c %s "$REC") bytes as text, $(stat -c %s "$NPY") as .npy), L=$L"

# label|ranks|threads|reference|recording; ranks 0 is one plain vintrel process.
CONFIGS=("process x 15|0|15|process x 15|text" "1 x 15|1|15|process x 15|text" "3 x 5|3|5|process x 15|text"
         "5 x 3|5|3|process x 15|text" "1 x 1|1|1|1 x 1|text" "2 x 1|2|1|1 x 1|text" "4 x 1|4|1|1 x 1|text"
         "npy 1 x 1|1|1|npy 1 x 1|npy" "npy 4 x 1|4|1|npy 1 x 1|npy" "read once|0|1|1 x 1|read")
declare -A TIMES
for (( rep = 1; rep <= REPEATS; rep++ )); do
  for config in "${CONFIGS[@]}"; do
    IFS='|' read -r label ranks threads _ kind <<<"$config"
    command=("$VINTREL")
    (( ranks > 0 )) && command=("${MPIRUN[@]}" $(mpi_bind "$threads") -np "$ranks" "$VINTREL_MPI")
    run=(-t 1 --top 3 --seed 1)
    [[ $kind == read ]] && run=(-t 0 -n "$WINDOWS" -z 2 --seed 1)
    place=(--recording "$REC")
    [[ $kind == npy ]] && place=(--recording "$NPY")
    now start
    "${command[@]}" -f "$WORK/" "${place[@]}" --window "$L" "${run[@]}" --threads "$threads" >"$WORK/out" \
      2>"$WORK/err" || die "$label failed: $(head -n 1 "$WORK/err")"
    now end
    if [[ $kind != read ]] && first_discords "$label" "$WORK/Output_discordinds_dists.txt"; then
      echo "discords: $(cut -f 1 "$WORK/first" | tr '\n' ' ')"
    fi
    add_time "$label" "$start" "$end"
  done
  echo "repeat $rep of $REPEATS done"
done

print_medians "$REPEATS" "${CONFIGS[@]}"
exit 0
