#' hann: a Hann-weighted moving average with the bits of the hann library
#'
#' [hann()] smooths series with the hann library's own Hann-weighted moving
#' average; [hann_weights()] gives its weights. The library is linked in, as
#' the project's CMake builds it, so that R gives the bits of the library on
#' a chart, of `hann-smooth` and of the other front ends.
#'
#' Options: `hann.threads`, the threads of a call (see [hann()]).
#' @keywords internal
#' @docType package
#' @name hann-package
#' @useDynLib hann, .registration = TRUE, .fixes = "C_"
NULL
