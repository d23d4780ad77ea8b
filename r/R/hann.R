#' Hann-weighted moving average, with the bits of the hann library
#'
#' The average of each series in `x` over the `n` values that end two places
#' before each output, weighted by the Hann window of the hann library, which
#' computes it: the same bits as the library on a trader's chart, and as
#' `hann-smooth` on a CSV file.
#'
#' Output `i` (from 1) averages `x[i - 1 - n]` ... `x[i - 2]` with weights
#' `w(k) = 1 - cos(d(k) * F)`, `k = 1 ... n` places before `x[i - 1]`,
#' `d(k) = floor(360 * k / (n + 1))` whole degrees and
#' `F = 0.017453292519444445`; both sums run in increasing `k` in double
#' precision and the quotient is rounded to single precision. The library's
#' header, `include/hann.h` of the hann sources, is the contract.
#'
#' Each value is rounded once from double to single precision, as a charting
#' host holds prices; a finite value beyond single precision's range (such as
#' `1e39`) is refused, naming its place. `NaN`, `Inf` and `-Inf` are values:
#' they reach every output whose window holds them, by IEEE rules. The result
#' is double (R has no single-precision type), holding the single-precision
#' values: printed with 9 significant digits, each reads back as the same
#' single-precision value as `hann-smooth`'s text for it.
#'
#' The first `n + 1` outputs of each series have no full window and are `NA`
#' (`NA` for every output of a series of `n + 1` values or fewer). A length
#' of zero or less follows the library: `n = 0` gives `NA` then `0` for
#' every other value, a negative `n` gives `0` everywhere.
#'
#' Several series (the columns of a matrix, of a multi-column `xts` or
#' `zoo`, or of a data frame) are smoothed on threads, and a long series is
#' cut into pieces for them, each given the `n + 1` values before it: the bits
#' of one library call per series, whatever the threads. The threads are the
#' option `hann.threads` (default: half the processors this R process may
#' run on, and at most 2 while `R CMD check` limits cores). A long call can
#' be stopped with Ctrl-C (or any interrupt R sees): the work runs in rounds
#' of some tens of milliseconds, with R's interrupt check between them.
#'
#' @param x the series: a numeric vector (integers or doubles), a matrix (each
#'   column a series), a `ts`, a `zoo` or an `xts` object, or a data frame
#'   whose columns are all numeric (each a series). A data frame's column,
#'   such as `prices$close`, is a vector.
#' @param n the window length: one whole number (`14` and `14L` alike) from
#'   `-2147483648` to `2147483647`.
#' @param na what an `NA` in `x` does. `"skip"` (the default): it is left out
#'   of its series, the others are smoothed as if it were not there, and its
#'   own result is `NA`, so that a missing bar does not blank the next
#'   `n + 1` outputs. `"keep"`: it is taken as `NaN`, as the library takes a
#'   missing price, and every output whose window holds it is `NaN`. `NaN`
#'   itself is a value either way.
#' @return The results, of the type and shape of `x` with its attributes:
#'   the same class, `dim` and `dimnames`, `names`, the `ts` times, the
#'   `zoo` or `xts` index and `xts` attributes, a data frame's names and row
#'   names (like TTR's `reclass`). Integer input gives double results.
#' @seealso [hann_weights()] for the weights; [TTR::WMA()] with
#'   `wts = hann_weights(n)` for the same weights, unrounded and without
#'   the lag of two.
#' @examples
#' closes <- as.numeric(EuStockMarkets[, "FTSE"])
#' smoothed <- hann(closes, 14)
#' print(tail(smoothed), digits = 9)
#'
#' # Every column of a multiple time series, keeping its times
#' both <- hann(EuStockMarkets[, c("DAX", "FTSE")], 50)
#'
#' # A gap: left out by default, taken as NaN with na = "keep"
#' gappy <- c(1, 2, NA, 4, 5, 6, 7)
#' hann(gappy, 2)
#' hann(gappy, 2, na = "keep")
#' @export
hann <- function(x, n = 14, na = c("skip", "keep")) {
  n <- window_length(n, "n")
  na <- na_choice(na)
  smooth_series(x, n, skip = na == "skip", threads = thread_count())
}

#' The weights of the Hann window, as the library computes them
#'
#' `hann_weights(n)[j]` multiplies `x[i - 2 - n + j]` in output `i` of
#' [hann()], oldest first, as the Python module gives them and as
#' [TTR::WMA()] and [stats::filter()] (reversed) take them:
#' `w(n), ..., w(1)`, with `w(k) = 1 - cos(d(k) * F)`,
#' `d(k) = floor(360 * k / (n + 1))` whole degrees,
#' `F = 0.017453292519444445` and the cosine from the library's own table of
#' correctly rounded values. Because the degrees are truncated, the weights
#' are slightly asymmetric, and from `n = 360` on the newest ones, whose
#' degrees truncate to 0, are 0.
#'
#' @param n the window length, a whole number as for [hann()].
#' @param normalized `FALSE` (default): the weights as they are. `TRUE`:
#'   each divided by their sum, added newest first (`w(1)` first), as the
#'   library adds them.
#' @return A double vector of `n` weights, oldest first; empty for `n <= 0`,
#'   where the library writes 0.
#' @examples
#' hann_weights(4)            # degrees 288, 216, 144, 72
#' sum(hann_weights(14, normalized = TRUE))
#' @export
hann_weights <- function(n, normalized = FALSE) {
  n <- window_length(n, "n")
  if (!is.logical(normalized) || length(normalized) != 1L || is.na(normalized)) {
    stop("normalized must be TRUE or FALSE, not ", described(normalized), call. = FALSE)
  }
  .Call(C_hann_weights, n, normalized)
}

# The length as an integer, or one line saying why it is refused.
window_length <- function(n, name) {
  if (!is.numeric(n) || is.object(n) || length(n) != 1L || is.na(n) || !is.finite(n) || n != trunc(n)) {
    stop(name, " must be one whole number, such as 14, not ", described(n), call. = FALSE)
  }
  if (n < -2147483648 || n > 2147483647) {
    stop(name, " must be from -2147483648 to 2147483647, not ", format(n, digits = 15), call. = FALSE)
  }
  # -2147483648 is no R integer, but every length below 0 gives the same.
  as.integer(max(n, -2147483647))
}

na_choice <- function(na) {
  if (identical(na, c("skip", "keep"))) {
    return("skip")
  }
  if (!is.character(na) || length(na) != 1L || is.na(na) || !(na %in% c("skip", "keep"))) {
    stop('na must be "skip" or "keep", not ', described(na), call. = FALSE)
  }
  na
}

# A short description of a value refused, for one line.
described <- function(value) {
  if (is.null(value)) {
    return("NULL")
  }
  if (is.object(value)) {
    return(paste0("an object of class ", class(value)[1L]))
  }
  if (is.list(value)) {
    return(paste0("a list of length ", length(value)))
  }
  if (!is.atomic(value)) {
    return(paste0("a ", typeof(value)))
  }
  if (length(value) != 1L) {
    return(paste0("a ", typeof(value), " vector of length ", length(value)))
  }
  if (is.character(value)) {
    return(paste0("the string ", encodeString(value, quote = '"')))
  }
  if (is.nan(value)) {
    return("NaN")
  }
  if (is.na(value)) {
    return("NA")
  }
  format(value, digits = 15)
}

# Threads for a call: the option hann.threads, else half the processors this
# process may run on; at most 2 under R CMD check's limit on cores.
thread_count <- function() {
  threads <- getOption("hann.threads")
  if (!is.null(threads)) {
    if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) || threads != trunc(threads) ||
        threads < 1 || threads > 1024) {
      stop("option hann.threads must be a whole number from 1 to 1024, not ", described(threads), call. = FALSE)
    }
    return(as.integer(threads))
  }
  threads <- (.Call(C_hann_cpus) + 1L) %/% 2L
  limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_", "")
  if (nzchar(limit) && !identical(toupper(limit), "FALSE")) {
    threads <- min(threads, 2L)
  }
  threads
}

# The smoothing itself, for checked arguments; piece_work (tests only) sets
# how much work a piece of a long series holds, NULL for the default.
smooth_series <- function(x, n, skip, threads, piece_work = NULL) {
  if (is.data.frame(x)) {
    columns <- unclass(x)
    for (name in seq_along(columns)) {
      column <- columns[[name]]
      if (!is.numeric(column) || !is.null(dim(column))) {
        label <- if (is.null(names(x)) || !nzchar(names(x)[name])) name else encodeString(names(x)[name], quote = '"')
        stop("x column ", label, " must be numeric, not ", class(column)[1L], call. = FALSE)
      }
    }
    rows <- nrow(x)
  } else {
    if (!is.numeric(x) || !(typeof(x) %in% c("double", "integer"))) {
      stop("x must be numbers (a numeric vector, matrix, ts, zoo, xts or a data frame of numeric columns), not ",
           if (is.object(x)) class(x)[1L] else typeof(x), call. = FALSE)
    }
    if (!is.null(dim(x)) && length(dim(x)) != 2L) {
      stop("x must have one or two dimensions (each column a series), not ", length(dim(x)), call. = FALSE)
    }
    rows <- if (is.null(dim(x))) length(x) else nrow(x)
  }
  if (rows > 2147483647) {
    stop("x has series of ", format(rows, big.mark = ","), " values, more than the library takes (2,147,483,647)",
         call. = FALSE)
  }
  result <- .Call(C_hann_smooth, x, n, skip, threads, if (is.null(piece_work)) NA_real_ else piece_work)
  if (is.integer(result)) {
    stop(beyond_message(x, result[1L], result[2L]), call. = FALSE)
  }
  result
}

# The refusal of the value at row, column (from 1) of x.
beyond_message <- function(x, row, column) {
  if (is.data.frame(x)) {
    label <- names(x)[column]
    place <- if (is.null(label) || !nzchar(label)) {
      sprintf("x[[%d]][%d]", column, row)
    } else {
      sprintf("x$%s[%d]", label, row)
    }
    value <- x[[column]][row]
  } else if (is.null(dim(x))) {
    place <- sprintf("x[%d]", row)
    value <- unclass(x)[row]
  } else {
    label <- colnames(x)[column]
    place <- if (is.null(label) || !nzchar(label)) {
      sprintf("x[%d, %d]", row, column)
    } else {
      sprintf("x[%d, %s]", row, encodeString(label, quote = '"'))
    }
    value <- unclass(x)[row + (column - 1) * nrow(x)]
  }
  if (inherits(x, "zoo") && requireNamespace("zoo", quietly = TRUE)) {
    place <- paste0(place, " (", format(zoo::index(x)[row]), ")")
  }
  text <- sprintf("%.15g", value)
  if (as.numeric(text) != value) text <- sprintf("%.17g", value)
  paste0(place, " is ", text,
         ", beyond single precision (finite values up to 3.4028235e+38 in size, NaN, Inf and -Inf are taken)")
}
