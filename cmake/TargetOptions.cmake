# hann_target_options(TARGET...): the options every target of this project is
# compiled with, set on the targets themselves so that they come after, and
# win over, whatever CMAKE_<LANG>_FLAGS a parent project uses.
#
# The output is defined to the bit, so the compiler may not reassociate or
# fuse floating-point operations, nor assume that NaN, infinity or signed
# zeros do not occur, and 32-bit x86 must do double arithmetic in SSE2 rather
# than in 80-bit x87 registers. These are GCC's and Clang's options; any other
# compiler is refused rather than trusted to give the same bits.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$" OR NOT CMAKE_C_COMPILER_ID MATCHES "^(GNU|Clang)$")
  message(FATAL_ERROR
    "hann builds with GCC or Clang only (MinGW-w64 for Windows): its floating-point options, which make "
    "every build give the same bits, are theirs. This is ${CMAKE_CXX_COMPILER_ID}.")
endif()

set(hann_exact_floating_point
  -ffp-contract=off -fno-fast-math -fno-unsafe-math-optimizations -fno-associative-math
  -fno-reciprocal-math -fno-finite-math-only -fsigned-zeros -ftrapping-math)
# The target's architecture, asked of the compiler itself, once: HANN_TARGET_ARCH
# is x86_32, x86_64, aarch64, wasm32 or other. The code reads what follows from it
# through the definitions that src/CMakeLists.txt sets.
include(CheckCXXSourceCompiles)
set(HANN_TARGET_ARCH other)
foreach(arch_and_macro IN ITEMS "x86_32:__i386__" "x86_64:__x86_64__" "aarch64:__aarch64__" "wasm32:__wasm32__")
  string(REPLACE ":" ";" arch_and_macro "${arch_and_macro}")
  list(GET arch_and_macro 0 arch)
  list(GET arch_and_macro 1 macro)
  check_cxx_source_compiles("#if !defined(${macro})\n#error not ${arch}\n#endif\nint main() { return 0; }"
                            HANN_TARGET_IS_${arch})
  if(HANN_TARGET_IS_${arch})
    set(HANN_TARGET_ARCH ${arch})
    break()
  endif()
endforeach()
if(HANN_TARGET_ARCH STREQUAL "x86_32")
  list(APPEND hann_exact_floating_point -msse2 -mfpmath=sse)
endif()

function(hann_target_options)
  foreach(target IN LISTS ARGN)
    target_compile_features(${target} PRIVATE cxx_std_17)
    set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
    target_compile_options(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:C,CXX>:${hann_exact_floating_point};-Wall;-Wextra;-Wshadow>"
      # No build folder may leak into a binary: the same commit builds to the same bytes.
      "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.;-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
    if(HANN_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:-Werror>")
    endif()
    if(HANN_SANITIZE)
      target_compile_options(${target} PRIVATE
        "$<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=address,undefined;-fno-sanitize-recover=all;-fno-omit-frame-pointer>")
      target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
    if(HANN_FUZZ)
      # Coverage for the fuzzers in everything they call; the fuzz targets link libFuzzer itself.
      target_compile_options(${target} PRIVATE
        "$<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=fuzzer-no-link,address,undefined;-fno-sanitize-recover=all>")
      target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
  endforeach()
endfunction()
