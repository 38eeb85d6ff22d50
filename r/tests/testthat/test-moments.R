# Closed forms of every function, the conventions of R's arguments, and the options.
Sigma <- matrix(c(2, 1, 1, 3), 2)

test_that("every function gives its closed form", {
  # E[x1^2 x2^2] = S11 S22 + 2 S12^2; E[x1 x2] with a mean = S12 + mu1 mu2.
  expect_identical(normprod(Sigma, c(2, 2)), 8)
  expect_identical(normprodx(Sigma, c(2, 2)), 8)
  expect_identical(normprodmu(c(1, 2), Sigma, c(1, 1)), 3)
  expect_identical(normprodmux(c(1, 2), Sigma, c(1, 1)), 3)
  # E[x'x x'Dx] for D = diag(1, 2), x ~ N(0, I): tr(I) tr(D) + 2 tr(D) = 12.
  forms <- array(c(diag(2), diag(c(1, 2))), c(2, 2, 2))
  expect_identical(formprod(forms, c(1, 1), precision = "exact"), 12)
  expect_equal(formprod(forms, c(1, 1)), 12, tolerance = 1e-15)
  # E[x'Ax] with a mean: tr(A) + mu'A mu.
  expect_identical(formprodmu(c(1, 1), diag(c(1, 2)), 1, precision = "exact"), 6)
  # With a covariance: E[x'Ax] = tr(A Sigma) = 2 + 6 for A = diag(1, 2).
  expect_identical(formprod(diag(c(1, 2)), 1, sigma = Sigma, precision = "exact"), 8)
})

test_that("the forms come as an array, a matrix or a list of matrices", {
  a <- list(diag(2), diag(c(1, 2)))
  expect_identical(formprod(a, c(1, 1), precision = "exact"), 12)
  expect_identical(formprod(a, c(1, 1)), formprod(array(unlist(a), c(2, 2, 2)), c(1, 1)))
  expect_identical(formprod(3, 2, precision = "exact"), 27)  # E[(3x^2)^2] = 9·3
  expect_error(formprod(list(diag(2), diag(3)), c(1, 1)), class = "mvnmoments_size")
})

test_that("integer and double exponents and matrices are the same call", {
  expect_identical(normprod(matrix(c(2L, 1L, 1L, 3L), 2), c(2L, 2L)), 8)
  expect_identical(normprodx(1, 200L, precision = "exact"), prod(seq(1, 199, by = 2)))
})

test_that("precision, threads and info", {
  m <- normprodx(Sigma, c(10, 10))
  expect_identical(normprodx(Sigma, c(10, 10), threads = 3), normprodx(Sigma, c(10, 10), threads = 1))
  r <- normprod(Sigma, c(2, 2), info = TRUE)
  expect_s3_class(r, "mvnmoments_result")
  expect_identical(r$moment, 8)
  expect_identical(r$method, "double")
  expect_true(r$error_bound >= 0 && r$error_bound < 1e-12 * 8)
  expect_identical(normprodx(Sigma, c(10, 10), precision = "exact", info = TRUE)$error_bound, 0)
  expect_output(print(r), "^8 \\(error bound")
  expect_equal(m, normprodx(Sigma, c(10, 10), precision = "exact"), tolerance = 1e-15)
  expect_error(formprod(diag(2), 1, precision = "double"), class = "mvnmoments_type")
  expect_error(normprod(Sigma, c(2, 2), precision = "single"), class = "mvnmoments_type")
})

test_that("all = TRUE gives every moment below s", {
  # E[x^k] for x ~ N(0, 2): 1, 0, 2, 0, 12, 0, 120.
  expect_identical(normprod(2, 6, all = TRUE, precision = "exact"), c(1, 0, 2, 0, 12, 0, 120))
  box <- normprodmu(c(1, 2), Sigma, c(2, 1), all = TRUE, info = TRUE)
  expect_identical(dim(box$moment), c(3L, 2L))
  for (a in 0:2) for (b in 0:1)
    expect_identical(box$moment[a + 1, b + 1], normprodmu(c(1, 2), Sigma, c(a, b)))
  expect_identical(dim(box$error_bound), c(3L, 2L))
})

test_that("NA in the data gives NA; NaN propagates; NA exponents are an error", {
  expect_identical(normprod(matrix(c(2, NA, NA, 3), 2), c(2, 2)), NA_real_)
  expect_true(is.nan(normprod(NaN, 2)))
  expect_error(normprod(Sigma, c(2, NA)), class = "mvnmoments_exponent")
})
