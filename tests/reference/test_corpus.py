"""The committed corpora are well formed and agree with the exact reference."""

import json
import os
import struct
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from corpus_tools import dyadic_text  # noqa: E402
from exact_moments import form_moment, product_moment, round_to_double  # noqa: E402

FIELDS = {"function", "mu", "sigma", "a", "exponents", "exact_hex", "exact", "class"}
NORMAL = {"normprod", "normprodx", "normprodmu", "normprodmux"}
FORMS = {"formprod", "formprodmu"}


def load(name):
    with open(os.path.join(HERE, name)) as f:
        return json.load(f)


def symmetric(m):
    return all(m[i][j] == m[j][i] for i in range(len(m)) for j in range(len(m)))


@pytest.mark.parametrize("name,functions", [("corpus_normal.json", NORMAL),
                                            ("corpus_forms.json", FORMS)])
def test_cases_are_well_formed(name, functions):
    cases = load(name)
    assert len(cases) >= 300
    for c in cases:
        assert set(c) == FIELDS | ({"exact_dyadic"} if functions is NORMAL else set()) and c["function"] in functions
        assert (c["mu"] is not None) == c["function"].endswith(("mu", "mux"))
        assert struct.pack(">d", float(c["exact"])).hex() == c["exact_hex"]
        if c["sigma"] is not None:
            assert symmetric(c["sigma"])
        if functions is FORMS:
            assert len(c["a"]) == len(c["exponents"]) and all(map(symmetric, c["a"]))
        else:
            assert c["a"] is None and len(c["sigma"]) == len(c["exponents"])


@pytest.mark.parametrize("name", ["corpus_normal.json", "corpus_forms.json"])
def test_every_seventh_case_recomputed(name):
    for c in load(name)[::7]:
        if c["a"] is None:
            value = product_moment(c["mu"], c["sigma"], c["exponents"])
        else:
            value = form_moment(c["mu"], c["sigma"], c["a"], c["exponents"])
        assert struct.pack(">d", round_to_double(value)).hex() == c["exact_hex"], c["class"]
        if "exact_dyadic" in c:
            assert dyadic_text(value) == c["exact_dyadic"], c["class"]
