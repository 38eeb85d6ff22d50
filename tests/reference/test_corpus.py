"""The committed corpora are well formed and agree with the exact reference."""

import json
import math
import os
import struct
import sys
from fractions import Fraction

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from corpus_tools import dyadic_text  # noqa: E402
from exact_moments import double_hex, form_moment, product_moment, round_to_double  # noqa: E402

FIELDS = {"function", "mu", "sigma", "a", "exponents", "exact_hex", "exact", "class"}
NORMAL = {"normprod", "normprodx", "normprodmu", "normprodmux"}
FORMS = {"formprod", "formprodmu"}


def load(name):
    with open(os.path.join(HERE, name)) as f:
        return json.load(f)


def symmetric(m):
    return all(m[i][j] == m[j][i] for i in range(len(m)) for j in range(len(m)))


@pytest.mark.parametrize("name,functions", [("corpus_normal.json", NORMAL),
                                            ("corpus_forms.json", FORMS)])
def test_cases_are_well_formed(name, functions):
    cases = load(name)
    assert len(cases) >= 300
    for c in cases:
        assert set(c) == FIELDS | ({"exact_dyadic"} if functions is NORMAL else set()) and c["function"] in functions
        assert (c["mu"] is not None) == c["function"].endswith(("mu", "mux"))
        assert struct.pack(">d", float(c["exact"])).hex() == c["exact_hex"]
        if c["sigma"] is not None:
            assert symmetric(c["sigma"])
        if functions is FORMS:
            assert len(c["a"]) == len(c["exponents"]) and all(map(symmetric, c["a"]))
        else:
            assert c["a"] is None and len(c["sigma"]) == len(c["exponents"])


@pytest.mark.parametrize("name", ["corpus_normal.json", "corpus_forms.json"])
def test_every_seventh_case_recomputed(name):
    for c in load(name)[::7]:
        if c["a"] is None:
            value = product_moment(c["mu"], c["sigma"], c["exponents"])
        else:
            value = form_moment(c["mu"], c["sigma"], c["a"], c["exponents"])
        assert struct.pack(">d", round_to_double(value)).hex() == c["exact_hex"], c["class"]
        if "exact_dyadic" in c:
            assert dyadic_text(value) == c["exact_dyadic"], c["class"]


# The corpus of asymmetric matrices: each case records Sigma and the A_i as given, and the exact
# moment of their exact symmetric parts (M + M')/2, rounded once.
def asymmetric(m):
    return m is not None and not symmetric(m)


def half_sum(m):
    n = len(m)
    return [[(Fraction(m[i][j]) + Fraction(m[j][i])) / 2 for j in range(n)] for i in range(n)]


def is_nearest(q, x):
    """Whether the binary64 x is q rounded to nearest, ties to even, by exact comparison with
    both neighbours of x."""
    d = abs(q - Fraction(x))
    for y in (math.nextafter(x, -math.inf), math.nextafter(x, math.inf)):
        e = abs(q - Fraction(y))
        if e < d or (e == d and struct.unpack(">q", struct.pack(">d", x))[0] & 1):
            return False
    return True


def test_asymmetric_cases_are_well_formed():
    cases = load("corpus_asymmetric.json")
    assert len(cases) >= 60
    for c in cases:
        assert set(c) == FIELDS | ({"exact_dyadic"} if c["a"] is None else set())
        assert c["function"] in (NORMAL if c["a"] is None else FORMS)
        assert (c["mu"] is not None) == c["function"].endswith(("mu", "mux"))
        assert struct.pack(">d", float(c["exact"])).hex() == c["exact_hex"]
        assert asymmetric(c["sigma"]) or any(map(asymmetric, c["a"] or []))


def test_asymmetric_reproducers_first():
    # A = [1 1+2^-52; 1 1], A_s = [1 b; b 1] with b = 1 + 2^-53 (no binary64: rounded, 1).
    # E[(x'Ax)^2] = 2 tr(A_s^2) + (tr A_s)^2 = 4 + 4 b^2 + 4 = 12 + 2^-50 + 2^-104, and with
    # mu = (1, -2), E[x'Ax] = tr A_s + mu'A_s mu = 2 + 5 - 4b = 3 - 2^-51.
    cases = load("corpus_asymmetric.json")
    b = 1 + Fraction(1, 2 ** 53)
    assert cases[0]["function"] == "formprod" and cases[0]["exponents"] == [2]
    assert 8 + 4 * b * b == 12 + Fraction(1, 2 ** 50) + Fraction(1, 2 ** 104)
    assert cases[0]["exact_hex"] == double_hex(float.fromhex("0x1.8000000000001p+3"))
    assert is_nearest(8 + 4 * b * b, float.fromhex("0x1.8000000000001p+3"))
    assert cases[1]["function"] == "formprodmu" and cases[1]["mu"] == [1.0, -2.0]
    assert cases[1]["exact_hex"] == double_hex(3 - 2.0 ** -51)
    assert is_nearest(7 - 4 * b, 3 - 2.0 ** -51)


def test_asymmetric_single_forms_by_closed_forms():
    # p = 1, s = 1 and 2, A_s = (A + A')/2 exactly, without the cumulants of the reference:
    #   E[x'Ax] = tr(A_s S) + mu'A_s mu,
    #   E[(x'Ax)^2] = 2 tr((A_s S)^2) + tr(A_s S)^2 + 4 mu'A_s S A_s mu + 2 tr(A_s S) mu'A_s mu
    #                 + (mu'A_s mu)^2.
    checked = 0
    for c in load("corpus_asymmetric.json"):
        if c["a"] is None or len(c["a"]) != 1 or c["exponents"][0] > 2:
            continue
        n = len(c["a"][0])
        a = half_sum(c["a"][0])
        s = half_sum(c["sigma"]) if c["sigma"] is not None else [[Fraction(int(i == j)) for j in range(n)]
                                                                 for i in range(n)]
        mu = [Fraction(x) for x in (c["mu"] or [0.0] * n)]
        a_s = [[sum(a[i][k] * s[k][j] for k in range(n)) for j in range(n)] for i in range(n)]
        t = sum(a_s[i][i] for i in range(n))
        t2 = sum(a_s[i][k] * a_s[k][i] for i in range(n) for k in range(n))
        m = sum(mu[i] * a[i][j] * mu[j] for i in range(n) for j in range(n))
        a_mu = [sum(a[i][j] * mu[j] for j in range(n)) for i in range(n)]
        m2 = sum(a_mu[i] * s[i][j] * a_mu[j] for i in range(n) for j in range(n))
        value = t + m if c["exponents"][0] == 1 else 2 * t2 + t * t + 4 * m2 + 2 * t * m + m * m
        assert is_nearest(value, float(c["exact"])), c
        checked += 1
    assert checked >= 12


def test_asymmetric_cases_recomputed():
    visible = 0
    for c in load("corpus_asymmetric.json"):
        sigma = None if c["sigma"] is None else half_sum(c["sigma"])
        if c["a"] is None:
            value = product_moment(c["mu"], sigma, c["exponents"])
            assert dyadic_text(value) == c["exact_dyadic"], c["class"]
        else:
            value = form_moment(c["mu"], sigma, [half_sum(a) for a in c["a"]], c["exponents"])
        assert struct.pack(">d", round_to_double(value)).hex() == c["exact_hex"], c["class"]
        visible += c["class"] in ("asymmetric-named", "asymmetric-visible")
    assert visible >= 30
