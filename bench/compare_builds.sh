#!/bin/bash
# Runs every case with two builds of vintrel and compares what they leave:
# standard output, standard error, exit status and every file of the folder
# (the reports, the --plot figure and the --table file among them),
# time figures and the lock's process id masked. Each case runs with
# --threads 1 and with every thread; the vintrel-mpi cases need both builds
# made with -DVINTREL_MPI=ON and mpirun.
#
# Usage: bench/compare_builds.sh OLD_BUILD_DIR NEW_BUILD_DIR
# Prints each case that differs with the start of its diff, then
# "<n> runs compared, <m> differ".
set -u
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
work=$(mktemp -d)
data=$work/data
mkdir -p "$data"
# A database of 4 pages of 400 random walks of 48 values, one planted
# anomaly and an index file; a recording of 6000 samples as 3 pages, as a CSV
# row with a gap of missing values, and as an .npy file.
/usr/bin/python3 - "$data" <<'PY'
import os, sys
import numpy as np
os.chdir(sys.argv[1])
rng = np.random.default_rng(5)
os.makedirs('db')
for k in range(4):
    x = np.cumsum(rng.uniform(-1, 1, size=(400, 48)), axis=1)
    if k == 2:
        x[17] += np.sin(np.arange(48)) * 9
    with open(f'db/TS{k}.txt', 'w') as f:
        for row in x:
            f.write(' '.join('%.5f' % v for v in row) + '\n')
with open('db/Output_indsNND.txt', 'w') as f:
    f.write('5\n900\n17\n1599\n')
os.makedirs('rec')
r = np.cumsum(rng.uniform(-1, 1, size=6000))
r[3000:3040] += np.sin(np.arange(40)) * 6
with open('rec/rec.csv', 'w') as f:
    for i, v in enumerate(r):
        f.write(('' if 1000 <= i < 1010 else '%.5f' % v) + (',' if i + 1 < len(r) else '\n'))
np.save('rec/rec.npy', r)
for k in range(3):
    with open(f'rec/TS{k}.txt', 'w') as f:
        for v in r[k * 2000:(k + 1) * 2000]:
            f.write('%.5f\n' % v)
with open('rec/Output_indsNND.txt', 'w') as f:
    f.write('3\n2990\n100\n')
PY
mpirun=$(command -v mpirun)
# mpirun refuses root without this, and both builds would then leave its
# same refusal: runs that compare nothing.
mpiargs=(--oversubscribe)
[[ $(id -u) -eq 0 ]] && mpiargs+=(--allow-run-as-root)
cases=(
  "t0|db|1|-t 0 -f @ -p 4 -n 1600 -z 300 --seed 3"
  "t0 plot|db|1|-t 0 -f @ -p 4 -n 1600 -z 300 --seed 3 --plot @fig.svg"
  "t1 r6|db|1|-t 1 -f @ -p 4 -r 6"
  "t1 r12 d5|db|1|-t 1 -f @ -p 4 -r 12 -d 5"
  "t1 r100 none|db|1|-t 1 -f @ -p 4 -r 100"
  "t1 plot|db|1|-t 1 -f @ -p 4 -r 12 --plot @fig.svg"
  "top5|db|1|-t 1 -f @ -p 4 --top 5 --seed 2"
  "top5 hint|db|1|-t 1 -f @ -p 4 --top 5 -r 0.5 --seed 2"
  "top40 hint high|db|1|-t 1 -f @ -p 4 --top 40 -r 50 --seed 2"
  "top20 small memory|db|1|-t 1 -f @ -p 4 --top 20 -r 0 --max-memory 1 --seed 2"
  "top 2000|db|1|-t 1 -f @ -p 4 --top 2000 --seed 2"
  "top plot|db|1|-t 1 -f @ -p 4 --top 3 --seed 2 --plot @fig.svg"
  "t2|db|1|-t 2 -f @ -p 4"
  "t1 missing page|db|1|-t 1 -f @ -p 5 -r 6"
  "w t0|rec|1|-t 0 -f @ -p 3 --window 32 -n 5000 -z 400 --seed 3"
  "w t1|rec|1|-t 1 -f @ -p 3 --window 32 -r 3"
  "w top|rec|1|-t 1 -f @ -p 3 --window 32 --top 4 --seed 1"
  "w top step|rec|1|-t 1 -f @ -p 3 --window 40 --step 3 --top 4 --seed 1"
  "w top znorm0 excl|rec|1|-t 1 -f @ -p 3 --window 24 --znorm 0 --exclusion 8 --top 5 --seed 1"
  "w csv top|rec|1|-t 1 -f @ -p 1 --recording @rec.csv --window 32 --top 4 --seed 1"
  "w csv t1|rec|1|-t 1 -f @ -p 1 --recording @rec.csv --window 32 -r 2"
  "w csv t0|rec|1|-t 0 -f @ -p 1 --recording @rec.csv --window 32 -n 5000 -z 500 --seed 1"
  "w npy top|rec|1|-t 1 -f @ -p 1 --recording @rec.npy --window 50 --top 3 --seed 1"
  "w t2|rec|1|-t 2 -f @ -p 3 --window 32"
  "w csv t2|rec|1|-t 2 -f @ -p 1 --recording @rec.csv --window 32"
  "w plot|rec|1|-t 1 -f @ -p 3 --window 32 --top 3 --seed 1 --plot @fig.svg"
  "mpi1 t0|db|mpi1|-t 0 -f @ -p 4 -n 1600 -z 300 --seed 3"
  "mpi3 t0|db|mpi3|-t 0 -f @ -p 4 -n 1600 -z 300 --seed 3"
  "mpi1 t1|db|mpi1|-t 1 -f @ -p 4 -r 6"
  "mpi3 t1|db|mpi3|-t 1 -f @ -p 4 -r 6"
  "mpi3 top|db|mpi3|-t 1 -f @ -p 4 --top 5 --seed 2"
  "mpi3 top small memory|db|mpi3|-t 1 -f @ -p 4 --top 20 -r 0 --max-memory 1 --seed 2"
  "mpi1 top|db|mpi1|-t 1 -f @ -p 4 --top 5 --seed 2"
  "mpi3 t2|db|mpi3|-t 2 -f @ -p 4"
  "mpi3 w top|rec|mpi3|-t 1 -f @ -p 3 --window 32 --top 4 --seed 1"
  "mpi3 w t1|rec|mpi3|-t 1 -f @ -p 3 --window 32 -r 3"
  "mpi3 w t0|rec|mpi3|-t 0 -f @ -p 3 --window 32 -n 5000 -z 400 --seed 3"
  "mpi1 w t2|rec|mpi1|-t 2 -f @ -p 3 --window 32"
  "t0 table|db|1|-t 0 -f @ -p 4 -n 1600 -z 300 --seed 3 --table @t.csv"
  "t1 table plot|db|1|-t 1 -f @ -p 4 -r 6 --table @t.json --plot @fig.svg"
  "top table|db|1|-t 1 -f @ -p 4 --top 5 --seed 2 --table @t.csv"
  "top table stdout|db|1|-t 1 -f @ -p 4 --top 5 --seed 2 --table /dev/stdout"
  "top 2000 plot table|db|1|-t 1 -f @ -p 4 --top 2000 --seed 2 --plot @fig.svg --table @t.json"
  "t2 table|db|1|-t 2 -f @ -p 4 --table @t.json"
  "t2 missing page|db|1|-t 2 -f @ -p 5"
  "t0 missing page|db|1|-t 0 -f @ -p 5 -n 1600 -z 300 --seed 3"
  "w t0 plot table|rec|1|-t 0 -f @ -p 3 --window 32 -n 5000 -z 400 --seed 3 --plot @fig.svg --table @t.csv"
  "w t1 plot table rate|rec|1|-t 1 -f @ -p 3 --window 32 -r 3 --rate 360 --plot @fig.svg --table @t.csv"
  "w csv top plot table|rec|1|-t 1 -f @ -p 1 --recording @rec.csv --window 32 --top 4 --seed 1 --plot @fig.svg --table @t.json"
  "w t2 table rate|rec|1|-t 2 -f @ -p 3 --window 32 --rate 100 --table @t.csv"
  "w missing recording|rec|1|-t 1 -f @ -p 1 --recording @none.csv --window 32 --top 4"
  "mpi3 top plot table|db|mpi3|-t 1 -f @ -p 4 --top 5 --seed 2 --plot @fig.svg --table @t.csv"
  "mpi3 t1 plot table|db|mpi3|-t 1 -f @ -p 4 -r 12 --plot @fig.svg --table @t.json"
  "mpi3 t0 table|db|mpi3|-t 0 -f @ -p 4 -n 1600 -z 300 --seed 3 --table @t.csv --plot @fig.svg"
  "mpi3 t2 table|db|mpi3|-t 2 -f @ -p 4 --table @t.csv"
  "mpi3 w top plot|rec|mpi3|-t 1 -f @ -p 3 --window 32 --top 4 --seed 1 --plot @fig.svg --table @t.csv"
  "mpi1 t1 plot|db|mpi1|-t 1 -f @ -p 4 -r 12 --plot @fig.svg"
  "mpi3 t1 missing page|db|mpi3|-t 1 -f @ -p 5 -r 6"
  "bad option|db|1|-t 1 -f @ -p 4 --range 3"
  "bad value|db|1|-t 1 -f @ -p 0 -r 3"
  "bad window|rec|1|-t 1 -f @ -p 3 --window 1 -r 3"
)
mask() { sed -E 's/(Time[^0-9]*|time[^0-9]*|Time spent: )[0-9.e+-]+/\1T/g'; }
differ=0; total=0
for c in "${cases[@]}"; do
  IFS='|' read -r name dir how args <<<"$c"
  for threads in 1 all; do
    for side in old new; do
      bin=$([ $side = old ] && echo "$old" || echo "$new")
      d=$work/$side
      rm -rf "$d"
      mkdir -p "$d"
      cp -r "$data/$dir" "$d/f"
      a=${args//@/$d/f/}
      [ $threads = 1 ] && a="$a --threads 1"
      case $how in
        1) (cd "$d" && "$bin/vintrel" $a >out 2>err; echo $? >rc) ;;
        mpi1) (cd "$d" && "$mpirun" "${mpiargs[@]}" -n 1 "$bin/vintrel-mpi" $a >out 2>err; echo $? >rc) ;;
        mpi3) (cd "$d" && "$mpirun" "${mpiargs[@]}" -n 3 "$bin/vintrel-mpi" $a >out 2>err; echo $? >rc) ;;
      esac
      sed -i "s|$d/|DIR/|g" "$d/out" "$d/err" "$d"/f/*
      for f in "$d"/out "$d"/err "$d"/f/*; do mask <"$f" >"$f.m" && mv "$f.m" "$f"; done
      [ -e "$d/f/.vintrel.lock" ] && echo PID >"$d/f/.vintrel.lock"
    done
    total=$((total + 1))
    if ! diff -r "$work/old" "$work/new" >"$work/diff.txt"; then
      differ=$((differ + 1)); echo "DIFFERS: $name ($threads threads)"; head -20 "$work/diff.txt"
    fi
  done
done
echo "$total runs compared, $differ differ"
rm -rf "$work"
