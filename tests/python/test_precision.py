"""The precision option as a NumPy user calls it: precision="exact" gives the correctly
rounded exact moment, bit for bit, on the hard-case corpus (checked against the independent
rational reference in tests/reference), in every one of the four normal-vector functions."""

import json
import math
import pathlib
import struct

import numpy as np
import pytest

import mvnmoments
import mvnmoments.distributed
from mvnmoments import normprod, normprodmu, normprodmux, normprodx

CORPUS = json.loads((pathlib.Path(__file__).parents[1] / "reference" / "corpus_normal.json").read_text())


def bits(x):
    return struct.pack(">d", x).hex()


def same(got, case):
    """The corpus' value, bit for bit (a zero may come with either sign)."""
    expected = struct.unpack(">d", bytes.fromhex(case["exact_hex"]))[0]
    return bits(got) == case["exact_hex"] or (got == 0 and expected == 0)


@pytest.mark.parametrize("case", CORPUS, ids=[f"{i}-{c['class']}" for i, c in enumerate(CORPUS)])
def test_exact_is_the_correctly_rounded_moment(case):
    sigma, s = case["sigma"], case["exponents"]
    mu = case["mu"] if case["mu"] is not None else [0.0] * len(s)
    results = [normprodmu(mu, sigma, s, precision="exact"), normprodmux(mu, sigma, s, precision="exact")]
    if case["mu"] is None or not any(mu):
        results += [normprod(sigma, s, precision="exact"), normprodx(sigma, s, precision="exact")]
    for got in results:
        assert same(got, case), (got, case["exact"])


def test_exact_results_say_so_and_do_not_warn(recwarn):
    m, info = normprodx(np.diag([1e17, 1e-17]), [2, 2], precision="exact", full_output=True)
    assert m == 1e17 * 1e-17 and info.error_bound == 0 and info.method == "exact"
    assert normprodx(1.0, 200, precision="exact") == float(math.prod(range(1, 200, 2)))
    assert not [w for w in recwarn if issubclass(w.category, mvnmoments.AccuracyWarning)]


def test_threads_give_the_same_exact_bits():
    sigma = [[3, 1, 0, -1], [1, 2, 1, 0], [0, 1, 4, 2], [-1, 0, 2, 5]]
    mu, s = [0.5, -1, 0.25, 1], [9, 9, 9, 9]
    one = normprodmux(mu, sigma, s, precision="exact")
    for k in (1, 2, 0):
        assert bits(normprodmux(mu, sigma, s, precision="exact", threads=k)) == bits(one)
    assert bits(normprodmu(mu, sigma, s, precision="exact")) == bits(one)


@pytest.mark.parametrize("call, kind", [
    (lambda: normprod(1.0, 2, precision="fast"), ValueError),
    (lambda: normprodx(1.0, 2, precision="single"), ValueError),
    (lambda: mvnmoments.formprod(1.0, 2, precision="double"), ValueError),  # the forms do not sum in binary64
    (lambda: mvnmoments.formprodmu(1.0, 1.0, 2, precision="double", all=True), ValueError),
    (lambda: mvnmoments.distributed.moment(None, "normprod", 1.0, 2, precision="single"), ValueError),
    (lambda: normprod(1.0, 2, precision=3), TypeError),
], ids=["fast", "single", "double for the forms", "double for a box of forms", "the Dask helper's", "no str"])
def test_a_wrong_precision_is_refused(call, kind):
    with pytest.raises(kind) as e:
        call()
    assert e.value.identifier == "mvnmoments:type" and "precision" in str(e.value)


FORMS = [c for c in json.loads((pathlib.Path(__file__).parents[1] / "reference" / "corpus_forms.json").read_text())
         if c.get("sigma") is None]


@pytest.mark.parametrize("case", FORMS, ids=[f"{i}-{c['class']}" for i, c in enumerate(FORMS)])
def test_exact_quadratic_forms_are_correctly_rounded(case):
    a = np.array(case["a"], dtype=float)
    if case["mu"] is None:
        got = mvnmoments.formprod(a, case["exponents"], precision="exact")
    else:
        got = mvnmoments.formprodmu(case["mu"], a, case["exponents"], precision="exact")
    assert same(got, case), (got, case["exact"])


def _exact(case):
    return struct.unpack(">d", bytes.fromhex(case["exact_hex"]))[0]


def _bound_holds_and_warns_where_digits_are_lost(calls, exact):
    """Each call's default result: the bound covers the true error (the exact value's own half
    ulp added), a result without a warning has 8 digits right, and a result with fewer right
    digits warns."""
    import warnings
    for call in calls:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                m, info = call(full_output=True)
            except OverflowError:  # the binomial weights of the sum leave 128 bits (orders of 150 and more)
                continue
        warned = any(issubclass(w.category, mvnmoments.AccuracyWarning) for w in caught)
        if math.isinf(exact) or math.isnan(m):
            continue
        error = abs(m - exact)
        slack = math.ulp(exact) / 2
        assert error <= info.error_bound + slack, (m, exact, info)
        if not warned:
            assert error <= 1e-8 * abs(m) + slack, (m, exact, info)
        if error > 1e-7 * abs(exact) + slack:
            assert warned, (m, exact, info)


@pytest.mark.parametrize("case", CORPUS, ids=[f"{i}-{c['class']}" for i, c in enumerate(CORPUS)])
def test_the_bound_holds_and_the_warning_comes_where_digits_are_lost(case):
    sigma, s = case["sigma"], case["exponents"]
    calls = [lambda **k: normprodmux(case["mu"], sigma, s, **k), lambda **k: normprodmu(case["mu"], sigma, s, **k)]
    if case["mu"] is None:
        calls = [lambda **k: normprodx(sigma, s, **k), lambda **k: normprod(sigma, s, **k)]
    _bound_holds_and_warns_where_digits_are_lost(calls, _exact(case))


@pytest.mark.parametrize("case", FORMS, ids=[f"{i}-{c['class']}" for i, c in enumerate(FORMS)])
def test_the_forms_bound_holds_and_their_warning_comes_where_digits_are_lost(case):
    a, s = np.array(case["a"], dtype=float), case["exponents"]
    if case["mu"] is None:
        calls = [lambda **k: mvnmoments.formprod(a, s, **k), lambda **k: mvnmoments.formprod(a, s, threads=2, **k)]
    else:
        calls = [lambda **k: mvnmoments.formprodmu(case["mu"], a, s, **k),
                 lambda **k: mvnmoments.formprodmu(case["mu"], a, s, threads=2, **k)]
    _bound_holds_and_warns_where_digits_are_lost(calls, _exact(case))


def test_a_plain_call_warns_nothing(recwarn):
    m, info = normprodx([[2, 1], [1, 3]], [2, 2], full_output=True)
    assert m == 8 and info.error_bound < 1e-13 * m and info.method == "quad"
    assert not [w for w in recwarn if issubclass(w.category, mvnmoments.AccuracyWarning)]
    with pytest.warns(mvnmoments.AccuracyWarning, match="precision='exact'"):
        normprodx(np.diag([1e17, 1e-17]), [2, 2])


def test_a_plain_quadratic_form_warns_nothing_and_a_lost_one_warns(recwarn):
    m, info = mvnmoments.formprod([[2, 1], [1, 3]], 2, full_output=True)
    assert m == 55 and info.error_bound < 1e-13 * m and info.method == "quad"
    assert not [w for w in recwarn if issubclass(w.category, mvnmoments.AccuracyWarning)]
    with pytest.warns(mvnmoments.AccuracyWarning, match="precision='exact'"):  # 1 + 1e-17 is 1: the sum gives 0
        mvnmoments.formprod([[[1.0]], [[1e-17]]], [1, 1])
    with pytest.warns(mvnmoments.AccuracyWarning):
        mvnmoments.formprod([[0, 1], [1, 1e-10]], 3)


# Moments beyond the doubles, whose correctly rounded value is an infinity: E[x^3] = mu^3 + 3 mu
# for mu = -1e103, 3 a^2 for a = 1e300, and in a box of variances 1e160 the corner E[x^2 y^2] = 1e320.
# The infinity is the moment rounded, so nothing warns; its bound stays infinite.
@pytest.mark.parametrize("call, expected", [
    (lambda: mvnmoments.normprodmu([-1e103], [[1.0]], [3], full_output=True), -math.inf),
    (lambda: mvnmoments.formprod([[1e300]], 2, full_output=True), math.inf),
])
def test_a_correctly_rounded_infinity_does_not_warn(recwarn, call, expected):
    m, info = call()
    assert m == expected and info.error_bound == math.inf
    assert not [w for w in recwarn if issubclass(w.category, mvnmoments.AccuracyWarning)]


def test_a_box_with_a_correctly_rounded_infinity_does_not_warn(recwarn):
    m, info = mvnmoments.normprodx(np.diag([1e160, 1e160]), [2, 2], all=True, full_output=True)
    assert m[2, 2] == math.inf and m[2, 0] == m[0, 2] == 1e160 and m[1, 1] == 0
    assert not [w for w in recwarn if issubclass(w.category, mvnmoments.AccuracyWarning)]
