#!/usr/bin/env bash
# The Python module on 64-bit ARM: Debian's arm64 Python with its numpy,
# pandas, dask, matplotlib and pytest, in a root that debootstrap makes
# (downloaded once into the build folder, the archive's signatures checked,
# the packages unpacked without running their scripts), run under qemu
# against the arm64 library and hann-smooth, by the same test as natively
# (python_test.sh).
#   python_arm64_test.sh BUILD_DIR SOURCE_DIR WORK_DIR PROJECT_VERSION NOT_HANN_LIBRARY -- EMULATOR...
set -euo pipefail
build=$1 source=$2 work=$3 version=$4 not_hann=$5
shift 6
emulator=("$@")
root=$build/python-arm64-root
packages=python3,python3-numpy,python3-pytest,python3-pandas,python3-setuptools,python3-wheel,python3-venv
packages+=,python3-pip,python3-matplotlib,python3-dask,python3-distributed

source "$(dirname "${BASH_SOURCE[0]}")/../support/needs.sh"
if [ ! -e "$root/.unpacked" ]; then
  need debootstrap debootstrap
  # debootstrap makes the root's device nodes and owners, which only root may.
  [ "$(id -u)" = 0 ] || skip_test "debootstrap needs root to make the arm64 root (made once, in $root)"
  rm -rf "$root"
  # The first stage only: it downloads and checks; the second would run arm64
  # programs in a chroot, which needs qemu registered with the kernel.
  debootstrap --arch=arm64 --foreign --variant=minbase --include="$packages" bookworm "$root" \
    > "$build/python-arm64-root.log" 2>&1 ||
    { tail -n 20 "$build/python-arm64-root.log" >&2; echo "python_arm64: debootstrap failed" >&2; exit 1; }
  for package in "$root"/var/cache/apt/archives/*.deb; do dpkg-deb -x "$package" "$root"; done
  touch "$root/.unpacked"
fi

# Programs that a test starts (a Python of its own, a virtual environment's,
# hann-smooth) start through wrappers that run them under qemu; Python takes
# the wrapper's path for sys.executable (-0), so a child or a virtual
# environment finds the wrapper too. BLAS is where its alternative would point.
rm -rf "$work"
mkdir -p "$work/bin" "$work/build"
cat > "$work/bin/python3" <<WRAPPER
#!/bin/sh
exec ${emulator[0]} -L "$root" -0 "\$0" -E PYTHONHOME=/usr \\
  -E LD_LIBRARY_PATH=/usr/lib/aarch64-linux-gnu/blas:/usr/lib/aarch64-linux-gnu/lapack "$root/usr/bin/python3" "\$@"
WRAPPER
cat > "$work/build/hann-smooth" <<WRAPPER
#!/bin/sh
exec ${emulator[*]} "$build/hann-smooth" "\$@"
WRAPPER
chmod +x "$work/bin/python3" "$work/build/hann-smooth"
ln -s "$build/libhann.so" "$work/build/libhann.so"
[ "$("$work/bin/python3" -c 'import platform; print(platform.machine())')" = aarch64 ] ||
  { echo "python_arm64: the Python under qemu is not aarch64" >&2; exit 1; }
# Tests that cannot run here, all run natively: qemu 7.2 fails its own
# assertions in a child forked from a process with threads
# (qemu_plugin_vcpu_init_hook, cpu_exec); the cluster tests read the servers'
# sockets in /proc, which qemu finds under the root's empty /proc first; and
# the C extension would be built by the machine's own compiler, for x86-64;
# and the wrapper's own -E LD_LIBRARY_PATH overrides the one through which
# the loader's search is shown to find libhann.so.1.
skipped=(test_a_forked_child_smooths_on_threads_of_its_own
  test_the_cluster_recipe_of_the_docs_gives_the_bits_of_smooth_by_on_every_run
  test_the_tls_recipe_of_the_docs_runs_and_refuses_a_client_without_a_certificate
  test_the_c_extension_is_built_where_a_compiler_is_and_the_module_works_without_one
  test_without_a_copy_of_its_own_the_module_loads_libhann_so_1_through_the_loaders_search)
expression=$(printf ' and not %s' "${skipped[@]}")
export PYTEST_ADDOPTS="-k '${expression# and }'"
HANN_PYTHON=$work/bin/python3 bash "$source/tests/python/python_test.sh" "$work/build" "$source" "$work/test" \
  "$version" "$not_hann"
