# Cross-compiles for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu,
# against its C library in /usr/aarch64-linux-gnu. Programs built here run
# under qemu-aarch64 (Debian: qemu-user), which finds the target's loader and
# libraries there.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(HANN_AARCH64_ROOT /usr/aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Other libraries come from Debian's arm64 packages (dpkg --add-architecture
# arm64; libacl1-dev:arm64, say): their files in /usr/lib/aarch64-linux-gnu,
# their headers, which every architecture shares, in /usr/include, searched
# only after the cross C library's own.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${HANN_AARCH64_ROOT} /)
string(APPEND CMAKE_C_FLAGS_INIT " -idirafter /usr/include")
string(APPEND CMAKE_CXX_FLAGS_INIT " -idirafter /usr/include")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(HANN_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
# The cross C library first, whose loader qemu takes from the -L folder: the
# arm64 packages bring a C library of their own, which must not be mixed
# with that loader (threads hang).
set(CMAKE_CROSSCOMPILING_EMULATOR ${HANN_QEMU_AARCH64} -L ${HANN_AARCH64_ROOT} -E LD_LIBRARY_PATH=/lib)
