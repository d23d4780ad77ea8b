# The WebAssembly build, included by src/CMakeLists.txt in place of the shared
# library when the target is wasm32 (cmake/toolchains/wasm32.cmake):
#
#   hann.wasm        the library with the SIMD128 kernel
#   hann-plain.wasm  the same without SIMD, for engines that do not take it
#   npm/             the npm package of js/, staged with the two modules
#   hann-csv.wasm    hann-smooth's reader and smoother, for the chart page
#
# Each module imports nothing, has no start function and exports `memory`,
# its functions and the linker's `__heap_base`; the host owns every byte from
# `__heap_base` up and grows `memory` itself. The stack comes first, below
# the constants, so that running off it traps instead of overwriting them.

# The SIMD build uses hann_core as src/CMakeLists.txt defines it, plus the
# SIMD128 kernel; the plain build compiles the same sources without SIMD, in
# which the kernel's file is empty.
target_sources(hann_core PRIVATE kernel_wasm_simd128.cpp)
get_target_property(hann_core_sources hann_core SOURCES)
add_library(hann_core_plain STATIC ${hann_core_sources})
target_include_directories(hann_core_plain PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(hann_core PUBLIC -msimd128)

set(hann_wasm_stack_bytes 65536)  # Hann uses at most 16 KB of it
set(hann_wasm_link_options
  -nostartfiles -Wl,--no-entry -Wl,--stack-first -Wl,-z,stack-size=${hann_wasm_stack_bytes}
  -Wl,--export=__heap_base -Wl,--strip-all)

# hann_wasm_module(NAME CORE): NAME.wasm exporting Hann, from CORE.
function(hann_wasm_module name core)
  add_executable(${name} hann.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(${name} PRIVATE HANN_BUILDING_LIBRARY)
  target_link_libraries(${name} PRIVATE ${core})
  # No C++ runtime; the C library only for what the compiler calls (memcpy,
  # memset), none of which imports anything.
  target_link_options(${name} PRIVATE -nostdlib++ -Wl,--export=Hann ${hann_wasm_link_options})
  set_target_properties(${name} PROPERTIES SUFFIX .wasm RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()
hann_wasm_module(hann hann_core)
hann_wasm_module(hann-plain hann_core_plain)

foreach(target hann hann-plain hann_core hann_core_plain)
  hann_target_options(${target})
  # WebAssembly has no floating-point exceptions or status flags, so clang
  # refuses -ftrapping-math there: nothing to keep intact.
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -fno-trapping-math)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden)
endforeach()

# The npm package of js/, staged with the two modules, the library's header
# (the contract that js/README.md points to) and the types for require()
# as `npm pack` takes it.
file(READ ${PROJECT_SOURCE_DIR}/js/package.json hann_npm_manifest)
string(JSON hann_npm_version GET "${hann_npm_manifest}" version)
if(NOT hann_npm_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "js/package.json has version ${hann_npm_version}, the project ${PROJECT_VERSION}")
endif()
set(hann_npm_dir ${PROJECT_BINARY_DIR}/npm)
set(hann_npm_files index.js index.cjs index.d.ts package.json README.md LICENSE)
set(hann_npm_outputs ${hann_npm_dir}/hann.wasm ${hann_npm_dir}/hann-plain.wasm ${hann_npm_dir}/hann.h
  ${hann_npm_dir}/index.d.cts)
set(hann_npm_copies)
foreach(file IN LISTS hann_npm_files)
  list(APPEND hann_npm_outputs ${hann_npm_dir}/${file})
  list(APPEND hann_npm_copies COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/js/${file} ${hann_npm_dir}/${file})
endforeach()
list(TRANSFORM hann_npm_files PREPEND ${PROJECT_SOURCE_DIR}/js/ OUTPUT_VARIABLE hann_npm_sources)
add_custom_command(OUTPUT ${hann_npm_outputs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${hann_npm_dir}
  ${hann_npm_copies}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:hann> $<TARGET_FILE:hann-plain> ${PROJECT_SOURCE_DIR}/include/hann.h
    ${hann_npm_dir}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/js/index.d.ts -DOUTPUT=${hann_npm_dir}/index.d.cts
    -P ${PROJECT_SOURCE_DIR}/cmake/NpmCommonJsTypes.cmake
  DEPENDS ${hann_npm_sources} ${PROJECT_SOURCE_DIR}/include/hann.h ${PROJECT_SOURCE_DIR}/cmake/NpmCommonJsTypes.cmake
    hann hann-plain
  COMMENT "Staging the npm package in ${hann_npm_dir}")
add_custom_target(hann_npm ALL DEPENDS ${hann_npm_outputs})

# The tests compare with the native build's library and hann-smooth, which
# scripts/test.sh builds first.
set(HANN_NATIVE_BUILD ${PROJECT_SOURCE_DIR}/build/native CACHE PATH
  "The native build whose libhann.so and hann-smooth the WebAssembly tests compare with")
find_program(HANN_NODE node REQUIRED)
add_test(NAME js_package COMMAND ${HANN_NODE} --test ${PROJECT_SOURCE_DIR}/js/tests/)
set_tests_properties(js_package PROPERTIES TIMEOUT 600
  ENVIRONMENT "HANN_JS_PACKAGE=${hann_npm_dir};HANN_NATIVE_LIBRARY=${HANN_NATIVE_BUILD}/libhann.so")

# hann-csv.wasm: hann-smooth's reader and smoother (hann_smooth_core, as
# tools/hann-smooth builds it; the program itself is not built) with the glue
# of web/csv, linked with the plain library so that every engine runs it.
add_subdirectory(${PROJECT_SOURCE_DIR}/tools/hann-smooth ${PROJECT_BINARY_DIR}/tools/hann-smooth EXCLUDE_FROM_ALL)
include(CheckCXXSourceCompiles)
check_cxx_source_compiles([[
#include <charconv>
float f(const char* s, const char* e) { float v = 0; std::from_chars(s, e, v, std::chars_format::general); return v; }
int main() { return 0; }]] HANN_HAVE_FROM_CHARS_FLOAT)
if(NOT HANN_HAVE_FROM_CHARS_FLOAT)
  target_compile_options(hann_smooth_core PRIVATE -include ${PROJECT_SOURCE_DIR}/web/csv/from_chars_float.h)
endif()
target_compile_options(hann_smooth_core PRIVATE -fno-trapping-math)
add_executable(hann-csv ${PROJECT_SOURCE_DIR}/web/csv/hann_csv.cpp hann.cpp)
target_compile_definitions(hann-csv PRIVATE HANN_BUILDING_LIBRARY)
target_link_libraries(hann-csv PRIVATE hann_smooth_core hann_core_plain)
hann_target_options(hann-csv)
target_compile_options(hann-csv PRIVATE -fno-trapping-math)
target_link_options(hann-csv PRIVATE ${hann_wasm_link_options})
set_target_properties(hann-csv PROPERTIES SUFFIX .wasm RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

# The chart page in Debian's Chromium, with the packages of web/package-lock.json.
find_program(HANN_NPM npm REQUIRED)
add_test(NAME web_npm_ci COMMAND ${HANN_NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/web)
set_tests_properties(web_npm_ci PROPERTIES FIXTURES_SETUP web_packages TIMEOUT 600)
add_test(NAME web_page COMMAND ${HANN_NODE} --test ${PROJECT_SOURCE_DIR}/web/tests/)
set_tests_properties(web_page PROPERTIES FIXTURES_REQUIRED web_packages TIMEOUT 600 ENVIRONMENT
  "HANN_WASM_BUILD=${PROJECT_BINARY_DIR};HANN_NATIVE_BUILD=${HANN_NATIVE_BUILD};HANN_NATIVE_LIBRARY=${HANN_NATIVE_BUILD}/libhann.so;HANN_WEB_TEST_OUTPUT=${PROJECT_BINARY_DIR}")

# The package in apps: built by Vite, esbuild and webpack and opened in
# Chromium; in server routes built by Next.js and Vite's SSR build, started on
# 127.0.0.1; type-checked by tsc; with the packages of
# tests/npm-apps/package-lock.json.
add_test(NAME npm_apps_ci COMMAND ${HANN_NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/npm-apps)
set_tests_properties(npm_apps_ci PROPERTIES FIXTURES_SETUP npm_apps_packages TIMEOUT 600)
add_test(NAME npm_apps COMMAND ${HANN_NODE} --test ${PROJECT_SOURCE_DIR}/tests/npm-apps/)
set_tests_properties(npm_apps PROPERTIES FIXTURES_REQUIRED npm_apps_packages TIMEOUT 600
  ENVIRONMENT "HANN_JS_PACKAGE=${hann_npm_dir};HANN_NATIVE_LIBRARY=${HANN_NATIVE_BUILD}/libhann.so")
