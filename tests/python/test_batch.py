"""Exponents with leading (batch) axes: the last axis is one call's exponent vector, and the
result has the leading shape, each entry with exactly the bits of that single call. Values
are checked against closed forms of low-order moments."""

import math
import os
import subprocess
import sys
import warnings

import numpy as np
import pytest

import mvnmoments
from mvnmoments import formprod, formprodmu, normprod, normprodmu, normprodx

SIGMA = [[2.0, 1.0], [1.0, 3.0]]
MU = [0.5, -1.0]
A1 = [[2.0, 1.0], [1.0, 3.0]]
A2 = [[1.0, 0.0], [0.0, 2.0]]

# (function, arrays before s, keywords, exponent rows, each row's moment in closed form).
# x ~ N(0, S): E[x_i x_j] = S_ij, E[x1^2 x2^2] = S11 S22 + 2 S12^2, E[x1^4] = 3 S11^2,
# E[x1^3 x2] = 3 S11 S12. x ~ N(mu, S): E[x1^2] = mu1^2 + S11, E[x1 x2] = mu1 mu2 + S12,
# E[x1^3] = mu1^3 + 3 mu1 S11. Forms of x ~ N(0, I): E[x'Ax] = tr A, E[(x'Ax)^2] =
# (tr A)^2 + 2 tr A^2, E[x'A1x x'A2x] = tr A1 tr A2 + 2 tr(A1 A2); with a mean, E[x'Ax] =
# tr A + mu'A mu and E[(x'Ax)^2] = (tr A + mu'A mu)^2 + 2 tr A^2 + 4 mu'A^2 mu; with x ~ N(0, S),
# E[x'A1x x'A2x] = tr(A1 S) tr(A2 S) + 2 tr(A1 S A2 S).
CASES = [
    (normprod, [SIGMA], {}, [[2, 0], [0, 2], [1, 1], [2, 2], [4, 0], [3, 1], [0, 0], [1, 0], [2, 1]],
     [2, 3, 1, 6 + 2, 3 * 4, 3 * 2, 1, 0, 0]),
    (normprodx, [[[4.0]]], {}, [[2], [4], [6], [3]], [4, 3 * 16, 15 * 64, 0]),
    (normprodmu, [MU, SIGMA], {}, [[1, 0], [0, 1], [2, 0], [1, 1], [3, 0], [0, 0]],
     [0.5, -1, 0.25 + 2, -0.5 + 1, 0.125 + 3 * 0.5 * 2, 1]),
    (formprod, [[A1, A2]], {}, [[1, 0], [0, 1], [2, 0], [1, 1], [0, 0]], [5, 3, 25 + 2 * 15, 15 + 2 * 8, 1]),
    (formprodmu, [[1.0, -1.0], [A1, A2]], {}, [[1, 0], [0, 1], [2, 0], [0, 0]], [5 + 3, 3 + 3, 64 + 30 + 4 * 5, 1]),
    (formprod, [[A1, A2]], {"sigma": SIGMA}, [[1, 0], [0, 1], [1, 1]], [15, 8, 15 * 8 + 2 * 85]),
]
IDS = ["normprod", "normprodx", "normprodmu", "formprod", "formprodmu", "formprod sigma"]


def bits(x):
    return np.float64(x).tobytes()


@pytest.mark.parametrize("threads", [None, 2])
@pytest.mark.parametrize("precision", [None, "exact"])
@pytest.mark.parametrize("f, arrays, keywords, rows, expected", CASES, ids=IDS)
def test_rows_are_the_single_calls_and_the_closed_forms(f, arrays, keywords, rows, expected, precision, threads):
    options = dict(keywords, precision=precision, threads=threads, full_output=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", mvnmoments.AccuracyWarning)
        m, info = f(*arrays, np.array(rows), **options)
        assert isinstance(m, np.ndarray) and m.dtype == np.float64 and m.shape == (len(rows),)
        assert info.error_bound.shape == info.cancellation_bits.shape == info.method.shape == m.shape
        for i, (row, exact) in enumerate(zip(rows, expected)):
            single, single_info = f(*arrays, row, **options)
            assert bits(m[i]) == bits(single), (row, m[i], single)
            assert bits(info.error_bound[i]) == bits(single_info.error_bound)
            assert bits(info.cancellation_bits[i]) == bits(single_info.cancellation_bits)
            assert info.method[i] == single_info.method
            if precision == "exact":
                assert m[i] == exact, row
            else:  # the bound is rigorous
                assert abs(m[i] - exact) <= info.error_bound[i], row


def test_leading_axes_are_the_result_shape():
    rows = np.array(CASES[0][3][:6]).reshape(2, 3, 2)
    m, info = normprod(SIGMA, rows, full_output=True)
    assert m.shape == info.error_bound.shape == info.cancellation_bits.shape == info.method.shape == (2, 3)
    assert info.method.dtype.kind == "U" and (info.method == "double").all()
    for i in np.ndindex(2, 3):
        assert bits(m[i]) == bits(normprod(SIGMA, rows[i]))
    assert m.tolist() == [[2, 3, 1], [8, 12, 6]]
    # One row is still a batch, of one; the forms' last axis is p.
    assert normprod(SIGMA, [[2, 2]]).shape == (1,) and normprod(SIGMA, [[2, 2]])[0] == 8.0
    assert formprod(np.stack([A1, A2, A1]), np.ones((4, 1, 3))).shape == (4, 1)


@pytest.mark.parametrize("shape", [(0, 2), (3, 0, 2), (0, 0, 2)])
def test_no_rows_give_an_empty_array(shape):
    m, info = normprod(SIGMA, np.zeros(shape), full_output=True)
    assert m.shape == info.error_bound.shape == info.method.shape == shape[:-1] and m.dtype == np.float64


def test_a_vector_is_one_call_returning_a_float():
    for s in ([2, 2], (2, 2), np.array([2, 2]), np.array([2, 2], dtype=np.int32)):
        m = normprod(SIGMA, s)
        assert type(m) is float and m == 8.0
    assert type(normprodx([[4.0]], 4)) is float and type(normprodx([[4.0]], np.float64(4))) is float
    m, info = normprodx(SIGMA, [2, 2], full_output=True)
    assert type(m) is float and type(info.method) is str and type(info.error_bound) is float


def test_memory_order_and_dtype_do_not_change_a_row():
    rows = np.array([[2, 0], [3, 1], [2, 2], [1, 1]])
    expected = [bits(normprodx(SIGMA, r)) for r in rows]
    for given in (rows, np.asfortranarray(rows), rows.astype(np.float32), rows.astype(np.uint8),
                  rows.tolist(), np.repeat(rows, 2, axis=0)[::2], np.stack([rows[:, ::-1], rows])[1]):
        assert [bits(x) for x in normprodx(SIGMA, given)] == expected


def expect_error(kind, identifier, call):
    with pytest.raises(kind) as caught:
        call()
    assert caught.value.identifier == identifier
    return str(caught.value)


@pytest.mark.parametrize("call", [
    lambda: normprod(SIGMA, np.ones((3, 3))),
    lambda: normprod(SIGMA, np.ones((3, 1))),
    lambda: normprod(SIGMA, np.ones((0, 3))),
    lambda: normprod(SIGMA, np.ones((2, 2, 1))),
    lambda: formprod([A1, A2], np.ones((2, 3))),
    lambda: formprodmu([1.0, 2.0, 3.0], [A1, A2], np.ones((2, 2))),
    lambda: normprodmu([1.0], SIGMA, np.ones((0, 2))),
], ids=["rows too long", "rows too short", "no rows too long", "batch of rows too short", "forms' rows too long",
        "mu too long", "mu too short, no rows"])
def test_shapes_that_do_not_fit_are_refused(call):
    assert expect_error(ValueError, "mvnmoments:size", call).split()[0] in ("s", "mu")


def test_all_takes_one_exponent_vector():
    for s in (np.ones((2, 2)), np.ones((1, 2)), np.ones((0, 2)), np.ones((2, 1, 2))):
        assert "all=True" in expect_error(ValueError, "mvnmoments:size", lambda: normprod(SIGMA, s, all=True))
    assert normprod(SIGMA, [1, 1], all=True).tolist() == [[1, 0], [0, 1]]


def test_a_row_that_is_no_moment_is_named_before_any_work():
    e = expect_error(ValueError, "mvnmoments:exponent", lambda: normprod(SIGMA, [[1, 1], [1, -1]]))
    assert e.startswith("s[1]: exponent 2 is -1")
    rows = np.ones((2, 3, 2))
    rows[1, 2, 0] = np.nan
    assert expect_error(ValueError, "mvnmoments:exponent", lambda: normprod(SIGMA, rows)).startswith("s[1, 2]: ")
    big = np.array([[2, 2], [2, 2**62 + 1]], dtype=np.int64)
    assert "exponent 2 of s[1] is 4611686018427387905" in expect_error(ValueError, "mvnmoments:exponent",
                                                                          lambda: normprod(SIGMA, big))
    assert expect_error(OverflowError, "mvnmoments:overflow", lambda: normprodx(1.0, [[2], [124]])).startswith("s[1]: ")
    # A huge moment first and a bad row last: the bad row is refused at once.
    assert expect_error(ValueError, "mvnmoments:exponent",
                        lambda: normprodx(np.eye(8), [[10] * 8, [1] * 7 + [-1]])).startswith("s[1]: ")
    # Errors of the other inputs are theirs, not a row's.
    assert expect_error(ValueError, "mvnmoments:covariance",
                        lambda: formprod([A1], [[1], [2]], sigma=[[1.0, 0.0], [0.0, -1.0]])).startswith("Sigma is not")


@pytest.mark.parametrize("s", [np.ones((2, 2), dtype=complex), np.array([["1", "2"], ["3", "4"]]),
                               np.array([[1, object()], [2, 3]], dtype=object)],
                         ids=["complex", "str", "object"])
def test_non_numeric_batches_are_refused(s):
    expect_error(TypeError, "mvnmoments:type", lambda: normprod(SIGMA, s))


def test_a_batch_warns_once_for_its_inaccurate_moments():
    # E[x^k] for x ~ N(1/2, 2) in binary64 cancels more with k: the orders from about 50 lose digits.
    rows = np.arange(71).reshape(71, 1)
    with pytest.warns(mvnmoments.AccuracyWarning, match=r"of 71 moments \(the worst at s\[70\]\)") as caught:
        m = normprodmu([0.5], [[2.0]], rows)
    assert len(caught) == 1
    with warnings.catch_warnings():
        warnings.simplefilter("error", mvnmoments.AccuracyWarning)
        exact = normprodmu([0.5], [[2.0]], rows, precision="exact")
    assert (np.abs(m - exact) <= 1e-3 * np.abs(exact)).all()


def run(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, timeout=300,
                          env=dict(os.environ))


def test_progress_of_a_batch_counts_its_moments():
    long = run("import numpy as np, mvnmoments; "
               "print(mvnmoments.normprodx(np.eye(6), np.full((12, 6), 10), progress=True).tolist())")
    exact = float(945**6)  # E[x^10]^6
    assert all(abs(m - exact) <= math.ulp(exact) for m in eval(long.stdout))
    assert "moments" in long.stderr and "terms" not in long.stderr
    short = run("import mvnmoments; print(mvnmoments.normprodx([[2, 1], [1, 3]], [[2, 2], [1, 1]], progress=True))")
    assert short.stdout.strip() == "[8. 1.]" and short.stderr == ""


def test_the_dask_helper_takes_one_moment():
    from mvnmoments.distributed import moment
    expect_error(ValueError, "mvnmoments:size", lambda: moment(None, "normprod", SIGMA, [[1, 1], [2, 2]]))
