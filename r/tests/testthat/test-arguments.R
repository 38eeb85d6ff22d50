# The arguments as R reads them: precision matched as match.arg() matches, the covariance
# called sigma in every function (Sigma still taken, with a warning), R's logical NA as
# NA_real_, and a covariance of the forms refused when its shape is not A's.
Sigma2 <- matrix(c(2, 1, 1, 3), 2)

test_that("precision is matched as match.arg() matches", {
  # E[x1^2 x2^2] = 8 for Sigma2; the method says which arithmetic summed it.
  cases <- list(
    list(normprod, "ex", "exact"), list(normprod, "d", "double"), list(normprod, "q", "quad"),
    list(normprod, "quad", "quad"), list(normprod, c("double", "quad", "exact"), "double"),
    list(normprodx, c("quad", "double", "exact"), "quad"), list(normprodx, "dou", "double"),
    list(normprod, NULL, "double"))
  for (c in cases) {
    r <- c[[1]](Sigma2, c(2, 2), precision = c[[2]], info = TRUE)
    expect_identical(r$method, c[[3]], label = paste(deparse(c[[2]]), collapse = ""))
    expect_identical(r$moment, 8)
  }
  expect_identical(formprod(diag(c(1, 2)), 1, precision = "e", info = TRUE)$method, "exact")
  expect_identical(formprodmu(c(1, 1), diag(c(1, 2)), 1, precision = "ex"), 6)
})

test_that("an ambiguous or unknown precision is an error listing the function's choices", {
  cases <- list(
    list(function() normprod(Sigma2, c(2, 2), precision = ""),
         'ambiguous among the choices of normprod: "double", "quad", "exact"'),
    list(function() normprod(Sigma2, c(2, 2), precision = "single"),
         'none of the choices of normprod: "double", "quad", "exact"'),
    list(function() normprod(Sigma2, c(2, 2), precision = "EXACT"), "none of the choices"),
    list(function() formprod(diag(2), 1, precision = "double"), 'of formprod: "quad", "exact"$'),
    list(function() formprod(diag(2), 1, precision = "d"), 'of formprod: "quad", "exact"$'),
    list(function() formprodmu(c(1, 1), diag(2), 1, precision = ""), 'ambiguous among .*: "quad", "exact"$'),
    list(function() normprod(Sigma2, c(2, 2), precision = c("quad", "exact")), "one string"),
    list(function() normprod(Sigma2, c(2, 2), precision = NA_character_), "one string"),
    list(function() normprod(Sigma2, c(2, 2), precision = 1), "one string"))
  for (c in cases) {
    e <- tryCatch(c[[1]](), mvnmoments_error = function(e) e)
    expect_s3_class(e, "mvnmoments_type")
    expect_identical(e$identifier, "mvnmoments:type")
    expect_match(conditionMessage(e), c[[2]])
  }
})

test_that("every function calls the covariance sigma", {
  for (f in list(normprod, normprodx, normprodmu, normprodmux, formprod, formprodmu))
    expect_true("sigma" %in% names(formals(f)))
  expect_identical(normprod(sigma = Sigma2, s = c(2, 2)), 8)
  expect_identical(normprodmux(c(1, 2), sigma = Sigma2, s = c(1, 1)), 3)
  # The messages name it sigma too, the library's own included.
  cases <- list(
    list(function() normprod(matrix(1:6, 2), c(1, 1)), "mvnmoments_size", "^sigma must be a square matrix"),
    list(function() normprodmu(c(1, 2, 3), Sigma2, c(1, 1)), "mvnmoments_size", "row of sigma"),
    list(function() formprod(diag(2), 1, sigma = matrix(c(1, 2, 2, 1), 2)), "mvnmoments_covariance",
         "^sigma is not positive semidefinite"),
    list(function() normprod("a", 2), "mvnmoments_type", "^sigma must be"))
  for (c in cases) {
    e <- tryCatch(c[[1]](), mvnmoments_error = function(e) e)
    expect_s3_class(e, c[[2]])
    expect_match(conditionMessage(e), c[[3]])
    expect_no_match(conditionMessage(e), "Sigma")
  }
})

test_that("Sigma = still works, with a warning", {
  cases <- list(
    list(function() normprod(Sigma = Sigma2, s = c(2, 2)), 8),
    list(function() normprodx(Sigma = Sigma2, s = c(2, 2)), 8),
    list(function() normprodmu(c(1, 2), Sigma = Sigma2, s = c(1, 1)), 3),
    list(function() normprodmux(mu = c(1, 2), s = c(1, 1), Sigma = Sigma2), 3))
  for (c in cases) {
    expect_warning(m <- c[[1]](), class = "mvnmoments_deprecated")
    expect_identical(m, c[[2]])
  }
  expect_warning(normprod(Sigma = Sigma2, s = c(2, 2)), class = "deprecatedWarning")
  expect_error(suppressWarnings(normprod(Sigma2, c(2, 2), Sigma = Sigma2)), class = "mvnmoments_nargin")
})

test_that("NA, numeric or R's logical NA, in the data gives NA", {
  cases <- list(
    list(function() normprod(NA, 2), NA_real_),
    list(function() normprod(NA_real_, 2), NA_real_),
    list(function() normprod(matrix(NA, 2, 2), c(1, 1)), NA_real_),
    list(function() normprodx(matrix(c(2, NA, NA, 3), 2), c(2, 2)), NA_real_),
    list(function() normprodmu(NA, 1, 2), NA_real_),
    list(function() normprodmux(c(NA, NA), Sigma2, c(1, 1)), NA_real_),
    list(function() normprodmu(c(1, NA), Sigma2, c(1, 1)), NA_real_),
    list(function() formprod(NA, 1), NA_real_),
    list(function() formprod(list(matrix(NA, 2, 2), diag(2)), c(1, 1)), NA_real_),
    list(function() formprod(diag(2), 1, sigma = matrix(NA, 2, 2)), NA_real_),
    list(function() formprodmu(NA, 1, 2), NA_real_),
    list(function() formprodmu(c(NA, 1), diag(2), 1, precision = "exact"), NA_real_),
    list(function() normprod(NA, 2, all = TRUE), rep(NA_real_, 3)))
  for (i in seq_along(cases)) expect_identical(cases[[i]][[1]](), cases[[i]][[2]], label = paste("case", i))
  # Logicals that are not all NA are no numbers; an NA exponent is an error whatever its type.
  expect_error(normprod(c(TRUE, NA), 2), class = "mvnmoments_type")
  expect_error(formprod(list(matrix(c(TRUE, NA, NA, NA), 2)), 1), class = "mvnmoments_size")
  expect_error(normprod(1, NA), class = "mvnmoments_exponent")
  expect_error(normprod(Sigma2, c(1, NA)), class = "mvnmoments_exponent")
})

test_that("a covariance of the forms whose shape is not A's is refused", {
  # What the other hosts refuse: sigma must be n-by-n, n the order of A.
  cases <- list(
    list(function() formprod(diag(2000), 1, sigma = 1), "must be 2000-by-2000, the order of A; got 1-by-1"),
    list(function() formprod(diag(2), 2, sigma = diag(3)), "must be 2-by-2, the order of A; got 3-by-3"),
    list(function() formprod(diag(2), 1, sigma = c(2, 1, 1, 3)), "got 4-by-1"),
    list(function() formprod(diag(2), 1, sigma = array(Sigma2, c(2, 2, 1))), "got 2-by-2-by-1"),
    list(function() formprodmu(c(1, 1), diag(2), 1, sigma = matrix(1, 2, 3)), "got 2-by-3"),
    list(function() formprodmu(c(1, 1), diag(2), 1, sigma = matrix(NA, 1, 1)), "got 1-by-1"),
    list(function() formprod(diag(2), c(1, 1, 1), sigma = Sigma2), "3 matrices|per matrix"),
    list(function() formprod(list(diag(2), diag(2)), c(1, 1), sigma = diag(3), all = TRUE), "got 3-by-3"))
  for (c in cases) {
    e <- tryCatch(c[[1]](), mvnmoments_error = function(e) e)
    expect_s3_class(e, "mvnmoments_size")
    expect_identical(e$identifier, "mvnmoments:size")
    expect_match(conditionMessage(e), c[[2]])
  }
  # The right shape: E[x'Ax] = tr(A sigma) = 2 + 6 for A = diag(1, 2); integers as doubles.
  expect_identical(formprod(diag(c(1, 2)), 1, sigma = Sigma2, precision = "exact"), 8)
  expect_identical(formprod(diag(c(1, 2)), 1, sigma = matrix(c(2L, 1L, 1L, 3L), 2), precision = "exact"), 8)
  expect_identical(formprod(3, 1, sigma = 2, precision = "exact"), 6)
})
