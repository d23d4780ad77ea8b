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

# Whether this machine runs 32-bit x86 programs itself, as
# scripts/runs-i386.sh tells (HANN_I386=emulated forces qemu), once per build
# folder and not in CMake's own test projects. HANN_I386_EMULATOR given at
# the first configure (/usr/bin/qemu-i386, or empty) decides instead.
get_property(hann_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT hann_in_try_compile AND NOT DEFINED CACHE{HANN_I386_EMULATOR})
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../../scripts/runs-i386.sh
    RESULT_VARIABLE runs_i386 OUTPUT_VARIABLE i386_way OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(runs_i386 EQUAL 0)
    set(emulator "")
  elseif(runs_i386 EQUAL 1)
    find_program(HANN_QEMU_I386 NAMES qemu-i386 qemu-i386-static)
    if(NOT HANN_QEMU_I386)
      message(FATAL_ERROR "hann: ${i386_way}, and there is no qemu-i386 (Debian: qemu-user)")
    endif()
    set(emulator ${HANN_QEMU_I386})
  else()
    message(FATAL_ERROR "hann: scripts/runs-i386.sh could not tell: ${i386_way}")
  endif()
  set(HANN_I386_EMULATOR "${emulator}" CACHE STRING
    "What runs the 32-bit x86 programs (empty: the machine itself), as scripts/runs-i386.sh found")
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
