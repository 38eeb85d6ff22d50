"""Exact moments of the multivariate normal distribution.

Every moment is a finite closed-form sum over the multi-indices 0 <= v <= s, computed in
binary64 (``normprod``, ``normprodmu``) or in IEEE binary128 and rounded to a float once
(``normprodx``, ``normprodmux``, and ``formprod``, ``formprodmu``, whose eigenvalues are
binary64 and everything computed from them binary128); ``precision='exact'`` gives the exact
moment of the given floats rounded once:

- ``normprod(sigma, s)``, ``normprodx(sigma, s)``: E[x_1^s_1 ... x_n^s_n], x ~ N(0, sigma)
- ``normprodmu(mu, sigma, s)``, ``normprodmux(mu, sigma, s)``: the same for x ~ N(mu, sigma)
- ``formprod(a, s)``: E[(x'A_1x)^s_1 ... (x'A_px)^s_p], x ~ N(0, I_n), or x ~ N(0, sigma)
  with ``sigma=``
- ``formprodmu(mu, a, s)``: the same for x ~ N(mu, I_n), or x ~ N(mu, sigma)

The functions are those of the library's function table; ``help(mvnmoments.normprod)``
shows each one's formula, arguments and an example.

Arrays are anything NumPy turns into float64 (lists, tuples, arrays of any memory order).
Matrices must be square and vectors exactly as long as the matrices need. Exponents are
rounded to the nearest integers (halves away from zero) and must round to nonnegative
integers. Wrong input raises TypeError, ValueError, OverflowError or MemoryError, a failed
eigensolver RuntimeError; each error carries the identifier that MATLAB and Octave report
for it, as its attribute ``identifier`` (for example ``"mvnmoments:exponent"``).

The keyword ``threads`` selects the order of summation: ``None`` (the default) sums the
terms in sequence; an integer k from 1 to 4096 sums fixed blocks of consecutive terms on k
threads (0: every core) and adds the block sums in order, so that the result is the same
for every k and differs from the sequential one only by rounding.

A long call can be stopped with Ctrl-C (KeyboardInterrupt, within about a millisecond of
work); ``progress=True`` shows a progress bar on stderr for calls longer than about a second
(tqdm's when tqdm is installed, a one-line counter otherwise).
"""

import collections as _collections
import inspect as _inspect
import sys as _sys
import time as _time
import warnings as _warnings

import numpy as _np

from . import _mvnmoments

__version__ = _mvnmoments.version


class AccuracyWarning(RuntimeWarning):
    """A result whose error bound leaves fewer than 8 significant digits certain; the
    identifier is that of MATLAB's and Octave's warning, ``mvnmoments:inaccurate``."""

    identifier = _mvnmoments.inaccurate_identifier


# What full_output=True returns beside the moment: a rigorous bound on |m - exact moment| (0
# for precision="exact", NaN where none is derived), the bits the signed sum cancels, and
# how m was computed ("double", "quad", "exact").
Info = _collections.namedtuple("Info", ["error_bound", "cancellation_bits", "method"])


def _error(kind, identifier, message):
    error = kind(message)
    error.identifier = identifier
    return error


def _numbers(x, name):
    """x as a float64 array (Fortran order), or TypeError/ValueError naming it. Shapes are
    the library's to check."""
    if isinstance(x, (str, bytes)):
        raise _error(TypeError, "mvnmoments:type", f"{name} must be numeric; got {type(x).__name__}")
    if isinstance(x, _np.ma.MaskedArray):  # its mask would be ignored
        raise _error(TypeError, "mvnmoments:type",
                     f"{name} is a masked array, whose mask the moments cannot honour; pass {name}.filled(...)")
    try:
        array = _np.asarray(x)
    except ValueError as e:
        raise _error(ValueError, "mvnmoments:size", f"{name} is not a rectangular array: {e}") from None
    if array.dtype.kind == "c":
        raise _error(TypeError, "mvnmoments:type", f"{name} must be real; got a complex array")
    if array.dtype.kind not in "biuf":
        raise _error(TypeError, "mvnmoments:type", f"{name} must be numeric; got an array of {array.dtype}")
    return _np.asarray(array, dtype=_np.float64, order="F")


def _arrays(row, args):
    """The arrays of a call of the function `row`, converted, in the order of its inputs."""
    if len(args) != len(row["inputs"]):
        raise _error(TypeError, "mvnmoments:nargin",
                     f"{row['name']} takes {len(row['inputs'])} arrays ({', '.join(row['inputs'])}); got {len(args)}")
    arrays = [_numbers(x, name) for x, name in zip(args, row["inputs"])]
    # Integer exponents that float64 cannot hold would be rounded before the library sees them.
    given = _np.asarray(args[row["inputs"].index("s")]) if "s" in row["inputs"] else None
    if given is not None and given.dtype.kind in "iu":
        exponents = arrays[row["inputs"].index("s")].reshape(-1, order="F")
        for k, (value, held) in enumerate(zip(given.reshape(-1, order="F"), exponents)):
            if int(held) != int(value) and int(value) >= 0:
                raise _error(ValueError, "mvnmoments:exponent",
                             f"exponent {k + 1} is {int(value)}, which a float64 cannot hold exactly")
    return arrays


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

    def close(self, finished):
        """Ends the bar: at its total for a finished call, where it stood for an interrupted one."""
        if self._bar is not None:
            if finished:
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


def _covariance(sigma):
    """The keyword sigma of the quadratic forms converted (None: the identity)."""
    return None if sigma is None else _numbers(sigma, "sigma")


def _call(binding, arrays, threads, progress, precision, full_output, sigma=None, all=False):
    if precision is not None and not isinstance(precision, str):
        raise _error(TypeError, "mvnmoments:type",
                     f"precision must be None, 'double', 'quad' or 'exact'; got {type(precision).__name__}")
    if not isinstance(all, (bool, _np.bool_)):
        raise _error(TypeError, "mvnmoments:type", f"all must be True or False; got {type(all).__name__}")
    bar = _Progress() if progress else None
    finished = False
    try:
        result = binding(arrays, threads=threads, progress=bar, precision=precision, sigma=sigma, all=bool(all))
        finished = True
    finally:
        if bar is not None:
            bar.close(finished)
    # A box comes with its one warning, if any (the library's, as in every host).
    m, bound, bits, method = result[:4]
    if method == "exact":
        message = None
    elif all:
        message = result[4]
    else:
        message = _mvnmoments.inaccurate_message(m, bound, bits)
    if message:
        _warnings.warn(message, AccuracyWarning, stacklevel=3)
    return (m, Info(bound, bits, method)) if full_output else m


def _function(row):
    """The package's function for one row of the table: its inputs by name or position, the
    keywords threads, progress, precision and sigma that it takes, its docstring from the
    library's help."""
    binding = getattr(_mvnmoments, row["name"])
    signature = _inspect.Signature(
        [_inspect.Parameter(name, _inspect.Parameter.POSITIONAL_OR_KEYWORD) for name in row["inputs"]]
        + [_inspect.Parameter(name, _inspect.Parameter.KEYWORD_ONLY, default=default)
           for name, default in (("threads", None), ("progress", False), ("precision", None), ("sigma", None),
                                 ("all", False), ("full_output", False))
           if name in row["options"] or name in ("progress", "full_output")])

    inputs = row["inputs"]
    defaults = {p.name: p.default for p in signature.parameters.values() if p.kind == p.KEYWORD_ONLY}

    def function(*args, **kwargs):
        # The common call, every input by position and known keywords, without the cost of
        # Signature.bind; anything else is bound by it, for its checks and its messages.
        if len(args) == len(inputs) and defaults.keys() >= kwargs.keys():
            values = {**defaults, **kwargs}
            given = args
        else:
            try:
                bound = signature.bind(*args, **kwargs)
            except TypeError as e:
                raise _error(TypeError, "mvnmoments:nargin", f"{row['name']}(): {e}") from None
            bound.apply_defaults()
            values = bound.arguments
            given = [values[name] for name in inputs]
        arrays = _arrays(row, list(given))
        # The option sigma of the quadratic forms; normprod's input sigma is among the arrays.
        sigma = _covariance(values["sigma"]) if "sigma" in row["options"] else None
        return _call(binding, arrays, values.get("threads"), values["progress"], values.get("precision"),
                     values["full_output"], sigma, values.get("all", False))

    function.__name__ = function.__qualname__ = row["name"]
    function.__doc__ = row["doc"]
    function.__signature__ = signature
    function.__module__ = __name__
    return function


_ROWS = {row["name"]: row for row in _mvnmoments.functions()}
for _name, _row in _ROWS.items():
    globals()[_name] = _function(_row)
__all__ = list(_ROWS) + ["AccuracyWarning", "Info"]
