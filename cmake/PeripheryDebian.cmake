# The Debian package: `cpack -G DEB` in a build folder makes periphery_<version>_<arch>.deb with
# everything the install rules put in place, under /usr. Its dependencies are the shared libraries
# its programs and library really load, as dpkg-shlibdeps reads them from the files (the C and C++
# runtimes today), and nothing else.
#
# The package is built from the build folder as configured: for a release, configure with
# -DCMAKE_BUILD_TYPE=Release (the files are stripped in any case).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME periphery)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Library and command-line host for the communication peripherals of a GNSS survey set-up")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "periphery talks to a GNSS receiver over a serial line in its own command\n"
  "language (Vesk or Novatel), makes it a pass-through to radios and modems on\n"
  "its other ports, and configures those devices, runs device scripts and\n"
  "transfers files.\n"
  "The package holds the shared and static library with its headers, CMake and\n"
  "pkg-config files, the periphery command-line host, the periphery-bench\n"
  "simulated receiver, the shipped device scripts and the embedding guide with\n"
  "its example.")
set(CPACK_PACKAGE_CONTACT "periphery developers <periphery@example.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for libperiphery.so.1, so that packages built against it depend on this one.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

include(CPack)
