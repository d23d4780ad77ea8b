#!/usr/bin/env bash
# The Python module as a user gets it: installed with pip into a fresh
# virtual environment (Debian's numpy, pytest and setuptools serve; nothing is
# downloaded), tested with pytest, and the pictures script run.
#   python_test.sh BUILD_DIR SOURCE_DIR WORK_DIR PROJECT_VERSION NOT_HANN_LIBRARY
# PROJECT_VERSION is CMake's, for the package's version to be checked against;
# NOT_HANN_LIBRARY is a shared library without Hann, for the loader's errors.
# pytest's temporary folders go under WORK_DIR: in the shared /tmp, other
# pytest runs would delete them while this one uses them.
# Nothing is written into the source tree: pip builds a copy of python/ (with
# the CMakeLists.txt and LICENSE it reads), and no bytecode is written beside
# the tests. Where Debian's python3-setuptools, python3-numpy, python3-pytest
# or python3-venv is missing, the test is skipped (exit status 77) and says why
# (tests/support/needs.sh: a failure under CI=true).
set -euo pipefail
build=$1 source=$2 work=$3 version=$4 not_hann=$5
python=${HANN_PYTHON:-/usr/bin/python3}   # the system Python, which has Debian's packages
export PYTHONDONTWRITEBYTECODE=1

source "$(dirname "${BASH_SOURCE[0]}")/../support/needs.sh"
for module in setuptools numpy pytest venv ensurepip; do
  if ! "$python" -c "import $module" 2> /dev/null; then
    skip_test "$python has no $module (Debian package python3-${module/ensurepip/venv})"
  fi
done

rm -rf "$work"
mkdir -p "$work/source"
cp -R "$source/python" "$work/source/python"
rm -rf "$work/source/python/build" "$work/source/python"/*.egg-info
cp "$source/CMakeLists.txt" "$source/LICENSE" "$work/source/"
"$python" -m venv --system-site-packages "$work/venv"
# Build isolation would fetch setuptools from the network; Debian's serves instead.
HANN_LIBRARY="$build/libhann.so" "$work/venv/bin/pip" install --quiet --no-index --no-build-isolation \
  "$work/source/python"
cd "$work"
HANN_SMOOTH="$build/hann-smooth" HANN_PROJECT_VERSION="$version" HANN_NOT_HANN_LIBRARY="$not_hann" \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider --basetemp="$work/pytest" "$source/python/tests"
if ! "$work/venv/bin/python" -c "import matplotlib" 2> /dev/null; then
  skip_part "no matplotlib (Debian package python3-matplotlib): the pictures script"
else
  "$work/venv/bin/python" "$source/examples/plot.py" --output-dir "$work/pictures"
  for picture in ftse-hann.png hann-weights.png hann-response.png; do
    [ -s "$work/pictures/$picture" ] || { echo "python: $picture was not drawn" >&2; exit 1; }
  done
fi
end_skipped_parts
