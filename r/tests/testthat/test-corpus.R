# The exact moments of a sample of the reference corpora, bit for bit, as every host gives
# them; the default precision within its error bound.
source(test_path("corpus_sample.R"))

same_bits <- function(x, y) identical(x, y) && (x != 0 || identical(1 / x, 1 / y))

test_that("'exact' gives the correctly rounded moment", {
  for (c in corpus_sample) {
    got <- switch(c$f,
      normprod = , normprodx = get(c$f)(c$sigma, c$s, precision = "exact"),
      normprodmu = , normprodmux = get(c$f)(c$mu, c$sigma, c$s, precision = "exact"),
      formprod = formprod(c$a, c$s, sigma = c$sigma, precision = "exact"),
      formprodmu = formprodmu(c$mu, c$a, c$s, sigma = c$sigma, precision = "exact"))
    expect_true(same_bits(got, c$exact), label = sprintf("%s (%s): %.17g, not %.17g", c$f, c$class, got, c$exact))
  }
})
