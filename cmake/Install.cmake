# Installing tvr and tvr186 with their manual page, and packing them as a Debian
# package: `cmake --install build --prefix P`, or `cpack -G DEB` in the build tree.
include(GNUInstallDirs)

install(TARGETS tvr tvr186 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# tvr186 shares the page of tvr: its page is a relative link, made in the build tree
# and installed as a link.
set(TVR_MAN_LINK ${CMAKE_CURRENT_BINARY_DIR}/man/tvr186.1)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/man)
file(CREATE_LINK tvr.1 ${TVR_MAN_LINK} SYMBOLIC)
install(FILES ${PROJECT_SOURCE_DIR}/man/tvr.1 ${TVR_MAN_LINK} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(TVR_PACKAGE_MAINTAINER "tvr developers <tvr@example.org>" CACHE STRING
    "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME tvr)
set(CPACK_PACKAGE_VENDOR "tvr developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "search files for a text and write rewritten copies to a directory")
# The long description; the Debian package puts the summary in front of it.
set(CPACK_PACKAGE_DESCRIPTION "\
tvr searches a set of files for a text and writes, for every file, a copy
in which each occurrence is replaced by a second text. The copies go into
one output directory under the input files' own names; the input files are
only read. Whatever the command line leaves out is asked for in a
full-screen input window, or read from standard input in a pipe.

tvr186 is the same program built for the x86-64-v2 instruction set.")

set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tvr_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TVR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The ncurses libraries are the only ones beyond the C and C++ runtime; dpkg-shlibdeps
# names them with their versions when it is there.
find_program(TVR_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TVR_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libncursesw6, libtinfo6, libc6, libstdc++6")
endif()

include(CPack)
