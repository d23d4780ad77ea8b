# What `cmake --install` puts where, and the release archives CPack makes of it:
# a ZIP for each Windows build, a tarball for Linux. Each carries the library,
# its header, hann-smooth, a CMake package (find_package(hann CONFIG) gives
# hann::hann), a pkg-config file, the LICENSE and AUTHORS and, in the archive
# only, a README of its own and SHA256SUMS.
include(CMakePackageConfigHelpers)

# Components, for the Debian packages (below): runtime (libhann1),
# development (libhann-dev) and tools (hann-smooth).
install(TARGETS hann EXPORT hannTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/hann.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(hann_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/hann)
install(EXPORT hannTargets NAMESPACE hann:: DESTINATION ${hann_cmake_dir} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/hannConfig.cmake.in
  ${PROJECT_BINARY_DIR}/hannConfig.cmake INSTALL_DESTINATION ${hann_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/hannConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/hannConfig.cmake ${PROJECT_BINARY_DIR}/hannConfigVersion.cmake
  DESTINATION ${hann_cmake_dir} COMPONENT development)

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
install(FILES ${PROJECT_BINARY_DIR}/hann.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

if(WIN32)
  # A Windows folder of its own: the README and LICENSE at its top, the DLL
  # with the program beside it, and the export list for MSVC's lib.exe.
  set(package_doc_dir .)
  set(package_readme ${CMAKE_CURRENT_LIST_DIR}/README.windows.md.in)
  install(FILES ${PROJECT_SOURCE_DIR}/src/hann.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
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
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/AUTHORS DESTINATION ${package_doc_dir} COMPONENT runtime)
# The README describes the archive (its folder, SHA256SUMS): in the archive
# only, never in an installed system.
install(CODE "
  if(HANN_ARCHIVE)
    file(INSTALL DESTINATION \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${package_doc_dir}\" TYPE FILE
      FILES \"${PROJECT_BINARY_DIR}/package/README.md\")
  endif()")

if(TARGET hann-smooth)
  install(TARGETS hann-smooth RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  if(TARGET hann-smooth-man-page)
    install(FILES ${PROJECT_BINARY_DIR}/hann-smooth.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endif()
  if(NOT WIN32)
    # hann-smooth loads the libhann.so beside it, as a host does; in bin/ that
    # is a link to the library in lib/. A system install (prefix /usr, as a
    # distribution's package) has none: there the program finds
    # libhann.so.1 through the loader's search.
    file(RELATIVE_PATH library_from_bin /${CMAKE_INSTALL_BINDIR}
      /${CMAKE_INSTALL_LIBDIR}/libhann.so.${PROJECT_VERSION_MAJOR})
    file(CREATE_LINK ${library_from_bin} ${PROJECT_BINARY_DIR}/package/libhann.so SYMBOLIC)
    install(CODE "
      if(HANN_ARCHIVE OR NOT CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        file(INSTALL DESTINATION \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" TYPE FILE
          FILES \"${PROJECT_BINARY_DIR}/package/libhann.so\")
      endif()" COMPONENT tools)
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

# Debian packages, `cpack -G DEB` in a build for the prefix /usr (the
# distribution preset; tests/release/deb_package_test.sh makes them for
# amd64 and arm64): libhann1 (the library, its shlibs and symbols),
# libhann-dev (the header, libhann.so, the CMake package, hann.pc) and
# hann-smooth (the program and its man page). cmake/debian/ holds what a
# Debian package carries beyond the installed files; cmake/debian/cpack.cmake
# sets the generator's options, and pre_build.cmake gives each package its
# copyright and changelog and compresses the man page; post_build.cmake
# takes out the maintainer scripts CPack writes to call ldconfig, which the
# triggers file asks for instead, and adds what CPack cannot write
# (Multi-Arch, an Installed-Size as dpkg-gencontrol counts it).
if(NOT WIN32)
  if(HANN_TARGET_ARCH STREQUAL "x86_64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  elseif(HANN_TARGET_ARCH STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  endif()
  set(CPACK_HANN_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
  set(CPACK_HANN_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_HANN_DEB_VERSION ${PROJECT_VERSION}-1)
  # The project has no address to give: whoever makes the packages is their
  # Maintainer (docs/packages.md).
  set(HANN_DEB_MAINTAINER "" CACHE STRING
    "The Maintainer of the Debian packages cpack makes, as 'Name <address>' (default: DEBFULLNAME <DEBEMAIL> from cpack's environment)")
  set(CPACK_HANN_DEB_MAINTAINER "${HANN_DEB_MAINTAINER}")
  set(CPACK_HANN_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  set(CPACK_HANN_PROJECT_VERSION ${PROJECT_VERSION})
  set(CPACK_HANN_CONTROL_DIR ${PROJECT_BINARY_DIR}/debian-control)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/symbols ${CPACK_HANN_CONTROL_DIR}/symbols @ONLY)
  file(WRITE ${CPACK_HANN_CONTROL_DIR}/shlibs
    "libhann ${PROJECT_VERSION_MAJOR} libhann${PROJECT_VERSION_MAJOR} (>= ${PROJECT_VERSION})\n")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/triggers ${CPACK_HANN_CONTROL_DIR}/triggers COPYONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/debian/cpack.cmake)
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/pre_build.cmake)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/post_build.cmake)
endif()

# Packaging is the top-level project's business, never a parent's.
if(PROJECT_IS_TOP_LEVEL)
  include(CPack)
endif()
