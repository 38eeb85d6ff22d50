# The R layer's time per call on the calls of mvnmoments_c_call_bench, in microseconds:
#     R_LIBS=<library with mvnmoments> Rscript bench/r_overhead.R
library(mvnmoments)
Sigma <- matrix(c(2, 1, 1, 3), 2)
forms <- array(c(diag(2), diag(c(1, 2))), c(2, 2, 2))
calls <- list(
  NormprodDouble = function() normprod(Sigma, c(2, 2)),
  NormprodExact = function() normprod(Sigma, c(2, 2), precision = "exact"),
  FormprodQuad = function() formprod(forms, c(1, 1)))
for (name in names(calls)) {
  f <- calls[[name]]
  for (i in 1:1000) f()  # warm
  n <- 100000
  t <- system.time(for (i in seq_len(n)) f())[["elapsed"]]
  cat(sprintf("%s %.3f\n", name, 1e6 * t / n))
}
