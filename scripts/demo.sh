#!/usr/bin/env bash
# Set up, build, and run examples/demo.m in octave-cli: a few moments beside their known values.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/setup.sh"
octave-cli --norc --no-history --quiet --path "$build/mex" "$root/examples/demo.m"
