# hann() against hann-smooth, bit for bit, however the call is cut up.

lengths_for <- function(size) c(1, 2, 14, 50, 200, size - 2, size - 1, size, 0, -3)

test_that("the FTSE closes get hann-smooth's bits at every length, whole and in pieces", {
  prices <- example_closes()
  tool <- reference_tool()
  csv <- Sys.getenv("HANN_EXAMPLE_CSV")
  for (n in lengths_for(nrow(prices))) {
    # hann-smooth on the bundled file itself, its text read as it reads it.
    lines <- system2(tool, c("--length", as.character(n), "--column", "FTSE", csv), stdout = TRUE)
    cells <- sub("^.*,", "", lines[-1L])
    expect_tool_bits(hann(prices$FTSE, n), cells, label = paste("n =", n))
    # Cut into pieces of a few outputs each, on one thread and on four.
    for (threads in c(1L, 4L)) {
      pieces <- hann:::smooth_series(prices$FTSE, as.integer(n), skip = TRUE, threads = threads, piece_work = 3000)
      expect_identical(pieces, hann(prices$FTSE, n), label = paste("pieces, n =", n, "threads =", threads))
    }
  }
})

test_that("each column of the prices is its own series, on any number of threads", {
  prices <- as.matrix(example_closes()[, c("DAX", "SMI", "CAC", "FTSE")])
  for (n in c(2, 50)) {
    for (threads in c(1L, 3L)) {
      smoothed <- hann:::smooth_series(prices, as.integer(n), skip = TRUE, threads = threads)
      for (column in colnames(prices)) {
        expect_tool_bits(smoothed[, column], smoothed_by_tool(prices[, column], n), label = column)
      }
    }
  }
})

# Every kind of value the library takes: NaN, both infinities, NA, both
# zeros, subnormals, the largest float and doubles that round to it, a double
# halfway between two floats, integers beyond 2^24; and plain prices between
# them, so that windows see them one by one.
crafted <- c(
  100, 101.5, NaN, 102, 103.25, Inf, 99, -Inf, 98, NA, 97.125, 96, 3.4028234663852886e38,
  3.4028235e38, 95, -3.4028235e38, 94, 1 + 2^-24, 2^-149, -2^-149, 0, -0, 93, 1.1754942e-38, 2^-150,
  16777217, 92, 0.1, NA, NA, 91, 1e-46, 90, 89.9, 1e30, 1e-30, NaN, 88, 87, 86, 85, 84, 83
)

test_that("NaN, infinities and extremes give hann-smooth's bits, NA skipped or kept", {
  for (n in lengths_for(length(crafted))) {
    expect_tool_bits(hann(crafted, n), skipped_cells(crafted, n), label = paste("skip, n =", n))
    expect_tool_bits(hann(crafted, n, na = "keep"), smoothed_by_tool(crafted, n), label = paste("keep, n =", n))
    # In pieces: those that convert their own values, and, with NA to leave
    # out, the passes over the whole series that follow.
    for (skip in c(TRUE, FALSE)) {
      expect_identical(hann:::smooth_series(crafted, as.integer(n), skip = skip, threads = 3L, piece_work = 50),
                       hann(crafted, n, na = if (skip) "skip" else "keep"), label = paste("pieces, n =", n))
    }
  }
})

test_that("integers convert as doubles of the same value do", {
  values <- c(1L, 16777217L, -2147483647L, NA, 2147483647L, 5L, 7L, 11L, -3L, 0L, 13L)
  for (n in c(1, 3, 6)) {
    for (na in c("skip", "keep")) {
      expect_identical(hann(values, n, na = na), hann(as.double(values), n, na = na))
    }
  }
  expect_tool_bits(hann(values, 3), skipped_cells(as.double(values), 3))
})

test_that("a long series, cut across threads, with NA left out, has the bits of one call", {
  set.seed(42)
  size <- 300000
  values <- 2000 + cumsum(rnorm(size))
  values[c(5, 70000, 150001, 299999)] <- NA
  values[c(1000, 200000)] <- c(NaN, Inf)
  for (n in c(14, 1000)) {
    one <- hann:::smooth_series(values, as.integer(n), skip = TRUE, threads = 1L)
    expect_tool_bits(one, skipped_cells(values, n), label = paste("n =", n))
    expect_identical(hann:::smooth_series(values, as.integer(n), skip = TRUE, threads = 4L), one)
    kept <- hann:::smooth_series(values, as.integer(n), skip = FALSE, threads = 4L)
    expect_tool_bits(kept, smoothed_by_tool(values, n), label = paste("keep, n =", n))
  }
})

test_that("the weights are the ones the library multiplies by, summed in its order", {
  prices <- example_closes()$FTSE
  singles <- readBin(single_bits(prices), "double", n = length(prices), size = 4L, endian = "little")
  for (n in c(1, 4, 14, 200)) {
    w <- rev(hann_weights(n))  # w(1), ..., w(n)
    smoothed <- hann(prices, n)
    for (i in c(n + 2, n + 3, length(prices))) {
      numerator <- 0
      denominator <- 0
      for (k in seq_len(n)) {
        numerator <- numerator + w[k] * singles[i - 1 - k]
        denominator <- denominator + w[k]
      }
      expect_identical(single_bits(numerator / denominator), single_bits(smoothed[i]), label = paste(n, i))
    }
    raw <- hann_weights(n)
    expect_identical(hann_weights(n, normalized = TRUE), raw / Reduce(`+`, rev(raw)))
  }
  expect_equal(hann_weights(4), c(0.690983005625052, 1.80901699437495, 1.80901699437495, 0.690983005625052))
  expect_identical(hann_weights(0), numeric(0))
  expect_identical(hann_weights(-5, normalized = TRUE), numeric(0))
  # From 360 taps on, the newest degrees truncate to 0, and their weights to 0.
  expect_identical(tail(hann_weights(1000), 2), c(0, 0))
  expect_gt(hann_weights(1000)[998], 0)
  expect_gt(hann_weights(359)[359], 0)
})
