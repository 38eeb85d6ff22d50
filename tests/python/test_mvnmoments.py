"""The Python package as a NumPy user calls it: values known independently (closed forms,
exact rational arithmetic), the same bits as the Octave plug-ins, memory layouts, errors."""

import doctest
import importlib.resources
import math
import os
import struct
import subprocess
import sys
import typing
from fractions import Fraction
from functools import lru_cache

import numpy as np
import pytest
from numpy.typing import ArrayLike

import mvnmoments
import mvnmoments.distributed
from mvnmoments import formprod, formprodmu, normprod, normprodmu, normprodmux, normprodx


def exact_moment(mu, sigma, s):
    """E[prod x_k^s_k] for x ~ N(mu, sigma) in exact rationals, peeling one factor at a time:
    E[x_k X] = mu_k E[X] + sum_j sigma_kj E[dX/dx_j]."""
    n = len(s)
    mu = [Fraction(m) for m in mu]
    sigma = [[Fraction(x) for x in row] for row in sigma]

    @lru_cache(maxsize=None)
    def moment(c):
        if not any(c):
            return Fraction(1)
        k = next(i for i, ci in enumerate(c) if ci)
        rest = list(c)
        rest[k] -= 1
        total = mu[k] * moment(tuple(rest))
        for j in range(n):
            if rest[j]:
                lower = list(rest)
                lower[j] -= 1
                total += sigma[k][j] * rest[j] * moment(tuple(lower))
        return total

    return moment(tuple(s))


SIGMA = [[Fraction(3, 2), Fraction(1, 4), 0], [Fraction(1, 4), 1, Fraction(-1, 2)], [0, Fraction(-1, 2), 2]]
MU = [Fraction(1, 2), -1, Fraction(3, 4)]
CASES = [(2, 0, 2), (1, 1, 2), (3, 2, 1), (2, 2, 2), (4, 1, 3), (0, 5, 1)]


def floats(matrix):
    return [[float(x) for x in row] for row in matrix]


@pytest.mark.parametrize("s", CASES)
def test_product_moments_match_exact_rationals(s):
    sigma, mu = floats(SIGMA), [float(m) for m in MU]
    zero = float(exact_moment([0, 0, 0], SIGMA, s))
    with_mean = float(exact_moment(MU, SIGMA, s))
    assert math.isclose(normprodx(sigma, s), zero, rel_tol=2**-52, abs_tol=1e-300)
    assert math.isclose(normprod(sigma, s), zero, rel_tol=1e-12, abs_tol=1e-12)
    assert math.isclose(normprodmux(mu, sigma, s), with_mean, rel_tol=2**-52)
    assert math.isclose(normprodmu(mu, sigma, s), with_mean, rel_tol=1e-12)


@pytest.mark.parametrize("k", range(1, 41))
def test_even_moments_of_one_normal(k):
    exact = math.prod(range(1, 2 * k, 2)) * 4**k  # (2k - 1)!! sigma^(2k), sigma^2 = 4
    got = normprodx(4.0, 2 * k)
    assert abs(got - exact) <= math.ulp(float(exact))


def test_quadratic_forms_closed_forms():
    a = np.array([[1.0, 2.0], [2.0, 3.0]])
    assert formprod(a, 1) == 4.0
    assert formprod(np.diag([1.0, 3.0]), 2) == 36.0  # (tr A)^2 + 2 tr A^2
    assert formprod([np.eye(2), np.diag([1.0, 2.0])], [1, 1]) == 12.0  # tr A1 tr A2 + 2 tr(A1 A2)
    assert formprodmu(1, 1, 2) == 10.0
    assert formprodmu([1, 1], a, 1) == 12.0  # tr A + mu'A mu
    assert math.isclose(formprodmu([1, 1], a, 2), 316.0, rel_tol=1e-14)
    assert formprod(np.zeros((0, 0)), 2) == 0.0
    assert formprod(np.zeros((0, 2, 2)), []) == 1.0


def symmetric_part(m):
    return (m + m.T) / 2


# Asymmetric forms, which enter by their symmetric parts: a stack read along another axis
# changes the moment.
M1 = np.array([[1, 2, 0], [-7, 3, 1], [5, 9, 2]])
M2 = np.array([[2, -1, 4], [8, 1, 0], [3, -6, 1]])


@pytest.mark.parametrize("stack", [np.stack([M1, M2]), [M1, M2], (M1.tolist(), M2.tolist()),
                                   np.asfortranarray(np.stack([M1, M2])), np.stack([M1, 0 * M1, M2])[::2] * 1.0,
                                   np.stack([M1.T, M2.T]).transpose(0, 2, 1)],
                         ids=["array", "list", "nested lists", "Fortran order", "strided", "transposed view"])
def test_forms_are_numpy_stacks_of_matrices(stack):
    """E[(x'Ax)^2 x'Bx] = (tr A)^2 tr B + 2 tr(A^2) tr B + 4 tr A tr(AB) + 8 tr(A^2 B) for
    x ~ N(0, I); with a mean mu, E[x'Ax] = tr A + mu'A mu."""
    a, b = symmetric_part(M1), symmetric_part(M2)
    expected = (np.trace(a) ** 2 * np.trace(b) + 2 * np.trace(a @ a) * np.trace(b) + 4 * np.trace(a) * np.trace(a @ b)
                + 8 * np.trace(a @ a @ b))
    assert formprod(stack, [2, 1], precision="exact") == expected
    assert math.isclose(formprod(stack, [2, 1]), expected, rel_tol=1e-12)
    mu = np.array([1, -2, 3])
    assert formprodmu(mu, stack, [1, 0], precision="exact") == np.trace(a) + mu @ a @ mu
    assert formprod(M1, 2, precision="exact") == np.trace(a) ** 2 + 2 * np.trace(a @ a)  # one (n, n) form


def test_exact_takes_the_symmetric_part_exactly():
    """A = [1 1+2^-52; 1 1]: (A + A')/2 has 1 + 2^-53 off the diagonal, no float64 (rounded,
    1). E[(x'Ax)^2] = 12 + 2^-50 + 2^-104 and, for mu = (1, -2), E[x'Ax] = 3 - 2^-51 exactly;
    "quad" takes the rounded part, [1 1; 1 1], and gives 12 and 3."""
    a = np.array([[1.0, 1.0 + 2.0 ** -52], [1.0, 1.0]])
    sigma = np.array([[2.0, 1.0 + 2.0 ** -52], [1.0, 2.0]])
    assert formprod(a, 2, precision="exact") == float.fromhex("0x1.8000000000001p+3")
    assert formprodmu([1, -2], a, 1, precision="exact") == 3 - 2.0 ** -51
    assert formprod(a, 2) == 12 and formprodmu([1, -2], a, 1) == 3
    # E[(2 x_1 x_2)^2] = 4 (4 + 2 b^2), b = 1 + 2^-53: 24 + 2^-49 + 2^-103, rounded up.
    swap = np.array([[0.0, 1.0], [1.0, 0.0]])
    assert formprod(swap, 2, sigma=sigma, precision="exact") == 24 + 2.0 ** -48
    # E[x_1^2 x_2^2] = 4 + 2 b^2 = 6 + 2^-51 + 2^-105, rounded up, alone and in the box.
    assert normprodx(sigma, [2, 2], precision="exact") == 6 + 2.0 ** -50
    assert normprodx(sigma, [2, 2], precision="exact", all=True)[2, 2] == 6 + 2.0 ** -50


def test_memory_order_and_strides_do_not_change_a_result():
    rng = np.random.default_rng(7)
    b = rng.normal(size=(4, 4))
    sigma = b @ b.T + 4 * np.eye(4)
    s = [3, 2, 1, 2]
    reference = normprodx(sigma, s)
    assert normprodx(np.ascontiguousarray(sigma), s) == reference
    assert normprodx(np.asfortranarray(sigma), s) == reference
    wide = np.zeros((8, 8))
    wide[::2, ::2] = sigma
    assert normprodx(wide[::2, ::2], np.array([3, 9, 2, 9, 1, 9, 2, 9])[::2]) == reference
    assert normprodx(sigma.tolist(), tuple(s)) == reference

    stack = np.stack([sigma / 4, np.eye(4), sigma.T / 8])
    value = formprodmu([1, 0, -1, 0.5], stack, [1, 2, 1])
    assert formprodmu([1, 0, -1, 0.5], np.ascontiguousarray(stack), [1, 2, 1]) == value
    assert formprodmu([1, 0, -1, 0.5], np.asfortranarray(stack), [1, 2, 1]) == value
    assert formprodmu([1, 0, -1, 0.5], list(stack), [1, 2, 1]) == value
    big = np.zeros((6, 4, 4))
    big[::2] = stack
    assert formprodmu(np.array([1, 0, -1, 0.5]), big[::2], np.array([1, 2, 1])) == value


def test_threads_give_the_same_bits_for_every_count():
    sigma = [[3, 1, 0, -1], [1, 2, 1, 0], [0, 1, 4, 2], [-1, 0, 2, 5]]
    s = [9, 9, 9, 9]
    one = normprodx(sigma, s, threads=1)
    for k in (2, 3, 8, 0):
        assert normprodx(sigma, s, threads=k) == one
    assert math.isclose(one, normprodx(sigma, s), rel_tol=1e-12)


def expect_error(kind, identifier, call):
    with pytest.raises(kind) as caught:
        call()
    assert caught.value.identifier == identifier
    assert str(caught.value)
    return caught.value


def test_errors_name_what_was_expected():
    sigma = [[2, 1], [1, 3]]
    expect_error(TypeError, "mvnmoments:type", lambda: normprod("ab", [1, 1]))
    expect_error(TypeError, "mvnmoments:type", lambda: normprod([[1j, 0], [0, 1]], [1, 1]))
    expect_error(TypeError, "mvnmoments:type", lambda: normprod([[object(), 0], [0, 1]], [1, 1]))
    expect_error(TypeError, "mvnmoments:type", lambda: formprodmu([1, 1], sigma, [1j]))
    e = expect_error(ValueError, "mvnmoments:size", lambda: normprod([[1, 2, 3], [4, 5, 6]], [1, 1]))
    assert "sigma" in str(e)
    e = expect_error(ValueError, "mvnmoments:size", lambda: normprod(sigma, [1, 1, 1]))
    assert "s must hold 2" in str(e)
    expect_error(ValueError, "mvnmoments:size", lambda: normprodmu([1], sigma, [1, 1]))
    expect_error(ValueError, "mvnmoments:size", lambda: formprod(np.ones((2, 3)), 1))
    expect_error(ValueError, "mvnmoments:size", lambda: formprod(np.ones((2, 2, 2)), 1))
    e = expect_error(ValueError, "mvnmoments:size", lambda: formprod(np.ones((2, 2, 3)), [1, 1, 1]))
    assert "(p, n, n)" in str(e) and "(2, 2, 3)" in str(e) and "np.moveaxis(a, -1, 0)" in str(e)
    expect_error(ValueError, "mvnmoments:size", lambda: formprod(np.ones((1, 2, 2, 2)), 1))
    expect_error(ValueError, "mvnmoments:size", lambda: normprod([[1, 2], [3]], [1, 1]))
    expect_error(ValueError, "mvnmoments:exponent", lambda: normprod(sigma, [1, -1]))
    expect_error(ValueError, "mvnmoments:exponent", lambda: normprodx(sigma, [1, float("nan")]))
    expect_error(ValueError, "mvnmoments:exponent", lambda: formprod(sigma, float("inf")))
    e = expect_error(OverflowError, "mvnmoments:overflow", lambda: normprodx(1, 124))
    assert "lower the exponents, or choose the precision 'exact'" in str(e)
    assert normprodx(1, 124, precision="exact") == float(math.prod(range(1, 124, 2)))  # 123!!, rounded once
    expect_error(OverflowError, "mvnmoments:overflow", lambda: normprod(np.eye(2), [2**32, 2**32]))
    expect_error(TypeError, "mvnmoments:type", lambda: normprod(sigma, [1, 1], threads="2"))
    expect_error(ValueError, "mvnmoments:type", lambda: normprod(sigma, [1, 1], threads=-1))
    assert normprod(sigma, [2, 2]) == 8.0  # and the module works on


EYE = np.eye(2)


@pytest.mark.parametrize("call, identifier", [
    (lambda: normprod(EYE, [[1], [1]]), "mvnmoments:size"),
    (lambda: normprodx(EYE, np.ones((3, 3))), "mvnmoments:size"),
    (lambda: normprod(EYE, [[[1, 1, 1]]]), "mvnmoments:size"),
    (lambda: formprod([EYE, EYE], [[1, 2, 3]]), "mvnmoments:size"),
    (lambda: normprod(1.0, True), "mvnmoments:type"),
    (lambda: normprod(EYE, [True, False]), "mvnmoments:type"),
    (lambda: normprod(EYE, [np.True_, 2]), "mvnmoments:type"),
    (lambda: normprodmux([0, 0], EYE, np.array([1, 1], dtype=bool)), "mvnmoments:type"),
    (lambda: normprod(EYE, [[1, 1], [2, True]]), "mvnmoments:type"),
    (lambda: normprod(EYE, [np.array([1, 2]), np.array([True, False])]), "mvnmoments:type"),
    (lambda: normprod(EYE, np.ones((2, 3, 2), dtype=bool)), "mvnmoments:type"),
    (lambda: mvnmoments.distributed.moment(None, "normprod", EYE, [[1, 1]]), "mvnmoments:size"),
], ids=["column of one", "rows too long", "batch of rows too long", "forms' row too long", "True", "list of bools",
        "NumPy bool in a list", "bool array", "bool in a nested list", "bool array in a list", "bool batch",
        "the Dask helper's batch"])
def test_exponents_are_numbers_and_their_last_axis_one_exponent_vector(call, identifier):
    e = expect_error(ValueError, identifier, call)
    assert str(e).startswith("s must")
    assert normprod(EYE, [2, 2]) == 1.0 and normprod(EYE, np.array([2, 2])) == 1.0 and normprod(2.0, 2) == 2.0


def test_non_finite_data_propagate():
    assert math.isnan(normprod(float("nan"), 2))
    assert normprodx(float("inf"), 2) == float("inf")
    assert math.isnan(formprod([[1, 0], [0, float("nan")]], 2))


FUNCTIONS = (normprod, normprodx, normprodmu, normprodmux, formprod, formprodmu)
HELPERS = ("AccuracyWarning", "Info", "distributed.moment", "distributed.evaluate_range")


def test_docstrings_state_formula_arguments_and_working_examples():
    for f in FUNCTIONS:
        lines = f.__doc__.splitlines()
        titles = {lines[i - 1] for i, line in enumerate(lines) if line and set(line) == {"-"}}
        assert "sum_v" in f.__doc__ and {"Parameters", "Returns", "Raises", "See Also", "Examples"} <= titles
    failures, tried = doctest.testmod(mvnmoments, verbose=False)
    assert tried >= 12 and failures == 0
    pytest.importorskip("dask.distributed")  # for the example of moment
    failures, tried = doctest.testmod(mvnmoments.distributed, verbose=False)
    assert tried >= 5 and failures == 0


@pytest.mark.parametrize("name", [f.__name__ for f in FUNCTIONS] + list(HELPERS))
def test_docstrings_are_numpydoc_valid(name):
    validate = pytest.importorskip("numpydoc.validate").validate
    assert validate(f"mvnmoments.{name}")["errors"] == []


def test_type_hints_name_the_arrays_and_the_precisions_each_function_offers():
    small = {"mu": [1.0], "sigma": [[2.0]], "a": [[[1.0]]], "s": [2]}
    for f in FUNCTIONS:
        hints = typing.get_type_hints(f)
        inputs = mvnmoments._ROWS[f.__name__]["inputs"]
        assert all(hints[name] is ArrayLike for name in inputs)
        offered = typing.get_args(typing.get_args(hints["precision"])[0])  # Optional[Literal[...]]
        for precision in ("double", "quad", "exact"):
            if precision in offered:
                assert isinstance(f(*[small[name] for name in inputs], precision=precision), float)
            else:
                expect_error(ValueError, "mvnmoments:type",
                             lambda: f(*[small[name] for name in inputs], precision=precision))
    assert (importlib.resources.files("mvnmoments") / "py.typed").is_file()


def test_progress_bar_on_a_long_call():
    code = ("import numpy as np, mvnmoments; "
            "print(repr(mvnmoments.normprodx(np.eye(7), 10 * np.ones(7), progress=True)))")  # 9.7 million terms
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env=dict(os.environ))
    exact = math.prod(range(1, 10, 2)) ** 7  # E[x^10]^7 = 945^7
    assert abs(float(run.stdout) - exact) <= math.ulp(float(exact))
    assert "terms" in run.stderr


def test_no_progress_output_on_a_short_call():
    code = "import mvnmoments; print(mvnmoments.normprodx([[2, 1], [1, 3]], [2, 2], progress=True))"
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert run.stdout.strip() == "8.0" and run.stderr == ""


OCTAVE = os.environ.get("MVNMOMENTS_OCTAVE_CLI")
PLUGINS = os.environ.get("MVNMOMENTS_OCTAVE_PLUGINS")


@pytest.mark.skipif(not (OCTAVE and PLUGINS), reason="no Octave plug-ins to compare with")
def test_same_bits_as_the_octave_plugins():
    calls = [
        ("normprod([3 1 0; 1 2 1; 0 1 4], [4 2 2])", lambda: normprod([[3, 1, 0], [1, 2, 1], [0, 1, 4]], [4, 2, 2])),
        ("normprodx([3 1 0; 1 2 1; 0 1 4], [4 2 2])", lambda: normprodx([[3, 1, 0], [1, 2, 1], [0, 1, 4]], [4, 2, 2])),
        ("normprodmu([0.5 -1 2], [3 1 0; 1 2 1; 0 1 4], [3 2 2])",
         lambda: normprodmu([0.5, -1, 2], [[3, 1, 0], [1, 2, 1], [0, 1, 4]], [3, 2, 2])),
        ("normprodmux([0.5 -1 2], [3 1 0; 1 2 1; 0 1 4], [3 2 2])",
         lambda: normprodmux([0.5, -1, 2], [[3, 1, 0], [1, 2, 1], [0, 1, 4]], [3, 2, 2])),
        # The forms' default sums over eigenvalues from whichever LAPACK each host loads; their
        # correctly rounded moments are the same bits in every host.
        ("formprod(cat(3, [2 1; 1 3], [1 -1; -1 2]), [3 2], 'Precision', 'exact')",
         lambda: formprod([[[2, 1], [1, 3]], [[1, -1], [-1, 2]]], [3, 2], precision="exact")),
        ("formprodmu([1 -0.5], cat(3, [2 1; 1 3], [1 -1; -1 2]), [3 2], 'Precision', 'exact')",
         lambda: formprodmu([1, -0.5], [[[2, 1], [1, 3]], [[1, -1], [-1, 2]]], [3, 2], precision="exact")),
        ("formprod(cat(3, [2 5; -1 3], [1 -4; 7 2]), [2 1], 'Precision', 'exact')",  # the symmetric parts
         lambda: formprod(np.array([[[2, 5], [-1, 3]], [[1, -4], [7, 2]]]), [2, 1], precision="exact")),
        ("normprodx(1, 80)", lambda: normprodx(1, 80)),
    ]
    script = "".join(f"disp(num2hex({expression}));\n" for expression, _ in calls)
    out = subprocess.run([OCTAVE, "--norc", "--no-history", "--quiet", "--path", PLUGINS, "--eval", script],
                         capture_output=True, text=True, check=True).stdout.split()
    for (expression, call), octave_hex in zip(calls, out):
        python_hex = struct.pack(">d", call()).hex()
        assert python_hex == octave_hex, expression


def test_inputs_a_user_could_be_misled_by_are_refused():
    masked = np.ma.masked_array([[2.0, 1.0], [1.0, 3.0]], mask=[[False, True], [True, False]])
    e = expect_error(TypeError, "mvnmoments:type", lambda: normprod(masked, [1, 1]))
    assert "masked" in str(e)
    e = expect_error(ValueError, "mvnmoments:exponent", lambda: normprod(1.0, np.array([2**63 - 1], dtype=np.int64)))
    assert str(2**63 - 1) in str(e)
    e = expect_error(ValueError, "mvnmoments:type", lambda: normprod(1.0, 2, threads=2**31))
    assert "4096" in str(e)
    # The count as Python writes it, never a double's Inf.
    for threads, written in [(2**31, "got 2147483648"), (-3, "got -3"), (10**400, "got an int of 1329 bits"),
                             (-(10**400), "got a negative int of 1329 bits"), (2**100 + 1, f"got {2**100 + 1}")]:
        e = expect_error(ValueError, "mvnmoments:type", lambda: normprod(1.0, 2, threads=threads))
        assert str(e).endswith(written) and "Inf" not in str(e), str(e)
    assert normprod(1.0, np.array([4], dtype=np.int64)) == 3.0


def test_progress_of_an_interrupted_call_stays_where_it_stopped():
    code = ("import threading, _thread, numpy as np, mvnmoments\n"
            "threading.Timer(1.5, _thread.interrupt_main).start()\n"
            "try:\n"
            "    mvnmoments.normprodx(np.eye(8), 10 * np.ones(8), progress=True)\n"
            "except KeyboardInterrupt:\n"
            "    print('interrupted')\n")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, env=dict(os.environ))
    assert run.stdout.strip() == "interrupted", run.stderr
    assert "100 %" not in run.stderr and "100%" not in run.stderr, run.stderr[-300:]


def test_limits_are_decided_before_the_work():
    # Storage beyond the machine's memory is refused before it is allocated.
    e = expect_error(MemoryError, "mvnmoments:memory", lambda: formprod(1.0, 2e10))
    assert "physical memory" in str(e)
    # Threads the system cannot start (here: 4096 stacks of 8 MiB in a 3 GiB address space).
    code = ("import resource, numpy as np, mvnmoments\n"
            "resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))\n"
            "try:\n"
            "    mvnmoments.normprodx(np.eye(7), 10 * np.ones(7), threads=4096)\n"
            "except MemoryError as e:\n"
            "    print(e.identifier)\n")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, env=dict(os.environ))
    assert run.stdout.strip() == "mvnmoments:memory", run.stderr[-500:]
