"""Hard cases of E[prod_i (x'A_i x)^s_i], x ~ N(0 or mu, I or Sigma), one generator per class."""

import math
import random

from corpus_tools import (
    composition,
    covariance,
    form_case,
    gram,
    log10_abs,
    orthogonal,
    random_correlation,
    random_symmetric,
    scaled,
    symmetric,
    with_eigenvalues,
)
from exact_moments import form_moment


def positive_definite(rng, n, shift=0.1):
    return gram([[rng.uniform(-1, 1) for _ in range(n)] for _ in range(n)], shift)


def benign_cov(rng, n):
    return covariance(rng, n, lambda r, m: positive_definite(r, m, 0.5), strict=True)


def totals_for(n, p):
    """The largest total order kept quick for n variables and p forms."""
    return {1: 30, 2: 24, 3: 18, 4: 16}[p] if n > 8 else {1: 40, 2: 30, 3: 21, 4: 20}[p]


def named():
    return [
        form_case("named", None, None, [[[1.0]], [[1e-17]]], [1, 1]),
        form_case("named", None, None, [[[0.0, 1.0], [1.0, 1e-10]]], [3]),
    ]


def benign(rng):
    out = []
    for k in range(40):
        n, p = 1 + k % 5, 1 + k % 3
        mu = [rng.uniform(-2, 2) for _ in range(n)] if k % 2 else None
        a = [random_symmetric(rng, n) for _ in range(p)]
        out.append(form_case("benign", mu, None, a, composition(rng, rng.randint(p, 8), p)))
    return out


def definite(rng):
    out = []
    for k in range(35):
        n, p = 2 + k % 11, 1 + k % 4
        mu = [rng.uniform(-1, 1) for _ in range(n)] if k % 3 == 1 else None
        a = [positive_definite(rng, n) for _ in range(p)]
        s = composition(rng, rng.randint(p, min(totals_for(n, p), 12)), p)
        out.append(form_case("positive-definite", mu, None, a, s))
    return out


def indefinite(rng):
    out = []
    for k in range(35):
        n, p = 2 + k % 11, 1 + k % 4
        mu = [rng.uniform(-1, 1) for _ in range(n)] if k % 3 == 1 else None
        a = []
        for _ in range(p):
            lam = [rng.uniform(0.1, 2) * (1 if i % 2 else -1) for i in range(n)]
            a.append(with_eigenvalues(rng, lam) if k % 2 else random_symmetric(rng, n))
        s = composition(rng, rng.randint(p, min(totals_for(n, p), 12)), p)
        out.append(form_case("indefinite", mu, None, a, s))
    return out


def mean_cancels_trace(rng, n):
    """A with one negative eigenvalue and mu near its eigenvector, mu'A mu = -tr(A) nearly."""
    q = orthogonal(rng, n)
    lam = [rng.uniform(1, 2) for _ in range(n - 1)] + [-1.0]  # tr(A) > 0
    a = symmetric(n, lambda i, j: math.fsum(q[i][k] * lam[k] * q[k][j] for k in range(n)))
    tr = math.fsum(a[i][i] for i in range(n))
    while True:
        v = [q[i][n - 1] + 0.1 * rng.uniform(-1, 1) for i in range(n)]
        qv = math.fsum(v[i] * a[i][j] * v[j] for i in range(n) for j in range(n))
        if qv * tr < 0:
            return a, [x * math.sqrt(tr / -qv) for x in v]


def nearly_cancelling(rng):
    out = []
    for k in range(35):
        n = 2 + k % 6
        kind = k % 4
        mu = None
        if kind == 0:  # trace near zero: E[x'Ax] ~ 0, odd powers small against the terms
            a = random_symmetric(rng, n)
            a[n - 1][n - 1] = -math.fsum(a[i][i] for i in range(n - 1))
            forms, s = [a], [rng.randrange(1, 10, 2)]
        elif kind == 1:  # A_2 = -A_1 up to rounding: s_1 A_1 + s_2 A_2 nearly cancels
            a = random_symmetric(rng, n)
            b = symmetric(n, lambda i, j: -a[i][j] * (1 + rng.choice((1, -1)) * 2.0 ** -52))
            j = rng.randint(1, 6)
            forms, s = [a, b], [j, j]
        elif kind == 2:  # the mean term cancels the trace: E[x'Ax] near zero
            a, mu = mean_cancels_trace(rng, n)
            forms, s = [a], [rng.randint(1, 5)]
        else:  # three forms summing to nearly zero
            a, b = random_symmetric(rng, n), random_symmetric(rng, n)
            c = symmetric(n, lambda i, j: -(a[i][j] + b[i][j]))
            forms, s = [a, b, c], [1 + k % 3, 1, 1 + k % 2]
        out.append(form_case("nearly-cancelling", mu, None, forms, s))
    return out


def disparate_sizes(rng):
    out = []
    for k in range(35):
        n, p = 1 + k % 6, 2 + k % 3
        a1 = random_symmetric(rng, n) if k % 2 else positive_definite(rng, n)
        if k % 5 == 0:
            forms = [a1, symmetric(n, lambda i, j: 1e-17 * a1[i][j])] + \
                [random_symmetric(rng, n, 10.0 ** rng.uniform(-20, 20)) for _ in range(p - 2)]
        else:
            forms = [a1] + [random_symmetric(rng, n, 10.0 ** rng.uniform(-20, 20))
                            for _ in range(p - 1)]
        mu = [rng.uniform(-1, 1) for _ in range(n)] if k % 3 == 2 else None
        s = composition(rng, rng.randint(p, min(totals_for(n, p), 10)), p)
        out.append(form_case("disparate-sizes", mu, None, forms, s))
    return out


def ill_conditioned(rng):
    out = []
    for k in range(30):
        n = 2 + k % 8
        lam = [10.0 ** (-12 * i / (n - 1)) * (rng.choice((1, -1)) if k % 2 else 1)
               for i in range(n)]
        a = with_eigenvalues(rng, lam)
        mu = [rng.uniform(-1, 1) * 10.0 ** rng.uniform(3, 10) for _ in range(n)]
        p = 1 + k % 2
        forms = [a] if p == 1 else [a, positive_definite(rng, n)]
        s = composition(rng, rng.randint(p, 8), p)
        out.append(form_case("ill-conditioned-large-mean", mu, None, forms, s))
    return out


def with_sigma(rng, klass, make_sigma, count):
    out = []
    for k in range(count):
        n, p = 2 + k % 7, 1 + k % 3
        sigma = make_sigma(rng, n)
        mu = [rng.uniform(-1, 1) for _ in range(n)] if k % 2 else None
        forms = [random_symmetric(rng, n) if (k + i) % 2 else positive_definite(rng, n)
                 for i in range(p)]
        s = composition(rng, rng.randint(p, min(totals_for(n, p), 9)), p)
        out.append(form_case(klass, mu, sigma, forms, s))
    return out


def singular_sigma(rng, n):
    # L L' with small integers times powers of two: exact, of rank below n
    rank = rng.randint(1, n - 1)
    d = [2.0 ** rng.randint(-20, 20) for _ in range(n)]
    g = [[rng.randint(-3, 3) * d[i] for _ in range(rank)] for i in range(n)]
    return symmetric(n, lambda i, j: sum(x * y for x, y in zip(g[i], g[j])))


def badly_scaled_sigma(rng, n):
    d = [10.0 ** rng.uniform(-10, 10) for _ in range(n)]
    return covariance(rng, n, lambda r, m: scaled(random_correlation(r, m), d))


def high_order(rng):
    out = []
    for k in range(25):
        n = 1 + k % 12
        p = 1 + k % 4
        total = rng.randint(totals_for(n, p) - 6, totals_for(n, p))
        mu = [rng.uniform(-1, 1) for _ in range(n)] if k % 2 else None
        forms = [random_symmetric(rng, n) if (k + i) % 2 else positive_definite(rng, n)
                 for i in range(p)]
        out.append(form_case("high-order", mu, None, forms, composition(rng, total, p)))
    return out


def twelve_variables(rng):
    out = []
    for k in range(16):
        p = 1 + k % 4
        mu = [rng.uniform(-1, 1) for _ in range(12)] if k % 2 else None
        sigma = benign_cov(rng, 12) if k % 4 == 3 else None
        forms = [random_symmetric(rng, 12) for _ in range(p)]
        s = composition(rng, rng.randint(p, totals_for(12, p)), p)
        out.append(form_case("twelve-variables", mu, sigma, forms, s))
    return out


def rescaled(rng, klass, low, high, count):
    """Moments scaled into [10^low, 10^high] through A_i -> c A_i."""
    out = []
    for k in range(count):
        n, p = 1 + k % 5, 1 + k % 2
        mu = [rng.uniform(-1, 1) for _ in range(n)] if k % 2 else None
        forms = [positive_definite(rng, n) if k % 3 else random_symmetric(rng, n)
                 for _ in range(p)]
        s = composition(rng, rng.randint(max(p, 3), 10), p)
        base = form_moment(mu, None, forms, s)
        c = 10.0 ** ((rng.uniform(low, high) - log10_abs(base)) / sum(s))
        forms = [[[c * x for x in row] for row in a] for a in forms]
        out.append(form_case(klass, mu, None, forms, s))
    return out


def all_cases():
    def seeded(seed, gen, *args):
        return gen(random.Random(seed), *args)

    return (named()
            + seeded(101, benign)
            + seeded(102, definite)
            + seeded(103, indefinite)
            + seeded(104, nearly_cancelling)
            + seeded(105, disparate_sizes)
            + seeded(106, ill_conditioned)
            + seeded(107, with_sigma, "sigma-general", benign_cov, 30)
            + seeded(108, with_sigma, "sigma-singular", singular_sigma, 25)
            + seeded(109, with_sigma, "sigma-badly-scaled", badly_scaled_sigma, 25)
            + seeded(110, high_order)
            + seeded(111, twelve_variables)
            + seeded(112, rescaled, "near-overflow", 300.0, 308.25, 10)
            + seeded(113, rescaled, "overflow", 308.3, 330.0, 4)
            + seeded(114, rescaled, "subnormal", -323.3, -308.0, 10))
