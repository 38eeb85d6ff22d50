#!/usr/bin/env bash
# The fast binary128 path against the toolchain's __float128, in one run: the operations
# (both in mvnmoments_bench) and the binary128 evaluators per term (mvnmoments_bench beside
# mvnmoments_bench_toolchain_quad, the same benchmark on a build with the toolchain's
# arithmetic throughout).   Usage: bench/compare_quad.sh [build directory]   (about two minutes)
set -euo pipefail
build=${1:-build}
filter='^(quad_.*|(normprodx|normprodmux|formprod|formprodmu)/.*)$'
out=$(mktemp -d)
# The two binaries take turns, five times each, and the fastest time of each benchmark
# counts: on a shared machine the load changes between the runs of one binary and the other.
for round in 1 2 3 4 5; do
    "$build/bench/mvnmoments_bench" --benchmark_filter="$filter" --benchmark_format=json \
        --benchmark_out="$out/fast$round.json" >/dev/null
    "$build/bench/mvnmoments_bench_toolchain_quad" --benchmark_filter="$filter" --benchmark_format=json \
        --benchmark_out="$out/toolchain$round.json" >/dev/null
done
python3 - "$out" <<'PY'
import json, sys

def fastest(kind):
    best = {}
    for round in (1, 2, 3, 4, 5):
        for b in json.load(open(f"{sys.argv[1]}/{kind}{round}.json"))["benchmarks"]:
            name = b["name"].replace("/min_time:0.200", "")
            key = "per_op" if "per_op" in b else "per_term"
            if name not in best or b[key] < best[name][key]:
                best[name] = b
    return best

fast, tool = fastest("fast"), fastest("toolchain")
print("| operation | fast ns | toolchain ns | speed-up |\n|---|---|---|---|")
for name, run in fast.items():
    if name.startswith("quad_") and name.endswith("_fast"):
        base = name[: -len("_fast")]
        t = fast[base + "_toolchain"]
        print(f"| {base[5:]} | {run['per_op'] * 1e9:.1f} | {t['per_op'] * 1e9:.1f} | {t['per_op'] / run['per_op']:.2f}× |")
print("\n| evaluator | workload | fast ns per term | toolchain ns per term | speed-up |\n|---|---|---|---|---|")
for name, run in fast.items():
    if name in tool and not name.startswith("quad_"):
        function, _, workload = name.partition("/")
        t = tool[name]
        print(f"| {function} | {workload} | {run['per_term'] * 1e9:.0f} | {t['per_term'] * 1e9:.0f} | "
              f"{t['per_term'] / run['per_term']:.2f}× |")
PY
rm -rf "$out"
