#!/usr/bin/env bash
# The R layer's cost per call: the same small calls through the C API (mvnmoments_c_call_bench)
# and from R, one after the other, and the difference in microseconds.
#     bench/r_overhead.sh BUILD_DIR R_LIBRARY
set -euo pipefail
build=${1:-build}
library=${2:?the R library the mvnmoments package is installed in}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
c_times=$("$build/bench/mvnmoments_c_call_bench" --benchmark_format=csv 2>/dev/null |
    awk -F, 'NR > 1 { gsub(/"/, "", $1); print $1, $4 / 1000 }')
r_times=$(R_LIBS=$library Rscript --vanilla "$here/r_overhead.R")
printf "%-16s %10s %10s %12s\n" call "C (us)" "R (us)" "R layer (us)"
join <(echo "$c_times" | sort) <(echo "$r_times" | sort) |
    awk '{ printf "%-16s %10.2f %10.2f %12.2f\n", $1, $2, $3, $3 - $2 }'
