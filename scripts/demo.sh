#!/usr/bin/env bash
# Installs what the demo needs (a compiler, CMake, GMP, LAPACK, Octave), builds the Octave
# plug-ins, and runs examples/demo.m in octave-cli: a few moments beside their known values.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
setup_profile=demo
source "$root/scripts/setup.sh"
echo "Running examples/demo.m in octave-cli"
octave-cli --norc --no-history --quiet --path "$build/mex" "$root/examples/demo.m"
