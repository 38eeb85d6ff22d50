# The R layer over the library's C API. Each function (R/functions.R, generated from the
# library's table) makes one .Call with the arguments as R holds them (the C entry point reads
# double and integer arrays in place and refuses anything else); what is not a plain moment
# comes back here, to be turned into R's value, condition or warning.

# A classed error, as tryCatch() tells them apart: mvnmoments_<kind> (size, type, exponent,
# overflow, eig, memory, interrupted, covariance, ...), then mvnmoments_error; the
# library's identifier ("mvnmoments:size") is the condition's `identifier`.
mvnmoments_error <- function(identifier, message, call) {
  kind <- sub("^mvnmoments:", "", identifier)
  structure(class = c(paste0("mvnmoments_", kind), "mvnmoments_error", "error", "condition"),
            list(message = message, call = call, identifier = identifier))
}

# The warning of a result with fewer than 8 certain digits, class mvnmoments_inaccurate.
mvnmoments_inaccurate <- function(message, call) {
  structure(class = c("mvnmoments_inaccurate", "warning", "condition"),
            list(message = message, call = call, identifier = "mvnmoments:inaccurate"))
}

# The precision as match.arg() reads it: the choices of the function (its own first) or an
# unambiguous beginning of one of them, as the library's name; NULL for the function's own.
# Anything else is the library's error for a precision it does not take, listing the choices.
matched_precision <- function(precision, choices, function_name, call) {
  if (is.null(precision) || identical(precision, choices)) return(NULL)
  if (!is.character(precision) || length(precision) != 1 || is.na(precision))
    stop(mvnmoments_error("mvnmoments:type", "precision must be one string", call))
  i <- pmatch(precision, choices)
  if (!is.na(i)) return(choices[i])
  which <- if (sum(startsWith(choices, precision)) > 1) "is ambiguous among" else "is none of"
  stop(mvnmoments_error("mvnmoments:type", sprintf('precision "%s" %s the choices of %s: %s', precision, which,
                                                   function_name, paste0('"', choices, '"', collapse = ", ")), call))
}

# The covariance by its former name, Sigma, where sigma is not given: taken, with a warning of
# class mvnmoments_deprecated, so that the older calls go on working.
former_sigma <- function(sigma_missing, Sigma, call) {
  if (!sigma_missing)
    stop(mvnmoments_error("mvnmoments:nargin", "sigma is given twice, as sigma and as Sigma; give sigma alone", call))
  warning(structure(class = c("mvnmoments_deprecated", "deprecatedWarning", "warning", "condition"),
                    list(message = "the argument Sigma is now called sigma; Sigma = will be removed", call = call)))
  Sigma
}

# A logical that stands for numbers: all NA (R's bare NA is logical), as NA_real_.
only_na <- function(x) is.logical(x) && length(x) > 0 && all(is.na(x))

# The forms given as a list of p n x n matrices, as the n x n x p array the library reads.
stacked_forms <- function(a, call) {
  if (is.object(a)) return(a)  # a data frame, say: the C entry point refuses it
  if (length(a) == 0) return(array(0, c(0, 0, 0)))
  n <- NROW(a[[1]])
  for (i in seq_along(a)) {
    d <- dim(a[[i]])
    if (!(is.numeric(a[[i]]) || only_na(a[[i]])) ||
        !(identical(as.integer(d), c(n, n)) || (is.null(d) && n == 1 && length(a[[i]]) == 1)))
      stop(mvnmoments_error("mvnmoments:size", sprintf("A[[%d]] is not a numeric %d-by-%d matrix like A[[1]]",
                                                       i, n, n), call))
  }
  array(as.double(unlist(a, use.names = FALSE)), c(n, n, length(a)))
}

# What a call that is not a plain moment gives (r from the C entry point): the classed error,
# the warning, the box's shape, the accuracy.
# The library's messages call the covariance Sigma, as MATLAB's help does; R's argument is sigma.
finished_call <- function(r, all, info, call) {
  if (r$status != 0L) stop(mvnmoments_error(r$identifier, gsub("\\bSigma\\b", "sigma", r$message), call))
  moment <- r$moment
  if (all && length(r$extent) > 1) {
    dim(moment) <- r$extent
    dim(r$error_bound) <- dim(r$cancellation_bits) <- dim(r$method) <- r$extent
  }
  if (nzchar(r$warning)) warning(mvnmoments_inaccurate(r$warning, call))
  if (!info) return(moment)
  structure(list(moment = moment, error_bound = r$error_bound, cancellation_bits = r$cancellation_bits,
                 method = if (all) r$method else r$method[1]),
            class = "mvnmoments_result")
}

print.mvnmoments_result <- function(x, digits = 17, ...) {
  if (length(x$moment) == 1) {
    cat(sprintf("%s (error bound %s, %s bits cancelled, %s)\n", format(x$moment, digits = digits),
                format(x$error_bound, digits = 3), format(x$cancellation_bits, digits = 3), x$method))
  } else {
    cat("moments:\n")
    print(x$moment, digits = digits, ...)
    cat("error bounds:\n")
    print(x$error_bound, digits = 3, ...)
  }
  invisible(x)
}
