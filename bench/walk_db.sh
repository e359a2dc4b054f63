# Shell helpers of the benchmark scripts on plain random walks, sourced by
# run_hard_cases.sh and run_top.sh. They use the caller's die, BUILD, DBROOT
# and SERIES.

# Count, median, lowest and highest of the numbers on stdin: "N M A B".
summary() {
  sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                      printf "%s %.3f %.3f %.3f", NR, m, v[1], v[NR] }'
}

# Generates database $1 of SERIES plain random walks of 128 values in $3
# pages (z-normalised when $2 is 1) into DBROOT/$1/, unless it is there;
# as .npy pages of the same values when $4 is npy.
make_db() {
  local db="$DBROOT/$1/" z=$2 pages=$3 format=${4:-txt}
  local want="series $SERIES pages $3 families 0 znormalise $2 seed 1 format $format"
  mkdir -p "$db" || die "cannot create $db"
  if [[ -f "${db}gendb.txt" && "$(cat "${db}gendb.txt")" == "$want" ]]; then
    echo "database $1: reusing $db"
    return
  fi
  rm -f "${db}"TS*.txt "${db}"TS*.npy "${db}gendb.txt"
  "$BUILD/bench/vintrel_gendb" --out "$db" --series "$SERIES" --pages "$pages" --families 0 --anomalies 0 \
    --znormalise "$z" --seed 1 --format "$format" >/dev/null || die "the generator failed"
  echo "$want" >"${db}gendb.txt"
  echo "database $1: generated into $db"
}
