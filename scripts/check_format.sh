#!/usr/bin/env bash
# The C and C++ sources follow .clang-format: lists the files that do not, and fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if ! command -v clang-format >/dev/null; then
    echo "format check: skipped, clang-format is not installed"
    exit 0
fi
git ls-files 'api/*.cpp' 'api/*.hpp' 'core/*.cpp' 'core/*.hpp' 'normal/*.cpp' 'normal/*.hpp' 'quadform/*.cpp' 'quadform/*.hpp' \
    'mex/*.cpp' 'mex/*.hpp' 'cli/*.cpp' 'cli/*.hpp' 'python/*.cpp' 'help/*.cpp' 'cmake/*.cpp' 'include/mvnmoments/*.h' 'include/mvnmoments/*.hpp' |
    xargs clang-format --dry-run --Werror
