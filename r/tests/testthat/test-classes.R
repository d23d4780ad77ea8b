# Every kind of input comes back as it went in: class, index, names and
# attributes, with each series' values those of hann() on its numbers.

prices <- as.numeric(EuStockMarkets[1:60, "FTSE"])
panel <- unclass(EuStockMarkets[1:60, ])
attr(panel, "tsp") <- NULL

expect_same_shape <- function(result, x) {
  expect_identical(class(result), class(x))
  expect_identical(attributes(result), attributes(x))
  expect_identical(typeof(result), "double")
}

# Each column of result against hann() of the plain numbers of that column.
expect_columns <- function(result, columns, n, na = "skip") {
  for (j in seq_along(columns)) {
    expect_identical(as.vector(unclass(result)[seq_along(columns[[j]]) + (j - 1) * length(columns[[j]])]),
                     hann(as.vector(columns[[j]]), n, na = na))
  }
}

test_that("a plain vector, with or without names, stays one", {
  named <- stats::setNames(prices, paste0("d", seq_along(prices)))
  expect_same_shape(hann(named, 5), named)
  expect_identical(unname(hann(named, 5)), hann(prices, 5))
  expect_null(attributes(hann(prices, 5)))
  expect_identical(hann(numeric(0), 14), numeric(0))
})

test_that("a matrix is smoothed by column and keeps its dimnames", {
  result <- hann(panel, 7)
  expect_same_shape(result, panel)
  expect_columns(result, lapply(seq_len(ncol(panel)), function(j) panel[, j]), 7)
  expect_identical(dim(hann(panel[0, ], 7)), c(0L, 4L))
})

test_that("ts and mts keep their times", {
  one <- EuStockMarkets[, "FTSE"]
  expect_same_shape(hann(one, 14), one)
  expect_identical(as.vector(hann(one, 14)), hann(as.vector(one), 14))
  expect_same_shape(hann(EuStockMarkets, 14), EuStockMarkets)
  expect_columns(hann(EuStockMarkets, 14), lapply(1:4, function(j) EuStockMarkets[, j]), 14)
})

test_that("zoo series keep their index", {
  skip_if_not_installed("zoo")
  days <- as.Date("2024-01-01") + seq_along(prices)
  one <- zoo::zoo(prices, days)
  expect_same_shape(hann(one, 3), one)
  expect_identical(zoo::coredata(hann(one, 3)), hann(prices, 3))
  many <- zoo::zoo(panel, days)
  expect_same_shape(hann(many, 3), many)
  expect_identical(zoo::index(hann(many, 3)), days)
})

test_that("xts series keep their index, time zone, attributes and column names", {
  skip_if_not_installed("xts")
  times <- as.POSIXct("2024-01-02 09:30", tz = "America/New_York") + 60 * seq_along(prices)
  bars <- xts::xts(panel, times, source = "EuStockMarkets")
  result <- hann(bars, 10)
  expect_s3_class(result, "xts")
  expect_same_shape(result, bars)
  expect_identical(xts::xtsAttributes(result), list(source = "EuStockMarkets"))
  expect_identical(zoo::index(result), zoo::index(bars))
  expect_identical(colnames(result), colnames(panel))
  expect_identical(xts::tzone(result), "America/New_York")
  expect_columns(result, lapply(seq_len(ncol(panel)), function(j) panel[, j]), 10)
  # Integer prices come back as doubles with the same index.
  counts <- xts::xts(matrix(1:120, ncol = 2, dimnames = list(NULL, c("a", "b"))), times)
  expect_identical(zoo::index(hann(counts, 4)), zoo::index(counts))
  expect_identical(as.vector(hann(counts, 4)[, "b"]), hann(as.double(61:120), 4))
  # One column of a wide series, as TTR is called.
  expect_identical(as.vector(hann(bars[, "FTSE"], 10)), hann(prices, 10))
})

test_that("a data frame is smoothed column by column, and its column as a vector", {
  frame <- data.frame(day = as.numeric(seq_along(prices)), close = prices, volume = seq_along(prices) * 10L,
                      row.names = paste0("r", seq_along(prices)))
  result <- hann(frame, 4)
  expect_s3_class(result, "data.frame")
  expect_identical(attributes(result), attributes(frame))
  expect_identical(result$close, hann(prices, 4))
  expect_identical(result$volume, hann(as.double(frame$volume), 4))
  frame$smoothed <- hann(frame$close, 4)
  expect_identical(frame$smoothed, hann(prices, 4))
})

test_that("NA are skipped per column", {
  gappy <- panel
  gappy[c(3, 20), 1] <- NA
  gappy[40, 4] <- NA
  result <- hann(gappy, 6)
  for (j in 1:4) {
    kept <- !is.na(gappy[, j])
    expected <- rep(NA_real_, nrow(gappy))
    expected[kept] <- hann(gappy[kept, j], 6)
    expect_identical(result[, j], expected)
  }
  expect_identical(hann(gappy, 6, na = "keep")[, 2], hann(gappy[, 2], 6))
  expect_true(all(is.nan(hann(gappy, 6, na = "keep")[22:27, 1])))
})
