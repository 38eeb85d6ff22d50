"""One moment over a Dask cluster: the same bits for any number of workers.

The sum of a moment is cut into fixed blocks whose size depends on the problem only. Each
task evaluates a range of whole blocks on a worker; the block sums come back as they
complete and are added in block order, exactly as ``normprodx(..., threads=k)`` adds them on
one machine. The result is therefore the same, bit for bit, for one worker or a thousand,
for any task size, and when Dask recomputes the tasks of a worker that died.

    from dask.distributed import Client
    from mvnmoments.distributed import moment

    client = Client("tcp://scheduler:8786")
    m = moment(client, "normprodmux", mu, sigma, s)      # or mvnmoments.normprodmux
    m = moment(client, "formprod", a, s, sigma=sigma)    # a: the (p, n, n) stack of formprod

Needs ``dask.distributed`` (Debian's ``python3-distributed``) on the client and on every
worker, and the mvnmoments package of the same version on every worker.
"""

from __future__ import annotations

import math as _math
import sys as _sys
import time as _time
import uuid as _uuid
from typing import Any, Callable, Literal, Optional, Sequence, Union

from numpy.typing import ArrayLike

from . import _ROWS, _arrays, _covariance, _error, _mvnmoments

__all__ = ["moment"]

# Tasks of about this many seconds or more: the scheduler's cost per task (about a
# millisecond) stays small beside them.
TASK_SECONDS = 0.3


def _checked(function, args):
    """The function's name and its arguments, converted as the function converts them (their
    shapes are checked when the problem is made)."""
    name = function if isinstance(function, str) else getattr(function, "__name__", None)
    if name not in _ROWS or not (isinstance(function, str) or getattr(_sys.modules[__package__], name) is function):
        raise _error(TypeError, "mvnmoments:type",
                     f"function must be one of {', '.join(_ROWS)} (a name or the function); got {function!r}")
    arrays = tuple(_arrays(_ROWS[name], args))
    for array, input, role in zip(arrays, _ROWS[name]["inputs"], _ROWS[name]["roles"]):
        if role == "exponents" and array.ndim > 1:  # a batch is many moments, not one
            raise _error(ValueError, "mvnmoments:size",
                         f"{input} must be a scalar or a 1-D sequence of exponents: moment evaluates one moment; "
                         f"got an array of shape {array.shape}")
    return name, arrays


def evaluate_range(name: str, args: Sequence[ArrayLike], precision: Optional[str], first: int, last: int,
                   sigma: Optional[ArrayLike] = None) -> bytes:
    """
    Evaluate blocks [first, last) of a moment: the work of one task on a worker.

    The arguments are those that ``moment`` has converted, in the library's layout; the
    result is the blocks' partial sums in the library's encoding, which only
    ``moment`` combines.

    Parameters
    ----------
    name : str
        The function of the table, for example ``"normprodmux"``.
    args : sequence of ndarray
        Its arrays, converted as the function converts them.
    precision : {None, 'double', 'quad', 'exact'}
        The arithmetic, as for the function; None is the function's own.
    first : int
        The first block of the range.
    last : int
        The block after the last of the range.
    sigma : ndarray or None
        The covariance of formprod and formprodmu, converted; None is the identity.

    Returns
    -------
    bytes
        The encoded partial sums of the blocks.

    See Also
    --------
    moment : The moment over the workers of a Dask client.

    Examples
    --------
    >>> import numpy as np
    >>> from mvnmoments.distributed import evaluate_range
    >>> args = [np.array([[2.0, 1.0], [1.0, 3.0]], order="F"), np.array([2.0, 2.0])]
    >>> isinstance(evaluate_range("normprodx", args, None, 0, 1), bytes)
    True
    """
    return _mvnmoments.Problem(name, list(args), precision, sigma).evaluate_blocks(first, last)


def moment(client: Any, function: Union[str, Callable[..., Any]], *args: ArrayLike,
           precision: Optional[Literal["double", "quad", "exact"]] = None, sigma: Optional[ArrayLike] = None,
           blocks_per_task: Optional[int] = None, all: bool = False) -> float:
    """
    Evaluate the moment ``function(*args)`` on the workers of a Dask client.

    The sum is cut into fixed blocks whose size depends on the problem only; one task
    evaluates a range of whole blocks, and the block sums are added in block order, so that
    the result is the float that ``function(*args, threads=k)`` returns for any k, whatever
    the number of workers or the task size.

    Parameters
    ----------
    client : dask.distributed.Client
        The client of the cluster whose workers evaluate the tasks.
    function : str or callable
        One of normprod, normprodx, normprodmu, normprodmux, formprod, formprodmu (the name
        or the function of this package).
    *args : array_like
        The function's arguments, as for the function itself: the matrices of formprod and
        formprodmu a (p, n, n) stack.
    precision : {None, 'double', 'quad', 'exact'}
        As for the function itself; None is the function's own.
    sigma : (n, n) array_like or None
        The covariance of formprod and formprodmu, as for the function itself.
    blocks_per_task : int or None
        Blocks of the schedule per task; None chooses tasks of about 0.3 s or more (from
        the time of the first block, evaluated here when it is short).
    all : bool
        Refused when true: the box of every moment below s is one call of the function
        itself (``all=True``), which the blocks of one moment do not make.

    Returns
    -------
    float
        The moment, the same bits as ``function(*args, threads=k)`` for any k.

    Raises
    ------
    TypeError
        A function that is none of the table's, a blocks_per_task that is no int, and the
        function's own TypeErrors.
    ValueError
        ``all=True``, a blocks_per_task below 1, and the function's own ValueErrors.

    See Also
    --------
    mvnmoments.normprodmux : The moment on one machine, ``threads=k`` the same bits.

    Examples
    --------
    >>> from dask.distributed import Client
    >>> import mvnmoments
    >>> from mvnmoments.distributed import moment
    >>> a = [[[2.0, 1.0], [1.0, 3.0]], [[1.0, 0.0], [0.0, 2.0]]]   # two forms, n = 2
    >>> with Client(processes=False, dashboard_address=None) as client:
    ...     m = moment(client, "formprodmu", [1.0, -0.5], a, [3, 2], blocks_per_task=1)
    >>> m == mvnmoments.formprodmu([1.0, -0.5], a, [3, 2], threads=2)
    True
    """
    if all:
        raise _error(ValueError, "mvnmoments:nargin",
                     "all=True is one call of the function itself; the cluster evaluates one moment in blocks")
    name, args = _checked(function, args)
    if blocks_per_task is not None:
        if isinstance(blocks_per_task, bool) or not isinstance(blocks_per_task, int):
            raise _error(TypeError, "mvnmoments:type",
                         f"blocks_per_task must be None or an int; got {type(blocks_per_task).__name__}")
        if blocks_per_task < 1:
            raise _error(ValueError, "mvnmoments:type", f"blocks_per_task must be at least 1; got {blocks_per_task}")
    sigma = _covariance(sigma)
    problem = _mvnmoments.Problem(name, list(args), precision, sigma)
    schedule = problem.schedule()
    blocks = schedule["block_count"]
    partials, start = [], 0
    if blocks_per_task is None:
        # The library's estimate of a block's time is rough (within a factor of about 3):
        # where it says a block is short, the first block is timed here, and its sums kept.
        seconds = schedule["seconds_per_block"]
        if 0 < blocks and seconds < 0.02:
            begin = _time.perf_counter()
            partials.append(problem.evaluate_blocks(0, 1))
            seconds = _time.perf_counter() - begin
            start = 1
        blocks_per_task = max(1, _math.ceil(TASK_SECONDS / max(seconds, 1e-9)))

    from dask.distributed import as_completed

    # Keys name the moment (its fingerprint), the range and this call: each call releases
    # and cancels its own tasks when it ends, which with keys shared by another call of the
    # same moment on the client would cancel that call's tasks too.
    tag = f"mvnmoments-{name}-{schedule['fingerprint']:016x}-{_uuid.uuid4().hex}"
    futures = [client.submit(evaluate_range, name, args, precision, first, min(blocks, first + blocks_per_task), sigma,
                             key=f"{tag}-{first}-{blocks_per_task}")
               for first in range(start, blocks, blocks_per_task)]
    try:
        for future in as_completed(futures):
            partials.append(future.result())
            future.release()
    finally:
        client.cancel(futures)
    return problem.combine(partials)
