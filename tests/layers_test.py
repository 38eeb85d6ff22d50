#!/usr/bin/python3
"""The library's floors (docs/dev/architecture.md): a source file includes headers of its own
folder and of the floors below it, never of one above. Arguments: the source tree's root."""

import os
import re
import sys

# Bottom to top. A folder not listed (quadform/ itself, say) is the floor of its first listed
# ancestor below it in this list's sense: its nearest listed parent.
FLOORS = [
    "core/contract", "core/arithmetic", "core/schedule", "core/walk",
    "integer",
    "normal", "normal/exact",
    "quadform/eigen/step", "quadform/eigen/bounds", "quadform/eigen", "quadform/certified", "quadform/exact",
    "quadform",
    "api",
]
LIBRARY = ("core", "integer", "normal", "quadform", "api")


def floor_of(folder):
    while folder and folder not in FLOORS:
        folder = os.path.dirname(folder)
    return FLOORS.index(folder) if folder else None


def main(root):
    faults = []
    for top in LIBRARY:
        for path, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if not name.endswith((".cpp", ".hpp")):
                    continue
                file = os.path.join(path, name)
                here = os.path.relpath(path, root)
                with open(file, encoding="utf-8") as f:
                    for header in re.findall(r'^#include "([^"]+)"', f.read(), re.M):
                        if header.split("/")[0] not in LIBRARY:
                            continue
                        there = os.path.dirname(header)
                        if there != here and floor_of(there) > floor_of(here):
                            faults.append(f"{os.path.relpath(file, root)} includes {header}, a floor above its own")
    for fault in faults:
        print(fault)
    print(f"layers: {len(faults)} includes run up")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")))
