# Shared part of the MinGW-w64 toolchain files; HANN_MINGW_TRIPLET names the target.
set(CMAKE_C_COMPILER ${HANN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HANN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${HANN_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${HANN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs run on a clean Windows from a folder that holds nothing else:
# the toolchain's runtime (libgcc, libstdc++, winpthread) is linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Windows programs built here run under Wine, each build folder with a prefix
# of its own; scripts/wine-run.sh holds the settings.
find_program(HANN_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh ${CMAKE_BINARY_DIR})
