#!/usr/bin/env bash
# Builds parse_bench and the IFC4 schema plugin of another revision with this checkout's
# bench/ (and the test support it builds on), so that compare_reads.py runs the same
# benchmark code on every build:
#
#   bench/build_revision.sh REV DIR
#   e.g. bench/build_revision.sh 5ec4ea4 /work/wt/read-speed-5ec4ea4
#
# DIR becomes a detached worktree of REV (or is reused when it is one already); the build
# is DIR/build-rel (Release, JOBS=3 compiler jobs), printed last, ready to be named as
# NAME=DIR/build-rel on compare_reads.py's command line.
set -euo pipefail
[ $# -eq 2 ] || { sed -n '2,11p' "$0"; exit 2; }
rev=$1
dir=$(realpath -m "$2")
cd "$(dirname "$0")/.."
if [ ! -d "$dir" ]; then
  git worktree add --detach "$dir" "$rev" >&2
fi
rm -rf "$dir/bench"
cp -r bench "$dir/bench"
cp tests/support/schema_builder.h tests/support/schema_builder.cpp "$dir/tests/support/"
cp tests/plugins/schema_plugin.cpp "$dir/tests/plugins/"
cmake -S "$dir" -B "$dir/build-rel" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
cmake --build "$dir/build-rel" -j "${JOBS:-3}" --target parse_bench bench_schema_ifc4 >&2
echo "$dir/build-rel"
