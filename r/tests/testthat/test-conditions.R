# Errors are classed conditions that tryCatch() tells apart; the inaccuracy warning is a
# classed warning.
test_that("each error has its class and the library's identifier", {
  cases <- list(
    list(function() normprod(diag(2), c(1, 1, 1)), "mvnmoments_size", "mvnmoments:size"),
    list(function() normprod(diag(2), c(-1, 2)), "mvnmoments_exponent", "mvnmoments:exponent"),
    list(function() normprod(diag(2), c(TRUE, FALSE)), "mvnmoments_type", "mvnmoments:type"),
    list(function() normprod("a", 2), "mvnmoments_type", "mvnmoments:type"),
    list(function() normprodx(1, 124), "mvnmoments_overflow", "mvnmoments:overflow"),
    list(function() formprod(diag(2), 1, sigma = matrix(c(1, 2, 2, 1), 2)), "mvnmoments_covariance",
         "mvnmoments:covariance"),
    list(function() normprod(diag(2), c(1, 1), threads = 0.5), "mvnmoments_type", "mvnmoments:type"))
  for (c in cases) {
    e <- tryCatch(c[[1]](), mvnmoments_error = function(e) e)
    expect_s3_class(e, c[[2]])
    expect_s3_class(e, "error")
    expect_identical(e$identifier, c[[3]])
  }
})

test_that("the inaccuracy warning is classed", {
  # E[x^80] for x ~ N(0, 1) in binary64: the alternating sum cancels most digits.
  expect_warning(normprod(1, 80), class = "mvnmoments_inaccurate")
  expect_no_warning(normprod(1, 80, precision = "exact"))
  w <- tryCatch(normprod(1, 80), mvnmoments_inaccurate = function(w) w)
  expect_match(conditionMessage(w), 'precision = "exact"')
  expect_silent(suppressWarnings(normprod(1, 80), classes = "mvnmoments_inaccurate"))
  # E[x^3] = mu^3 + 3 mu for mu = -1e103 is below -2^1024: -Inf is the moment rounded.
  expect_no_warning(m <- normprodmu(-1e103, 1, 3))
  expect_identical(m, -Inf)
})
