"""The pictures of docs/, from the library's own output:

    python3 docs/make_pictures.py OUTPUT_DIR

with the package mvnmoments importable (scripts/docs.sh builds it and sets PYTHONPATH).

digits.png: the correct significant digits of 'double' and 'quad' against the total order,
counted against 'exact' (the correctly rounded moment), for a product moment with a mean and
for a joint moment of two quadratic forms with cancellation.
time.png: the time of one call against the total order for each precision, and for 'quad'
on 1, 2, 4 and 8 threads (the best of a few calls, one run).
"""

import math
import sys
import time
import warnings

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import mvnmoments  # noqa: E402

SIGMA = np.array([[2.0, 0.9, 0.3], [0.9, 1.0, -0.4], [0.3, -0.4, 1.5]])
MU = np.array([0.5, -1.0, 0.25])
A = np.stack([np.array([[1.0, 0.5], [0.5, -1.0]]), np.array([[0.3, -0.2], [-0.2, 0.7]])])  # (p, n, n)


def digits(value, exact):
    """Correct significant digits of value against the correctly rounded exact, at most 17."""
    if value == exact:
        return 17.0
    if exact == 0 or not math.isfinite(value):
        return 0.0
    return max(0.0, min(17.0, -math.log10(abs(value - exact) / abs(exact))))


def digits_picture(path):
    families = {
        "normprodmu, n = 3, s = (k, k, k)": (
            lambda k, p: mvnmoments.normprodmu(MU, SIGMA, [k, k, k], precision=p), range(1, 31)),
        "formprod, p = 2, s = (k, k)": (lambda k, p: mvnmoments.formprod(A, [k, k], precision=p), range(1, 31)),
    }
    figure, axes = plt.subplots(1, 2, figsize=(10, 4), sharey=True)
    for ax, (title, (call, orders)) in zip(axes, families.items()):
        ks = list(orders)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            exact = [call(k, "exact") for k in ks]
            precisions = ["quad"] if title.startswith("formprod") else ["double", "quad"]
            for precision in precisions:
                ax.plot([len(MU) * k if title.startswith("normprod") else 2 * k for k in ks],
                        [digits(call(k, precision), e) for k, e in zip(ks, exact)], marker=".", label=precision)
        ax.axhline(15.95, color="grey", linewidth=0.5, linestyle=":")
        ax.set_title(title, fontsize=10)
        ax.set_xlabel("total order")
        ax.legend()
    axes[0].set_ylabel("correct significant digits ('exact' has all)")
    figure.tight_layout()
    figure.savefig(path, dpi=100)


def best_time(call, repeats=3):
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def time_picture(path):
    ks = [2, 4, 6, 8, 10, 12, 14]
    figure, axes = plt.subplots(1, 2, figsize=(10, 4))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for precision in ["double", "quad", "exact"]:
            axes[0].semilogy([3 * k for k in ks], [best_time(
                lambda k=k: mvnmoments.normprodmu(MU, SIGMA, [k, k, k], precision=precision)) for k in ks],
                marker=".", label=precision)
        axes[0].set_title("normprodmu, n = 3, s = (k, k, k)", fontsize=10)
        heavy = [8, 12, 16, 20, 24]
        sigma6 = np.eye(6) + 0.3
        for threads in [1, 2, 4, 8]:
            axes[1].semilogy([6 * k // 2 for k in heavy], [best_time(
                lambda k=k: mvnmoments.normprodx(sigma6, [k // 2] * 6, threads=threads), 2) for k in heavy],
                marker=".", label=f"quad, {threads} thread{'s' if threads > 1 else ''}")
        axes[1].set_title("normprodx, n = 6, every exponent k/2", fontsize=10)
    for ax in axes:
        ax.set_xlabel("total order")
        ax.set_ylabel("seconds per call")
        ax.legend()
    figure.tight_layout()
    figure.savefig(path, dpi=100)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "docs/pictures"
    digits_picture(f"{out}/digits.png")
    time_picture(f"{out}/time.png")
    print(f"pictures written to {out}")


if __name__ == "__main__":
    main()
