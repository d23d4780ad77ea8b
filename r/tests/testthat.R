library(testthat)
library(hann)

test_check("hann")
