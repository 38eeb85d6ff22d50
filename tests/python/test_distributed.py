"""mvnmoments.distributed over Dask LocalClusters of 1 and 3 worker processes: the bits of
one machine's blocked schedule for every cluster and task size, also when a worker is
killed during the run, and the errors."""

import os
import signal
import threading
import time

import numpy as np
import pytest

distributed = pytest.importorskip("dask.distributed")

import mvnmoments
from mvnmoments.distributed import moment

SIGMA4 = [[3, 1, 0, -1], [1, 2, 1, 0], [0, 1, 4, 2], [-1, 0, 2, 5]]
MU4 = [0.5, -1, 0.25, 1]
S4 = [9, 9, 9, 9]  # 5000 terms, 5 blocks
A3 = np.array([[[2, 1, 0], [1, 3, 1], [0, 1, 4]], [[1, 0, 0.5], [0, -1, 0], [0.5, 0, 2]],
               [[1, 1, 1], [1, 2, 0], [1, 0, 3]]])  # three forms, n = 3
MU3 = [1, -0.5, 0.25]
S3 = [4, 5, 3]  # 60 terms, 8 blocks

CASES = [
    ("normprod", (SIGMA4, S4)),
    ("normprodx", (SIGMA4, S4)),
    ("normprodmux", (MU4, SIGMA4, S4)),
    ("formprodmu", (MU3, A3, S3)),
]


def same_bits(x, y):
    return np.float64(x).tobytes() == np.float64(y).tobytes()


@pytest.fixture(scope="module", params=[1, 3], ids=["1 worker", "3 workers"])
def client(request):
    cluster = distributed.LocalCluster(n_workers=request.param, threads_per_worker=1, processes=True,
                                       dashboard_address=None)
    with cluster, distributed.Client(cluster) as c:
        yield c


@pytest.mark.parametrize("name, args", CASES, ids=[c[0] for c in CASES])
def test_every_cluster_and_task_size_gives_the_bits_of_one_machine(client, name, args):
    function = getattr(mvnmoments, name)
    expected = function(*args, threads=2)
    for blocks_per_task in (None, 1, 2, 3, 100):
        got = moment(client, name, *args, blocks_per_task=blocks_per_task)
        assert same_bits(got, expected), (name, blocks_per_task)
    assert same_bits(moment(client, function, *args), expected)


def test_the_exact_precision_over_the_cluster(client):
    expected = mvnmoments.normprodmux(MU4, SIGMA4, S4, precision="exact")
    for blocks_per_task in (None, 1):
        got = moment(client, "normprodmux", MU4, SIGMA4, S4, precision="exact", blocks_per_task=blocks_per_task)
        assert same_bits(got, expected)


def test_a_moment_without_a_sum_needs_no_task(client):
    assert moment(client, "normprodx", SIGMA4, [1, 0, 0, 0]) == 0.0
    assert moment(client, "formprod", A3[:1], [1]) == 9.0


def test_errors(client):
    with pytest.raises(TypeError) as e:
        moment(client, "normprodz", SIGMA4, S4)
    assert e.value.identifier == "mvnmoments:type"
    with pytest.raises(TypeError) as e:
        moment(client, "normprodmu", SIGMA4, S4)
    assert e.value.identifier == "mvnmoments:nargin"
    with pytest.raises(ValueError):
        moment(client, "normprodx", SIGMA4, S4, blocks_per_task=0)
    with pytest.raises(ValueError) as e:
        moment(client, "normprodx", SIGMA4, [1, 2])
    assert e.value.identifier == "mvnmoments:size"
    # Raised inside a task on a worker: the same exception with its identifier.
    with pytest.raises(OverflowError) as e:
        moment(client, "formprod", np.ones((2, 1, 1)), [1, 124], blocks_per_task=1)
    assert e.value.identifier == "mvnmoments:overflow"


def test_a_killed_worker_changes_nothing():
    # About ten seconds of work in tasks of about 0.3 s; one of three workers is killed
    # after one second.
    n = 7
    mu = [0.5] * n
    sigma = [[1.0 if i == j else 0.1 for j in range(n)] for i in range(n)]
    s = [9] * n
    expected = mvnmoments.normprodmux(mu, sigma, s, threads=0)
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None)
    with cluster, distributed.Client(cluster) as client:
        pids = list(client.run(os.getpid).values())
        result = {}
        run = threading.Thread(target=lambda: result.setdefault("m", moment(client, "normprodmux", mu, sigma, s)))
        run.start()
        time.sleep(1.0)
        assert run.is_alive(), "the run ended before a worker could be killed"
        os.kill(pids[1], signal.SIGKILL)
        run.join(timeout=120)
        assert not run.is_alive()
        client.wait_for_workers(3, timeout=60)  # the nanny has restarted the killed one
    assert same_bits(result["m"], expected)


def test_a_covariance_over_the_cluster(client):
    sigma = [[2, 0.5, 0], [0.5, 1, 0.25], [0, 0.25, 3]]
    for precision in (None, "exact"):
        expected = mvnmoments.formprodmu(MU3, A3, S3, sigma=sigma, precision=precision, threads=2)
        for blocks_per_task in (None, 1, 3):
            got = moment(client, "formprodmu", MU3, A3, S3, sigma=sigma, precision=precision,
                         blocks_per_task=blocks_per_task)
            assert same_bits(got, expected), (precision, blocks_per_task)
    assert same_bits(moment(client, "formprod", A3, S3, sigma=sigma), mvnmoments.formprod(A3, S3, sigma=sigma, threads=1))


def test_concurrent_calls_of_one_moment_each_get_it(client):
    # Ten calls of the same moment at once on one client, each in tasks of one block: every
    # call ends with the moment, none cancelled by another's end.
    expected = mvnmoments.normprodmux(MU4, SIGMA4, S4, threads=2)
    results, errors = [], []

    def run():
        try:
            results.append(moment(client, "normprodmux", MU4, SIGMA4, S4, blocks_per_task=1))
        except BaseException as e:  # noqa: BLE001 - reported below, whatever it is
            errors.append(e)

    threads = [threading.Thread(target=run) for _ in range(10)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not errors, errors[:3]
    assert len(results) == 10 and all(same_bits(m, expected) for m in results)
