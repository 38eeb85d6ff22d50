#!/usr/bin/env bash
# Set up, build, and run every test: the layout of the sources (.clang-format); the unit tests,
# the C API's test, the Octave host tests (with the reference LAPACK and with OpenBLAS's), the
# Python tests (and its Dask helper's) and the tests that every host offers every function with
# the same bits, through CTest; a pip install of the Python package; the unit tests in a build with AddressSanitizer
# and UndefinedBehaviorSanitizer; the threaded tests under ThreadSanitizer; the fuzzing
# harnesses; the library and its unit tests built with clang, and with binary128 in the
# library's own integer arithmetic (also on AArch64 under qemu-user, when a cross compiler is
# installed); the installed library
# consumed by an outside project (CMake and pkg-config); the Octave package installed with pkg;
# the Python wheel and sdist installed; the R package installed, tested (ctest -L r) and
# checked, and the documentation's R sessions run with it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/setup.sh"
"$root/scripts/check_format.sh"
# Everything but the R package's tests (label r), which run below with the package installed
# as its users install it.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE '^r$'

# The package installs with pip from the source tree, offline, and works outside it.
venv="$build/pip-check"
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
(cd "$root" && "$venv/bin/pip" install --quiet --no-build-isolation --no-deps .)
(cd "$venv" && bin/python -c "import mvnmoments; assert mvnmoments.normprod([[2, 1], [1, 3]], [2, 2]) == 8.0")

sanitized=${MVNMOMENTS_SANITIZE_BUILD:-$root/build-sanitize}
cmake -S "$root" -B "$sanitized" -DCMAKE_BUILD_TYPE=Debug -DMVNMOMENTS_SANITIZE=ON >/dev/null
cmake --build "$sanitized" -j "$(nproc)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$sanitized" --output-on-failure -j "$(nproc)"

# The blocked schedule, the interrupt check and the exact forms' shared levels under
# ThreadSanitizer.
threaded=${MVNMOMENTS_TSAN_BUILD:-$root/build-tsan}
cmake -S "$root" -B "$threaded" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DMVNMOMENTS_OCTAVE=OFF -DMVNMOMENTS_PYTHON=OFF \
    -DMVNMOMENTS_BENCHMARKS=OFF >/dev/null
cmake --build "$threaded" -j "$(nproc)" --target mvnmoments_schedule_tests mvnmoments_form_exact_tests mvnmoments_normal_exact_tests
TSAN_OPTIONS=halt_on_error=1 "$threaded/tests/mvnmoments_schedule_tests" --gtest_filter='BlockedSchedule.*:BlockPartials.*:InterruptCheck.*'
TSAN_OPTIONS=halt_on_error=1 "$threaded/tests/mvnmoments_form_exact_tests" --gtest_filter='FormExactMoment.Threads*'
TSAN_OPTIONS=halt_on_error=1 "$threaded/tests/mvnmoments_normal_exact_tests" --gtest_filter='ExactMoment.TheRecursionOnThreads*'

# The fuzzing harnesses (tests/fuzz: libFuzzer with clang, under AddressSanitizer and
# UndefinedBehaviorSanitizer) over their seed corpora, then 60 s each.
MVNMOMENTS_FUZZ_SECONDS=${MVNMOMENTS_FUZZ_SECONDS:-60} "$root/scripts/fuzz.sh"

# The library and its unit tests built with clang as well (the hosts are GCC's).
if command -v clang++ >/dev/null; then
    portable=${MVNMOMENTS_CLANG_BUILD:-$root/build-clang}
    CC=clang CXX=clang++ cmake -S "$root" -B "$portable" -DCMAKE_BUILD_TYPE=Release -DMVNMOMENTS_OCTAVE=OFF \
        -DMVNMOMENTS_PYTHON=OFF -DMVNMOMENTS_CLI=OFF -DMVNMOMENTS_BENCHMARKS=OFF -DMVNMOMENTS_SHARED_LIBRARY=OFF >/dev/null
    cmake --build "$portable" -j "$(nproc)"
    ctest --test-dir "$portable" --output-on-failure -j "$(nproc)"
fi

# The library and its unit tests with binary128 in the library's own integer arithmetic
# throughout and the forms' error bounds in it (MVNMOMENTS_PORTABLE_QUAD, what a toolchain
# without a binary128 type or with a binary64 long double gets): the bit-record tests find the
# same bits, and every bound covers the exact error.
portable_quad=${MVNMOMENTS_PORTABLE_QUAD_BUILD:-$root/build-portable-quad}
cmake -S "$root" -B "$portable_quad" -DCMAKE_BUILD_TYPE=Release -DMVNMOMENTS_PORTABLE_QUAD=ON -DMVNMOMENTS_OCTAVE=OFF \
    -DMVNMOMENTS_PYTHON=OFF -DMVNMOMENTS_CLI=OFF -DMVNMOMENTS_BENCHMARKS=OFF -DMVNMOMENTS_SHARED_LIBRARY=OFF >/dev/null
cmake --build "$portable_quad" -j "$(nproc)"
ctest --test-dir "$portable_quad" -L 'core|normal|quadform|api' --output-on-failure -j "$(nproc)"

# The library's sources as a toolchain whose long double is binary64 sees them (Apple's arm64):
# GCC's -mlong-double-64 on x86-64, a compile only (that ABI does not link with the system's
# libraries).
find "$root/core" "$root/integer" "$root/normal" "$root/quadform" "$root/api" -name '*.cpp' -print0 |
    xargs -0 -n 1 -P "$(nproc)" g++ -std=c++20 -Wall -Wextra -Werror -ffp-contract=off -mlong-double-64 \
        -DMVNMOMENTS_PORTABLE_QUAD -DMVNMOMENTS_VERSION=\"0\" -I"$root" -I"$root/include" -I"$portable_quad/include" \
        -fsyntax-only

# The same integer arithmetic on AArch64 (cross-compiled, under qemu-user), against its long
# double, which is binary128 there: Quad's tests alone, which need GoogleTest's sources only
# (g++-aarch64-linux-gnu, qemu-user; the rest of the library would need arm64 GMP).
googletest=/usr/src/googletest/googletest
if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null && [ -d "$googletest" ]; then
    aarch64=${MVNMOMENTS_AARCH64_BUILD:-$root/build-aarch64}
    mkdir -p "$aarch64"
    aarch64-linux-gnu-g++ -std=c++20 -O2 -Wall -Wextra -ffp-contract=off -pthread -DMVNMOMENTS_PORTABLE_QUAD \
        -I"$root" -I"$googletest/include" -I"$googletest" "$googletest/src/gtest-all.cc" "$googletest/src/gtest_main.cc" \
        "$root/core/arithmetic/soft_quad.cpp" "$root/tests/core/soft_quad_test.cpp" "$root/tests/core/quad_differential_test.cpp" \
        -o "$aarch64/quad_tests"
    MVNMOMENTS_DIFFERENTIAL_PAIRS=1000000 qemu-aarch64 -L /usr/aarch64-linux-gnu "$aarch64/quad_tests" --gtest_brief=1
fi

# The installed library from a project outside, through its CMake package and pkg-config
# (tests/consume).
"$root/tests/consume/run.sh" "$build"

# The packages, each installed the way its users install it, into scratch places; the
# builds they run take at most 8 jobs (pkg's make follows OMP_NUM_THREADS).
export CMAKE_BUILD_PARALLEL_LEVEL=8 OMP_NUM_THREADS=8
version=$(cat "$root/VERSION")

# Octave: pkg install builds the plug-ins from the tarball's sources; a package prefix, list
# and HOME of its own keep the user's packages untouched. Each function's %!test blocks run.
cmake --build "$build" --target octave_package
octave_check=$build/octave-package-check
rm -rf "$octave_check"
mkdir -p "$octave_check/home"
octave_session() {
    HOME=$octave_check/home octave-cli --norc --no-history --quiet --eval \
        "pkg prefix $octave_check/packages $octave_check/packages; pkg local_list $octave_check/octave_packages; $1"
}
octave_session "pkg install -local $build/mvnmoments-$version.tar.gz" >"$octave_check/install.log" 2>&1 ||
    { cat "$octave_check/install.log"; exit 1; }
functions=$(cd "$build/mex" && ls -- *.mex | sed 's/\.mex$//' | tr '\n' ' ')
octave_session "pkg load mvnmoments; assert (normprod ([2 1; 1 3], [2 2]) == 8);
    overview = evalc ('help mvnmoments');
    for f = strsplit (strtrim ('$functions'))
      assert (! isempty (regexp (overview, ['\n +' f{1} ' +- '], 'once')), 'help mvnmoments lists no %s', f{1});
      evalc (['help ' f{1}]);
      [passed, tests] = test (f{1}, 'quiet', stdout);
      assert (passed == tests, '%s: %d of %d tests passed', f{1}, passed, tests);
    endfor"

# Python: a wheel and an sdist from the tree, each installed into a fresh environment.
dist=$build/python-dist
rm -rf "$dist"
mkdir -p "$dist"
(cd "$root" && "$python" -m build --sdist --no-isolation --outdir "$dist" . >"$dist/sdist.log" 2>&1) ||
    { cat "$dist/sdist.log"; exit 1; }
(cd "$root" && "$python" -m pip wheel --quiet --no-build-isolation --no-deps --wheel-dir "$dist" . >"$dist/wheel.log" 2>&1) ||
    { cat "$dist/wheel.log"; exit 1; }
for artifact in "$dist"/mvnmoments-"$version"-*.whl "$dist/mvnmoments-$version.tar.gz"; do
    venv=$dist/check
    rm -rf "$venv"
    "$python" -m venv --system-site-packages "$venv"
    "$venv/bin/pip" install --quiet --no-build-isolation --no-deps "$artifact"
    (cd "$venv" && bin/python -c "
import importlib.metadata, mvnmoments
assert importlib.metadata.version('mvnmoments') == '$version'
assert mvnmoments.normprod([[2, 1], [1, 3]], [2, 2]) == 8.0")
done
# R: the source package, installed into a scratch library, used, interrupted with Ctrl-C, and
# checked (R CMD check: no ERROR and no WARNING; its one NOTE, GNU make, is docs/r.md's).
cmake --build "$build" --target r_package
r_check=$build/r-package-check
rm -rf "$r_check"
mkdir -p "$r_check/library"
R CMD INSTALL --install-tests -l "$r_check/library" "$build/mvnmoments_$version.tar.gz" >"$r_check/install.log" 2>&1 ||
    { cat "$r_check/install.log"; exit 1; }
R_LIBS="$r_check/library" Rscript --vanilla -e \
    'library(mvnmoments); stopifnot(normprod(matrix(c(2, 1, 1, 3), 2), c(2, 2)) == 8)'
"$python" "$root/tests/hosts/interrupt_test.py" r Rscript "$r_check/library"
# The R package's testthat tests and R among the hosts that offer every function (label r),
# and the documentation's examples again, now with the R sessions, all with the installed
# package.
MVNMOMENTS_R_LIBRARY="$r_check/library" ctest --test-dir "$build" --output-on-failure -L '^(r|docs)$'
(cd "$r_check" && _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual "$build/mvnmoments_$version.tar.gz" \
    >check.log 2>&1) || { cat "$r_check/check.log"; exit 1; }
grep -Eq '^Status: (OK|[0-9]+ NOTEs?)$' "$r_check/check.log" || { cat "$r_check/check.log"; exit 1; }
echo "packages: passed (Octave package, Python wheel and sdist, R package, mvnmoments $version)"
