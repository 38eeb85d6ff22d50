#!/usr/bin/env python3
"""The tables of bench/README.md's precisions from one run of mvnmoments_precision_bench.

    build/bench/mvnmoments_precision_bench --benchmark_format=json --benchmark_out=precision.json
    python3 bench/precision_bench.py precision.json

One table for the product moments (the default of normprod and normprodmu is 'double', that of
normprodx and normprodmux 'quad') and one for the forms (default 'quad'), each with the times
in the sequential order (seq) and on 8 threads (t8), the ratios to the defaults, and the
certain digits of the defaults' results ("16" for 16 and more: every digit of a double).
"""
import json
import statistics
import sys


def milliseconds(run):
    return run["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]


def digits(run):
    return f"{min(int(run['digits']), 16)}"


def main(path):
    with open(path) as f:
        data = json.load(f)
    runs, points = {}, []
    for b in data["benchmarks"]:
        name = b["name"].split("/min_time")[0]
        precision, _, rest = name.partition("/")
        point, _, order = rest.rpartition("/")
        runs[precision, point, order] = b
        if point not in points:
            points.append(point)

    def ms(precision, point, order):
        return milliseconds(runs[precision, point, order])

    print("Product moments (`double` is the default of normprod and normprodmu, `quad` that of normprodx")
    print("and normprodmux; digits: those certain from the error bound):")
    print()
    print("| point | double ms | quad ms | exact ms | exact ÷ double | exact ÷ quad | t8: double ms | t8: quad ms "
          "| t8: exact ms | t8: exact ÷ double | t8: exact ÷ quad | digits double | digits quad |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    normal = [p for p in points if "/p" not in p]
    ratios = {key: [] for key in ("seq double", "seq quad", "t8 double", "t8 quad")}
    for point in normal:
        cells = []
        for order in ("seq", "t8"):
            d, q, e = (ms(x, point, order) for x in ("double", "quad", "exact"))
            ratios[order + " double"].append(e / d)
            ratios[order + " quad"].append(e / q)
            cells += [f"{d:.3g}", f"{q:.3g}", f"{e:.3g}", f"{e / d:.2g}", f"{e / q:.2g}"]
        cells += [digits(runs["double", point, "seq"]), digits(runs["quad", point, "seq"])]
        print(f"| {point} | " + " | ".join(cells) + " |")
    print()
    for key, values in ratios.items():
        print(f"{key}: exact ÷ {key.split()[1]} median {statistics.median(values):.2g}, "
              f"range {min(values):.2g} to {max(values):.2g}, below 1 at {sum(v < 1 for v in values)} of {len(values)}")
    print()
    print("Quadratic forms (`quad` is the default of formprod and formprodmu):")
    print()
    print("| point | quad ms | exact ms | exact ÷ quad | t8: quad ms | t8: exact ms | t8: exact ÷ quad | digits quad |")
    print("|---|---|---|---|---|---|---|---|")
    forms = [p for p in points if "/p" in p]
    ratios = {"seq": [], "t8": []}
    for point in forms:
        cells = []
        for order in ("seq", "t8"):
            q, e = ms("quad", point, order), ms("exact", point, order)
            ratios[order].append(e / q)
            cells += [f"{q:.3g}", f"{e:.3g}", f"{e / q:.2g}"]
        cells.append(digits(runs["quad", point, "seq"]))
        print(f"| {point} | " + " | ".join(cells) + " |")
    print()
    for key, values in ratios.items():
        print(f"{key}: exact ÷ quad median {statistics.median(values):.2g}, range {min(values):.2g} to "
              f"{max(values):.2g}, below 1 at {sum(v < 1 for v in values)} of {len(values)}")


if __name__ == "__main__":
    main(sys.argv[1])
