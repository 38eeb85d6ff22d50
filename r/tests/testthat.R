library(testthat)
library(mvnmoments)
test_check("mvnmoments")
