# For cmake/toolchains/i686-linux-gnu.cmake, whose programs are linked
# statically: find_library takes archives only.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
