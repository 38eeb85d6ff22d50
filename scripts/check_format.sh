#!/usr/bin/env bash
# The C and C++ sources follow .clang-format: lists the files that do not, and fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if ! command -v clang-format >/dev/null; then
    echo "format check: clang-format is not installed (apt-get install clang-format)" >&2
    exit 1
fi
folders=(api core normal quadform mex cli python help cmake include/mvnmoments)
# The files git tracks, or, in a tree without git (a release tarball), the same folders' files.
if command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- "${folders[@]/%//*.cpp}" "${folders[@]/%//*.hpp}" 'include/mvnmoments/*.h'
else
    find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \)
fi | xargs clang-format --dry-run --Werror
echo "format check: passed"
