#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those missing), then
# configures and builds into $MVNMOMENTS_BUILD (default: build). Sourced by demo.sh and test.sh.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${MVNMOMENTS_BUILD:-$root/build}

packages=(g++ cmake make libgtest-dev googletest libbenchmark-dev liblapack-dev liblapack64-dev libgmp-dev octave octave-dev
          python3-dev python3-numpy pybind11-dev python3-pytest python3-setuptools python3-wheel python3-pip python3-venv
          nlohmann-json3-dev libmpfr-dev openmpi-bin libopenmpi-dev python3-distributed pkg-config python3-build clang
          python3-numpydoc r-base-dev r-cran-testthat libclang-rt-dev)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# OpenBLAS's LAPACK, which Octave's recommended packages bring to users, unpacked beside the
# build and never installed (installing it would make it the machine's liblapack.so.3): the
# Octave tests run a second time with it loaded.
mkdir -p "$build"
openblas_root=$build/openblas
openblas_dir=$openblas_root/usr/lib/$(gcc -print-multiarch)/openblas-pthread
if [ ! -e "$openblas_dir/liblapack.so.3" ]; then
    rm -rf "$build/openblas-download"
    mkdir -p "$build/openblas-download"
    if (cd "$build/openblas-download" && apt-get download -qq libopenblas0-pthread >/dev/null 2>&1); then
        dpkg -x "$build"/openblas-download/libopenblas0-pthread_*.deb "$openblas_root"
    else
        echo "OpenBLAS could not be downloaded: the Octave tests run with the reference LAPACK only"
    fi
fi
openblas_option=()
[ -e "$openblas_dir/liblapack.so.3" ] && openblas_option=(-DMVNMOMENTS_OPENBLAS_LAPACK_DIR="$openblas_dir")

# Debian's NumPy and pybind11 belong to Debian's interpreter, whatever python3 PATH finds first.
python=${MVNMOMENTS_PYTHON:-/usr/bin/python3}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$python" "${openblas_option[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
