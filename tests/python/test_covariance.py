"""The keyword sigma of formprod and formprodmu, x ~ N(0, sigma) or N(mu, sigma), as a NumPy
user calls it: precision="exact" gives the corpus's moments with a covariance bit for bit
(from the independent rational reference in tests/reference), the default "quad" the same
to 1e-10; blocks evaluated apart give the bits of the whole; the errors of a wrong sigma."""

import json
import pathlib
import struct

import numpy as np
import pytest

import mvnmoments
from mvnmoments import formprod, formprodmu
from mvnmoments.distributed import _checked

CORPUS = [c for c in json.loads((pathlib.Path(__file__).parents[1] / "reference" / "corpus_forms.json").read_text())
          if c["sigma"] is not None]


def bits(x):
    return struct.pack(">d", x).hex()


def checked(name, *args):
    name, arrays = _checked(name, args)
    return name, list(arrays)


def call(case, **options):
    a = np.array(case["a"], dtype=float)
    if case["mu"] is None:
        return formprod(a, case["exponents"], sigma=case["sigma"], **options)
    return formprodmu(case["mu"], a, case["exponents"], sigma=case["sigma"], **options)


def test_the_corpus_has_its_cases_with_a_covariance():
    assert len(CORPUS) == 124


@pytest.mark.parametrize("case", CORPUS, ids=[f"{i}-{c['class']}" for i, c in enumerate(CORPUS)])
def test_exact_is_the_correctly_rounded_moment_and_quad_is_close(case):
    expected = struct.unpack(">d", bytes.fromhex(case["exact_hex"]))[0]
    for got in (call(case, precision="exact"), call(case, precision="exact", threads=3)):
        assert bits(got) == case["exact_hex"] or (got == 0 and expected == 0), (got, case["exact"])
    m, info = call(case, full_output=True)
    assert info.method == "quad"
    # Moments that cancel to 1e-24 and less against inputs of order one: 'quad' is within its
    # bound (and warns), not within 1e-10.
    tolerance = info.error_bound if case["class"] == "sigma-aligned-small-eigenvalue" else 1e-10 * abs(expected)
    assert abs(m - expected) <= tolerance, (m, case["exact"])


A1 = np.array([[2, 1, 0], [1, 3, -1], [0, -1, 1]], dtype=float)
A2 = np.array([[1, 0, 0.5], [0, -2, 0], [0.5, 0, 1]])
SIGMA = np.array([[2, 0.5, 0], [0.5, 1, 0.25], [0, 0.25, 3]])
MU = np.array([1, -2, 0.5])


def test_closed_forms():
    """E[x'A1x x'A2x] = tr(A1 S) tr(A2 S) + 2 tr(A1 S A2 S) (zero mean), plus
    mu'A1mu tr(A2 S) + mu'A2mu tr(A1 S) + mu'A1mu mu'A2mu + 4 mu'A1 S A2 mu with a mean."""
    t1, t2 = np.trace(A1 @ SIGMA), np.trace(A2 @ SIGMA)
    q1, q2 = MU @ A1 @ MU, MU @ A2 @ MU
    cross = 2 * np.trace(A1 @ SIGMA @ A2 @ SIGMA)
    a = np.stack([A1, A2])
    for precision in ("quad", "exact"):
        assert formprod(a, [1, 1], sigma=SIGMA, precision=precision) == pytest.approx(t1 * t2 + cross, rel=1e-14)
        assert formprodmu(MU, a, [1, 1], sigma=SIGMA, precision=precision) == pytest.approx(
            (t1 + q1) * (t2 + q2) + cross + 4 * MU @ A1 @ SIGMA @ A2 @ MU, rel=1e-14)


def test_blocks_evaluated_apart_give_the_bits_of_the_whole():
    a = np.stack([A1, A2, A1 + A2])
    for precision in ("quad", "exact"):
        # The module's problem takes the arrays as the package hands them on (the forms n-by-n-by-p).
        problem = mvnmoments._mvnmoments.Problem(*checked("formprodmu", MU, a, [3, 2, 2]), precision, SIGMA)
        blocks = problem.schedule()["block_count"]
        assert blocks == (1 if precision == "exact" else 3)  # the exact moment is one block
        parts = [problem.evaluate_blocks(b, b + 1) for b in reversed(range(blocks))]
        assert bits(problem.combine(parts)) == bits(formprodmu(MU, a, [3, 2, 2], sigma=SIGMA, threads=2,
                                                                precision=precision))
    # Sigma enters the fingerprint: partials of the identity's problem are refused.
    identity = mvnmoments._mvnmoments.Problem(*checked("formprod", a, [3, 2, 2]), None, None)
    with_sigma = mvnmoments._mvnmoments.Problem(*checked("formprod", a, [3, 2, 2]), None, SIGMA)
    assert identity.schedule()["fingerprint"] != with_sigma.schedule()["fingerprint"]
    with pytest.raises(ValueError) as e:
        with_sigma.combine([identity.evaluate_blocks(0, identity.schedule()["block_count"])])
    assert e.value.identifier == "mvnmoments:partials"


@pytest.mark.parametrize("sigma, kind, identifier", [
    (np.eye(2), ValueError, "mvnmoments:size"),
    (np.ones((3, 3, 1)), ValueError, "mvnmoments:size"),
    (SIGMA + 1j, TypeError, "mvnmoments:type"),
    ("eye", TypeError, "mvnmoments:type"),
    (np.diag([2.0, 1.0, -0.5]), ValueError, "mvnmoments:covariance"),
], ids=["2-by-2", "3-by-3-by-1", "complex", "text", "indefinite"])
def test_a_sigma_that_does_not_fit(sigma, kind, identifier):
    for precision in ("quad", "exact"):
        with pytest.raises(kind) as e:
            formprodmu(MU, A1, 2, sigma=sigma, precision=precision)
        assert e.value.identifier == identifier
    if identifier == "mvnmoments:covariance":
        assert "smallest eigenvalue is -0.5 (largest 2)" in str(e.value)


def test_singular_and_asymmetric_sigma():
    v = np.array([0.3, -1.7, 2.9])
    a = v @ A1 @ v  # x = v z: x'A1x = a z^2
    assert formprod(A1, 2, sigma=np.outer(v, v)) == pytest.approx(3 * a * a, rel=1e-12)
    k = np.array([[0, 1, -2], [-1, 0, 0.5], [2, -0.5, 0]])  # antisymmetric
    a12 = np.stack([A1, A2])
    for precision in ("quad", "exact"):
        assert bits(formprodmu(MU, a12, [2, 1], sigma=SIGMA + k, precision=precision)) == bits(
            formprodmu(MU, a12, [2, 1], sigma=SIGMA, precision=precision))
    assert np.isnan(formprod(A1, 2, sigma=np.where(SIGMA == 3, np.nan, SIGMA)))


def test_only_the_quadratic_forms_take_sigma():
    assert "sigma" in formprod.__doc__ and "sigma" in str(formprod.__signature__)
    with pytest.raises(TypeError) as e:
        mvnmoments.normprodx(SIGMA, [1, 1, 1], sigma=SIGMA)
    assert e.value.identifier == "mvnmoments:nargin"
