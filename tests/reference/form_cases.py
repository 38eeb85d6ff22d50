"""Hard cases of E[prod_i (x'A_i x)^s_i], x ~ N(0 or mu, I or Sigma), one generator per class."""

import math
import random
from fractions import Fraction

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
from exact_moments import form_moment, is_positive_semidefinite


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


ALIGNED = "sigma-aligned-small-eigenvalue"


def solve_exact(m, b):
    """m^-1 b in rational arithmetic (m nonsingular), by elimination with row exchanges."""
    n = len(m)
    rows = [[Fraction(x) for x in m[i]] + [Fraction(b[i])] for i in range(n)]
    for k in range(n):
        r = next(i for i in range(k, n) if rows[i][k])
        rows[k], rows[r] = rows[r], rows[k]
        for i in range(k + 1, n):
            f = rows[i][k] / rows[k][k]
            if f:
                rows[i] = [x - f * y for x, y in zip(rows[i], rows[k])]
    y = [Fraction(0)] * n
    for k in reversed(range(n)):
        y[k] = (rows[k][n] - sum(rows[k][j] * y[j] for j in range(k + 1, n))) / rows[k][k]
    return y


def smallest_eigenvector(rng, sigma, steps=4):
    """A unit binary64 vector along the eigenvector of sigma's smallest eigenvalue.

    Inverse iteration on the exact matrix: each step multiplies the other components by
    lambda_min / lambda_j, below 1e-5 here, so a few steps leave only the rounding of v.
    """
    n = len(sigma)
    v = [rng.gauss(0.0, 1.0) for _ in range(n)]
    for _ in range(steps):
        y = solve_exact(sigma, v)
        top = max(abs(x) for x in y)
        v = [float(x / top) for x in y]
    norm = math.sqrt(math.fsum(x * x for x in v))
    return [x / norm for x in v]


def rayleigh(sigma, v):
    """v' sigma v / v'v, exactly, then rounded."""
    n = len(v)
    q = sum(Fraction(v[i]) * Fraction(sigma[i][j]) * Fraction(v[j])
            for i in range(n) for j in range(n))
    return float(q / sum(Fraction(x) ** 2 for x in v))


def aligned_sigma(rng, n, low=2.0 ** -56, high=5e-7, attempts=200):
    """Sigma exactly positive definite with lambda_min / lambda_max in [low, high], and v.

    The eigenvalues are top, top * [0.05, 1) (n - 2 of them) and top * 10^[-16, log10(high)];
    the smallest one as measured on the rounded matrix must land in [low, high] * top.
    """
    for _ in range(attempts):
        top = 10.0 ** rng.uniform(-2, 0.5)
        ratio = 10.0 ** rng.uniform(-16, math.log10(high))
        lam = [top] + [top * rng.uniform(0.05, 1) for _ in range(n - 2)] + [top * ratio]
        sigma = with_eigenvalues(rng, lam)
        if not is_positive_semidefinite(sigma, strict=True):
            continue
        v = smallest_eigenvector(rng, sigma)
        if low <= rayleigh(sigma, v) / top <= high:
            return sigma, v
    raise RuntimeError("no covariance with a small eigenvalue in range")


def aligned_named():
    """n = 2, s = (4, 5): A_1 = c v v' (c ~ 0.054) against the eigenvalue ~2.3e-14 of Sigma
    (1.4e-13 of its trace), and tr(A_2 Sigma) ~ -3e-17 as well; the moment is ~ -2.4056e-98."""
    h = float.fromhex
    a = [[[h("0x1.7d0cac0db19d1p-5"), h("0x1.2d5ea1bb7e17dp-6")],
          [h("0x1.2d5ea1bb7e17dp-6"), h("0x1.dcb3e653f96afp-8")]],
         [[h("0x1.5e2d6dc564d12p-1"), h("-0x1.7585ff312ecc4p-1")],
          [h("-0x1.7585ff312ecc4p-1"), h("-0x1.5e2d6dc564d12p-1")]]]
    sigma = [[h("0x1.6dc549e5ac165p-6"), h("-0x1.ce7a469304a42p-5")],
             [h("-0x1.ce7a469304a42p-5"), h("0x1.2460693092accp-3")]]
    return form_case(ALIGNED, None, sigma, a, [4, 5])


def aligned_draw(rng, k):
    """One case of aligned_small_eigenvalue; k picks n, p, the mean and the variants."""
    n, p = 2 + k % 4, 2 + k % 2
    s = [rng.randint(2, 6) for _ in range(p)]
    # (lambda_min / lambda_max)^s_1 at most 1e-26: the moment far below its terms
    sigma, v = aligned_sigma(rng, n, high=min(5e-7, 10.0 ** (-26 / s[0])))
    c = rng.uniform(0.05, 2)
    a1 = symmetric(n, lambda i, j: (c * v[i]) * v[j])
    if k % 5 == 2:  # off-diagonal entries moved by an ulp either way
        for i in range(n):
            for j in range(i + 1, n):
                a1[i][j] = a1[j][i] = math.nextafter(a1[i][j], rng.choice((-1, 1)) * math.inf)
    forms = [a1]
    for i in range(1, p):
        b = random_symmetric(rng, n) if (k + i) % 3 else positive_definite(rng, n)
        if i == 1 and k % 3 == 2:  # tr(A_2 Sigma) near zero through the last diagonal entry
            rest = math.fsum(b[r][t] * sigma[t][r] for r in range(n) for t in range(n)
                             if (r, t) != (n - 1, n - 1))
            b[n - 1][n - 1] = -rest / sigma[n - 1][n - 1]
        forms.append(b)
    mu = None
    if k % 2:
        w = [rng.uniform(-1, 1) for _ in range(n)]
        wv = math.fsum(x * y for x, y in zip(w, v))
        along = rng.uniform(-1, 1) * math.sqrt(rayleigh(sigma, v)) if k % 4 == 1 else 0.0
        mu = [w[i] - wv * v[i] + along * v[i] for i in range(n)]
    return form_case(ALIGNED, mu, sigma, forms, s)


def aligned_small_eigenvalue(rng, count=39):
    """Sigma with one eigenvalue 1e-16 .. 5e-7 times the largest, eigenvector v, and the
    first form c v v' (rounded; for some cases nudged by an ulp): x'A_1 x = c (v'x)^2 is of
    the size of that eigenvalue while the entries are of order one, so the moment is tiny
    against its terms. The other forms are random, indefinite or definite; for some, A_2 has
    tr(A_2 Sigma) near zero as well. A mean, when there is one, is nearly orthogonal to v,
    with for some cases a component along v of the size of the small standard deviation."""
    out = [aligned_named()]
    for k in range(count):
        while True:  # redrawn until the moment is below 1e-24
            case = aligned_draw(rng, k)
            if abs(float(case["exact"])) < 1e-24:
                break
        out.append(case)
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
            + seeded(114, rescaled, "subnormal", -323.3, -308.0, 10)
            + seeded(115, aligned_small_eigenvalue))
