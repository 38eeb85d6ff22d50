#!/usr/bin/env bash
# The fast binary128 path against the toolchain's __float128, in one run: the operations
# (both in mvnmoments_bench) and the binary128 evaluators per term (mvnmoments_bench beside
# mvnmoments_bench_toolchain_quad, the same benchmark on a build with the toolchain's
# arithmetic throughout).   Usage: bench/compare_quad.sh [build directory]
set -euo pipefail
build=${1:-build}
filter='^(quad_.*|(normprodx|normprodmux|formprod|formprodmu)/.*)$'
out=$(mktemp -d)
"$build/bench/mvnmoments_bench" --benchmark_filter="$filter" --benchmark_format=json --benchmark_out="$out/fast.json" >/dev/null
"$build/bench/mvnmoments_bench_toolchain_quad" --benchmark_filter="$filter" --benchmark_format=json \
    --benchmark_out="$out/toolchain.json" >/dev/null
python3 - "$out/fast.json" "$out/toolchain.json" <<'PY'
import json, sys
fast = {b["name"].replace("/min_time:0.200", ""): b for b in json.load(open(sys.argv[1]))["benchmarks"]}
tool = {b["name"].replace("/min_time:0.200", ""): b for b in json.load(open(sys.argv[2]))["benchmarks"]}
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
