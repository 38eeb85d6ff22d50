"""Moments of asymmetric Sigma and A_i: only the symmetric part (M + M')/2 enters, exactly.

x'Ax = x'((A + A')/2)x and h'Sigma h = h'((Sigma + Sigma')/2)h, so the exact moment of the
given doubles is the moment of the exact symmetric parts, which are dyadic but often no
binary64: (1 + (1 + 2^-52))/2 = 1 + 2^-53. Each case records the matrices as given and the
moment of their exact symmetric parts rounded once. First the named cases, most of them
moments that rounding the symmetric parts to binary64 first would change; then random draws;
last, random draws kept only where that rounding changes the result (asymmetric-visible).
"""

import random
from fractions import Fraction

from corpus_tools import _record, dyadic_text
from exact_moments import double_hex, form_moment, is_positive_semidefinite, product_moment, round_to_double
from form_cases import benign_cov

EPS = 2.0 ** -52


def symmetric_part(m):
    """(M + M')/2 exactly, as Fractions."""
    n = len(m)
    return [[(Fraction(m[i][j]) + Fraction(m[j][i])) / 2 for j in range(n)] for i in range(n)]


def asymmetric_form_case(klass, mu, sigma, a_list, s):
    """A joint moment of forms; Sigma None is the identity, else (Sigma + Sigma')/2 must be
    positive semidefinite."""
    sym_sigma = None if sigma is None else symmetric_part(sigma)
    assert sym_sigma is None or is_positive_semidefinite(sym_sigma), klass
    value = form_moment(mu, sym_sigma, [symmetric_part(a) for a in a_list], s)
    function = "formprod" if mu is None else "formprodmu"
    return _record(function, mu, sigma, a_list, s, value, klass)


def asymmetric_normal_case(klass, function, mu, sigma, s):
    sym_sigma = symmetric_part(sigma)
    assert is_positive_semidefinite(sym_sigma), klass
    value = product_moment(mu, sym_sigma, s)
    record = _record(function, mu, sigma, None, s, value, klass)
    record["exact_dyadic"] = dyadic_text(value)
    return record


def named():
    # A = [1 1+2^-52; 1 1]: the symmetric part's off-diagonal 1 + 2^-53, which rounds to 1.
    # E[(x'Ax)^2] = 2 tr(A_s^2) + tr(A_s)^2 = 12 + 2^-50 + 2^-104; E[x'Ax] with mu = (1, -2):
    # tr A_s + mu'A_s mu = 3 - 2^-51.
    a = [[1.0, 1.0 + EPS], [1.0, 1.0]]
    sigma = [[2.0, 1.0 + EPS], [1.0, 2.0]]
    swap = [[0.0, 1.0], [1.0, 0.0]]  # x'Ax = 2 x_1 x_2
    return [
        asymmetric_form_case("asymmetric-named", None, None, [a], [2]),
        asymmetric_form_case("asymmetric-named", [1.0, -2.0], None, [a], [1]),
        asymmetric_form_case("asymmetric-named", None, sigma, [swap], [1]),
        asymmetric_form_case("asymmetric-named", None, sigma, [swap], [2]),
        asymmetric_form_case("asymmetric-named", [1.0, -2.0], sigma, [swap], [2]),
        asymmetric_form_case("asymmetric-named", None, sigma, [a, swap], [1, 1]),
        asymmetric_normal_case("asymmetric-named", "normprod", None, sigma, [2, 2]),
        asymmetric_normal_case("asymmetric-named", "normprodx", None, sigma, [2, 2]),
        asymmetric_normal_case("asymmetric-named", "normprodmu", [1.0, -2.0], sigma, [1, 1]),
        asymmetric_normal_case("asymmetric-named", "normprodmux", [1.0, -2.0], sigma, [1, 1]),
    ]


def asymmetric(rng, n, scale=1.0):
    """Independent entries: a_ij + a_ji mostly needs more than 53 bits."""
    return [[rng.uniform(-scale, scale) for _ in range(n)] for _ in range(n)]


def lopsided_covariance(rng, n):
    """A covariance S split unevenly across the diagonal, S_ij + d and S_ij - d' with
    unequal random d, d': its exact symmetric part stays within 0.05 of S."""
    s = benign_cov(rng, n)
    sigma = [row[:] for row in s]
    for i in range(n):
        for j in range(i + 1, n):
            sigma[i][j] = s[i][j] + rng.uniform(-0.3, 0.3)
            sigma[j][i] = 2 * s[i][j] - sigma[i][j] + rng.uniform(-0.05, 0.05)
    return sigma


def form_draw(rng, k, klass="asymmetric-forms"):
    n, p = 2 + k % 4, 1 + k % 2
    mu = [rng.uniform(-2, 2) for _ in range(n)] if k % 2 else None
    sigma = lopsided_covariance(rng, n) if k % 3 else None
    a_list = [asymmetric(rng, n) for _ in range(p)]
    s = [1 + (k // 2 + i) % 2 for i in range(p)]  # p = 1: s = 1 and 2, the closed forms
    return asymmetric_form_case(klass, mu, sigma, a_list, s)


def normal_draw(rng, k, klass="asymmetric-normal"):
    n = 2 + k % 3
    function = ["normprod", "normprodx", "normprodmu", "normprodmux"][k % 4]
    mu = [rng.uniform(-2, 2) for _ in range(n)] if function.startswith("normprodmu") else None
    s = [rng.randint(1, 3) for _ in range(n)]
    if mu is None and sum(s) % 2:
        s[0] += 1
    return asymmetric_normal_case(klass, function, mu, lopsided_covariance(rng, n), s)


def rounded_symmetric_part(m):
    """fl(fl(M + M') 0.5), each pair summed once in binary64: what the binary64 and
    binary128 sums are given for an asymmetric M."""
    n = len(m)
    return [[m[i][j] if i == j else (m[i][j] + m[j][i]) * 0.5 for j in range(n)] for i in range(n)]


def rounding_visible(c):
    """Whether the moment of the rounded symmetric parts rounds to another binary64."""
    sigma = None if c["sigma"] is None else rounded_symmetric_part(c["sigma"])
    if c["a"] is None:
        value = product_moment(c["mu"], sigma, c["exponents"])
    else:
        value = form_moment(c["mu"], sigma, [rounded_symmetric_part(a) for a in c["a"]], c["exponents"])
    return double_hex(round_to_double(value)) != c["exact_hex"]


def visible(rng, draw, count):
    """count draws whose result rounding the symmetric parts first would change."""
    out = []
    k = 0
    while len(out) < count:
        c = draw(rng, k, "asymmetric-visible")
        k += 1
        if rounding_visible(c):
            out.append(c)
    return out


def all_cases():
    forms = random.Random(201)
    normal = random.Random(202)
    return (named() + [form_draw(forms, k) for k in range(24)] + [normal_draw(normal, k) for k in range(16)]
            + visible(random.Random(203), form_draw, 12) + visible(random.Random(204), normal_draw, 8))
