# Cross-compiles for 32-bit x86 Linux with Debian's g++-i686-linux-gnu. The
# programs are linked statically, so that they need no i386 libraries at run
# time; they run natively where the machine runs 32-bit x86 programs, else
# under qemu-i386 (Debian: qemu-user). SSE2 arithmetic (-msse2 -mfpmath=sse)
# comes from the project's target options (cmake/TargetOptions.cmake).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
# Other libraries (libacl, libattr) from Debian's i386 packages, headers from
# /usr/include after the cross C library's own, as for 64-bit ARM.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu /)
string(APPEND CMAKE_C_FLAGS_INIT " -idirafter /usr/include")
string(APPEND CMAKE_CXX_FLAGS_INIT " -idirafter /usr/include")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# find_library takes static archives only (set after the platform's defaults).
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/static-libraries.cmake)

# Whether this machine runs a 32-bit x86 program itself: a static one,
# compiled and run once per build folder (not in CMake's own test projects).
# HANN_I386_EMULATOR=/usr/bin/qemu-i386 given at the first configure takes
# qemu even where the machine would run them.
get_property(hann_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT hann_in_try_compile AND NOT DEFINED CACHE{HANN_I386_EMULATOR})
  set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/hann-i386-probe)
  file(WRITE ${probe}.c "int main(void) { return 0; }\n")
  execute_process(COMMAND ${CMAKE_C_COMPILER} -static -o ${probe} ${probe}.c
                  RESULT_VARIABLE compiled ERROR_VARIABLE compile_errors)
  if(NOT compiled EQUAL 0)
    message(FATAL_ERROR "hann: ${CMAKE_C_COMPILER} cannot build a static 32-bit program: ${compile_errors}")
  endif()
  execute_process(COMMAND ${probe} RESULT_VARIABLE ran OUTPUT_QUIET ERROR_QUIET)
  # A program that ran may have run under qemu-i386 all the same, through
  # binfmt_misc (which takes 32-bit programs before the kernel's own loader).
  set(binfmt /proc/sys/fs/binfmt_misc/qemu-i386)
  set(through_binfmt "")
  if(EXISTS ${binfmt})
    file(STRINGS ${binfmt} through_binfmt LIMIT_COUNT 1)
  endif()
  if(ran STREQUAL "0" AND NOT through_binfmt STREQUAL "enabled")
    set(emulator "")
  else()
    if(ran STREQUAL "0")
      set(ran "it ran through binfmt_misc's qemu-i386")
    endif()
    find_program(HANN_QEMU_I386 NAMES qemu-i386 qemu-i386-static)
    if(NOT HANN_QEMU_I386)
      message(FATAL_ERROR "hann: this machine runs no 32-bit x86 program (${ran}) and has no qemu-i386 (Debian: qemu-user)")
    endif()
    set(emulator ${HANN_QEMU_I386})
    message(STATUS "hann: 32-bit x86 programs do not run natively here (${ran})")
  endif()
  set(HANN_I386_EMULATOR "${emulator}" CACHE STRING
    "What runs the 32-bit x86 programs (empty: the machine itself), as the toolchain file found")
endif()
if(HANN_I386_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HANN_I386_EMULATOR})
endif()
get_property(hann_said_how GLOBAL PROPERTY HANN_I386_SAID_HOW)  # once, though CMake reads this file twice
if(NOT hann_in_try_compile AND NOT hann_said_how)
  set_property(GLOBAL PROPERTY HANN_I386_SAID_HOW TRUE)
  if(HANN_I386_EMULATOR)
    message(STATUS "hann: the 32-bit x86 programs run under ${HANN_I386_EMULATOR}")
  else()
    message(STATUS "hann: the 32-bit x86 programs run natively")
  endif()
endif()
