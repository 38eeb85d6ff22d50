#!/usr/bin/env bash
# Set up, build, and run every test: the unit tests (32-bit-integer LAPACK), the Octave host
# tests and the Python tests through CTest; a pip install of the Python package; the unit
# tests again against the 64-bit-integer LAPACK; and the unit tests in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer; the threaded tests under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/setup.sh"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The package installs with pip from the source tree, offline, and works outside it.
venv="$build/pip-check"
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
(cd "$root" && "$venv/bin/pip" install --quiet --no-build-isolation --no-deps .)
(cd "$venv" && bin/python -c "import mvnmoments; assert mvnmoments.normprod([[2, 1], [1, 3]], [2, 2]) == 8.0")

wide=${MVNMOMENTS_LAPACK64_BUILD:-$root/build-lapack64}
cmake -S "$root" -B "$wide" -DCMAKE_BUILD_TYPE=Release -DMVNMOMENTS_LAPACK_INT64=ON -DMVNMOMENTS_OCTAVE=OFF >/dev/null
cmake --build "$wide" -j "$(nproc)"
ctest --test-dir "$wide" --output-on-failure -j "$(nproc)"

sanitized=${MVNMOMENTS_SANITIZE_BUILD:-$root/build-sanitize}
cmake -S "$root" -B "$sanitized" -DCMAKE_BUILD_TYPE=Debug -DMVNMOMENTS_SANITIZE=ON >/dev/null
cmake --build "$sanitized" -j "$(nproc)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$sanitized" --output-on-failure -j "$(nproc)"

# The blocked schedule and the interrupt check under ThreadSanitizer.
threaded=${MVNMOMENTS_TSAN_BUILD:-$root/build-tsan}
cmake -S "$root" -B "$threaded" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DMVNMOMENTS_OCTAVE=OFF -DMVNMOMENTS_PYTHON=OFF \
    -DMVNMOMENTS_BENCHMARKS=OFF >/dev/null
cmake --build "$threaded" -j "$(nproc)" --target mvnmoments_quadform_tests
TSAN_OPTIONS=halt_on_error=1 "$threaded/tests/mvnmoments_quadform_tests" --gtest_filter='BlockedSchedule.*:BlockPartials.*:InterruptCheck.*'
