#!/usr/bin/python3
"""A random accuracy campaign: new random cases of the hard families, each call of the
Python module checked against the exact rational reference (exact_moments.py).

    PYTHONPATH=build/python /usr/bin/python3 tests/reference/campaign.py --cases 5000 --seed 7
    ... campaign.py --cases 200 --seed 1 --check     # the smoke run of ctest -L reference
    ... campaign.py --seed 7 --case 123 --family ties  # one case again, every call printed

Every case is drawn from its own generator, random.Random("<seed>/<family>/<index>"), so a
case is drawn again from its seed, family and index alone. Each case is called in every
precision the function offers (None, 'double' for the product moments, 'quad', 'exact') and
with threads None and 2, with full_output=True and every warning recorded. M is the exact
moment of the given binary64 inputs (of the exact symmetric parts (M + M')/2 of asymmetric
matrices), and "right" a result that is M rounded once to binary64 or within half the
spacing of the doubles at M (a zero may have either sign). The classes of faults:

  a  precision 'exact' that is not M rounded once, bit for bit (or that says another method,
     or a bound other than 0);
  b  |result - M| > info.error_bound, in Fractions, for 'double' and 'quad' (an infinite
     result needs an infinite bound); a NaN bound on a finite result is counted here too;
  c  a NaN result where M rounds to a finite double, unless its bound is +inf and the call
     warned;
  e  a result with fewer than 8 correct significant digits (|result - M| > 1e-8 |M|) that is
     not right and did not warn;
  d  (a goal, not a fault) an AccuracyWarning on a right result.

An exception is counted apart (the sums refuse terms beyond their range with OverflowError,
which is no wrong result) and its call listed. With all=True every entry of the box is checked
as a single call; the box warns once, naming its worst entry, so an entry counts as warned
when the box warned and the entry's own bound is one the library warns about.
"""

import argparse
import collections
import math
import os
import random
import struct
import sys
import time
import warnings
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from corpus_tools import composition, covariance, random_correlation, scaled, symmetric  # noqa: E402
from exact_moments import form_moment, is_positive_semidefinite, product_moment, round_to_double  # noqa: E402

import mvnmoments  # noqa: E402

NORMAL = ["normprod", "normprodx", "normprodmu", "normprodmux"]
FORMS = ["formprod", "formprodmu"]
WITH_MEAN = {"normprodmu", "normprodmux", "formprodmu"}
PRECISIONS = {f: [None, "double", "quad", "exact"] for f in NORMAL}
PRECISIONS.update({f: [None, "quad", "exact"] for f in FORMS})
THREADS = [None, 2]
CLASSES = "abce"

# Faults known at the time of writing, which --check reports without failing on: each a name,
# its classes, what the fault is and which calls it takes (case, precision, result, bound), as
# (name, classes, calls, what). Remove an entry once its fault is fixed; a fault of its classes
# outside its calls still fails. (The first campaign's three, an asymmetric Sigma's bound in
# binary128, a bound of 0 at 2^-1022 and a NaN of the forms with a covariance near overflow,
# are mended.)
EXPECTED_FAULTS = []


# --- exact arithmetic on binary64 -----------------------------------------------------------

def bits(x):
    return struct.pack(">d", x).hex()


def binade(q):
    """e with 2^e <= |q| < 2^(e+1), for a nonzero rational q."""
    num, den = abs(q.numerator), q.denominator
    e = num.bit_length() - den.bit_length()
    if (num << max(0, -e)) < (den << max(0, e)):
        e -= 1
    return e


def spacing(q):
    """The spacing of the doubles at the rational q (2^-1074 at 0 and among the subnormals),
    continued above the largest binade."""
    if q == 0:
        return Fraction(1, 1 << 1074)
    return Fraction(2) ** (max(binade(q), -1022) - 52)


def is_tie(q):
    """Whether q lies exactly halfway between two neighbouring doubles."""
    return q != 0 and (q / spacing(q)).denominator == 2


def is_right(m, exact, rounded):
    """m is exact rounded once, or within half the spacing of the doubles at exact."""
    if math.isnan(m):
        return False
    if m == rounded:  # +0 and -0 alike; infinities of the same sign
        return True
    if math.isinf(m):
        return False
    return abs(Fraction(m) - exact) <= spacing(exact) / 2


def few_digits(m, exact):
    """Fewer than 8 correct significant digits: |m - exact| > 1e-8 |exact| (NaN and an
    infinity against a finite moment have none)."""
    if math.isnan(m) or math.isinf(m):
        return True
    return abs(Fraction(m) - exact) * 10 ** 8 > abs(exact)


def bound_holds(m, bound, exact):
    if math.isnan(bound):
        return False
    if math.isinf(bound):
        return True
    if math.isinf(m):
        return False
    return abs(Fraction(m) - exact) <= Fraction(bound)


def library_warns(m, bound):
    """The library's rule for mvnmoments:inaccurate (core/contract/accuracy.hpp), for the entries of a
    box, which share one warning."""
    if math.isnan(bound) or math.isnan(m):
        return False
    size = abs(m)
    if math.isfinite(m):
        granularity = 5e-324 if not size >= 2.2250738585072014e-308 else math.ldexp(1.0, math.frexp(size)[1] - 54)
        if bound <= granularity:
            return False
    if bound == 0:
        return False
    if not bound < size:
        return True
    return math.floor(-math.log10(bound / size)) < 8


# --- cases ----------------------------------------------------------------------------------

class Case:
    """One draw: the function, its inputs as binary64 lists, the exponents, the keyword sigma
    of the forms and whether it is a box."""

    def __init__(self, function, s, mu=None, sigma=None, a=None, form_sigma=None, box=False, note=""):
        self.function, self.s, self.mu, self.sigma, self.a = function, [int(k) for k in s], mu, sigma, a
        self.form_sigma, self.box, self.note = form_sigma, box, note

    def positional(self):
        args = [self.mu] if self.function in WITH_MEAN else []
        args.append(self.a if self.function in FORMS else self.sigma)
        return args + [self.s]

    def exact(self, s):
        """The exact moment with exponents s, of the exact symmetric parts."""
        if self.function in FORMS:
            sig = None if self.form_sigma is None else symmetric_part(self.form_sigma)
            mu = self.mu if self.function in WITH_MEAN else None
            return form_moment(mu, sig, [symmetric_part(a) for a in self.a], s)
        mu = self.mu if self.function in WITH_MEAN else None
        return product_moment(mu, symmetric_part(self.sigma), s)

    def call(self, precision, threads):
        kwargs = {"full_output": True}
        if precision is not None:
            kwargs["precision"] = precision
        if threads is not None:
            kwargs["threads"] = threads
        if self.form_sigma is not None:
            kwargs["sigma"] = self.form_sigma
        if self.box:
            kwargs["all"] = True
        return getattr(mvnmoments, self.function)(*self.positional(), **kwargs), kwargs

    def reproducer(self, precision, threads):
        kwargs = []
        if precision is not None:
            kwargs.append(f"precision={precision!r}")
        if threads is not None:
            kwargs.append(f"threads={threads}")
        if self.form_sigma is not None:
            kwargs.append(f"sigma={self.form_sigma!r}")
        if self.box:
            kwargs.append("all=True")
        kwargs.append("full_output=True")
        args = ", ".join(repr(x) for x in self.positional())
        return f"mvnmoments.{self.function}({args}, {', '.join(kwargs)})"


def symmetric_part(m):
    n = len(m)
    return [[(Fraction(m[i][j]) + Fraction(m[j][i])) / 2 for j in range(n)] for i in range(n)]


def sym_psd(m):
    return is_positive_semidefinite(symmetric_part(m))


def mantissa(rng):
    return rng.uniform(1.0, 2.0)


def benign_sigma(rng, n):
    r = random_correlation(rng, n)
    return covariance(rng, n, lambda rng, n: scaled(r, [rng.uniform(0.5, 2.0) for _ in range(n)]))


def random_mu(rng, n, scale=1.0):
    return [rng.choice([0.0, rng.uniform(-scale, scale)]) if rng.random() < 0.2 else rng.uniform(-scale, scale)
            for _ in range(n)]


def random_form(rng, n, scale=1.0):
    return symmetric(n, lambda i, j: rng.uniform(-scale, scale))


def exponents(rng, n, most):
    return composition(rng, rng.randint(1, most), n, positive=rng.random() < 0.5)


# asymmetric: Sigma, the A_i and the forms' Sigma as given are not symmetric; the moment is
# that of their exact symmetric parts, which are often no binary64.

def asymmetrize(rng, m, psd):
    """m split unevenly across the diagonal: m_ij + d and m_ji - d + e (e often one ulp or
    two, of no binary64 sum), its symmetric part positive semidefinite when psd."""
    n = len(m)
    for _ in range(50):
        out = [row[:] for row in m]
        for i in range(n):
            for j in range(i + 1, n):
                kind = rng.random()
                if kind < 0.35:  # one ulp on one side: the symmetric part is off the doubles
                    out[j][i] = math.nextafter(m[i][j], rng.choice([math.inf, -math.inf]))
                elif kind < 0.8:
                    d = rng.uniform(-0.3, 0.3) * (abs(m[i][j]) + 0.1)
                    out[i][j] = m[i][j] + d
                    out[j][i] = m[i][j] - d + rng.choice([0.0, math.ulp(m[i][j]), rng.uniform(-1e-3, 1e-3)])
                else:
                    out[i][j], out[j][i] = rng.uniform(-1, 1), rng.uniform(-1, 1)
        if not psd or sym_psd(out):
            return out
    return m


def gen_asymmetric(rng):
    function = rng.choice(NORMAL + FORMS)
    n = rng.randint(2, 4)
    if function in NORMAL:
        sigma = asymmetrize(rng, benign_sigma(rng, n), True)
        mu = random_mu(rng, n, 2.0) if function in WITH_MEAN else None
        return Case(function, exponents(rng, n, 8), mu=mu, sigma=sigma)
    p = rng.randint(1, 2)
    a = [asymmetrize(rng, random_form(rng, n), False) for _ in range(p)]
    form_sigma = None if rng.random() < 0.4 else asymmetrize(rng, benign_sigma(rng, n), True)
    mu = random_mu(rng, n, 2.0) if function in WITH_MEAN else None
    return Case(function, exponents(rng, p, 4 if p == 1 else 5), mu=mu, a=a, form_sigma=form_sigma)


# tiny-huge: one coordinate of exponent 0 with tiny (subnormal, 2^-1074..2^-1000) or huge
# (2^200..2^1000) entries, beside coordinates whose moment is subnormal.

def extreme_scale(rng, huge):
    if huge:
        return math.ldexp(mantissa(rng), rng.randint(200, 1000))
    return math.ldexp(mantissa(rng), rng.randint(-1074, -1000))


def gen_tiny_huge(rng):
    function = rng.choice(NORMAL)
    n = rng.randint(2, 3)
    z = rng.randrange(n)
    huge = rng.random() < 0.5
    others = [i for i in range(n) if i != z]
    s = [0] * n
    total = rng.choice([2, 2, 3, 4, 4, 6])
    for _ in range(total):
        s[rng.choice(others)] += 1
    target = rng.uniform(-1085, -1015)  # log2 of the moment's size: subnormal or nearly
    sd = 2.0 ** (target / total) / 2  # the standard deviation of the other coordinates
    d = [sd * mantissa(rng) for _ in range(n)]
    d[z] = math.sqrt(extreme_scale(rng, huge))
    diagonal = rng.random() < 0.4
    sigma = None
    if not diagonal:
        r = random_correlation(rng, n)
        candidate = scaled(r, d)
        if is_positive_semidefinite(candidate):
            sigma = candidate
    if sigma is None:
        sigma = [[d[i] * d[i] if i == j else 0.0 for j in range(n)] for i in range(n)]
        sigma[z][z] = extreme_scale(rng, huge)
    mu = None
    if function in WITH_MEAN:
        mu = [rng.choice([-1, 1]) * sd * mantissa(rng) * rng.choice([0.5, 1, 2]) for _ in range(n)]
        mu[z] = rng.choice([-1, 1]) * extreme_scale(rng, huge)
    note = ("huge" if huge else "tiny") + (" diagonal" if diagonal or sigma[z][others[0]] == 0 else " general")
    return Case(function, s, mu=mu, sigma=sigma, note=note)


# zeros: moments that are exactly 0 (odd orders of a centred vector, odd powers of x'Ax with
# A = [0 1; 1 0] and independent coordinates, Sigma = 0) and mu = 0 in the mean's functions.

def gen_zeros(rng):
    kind = rng.choice(["odd", "swap", "sigma0", "mu0"])
    n = rng.randint(1, 4)
    if kind == "odd":
        function = rng.choice(NORMAL)
        s = composition(rng, 2 * rng.randint(0, 3) + 1, n, positive=rng.random() < 0.5)
        mu = [0.0] * n if function in WITH_MEAN else None
        return Case(function, s, mu=mu, sigma=benign_sigma(rng, n), note=kind)
    if kind == "swap":
        function = rng.choice(FORMS)
        n = max(n, 2)
        k = rng.randint(1, n - 1)  # x'Ax = 2 x_(1..k)' B x_(k+1..n), the blocks independent
        b = [[rng.choice([1.0, rng.uniform(-1, 1)]) for _ in range(n - k)] for _ in range(k)]
        if n == 2 and rng.random() < 0.6:
            b = [[1.0]]
        a = [[0.0] * n for _ in range(n)]
        for i in range(k):
            for j in range(n - k):
                a[i][k + j] = a[k + j][i] = b[i][j]
        forms, s = [a], [2 * rng.randint(0, 2) + 1]
        if rng.random() < 0.3:  # beside an even power of a form within one block
            c = [[0.0] * n for _ in range(n)]
            c[0][0] = rng.uniform(0.5, 2)
            forms.append(c)
            s.append(rng.choice([0, 2]))
        form_sigma = None
        if rng.random() < 0.6:
            form_sigma = [[0.0] * n for _ in range(n)]
            for block in (range(k), range(k, n)):
                sub = benign_sigma(rng, len(block))
                for x, i in enumerate(block):
                    for y, j in enumerate(block):
                        form_sigma[i][j] = sub[x][y]
        mu = [0.0] * n if function in WITH_MEAN else None
        return Case(function, s, mu=mu, a=forms, form_sigma=form_sigma, note=kind)
    if kind == "sigma0":
        function = rng.choice(NORMAL + FORMS)
        zero = [[0.0] * n for _ in range(n)]
        mu = random_mu(rng, n, 2.0) if function in WITH_MEAN else None
        if function in NORMAL:
            return Case(function, exponents(rng, n, 6), mu=mu, sigma=zero, note=kind)
        p = rng.randint(1, 2)
        return Case(function, exponents(rng, p, 4), mu=mu, a=[random_form(rng, n) for _ in range(p)],
                    form_sigma=zero, note=kind)
    function = rng.choice(["normprodmu", "normprodmux", "formprodmu"])
    if function in NORMAL:
        return Case(function, exponents(rng, n, 7), mu=[0.0] * n, sigma=benign_sigma(rng, n), note=kind)
    p = rng.randint(1, 2)
    form_sigma = None if rng.random() < 0.5 else benign_sigma(rng, n)
    return Case(function, exponents(rng, p, 4), mu=[0.0] * n, a=[random_form(rng, n) for _ in range(p)],
                form_sigma=form_sigma, note=kind)


# ties: moments exactly halfway between two doubles, (1 + 2^-53) 2^k among them.

def odd_with_bits(rng, b):
    return rng.randrange(1 << (b - 1), 1 << b) | 1


def tie_product(rng):
    """(P, Q, k), P and Q odd of at most 53 bits, with P Q 2^k a tie: P Q of 54 bits (2^53 + 1
    among them: (1 + 2^-53) 2^(k + 53)) over the normal range, or P Q below 2^53 and
    k = -1075, a subnormal tie."""
    if rng.random() < 0.25:
        return rng.choice([1, 3, 5, 7]), rng.choice([1, 3, 5, 7, odd_with_bits(rng, rng.randint(2, 26))]), -1075
    k = rng.choice([rng.randint(-60, 60), -1022 - 53, rng.randint(-1022 - 53, -1000), rng.randint(900, 970),
                    1023 - 53, rng.randint(-1000, 900)])
    if rng.random() < 0.3:
        return 3, (2 ** 53 + 1) // 3, k
    while True:
        bp = rng.randint(2, 52)
        p = odd_with_bits(rng, bp)
        q = odd_with_bits(rng, min(53, 55 - bp))
        if (p * q).bit_length() == 54:
            return p, q, k


def split_power(rng, p, q, k):
    """(P 2^i, Q 2^j) with i + j = k, both finite doubles, or None."""
    for _ in range(20):
        i = rng.randint(k // 2 - 30, k // 2 + 30)
        x, y = math.ldexp(p, i), math.ldexp(q, k - i)
        if x != 0 and y != 0 and math.isfinite(x) and math.isfinite(y) and Fraction(x) * Fraction(y) == p * q * Fraction(2) ** k:
            return x, y
    return None


def gen_ties(rng):
    kind = rng.choice(["diagonal", "correlated", "mean", "trace", "trace-sigma"])
    for _ in range(50):
        p, q, k = tie_product(rng)
        pair = split_power(rng, p, q, k)
        if pair is None:
            continue
        x, y = pair
        if kind in ("diagonal", "correlated"):
            # E[x1^2 x2^2] = S11 S22 + 2 S12^2; E[x1^2] E[x2^2] for S12 = 0
            function = rng.choice(NORMAL)
            n = rng.randint(2, 3)
            sigma = [[0.0] * n for _ in range(n)]
            sigma[0][0], sigma[1][1] = abs(x), abs(y)
            if n == 3:
                sigma[2][2] = rng.choice([1.0, extreme_scale(rng, rng.random() < 0.5)])
            s = [2, 2] + [0] * (n - 2)
            if kind == "correlated":
                # S12 = 2^j with 2 S12^2 above the product's last bit and below its top: the
                # sum keeps its last bit, and stays a tie unless it carries into a 55th
                j = rng.randint(k // 2 + 1, (k + 50) // 2)
                c = math.ldexp(1.0, j)
                if c == 0 or not is_tie(p * q * Fraction(2) ** k + 2 * Fraction(c) ** 2):
                    continue
                sigma[0][1] = sigma[1][0] = c
            mu = [0.0] * n if function in WITH_MEAN else None
            case = Case(function, s, mu=mu, sigma=sigma, note=kind)
        elif kind == "mean":
            # E[x1 x2] = S12 + mu1 mu2 with S12 = 0: the product of the means
            function = rng.choice(["normprodmu", "normprodmux"])
            n = rng.randint(2, 3)
            sigma = benign_sigma(rng, n)
            sigma[0][1] = sigma[1][0] = 0.0
            if not is_positive_semidefinite(sigma):
                continue
            mu = [x * rng.choice([-1, 1]), y] + [rng.uniform(-1, 1)] * (n - 2)
            case = Case(function, [1, 1] + [0] * (n - 2), mu=mu, sigma=sigma, note=kind)
        else:
            # E[x'Ax] = tr(A Sigma) + mu'A mu with A = diag(a1, a2): a1 + a2 a tie
            # (a subnormal one: a2 = 2^-1074 with sigma_22 = 1/2)
            function = rng.choice(FORMS)
            n = rng.randint(2, 3)
            half = 1.0
            if kind == "trace-sigma" and k == -1075:
                a1, a2, half = math.ldexp(p * q, -1074), 5e-324, 0.5
            else:
                a1 = math.ldexp(odd_with_bits(rng, 53), k + 1)
                a2 = math.ldexp(1.0, k)
            if a1 == 0 or not math.isfinite(a1) or a2 == 0:
                continue
            a = [[0.0] * n for _ in range(n)]
            a[0][0], a[1][1] = a1, a2
            form_sigma = None
            if kind == "trace-sigma":
                form_sigma = [[0.0] * n for _ in range(n)]
                form_sigma[0][0], form_sigma[1][1] = 1.0, half
                if n == 3:
                    form_sigma[2][2] = rng.uniform(0.5, 2)
            mu = [0.0] * n if function in WITH_MEAN else None
            case = Case(function, [1], mu=mu, a=[a], form_sigma=form_sigma, note=kind)
        return case
    return Case("normprod", [2, 2], sigma=[[3.0, 0.0], [0.0, float((2 ** 53 + 1) // 3)]], note="fallback")


# overflow-underflow: benign cases rescaled so that the moment lies near 2^1024 - 2^970 (where
# rounding overflows) or near 2^-1074.

def log2_abs(q):
    return math.log2(abs(q.numerator)) - math.log2(q.denominator)


def gen_overflow_underflow(rng):
    for _ in range(20):
        function = rng.choice(NORMAL + FORMS)
        n = rng.randint(1, 3)
        mu = random_mu(rng, n, 1.5) if function in WITH_MEAN else None
        if function in NORMAL:
            base = Case(function, exponents(rng, n, 6), mu=mu, sigma=benign_sigma(rng, n))
            order = sum(base.s)
        else:
            p = rng.randint(1, 2)
            sig = None if rng.random() < 0.5 else benign_sigma(rng, n)
            base = Case(function, exponents(rng, p, 4), mu=mu, a=[random_form(rng, n) for _ in range(p)],
                        form_sigma=sig)
            order = 2 * sum(base.s)  # each form is of degree 2 in x
        m0 = base.exact(base.s)
        if m0 == 0:
            continue
        high = rng.random() < 0.5
        if high:
            target = 1024 + math.log2(1 - 2.0 ** -54) + rng.uniform(-3, 1) * 2.0 ** -52 * rng.choice([1, 1, 64])
        else:
            target = -1074 + rng.uniform(-1.5, 3)
        # x -> r x: Sigma r^2, mu r, the moment r^order (the forms' matrices carry it)
        log_r = (target - log2_abs(m0)) / order
        e = math.floor(log_r)
        f = 2.0 ** (log_r - e)
        r_sq = lambda v: math.ldexp(v * f * f, 2 * e)  # noqa: E731
        r_1 = lambda v: math.ldexp(v * f, e)  # noqa: E731
        try:
            return rescaled(rng, function, base, mu, r_sq, r_1, "overflow" if high else "underflow")
        except (OverflowError, ValueError):  # a rescaled entry beyond the doubles: draw again
            continue
    return Case("normprodx", [4], sigma=[[math.ldexp(1.0, 511)]], note="fallback")


def rescaled(rng, function, base, mu, r_sq, r_1, note):
    """base with x -> r x, the moment times r^order: Sigma r^2 and mu r, or for the forms
    their matrices r^2 (the mean as it is)."""
    if function in NORMAL:
        sigma = [[r_sq(v) for v in row] for row in base.sigma]
        if not is_positive_semidefinite(sigma):
            raise ValueError("not positive semidefinite once rescaled")
        mu = None if mu is None else [r_1(v) for v in mu]
        return Case(function, base.s, mu=mu, sigma=sigma, note=note)
    if base.form_sigma is not None and rng.random() < 0.5:
        form_sigma = [[r_sq(v) for v in row] for row in base.form_sigma]
        if not is_positive_semidefinite(form_sigma):
            raise ValueError("not positive semidefinite once rescaled")
        mu = None if mu is None else [r_1(v) for v in mu]
        return Case(function, base.s, mu=mu, a=base.a, form_sigma=form_sigma, note=note + " sigma")
    a = [[[r_sq(v) for v in row] for row in m] for m in base.a]
    return Case(function, base.s, mu=mu, a=a, form_sigma=base.form_sigma, note=note + " forms")


# forms-exponent0: a form of exponent 0 beside others, one of them huge (or tiny).

def gen_forms_exponent0(rng):
    function = rng.choice(FORMS)
    n = rng.randint(1, 3)
    p = rng.randint(2, 3)
    a = [random_form(rng, n) for _ in range(p)]
    s = [rng.randint(1, 3) for _ in range(p)]
    zero = rng.randrange(p)
    s[zero] = 0
    if sum(s) > 5:
        s = [min(k, 2) for k in s]
    role = rng.choice(["huge-0", "tiny-0", "huge-beside"])
    if role == "huge-0":
        scale = math.ldexp(1.0, rng.randint(200, 1000))
        a[zero] = [[v * scale for v in row] for row in a[zero]]
    elif role == "tiny-0":
        scale = math.ldexp(1.0, rng.randint(-1074, -1000))
        a[zero] = [[v * scale for v in row] for row in a[zero]]
    else:
        # a huge form of positive exponent: the moment near (2^e)^s, up to near overflow
        other = rng.choice([i for i in range(p) if i != zero])
        scale = math.ldexp(1.0, rng.randint(100, max(101, 1023 // s[other])))
        a[other] = [[v * scale for v in row] for row in a[other]]
    form_sigma = None if rng.random() < 0.5 else benign_sigma(rng, n)
    mu = random_mu(rng, n, 2.0) if function in WITH_MEAN else None
    return Case(function, s, mu=mu, a=a, form_sigma=form_sigma, note=role)


# boxes: all=True on small extents, of the inputs of every other family.

def gen_boxes(rng):
    family = rng.choice([f for f in FAMILIES if f != "boxes"])
    case = FAMILIES[family](rng)
    limit = 3 if case.function in NORMAL else 2
    case.s = [min(k, limit) for k in case.s]
    if case.function in NORMAL and len(case.s) > 2:
        case.s = [min(k, 2) for k in case.s]
    case.box = True
    case.note = family + (" " + case.note if case.note else "")
    return case


FAMILIES = {
    "asymmetric": gen_asymmetric,
    "tiny-huge": gen_tiny_huge,
    "zeros": gen_zeros,
    "ties": gen_ties,
    "overflow-underflow": gen_overflow_underflow,
    "forms-exponent0": gen_forms_exponent0,
    "boxes": gen_boxes,
}


# --- checking -------------------------------------------------------------------------------

class Tally:
    def __init__(self):
        self.cases = collections.Counter()
        self.calls = collections.Counter()
        self.faults = collections.defaultdict(collections.Counter)  # family -> class -> count
        self.examples = collections.defaultdict(list)  # (family, class) -> reproducers
        self.seen = collections.defaultdict(set)  # (family, class) -> cases already listed
        self.where = collections.defaultdict(collections.Counter)  # (family, class) -> function/precision
        self.expected = collections.defaultdict(collections.Counter)  # (family, class) -> known fault -> count

    def add(self, family, klass, key, text, keep, where="", expected=None):
        self.faults[family][klass] += 1
        if expected:
            self.expected[(family, klass)][expected] += 1
            text += f"\n    (known fault: {expected})"
        self.where[(family, klass)][where] += 1
        if key not in self.seen[(family, klass)] and len(self.examples[(family, klass)]) < keep:
            self.seen[(family, klass)].add(key)
            self.examples[(family, klass)].append(text)


def entry_index(shape, flat):
    index = []
    for extent in reversed(shape):
        index.append(flat % extent)
        flat //= extent
    return tuple(reversed(index))


def check_entry(m, bound, method, warned, precision, exact):
    """The classes of one result: a list of (class, why)."""
    out = []
    rounded = round_to_double(exact)
    right = is_right(m, exact, rounded)
    if precision == "exact":
        if not (bits(m) == bits(rounded) or (m == 0 and rounded == 0)) or method != "exact" or bound != 0:
            out.append(("a", "exact result is not the moment rounded once"))
    else:
        if math.isnan(m):
            if math.isfinite(rounded) and not (bound == math.inf and warned):
                out.append(("c", "NaN result of a finite moment"))
        elif not bound_holds(m, bound, exact):
            out.append(("b", "NaN bound" if math.isnan(bound) else "the bound does not hold"))
    if warned and right:
        out.append(("d", "warning on a right result"))
    if not warned and not right and few_digits(m, exact):
        out.append(("e", "fewer than 8 correct digits without a warning"))
    return out


def describe(m, bound, exact):
    rounded = round_to_double(exact)
    if math.isnan(m) or math.isinf(m):
        err = "-"
    else:
        e = abs(Fraction(m) - exact)
        err = "%.3g (%.3g spacings of the doubles at the moment)" % (float(e) if float(e) else 0.0,
                                                                    float(e / spacing(exact)))
    return (f"got {m!r} ({bits(m)}), exact rounds to {rounded!r} ({bits(rounded)}), "
            f"|error| {err}, error_bound {bound!r}")


def run_case(case, family, index, seed, tally, keep, verbose=False):
    tally.cases[family] += 1
    shape = [k + 1 for k in case.s] if case.box else None
    entries = []
    if case.box:
        for flat in range(math.prod(shape)):
            t = entry_index(shape, flat)
            entries.append((t, case.exact(list(t))))
    else:
        entries.append(((), case.exact(case.s)))
    where = f"# seed {seed}, --family {family} --case {index}" + (f" ({case.note})" if case.note else "")
    for precision in PRECISIONS[case.function]:
        for threads in THREADS:
            tally.calls[family] += 1
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                try:
                    (m, info), _ = case.call(precision, threads)
                except Exception as error:  # counted apart; the sums refuse terms out of range
                    kind = type(error).__name__
                    ident = getattr(error, "identifier", "")
                    exact = entries[-1][1]
                    tally.add(family, "x:" + kind, index,
                              f"{case.reproducer(precision, threads)}\n    {where}: {kind} {ident}: {error}; "
                              f"exact rounds to {round_to_double(exact)!r}", keep, f"{case.function} {precision}")
                    if verbose:
                        print(precision, threads, kind, error)
                    continue
            warned = any(issubclass(w.category, mvnmoments.AccuracyWarning) for w in caught)
            for t, exact in entries:
                if case.box:
                    mm, bb = float(m[t]), float(info.error_bound[t])
                    ww = warned and library_warns(mm, bb)
                else:
                    mm, bb, ww = float(m), float(info.error_bound), warned
                found = check_entry(mm, bb, info.method, ww, precision, exact)
                if verbose:
                    print(precision, threads, t, describe(mm, bb, exact), "warned" if ww else "", found)
                for klass, why in found:
                    at = f" entry {list(t)}" if case.box else ""
                    known = next((name for name, classes, calls, _ in EXPECTED_FAULTS
                                  if klass in classes and calls(case, precision, mm, bb)), None)
                    tally.add(family, klass, index,
                              f"{case.reproducer(precision, threads)}\n    {where}{at}: {why}: {describe(mm, bb, exact)}",
                              keep, f"{case.function} {precision}", known)


def table(tally, families):
    kinds = sorted({k for f in families for k in tally.faults[f] if k.startswith("x:")})
    head = ["family", "cases", "calls", "a", "b", "c", "e", "d (warned, right)"] + [k[2:] for k in kinds]
    rows = [head]
    for f in families:
        rows.append([f, str(tally.cases[f]), str(tally.calls[f])]
                    + [str(tally.faults[f][k]) for k in "abced"] + [str(tally.faults[f][k]) for k in kinds])
    rows.append(["total", str(sum(tally.cases.values())), str(sum(tally.calls.values()))]
                + [str(sum(tally.faults[f][k] for f in families)) for k in list("abced") + kinds])
    widths = [max(len(r[i]) for r in rows) for i in range(len(head))]
    return "\n".join("  ".join(c.rjust(w) if i else c.ljust(w) for i, (c, w) in enumerate(zip(r, widths)))
                     for r in rows)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cases", type=int, default=1000, help="cases in all, spread over the families")
    parser.add_argument("--seed", default="1")
    parser.add_argument("--family", action="append", choices=sorted(FAMILIES), help="only these (repeatable)")
    parser.add_argument("--case", type=int, help="only this case index (with --family), every call printed")
    parser.add_argument("--examples", type=int, default=3, help="reproducers listed per family and class")
    parser.add_argument("--check", action="store_true",
                        help="exit 1 on a fault of class a, b, c or e not listed in EXPECTED_FAULTS")
    args = parser.parse_args(argv)
    families = args.family or list(FAMILIES)
    tally = Tally()
    start = time.monotonic()
    if args.case is not None:
        for family in families:
            case = FAMILIES[family](random.Random(f"{args.seed}/{family}/{args.case}"))
            print(case.reproducer(None, None))
            run_case(case, family, args.case, args.seed, tally, args.examples, verbose=True)
    else:
        per_family = [args.cases // len(families) + (i < args.cases % len(families)) for i in range(len(families))]
        for family, count in zip(families, per_family):
            for index in range(count):
                case = FAMILIES[family](random.Random(f"{args.seed}/{family}/{index}"))
                run_case(case, family, index, args.seed, tally, args.examples)
    print(f"seed {args.seed}: {sum(tally.cases.values())} cases, {sum(tally.calls.values())} calls "
          f"in {time.monotonic() - start:.1f} s (mvnmoments {mvnmoments.__version__})\n")
    print(table(tally, families))
    failing = []
    for (family, klass), texts in sorted(tally.examples.items()):
        label = {"a": "a: 'exact' not correctly rounded", "b": "b: bound does not hold",
                 "c": "c: NaN of a finite moment", "d": "d: warning on a right result",
                 "e": "e: fewer than 8 digits, no warning"}.get(klass, "exception " + klass[2:])
        count = tally.faults[family][klass]
        known = tally.expected[(family, klass)]
        print(f"\n{family}, {label} ({count} calls"
              + "".join(f"; {k} of them the known fault '{name}'" for name, k in sorted(known.items()))
              + "); by function and precision: "
              + ", ".join(f"{w} {k}" for w, k in sorted(tally.where[(family, klass)].items())) + "; first reproducers:")
        for text in texts:
            print("  " + text)
        if klass in CLASSES and count > sum(known.values()):
            failing.append((family, klass))
    seen = {name for counts in tally.expected.values() for name in counts}
    for name, classes, _, what in EXPECTED_FAULTS:
        print(f"\nknown fault '{name}' (class {', '.join(classes)}): {what}; "
              + ("met in this run" if name in seen else "not met in this run"))
    if args.check and failing:
        print("\nFAILED: faults other than the known ones in " + ", ".join(f"{f} class {k}" for f, k in failing))
        return 1
    if args.check:
        print("\npassed: no fault of class a, b, c or e beyond the known ones")
    return 0


if __name__ == "__main__":
    sys.exit(main())
