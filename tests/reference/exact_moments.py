"""Exact rational moments of the multivariate normal distribution, as a reference.

Every binary64 input is taken at its exact value (Fraction(x)); the results are exact
rationals, and round_to_double rounds one of them once to the nearest binary64.

All inputs are dyadic rationals, so each computation is carried out on integers: with
y = 2^e x, for the smallest e that makes 2^e mu and 2^(2e) Sigma integral, y ~ N(M, S) has
integer mean and covariance, every moment of y (and of integer quadratic forms in y) is an
integer, and the moment of x is that integer over a power of two.
"""

import itertools
import math
import operator
import struct
from fractions import Fraction


def to_fraction(x):
    """The exact value of a finite binary64 (or int, or Fraction)."""
    if isinstance(x, float) and not math.isfinite(x):
        raise ValueError("non-finite input %r" % x)
    return Fraction(x)


def _two_adic_order(q):
    # q is dyadic: its denominator is 2^d; d is returned
    d = q.denominator
    if d & (d - 1):
        raise ValueError("input %r is not a dyadic rational" % q)
    return d.bit_length() - 1


def _common_scale(mu, sigma):
    """The smallest e >= 0 with 2^e mu_k and 2^(2e) sigma_kj all integers."""
    e = 0
    for q in mu:
        e = max(e, _two_adic_order(q))
    for row in sigma:
        for q in row:
            e = max(e, (_two_adic_order(q) + 1) // 2)
    return e


def _scaled_int(q, e):
    # q 2^e, an integer by the choice of e
    v = q * (1 << e)
    assert v.denominator == 1
    return v.numerator


def _fractions_matrix(a):
    return [[to_fraction(x) for x in row] for row in a]


def _identity(n):
    return [[Fraction(int(i == j)) for j in range(n)] for i in range(n)]


def product_moment(mu, sigma, s):
    """E[x_1^s_1 ... x_n^s_n] for x ~ N(mu, Sigma), exactly (mu None: zero mean).

    Stein's identity E[x_k g(x)] = mu_k E[g(x)] + sum_j Sigma_kj E[d g / d x_j] with
    g = x^(t - e_k) gives, for k the first coordinate with t_k > 0,
        m(t) = mu_k m(t - e_k) + sum_j Sigma_kj (t - e_k)_j m(t - e_k - e_j),
    and every index on the right precedes t in lexicographic order, so one pass over the
    box 0 <= t <= s in that order fills it.
    """
    s = [int(k) for k in s]
    if any(k < 0 for k in s):
        raise ValueError("negative exponent")
    n = len(s)
    sig = _fractions_matrix(sigma)
    m = [to_fraction(x) for x in mu] if mu is not None else [Fraction(0)] * n
    # coordinates with s_k = 0 are integrated out: the marginal of the rest is normal
    keep = [i for i in range(n) if s[i] > 0]
    s = [s[i] for i in keep]
    m = [m[i] for i in keep]
    sig = [[sig[i][j] for j in keep] for i in keep]
    n = len(s)
    total = sum(s)
    if total == 0:
        return Fraction(1)
    e = _common_scale(m, sig)
    M = [_scaled_int(q, e) for q in m]
    S = [[_scaled_int(q, 2 * e) for q in row] for row in sig]
    denominator = 1 << (e * total)

    if n == 1:
        # E[y^k] = M E[y^(k-1)] + (k-1) S E[y^(k-2)]
        mu1, var = M[0], S[0][0]
        prev, cur = 0, 1
        for k in range(1, total + 1):
            prev, cur = cur, mu1 * cur + (k - 1) * var * prev
        return Fraction(cur, denominator)

    strides = [0] * n
    size = 1
    for i in reversed(range(n)):
        strides[i] = size
        size *= s[i] + 1
    zero_mean = not any(M)
    val = [0] * size
    val[0] = 1
    for t in itertools.product(*(range(k + 1) for k in s)):
        idx = sum(map(operator.mul, t, strides))
        if idx == 0 or (zero_mean and sum(t) % 2):
            continue
        k = next(i for i in range(n) if t[i])
        base = idx - strides[k]
        acc = M[k] * val[base]
        row = S[k]
        for j in range(n):
            c = t[j] - (j == k)
            if c and row[j]:
                acc += row[j] * c * val[base - strides[j]]
        val[idx] = acc
    return Fraction(val[size - 1], denominator)


def _matmul(x, y):
    yt = list(zip(*y))
    return [[sum(map(operator.mul, row, col)) for col in yt] for row in x]


def _matvec(x, v):
    return [sum(map(operator.mul, row, v)) for row in x]


def form_moment(mu, sigma, a_list, s):
    """E[prod_i (x'A_i x)^s_i] for x ~ N(mu, Sigma), exactly (None: zero mean, identity).

    The joint cumulant generating function of Q_i = x'A_i x, with T = sum_i t_i A_i, is
        log E[exp(sum_i t_i Q_i)] = -1/2 log det(I - 2 T Sigma) + mu' (I - 2 T Sigma)^-1 T mu
          = sum_k 2^(k-1)/k tr((T Sigma)^k) + sum_k 2^(k-1) mu' (T Sigma)^(k-1) T mu,
    so the joint cumulant of order r (|r| = k) is
        kappa_r = 2^(k-1) r! (c_r / k + d_r),
    with c_r and d_r the coefficients of t^r in tr((T Sigma)^k) and mu'(T Sigma)^(k-1) T mu.
    With H_r the coefficient of t^r in (T Sigma)^(k-1) T, the sum over the words i_1 ... i_k
    of content r of A_i1 Sigma A_i2 ... Sigma A_ik, c_r = tr(H_r Sigma) and d_r = mu' H_r mu;
    H_r = sum_i B_i H_(r - e_i) with B_i = A_i Sigma, and H_r is symmetric (the reversed
    words have the same content), so only its upper triangle is computed.
    The moments come from exp: d/dt_i M = M d/dt_i K gives
        E[Q^(r + e_i)] = sum_(q <= r) C(r, q) kappa_(q + e_i) E[Q^(r - q)].
    """
    s = [int(k) for k in s]
    if any(k < 0 for k in s):
        raise ValueError("negative exponent")
    if len(a_list) != len(s):
        raise ValueError("one exponent per form")
    n = len(a_list[0])
    keep = [i for i in range(len(s)) if s[i] > 0]
    s = [s[i] for i in keep]
    forms = [_fractions_matrix(a_list[i]) for i in keep]
    p = len(s)
    if p == 0:
        return Fraction(1)
    sig = _fractions_matrix(sigma) if sigma is not None else _identity(n)
    m = [to_fraction(x) for x in mu] if mu is not None else [Fraction(0)] * n
    for a in forms + [sig]:
        if any(a[j][l] != a[l][j] for j in range(n) for l in range(j)):
            raise ValueError("the forms and Sigma must be symmetric")
    e = _common_scale(m, sig)
    M = [_scaled_int(q, e) for q in m]
    S = [[_scaled_int(q, 2 * e) for q in row] for row in sig]
    # A_i = Aint_i / 2^a_i; with x = y / 2^e, x'A_i x = y'Aint_i y / 2^(2e + a_i)
    a_exp = [max(_two_adic_order(q) for row in a for q in row) for a in forms]
    A = [[[_scaled_int(q, ai) for q in row] for row in a] for a, ai in zip(forms, a_exp)]
    B = [_matmul(a, S) for a in A]
    S_flat = [x for row in S for x in row]
    zero_mean = not any(M)

    strides = [0] * p
    size = 1
    for i in reversed(range(p)):
        strides[i] = size
        size *= s[i] + 1
    boxes = list(itertools.product(*(range(k + 1) for k in s)))  # lexicographic = index order
    fact = [math.factorial(k) for k in range(max(s) + 1)]

    H = [None] * size
    kappa = [0] * size
    for idx in range(1, size):
        r = boxes[idx]
        k = sum(r)
        active = [i for i in range(p) if r[i]]
        if k == 1:
            h = A[active[0]]
        else:
            # [B_i1 B_i2 ...] times the stacked H_(r - e_i): the sum over i in one product;
            # column l of each H is its row l (they are symmetric)
            left = [sum((B[i][j] for i in active), []) for j in range(n)]
            cols = [sum((H[idx - strides[i]][l] for i in active), []) for l in range(n)]
            h = [[0] * n for _ in range(n)]
            for j in range(n):
                row = left[j]
                for l in range(j, n):
                    h[j][l] = h[l][j] = sum(map(operator.mul, row, cols[l]))
        H[idx] = h
        rfact = 1
        for k_i in r:
            rfact *= fact[k_i]
        trace = sum(map(operator.mul, (x for row in h for x in row), S_flat))
        c_term, rem = divmod(rfact * trace, k)
        assert rem == 0, "the trace term of a cumulant is an integer"
        d_term = 0 if zero_mean else rfact * sum(map(operator.mul, M, _matvec(h, M)))
        kappa[idx] = (c_term + d_term) << (k - 1)
    del H

    binom = [[math.comb(a, b) for b in range(a + 1)] for a in range(max(s) + 1)]
    mom = [0] * size
    mom[0] = 1
    for idx in range(1, size):
        r = boxes[idx]
        i = next(j for j in range(p) if r[j])
        rr = list(r)
        rr[i] -= 1
        base = idx - strides[i]
        acc = 0
        for q in itertools.product(*(range(k + 1) for k in rr)):
            qidx = sum(map(operator.mul, q, strides))
            kq = kappa[qidx + strides[i]]
            if not kq:
                continue
            c = 1
            for a, b in zip(rr, q):
                c *= binom[a][b]
            acc += c * kq * mom[base - qidx]
        mom[idx] = acc
    shift = sum(k * (2 * e + ai) for k, ai in zip(s, a_exp))
    return Fraction(mom[size - 1], 1 << shift)


def round_to_double(q):
    """The binary64 nearest to the rational q, ties to even; overflow gives +/-inf."""
    q = Fraction(q)
    if q == 0:
        return 0.0
    negative = q < 0
    num, den = abs(q.numerator), q.denominator
    # 2^e <= num/den < 2^(e+1)
    e = num.bit_length() - den.bit_length()
    if (num << max(0, -e)) < (den << max(0, e)):
        e -= 1
    # the spacing of binary64 at this magnitude, 2^qe; subnormals share 2^-1074
    qe = max(e, -1022) - 52
    if qe >= 0:
        m, rem = divmod(num, den << qe)
        half = den << qe
    else:
        m, rem = divmod(num << -qe, den)
        half = den
    if 2 * rem > half or (2 * rem == half and m & 1):
        m += 1
    if m == 1 << 53:
        m >>= 1
        qe += 1
    if m >= 1 << 52:
        biased = qe + 52 + 1023
        bits = 0x7FF << 52 if biased >= 0x7FF else (biased << 52) | (m - (1 << 52))
    else:
        bits = m  # subnormal (or zero): qe == -1074
    if negative:
        bits |= 1 << 63
    return struct.unpack(">d", bits.to_bytes(8, "big"))[0]


def double_hex(x):
    """The 16 hexadecimal digits of a binary64, big-endian."""
    return struct.pack(">d", x).hex()


def is_positive_semidefinite(a, strict=False):
    """Exact test by symmetric elimination (a zero pivot needs a zero remaining row)."""
    m = _fractions_matrix(a)
    n = len(m)
    for k in range(n):
        pivot = m[k][k]
        if pivot < 0 or (strict and pivot == 0):
            return False
        if pivot == 0:
            if any(m[k][j] for j in range(k + 1, n)):
                return False
            continue
        for i in range(k + 1, n):
            f = m[i][k] / pivot
            if f:
                for j in range(k + 1, n):
                    m[i][j] -= f * m[k][j]
    return True
