# Shared by the bench scripts. Source it after setting SCRIPT to the script's
# name; it sets ROOT (the clone) and BUILD (the bench build folder, $BENCH_BUILD
# when set).
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="${BENCH_BUILD:-$ROOT/build-bench}"  # BENCH_BUILD: another folder, for scripts run side by side

die() { echo "$SCRIPT: $*" >&2; exit 1; }

# Sets variable $1 to the time in seconds, from bash's own clock: a `date`
# process for each reading added its start to every run timed.
now() { printf -v "$1" '%s' "${EPOCHREALTIME/,/.}"; }

# need_whole NAME VALUE: stops the script unless VALUE is a positive whole number.
need_whole() { [[ "$2" =~ ^[1-9][0-9]*$ ]] || die "$1 must be a positive whole number, not \"$2\""; }

# build_bench [CMAKE_FLAG...]: builds vintrel and the bench tools in $BUILD
# (Release, no tests); on failure prints the end of the log and stops.
build_bench() {
  mkdir -p "$BUILD"
  local generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  if ! { cmake -S "$ROOT" -B "$BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVINTREL_BENCH=ON \
           -DVINTREL_TESTS=OFF "$@" && cmake --build "$BUILD" -j "$(nproc)"; } >"$BUILD/build.log" 2>&1; then
    tail -n 40 "$BUILD/build.log" >&2
    die "the build failed; see $BUILD/build.log"
  fi
}

# work_dirs NAME [KEPT]: sets WORK, a scratch folder removed at exit, and
# DATA, the folder for generated data (no trailing '/'): KEPT when given (a
# BENCH_DB or BENCH_REC value, left in place for later runs to reuse), else
# a folder in WORK. At exit the caller's function at_exit, if any, runs first.
work_dirs() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/vintrel_$1_XXXXXX") || die "cannot create a scratch folder"
  trap 'declare -F at_exit >/dev/null && at_exit; rm -rf "$WORK"' EXIT
  DATA="${2:-$WORK/data}"
  DATA="${DATA%/}"
  mkdir -p "$DATA" || die "cannot create $DATA"
}

# need_mpirun: stops the script without mpirun; else sets MPIRUN, the start of
# an mpirun command (add mpi_bind's binding for the ranks' thread count).
need_mpirun() {
  command -v mpirun >/dev/null || die "mpirun is missing (Debian packages openmpi-bin and libopenmpi-dev)"
  MPIRUN=(mpirun -q --oversubscribe)
  [[ $(id -u) -eq 0 ]] && MPIRUN+=(--allow-run-as-root)
}

# first_discords LABEL FILE: on the first call keeps FILE, a run's discord
# list, as $WORK/first and succeeds; later, stops the script when FILE differs
# from it, and fails otherwise (so the caller can tell the first run).
first_discords() {
  if [[ -f "$WORK/first" ]]; then
    cmp -s "$WORK/first" "$2" || die "$1 found other discords than the first run"
    return 1
  fi
  cp "$2" "$WORK/first"
}

# add_time LABEL START END: appends END - START (seconds, two decimals) to
# TIMES[LABEL] (an associative array of the caller's).
add_time() { TIMES[$1]+="$(awk -v s="$2" -v e="$3" 'BEGIN { printf "%.2f", e - s }') "; }

# mpi_bind THREADS: mpirun's binding for ranks of THREADS threads: a rank of
# one thread bound to a core (it starts faster and stays put), a rank of
# several left unbound so that its threads spread over the cores.
mpi_bind() { if (( $1 <= 1 )); then echo "--bind-to core"; else echo "--bind-to none"; fi; }

# median: the median of the numbers on standard input (blank-separated), then
# the smallest and the largest, each with two decimals.
median() {
  tr ' ' '\n' | grep . | sort -g |
    awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f %.2f %.2f", m, v[1], v[NR] }'
}

# print_medians REPEATS CONFIG...: for each "label|...|reference|..." config
# (label first, reference fourth), the median elapsed seconds of TIMES[label]
# (an associative array of the caller's), their range and the speed-up of the
# reference's median over it, one line each.
print_medians() {
  local repeats=$1 config label ref med low high refMed speedup
  shift
  echo "ranks x threads: median elapsed seconds of $repeats runs, their range, speed-up of the median over the reference"
  for config in "$@"; do
    IFS='|' read -r label _ _ ref _ <<<"$config"
    read -r med low high <<<"$(echo "${TIMES[$label]}" | median)"
    read -r refMed _ <<<"$(echo "${TIMES[$ref]}" | median)"
    speedup=$(awk -v a="$refMed" -v b="$med" 'BEGIN { printf "%.2f", a / b }')
    printf '%-22s median %7.2f s  range %7.2f .. %7.2f  speed-up over %-20s %s\n' "$label" "$med" "$low" "$high" \
      "$ref:" "$speedup"
  done
}
