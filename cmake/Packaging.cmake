# What `cmake --install` puts where, and the release archives CPack makes of it:
# a ZIP for each Windows build, a tarball for Linux. Each carries the library,
# its header, hann-smooth, a CMake package (find_package(hann CONFIG) gives
# hann::hann), a pkg-config file, the LICENSE and AUTHORS and, in the archive
# only, a README of its own and SHA256SUMS.
include(CMakePackageConfigHelpers)

install(TARGETS hann EXPORT hannTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/hann.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(hann_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/hann)
install(EXPORT hannTargets NAMESPACE hann:: DESTINATION ${hann_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/hannConfig.cmake.in
  ${PROJECT_BINARY_DIR}/hannConfig.cmake INSTALL_DESTINATION ${hann_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/hannConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/hannConfig.cmake ${PROJECT_BINARY_DIR}/hannConfigVersion.cmake
  DESTINATION ${hann_cmake_dir})

# hann.pc: for a system install (prefix /usr, as a distribution builds) its
# paths are written absolute; otherwise it finds the prefix from its own
# folder, as many levels up as the libdir is deep (lib/pkgconfig,
# lib/x86_64-linux-gnu/pkgconfig), so that an unpacked archive works wherever
# it lies. Libs has no run path, which a distribution's consumers must not
# get: an unpacked archive's users add the run_path variable's flags
# themselves (docs/packages.md).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(HANN_PC_PREFIX "/usr")
else()
  file(RELATIVE_PATH pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix/)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(HANN_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(HANN_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(HANN_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
if(WIN32)
  set(HANN_PC_RUN_PATH "")
else()
  set(HANN_PC_RUN_PATH "run_path=-Wl,-rpath,\${libdir}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/hann.pc.in ${PROJECT_BINARY_DIR}/hann.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/hann.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(WIN32)
  # A Windows folder of its own: the README and LICENSE at its top, the DLL
  # with the program beside it, and the export list for MSVC's lib.exe.
  set(package_doc_dir .)
  set(package_readme ${CMAKE_CURRENT_LIST_DIR}/README.windows.md.in)
  install(FILES ${PROJECT_SOURCE_DIR}/src/hann.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(package_system win32)
    set(HANN_PACKAGE_PLATFORM "32-bit Windows")
    set(HANN_MSVC_MACHINE x86)
  else()
    set(package_system win64)
    set(HANN_PACKAGE_PLATFORM "64-bit Windows")
    set(HANN_MSVC_MACHINE x64)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  set(package_doc_dir ${CMAKE_INSTALL_DOCDIR})
  set(package_readme ${CMAKE_CURRENT_LIST_DIR}/README.linux.md.in)
  set(package_system linux-${CMAKE_SYSTEM_PROCESSOR})
  set(HANN_PACKAGE_PLATFORM "Linux (${CMAKE_SYSTEM_PROCESSOR})")
  set(CPACK_GENERATOR TGZ)
endif()
set(HANN_PACKAGE_NAME hann-${PROJECT_VERSION}-${package_system})
configure_file(${package_readme} ${PROJECT_BINARY_DIR}/package/README.md @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/AUTHORS DESTINATION ${package_doc_dir})
# The README describes the archive (its folder, SHA256SUMS): in the archive
# only, never in an installed system.
install(CODE "
  if(HANN_ARCHIVE)
    file(INSTALL DESTINATION \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${package_doc_dir}\" TYPE FILE
      FILES \"${PROJECT_BINARY_DIR}/package/README.md\")
  endif()")

if(TARGET hann-smooth)
  install(TARGETS hann-smooth RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT WIN32)
    # hann-smooth loads the libhann.so beside it, as a host does; in bin/ that
    # is a link to the library in lib/. A system install (prefix /usr, as a
    # distribution's package) has none: there the program finds
    # libhann.so.1 through the loader's search.
    install(FILES ${PROJECT_BINARY_DIR}/hann-smooth.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    file(RELATIVE_PATH library_from_bin /${CMAKE_INSTALL_BINDIR}
      /${CMAKE_INSTALL_LIBDIR}/libhann.so.${PROJECT_VERSION_MAJOR})
    file(CREATE_LINK ${library_from_bin} ${PROJECT_BINARY_DIR}/package/libhann.so SYMBOLIC)
    install(CODE "
      if(HANN_ARCHIVE OR NOT CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        file(INSTALL DESTINATION \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" TYPE FILE
          FILES \"${PROJECT_BINARY_DIR}/package/libhann.so\")
      endif()")
  endif()
endif()

# Last, in the archive only: a checksum of every file installed before it.
install(CODE [[
  if(HANN_ARCHIVE)
    set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    set(sums "")
    list(SORT CMAKE_INSTALL_MANIFEST_FILES)
    foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      if(NOT IS_SYMLINK "${file}")
        file(SHA256 "${file}" hash)
        file(RELATIVE_PATH name "${root}" "${file}")
        string(APPEND sums "${hash}  ${name}\n")
      endif()
    endforeach()
    file(WRITE "${root}/SHA256SUMS" "${sums}")
    message(STATUS "Writing: ${root}/SHA256SUMS")
  endif()
]])
set(CPACK_CUSTOM_INSTALL_VARIABLES HANN_ARCHIVE=ON)

set(CPACK_PACKAGE_NAME hann)
set(CPACK_PACKAGE_VENDOR hann)
set(CPACK_PACKAGE_FILE_NAME ${HANN_PACKAGE_NAME})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_THREADS 1)
# Packaging is the top-level project's business, never a parent's.
if(PROJECT_IS_TOP_LEVEL)
  include(CPack)
endif()
