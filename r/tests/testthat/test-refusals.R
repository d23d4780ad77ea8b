# Each bad argument is refused in one line that says what and where.

expect_refused <- function(call, pattern) {
  message <- tryCatch({
    call
    NULL
  }, error = function(e) conditionMessage(e))
  expect_false(is.null(message), label = paste("no error where", pattern, "was expected"))
  expect_match(message, pattern, fixed = TRUE)
  expect_false(grepl("\n", message), label = message)
}

test_that("n must be one whole number in int's range", {
  cases <- list(
    list(14.5, "n must be one whole number, such as 14, not 14.5"),
    list(NA, "n must be one whole number, such as 14, not NA"),
    list(NA_real_, "not NA"),
    list(NaN, "not NaN"),
    list(Inf, "not Inf"),
    list(c(14, 15), "not a double vector of length 2"),
    list(numeric(0), "not a double vector of length 0"),
    list("14", 'not the string "14"'),
    list(TRUE, "not TRUE"),
    list(NULL, "not NULL"),
    list(list(14), "not a list of length 1"),
    list(factor(14), "not an object of class factor"),
    list(2^31, "n must be from -2147483648 to 2147483647, not 2147483648"),
    list(-2^31 - 1, "not -2147483649")
  )
  for (case in cases) {
    expect_refused(hann(1:20, case[[1]]), case[[2]])
    expect_refused(hann_weights(case[[1]]), case[[2]])
  }
  expect_identical(hann(c(1, 2, 3), -2^31), c(0, 0, 0))
  expect_identical(hann(c(1, 2, 3), 2^31 - 1), rep(NA_real_, 3))
  expect_identical(hann(c(1, 2, 3, 4), 2L), hann(c(1, 2, 3, 4), 2))
})

test_that("na must be skip or keep, and normalized TRUE or FALSE", {
  expect_refused(hann(1:20, 3, na = "drop"), 'na must be "skip" or "keep", not the string "drop"')
  expect_refused(hann(1:20, 3, na = NA), "not NA")
  expect_refused(hann(1:20, 3, na = c("keep", "skip")), "not a character vector of length 2")
  expect_refused(hann_weights(3, normalized = NA), "normalized must be TRUE or FALSE, not NA")
  expect_refused(hann_weights(3, normalized = "yes"), 'not the string "yes"')
})

test_that("x must be numbers", {
  expect_refused(hann(c("1", "2"), 3), "x must be numbers (a numeric vector, matrix, ts, zoo, xts or a data frame of numeric columns), not character")
  expect_refused(hann(c(TRUE, FALSE), 3), "not logical")
  expect_refused(hann(list(1, 2), 3), "not list")
  expect_refused(hann(factor(1:3), 3), "not factor")
  expect_refused(hann(Sys.Date() + 1:3, 3), "not Date")
  expect_refused(hann(complex(real = 1:3), 3), "not complex")
  expect_refused(hann(array(1:8, c(2, 2, 2)), 3), "x must have one or two dimensions (each column a series), not 3")
  expect_refused(hann(data.frame(close = 1:3, symbol = c("a", "b", "c")), 1), 'x column "symbol" must be numeric, not character')
  expect_refused(hann(data.frame(day = Sys.Date() + 1:3), 1), 'x column "day" must be numeric, not Date')
})

test_that("a finite value beyond single precision is refused at its place", {
  beyond <- "is 1e+39, beyond single precision (finite values up to 3.4028235e+38 in size, NaN, Inf and -Inf are taken)"
  values <- c(1, 2, 1e39, 4, -1e39)
  expect_refused(hann(values, 1), paste("x[3]", beyond))
  matrix_values <- cbind(a = 1:5, b = values, c = values)
  expect_refused(hann(matrix_values, 2), paste('x[3, "b"]', beyond))
  expect_refused(hann(unname(matrix_values), 2), paste("x[3, 2]", beyond))
  expect_refused(hann(data.frame(a = 1:5, b = values), 2), paste("x$b[3]", beyond))
  expect_refused(hann(c(1, -3.5e38), 0), "x[2] is -3.5e+38, beyond single precision")
  # The first one in column order, on every thread count, however long.
  long <- rep(1, 400000)
  long[c(350000, 123456)] <- 1e300
  for (threads in c(1L, 4L)) {
    for (n in c(20L, 100000L)) {
      expect_refused(hann:::smooth_series(long, n, skip = TRUE, threads = threads),
                     "x[123456] is 1e+300, beyond single precision")
    }
    expect_refused(hann:::smooth_series(cbind(a = 1, b = long), 20L, skip = TRUE, threads = threads),
                   'x[123456, "b"] is 1e+300')
  }
  skip_if_not_installed("xts")
  bars <- xts::xts(values, as.Date("2024-03-01") + 0:4)
  expect_refused(hann(bars, 1), paste("x[3, 1] (2024-03-03)", beyond))
  # What rounds to the largest float is taken.
  expect_identical(hann(c(3.4028235e38, 3.4028235e38, 3.4028235e38), 0)[3], 0)
})

test_that("the option hann.threads must be a count", {
  old <- options(hann.threads = 0)
  on.exit(options(old))
  expect_refused(hann(1:5, 2), "option hann.threads must be a whole number from 1 to 1024, not 0")
  options(hann.threads = "4")
  expect_refused(hann(1:5, 2), 'not the string "4"')
  options(hann.threads = 3)
  expect_identical(hann(1:5, 2), c(NA, NA, NA, 1.5, 2.5))
})
