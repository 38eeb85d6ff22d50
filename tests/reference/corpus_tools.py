"""Building blocks of the corpus: random binary64 matrices and the case records."""

import json
import math

from exact_moments import (
    double_hex,
    form_moment,
    is_positive_semidefinite,
    product_moment,
    round_to_double,
)


def symmetric(n, entry):
    """The symmetric matrix whose upper triangle is entry(i, j), mirrored exactly."""
    a = [[0.0] * n for _ in range(n)]
    for i in range(n):
        for j in range(i, n):
            a[i][j] = a[j][i] = float(entry(i, j))
    return a


def gram(g, shift=0.0):
    """g g' + shift I, each entry rounded once per operation in the order written."""
    return symmetric(len(g), lambda i, j: math.fsum(x * y for x, y in zip(g[i], g[j]))
                     + (shift if i == j else 0.0))


def random_correlation(rng, n, rank=None):
    """Unit diagonal, off-diagonals the cosines of random directions in R^rank."""
    rank = rank or n + 1
    g = []
    for _ in range(n):
        v = [rng.gauss(0.0, 1.0) for _ in range(rank)]
        norm = math.sqrt(math.fsum(x * x for x in v))
        g.append([x / norm for x in v])
    cosine = lambda i, j: math.fsum(x * y for x, y in zip(g[i], g[j]))  # noqa: E731
    return symmetric(n, lambda i, j: 1.0 if i == j else cosine(i, j))


def scaled(r, d):
    """D R D for D = diag(d), as (d_i r_ij) d_j on the upper triangle."""
    return symmetric(len(r), lambda i, j: (d[i] * r[i][j]) * d[j])


def covariance(rng, n, make, strict=False, attempts=50):
    """A draw of make(rng, n) that is exactly positive (semi)definite."""
    for _ in range(attempts):
        sigma = make(rng, n)
        if is_positive_semidefinite(sigma, strict):
            return sigma
    raise RuntimeError("no positive semidefinite draw")


def random_symmetric(rng, n, scale=1.0):
    return symmetric(n, lambda i, j: rng.uniform(-scale, scale))


def orthogonal(rng, n):
    """A Householder reflection I - 2 v v'/v'v in binary64 (orthogonal up to rounding)."""
    v = [rng.gauss(0.0, 1.0) for _ in range(n)]
    vv = math.fsum(x * x for x in v)
    return [[(1.0 if i == j else 0.0) - 2.0 * v[i] * v[j] / vv for j in range(n)]
            for i in range(n)]


def with_eigenvalues(rng, lam):
    """Q diag(lam) Q for a random reflection Q, rounded entrywise."""
    n = len(lam)
    q = orthogonal(rng, n)
    return symmetric(n, lambda i, j: math.fsum(q[i][k] * lam[k] * q[k][j] for k in range(n)))


def composition(rng, total, n, positive=True):
    """Exponents s_1..s_n summing to total, each at least 1 when positive and total >= n."""
    s = [1] * n if positive and total >= n else [0] * n
    for _ in range(total - sum(s)):
        s[rng.randrange(n)] += 1
    return s


def log10_abs(q):
    if q == 0:
        return -math.inf
    return math.log10(abs(q.numerator)) - math.log10(q.denominator)


def _record(function, mu, sigma, a, s, value, klass):
    x = round_to_double(value)
    return {
        "function": function,
        "mu": mu,
        "sigma": sigma,
        "a": a,
        "exponents": [int(k) for k in s],
        "exact_hex": double_hex(x),
        "exact": repr(x),
        "class": klass,
    }


def normal_case(klass, mu, sigma, s, function=None):
    """A product moment; Sigma must be a covariance (exactly positive semidefinite)."""
    assert is_positive_semidefinite(sigma), klass
    mu = None if mu is None else [float(x) for x in mu]
    sigma = [[float(x) for x in row] for row in sigma]
    function = function or ("normprodx" if mu is None else "normprodmux")
    value = product_moment(mu, sigma, s)
    record = _record(function, mu, sigma, None, s, value, klass)
    record["exact_dyadic"] = dyadic_text(value)
    return record


def dyadic_text(q):
    """An exact dyadic rational N/2^k as "<N in hex>p-<k>" (N signed), which a reader turns
    into the exact moment, beyond its rounding to binary64."""
    k = q.denominator.bit_length() - 1
    assert q.denominator == 1 << k, q
    return "%s%xp-%d" % ("-" if q.numerator < 0 else "", abs(q.numerator), k)


def form_case(klass, mu, sigma, a_list, s, function=None):
    """A joint moment of quadratic forms; Sigma None is the identity."""
    assert sigma is None or is_positive_semidefinite(sigma), klass
    mu = None if mu is None else [float(x) for x in mu]
    sigma = None if sigma is None else [[float(x) for x in row] for row in sigma]
    a_list = [[[float(x) for x in row] for row in a] for a in a_list]
    function = function or ("formprod" if mu is None else "formprodmu")
    return _record(function, mu, sigma, a_list, s, form_moment(mu, sigma, a_list, s), klass)


def dumps(cases):
    """A JSON list with one case a line (floats by repr, so they read back exactly)."""
    return "[\n" + ",\n".join(json.dumps(c, allow_nan=False) for c in cases) + "\n]\n"
