#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (as root, or through
# sudo), and nothing that is already there.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then exec sudo bash "$0" "$@"; fi

packages=(
  cmake make g++ binutils                           # the native build
  googletest libgtest-dev libmpfr-dev               # tests; GoogleTest's source for MinGW
  libbenchmark-dev                                  # benchmarks
  g++-mingw-w64-i686 g++-mingw-w64-x86-64           # the Windows DLLs
  wine wine64 wine32:i386                           # running the Windows builds
  pkg-config time                                   # the installed-package test; peak memory
  clang-14 libfuzzer-14-dev libclang-rt-14-dev      # fuzzing
  llvm-14                                           # llvm-dlltool: an import library from hann.def
  python3-numpy python3-pytest python3-setuptools   # the Python module and its tests
  python3-wheel python3-venv python3-pip
  python3-pandas python3-matplotlib                 # pandas round trip; the pictures
  python3-dask python3-distributed                  # the module on a cluster
  python3-scipy                                     # pandas' windowed means, for the Python benchmark
  lld-14 wasi-libc libc++-14-dev-wasm32             # the WebAssembly modules (with clang-14)
  libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32
  nodejs chromium                                   # the npm package's tests; the chart page's browser test
  postgresql-15 postgresql-server-dev-15            # the PostgreSQL extension (PGXS) and its tests in
  postgresql-common                                 # a throwaway cluster (pg_virtualenv)
  python3-mypy                                      # the Python module's type hints, as a user's checker reads them
  python3-xarray python3-numba openssl              # the Python module with xarray; numba; the TLS cluster test
  python3-dev                                       # the Python module's optional C extension for small calls
  g++-aarch64-linux-gnu qemu-user                   # 64-bit ARM Linux, cross-built and tested under qemu
  g++-i686-linux-gnu                                # 32-bit Linux programs that load the 32-bit DLL (win32-pe), under qemu-i386 where needed
  debootstrap debian-archive-keyring                # Debian's arm64 Python for the module's tests there
  libacl1-dev libattr1-dev acl attr                 # hann-smooth -o keeps ACLs and xattrs; their tests
  strace                                            # hann-smooth -o tests: a new file's modes in order, SIGPIPE at each call
  libacl1-dev:arm64 libattr1-dev:arm64              # the same for hann-smooth on 64-bit ARM
  g++-i686-linux-gnu libacl1-dev:i386 libattr1-dev:i386  # the win32-pe preset: hann.dll under the PE loader, 32-bit Linux
  dpkg-dev lintian                                  # the distribution preset's flags; the Debian packages and their check
  libstdc++6:arm64                                  # dpkg-shlibdeps for the arm64 package of hann-smooth
  r-base-core r-base-dev                            # the R package (r/), built and checked with R CMD check
  r-cran-xts r-cran-zoo r-cran-ttr r-cran-testthat  # its classes, TTR for the benchmark, its tests
  r-cran-quantmod r-cran-roxygen2                   # the R picture (chartSeries); r/man from r/R
)
# npm comes with the machine's Node.js; Debian's own Node.js needs its npm package.
command -v npm > /dev/null || packages+=(npm)

# 32-bit Wine needs the i386 architecture, and hann-smooth on 64-bit ARM the
# arm64 one (for its libraries; the cross compiler brings its own C library).
added_architecture=no
for architecture in i386 arm64; do
  if ! dpkg --print-foreign-architectures | grep -qx "$architecture"; then
    dpkg --add-architecture "$architecture"
    added_architecture=yes
  fi
done

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ] && [ "$added_architecture" = no ]; then
  echo "install-deps: everything is installed"
else
  echo "install-deps: installing ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

# Which way 32-bit code runs here. Nothing is registered with the kernel for
# it: where the machine runs no 32-bit code, the win32-pe preset names
# qemu-i386 as its emulator itself, and Wine's 32-bit programs are not run.
echo "install-deps: $(bash "$(dirname "$0")/runs-i386.sh" || true)"
