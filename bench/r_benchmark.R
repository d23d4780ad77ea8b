# How fast the R package is, against what an R user would otherwise run for
# the same weights: TTR's weighted moving average and stats::filter.
#
#     Rscript bench/r_benchmark.R            # full sizes: a few minutes, some 2 GB of memory
#     Rscript bench/r_benchmark.R --quick    # small sizes: seconds
#     Rscript bench/r_benchmark.R --runs 5   # the best of 5 runs (default 3)
#
# hann runs on half the processors this R process may run on (its default).
# The package must be installed (docs/r.md), with xts and TTR.
#
# (a) one series of 10,000,000 doubles, a random walk: hann(x, n)
# (b) the same series: TTR::WMA(x, n, wts = hann_weights(n))
# (c) the same series: stats::filter(x, rev(hann_weights(n)), sides = 1)
# (d) an xts of 2,000 rows and 5,000 columns: hann(x, n)
# (e) the same values: TTR::WMA on each column, one after another
# (f) the same values as a matrix: stats::filter, which takes each column
# (g) (a) and (d) with options(hann.threads = 1)
#
# Each at n = 14, 200 and 1,000. TTR and stats::filter weigh the newest value
# too (hann's window ends two values back) and do not round to single
# precision: the same work, not the same numbers.
suppressPackageStartupMessages({
  library(hann)
  library(xts)
  library(TTR)
})

arguments <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% arguments
runs <- if ("--runs" %in% arguments) as.integer(arguments[which(arguments == "--runs") + 1L]) else 3L
series_size <- if (quick) 1e6 else 1e7
rows <- 2000L
columns <- if (quick) 500L else 5000L
lengths <- c(14L, 200L, 1000L)

# The best of `runs` runs, in seconds.
best <- function(expression) {
  expression <- substitute(expression)
  frame <- parent.frame()
  min(vapply(seq_len(runs), function(i) {
    gc()
    system.time(eval(expression, frame))[["elapsed"]]
  }, numeric(1)))
}

set.seed(1)
x <- 2000 + cumsum(rnorm(series_size))
panel <- matrix(2000 + cumsum(rnorm(rows * columns)), rows, columns)
bars <- xts(panel, as.POSIXct("2024-01-02", tz = "UTC") + 60 * seq_len(rows))
threads <- hann:::thread_count()
model <- sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])

cat(format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), ", ", model, ", ", parallel::detectCores(),
    " logical cores (hann.threads ", threads, "), ", R.version.string, ", TTR ", format(packageVersion("TTR")),
    ": Rscript bench/r_benchmark.R", if (quick) " --quick", if (runs != 3L) paste(" --runs", runs), "\n\n", sep = "")
size_label <- format(series_size, big.mark = ",", scientific = FALSE)
panel_label <- paste(format(rows, big.mark = ","), "x", format(columns, big.mark = ","))
cat("| case | seconds | compared |\n|---|---:|---|\n")
row <- function(case, seconds, compared = "") {
  cat(sprintf("| %s | %.3f | %s |\n", case, seconds, compared))
}
ratio <- function(slower, faster) sprintf("%.0fx", slower / faster)

for (n in lengths) {
  w <- hann_weights(n)
  a <- best(hann(x, n))
  b <- best(WMA(x, n, wts = w))
  c <- best(stats::filter(x, rev(w), sides = 1))
  row(sprintf("(a) %s values, n = %s: `hann(x, n)`", size_label, format(n, big.mark = ",")), a,
      sprintf("%s faster than (b), %s than (c)", ratio(b, a), ratio(c, a)))
  row(sprintf("(b) %s values, n = %s: `TTR::WMA`", size_label, format(n, big.mark = ",")), b)
  row(sprintf("(c) %s values, n = %s: `stats::filter`", size_label, format(n, big.mark = ",")), c)
}
for (n in lengths) {
  w <- hann_weights(n)
  d <- best(hann(bars, n))
  e <- best(for (j in seq_len(columns)) WMA(panel[, j], n, wts = w))
  f <- best(stats::filter(panel, rev(w), sides = 1))
  row(sprintf("(d) xts %s, n = %s: `hann(x, n)`", panel_label, format(n, big.mark = ",")), d,
      sprintf("%s faster than (e), %s than (f)", ratio(e, d), ratio(f, d)))
  row(sprintf("(e) xts %s, n = %s: `TTR::WMA` by column", panel_label, format(n, big.mark = ",")), e)
  row(sprintf("(f) xts %s, n = %s: `stats::filter`", panel_label, format(n, big.mark = ",")), f)
}
options(hann.threads = 1L)
for (n in lengths) {
  row(sprintf("(g) %s values, n = %s, one thread", size_label, format(n, big.mark = ",")), best(hann(x, n)))
  row(sprintf("(g) xts %s, n = %s, one thread", panel_label, format(n, big.mark = ",")), best(hann(bars, n)))
}
