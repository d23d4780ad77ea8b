#!/usr/bin/env bash
# The R package (r/) as a user gets it, against this build's library and
# hann-smooth:
#   r_test.sh tests SOURCE_DIR BUILD_DIR PROJECT_VERSION
#     installs it into a library of its own and runs its testthat tests;
#     checks that man/ and NAMESPACE are what roxygen2 makes of the comments
#     in R/, that DESCRIPTION has the project's version, and that
#     examples/plot.R draws its picture (into BUILD_DIR/r-tests)
#   r_test.sh check SOURCE_DIR BUILD_DIR PROJECT_VERSION
#     R CMD build, then R CMD check --as-cran without a network, which must
#     find no ERROR, WARNING or NOTE that the package could fix
# Everything is written under BUILD_DIR/r-MODE: the package is copied there
# first, since R CMD INSTALL and R CMD build write beside its sources.
# Without R or a package the tests need, the test is skipped (77) and says
# why, but under CI=true that is a failure.
set -euo pipefail
mode=$1 source=$2 build=$3 version=$4
work=$build/r-$mode

missing=()
command -v R > /dev/null || missing+=("R (r-base-core, r-base-dev)")
if [ ${#missing[@]} -eq 0 ]; then
  for package in testthat xts zoo TTR roxygen2 quantmod; do
    R --vanilla --slave -e "quit(status = !requireNamespace('$package', quietly = TRUE))" > /dev/null 2>&1 ||
      missing+=("the R package $package (r-cran-${package,,})")
  done
fi
if [ ${#missing[@]} -ne 0 ]; then
  echo "r_test: skipped, for want of: ${missing[*]}"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi

rm -rf "$work"
mkdir -p "$work/library"
cp -R "$source/r" "$work/hann"
# What a user's own R CMD INSTALL in r/ may have left there.
(cd "$work/hann" && sh ./cleanup)
export HANN_ROOT=$source HANN_PIC=$build/libhann_pic.a
export HANN_SMOOTH=$build/hann-smooth HANN_EXAMPLE_CSV=$source/examples/eu-stock-markets.csv
# The user's own R settings and site library stay out of it.
export R_LIBS_USER=$work/library R_PROFILE_USER=/dev/null R_ENVIRON_USER=/dev/null
cd "$work"

described=$(sed -n 's/^Version: *//p' hann/DESCRIPTION)
if [ "$described" != "$version" ]; then
  echo "r_test: r/DESCRIPTION has Version: $described, the project is $version"
  exit 1
fi

if [ "$mode" = tests ]; then
  R CMD INSTALL --no-test-load --library="$work/library" hann > install.log 2>&1 || { cat install.log; exit 1; }
  R_LIBS="$work/library" Rscript --vanilla -e '
    testthat::test_dir("hann/tests/testthat", package = "hann", load_package = "installed",
                       stop_on_failure = TRUE, reporter = testthat::SummaryReporter$new(show_praise = FALSE))'
  # man/ and NAMESPACE from the comments in R/, without compiling anything.
  cp -R "$source/r" roxygen
  Rscript --vanilla -e 'roxygen2::roxygenise("roxygen", roclets = c("rd", "namespace"), load_code = "source")' \
    > roxygen.log 2>&1 || { cat roxygen.log; exit 1; }
  if ! diff -r "$source/r/man" roxygen/man || ! diff "$source/r/NAMESPACE" roxygen/NAMESPACE; then
    echo "r_test: r/man or r/NAMESPACE differs from what roxygen2 makes of r/R (see docs/r.md to remake them)"
    exit 1
  fi
  # The picture's script, and the lines of it that docs/r.md shows.
  mkdir pictures
  (cd "$source" && R_LIBS="$work/library" Rscript --vanilla examples/plot.R --output-dir "$work/pictures")
  [ -s pictures/ftse-hann-r.png ] || { echo "r_test: examples/plot.R drew no ftse-hann-r.png"; exit 1; }
  shown=$(awk '/^## A picture/ { picture = 1 } picture && /^```r$/ { code = 1; next }
               code && /^```$/ { exit } code' "$source/docs/r.md")
  while IFS= read -r line; do
    grep -qxF -- "$line" "$source/examples/plot.R" ||
      { echo "r_test: docs/r.md shows a line that examples/plot.R does not have: $line"; exit 1; }
  done <<< "$shown"
  echo "r_test: the package's tests pass, its help is its comments', and examples/plot.R draws"
  exit 0
fi

# R CMD check --as-cran, without the checks that need a network (CRAN's
# incoming checks, the clock against a time server), LaTeX (the PDF manual)
# or HTML Tidy. Its one WARNING that the package cannot fix is that of a
# machine without devscripts' checkbashisms, whose recommends are large:
# configure and cleanup run under Debian's /bin/sh, dash, which has no bash.
R CMD build --no-manual hann > build.log 2>&1 || { cat build.log; exit 1; }
tarball=hann_$version.tar.gz
export _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_CRAN_INCOMING_=false _R_CHECK_SYSTEM_CLOCK_=false
export _R_CHECK_RD_VALIDATE_RD2HTML_=false
R CMD check --as-cran --no-manual "$tarball" > check.log 2>&1 || true
log=hann.Rcheck/00check.log
status=$(grep '^Status:' "$log" || echo "Status: none")
if [ "$status" = "Status: 1 WARNING" ] && ! command -v checkbashisms > /dev/null &&
   grep -q "^A complete check needs the 'checkbashisms' script" "$log"; then
  status="Status: OK"
  echo "r_test: the WARNING that this machine has no checkbashisms (devscripts) is not the package's"
fi
if [ "$status" != "Status: OK" ]; then
  cat check.log
  for output in hann.Rcheck/00install.out hann.Rcheck/tests/testthat.Rout.fail; do
    if [ -f "$output" ]; then tail -40 "$output"; fi
  done
  echo "r_test: R CMD check --as-cran ended in $status, not OK ($work/$log)"
  exit 1
fi
echo "r_test: R CMD check --as-cran: no ERROR, WARNING or NOTE of the package's"
