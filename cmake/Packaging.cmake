# What `cmake --install` puts where, and the release archives CPack makes of it:
# a ZIP for each Windows build, a tarball for Linux. Both carry the library,
# its header, a CMake package (find_package(hann CONFIG) gives hann::hann) and
# a pkg-config file.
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

configure_file(${CMAKE_CURRENT_LIST_DIR}/hann.pc.in ${PROJECT_BINARY_DIR}/hann.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/hann.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(WIN32)
  # A ZIP's reader looks at its top level: the README and a checksum of every file.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(CODE [[
    set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    set(sums "")
    list(SORT CMAKE_INSTALL_MANIFEST_FILES)
    foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      file(SHA256 "${file}" hash)
      file(RELATIVE_PATH name "${root}" "${file}")
      string(APPEND sums "${hash}  ${name}\n")
    endforeach()
    file(WRITE "${root}/SHA256SUMS" "${sums}")
    message(STATUS "Writing: ${root}/SHA256SUMS")
  ]])
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(package_system win32)
  else()
    set(package_system win64)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(package_system linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_PACKAGE_NAME hann)
set(CPACK_PACKAGE_VENDOR hann)
set(CPACK_PACKAGE_FILE_NAME hann-${PROJECT_VERSION}-${package_system})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_THREADS 1)
include(CPack)
