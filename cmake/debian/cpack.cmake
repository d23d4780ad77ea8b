# The Debian packages' options, read by cpack for each generator it runs
# (CPACK_PROJECT_CONFIG_FILE); the archives keep their own.

# Every package and archive is reproducible by default: its time stamps are
# the last commit's, unless SOURCE_DATE_EPOCH says otherwise (as
# dpkg-buildpackage sets it, from debian/changelog). Outside a checkout of
# this project (a release's source), without SOURCE_DATE_EPOCH, they are
# the files' own.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_HANN_SOURCE_DIR}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND top STREQUAL CPACK_HANN_SOURCE_DIR)
    execute_process(COMMAND git -C "${CPACK_HANN_SOURCE_DIR}" log -1 --format=%ct
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
    endif()
  endif()
endif()

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
if(NOT CPACK_HANN_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "hann's Debian packages install into /usr: configure with -DCMAKE_INSTALL_PREFIX=/usr")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_CUSTOM_INSTALL_VARIABLES "")  # no archive README, no SHA256SUMS
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION "${CPACK_PACKAGE_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# The Maintainer is whoever makes the packages: HANN_DEB_MAINTAINER, else
# DEBFULLNAME and DEBEMAIL, as Debian's own tools take them.
if(CPACK_HANN_DEB_MAINTAINER STREQUAL "" AND DEFINED ENV{DEBEMAIL} AND DEFINED ENV{DEBFULLNAME})
  set(CPACK_HANN_DEB_MAINTAINER "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
if(NOT CPACK_HANN_DEB_MAINTAINER MATCHES "^[^<>]+ <[^<> ]+@[^<> ]+>$")
  message(FATAL_ERROR "hann's Debian packages need a Maintainer, 'Name <address>', which the project does not "
    "invent: configure with -DHANN_DEB_MAINTAINER='Name <address>', or set DEBFULLNAME and DEBEMAIL")
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_HANN_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE hann)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(version "${CPACK_HANN_DEB_VERSION}")
# Each package's description is its own, synopsis first: none is prepended.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libhann1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Hann-weighted moving average (shared library)
A shared library that exports one C function, Hann, the Hann-weighted
moving average of a price series, the same bits on every machine.

This package holds the shared library.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  "${CPACK_HANN_CONTROL_DIR}/shlibs;${CPACK_HANN_CONTROL_DIR}/symbols;${CPACK_HANN_CONTROL_DIR}/triggers")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libhann-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libhann1 (= ${version})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Hann-weighted moving average (development files)
A shared library that exports one C function, Hann, the Hann-weighted
moving average of a price series, the same bits on every machine.

This package holds the header, the CMake package and the pkg-config file.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME hann-smooth)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# It loads libhann.so.1 at run time, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libhann1 (>= ${CPACK_PACKAGE_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "smooth a column of a CSV file with a Hann-weighted moving average
hann-smooth reads a CSV file, smooths one column with the Hann library's
Hann-weighted moving average and writes every row with one more column.")
