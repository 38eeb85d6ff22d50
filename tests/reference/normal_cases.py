"""Hard cases of E[x_1^s_1 ... x_n^s_n], x ~ N(0 or mu, Sigma), one generator per class."""

import math
import random

from corpus_tools import (
    composition,
    covariance,
    gram,
    log10_abs,
    normal_case,
    random_correlation,
    scaled,
    symmetric,
)
from exact_moments import is_positive_semidefinite, product_moment


def diag(d):
    return symmetric(len(d), lambda i, j: d[i] if i == j else 0.0)


def benign_cov(rng, n):
    return covariance(rng, n, lambda r, m: gram([[r.uniform(-1, 1) for _ in range(m)]
                                                 for _ in range(m)], 0.5))


def named():
    return [
        normal_case("named", None, diag([1e17, 1e-17]), [2, 2]),
        normal_case("named", None, diag([1e20, 1e-20]), [2, 2]),
        normal_case("named", None, diag([100.0, 0.01]), [20, 20]),
        normal_case("named", [1e-40, 1.0], diag([1.0, 1.0]), [1, 1]),
        normal_case("named", None, [[1e154]], [4], "normprod"),
        normal_case("named", None, [[1e14]], [40], "normprod"),
    ]


def benign(rng):
    out = []
    for k in range(40):
        n = 1 + k % 4
        mu = [rng.uniform(-2, 2) for _ in range(n)] if k % 2 else None
        total = rng.randrange(2, 13, 1 if mu else 2)
        out.append(normal_case("benign", mu, benign_cov(rng, n), composition(rng, total, n)))
    return out


def scale_disparity(rng):
    out = []
    for k in range(50):
        n = 2 + k % 4
        d = [10.0 ** rng.uniform(-10, 10) for _ in range(n)]
        if k % 5 == 0:  # variables in different units: exact powers of ten as scales
            d = [10.0 ** rng.randint(-10, 10) for _ in range(n)]
        sigma = covariance(rng, n, lambda r, m: scaled(random_correlation(r, m), d))
        mu = [di * rng.uniform(-2, 2) for di in d] if k % 2 else None
        total = rng.randrange(2, 17, 1 if mu else 2)
        out.append(normal_case("scale-disparity", mu, sigma, composition(rng, total, n)))
    return out


def tiny_correlation(rng):
    out = []
    for k in range(30):
        n = 2 + k % 3
        d = [10.0 ** rng.uniform(-3, 3) for _ in range(n)]
        r = symmetric(n, lambda i, j: 1.0 if i == j else 1e-12 * rng.uniform(-1, 1))
        sigma = scaled(r, d)
        mu = [di * rng.uniform(-1, 1) for di in d] if k % 3 == 2 else None
        # low orders in the correlated pair make the tiny covariance a leading term
        s = [1, 1] + [2 * rng.randint(0, 3) for _ in range(n - 2)] if k % 2 else \
            composition(rng, rng.randrange(2, 21, 1 if mu else 2), n)
        out.append(normal_case("tiny-correlation", mu, sigma, s))
    return out


def nearly_singular(rng):
    out = []
    deltas = [2.0 ** -52, 1e-15, 1e-12, 1e-10, 1e-8]
    for k in range(30):
        n = 2 + k % 3
        delta = deltas[k % len(deltas)]
        v = [rng.uniform(0.5, 2) * rng.choice((1, -1)) for _ in range(n)]
        sigma = None
        for bump in range(60):  # raise the diagonal by ulps until exactly semidefinite
            cand = symmetric(n, lambda i, j: v[i] * v[j] + (delta * (1 + bump) if i == j else 0.0))
            if is_positive_semidefinite(cand):
                sigma = cand
                break
        mu = [rng.uniform(-1, 1) for _ in range(n)] if k % 2 else None
        total = rng.randrange(2, 15, 1 if mu else 2)
        out.append(normal_case("nearly-singular", mu, sigma, composition(rng, total, n)))
    return out


def singular(rng):
    out = []
    for k in range(8):
        n = 2 + k % 3
        # small integers times powers of two: v v' is exact, so Sigma has rank one
        v = [rng.randint(-7, 7) * 2.0 ** rng.randint(-8, 8) or 1.0 for _ in range(n)]
        sigma = symmetric(n, lambda i, j: v[i] * v[j])
        mu = [rng.uniform(-1, 1) for _ in range(n)] if k % 2 else None
        out.append(normal_case("singular", mu, sigma,
                               composition(rng, rng.randrange(2, 11, 1 if mu else 2), n)))
    return out


def mixed_means(rng):
    out = []
    for k in range(35):
        n = 2 + k % 4
        mu = [rng.choice((1, -1)) * 10.0 ** rng.uniform(-40, 20) for _ in range(n)]
        if k % 5 == 0:
            mu[0], mu[1] = 1e-40, 1.0
        kind = k % 3
        if kind == 0:  # independent: an odd power of x_k carries a factor mu_k
            sigma = diag([10.0 ** rng.uniform(-2, 2) for _ in range(n)])
        elif kind == 1:
            sigma = benign_cov(rng, n)
        else:
            d = [max(abs(m), 1e-20) for m in mu]
            sigma = covariance(rng, n, lambda r, m: scaled(random_correlation(r, m), d))
        out.append(normal_case("mixed-means", mu, sigma, composition(rng, rng.randint(2, 12), n)))
    return out


def high_order_univariate(rng):
    out = []
    orders = [200, 199, 198, 150, 151, 120, 100, 101, 80, 64] * 4
    for k, order in enumerate(orders):
        # a variance that puts the zero-mean moment near 10^target
        target = rng.uniform(-250, 250)
        log_dfact = (math.lgamma(order + 1) - math.lgamma(order / 2 + 1)) / math.log(10) \
            - order / 2 * math.log10(2)
        v = 10.0 ** ((target - log_dfact) * 2 / order) * rng.uniform(1, 2)
        kind = k % 4
        if kind == 0:
            mu = None
        elif kind == 1:
            mu = [rng.uniform(-3, 3) * math.sqrt(v)]
        elif kind == 2:  # a mean a thousand times the spread, mu^order near 10^target
            mu = [rng.choice((1, -1)) * 10.0 ** (target / order)]
            v = (mu[0] * 1e-3) ** 2
        else:  # a mean far below the spread: odd orders are small against the even terms
            mu = [rng.choice((1, -1)) * 1e-9 * math.sqrt(v)]
        if mu is None and order % 2:
            order -= 1
        out.append(normal_case("high-order-univariate", mu, [[v]], [order]))
    return out


def many_variables(rng):
    out = []
    for k in range(25):
        n = 4 + k % 3
        total = [20, 30, 36, 40][k // 3 % 4]
        mu = [rng.uniform(-1, 1) for _ in range(n)] if k % 2 else None
        s = composition(rng, total, n)
        while math.prod(x + 1 for x in s) > 250000:
            s = composition(rng, total, n)
        out.append(normal_case("many-variables", mu, benign_cov(rng, n), s))
    return out


def odd_orders(rng):
    out = []
    for k in range(30):
        n = 1 + k % 4
        sigma = benign_cov(rng, n)
        # means from comparable to the spread down to 1e-12 of it
        mu = [rng.uniform(-1, 1) * 10.0 ** -rng.choice((0, 0, 3, 8, 12)) for _ in range(n)]
        total = rng.randrange(1, 22, 2)
        out.append(normal_case("odd-with-mean", mu, sigma, composition(rng, total, n)))
    for k in range(5):
        n = 1 + k % 3
        s = composition(rng, rng.randrange(1, 12, 2), n)
        out.append(normal_case("odd-zero-mean", None, benign_cov(rng, n), s))
    return out


def rescaled(rng, klass, low, high, count):
    """Moments scaled into [10^low, 10^high]: Sigma -> c Sigma, mu -> sqrt(c) mu."""
    out = []
    for k in range(count):
        n = 1 + k % 4
        mu = [rng.uniform(-2, 2) for _ in range(n)] if k % 2 else None
        base_sigma = benign_cov(rng, n)
        s = composition(rng, rng.randrange(4, 21, 1 if mu else 2), n)
        base = product_moment(mu, base_sigma, s)
        target = rng.uniform(low, high)
        c = 10.0 ** ((target - log10_abs(base)) * 2 / sum(s))
        sigma = scaled(base_sigma, [math.sqrt(c)] * n)
        if not is_positive_semidefinite(sigma):
            sigma = [[x * c for x in row] for row in base_sigma]
        mu = None if mu is None else [m * math.sqrt(c) for m in mu]
        out.append(normal_case(klass, mu, sigma, s))
    return out


def cancellation(rng):
    out = []
    for k in range(20):
        if k % 4 == 3:
            # zero mean: s12 s34 + s13 s24 + s14 s23 with s14 set to cancel the rest
            off = [rng.uniform(0.2, 0.6) for _ in range(5)]
            s12, s13, s23, s24, s34 = off
            s14 = -(s12 * s34 + s13 * s24) / s23
            vals = {(0, 1): s12, (0, 2): s13, (0, 3): s14, (1, 2): s23, (1, 3): s24, (2, 3): s34}
            sigma = covariance(rng, 4, lambda r, m: symmetric(
                4, lambda i, j: 10.0 + r.random() if i == j else vals[(i, j)]))
            out.append(normal_case("cancellation", None, sigma, [1, 1, 1, 1]))
            continue
        # E[x1 x2^j] = mu1 E[x2^j] + j s12 E[x2^(j-1)] (Stein): s12 chosen to cancel
        j = 1 + k % 7
        mu = [rng.uniform(0.5, 2) * rng.choice((1, -1)), rng.uniform(0.5, 2)]
        s22 = rng.uniform(0.5, 2)
        m_j = float(product_moment([mu[1]], [[s22]], [j]))
        m_j1 = float(product_moment([mu[1]], [[s22]], [j - 1]))
        s12 = -mu[0] * m_j / (j * m_j1)
        s11 = 2 * s12 * s12 / s22 + 1
        out.append(normal_case("cancellation", mu, [[s11, s12], [s12, s22]], [1, j]))
    return out


def all_cases():
    def seeded(seed, gen, *args):
        return gen(random.Random(seed), *args)

    return (named()
            + seeded(1, benign)
            + seeded(2, scale_disparity)
            + seeded(3, tiny_correlation)
            + seeded(4, nearly_singular)
            + seeded(5, singular)
            + seeded(6, mixed_means)
            + seeded(7, high_order_univariate)
            + seeded(8, many_variables)
            + seeded(9, odd_orders)
            + seeded(10, rescaled, "near-overflow", 300.0, 308.25, 25)
            + seeded(11, rescaled, "overflow", 308.3, 330.0, 8)
            + seeded(12, rescaled, "subnormal", -323.3, -308.0, 20)
            + seeded(13, rescaled, "underflow", -340.0, -324.0, 4)
            + seeded(14, cancellation))
