#!/usr/bin/env bash
# End-to-end timings of vintrel on a generated database.
#
#   bench/run_end_to_end.sh [SERIES] [PAGES]      (defaults 1000000 and 10)
#
# Builds vintrel and the benchmarks in build-bench/ (Release), generates a
# random-walk database of SERIES series of length 128 in PAGES pages (into a
# temporary folder, or into $BENCH_DB, reused when it already holds the same
# database), then runs -t 0, -t 1 and -t 2 under /usr/bin/time -v, at
# --threads 1 and at the default thread count, and prints one line per run:
# run type, threads, elapsed seconds, peak resident memory in MiB. It prints
# figures only and judges none of them. $VINTREL_BIN, when set, names the
# vintrel binary to time instead of the one built here.
set -uo pipefail

SERIES=${1:-1000000}
PAGES=${2:-10}
SCRIPT=run_end_to_end
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"


need_whole SERIES "$SERIES"
need_whole PAGES "$PAGES"
(( PAGES <= SERIES )) || die "PAGES ($PAGES) is more than SERIES ($SERIES)"

if [[ ! -x /usr/bin/time ]]; then
  echo "/usr/bin/time is missing (Debian package \"time\")"
  if [[ $(id -u) -eq 0 ]]; then
    echo "installing it with apt-get"
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time; } >&2 \
      || die "apt-get could not install the package \"time\""
  else
    die "install it (apt-get install time) or run as root"
  fi
fi

# Build.
build_bench
VINTREL="${VINTREL_BIN:-$BUILD/vintrel}"
GENDB="$BUILD/bench/vintrel_gendb"
BENCH="$BUILD/bench/vintrel_bench"

work_dirs e2e "${BENCH_DB:-}"

# Database.
DB="$DATA/"
STAMP="${DB}gendb.txt"
WANT="series $SERIES pages $PAGES length 128 seed 1"
if [[ -f "$STAMP" && "$(head -n 1 "$STAMP")" == "$WANT" && -f "${DB}TS$((PAGES - 1)).txt" ]]; then
  echo "database: reusing $DB"
else
  rm -f "${DB}"TS*.txt "$STAMP"
  now start
  "$GENDB" --out "$DB" --series "$SERIES" --pages "$PAGES" --length 128 --seed 1 >"$STAMP.tmp" \
    || die "the generator failed"
  now end
  { echo "$WANT"; cat "$STAMP.tmp"; } >"$STAMP" && rm -f "$STAMP.tmp"
  awk -v s="$start" -v e="$end" -v db="$DB" 'BEGIN { printf "database: generated in %.2f s into %s\n", e - s, db }'
fi
DB_BYTES=0
for (( k = 0; k < PAGES; k++ )); do
  DB_BYTES=$(( DB_BYTES + $(stat -c %s "${DB}TS$k.txt") ))
done
echo "database: $SERIES series, $PAGES pages, $DB_BYTES bytes"

# Index file of -t 2: the planted anomalies, then evenly spaced series, 100 in all.
{
  awk '/^planted / { print $NF }' "$STAMP"
  for (( i = 0; i < 100; i++ )); do echo $(( i * SERIES / 100 )); done
} | sort -n -u | head -n 100 >"${DB}Output_indsNND.txt"

# Read+parse baseline: -t 1 reads the database twice; the loadPageOf benchmark
# gives the rate of reading and parsing one page.
baseline() {
  local name=$1 json
  json=$(mktemp)
  if "$BENCH" --benchmark_filter="^loadPageOf/threads:$name/" --benchmark_repetitions=3 \
       --benchmark_report_aggregates_only=true --benchmark_format=json >"$json" 2>/dev/null; then
    awk -v bytes="$DB_BYTES" -v name="$name" '
      /"aggregate_name": "median"/ { median = 1 }
      median && /"bytes_per_second"/ { gsub(/[,]/, "", $2); rate = $2; median = 0 }
      END { if (rate > 0) printf "baseline  threads=%-7s read+parse twice %8.2f s  (loadPageOf median %.1f MB/s)\n",
                                  name, 2 * bytes / rate, rate / 1e6 }' "$json"
  else
    echo "baseline  threads=$name  the parser benchmark failed"
  fi
  rm -f "$json"
}

# Runs vintrel under /usr/bin/time -v and prints its line. Sets RUN_OUT to
# the file holding the run's standard output.
timed_run() {
  local label=$1 threads=$2
  shift 2
  local tag="${label// /}_$threads"
  RUN_OUT="$WORK/$tag.out"
  local err="$WORK/$tag.err" tv="$WORK/$tag.time" rc=0
  /usr/bin/time -v -o "$tv" "$VINTREL" "$@" >"$RUN_OUT" 2>"$err" || rc=$?
  local elapsed rss
  elapsed=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($NF, p, ":"); s = 0;
                         for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s }' "$tv")
  rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $NF / 1024 }' "$tv")
  local status=""
  (( rc == 0 )) || status="  (exit $rc: $(head -n 1 "$err"))"
  printf '%-5s threads=%-7s elapsed %8s s  peak RSS %8s MiB%s\n' "$label" "$threads" "$elapsed" "$rss" "$status"
  return $rc
}


Z=2000
(( SERIES < Z )) && Z=$SERIES
for threads in 1 default; do
  flags=()
  [[ $threads == 1 ]] && flags=(--threads 1)
  baseline "$threads"
  threshold=""
  if timed_run "-t 0" "$threads" -t 0 -f "$DB" -n "$SERIES" -z "$Z" -p "$PAGES" --seed 1 "${flags[@]}"; then
    threshold=$(awk -F' = ' '/^Threshold = / { t = $2 } END { print t }' "$RUN_OUT")
  fi
  if [[ -n "$threshold" ]]; then
    echo "-t 0  threads=$threads threshold $threshold"
    timed_run "-t 1" "$threads" -t 1 -f "$DB" -r "$threshold" -p "$PAGES" -d 10 "${flags[@]}"
  else
    echo "-t 1  threads=$threads skipped: -t 0 printed no \"Threshold = \" line"
  fi
  timed_run "--top" "$threads" -t 1 -f "$DB" -p "$PAGES" --top 10 --seed 1 "${flags[@]}"
  timed_run "-t 2" "$threads" -t 2 -f "$DB" -p "$PAGES" "${flags[@]}"
done

# Window mode: a 10,000,000-sample random walk, L = 128, against the plain
# O(n^2) computation on its first 1,000,000 samples (bench/run_windows.sh).
VINTREL_BIN="$VINTREL" "$ROOT/bench/run_windows.sh" 10000000 1000000
exit 0
