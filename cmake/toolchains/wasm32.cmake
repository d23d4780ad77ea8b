# Cross-compiles to WebAssembly (wasm32) with Debian's clang-14 and wasm-ld-14
# (lld-14), against Debian's wasi-libc and libc++-14-dev-wasm32 in /usr. The
# modules import nothing from WASI: hann.wasm links no C library code that
# would, and hann-csv.wasm uses none that does (src/wasm.cmake checks both).
set(CMAKE_SYSTEM_NAME Generic)  # CMake 3.25 has no WASI platform of its own
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_SYSROOT /usr)
# Test programs of CMake's checks are compiled, not linked: a module has no main.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
