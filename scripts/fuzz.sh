#!/usr/bin/env bash
# Builds the fuzzing harnesses of tests/fuzz with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer; Debian's clang and libclang-rt-dev) into $MVNMOMENTS_FUZZ_BUILD
# (default: build-fuzz), runs each over its seed corpus (ctest -L fuzz), then fuzzes each for
# $MVNMOMENTS_FUZZ_SECONDS seconds (default 60; 0 runs the seed corpora only) from a copy of
# its corpus, so that the tree is left as it is. Any crash, sanitizer report, leak, timeout or
# excess of memory fails the run; libFuzzer leaves the input that did it in
# $build/fuzz-artifacts/<harness>/, which belongs in tests/fuzz/corpus/<harness>/ as
# crash-<what> once understood. Arguments: the harnesses to fuzz (problem_file, partials,
# c_api; default all).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${MVNMOMENTS_FUZZ_BUILD:-$root/build-fuzz}
seconds=${MVNMOMENTS_FUZZ_SECONDS:-60}
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(problem_file partials c_api)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMVNMOMENTS_SANITIZE=ON \
    -DMVNMOMENTS_FUZZ=ON -DMVNMOMENTS_OCTAVE=OFF -DMVNMOMENTS_PYTHON=OFF -DMVNMOMENTS_BENCHMARKS=OFF \
    -DMVNMOMENTS_MPI=OFF -DMVNMOMENTS_SHARED_LIBRARY=OFF >/dev/null
targets=()
for harness in "${harnesses[@]}"; do targets+=("mvnmoments_fuzz_$harness"); done
cmake --build "$build" -j "${MVNMOMENTS_BUILD_JOBS:-$(nproc)}" --target "${targets[@]}"

# The seed corpora, every input once.
regression=$(printf '%s|' "${harnesses[@]}")
ctest --test-dir "$build" -L fuzz -R "^fuzz_(${regression%|})_corpus\$" --output-on-failure
[ "$seconds" -gt 0 ] || exit 0

export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for harness in "${harnesses[@]}"; do
    corpus=$build/fuzz-corpus/$harness
    artifacts=$build/fuzz-artifacts/$harness
    rm -rf "$corpus"
    mkdir -p "$corpus" "$artifacts"
    cp "$root/tests/fuzz/corpus/$harness"/* "$corpus"/
    flags=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$artifacts/"
           -print_final_stats=1)
    case $harness in
        c_api) flags+=(-max_len=2048) ;;
        *) flags+=(-max_len=4096 -dict="$root/tests/fuzz/$harness.dict") ;;
    esac
    log=$build/fuzz-$harness.log
    echo "fuzz: $harness for ${seconds} s (log $log)"
    if ! "$build/tests/fuzz/mvnmoments_fuzz_$harness" "${flags[@]}" "$corpus" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "fuzz: $harness failed; the input is in $artifacts" >&2
        exit 1
    fi
    grep -E '^stat::number_of_executed_units|DONE' "$log" | tail -n 2 || true
done
echo "fuzz: passed (${harnesses[*]}, ${seconds} s each)"
