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
Matrices must be square and vectors exactly as long as the matrices need. The matrices of
the quadratic forms are a stack of shape (p, n, n), as numpy.linalg takes stacks of
matrices: ``a[k]`` is A_(k+1), a list of p matrices is such a stack, and an (n, n) matrix is
one form. Exponents are a scalar or a 1-D sequence of numbers (not booleans), rounded to the
nearest integers (halves away from zero); they must round to nonnegative integers.

Exponents with leading axes are a batch of moments, as NumPy broadcasts over leading axes:
the last axis, of length n (p for the forms), holds the exponent vector of one moment, and
the result is an ndarray of the leading shape, s of shape (a, b, n) giving shape (a, b),
entry [i, j] the moment of s[i, j] with exactly the bits of that single call and the same
keywords; (0, n) gives an empty array. A scalar or 1-D s is one call, returning a float.
``all=True`` takes one exponent vector only.

Wrong
input raises TypeError, ValueError, OverflowError or MemoryError, a failed eigensolver
RuntimeError; each error carries the identifier that MATLAB and Octave report for it, as its
attribute ``identifier`` (for example ``"mvnmoments:exponent"``).

The keyword ``threads`` selects the order of summation: ``None`` (the default) sums the
terms in sequence; an integer k from 1 to 4096 sums fixed blocks of consecutive terms on k
threads (0: every core) and adds the block sums in order, so that the result is the same
for every k and differs from the sequential one only by rounding.

A long call can be stopped with Ctrl-C (KeyboardInterrupt, within about a millisecond of
work); ``progress=True`` shows a progress bar on stderr for calls longer than about a second
(tqdm's when tqdm is installed, a one-line counter otherwise).
"""

from __future__ import annotations

import inspect as _inspect
import math as _math
import sys as _sys
import time as _time
import warnings as _warnings
from typing import Any, Callable, Literal, NamedTuple, Optional, TypeVar, Union, cast

import numpy as _np
from numpy.typing import ArrayLike, NDArray

from . import _mvnmoments

__version__ = _mvnmoments.version


class AccuracyWarning(RuntimeWarning):
    """
    A result whose error bound leaves fewer than 8 significant digits certain.

    The functions warn with it through the module warnings, which can silence it
    (``warnings.simplefilter("ignore", mvnmoments.AccuracyWarning)``) or turn it into an
    error. Its attribute ``identifier`` is that of MATLAB's and Octave's warning,
    ``"mvnmoments:inaccurate"``.

    See Also
    --------
    Info : What ``full_output=True`` returns beside the moment.

    Examples
    --------
    >>> import warnings
    >>> import numpy as np
    >>> import mvnmoments
    >>> with warnings.catch_warnings(record=True) as caught:
    ...     warnings.simplefilter("always")
    ...     m = mvnmoments.normprodx(np.diag([1e17, 1e-17]), [2, 2])
    >>> caught[0].category is mvnmoments.AccuracyWarning
    True
    >>> mvnmoments.normprodx(np.diag([1e17, 1e-17]), [2, 2], precision="exact")
    1.0
    """

    identifier = _mvnmoments.inaccurate_identifier


class Info(NamedTuple):
    """
    What ``full_output=True`` returns beside the moment.

    With ``all=True``, error_bound and cancellation_bits are arrays of the shape of the box of
    moments, an entry for each moment, and method is one str. For a batch (exponents with
    leading axes) all three are arrays of the batch's shape, method an array of str (each
    row's, as its single call gives it).

    Parameters
    ----------
    error_bound : float or ndarray
        A rigorous bound on the distance of the moment from the exact moment of the given
        floats: 0 for precision='exact', NaN where none is derived.
    cancellation_bits : float or ndarray
        The bits the signed sum cancels.
    method : {'double', 'quad', 'exact'} or ndarray of str
        How the moment was computed.

    See Also
    --------
    AccuracyWarning : The warning of a result with fewer than 8 certain digits.

    Examples
    --------
    >>> import mvnmoments
    >>> m, info = mvnmoments.normprodx([[2, 1], [1, 3]], [2, 2], full_output=True)
    >>> m, info.method, info.error_bound < 1e-13 * m
    (8.0, 'quad', True)
    >>> m, info = mvnmoments.normprodx([[2, 1], [1, 3]], [[2, 2], [1, 1]], full_output=True)
    >>> m, info.method, info.error_bound.shape
    (array([8., 1.]), array(['quad', 'quad'], dtype='<U4'), (2,))
    """

    error_bound: Union[float, NDArray[_np.float64]]
    cancellation_bits: Union[float, NDArray[_np.float64]]
    method: str


def _error(kind, identifier, message):
    error = kind(message)
    error.identifier = identifier
    return error


def _numeric(x, name):
    """x as a NumPy array of booleans, integers or floats, or TypeError/ValueError naming it."""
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
    return array


def _numbers(x, name):
    """x as a float64 array (Fortran order), or TypeError/ValueError naming it. Shapes are
    the library's to check."""
    return _np.asarray(_numeric(x, name), dtype=_np.float64, order="F")


def _forms(x, name):
    """The matrices of the quadratic forms as the library takes them. Given as a NumPy stack
    of matrices, shape (p, n, n) with a[k] the matrix of form k + 1 (a list of p matrices is
    such a stack), or one (n, n) matrix (a scalar: 1-by-1); handed on n-by-n-by-p in Fortran
    order, element a[k, i, j] at (i, j, k), as MATLAB's and Octave's hosts hand them."""
    array = _numeric(x, name)
    if array.ndim == 3 and array.shape[1] == array.shape[2]:
        return _np.asfortranarray(_np.moveaxis(array, 0, -1), dtype=_np.float64)
    if (array.ndim == 2 and array.shape[0] == array.shape[1]) or (array.ndim <= 1 and array.size == 1):
        return _np.asarray(array, dtype=_np.float64, order="F")
    hint = ""
    if array.ndim == 3 and array.shape[0] == array.shape[1]:
        hint = f"; for matrices {name}[:, :, k] along the last axis (MATLAB's layout) pass np.moveaxis({name}, -1, 0)"
    raise _error(ValueError, "mvnmoments:size",
                 f"{name} must be a stack of p square matrices of shape (p, n, n), as numpy.linalg takes them "
                 f"(a list of matrices is one), or one (n, n) matrix; got shape {array.shape}{hint}")


def _boolean(x):
    return isinstance(x, (bool, _np.bool_))


def _holds_boolean(x):
    """Whether a (nested) list or tuple holds a boolean or a boolean array, which NumPy would
    turn into an integer among integers."""
    if isinstance(x, (list, tuple)):
        return any(map(_holds_boolean, x))
    return _boolean(x) or (isinstance(x, _np.ndarray) and x.dtype.kind == "b")


def _exponents(x, name):
    """The exponents as float64: a scalar, a 1-D sequence of numbers (Fortran order, as the
    library takes a vector), or an array of them whose last axis is the exponent vector of one
    moment and whose leading axes are a batch of moments (C order: each vector contiguous).
    Booleans are refused (as MATLAB's and Octave's hosts refuse logical arrays), and so are
    integers that float64 cannot hold, which would be rounded before the library sees them."""
    array = _numeric(x, name)
    if array.dtype.kind == "b" or _holds_boolean(x):
        raise _error(ValueError, "mvnmoments:type", f"{name} must hold numbers; got booleans")
    exponents = _np.asarray(array, dtype=_np.float64, order="F" if array.ndim <= 1 else "C")
    if array.dtype.kind in "iu":
        # Below 2^53 every integer is a float64; a negative one is the library's to refuse.
        for k in _np.flatnonzero(array.reshape(-1) > 2**53):
            value, held = int(array.reshape(-1)[k]), int(exponents.reshape(-1)[k])
            if held != value:
                where = f"exponent {k + 1}"
                if array.ndim > 1:
                    at = _np.unravel_index(k, array.shape)
                    where = f"exponent {at[-1] + 1} of {name}[{', '.join(map(str, at[:-1]))}]"
                raise _error(ValueError, "mvnmoments:exponent",
                             f"{where} is {value}, which a float64 cannot hold exactly")
    return exponents


# How the package reads each input, by its role in the library's table.
_READERS = {"matrices": _forms, "exponents": _exponents}


def _arrays(row, args):
    """The arrays of a call of the function `row`, converted, in the order of its inputs."""
    if len(args) != len(row["inputs"]):
        raise _error(TypeError, "mvnmoments:nargin",
                     f"{row['name']} takes {len(row['inputs'])} arrays ({', '.join(row['inputs'])}); got {len(args)}")
    return [_READERS.get(role, _numbers)(x, name) for x, name, role in zip(args, row["inputs"], row["roles"])]


class _Progress:
    """The progress callback of one call: silent for its first second, then a bar, counting
    terms (or, for a batch, moments)."""

    def __init__(self, unit=" terms"):
        self._start = _time.monotonic()
        self._bar = None
        self._total = 0
        self._unit = unit  # a box tells of its moments done, a single call of its terms

    def __call__(self, done, total):
        if total <= 0 or (self._bar is None and _time.monotonic() - self._start < 1.0):
            return
        if self._bar is None:
            self._total = total
            try:
                from tqdm import tqdm
                self._bar = tqdm(total=total, unit=self._unit, file=_sys.stderr, unit_scale=True)
            except ImportError:
                self._bar = _Counter(total, self._unit)
        self._bar.update(done - self._bar.n)

    def close(self, finished):
        """Ends the bar: at its total for a finished call, where it stood for an interrupted one."""
        if self._bar is not None:
            if finished:
                self._bar.update(self._total - self._bar.n)
            self._bar.close()


class _Counter:
    """A one-line counter on stderr, tqdm's update/close interface."""

    def __init__(self, total, unit=" terms"):
        self.total, self.n, self._shown, self._unit = total, 0, 0.0, unit

    def update(self, k):
        self.n += k
        now = _time.monotonic()
        if now - self._shown >= 0.2 or self.n >= self.total:
            self._shown = now
            _sys.stderr.write(f"\r{int(self.n):,} of {self.total:,}{self._unit} ({100.0 * self.n / self.total:.0f} %)")
            _sys.stderr.flush()

    def close(self):
        _sys.stderr.write("\n")
        _sys.stderr.flush()


def _covariance(sigma):
    """The keyword sigma of the quadratic forms converted (None: the identity)."""
    return None if sigma is None else _numbers(sigma, "sigma")


def _call(binding, arrays, threads, progress, precision, full_output, sigma=None, all=False, rows=None):
    """One call of the binding; rows: None, or the batch axes of a batch of moments whose
    exponents come as a column per moment."""
    if precision is not None and not isinstance(precision, str):
        raise _error(TypeError, "mvnmoments:type",
                     f"precision must be None, 'double', 'quad' or 'exact'; got {type(precision).__name__}")
    if not isinstance(all, (bool, _np.bool_)):
        raise _error(TypeError, "mvnmoments:type", f"all must be True or False; got {type(all).__name__}")
    bar = (_Progress(" moments") if all or rows is not None else _Progress()) if progress else None
    finished = False
    try:
        result = binding(arrays, threads=threads, progress=bar, precision=precision, sigma=sigma, all=bool(all),
                         rows=rows)
        finished = True
    finally:
        if bar is not None:
            bar.close(finished)
    # A box or a batch comes with its one warning, if any (the library's, as in every host).
    m, bound, bits, method = result[:4]
    if rows is not None:
        shape = tuple(rows)
        m, bound, bits = m.reshape(shape), bound.reshape(shape), bits.reshape(shape)
        method = _np.array(method, dtype=str).reshape(shape)
    message = result[4]
    if message:
        _warnings.warn(message, AccuracyWarning, stacklevel=3)
    return (m, Info(bound, bits, method)) if full_output else m


def _batch(row, arrays, all):
    """The batch axes of exponents with two or more axes (None for a scalar or a vector), the
    exponents then handed on as a column per moment."""
    e = row["roles"].index("exponents")
    exponents = arrays[e]
    if exponents.ndim < 2:
        return None
    name = row["inputs"][e]
    if isinstance(all, (bool, _np.bool_)) and all:  # anything else is _call's TypeError
        raise _error(ValueError, "mvnmoments:size",
                     f"all=True takes one exponent vector {name}; got an array of shape {exponents.shape} "
                     f"(call it for each {name}[i] instead)")
    rows = exponents.shape[:-1]
    arrays[e] = exponents.reshape(_math.prod(rows), exponents.shape[-1]).T  # Fortran order, no copy
    return list(rows)


# The keywords of the functions and their defaults: the options of the table that a row
# takes, in its order, then progress and full_output.
_KEYWORDS = {"threads": None, "precision": None, "sigma": None, "all": False, "progress": False, "full_output": False}


def _table_signature(row):
    return _inspect.Signature(
        [_inspect.Parameter(name, _inspect.Parameter.POSITIONAL_OR_KEYWORD) for name in row["inputs"]]
        + [_inspect.Parameter(name, _inspect.Parameter.KEYWORD_ONLY, default=_KEYWORDS[name])
           for name in [o for o in row["options"] if o in _KEYWORDS] + ["progress", "full_output"]])


def _function(row, signature):
    """The package's function for one row of the table: its inputs by name or position, the
    keywords of its signature, its docstring from the library's help."""
    binding = getattr(_mvnmoments, row["name"])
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
        rows = _batch(row, arrays, values.get("all", False))
        # The option sigma of the quadratic forms; normprod's input sigma is among the arrays.
        sigma = _covariance(values["sigma"]) if "sigma" in row["options"] else None
        return _call(binding, arrays, values.get("threads"), values["progress"], values.get("precision"),
                     values["full_output"], sigma, values.get("all", False), rows)

    function.__name__ = function.__qualname__ = row["name"]
    function.__doc__ = row["doc"]
    function.__signature__ = signature
    function.__annotations__ = {p.name: p.annotation for p in signature.parameters.values()
                                if p.annotation is not p.empty}
    if signature.return_annotation is not signature.empty:
        function.__annotations__["return"] = signature.return_annotation
    function.__module__ = __name__
    return function


_ROWS = {row["name"]: row for row in _mvnmoments.functions()}
_F = TypeVar("_F", bound=Callable[..., Any])


def _declared(declaration: _F) -> _F:
    """The function of the table's row of the declaration's name, with the declaration's
    signature and types: the declarations below are what type checkers and help() read, the
    calls are the table's. A declaration that does not match its row fails the import."""
    row = _ROWS.get(declaration.__name__)
    signature = _inspect.signature(declaration)
    if row is None:
        raise ImportError(f"mvnmoments.{declaration.__name__} is no function of the library's table")
    expected = _table_signature(row)
    if [(p.name, p.kind, p.default) for p in signature.parameters.values()] != [
            (p.name, p.kind, p.default) for p in expected.parameters.values()]:
        raise ImportError(f"mvnmoments.{row['name']} is declared {signature}; the library's table has {expected}")
    return cast(_F, _function(row, signature))


# The functions of the table. The bodies are never run: _declared puts the table's call in
# their place. The return is a float, or for a batch or with all=True an ndarray, or with
# full_output=True the pair (m, Info): Any, as numpy.typing would have it without overloads.

@_declared
def normprod(sigma: ArrayLike, s: ArrayLike, *, threads: Optional[int] = None,
             precision: Optional[Literal["double", "quad", "exact"]] = None, all: bool = False,
             progress: bool = False, full_output: bool = False) -> Any:
    ...


@_declared
def normprodx(sigma: ArrayLike, s: ArrayLike, *, threads: Optional[int] = None,
              precision: Optional[Literal["double", "quad", "exact"]] = None, all: bool = False,
              progress: bool = False, full_output: bool = False) -> Any:
    ...


@_declared
def normprodmu(mu: ArrayLike, sigma: ArrayLike, s: ArrayLike, *, threads: Optional[int] = None,
               precision: Optional[Literal["double", "quad", "exact"]] = None, all: bool = False,
               progress: bool = False, full_output: bool = False) -> Any:
    ...


@_declared
def normprodmux(mu: ArrayLike, sigma: ArrayLike, s: ArrayLike, *, threads: Optional[int] = None,
                precision: Optional[Literal["double", "quad", "exact"]] = None, all: bool = False,
                progress: bool = False, full_output: bool = False) -> Any:
    ...


@_declared
def formprod(a: ArrayLike, s: ArrayLike, *, threads: Optional[int] = None,
             precision: Optional[Literal["quad", "exact"]] = None, sigma: Optional[ArrayLike] = None,
             all: bool = False, progress: bool = False, full_output: bool = False) -> Any:
    ...


@_declared
def formprodmu(mu: ArrayLike, a: ArrayLike, s: ArrayLike, *, threads: Optional[int] = None,
               precision: Optional[Literal["quad", "exact"]] = None, sigma: Optional[ArrayLike] = None,
               all: bool = False, progress: bool = False, full_output: bool = False) -> Any:
    ...


# A row the package has no declaration for still has its function, with the table's
# signature.
for _name, _row in _ROWS.items():
    if not callable(globals().get(_name)):
        globals()[_name] = _function(_row, _table_signature(_row))
__all__ = list(_ROWS) + ["AccuracyWarning", "Info"]
