#!/usr/bin/env python3
"""Reading a generated model by several builds side by side, as a user meets it.

Every run is a fresh process: parse_bench's peak child opens the model once by one road
(whole buffer, paged, lazy, memory block, or open and write back) and prints how long the
open took; fed_streamer_bench runs one of its benchmarks (the caller-fed streamer over a
generated model, one block or pages). Each round runs every build on every road once, in
a new random order, so load that comes and goes falls on all builds alike. The table
gives per road and build the median in-process time, the median wall and CPU time of the
process, the peak resident memory and, against the first build named, the ratio of the
medians and in how many rounds the build was faster.

Every read reports what it read (parse_bench's peak child: its instance count, the types
with instances and a digest of the instance ids per type; fed_streamer_bench: the
instances it streamed), and the builds must agree on it road by road: two builds that
read different instances (a schema plugin of one build that lacks declarations the other
has, say) do different work, and the script refuses to compare them. A build whose
parse_bench reports nothing of the kind is refused too: build it with this checkout's
benchmark code (bench/build_revision.sh).

With --cachegrind every build also reads every road once under cachegrind (instruction
counts do not depend on the machine's load) and the table gives instructions per
instance of the model.

  bench/compare_reads.py --size-mb 20 --rounds 15 --cachegrind \\
      before=/path/to/old/build-rel after=/path/to/new/build-rel

With --schema ifc4 the model is a synthetic IFC4 building read through the benchmarks'
schema plugin of the full IFC4 schema (1,173 declarations) instead of the small test schema.

Builds are build directories configured with -DCMAKE_BUILD_TYPE=Release and the
benchmarks; a build without fed_streamer_bench skips the fed roads. bench/build_revision.sh
builds another revision with this checkout's benchmark code.
"""

import argparse
import json
import os
import random
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time

PEAK_ROADS = ["whole", "paged", "lazy", "memory", "write"]
FED_ROADS = {"fed_block": "block", "fed_pages_4096": "pages_4096", "fed_pages_65536": "pages_65536"}


def generate(build, size_mb, schema):
    """A model file of about size_mb made by the build's generator: (path, instances)."""
    out = subprocess.run(
        [os.path.join(build, "bench", "parse_bench"), "--size_mb=%s" % size_mb, "--schema=" + schema,
         "--keep_file", "--benchmark_filter=^wc_l$"],
        capture_output=True, text=True, check=True)
    found = re.search(r"generated (\S+): [\d.]+ MB, (\d+) instances", out.stderr)
    if not found:
        sys.exit("no generated file reported:\n" + out.stderr)
    return found.group(1), int(found.group(2))


def command(build, road, path, size_mb, schema):
    if road in FED_ROADS:
        program = os.path.join(build, "bench", "fed_streamer_bench")
        if not os.path.exists(program):
            return None
        return [program, "--size_mb=%s" % size_mb, "--benchmark_format=json",
                "--benchmark_filter=^fed/generated_model/%s/" % FED_ROADS[road]]
    return [os.path.join(build, "bench", "parse_bench"), "--peak_child=" + road, "--peak_file=" + path,
            "--schema=" + schema]


def inner_seconds(road, stdout):
    """The time the process itself measured for the read, and its peak in MB."""
    if road in FED_ROADS:
        run = json.loads(stdout)["benchmarks"][0]
        factor = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run.get("time_unit", "ns")]
        return run["real_time"] * factor, run.get("peak_mb", 0.0)
    found = re.search(r"status=(\d+) peak_kb=(\d+) .* open_s=([\d.]+)", stdout)
    if not found or found.group(1) != "0":
        raise RuntimeError("the read failed: " + stdout)
    return float(found.group(3)), int(found.group(2)) / 1024.0


def what_was_read(road, stdout):
    """What the read says it read, to be compared across builds; None when it says nothing."""
    if road in FED_ROADS:
        run = json.loads(stdout)["benchmarks"][0]
        return "%d instances" % run["instances"] if "instances" in run else None
    found = re.search(r"read_instances=(\d+) read_types=(\d+) read_digest=([0-9a-f]+)", stdout)
    if not found:
        return None
    return "%s instances of %s types, digest %s" % found.groups()


def check_same_read(first_reads, name, road, read):
    """Ends the script when a build read what another build did not read on the same road:
    its time and peak are no figures of the same work."""
    if read is None:
        sys.exit("refusing to compare: build %s does not report what it read on road %s; build it with this "
                 "checkout's benchmark code (bench/build_revision.sh)" % (name, road))
    first_name, first_read = first_reads.setdefault(road, (name, read))
    if read != first_read:
        cause = ("each build generates its own model for the fed roads: do their generators differ?"
                 if road in FED_ROADS else "do the builds' schema plugins differ?")
        sys.exit("refusing to compare: the builds read different models on road %s\n  %s read %s\n  %s read %s\n(%s)"
                 % (road, first_name, first_read, name, read, cause))


def instructions(cmd):
    with tempfile.NamedTemporaryFile(suffix=".cg") as out_file:
        run = subprocess.run(["valgrind", "--tool=cachegrind", "--cache-sim=no",
                              "--cachegrind-out-file=" + out_file.name] + cmd,
                             capture_output=True, text=True, check=True)
    found = re.search(r"I\s+refs:\s+([\d,]+)", run.stderr)
    return int(found.group(1).replace(",", "")) if found else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("builds", nargs="+", help="NAME=BUILD_DIR; the first is the baseline")
    parser.add_argument("--size-mb", default="20")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--roads", default=None,
                        help="comma-separated (default: every road the schema has)")
    parser.add_argument("--schema", choices=["test", "ifc4"], default="test",
                        help="the model's schema: the small test schema, or the full IFC4 schema of the "
                        "benchmarks' plugin (the fed roads generate their own test-schema model: not with ifc4)")
    parser.add_argument("--cachegrind", action="store_true")
    parser.add_argument("--seed", type=int, default=None, help="of the shuffles (default: random)")
    parser.add_argument("--keep-file", action="store_true")
    args = parser.parse_args()

    builds = [tuple(b.split("=", 1)) for b in args.builds]
    if args.roads is None:
        args.roads = ",".join(PEAK_ROADS + (list(FED_ROADS) if args.schema == "test" else []))
    roads = [r for r in args.roads.split(",") if r]
    if args.schema != "test" and any(r in FED_ROADS for r in roads):
        sys.exit("the fed roads read test-schema models only")
    path, instances = generate(builds[0][1], args.size_mb, args.schema)
    print("model: %s (%s schema), %d instances" % (path, args.schema, instances))
    shuffle = random.Random(args.seed)
    jobs = [(name, road, command(build, road, path, args.size_mb, args.schema))
            for name, build in builds for road in roads]
    jobs = [job for job in jobs if job[2] is not None]

    inner = {(name, road): [] for name, road, _ in jobs}
    wall = {(name, road): [] for name, road, _ in jobs}
    cpu = {(name, road): [] for name, road, _ in jobs}
    peak = {(name, road): 0.0 for name, road, _ in jobs}
    first_reads = {}
    loads = []
    try:
        for round_number in range(args.rounds):
            with open("/proc/loadavg") as f:
                loads.append(f.read().split()[0])
            order = list(jobs)
            shuffle.shuffle(order)
            for name, road, cmd in order:
                used = resource.getrusage(resource.RUSAGE_CHILDREN)
                start = time.perf_counter()
                run = subprocess.run(cmd, capture_output=True, text=True, check=True)
                elapsed = time.perf_counter() - start
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                cpu[(name, road)].append(after.ru_utime + after.ru_stime - used.ru_utime - used.ru_stime)
                seconds, peak_mb = inner_seconds(road, run.stdout)
                check_same_read(first_reads, name, road, what_was_read(road, run.stdout))
                inner[(name, road)].append(seconds)
                wall[(name, road)].append(elapsed)
                peak[(name, road)] = max(peak[(name, road)], peak_mb)
            print("round %d of %d done (load %s before it)" % (round_number + 1, args.rounds, loads[-1]),
                  file=sys.stderr)
        counts = {}
        if args.cachegrind:
            for name, road, cmd in jobs:
                counts[(name, road)] = instructions(cmd)
    finally:
        if not args.keep_file:
            os.remove(path)

    base = builds[0][0]
    print("\n| road | build | read ms (median) | process ms (median) | process cpu ms (median) | peak MB "
          "| read vs %s | faster in |" % base + (" instructions / instance |" if args.cachegrind else ""))
    print("|---|---|---|---|---|---|---|---|" + ("---|" if args.cachegrind else ""))
    for road in roads:
        for name, _ in builds:
            key = (name, road)
            if key not in inner:
                continue
            times = inner[key]
            if times:
                line = "| %s | %s | %.1f | %.1f | %.1f | %.0f |" % (
                    road, name, 1e3 * statistics.median(times), 1e3 * statistics.median(wall[key]),
                    1e3 * statistics.median(cpu[key]), peak[key])
            else:
                line = "| %s | %s | - | - | - | - |" % (road, name)
            if name == base or not times or not inner.get((base, road)):
                line += " | |"
            else:
                ratio = statistics.median(inner[(base, road)]) / statistics.median(times)
                faster = sum(1 for a, b in zip(times, inner[(base, road)]) if a < b)
                line += " %.3f | %d of %d |" % (ratio, faster, len(times))
            if args.cachegrind:
                count = counts.get(key)
                line += " %s |" % ("%.0f" % (count / instances) if count else "-")
            print(line)
    print("\nread vs %s: the baseline's median read time over the build's (above 1: faster)." % base)
    print("load (1-minute average) before each round: " + " ".join(loads))


if __name__ == "__main__":
    main()
