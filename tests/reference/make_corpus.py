#!/usr/bin/python3
"""Writes corpus_normal.json, corpus_forms.json and corpus_asymmetric.json beside this file
(or checks them).

    /usr/bin/python3 tests/reference/make_corpus.py           # regenerate
    /usr/bin/python3 tests/reference/make_corpus.py --check   # compare with the files

Each case is one JSON object a line; the inputs are binary64 values written by repr, and
exact_hex is the exact moment rounded once to binary64.
"""

import collections
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import asymmetric_cases  # noqa: E402
import form_cases  # noqa: E402
import normal_cases  # noqa: E402
from corpus_tools import dumps  # noqa: E402

CORPORA = {
    "corpus_normal.json": normal_cases.all_cases,
    "corpus_forms.json": form_cases.all_cases,
    "corpus_asymmetric.json": asymmetric_cases.all_cases,
}


def main(argv):
    check = "--check" in argv
    stale = []
    for name, generate in CORPORA.items():
        start = time.monotonic()
        cases = generate()
        elapsed = time.monotonic() - start
        text = dumps(cases)
        path = os.path.join(HERE, name)
        counts = collections.Counter(c["class"] for c in cases)
        print("%s: %d cases in %.1f s" % (name, len(cases), elapsed))
        for klass, count in sorted(counts.items()):
            print("  %-28s %4d" % (klass, count))
        if check:
            with open(path) as f:
                if f.read() != text:
                    stale.append(name)
        else:
            with open(path, "w") as f:
                f.write(text)
    if stale:
        print("differs from the generator: " + ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
