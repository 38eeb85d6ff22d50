"""Exact moments of the multivariate normal distribution.

Every moment is a finite closed-form sum over the multi-indices 0 <= v <= s, computed in
binary64 (``normprod``, ``normprodmu``) or with every intermediate in IEEE binary128 and
rounded to a float once (``normprodx``, ``normprodmux``, ``formprod``, ``formprodmu``):

- ``normprod(sigma, s)``, ``normprodx(sigma, s)``: E[x_1^s_1 ... x_n^s_n], x ~ N(0, sigma)
- ``normprodmu(mu, sigma, s)``, ``normprodmux(mu, sigma, s)``: the same for x ~ N(mu, sigma)
- ``formprod(a, s)``: E[(x'A_1x)^s_1 ... (x'A_px)^s_p], x ~ N(0, I_n)
- ``formprodmu(mu, a, s)``: the same for x ~ N(mu, I_n)

Arrays are anything NumPy turns into float64 (lists, tuples, arrays of any memory order).
Exponents are rounded to the nearest integers (halves away from zero) and must round to
nonnegative integers. Wrong input raises TypeError, ValueError, OverflowError or
MemoryError; each error carries the identifier that MATLAB and Octave report for it, as
its attribute ``identifier`` (for example ``"mvnmoments:exponent"``).

The keyword ``threads`` selects the order of summation: ``None`` (the default) sums the
terms in sequence; an integer k >= 1 sums fixed blocks of consecutive terms on k threads
(0: every core) and adds the block sums in order, so that the result is the same for every
k and differs from the sequential one only by rounding.

A long call can be stopped with Ctrl-C (KeyboardInterrupt, within about a millisecond of
work); ``progress=True`` shows a progress bar on stderr for calls longer than about a second
(tqdm's when tqdm is installed, a one-line counter otherwise).
"""

import sys as _sys
import time as _time

import numpy as _np

from . import _mvnmoments

__all__ = ["normprod", "normprodx", "normprodmu", "normprodmux", "formprod", "formprodmu"]


def _error(kind, identifier, message):
    error = kind(message)
    error.identifier = identifier
    return error


def _numbers(x, name):
    """x as a float64 array (Fortran order), or TypeError/ValueError naming it."""
    if isinstance(x, (str, bytes)):
        raise _error(TypeError, "mvnmoments:type", f"{name} must be numeric; got {type(x).__name__}")
    try:
        array = _np.asarray(x)
    except ValueError as e:
        raise _error(ValueError, "mvnmoments:size", f"{name} is not a rectangular array: {e}") from None
    if array.dtype.kind == "c":
        raise _error(TypeError, "mvnmoments:type", f"{name} must be real; got a complex array")
    if array.dtype.kind not in "biuf":
        raise _error(TypeError, "mvnmoments:type", f"{name} must be numeric; got an array of {array.dtype}")
    return _np.asarray(array, dtype=_np.float64, order="F")


def _square(x, name):
    """An n x n matrix (a scalar is 1 x 1)."""
    array = _numbers(x, name)
    if array.ndim == 0:
        array = array.reshape(1, 1)
    if array.ndim != 2 or array.shape[0] != array.shape[1]:
        raise _error(ValueError, "mvnmoments:size", f"{name} must be a square matrix; got shape {array.shape}")
    return array


def _vector(x, name, length, what):
    """A vector of exactly `length` elements (a scalar counts as one)."""
    array = _numbers(x, name).reshape(-1)
    if array.size != length:
        raise _error(ValueError, "mvnmoments:size", f"{name} must hold {length} elements ({what}); got {array.size}")
    return array


def _stack(x, name):
    """An (n, n, p) array of p matrices; an (n, n) matrix is p = 1."""
    array = _numbers(x, name)
    if array.ndim == 0:
        array = array.reshape(1, 1)
    if array.ndim == 2:
        array = array.reshape(array.shape[0], array.shape[1], 1, order="F")
    if array.ndim != 3 or array.shape[0] != array.shape[1]:
        raise _error(ValueError, "mvnmoments:size", f"{name} must be an (n, n, p) or (n, n) array; got shape {array.shape}")
    return _np.asarray(array, order="F")


def _zero_mean_arguments(sigma, s):
    """(sigma, s) of normprod and normprodx, checked."""
    sigma = _square(sigma, "sigma")
    return sigma, _vector(s, "s", sigma.shape[0], "one exponent per row of sigma")


def _with_mean_arguments(mu, sigma, s):
    """(mu, sigma, s) of normprodmu and normprodmux, checked."""
    sigma = _square(sigma, "sigma")
    n = sigma.shape[0]
    return _vector(mu, "mu", n, "one mean per row of sigma"), sigma, _vector(s, "s", n, "one exponent per row of sigma")


def _form_arguments(a, s):
    """(a, s) of formprod, checked."""
    a = _stack(a, "a")
    return a, _vector(s, "s", a.shape[2], "one exponent per matrix of a")


def _form_with_mean_arguments(mu, a, s):
    """(mu, a, s) of formprodmu, checked."""
    a = _stack(a, "a")
    return (_vector(mu, "mu", a.shape[0], "one mean per row of a"), a,
            _vector(s, "s", a.shape[2], "one exponent per matrix of a"))


def _threads(threads):
    if threads is None:
        return None
    if isinstance(threads, bool) or not isinstance(threads, (int, _np.integer)):
        raise _error(TypeError, "mvnmoments:type", f"threads must be None or an int; got {type(threads).__name__}")
    if threads < 0:
        raise _error(ValueError, "mvnmoments:type", f"threads must be 0 (every core) or a count >= 1; got {threads}")
    return int(threads)


class _Progress:
    """The progress callback of one call: silent for its first second, then a bar."""

    def __init__(self):
        self._start = _time.monotonic()
        self._bar = None
        self._total = 0

    def __call__(self, done, total):
        if total <= 0 or (self._bar is None and _time.monotonic() - self._start < 1.0):
            return
        if self._bar is None:
            self._total = total
            try:
                from tqdm import tqdm
                self._bar = tqdm(total=total, unit=" terms", file=_sys.stderr, unit_scale=True)
            except ImportError:
                self._bar = _Counter(total)
        self._bar.update(done - self._bar.n)

    def close(self):
        if self._bar is not None:
            self._bar.update(self._total - self._bar.n)
            self._bar.close()


class _Counter:
    """A one-line counter on stderr, tqdm's update/close interface."""

    def __init__(self, total):
        self.total, self.n, self._shown = total, 0, 0.0

    def update(self, k):
        self.n += k
        now = _time.monotonic()
        if now - self._shown >= 0.2 or self.n >= self.total:
            self._shown = now
            _sys.stderr.write(f"\r{self.n:,} of {self.total:,} terms ({100.0 * self.n / self.total:.0f} %)")
            _sys.stderr.flush()

    def close(self):
        _sys.stderr.write("\n")
        _sys.stderr.flush()


def _call(function, *args, threads, progress):
    threads = _threads(threads)
    if not progress:
        return function(*args, threads=threads)
    bar = _Progress()
    try:
        return function(*args, threads=threads, progress=bar)
    finally:
        bar.close()


def normprod(sigma, s, *, threads=None, progress=False):
    """Product moment of a zero-mean normal vector, in binary64.

    Returns E[x_1^s_1 * ... * x_n^s_n] for x ~ N(0, sigma) as the finite sum

        (1/m!) sum_v (-1)^(v_1+...+v_n) C(s_1, v_1)...C(s_n, v_n) (h' sigma h / 2)^m,

    over 0 <= v_k <= s_k, with h = s/2 - v and m = (s_1 + ... + s_n)/2; a moment of odd total
    order is 0 and one of total order 0 is 1.

    Parameters
    ----------
    sigma : (n, n) array_like
        Covariance matrix (symmetric).
    s : (n,) array_like
        Exponents, rounded to the nearest integers; they must round to nonnegative integers.
    threads : int or None
        None: sum in sequence; k: blocked schedule on k threads (0: every core).
    progress : bool
        Show a progress bar on stderr for a call longer than about a second.

    The terms alternate in sign; at high orders use normprodx, which sums in binary128.

    Examples
    --------
    >>> normprod([[2, 1], [1, 3]], [2, 2])   # 2*3 + 2*1**2
    8.0
    """
    return _call(_mvnmoments.normprod, *_zero_mean_arguments(sigma, s), threads=threads, progress=progress)


def normprodx(sigma, s, *, threads=None, progress=False):
    """Product moment of a zero-mean normal vector, summed in binary128.

    Returns E[x_1^s_1 * ... * x_n^s_n] for x ~ N(0, sigma), like normprod, with every
    intermediate in IEEE binary128 and one rounding to float at the end:

        (1/m!) sum_v (-1)^(v_1+...+v_n) C(s_1, v_1)...C(s_n, v_n) (h' sigma h / 2)^m.

    Parameters
    ----------
    sigma : (n, n) array_like
        Covariance matrix (symmetric).
    s : (n,) array_like
        Exponents, rounded to the nearest integers; they must round to nonnegative integers.
    threads : int or None
        None: sum in sequence; k: blocked schedule on k threads (0: every core).
    progress : bool
        Show a progress bar on stderr for a call longer than about a second.

    Examples
    --------
    >>> normprodx(1.0, 80)   # 79*77*...*3*1, to the last digit
    7.977794181429167e+58
    """
    return _call(_mvnmoments.normprodx, *_zero_mean_arguments(sigma, s), threads=threads, progress=progress)


def normprodmu(mu, sigma, s, *, threads=None, progress=False):
    """Product moment of a normal vector with a mean, in binary64.

    Returns E[x_1^s_1 * ... * x_n^s_n] for x ~ N(mu, sigma) as the finite sum

        sum_v (-1)^(v_1+...+v_n) C(s_1, v_1)...C(s_n, v_n) a_S(h),   h = s/2 - v,

    where a_0 = 1, a_1 = h'mu and a_k = (h' sigma h a_(k-2) + h'mu a_(k-1)) / k.

    Parameters
    ----------
    mu : (n,) array_like
        Mean vector.
    sigma : (n, n) array_like
        Covariance matrix (symmetric).
    s : (n,) array_like
        Exponents, rounded to the nearest integers; they must round to nonnegative integers.
    threads : int or None
        None: sum in sequence; k: blocked schedule on k threads (0: every core).
    progress : bool
        Show a progress bar on stderr for a call longer than about a second.

    Examples
    --------
    >>> normprodmu([1, 2], [[2, 1], [1, 3]], [1, 1])   # sigma_12 + mu_1 mu_2
    3.0
    """
    return _call(_mvnmoments.normprodmu, *_with_mean_arguments(mu, sigma, s), threads=threads, progress=progress)


def normprodmux(mu, sigma, s, *, threads=None, progress=False):
    """Product moment of a normal vector with a mean, summed in binary128.

    Returns E[x_1^s_1 * ... * x_n^s_n] for x ~ N(mu, sigma), like normprodmu, with every
    intermediate in IEEE binary128 and one rounding to float at the end:

        sum_v (-1)^(v_1+...+v_n) C(s_1, v_1)...C(s_n, v_n) a_S(h),   h = s/2 - v.

    Parameters
    ----------
    mu : (n,) array_like
        Mean vector.
    sigma : (n, n) array_like
        Covariance matrix (symmetric).
    s : (n,) array_like
        Exponents, rounded to the nearest integers; they must round to nonnegative integers.
    threads : int or None
        None: sum in sequence; k: blocked schedule on k threads (0: every core).
    progress : bool
        Show a progress bar on stderr for a call longer than about a second.

    Examples
    --------
    >>> normprodmux(1, 1, 4)   # mu^4 + 6 mu^2 sigma^2 + 3 sigma^4
    10.0
    """
    return _call(_mvnmoments.normprodmux, *_with_mean_arguments(mu, sigma, s), threads=threads, progress=progress)


def formprod(a, s, *, threads=None, progress=False):
    """Joint moment of quadratic forms in a standard normal vector.

    Returns E[(x'A_1x)^s_1 * ... * (x'A_px)^s_p] for x ~ N(0, I_n), with A_i = a[:, :, i], as

        sum_v (-1)^(v_1+...+v_p) C(s_1, v_1)...C(s_p, v_p) d_S(C_v),   S = s_1 + ... + s_p,

    over 0 <= v_i <= s_i, with C_v = sum_i (s_i - 2 v_i) A_i and d_S(C) = E[(x'Cx)^S]/(2^S S!),
    which follows from the eigenvalues of C (binary64, LAPACK dsyev); everything after them
    is binary128, rounded to float once.

    Parameters
    ----------
    a : (n, n, p) or (n, n) array_like
        Symmetric matrices; the eigenvalues are taken from the upper triangle and diagonal.
    s : (p,) array_like
        Exponents, rounded to the nearest integers; they must round to nonnegative integers.
    threads : int or None
        None: sum in sequence; k: blocked schedule on k threads (0: every core).
    progress : bool
        Show a progress bar on stderr for a call longer than about a second.

    Examples
    --------
    >>> import numpy as np
    >>> formprod(np.dstack([np.eye(2), np.diag([1.0, 2.0])]), [1, 1])   # tr A1 tr A2 + 2 tr(A1 A2)
    12.0
    """
    return _call(_mvnmoments.formprod, *_form_arguments(a, s), threads=threads, progress=progress)


def formprodmu(mu, a, s, *, threads=None, progress=False):
    """Joint moment of quadratic forms in a normal vector with a mean.

    Returns E[(x'A_1x)^s_1 * ... * (x'A_px)^s_p] for x ~ N(mu, I_n), with A_i = a[:, :, i], as

        sum_v (-1)^(v_1+...+v_p) C(s_1, v_1)...C(s_p, v_p) d_S(C_v; mu),

    with C_v = sum_i (s_i - 2 v_i) A_i and d_S(C; mu) = E[(x'Cx)^S]/(2^S S!), from the
    eigenvalues of C and the products mu' C^j mu (binary64); everything after them is
    binary128, rounded to float once.

    Parameters
    ----------
    mu : (n,) array_like
        Mean vector.
    a : (n, n, p) or (n, n) array_like
        Symmetric matrices.
    s : (p,) array_like
        Exponents, rounded to the nearest integers; they must round to nonnegative integers.
    threads : int or None
        None: sum in sequence; k: blocked schedule on k threads (0: every core).
    progress : bool
        Show a progress bar on stderr for a call longer than about a second.

    Examples
    --------
    >>> formprodmu(1, 1, 2)   # E[x^4] for x ~ N(1, 1)
    10.0
    """
    return _call(_mvnmoments.formprodmu, *_form_with_mean_arguments(mu, a, s), threads=threads, progress=progress)
