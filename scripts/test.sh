#!/usr/bin/env bash
# Set up, build, and run every test: the unit tests and the Octave host tests through CTest,
# then the unit tests again in a second build with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/setup.sh"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

sanitized=${MVNMOMENTS_SANITIZE_BUILD:-$root/build-sanitize}
cmake -S "$root" -B "$sanitized" -DCMAKE_BUILD_TYPE=Debug -DMVNMOMENTS_SANITIZE=ON >/dev/null
cmake --build "$sanitized" -j "$(nproc)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$sanitized" --output-on-failure -j "$(nproc)"
