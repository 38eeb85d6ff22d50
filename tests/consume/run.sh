#!/usr/bin/env bash
# The consume test: installs a build into a temporary prefix, then builds the small C program
# beside this script against the installed tree, once through CMake's find_package and once
# with plain cc and pkg-config, and runs both. It checks the installed tree too: exactly the
# public headers, each compiling alone; the C API and nothing else exported; the plug-ins
# with their help files; mvnmoments-run.
#   tests/consume/run.sh [build directory, default build/, already built]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
version=$(cat "$root/VERSION")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

fail() {
    echo "consume test: $*" >&2
    exit 1
}
# Every symbol is bound at start-up, so that one missing from the library fails here.
run_consumer() {
    local output
    output=$(LD_BIND_NOW=1 "$@") || fail "$1 failed"
    [ "$(head -n 1 <<<"$output")" = "mvnmoments $version" ] || fail "$1 printed '$output', not version $version"
}

cmake --install "$build" --prefix "$prefix" >/dev/null
library=$(find "$prefix" -name libmvnmoments.so -print -quit)
[ -n "$library" ] || fail "no libmvnmoments.so installed under $prefix"
libdir=$(dirname "$library")

# The headers: those of include/mvnmoments (a template as the header it makes), and nothing else.
diff <(cd "$root/include" && find . -type f | sed 's/\.in$//' | sort) <(cd "$prefix/include" && find . -type f | sort) ||
    fail "the installed headers are not those of include/"
# Each alone, as the first include of a translation unit (which must hold a declaration).
for header in "$prefix"/include/mvnmoments/*; do
    unit=$(printf '#include "%s"\ntypedef int alone;\n' "$header")
    case "$header" in
    *.h) cc -std=c99 -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$prefix/include" -x c - <<<"$unit" ;;
    esac
    c++ -std=c++20 -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$prefix/include" -x c++ - <<<"$unit"
done

# The soname carries major.minor before 1.0 and the major version after.
major=${version%%.*}
soversion=$major
[ "$major" != 0 ] || soversion=${version%.*}
readelf -d "$library" | grep -q "Library soname: \[libmvnmoments.so.$soversion\]" ||
    fail "the soname is not libmvnmoments.so.$soversion"

# Exported: every function the header marks with MVNMOMENTS_API, and nothing else.
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
declared=$(grep -h MVNMOMENTS_API "$prefix"/include/mvnmoments/*.h | grep -o 'mvnmoments_[a-z0-9_]*(' | tr -d '(' | sort)
[ "$exported" = "$declared" ] || fail "exported symbols differ from the C API:
$(diff <(echo "$declared") <(echo "$exported"))"

# Through the CMake package.
cmake -S "$here" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DMVNMOMENTS_VERSION="$version" >/dev/null
cmake --build "$scratch/cmake" >/dev/null
run_consumer "$scratch/cmake/consume"

# Through pkg-config, with the installed library found by LD_LIBRARY_PATH.
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion mvnmoments)" = "$version" ] || fail "pkg-config gives another version"
# shellcheck disable=SC2046 # pkg-config's flags are separate words
cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$scratch/consume" "$here/consume.c" $(pkg-config --cflags --libs mvnmoments)
LD_LIBRARY_PATH=$libdir run_consumer "$scratch/consume"
# The C++ layer, found by the run path written into the program.
# shellcheck disable=SC2046
c++ -std=c++20 -Wall -Wextra -pedantic -Werror -o "$scratch/consume_cpp" "$here/consume.cpp" \
    $(pkg-config --cflags --libs mvnmoments) -Wl,-rpath,"$(pkg-config --variable=libdir mvnmoments)"
run_consumer "$scratch/consume_cpp"

# The Octave plug-ins that the build made, each with its help file, in one folder that works
# on Octave's path.
plugins=$prefix/share/mvnmoments/octave
for plugin in "$build"/mex/*.mex; do
    [ -e "$plugin" ] || continue
    name=$(basename "$plugin" .mex)
    [ -f "$plugins/$name.mex" ] && [ -f "$plugins/$name.m" ] || fail "$name.mex or $name.m not installed in $plugins"
done
if [ -f "$plugins/normprod.mex" ] && command -v octave-cli >/dev/null; then
    octave-cli --norc --no-history --quiet --path "$plugins" \
        --eval 'assert (normprod ([2 1; 1 3], [2 2]) == 8); help normprod;' >/dev/null ||
        fail "the installed Octave plug-ins do not work"
fi

if [ -x "$build/cli/mvnmoments-run" ]; then
    echo '{"function": "normprod", "sigma": [[2, 1], [1, 3]], "exponents": [2, 2]}' >"$scratch/problem.json"
    [ "$("$prefix/bin/mvnmoments-run" "$scratch/problem.json")" = 8 ] || fail "the installed mvnmoments-run does not give 8"
fi
echo "consume test: passed (CMake package and pkg-config, mvnmoments $version)"
