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

Needs ``dask.distributed`` (Debian's ``python3-distributed``) on the client and on every
worker, and the mvnmoments package of the same version on every worker.
"""

import math as _math
import sys as _sys
import time as _time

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
    return name, tuple(_arrays(_ROWS[name], args))


def evaluate_range(name, args, precision, first, last, sigma=None):
    """The encoded partials of blocks [first, last) of the moment: one task's work."""
    return _mvnmoments.Problem(name, list(args), precision, sigma).evaluate_blocks(first, last)


def moment(client, function, *args, precision=None, sigma=None, blocks_per_task=None, all=False):
    """The moment ``function(*args)`` evaluated by the workers of a Dask client.

    Parameters
    ----------
    client : dask.distributed.Client
    function : str or function
        One of normprod, normprodx, normprodmu, normprodmux, formprod, formprodmu (the name
        or the function of this package).
    *args : array_like
        The function's arguments, as for the function itself (without ``threads``).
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

    Returns the float that ``function(*args, threads=k)`` returns for any k: the block sums
    are added in block order whatever the number of workers or the task size.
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

    # Keys name the moment (its fingerprint) and the range: the tasks are pure, so a rerun
    # while the results are still held reuses them.
    tag = f"mvnmoments-{name}-{schedule['fingerprint']:016x}"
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
