"""all=True: every moment below s in one call. Each entry is the single call's bits, and the
exact entries are the moments of the exact reference (rational arithmetic, written apart from
the library) rounded once."""

import os
import pathlib
import subprocess
import sys
import warnings

import numpy as np
import pytest

import mvnmoments

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "reference"))
import exact_moments  # noqa: E402

H = float.fromhex
SIGMA = [[2.0, 0.5, -0.25], [0.5, 1.0, 0.125], [-0.25, 0.125, 3.0]]
MU = [0.5, -1.0, 0.75]
# A small eigenvalue against entries of order one, and a form near its eigenvector: the
# moments cancel.
THIN = [[H("0x1.6dc549e5ac165p-6"), H("-0x1.ce7a469304a42p-5")], [H("-0x1.ce7a469304a42p-5"), H("0x1.2460693092accp-3")]]
A1 = [[1.0, 0.5], [0.5, -1.0]]
A2 = [[0.3, -0.2], [-0.2, 0.7]]
A3 = [[H("0x1.7d0cac0db19d1p-5"), H("0x1.2d5ea1bb7e17dp-6")], [H("0x1.2d5ea1bb7e17dp-6"), H("0x1.dcb3e653f96afp-8")]]

# (function, arrays, keyword arguments, the exact moment of exponents t)
CASES = [
    ("normprod", [SIGMA, [3, 2, 2]], {}, lambda t: exact_moments.product_moment(None, SIGMA, t)),
    ("normprodx", [[[4.0]], [9]], {}, lambda t: exact_moments.product_moment(None, [[4.0]], t)),
    ("normprodmu", [MU, SIGMA, [2, 3, 1]], {}, lambda t: exact_moments.product_moment(MU, SIGMA, t)),
    ("normprodmux", [MU[:2], [r[:2] for r in SIGMA[:2]], [6, 5]], {},
     lambda t: exact_moments.product_moment(MU[:2], [r[:2] for r in SIGMA[:2]], t)),
    ("formprod", [np.stack([A1, A2]), [3, 2]], {}, lambda t: exact_moments.form_moment(None, None, [A1, A2], t)),
    ("formprodmu", [[0.5, -2.0], np.stack([A1, A2]), [2, 2]], {},
     lambda t: exact_moments.form_moment([0.5, -2.0], None, [A1, A2], t)),
    ("formprod", [[A3, A1], [3, 2]], {"sigma": THIN},
     lambda t: exact_moments.form_moment(None, THIN, [A3, A1], t)),
]


def _entries(shape):
    return list(np.ndindex(*shape))


@pytest.mark.parametrize("function,arrays,keywords,exact", CASES)
def test_exact_entries_are_the_correctly_rounded_moments(function, arrays, keywords, exact):
    f = getattr(mvnmoments, function)
    s = [int(x) for x in np.ravel(arrays[-1])]
    box, info = f(*arrays, all=True, precision="exact", full_output=True, **keywords)
    assert box.shape == tuple(k + 1 for k in s)
    assert info.error_bound.shape == box.shape and info.method == "exact"
    for t in _entries(box.shape):
        assert box[t] == exact_moments.round_to_double(exact(list(t))), (function, t)


@pytest.mark.parametrize("precision", ["double", "quad", None])
@pytest.mark.parametrize("function,arrays,keywords,exact", CASES)
def test_entries_have_the_bits_of_the_single_calls(function, arrays, keywords, exact, precision):
    f = getattr(mvnmoments, function)
    if precision == "double" and function.startswith("form"):
        pytest.skip("the forms offer quad and exact")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", mvnmoments.AccuracyWarning)
        box, info = f(*arrays, all=True, precision=precision, threads=2, full_output=True, **keywords)
        for t in _entries(box.shape):
            m, single = f(*arrays[:-1], list(t), precision=precision, threads=2, full_output=True, **keywords)
            assert box[t].tobytes() == np.float64(m).tobytes(), (function, t)
            assert info.error_bound[t] == single.error_bound and info.cancellation_bits[t] == single.cancellation_bits


def test_one_exponent_is_a_vector_and_zero_exponents_the_moment_one():
    assert mvnmoments.normprod(2.0, 6, all=True).tolist() == [1, 0, 2, 0, 12, 0, 120]
    assert mvnmoments.normprod([[2.0, 1.0], [1.0, 3.0]], [0, 0], all=True).tolist() == [[1.0]]


def test_the_box_warns_once_for_its_inaccurate_entries():
    # E[x^k] for x ~ N(1/2, 2) in binary64 cancels more with k: the orders from about 50 lose digits.
    with pytest.warns(mvnmoments.AccuracyWarning, match=r"of 71 moments of the box") as caught:
        mvnmoments.normprodmu([0.5], [[2.0]], [70], all=True)
    assert len(caught) == 1


def test_what_is_no_box_is_refused():
    with pytest.raises(TypeError):
        mvnmoments.normprod([[1.0]], [2], all=1)
    with pytest.raises(ValueError) as e:
        mvnmoments.normprod([[1.0]], [-1], all=True)
    assert e.value.identifier == "mvnmoments:exponent"
    with pytest.raises(MemoryError):  # 10^20 entries, refused before anything is made
        mvnmoments.normprod(np.eye(4), [99999] * 4, all=True)
    from mvnmoments.distributed import moment
    with pytest.raises(ValueError, match="all=True"):
        moment(None, "normprod", [[1.0]], [2], all=True)


def test_the_progress_of_a_box_only_grows_and_ends_at_its_count(monkeypatch):
    # Each entry's own sum asks after its first terms and then every millisecond; the box
    # tells the bar of its moments done instead: never back, never past the count.
    heard, bars = [], []

    class Recorder(mvnmoments._Progress):
        def __init__(self, unit=" terms"):
            super().__init__(unit)
            self._start = float("-inf")  # a bar from the first report
            bars.append(self)

        def __call__(self, done, total):
            heard.append((done, total))
            super().__call__(done, total)
            heard.append((self._bar.n, self._bar.total))

    monkeypatch.setattr(mvnmoments, "_Progress", Recorder)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", mvnmoments.AccuracyWarning)  # entries of 0 cancel
        box = mvnmoments.normprodmux(MU, SIGMA, [9, 8, 7], all=True, progress=True)
    count = 10 * 9 * 8
    assert box.shape == (10, 9, 8) and len(heard) > 100
    assert all(total == count and 0 <= done <= count for done, total in heard)
    assert all(a[0] <= b[0] for a, b in zip(heard[::2], heard[2::2])), "the box's progress went back"
    assert bars[0]._bar.n == count  # closed at its total


def test_a_box_is_refused_before_anything_is_made():
    # Within an address space of 4 GiB, so that storage the estimate misses fails as a plain
    # MemoryError instead of taking the machine: memory/40 entries of 48 bytes (the three
    # arrays and the accuracies), and an exact box whose own table is what passes the memory.
    code = ("import os, resource, mvnmoments\n"
            "memory = os.sysconf('SC_PHYS_PAGES') * os.sysconf('SC_PAGE_SIZE')\n"
            "table = max(2**30, memory / 4)\n"
            "resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))\n"
            "for call in (lambda: mvnmoments.formprod(1.0, memory // 40, all=True),\n"
            "             lambda: mvnmoments.normprodx(1.0, (memory - table / 2) // 48, all=True, precision='exact')):\n"
            "    try:\n"
            "        call()\n"
            "    except MemoryError as e:\n"
            "        print(getattr(e, 'identifier', None), 'physical memory' in str(e))\n")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, env=dict(os.environ))
    assert run.stdout.split() == ["mvnmoments:memory", "True"] * 2, run.stdout + run.stderr[-500:]
    # Refused as its single calls are, but before the first: weights beyond 128 bits at the
    # corner, or (an odd corner of a zero mean, which is no sum) next to it; more exponents
    # than an array has dimensions.
    for call, error, identifier in [
        (lambda: mvnmoments.normprodx(np.eye(3) + 0.2, [46, 46, 46], all=True), OverflowError, "mvnmoments:overflow"),
        (lambda: mvnmoments.normprodx(np.eye(3) + 0.2, [45, 46, 46], all=True), OverflowError, "mvnmoments:overflow"),
        (lambda: mvnmoments.normprod(np.eye(33), [0] * 33, all=True), ValueError, "mvnmoments:size"),
    ]:
        with pytest.raises(error) as e:
            call()
        assert e.value.identifier == identifier
    assert mvnmoments.normprod(np.eye(32), [0] * 32, all=True).shape == (1,) * 32
