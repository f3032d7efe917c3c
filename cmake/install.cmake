# Installs the program, the language server and its editors' set-ups, the
# library, the public header, a CMake package (find_package(Orvane) and the
# target Orvane::orvane), a pkg-config file and
# the manual page, and describes the Debian package that CPack makes of them
# (cpack -G DEB in the build folder).
include(CMakePackageConfigHelpers)

if(ORVANE_PROGRAM)
  install(TARGETS orvanec orvanec-lsp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES man/orvanec-lsp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The editors' set-ups: a package that Neovim loads by itself, a library
  # on Emacs's load path.
  install(DIRECTORY editors/nvim/ DESTINATION ${CMAKE_INSTALL_DATADIR}/nvim/site/pack/orvanec/start/orvanec)
  install(FILES editors/emacs/orvane-mode.el DESTINATION ${CMAKE_INSTALL_DATADIR}/emacs/site-lisp)
endif()
install(TARGETS orvane EXPORT OrvaneTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/OrvaneCompiler.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvane)
install(FILES man/orvanec.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(ORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Orvane)
install(EXPORT OrvaneTargets NAMESPACE Orvane:: DESTINATION ${ORVANE_CMAKE_DIR})
configure_package_config_file(cmake/OrvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OrvaneConfig.cmake INSTALL_DESTINATION ${ORVANE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OrvaneConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OrvaneConfig.cmake ${PROJECT_BINARY_DIR}/OrvaneConfigVersion.cmake
  DESTINATION ${ORVANE_CMAKE_DIR})

# Relative to the .pc file itself, so the package works under any --prefix.
file(RELATIVE_PATH ORVANE_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/orvane.pc.in ${PROJECT_BINARY_DIR}/orvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The licence as Debian's copyright file wants it: a machine-readable
# header, then the MIT text of LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE ORVANE_LICENSE)
string(REGEX REPLACE "\n\n" "\n.\n" ORVANE_LICENSE_BODY "${ORVANE_LICENSE}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" ORVANE_LICENSE_BODY "${ORVANE_LICENSE_BODY}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: orvanec\n\n"
  "Files: *\nCopyright: 2026 The orvanec developers\nLicense: Expat\n ${ORVANE_LICENSE_BODY}")
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvanec)

set(CPACK_PACKAGE_NAME orvanec)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_VENDOR "The orvanec developers")
set(CPACK_PACKAGE_CONTACT "The orvanec developers <orvanec@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "orvanec prints the classified token stream of one source file as a table.
orvanec-lsp serves the same front end to editors as a language server.
The package also holds the front end as the static library liborvane.a,
its header, a CMake package and a pkg-config file for programs that embed it.")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
