#!/usr/bin/env bash
# Installs the Debian packages that are missing, then configures and builds into
# $MVNMOMENTS_BUILD (default: build). Sourced by demo.sh and test.sh: with setup_profile=demo
# it installs and builds only the Octave plug-ins; otherwise everything the tests need.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${MVNMOMENTS_BUILD:-$root/build}
setup_profile=${setup_profile:-test}

# What the library and the Octave plug-ins need, then what the tests and the other hosts add.
packages=(g++ cmake make liblapack-dev libblas-dev libgmp-dev octave octave-dev)
if [ "$setup_profile" != demo ]; then
    packages+=(libgtest-dev googletest libbenchmark-dev python3-dev python3-numpy pybind11-dev
               python3-pytest python3-setuptools python3-wheel python3-pip python3-venv nlohmann-json3-dev libmpfr-dev
               openmpi-bin libopenmpi-dev python3-distributed pkg-config python3-build clang clang-format
               python3-numpydoc r-base-dev r-cran-testthat r-cran-r.rsp libclang-rt-dev g++-aarch64-linux-gnu qemu-user)
fi
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "These Debian packages are missing: ${missing[*]}" >&2
            echo "Install them as root (apt-get install ${missing[*]}), or install sudo, then run this again." >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    echo "Installing ${#missing[@]} Debian packages with apt-get (a few minutes on a new machine): ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    echo "Installed."
fi

mkdir -p "$build"
openblas_option=()
if [ "$setup_profile" != demo ]; then
    # OpenBLAS's LAPACK, which Octave's recommended packages bring to users, unpacked beside the
    # build and never installed (installing it would make it the machine's liblapack.so.3): the
    # Octave tests run a second time with it loaded.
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
    if [ -e "$openblas_dir/liblapack.so.3" ]; then
        openblas_option=(-DMVNMOMENTS_OPENBLAS_LAPACK_DIR="$openblas_dir")
    fi
fi

# Debian's NumPy and pybind11 belong to Debian's interpreter, whatever python3 PATH finds first.
python=${MVNMOMENTS_PYTHON:-/usr/bin/python3}
# Every option is set, so that the demo's build and the tests' share one folder in either order.
hosts=ON python_option=(-DPython_EXECUTABLE="$python")
[ "$setup_profile" != demo ] || { hosts=OFF; python_option=(); }
echo "Building into $build (a few minutes the first time; the log is $build/build.log)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${python_option[@]}" -DMVNMOMENTS_TESTS=$hosts \
    -DMVNMOMENTS_PYTHON=$hosts -DMVNMOMENTS_CLI=$hosts -DMVNMOMENTS_BENCHMARKS=$hosts "${openblas_option[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }
