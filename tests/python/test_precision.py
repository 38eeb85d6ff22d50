"""The precision option as a NumPy user calls it: precision="exact" gives the correctly
rounded exact moment, bit for bit, on the hard-case corpus (checked against the independent
rational reference in tests/reference), in every one of the four normal-vector functions."""

import json
import math
import pathlib
import struct

import numpy as np
import pytest

import mvnmoments
from mvnmoments import normprod, normprodmu, normprodmux, normprodx

CORPUS = json.loads((pathlib.Path(__file__).parents[1] / "reference" / "corpus_normal.json").read_text())


def bits(x):
    return struct.pack(">d", x).hex()


def same(got, case):
    """The corpus' value, bit for bit (a zero may come with either sign)."""
    expected = struct.unpack(">d", bytes.fromhex(case["exact_hex"]))[0]
    return bits(got) == case["exact_hex"] or (got == 0 and expected == 0)


@pytest.mark.parametrize("case", CORPUS, ids=[f"{i}-{c['class']}" for i, c in enumerate(CORPUS)])
def test_exact_is_the_correctly_rounded_moment(case):
    sigma, s = case["sigma"], case["exponents"]
    mu = case["mu"] if case["mu"] is not None else [0.0] * len(s)
    results = [normprodmu(mu, sigma, s, precision="exact"), normprodmux(mu, sigma, s, precision="exact")]
    if case["mu"] is None or not any(mu):
        results += [normprod(sigma, s, precision="exact"), normprodx(sigma, s, precision="exact")]
    for got in results:
        assert same(got, case), (got, case["exact"])


def test_exact_results_say_so_and_do_not_warn(recwarn):
    m, info = normprodx(np.diag([1e17, 1e-17]), [2, 2], precision="exact", full_output=True)
    assert m == 1e17 * 1e-17 and info.error_bound == 0 and info.method == "exact"
    assert normprodx(1.0, 200, precision="exact") == float(math.prod(range(1, 200, 2)))
    assert not [w for w in recwarn if issubclass(w.category, mvnmoments.AccuracyWarning)]


def test_threads_give_the_same_exact_bits():
    sigma = [[3, 1, 0, -1], [1, 2, 1, 0], [0, 1, 4, 2], [-1, 0, 2, 5]]
    mu, s = [0.5, -1, 0.25, 1], [9, 9, 9, 9]
    one = normprodmux(mu, sigma, s, precision="exact")
    for k in (1, 2, 0):
        assert bits(normprodmux(mu, sigma, s, precision="exact", threads=k)) == bits(one)
    assert bits(normprodmu(mu, sigma, s, precision="exact")) == bits(one)


def test_a_wrong_precision_is_refused():
    with pytest.raises(TypeError) as e:
        normprod(1.0, 2, precision="fast")
    assert e.value.identifier == "mvnmoments:type"
    with pytest.raises(TypeError) as e:
        normprod(1.0, 2, precision=3)
    assert e.value.identifier == "mvnmoments:type"
    with pytest.raises(TypeError) as e:  # the quadratic forms offer their own precision only
        mvnmoments.formprod(1.0, 2, precision="exact")
    assert e.value.identifier == "mvnmoments:nargin"
