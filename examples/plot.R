# Draws the bundled FTSE closes with hann() over 10 and 40 bars through
# quantmod's chartSeries, into docs/ftse-hann-r.png (or --output-dir DIR):
#     Rscript examples/plot.R [--output-dir DIR]
library(hann)
suppressPackageStartupMessages(library(quantmod))
arguments <- commandArgs(trailingOnly = TRUE)
folder <- if ("--output-dir" %in% arguments) arguments[which(arguments == "--output-dir") + 1L] else "docs"
prices <- read.csv("examples/eu-stock-markets.csv")
# R's EuStockMarkets has 260 bars a year from mid-1991; the dates are spread evenly.
years <- 1991 + 130 / 260 + (prices$day - 1) / 260
dates <- as.Date(paste0(floor(years), "-01-01")) + round((years %% 1) * 365)
closes <- xts(prices$FTSE, dates)
colnames(closes) <- "FTSE"
png(file.path(folder, "ftse-hann-r.png"), width = 1000, height = 500)
chartSeries(closes, name = "FTSE closes with hann(x, 10) and hann(x, 40)", theme = chartTheme("white"),
            type = "line", TA = NULL)
print(addTA(hann(closes, 10), on = 1, col = "darkorange", lwd = 2))
print(addTA(hann(closes, 40), on = 1, col = "steelblue", lwd = 2))
invisible(dev.off())
