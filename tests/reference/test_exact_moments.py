"""The exact reference against closed forms, Isserlis' pairings and each other."""

import itertools
import math
import os
import random
import sys
from fractions import Fraction as F

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from exact_moments import (  # noqa: E402
    double_hex,
    form_moment,
    is_positive_semidefinite,
    product_moment,
    round_to_double,
)


def fr(a):
    return [[F(x) for x in row] for row in a]


def matmul(x, y):
    return [[sum(a * b for a, b in zip(row, col)) for col in zip(*y)] for row in x]


def trace(x):
    return sum(x[i][i] for i in range(len(x)))


def quad(v, a, w):
    return sum(v[i] * a[i][j] * w[j] for i in range(len(v)) for j in range(len(w)))


# (mu, variance): binary64 values far from 1 and with many significant bits
SCALARS = [(0.0, 1.0), (0.0, 0.1), (1.5, 2.0), (-0.3, 1e-20), (1e10, 3.7), (1e-40, 1e20)]


@pytest.mark.parametrize("mu,v", SCALARS)
def test_univariate_moments(mu, v):
    m, v = F(mu), F(v)
    closed = {
        1: m,
        2: m**2 + v,
        3: m**3 + 3 * m * v,
        4: m**4 + 6 * m**2 * v + 3 * v**2,
        6: m**6 + 15 * m**4 * v + 45 * m**2 * v**2 + 15 * v**3,
    }
    for k, expected in closed.items():
        assert product_moment([mu], [[v]], [k]) == expected
        if m == 0:
            assert product_moment(None, [[v]], [k]) == expected


def test_univariate_zero_mean_double_factorial():
    # E[x^2k] = (2k-1)!! v^k, up to order 200
    v = 0.7
    for k in (1, 10, 50, 100):
        dfact = 1
        for j in range(1, 2 * k, 2):
            dfact *= j
        assert product_moment(None, [[v]], [2 * k]) == dfact * F(v) ** k
        assert product_moment(None, [[v]], [2 * k + 1]) == 0


SIGMAS = [
    ([0.0, 0.0], [[2.0, 1.0], [1.0, 3.0]]),
    ([0.5, -1.25], [[2.0, 0.3], [0.3, 0.7]]),
    ([1e-40, 1.0], [[1e20, 1e-3], [1e-3, 1e-20]]),
]


@pytest.mark.parametrize("mu,sigma", SIGMAS)
def test_bivariate_closed_forms(mu, sigma):
    m1, m2 = map(F, mu)
    (s11, s12), (_, s22) = fr(sigma)
    assert product_moment(mu, sigma, [1, 1]) == s12 + m1 * m2
    assert product_moment(mu, sigma, [2, 1]) == (s11 + m1**2) * m2 + 2 * s12 * m1
    # E[x1^2 x2^2] with x = mu + z: the zero-mean part s11 s22 + 2 s12^2 plus the mean terms
    expected = (s11 * s22 + 2 * s12**2 + m1**2 * s22 + m2**2 * s11 + 4 * m1 * m2 * s12
                + m1**2 * m2**2)
    assert product_moment(mu, sigma, [2, 2]) == expected
    assert product_moment(None, sigma, [2, 2]) == s11 * s22 + 2 * s12**2
    assert product_moment(mu, sigma, [0, 3]) == product_moment([mu[1]], [[sigma[1][1]]], [3])


def isserlis(sigma, s):
    """Sum over the perfect matchings of the multiset of coordinates."""
    items = [k for k, c in enumerate(s) for _ in range(c)]

    def pairings(rest):
        if not rest:
            yield F(1)
            return
        first, tail = rest[0], rest[1:]
        for j in range(len(tail)):
            for value in pairings(tail[:j] + tail[j + 1:]):
                yield F(sigma[first][tail[j]]) * value

    return sum(pairings(items), F(0))


def test_zero_mean_against_isserlis():
    sigma = [[1.5, 0.2, -0.4], [0.2, 0.8, 0.1], [-0.4, 0.1, 2.25]]
    for s in itertools.product(range(4), repeat=3):
        if sum(s) <= 8:
            assert product_moment(None, sigma, s) == isserlis(sigma, s), s


def test_mean_by_binomial_expansion():
    # E[prod (mu_k + z_k)^s_k] = sum_v prod C(s_k, v_k) mu_k^(s_k - v_k) E[z^v]
    mu = [0.75, -1e-12, 3e5]
    sigma = [[1.5, 0.2, -0.4], [0.2, 0.8, 0.1], [-0.4, 0.1, 2.25]]
    for s in itertools.product(range(4), repeat=3):
        expected = F(0)
        for v in itertools.product(*(range(k + 1) for k in s)):
            term = F(isserlis(sigma, v))
            for m, k, j in zip(mu, s, v):
                term *= math.comb(k, j) * F(m) ** (k - j)
            expected += term
        assert product_moment(mu, sigma, s) == expected, s


def random_symmetric(rng, n, scale=1.0):
    a = [[0.0] * n for _ in range(n)]
    for i in range(n):
        for j in range(i, n):
            a[i][j] = a[j][i] = rng.uniform(-scale, scale)
    return a


def random_covariance(rng, n):
    g = [[rng.uniform(-1, 1) for _ in range(n)] for _ in range(n)]
    return [[sum(g[i][k] * g[j][k] for k in range(n)) + (i == j) for j in range(n)]
            for i in range(n)]


FORM_CASES = [(n, with_mean, with_sigma) for n in (1, 2, 3, 5)
              for with_mean in (False, True) for with_sigma in (False, True)]


@pytest.mark.parametrize("n,with_mean,with_sigma", FORM_CASES)
def test_form_mean_variance_covariance(n, with_mean, with_sigma):
    rng = random.Random(n * 4 + with_mean * 2 + with_sigma)
    a, b = random_symmetric(rng, n), random_symmetric(rng, n, 1e-17)
    mu = [rng.uniform(-3, 3) for _ in range(n)] if with_mean else None
    sigma = random_covariance(rng, n) if with_sigma else None
    A, B = fr(a), fr(b)
    S = fr(sigma) if sigma else [[F(int(i == j)) for j in range(n)] for i in range(n)]
    m = [F(x) for x in mu] if mu else [F(0)] * n
    AS, BS = matmul(A, S), matmul(B, S)
    mean_a = trace(AS) + quad(m, A, m)
    mean_b = trace(BS) + quad(m, B, m)
    var_a = 2 * trace(matmul(AS, AS)) + 4 * quad(m, matmul(AS, A), m)
    cov_ab = 2 * trace(matmul(AS, BS)) + 4 * quad(m, matmul(AS, B), m)
    assert form_moment(mu, sigma, [a], [1]) == mean_a
    assert form_moment(mu, sigma, [a], [2]) - mean_a**2 == var_a
    assert form_moment(mu, sigma, [a, b], [1, 1]) - mean_a * mean_b == cov_ab
    assert form_moment(mu, sigma, [a, b], [2, 0]) == mean_a**2 + var_a


def test_chi_square_moments():
    # x'x ~ chi^2_n: E[(x'x)^k] = n (n+2) ... (n+2k-2)
    for n in (1, 2, 7):
        eye = [[float(i == j) for j in range(n)] for i in range(n)]
        for k in (1, 3, 12):
            expected = 1
            for j in range(k):
                expected *= n + 2 * j
            assert form_moment(None, None, [eye], [k]) == expected


def polynomial_of_forms(forms, s):
    """prod_i (x'A_i x)^s_i as {exponent tuple: coefficient}."""
    n = len(forms[0])
    poly = {(0,) * n: F(1)}
    for a, k in zip(forms, s):
        q = {}
        for i in range(n):
            for j in range(n):
                e = [0] * n
                e[i] += 1
                e[j] += 1
                q[tuple(e)] = q.get(tuple(e), F(0)) + F(a[i][j])
        for _ in range(k):
            nxt = {}
            for e1, c1 in poly.items():
                for e2, c2 in q.items():
                    e = tuple(x + y for x, y in zip(e1, e2))
                    nxt[e] = nxt.get(e, F(0)) + c1 * c2
            poly = nxt
    return poly


@pytest.mark.parametrize("seed", range(6))
def test_forms_against_product_moments(seed):
    # the cumulant route and Stein's recursion share nothing but the distribution
    rng = random.Random(100 + seed)
    n, p = 2 + seed % 2, 1 + seed % 3
    forms = [random_symmetric(rng, n) for _ in range(p)]
    mu = [rng.uniform(-2, 2) for _ in range(n)] if seed % 2 else None
    sigma = random_covariance(rng, n) if seed >= 3 else None
    s = [rng.randint(1, 3) for _ in range(p)]
    cov = sigma or [[float(i == j) for j in range(n)] for i in range(n)]
    expected = sum(c * product_moment(mu, cov, e)
                   for e, c in polynomial_of_forms(forms, s).items())
    assert form_moment(mu, sigma, forms, s) == expected


TWO = F(2)
MAX = (2 - TWO**-52) * TWO**1023
ROUNDING = [
    (F(1), 1.0),
    (1 + TWO**-53, 1.0),                        # tie, to the even 1
    (1 + 3 * TWO**-53, 1 + TWO**-51),           # tie, to the even neighbour above
    (1 + TWO**-53 + TWO**-200, 1 + TWO**-52),   # just above the tie
    (F(1, 3), 1 / 3),
    (F(-1, 10), -0.1),
    (TWO**-1074, 5e-324),
    (TWO**-1075, 0.0),                          # half the smallest subnormal: tie to 0
    (TWO**-1075 + TWO**-1200, 5e-324),
    (3 * TWO**-1075, 1e-323),                   # tie between 1 and 2 units: to 2
    (F(-1, 10**330), -0.0),
    ((TWO**52 - F(1, 2)) * TWO**-1074, 2.2250738585072014e-308),  # to the smallest normal
    ((TWO**52 - F(3, 4)) * TWO**-1074, 2.225073858507201e-308),   # the largest subnormal
    (MAX, 1.7976931348623157e308),
    (MAX + TWO**970, float("inf")),             # the tie between MAX and 2^1024
    (MAX + TWO**970 - 1, 1.7976931348623157e308),
    (-TWO**1100, float("-inf")),
    (F(3) * 10**308, float("inf")),
]


@pytest.mark.parametrize("q,expected", ROUNDING)
def test_round_to_double(q, expected):
    assert double_hex(round_to_double(q)) == double_hex(expected)


def test_round_to_double_against_true_division():
    rng = random.Random(7)
    for _ in range(20000):
        num = rng.getrandbits(rng.randint(1, 400)) * rng.choice((1, -1))
        den = rng.getrandbits(rng.randint(1, 400)) + 1
        q = F(num, den) * F(2) ** rng.randint(-1200, 1200)
        try:
            expected = float(q)  # CPython's division of ints is correctly rounded
        except OverflowError:
            expected = float("inf") if q > 0 else float("-inf")
        assert double_hex(round_to_double(q)) == double_hex(expected), q


def test_positive_semidefinite():
    assert is_positive_semidefinite([[1.0, 1.0], [1.0, 1.0]])
    assert not is_positive_semidefinite([[1.0, 1.0], [1.0, 1.0]], strict=True)
    assert not is_positive_semidefinite([[1.0, 1.0 + 2**-52], [1.0 + 2**-52, 1.0]])
    assert not is_positive_semidefinite([[0.0, 1e-300], [1e-300, 1.0]])
