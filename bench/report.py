#!/usr/bin/env python3
"""Tables for bench/README.md from one run of mvnmoments_bench --benchmark_format=json."""
import json
import sys
from collections import OrderedDict


def load(path):
    with open(path) as f:
        data = json.load(f)
    # With --benchmark_repetitions the medians stand for each benchmark; otherwise the run.
    medians = any(b.get("aggregate_name") == "median" for b in data["benchmarks"])
    runs = OrderedDict()
    for b in data["benchmarks"]:
        if medians and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"]).replace("/min_time:0.200", "")
        runs[name] = b
    return data, runs


def per_term_ns(run):
    return run["per_term"] * 1e9


def evaluation_us(run):
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[run["time_unit"]]
    return run["real_time"] * scale


def main(path):
    data, runs = load(path)
    ctx = data["context"]
    print(f"Run on {ctx.get('num_cpus')} CPUs at {ctx.get('mhz_per_cpu')} MHz, {ctx.get('date')}.\n")
    print("| evaluator | workload | terms | ns per term | floor ns | ÷ floor | direct ns | speed-up over direct | Isserlis ns |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name, run in runs.items():
        function, _, workload = name.partition("/")
        if function not in ("normprod", "normprodx", "normprodmu", "normprodmux"):
            continue
        floor = runs.get(f"{function}_floor/{workload}")
        direct = runs.get(f"{function}_direct/{workload}")
        isserlis = runs.get(f"{function}_isserlis/{workload}")
        terms = round(evaluation_us(run) * 1e3 / per_term_ns(run))
        row = [function, workload, str(terms), f"{per_term_ns(run):.1f}"]
        row += [f"{per_term_ns(floor):.1f}", f"{per_term_ns(run) / per_term_ns(floor):.2f}"] if floor else ["", ""]
        row += [f"{per_term_ns(direct):.1f}", f"{evaluation_us(direct) / evaluation_us(run):.1f}×"] if direct else ["", ""]
        row += [f"{per_term_ns(isserlis):.1f}"] if isserlis else ["—"]
        print("| " + " | ".join(row) + " |")

    print("\n| evaluator | workload | µs per term | dsyev µs | recursion µs | ÷ (dsyev + recursion) | direct µs per term | speed-up over direct |")
    print("|---|---|---|---|---|---|---|---|")
    for name, run in runs.items():
        function, _, workload = name.partition("/")
        if function not in ("formprod", "formprodmu"):
            continue
        dsyev = runs[f"dsyev/{workload}"]
        recursion = runs[f"{function}_recursion/{workload}"]
        direct = runs[f"{function}_direct/{workload}"]
        floor = per_term_ns(dsyev) + per_term_ns(recursion)
        print(f"| {function} | {workload} | {per_term_ns(run) / 1e3:.2f} | {per_term_ns(dsyev) / 1e3:.2f} | "
              f"{per_term_ns(recursion) / 1e3:.2f} | {per_term_ns(run) / floor:.2f} | "
              f"{per_term_ns(direct) / 1e3:.2f} | {evaluation_us(direct) / evaluation_us(run):.1f}× |")

    print("\n| evaluator | workload | ns per term | with a check that never stops | ratio |")
    print("|---|---|---|---|---|")
    for name, run in runs.items():
        function, _, workload = name.partition("/")
        watched = runs.get(f"{function}_watched/{workload}")
        if watched and function in ("normprod", "normprodx"):
            print(f"| {function} | {workload} | {per_term_ns(run):.1f} | {per_term_ns(watched):.1f} | "
                  f"{per_term_ns(watched) / per_term_ns(run):.2f} |")

    print("\n| blocked schedule | workload | 1 thread ms | 2 threads | 4 threads | 8 threads |")
    print("|---|---|---|---|---|---|")
    seen = OrderedDict()
    for name, run in runs.items():
        if "_blocked/" in name:
            base, _, threads = name.rpartition("/threads:")
            seen.setdefault(base, {})[int(threads)] = evaluation_us(run)
    for base, times in seen.items():
        function, _, workload = base.partition("/")
        one = times[1]
        cells = [f"{one / 1e3:.1f}"] + [f"{one / times[k]:.2f}× ({one / times[k] / k:.2f} k)" for k in (2, 4, 8)]
        print(f"| {function.replace('_blocked', '')} | {workload} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main(sys.argv[1])
