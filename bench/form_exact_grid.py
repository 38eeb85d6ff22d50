#!/usr/bin/env python3
"""The table of bench/README.md's exact-forms grid from one run of mvnmoments_form_exact_grid.

    build/bench/mvnmoments_form_exact_grid --benchmark_format=json > grid.json
    bench/form_exact_grid.py grid.json
"""
import collections
import json
import statistics
import sys

# A recursion-based R package for products of up to three forms (binary64), one run on these
# machines, as the issue that asked for the grid reported it.
PEER_MS = {"n5/p2/s10": 0.07, "n20/p2/s10": 0.29, "n2/p3/s20": 1.7, "n50/p2/s20": 7.9,
           "n100/p1/s10": 0.59, "n100/p3/s5": 76}


def milliseconds(run):
    return run["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]


def main(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        name = b["name"].split("/min_time")[0].split("/iterations")[0]
        runs[name] = b
    print("| point | exact ms | quad ms | exact ÷ quad | ns per multiply-add | rung | peer ms | exact ÷ peer |")
    print("|---|---|---|---|---|---|---|---|")
    ratios, rungs, peer_ratios = [], collections.Counter(), []
    for name, run in runs.items():
        if not name.startswith("exact/"):
            continue
        point = name[len("exact/"):]
        quad = runs.get("quad/" + point)
        exact_ms = milliseconds(run)
        quad_ms = milliseconds(quad) if quad else float("nan")
        ratio = exact_ms / quad_ms
        ratios.append(ratio)
        rung = int(run.get("rung", -1))
        rungs[rung] += 1
        macs = run.get("multiply_adds", 0)
        per_mac = exact_ms * 1e6 / macs if macs else float("nan")
        shape, _, kind = point.rpartition("/")
        peer = PEER_MS.get(shape) if kind == "identity" else None
        peer_text = f"{peer:g}" if peer else ""
        peer_ratio = f"{exact_ms / peer:.2f}" if peer else ""
        if peer:
            peer_ratios.append(exact_ms / peer)
        print(f"| {point} | {exact_ms:.4g} | {quad_ms:.4g} | {ratio:.3g} | {per_mac:.3g} | {rung} | {peer_text} | {peer_ratio} |")
    print()
    print(f"{len(ratios)} points; exact ÷ quad: median {statistics.median(ratios):.3g}, "
          f"range {min(ratios):.3g} to {max(ratios):.3g}")
    print("rungs that decided: " + ", ".join(f"{k}: {rungs[k]}" for k in sorted(rungs)))
    if peer_ratios:
        print(f"exact ÷ peer at the peer's points: {', '.join(f'{r:.2f}' for r in peer_ratios)}")


if __name__ == "__main__":
    main(sys.argv[1])
