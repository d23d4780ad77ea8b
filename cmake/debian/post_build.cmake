# Run by cpack once the packages are made (CPACK_POST_BUILD_SCRIPTS): each
# is made again by dpkg-deb with what CPack cannot write. CPack gives a
# package with a library in /usr/lib a postinst and a postrm that call
# ldconfig, which Debian's packages leave to the ldconfig trigger (the
# triggers file): they go. Multi-Arch is added (same for the library and its
# development files, which co-install across architectures; foreign for the
# program), and Installed-Size is counted as dpkg-gencontrol counts it: each
# file's size in KiB rounded up, 1 for each directory and link.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(multi_arch_libhann1 same)
set(multi_arch_libhann-dev same)
set(multi_arch_hann-smooth foreign)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/rebuild/${name}")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${tree}")
  execute_process(COMMAND dpkg-deb -R "${package}" "${tree}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${package} failed")
  endif()
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")

  set(kib 1)  # the root folder
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^${tree}/DEBIAN(/|$)")
      continue()
    elseif(IS_SYMLINK "${entry}" OR IS_DIRECTORY "${entry}")
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE "${entry}" bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()

  file(STRINGS "${tree}/DEBIAN/control" fields REGEX "^Package: ")
  string(REGEX REPLACE "^Package: " "" package_name "${fields}")
  if(NOT DEFINED multi_arch_${package_name})
    message(FATAL_ERROR "post_build.cmake: no Multi-Arch for the package ${package_name}")
  endif()
  file(READ "${tree}/DEBIAN/control" control)
  set(control "\n${control}")  # each field after a line break, the first too
  string(REGEX REPLACE "\n(Installed-Size|Multi-Arch): [^\n]*" "" control "${control}")
  string(REGEX REPLACE "\n(Architecture: [^\n]*)"
    "\n\\1\nMulti-Arch: ${multi_arch_${package_name}}\nInstalled-Size: ${kib}" control "${control}")
  if(NOT control MATCHES "\nInstalled-Size: ${kib}\n")
    message(FATAL_ERROR "post_build.cmake: ${name}'s control has no Architecture field")
  endif()
  string(SUBSTRING "${control}" 1 -1 control)
  file(WRITE "${tree}/DEBIAN/control" "${control}")

  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${tree}" "${package}"
    OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -b ${tree} failed")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
