# Shared by the bench scripts. Source it after setting SCRIPT to the script's
# name; it sets ROOT (the clone) and BUILD (the bench build folder).
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build-bench"

die() { echo "$SCRIPT: $*" >&2; exit 1; }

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
