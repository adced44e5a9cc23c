#!/usr/bin/env bash
# Runs one benchmark of bench/iterator_bench.cpp on several builds side by side: each cell
# (build x thread count) in a fresh process, the cells of a round in random order, so that
# a change of load hits every build alike. Each build is a git revision, built once in
# Release from that revision's sources with this checkout's bench/ (so every build runs the
# same benchmark code), "." for this checkout as it is, or the path of an iterator_bench
# program already built (run as it is, with its own benchmark code).
#
#   bench/compare_builds.sh [-b BENCHMARK] [-t "1 2 4 8"] [-r ROUNDS] [-o DIR] BUILD...
#   e.g. bench/compare_builds.sh -r 10 5ec4ea4 1e3e428 .
#
# BENCHMARK is BM_iterator_light (the default; its spin_cores are the cores that as many
# threads doing nothing but spinning got right after each run) or
# BM_iterator_lazy_one_product (threads 1 and 2; its model file is written once, so the
# peak memory is that of the reading alone). Revisions are unpacked into DIR (default
# build-compare/) and built in their build-bench/ (JOBS=4 compiler jobs), this checkout in
# build-bench/; every run's figures go to DIR/runs.tsv; the medians per build and thread
# count are printed at the end, with the load before each round.
set -euo pipefail
cd "$(dirname "$0")/.."

benchmark=BM_iterator_light
threads="1 2 4 8"
rounds=5
out=build-compare
while getopts "b:t:r:o:" opt; do
  case $opt in
    b) benchmark=$OPTARG ;;
    t) threads=$OPTARG ;;
    r) rounds=$OPTARG ;;
    o) out=$OPTARG ;;
    *) sed -n '2,18p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { sed -n '2,18p' "$0"; exit 2; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=${JOBS:-4}

# The benchmark program of one build, built when missing.
program_of() {
  local build=$1 name src dir
  if [ -x "$build" ] && [ -f "$build" ]; then
    dir=$(dirname "$(dirname "$(realpath "$build")")")
    echo "$(basename "$(dirname "$dir")")-$(basename "$dir") $(realpath "$build")"
    return
  fi
  if [ "$build" = . ]; then
    name=worktree
    src=$PWD
  else
    name=$(git rev-parse --short "$build")
    src=$out/src-$name
    if [ ! -d "$src" ]; then
      mkdir -p "$src"
      git archive "$name" | tar -x -C "$src"
    fi
    cp bench/iterator_bench.cpp bench/bench_support.h "$src/bench/"
  fi
  # Inside the source tree, so that the compiler cache finds what other builds of the same
  # sources made.
  dir=$src/build-bench
  if [ ! -x "$dir/bench/iterator_bench" ] || [ "$build" = . ]; then
    {
      cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
        # The program and the test plugins it loads (kernels, schema, mapping).
        cmake --build "$dir" -j "$jobs" --target iterator_bench \
          $(ninja -C "$dir" -t targets all | sed -n 's#^\(test-plugins/[^:]*\.so\):.*#\1#p')
    } >"$out/cmake-$name.log" 2>&1 || return 1
  fi
  echo "$name $dir/bench/iterator_bench"
}

declare -A program
names=()
for build in "$@"; do
  line=$(program_of "$build") || { echo "building $build failed: see $out/cmake-*.log" >&2; exit 1; }
  read -r name path <<<"$line"
  program[$name]=$path
  names+=("$name")
done

extra=()
if [ "$benchmark" = BM_iterator_lazy_one_product ]; then
  model=$out/lazy-model.ifc
  [ -f "$model" ] || "${program[${names[0]}]}" --write_lazy_model="$model"
  extra=(--lazy_model="$model")
  [ "$threads" != "1 2 4 8" ] || threads="1 2"
fi

runs=$out/runs.tsv
printf 'round\tbuild\tthreads\tcounter\tvalue\n' >"$runs"
for round in $(seq 1 "$rounds"); do
  echo "round $round of $rounds, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
  cells=()
  for name in "${names[@]}"; do
    for t in $threads; do cells+=("$name $t"); done
  done
  while read -r name t; do
    json=$("${program[$name]}" "${extra[@]}" --benchmark_filter="^$benchmark/$t/" \
      --benchmark_format=json 2>/dev/null)
    python3 -c '
import json, sys
run = json.loads(sys.argv[1])["benchmarks"][0]
for key in ("real_time", "products_per_s", "speed_up", "spin_cores", "cpu_per_wall_thread",
            "cpu_us_per_product", "consumer_cpu_us_per_product", "peak_MB",
            "instances_parsed", "iterate_ms"):
    if key in run:
        print("\t".join([sys.argv[2], sys.argv[3], sys.argv[4], key, repr(run[key])]))
' "$json" "$round" "$name" "$t" >>"$runs"
  done < <(printf '%s\n' "${cells[@]}" | shuf)
done

python3 - "$runs" "${names[@]}" <<'EOF'
import collections, statistics, sys
runs, names = sys.argv[1], sys.argv[2:]
cells = collections.defaultdict(list)
with open(runs) as f:
    next(f)
    for line in f:
        _, build, threads, key, value = line.rstrip("\n").split("\t")
        cells[(int(threads), key, build)].append(float(value))
keys = sorted({k for (_, k, _) in cells})
for key in keys:
    print(f"\n{key} (median, min-max over rounds)")
    print("threads\t" + "\t".join(names))
    for t in sorted({t for (t, k, _) in cells if k == key}):
        row = []
        for b in names:
            v = cells.get((t, key, b), [])
            row.append(f"{statistics.median(v):.4g} ({min(v):.4g}-{max(v):.4g})" if v else "-")
        print(f"{t}\t" + "\t".join(row))
EOF
