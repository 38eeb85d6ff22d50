"""Writes the seed corpus of fuzz_c_api (tests/fuzz/corpus/c_api): calls of every entry point
and function, in the byte layout that fuzz_c_api.cpp reads, and the inputs that crashed it
once (crash-<what>), written out as the calls they are. Run from anywhere; it replaces the
files it writes and leaves the others alone."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "c_api")
FUNCTIONS = ["normprod", "normprodx", "normprodmu", "normprodmux", "formprod", "formprodmu"]
MOMENT, BOX, PROBLEM, QUERY, INACCURACY = range(5)
PRECISIONS = {None: 0, "double": 1, "quad": 2, "exact": 3}
THREADS = {"sequential": 0, 1: 3, 2: 4, 3: 5, 0: 7}


def value(x):
    """An element: a quarter in [-16, 16) in one byte, any other double in nine."""
    if float(x * 4).is_integer() and -64 <= x * 4 < 64:
        return bytes([128 + int(x * 4)])
    return bytes([192]) + struct.pack("<d", x)


def exponent(k):
    assert k in range(5)
    return bytes([k])


def array(values, extents, exponents=False, one_short=False):
    """An input of `extents` holding `values` (one fewer than the extents say if one_short)."""
    out = bytes([3 if extents[2] != 1 else 0]) + bytes(extents) + bytes([6 if one_short else 0])
    out += b"".join(exponent(v) if exponents else value(v) for v in values)
    return out + bytes([0])  # the data is not NULL


def matrix(rows):
    """Column-major, as the C API takes matrices."""
    n = len(rows)
    return array([rows[i][j] for j in range(n) for i in range(n)], [n, n, 1])


def forms(mats):
    n, p = len(mats[0]), len(mats)
    return array([m[i][j] for m in mats for j in range(n) for i in range(n)], [n, n, p])


def options(threads="sequential", precision=None, sigma=None, stop=None):
    """Options of full size; stop: None for no interrupt hook, "never" for a hook that lets the
    call run, k for one that asks to stop at its call k (0 to 3)."""
    out = bytes([0, THREADS[threads], PRECISIONS[precision]])
    if sigma is None:
        out += bytes([0])
    else:
        n = len(sigma)
        out += bytes([3]) + b"".join(value(sigma[i][j]) for j in range(n) for i in range(n))
    return out + bytes([0 if stop is None else 2 if stop == "never" else 3 + 4 * stop])


def call(entry, function, inputs, opts, tail):
    return bytes([entry, FUNCTIONS.index(function), len(inputs)]) + b"".join(inputs) + opts + bytes([0]) + tail


SIGMA2 = [[2, 1], [1, 3]]
SIGMA3 = [[3, 1, 0], [1, 2, 1], [0, 1, 4]]
A2 = [[[1, 0], [0, 1]], [[1, 0.5], [0.5, -1]]]
INF, NAN = float("inf"), float("nan")
seeds = {}
for precision in ("double", "quad", "exact"):
    for threads in ("sequential", 2):
        seeds[f"normprod_{precision}_{threads}"] = call(
            MOMENT, "normprod", [matrix(SIGMA2), array([2, 2], [2, 1, 1], True)], options(threads, precision), b"\x01")
    seeds[f"normprodmux_{precision}"] = call(
        MOMENT, "normprodmux", [array([0.5, -1, 0.25], [3, 1, 1]), matrix(SIGMA3), array([2, 3, 1], [3, 1, 1], True)],
        options(1, precision), b"\x01")
for precision in ("quad", "exact"):
    seeds[f"formprodmu_{precision}_sigma"] = call(
        MOMENT, "formprodmu", [array([1, -0.5], [2, 1, 1]), forms(A2), array([2, 3], [2, 1, 1], True)],
        options(2, precision, SIGMA2), b"\x01")
    seeds[f"formprod_{precision}"] = call(
        MOMENT, "formprod", [forms(A2), array([3, 2], [2, 1, 1], True)], options("sequential", precision), b"\x01")
# NaN, infinities, huge and subnormal numbers, and a matrix that is not positive semidefinite.
seeds["normprodx_extremes_exact"] = call(
    MOMENT, "normprodx", [matrix([[1e300, 5e-324], [5e-324, 2.2e-308]]), array([3, 3], [2, 1, 1], True)],
    options("sequential", "exact"), b"\x01")
seeds["normprodmu_nan"] = call(
    MOMENT, "normprodmu", [array([NAN, INF], [2, 1, 1]), matrix(SIGMA2), array([1, 1], [2, 1, 1], True)],
    options(), b"\x01")
seeds["formprod_indefinite_sigma"] = call(
    MOMENT, "formprod", [forms(A2), array([1, 1], [2, 1, 1], True)], options("sequential", None, [[1, 2], [2, 1]]),
    b"\x01")
# Shapes that do not fit: Sigma 2-by-3, an exponent short, A with a page too few elements.
seeds["normprod_not_square"] = call(
    MOMENT, "normprod", [array([1, 0, 0, 1, 0, 0], [2, 3, 1]), array([1, 1], [2, 1, 1], True)], options(), b"\x01")
seeds["normprod_short_exponents"] = call(
    MOMENT, "normprod", [matrix(SIGMA3), array([1, 1], [2, 1, 1], True)], options(), b"\x01")
seeds["formprod_elements_short"] = call(
    MOMENT, "formprod", [array([1, 0, 0, 1, 1, 0, 0], [2, 2, 2], one_short=True), array([1, 1], [2, 1, 1], True)], options(), b"\x01")
# Long enough for the interrupt hook to be asked, which stops at its first call or never.
for stop in (0, "never"):
    seeds[f"normprodmux_exact_interrupted_{stop}"] = call(
        MOMENT, "normprodmux", [array([0.5, -1, 0.25, 1, 2, -2], [6, 1, 1]), matrix(
            [[4 if i == j else 1 for j in range(6)] for i in range(6)]), array([2, 2, 2, 2, 2, 2], [6, 1, 1], True)],
        options("sequential", "exact", stop=stop), b"\x01")
# Every moment below s: the count asked first, then a buffer of it (with accuracies), and one
# a moment short.
for function, inputs, precision in (
        ("normprod", [matrix(SIGMA2), array([2, 3], [2, 1, 1], True)], "exact"),
        ("normprodmux", [array([0.5, -1], [2, 1, 1]), matrix(SIGMA2), array([3, 2], [2, 1, 1], True)], "quad"),
        ("formprodmu", [array([1, 0], [2, 1, 1]), forms(A2), array([2, 2], [2, 1, 1], True)], None)):
    seeds[f"box_{function}"] = call(BOX, function, inputs, options("sequential", precision), bytes([1 | 4]))
    seeds[f"box_{function}_short"] = call(BOX, function, inputs, options(2, precision), bytes([2]))
# A problem, its schedule, the moment, blocks [0, 1) and [1, B) and their combination.
for function, inputs, precision in (
        ("normprodx", [matrix(SIGMA3), array([4, 4, 4], [3, 1, 1], True)], None),
        ("normprodmu", [array([0.5, -1, 2], [3, 1, 1]), matrix(SIGMA3), array([4, 4, 4], [3, 1, 1], True)], "exact"),
        ("formprod", [forms(A2), array([4, 4], [2, 1, 1], True)], "quad")):
    blocks = bytes([2, 3, 2 | 8])  # first 0, middle 1, last B
    seeds[f"problem_{function}"] = call(
        PROBLEM, function, inputs, options("sequential", precision),
        bytes([0]) + options(2) + blocks + bytes([THREADS[2], 0, 0, 0, 2]))
    seeds[f"problem_{function}_changed"] = call(
        PROBLEM, function, inputs, options("sequential", precision),
        bytes([0]) + options() + blocks + bytes([THREADS[1], 0x10, 45, 0, 2]))
# The warning of results of the caller's own: one inaccurate result, and a box of 2-by-3.
seeds["inaccuracy_one"] = bytes([INACCURACY, 0]) + value(1.0) + value(0.5) + value(3.0) + bytes([0, 40])
seeds["inaccuracy_box"] = bytes([INACCURACY, 2, 2, 3]) + b"".join(
    value(m) + value(b) + value(10.0) + bytes([k % 3]) for k, (m, b) in enumerate(
        [(1, 1e-20), (2, 1), (3, 1e-3), (0, 0), (1e300, 1e299), (5, 1e-9)])) + bytes([70])
# mu tiny beside a trace that vanishes (tr A_1 = 0): the fixed-point recursion of the exact
# forms shifts a zero part by more than 127 bits (form_moment_folded.cpp, floor_scaled).
seeds["crash-floor-scaled-shift"] = call(
    MOMENT, "formprodmu", [array([1e-300, 0], [2, 1, 1]), forms([[[1, 0], [0, -1]], [[1, 0.5], [1, -1]]]),
                           array([2, 3], [2, 1, 1], True)], options("sequential", "exact"), b"\x00")
# The exact forms' routes poll through the box more often than the moment has terms: the
# hook is told 16 terms done of 12.
seeds["crash-interrupt-done-beyond-total"] = call(
    MOMENT, "formprod", [forms([[[2, 1], [1, 3]], [[1, 0.5], [0.5, -1]]]), array([1, 1], [2, 1, 1], True)],
    options("sequential", "exact", stop="never"), b"\x00")
# The exact box's entry E[x1 x2] = 2^-1074 - 1e-600: rounding it from an integer whose length
# is a multiple of 64 read a limb past its end.
seeds["crash-box-rounding-past-the-limbs"] = call(
    BOX, "normprodmux", [array([1e-300, -1e-300], [2, 1, 1]), matrix([[1, 5e-324], [5e-324, 1]]),
                         array([1, 1], [2, 1, 1], True)], options("sequential", "exact"), bytes([1 | 4]))
seeds["query"] = call(QUERY, "formprodmu", [], options(), bytes([0]) + struct.pack("<i", 3))
seeds["query_short_info"] = call(QUERY, "normprod", [], options(), bytes([5]) + struct.pack("<i", -1))

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
print(f"{len(seeds)} seeds in {OUT}")
