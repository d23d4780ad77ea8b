# hann-smooth, the library's command-line host, is the reference: the tests
# get its path in HANN_SMOOTH and the bundled prices in HANN_EXAMPLE_CSV
# (tests/r/r_test.sh sets both).

reference_tool <- function() {
  tool <- Sys.getenv("HANN_SMOOTH")
  if (!nzchar(tool) || !file.exists(tool)) {
    skip("HANN_SMOOTH does not name hann-smooth, the reference (tests/r/r_test.sh sets it)")
  }
  tool
}

example_closes <- function() {
  csv <- Sys.getenv("HANN_EXAMPLE_CSV")
  if (!nzchar(csv) || !file.exists(csv)) {
    skip("HANN_EXAMPLE_CSV does not name examples/eu-stock-markets.csv (tests/r/r_test.sh sets it)")
  }
  utils::read.csv(csv)
}

# Doubles as text that hann-smooth rounds to the single-precision value that
# R's conversion gives: each double's exact decimal (so that a double halfway
# between two floats stays halfway), or nan, inf and -inf.
as_cells <- function(values) {
  cells <- sprintf("%.800g", values)
  cells[is.nan(values) | is.na(values)] <- "nan"
  cells[values == Inf & !is.na(values)] <- "inf"
  cells[values == -Inf & !is.na(values)] <- "-inf"
  cells
}

# hann-smooth's column for one series (doubles, NA taken as NaN), as text:
# "" where it writes nothing.
smoothed_by_tool <- function(values, n) {
  input <- tempfile(fileext = ".csv")
  on.exit(unlink(input))
  writeLines(c("x", as_cells(values)), input)
  lines <- system2(reference_tool(), c("--length", as.character(n), "--column", "x", input), stdout = TRUE)
  stopifnot(length(lines) == length(values) + 1L)
  sub("^[^,]*,", "", lines[-1L])
}

# The single-precision bits of doubles that hold single-precision values.
single_bits <- function(values) writeBin(as.double(values), raw(), size = 4L, endian = "little")

# Fails unless `result` holds hann-smooth's `cells` for each value: NA where
# it writes nothing, NaN (of any sign or payload, which the library leaves
# open) where it writes nan, else the same single-precision bits.
expect_tool_bits <- function(result, cells, label = "") {
  result <- as.double(result)
  empty <- cells == ""
  nan <- grepl("^-?nan$", cells, ignore.case = TRUE)
  expect_identical(which(is.na(result) & !is.nan(result)), which(empty), label = paste(label, "NA"))
  expect_identical(which(is.nan(result)), which(nan), label = paste(label, "NaN"))
  numbers <- !empty & !nan
  expect_identical(single_bits(result[numbers]), single_bits(as.numeric(cells[numbers])),
                   label = paste(label, "bits"))
}

# What hann(values, n) must give with NA skipped: hann-smooth over the series
# without its NA, put back at their places, NA at the others.
skipped_cells <- function(values, n) {
  kept <- !(is.na(values) & !is.nan(values))
  cells <- rep("", length(values))
  if (any(kept)) cells[kept] <- smoothed_by_tool(values[kept], n)
  cells
}
