#!/usr/bin/env bash
# The C and C++ sources follow .clang-format: lists the files that do not, and fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if ! command -v clang-format >/dev/null; then
    echo "format check: clang-format is not installed (apt-get install clang-format)" >&2
    exit 1
fi
# The sources of these folders, from the tree itself (a release tarball has no git).
folders=(api core normal quadform mex cli python help cmake include/mvnmoments)
find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) | xargs clang-format --dry-run --Werror
echo "format check: passed"
