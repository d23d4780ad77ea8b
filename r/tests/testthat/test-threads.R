# Threads give the bits of one thread; a long call stops at an interrupt.

test_that("many series on threads give the bits of each alone", {
  set.seed(7)
  panel <- matrix(1000 + cumsum(rnorm(2000 * 40)), nrow = 2000)
  panel[sample(length(panel), 300)] <- NA
  for (n in c(3, 200)) {
    one <- hann:::smooth_series(panel, as.integer(n), skip = TRUE, threads = 1L)
    expect_identical(hann:::smooth_series(panel, as.integer(n), skip = TRUE, threads = 4L), one)
    for (j in c(1, 17, 40)) expect_identical(one[, j], hann(panel[, j], n))
  }
})

test_that("half the processors by default, and at most 2 under R CMD check's limit", {
  old <- options(hann.threads = NULL)
  limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_", NA)
  on.exit({
    options(old)
    if (is.na(limit)) Sys.unsetenv("_R_CHECK_LIMIT_CORES_") else Sys.setenv("_R_CHECK_LIMIT_CORES_" = limit)
  })
  cpus <- .Call(hann:::C_hann_cpus)
  Sys.unsetenv("_R_CHECK_LIMIT_CORES_")
  expect_identical(hann:::thread_count(), (cpus + 1L) %/% 2L)
  Sys.setenv("_R_CHECK_LIMIT_CORES_" = "TRUE")
  expect_identical(hann:::thread_count(), min((cpus + 1L) %/% 2L, 2L))
})

test_that("an interrupt stops a long call", {
  # A child R runs a call of some minutes and is sent SIGINT once it has
  # started; it must stop well within the call's time.
  script <- tempfile(fileext = ".R")
  log <- tempfile(fileext = ".log")
  on.exit(unlink(c(script, log)))
  writeLines(c(
    "library(hann)",
    "options(hann.threads = 2)",
    "x <- rep(c(1, 2, 3, 5), 2.5e6)",
    "cat('started\\n'); flush(stdout())",
    "started <- Sys.time()",
    "outcome <- tryCatch({ hann(x, 3e6); 'finished' }, interrupt = function(e) 'interrupted')",
    "cat(outcome, format(as.numeric(Sys.time() - started, units = 'secs')), '\\n')"
  ), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  library_path <- paste(.libPaths(), collapse = .Platform$path.sep)
  pid_file <- tempfile()
  on.exit(unlink(pid_file), add = TRUE)
  file.create(log)  # before the child's shell opens it
  system2("sh", c("-c", shQuote(sprintf("R_LIBS=%s %s %s > %s 2>&1 & echo $! > %s", shQuote(library_path),
                                        shQuote(rscript), shQuote(script), shQuote(log), shQuote(pid_file)))))
  pid <- as.integer(readLines(pid_file))
  waited <- 0
  while (!any(grepl("started", readLines(log, warn = FALSE))) && waited < 60) {
    Sys.sleep(0.1)
    waited <- waited + 0.1
  }
  Sys.sleep(1)
  tools::pskill(pid, tools::SIGINT)
  waited <- 0
  while (!any(grepl("interrupted|finished|Error", readLines(log, warn = FALSE))) && waited < 30) {
    Sys.sleep(0.1)
    waited <- waited + 0.1
  }
  tools::pskill(pid, tools::SIGKILL)
  outcome <- readLines(log, warn = FALSE)
  expect_match(paste(outcome, collapse = "\n"), "interrupted")
})
