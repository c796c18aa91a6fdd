# Installing tvr and tvr186 with their manual page, shell completions, copyright file and
# changelog, and packing them as a Debian package: `cmake --install build --prefix P`,
# or `cpack -G DEB` in the build tree.
include(GNUInstallDirs)

install(TARGETS tvr tvr186 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages and the changelog are installed compressed, with the most compression and
# without gzip's name and time stamp, so that the same text always gives the same bytes.
find_program(TVR_GZIP gzip)
if(NOT TVR_GZIP)
  message(FATAL_ERROR "gzip was not found: it compresses the manual page")
endif()
set(TVR_PACKAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${TVR_PACKAGE_DIR}/man)
foreach(pair IN ITEMS "man/tvr.1|man/tvr.1.gz" "cmake/debian/changelog|changelog.Debian.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 compressed)
  add_custom_command(OUTPUT ${TVR_PACKAGE_DIR}/${compressed}
    COMMAND sh -c "\"$0\" -9nc \"$1\" >\"$2\"" ${TVR_GZIP} ${PROJECT_SOURCE_DIR}/${source} ${TVR_PACKAGE_DIR}/${compressed}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND TVR_COMPRESSED ${TVR_PACKAGE_DIR}/${compressed})
endforeach()
add_custom_target(tvr_compressed_docs ALL DEPENDS ${TVR_COMPRESSED})

# tvr186 shares the page of tvr: its page is a relative link, installed as a link.
file(CREATE_LINK tvr.1.gz ${TVR_PACKAGE_DIR}/man/tvr186.1.gz SYMBOLIC)
install(FILES ${TVR_PACKAGE_DIR}/man/tvr.1.gz ${TVR_PACKAGE_DIR}/man/tvr186.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Completion of the switches for bash, zsh and fish, where each shell looks for it below
# the prefix. bash and fish load a command's completion by the command's name, so tvr186
# gets a link to the file of tvr; zsh reads both names from the #compdef line of _tvr.
file(MAKE_DIRECTORY ${TVR_PACKAGE_DIR}/completions)
file(CREATE_LINK tvr ${TVR_PACKAGE_DIR}/completions/tvr186 SYMBOLIC)
file(CREATE_LINK tvr.fish ${TVR_PACKAGE_DIR}/completions/tvr186.fish SYMBOLIC)
set(TVR_BASH_COMPLETIONS ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES completions/tvr.bash DESTINATION ${TVR_BASH_COMPLETIONS} RENAME tvr)
install(FILES ${TVR_PACKAGE_DIR}/completions/tvr186 DESTINATION ${TVR_BASH_COMPLETIONS})
install(FILES completions/_tvr DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES completions/tvr.fish ${TVR_PACKAGE_DIR}/completions/tvr186.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# The copyright file in Debian's machine-readable format, made from LICENSE: its
# copyright line, and its licence text as the Expat licence's body.
set(TVR_PACKAGE_MAINTAINER "tvr developers <maintainers@tvr-project.org>" CACHE STRING
    "The Maintainer field of the Debian package")
# Build trees configured before the project had an address of its own keep the old
# placeholder in their cache; it gives way to the project's address.
if(TVR_PACKAGE_MAINTAINER STREQUAL "tvr developers <tvr@example.org>")
  set(TVR_PACKAGE_MAINTAINER "tvr developers <maintainers@tvr-project.org>" CACHE STRING
      "The Maintainer field of the Debian package" FORCE)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "LICENSE holds no copyright line")
endif()
set(holders "${CMAKE_MATCH_1}")
string(FIND "${license}" "Permission is hereby granted" start)
string(SUBSTRING "${license}" ${start} -1 body)
string(STRIP "${body}" body)
string(REPLACE "\n\n" "\n.\n" body "${body}")
string(REPLACE "\n" "\n " body "${body}")
file(WRITE ${TVR_PACKAGE_DIR}/copyright.new
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tvr
Upstream-Contact: ${TVR_PACKAGE_MAINTAINER}

Files: *
Copyright: ${holders}
License: Expat
 ${body}
")
# Rewritten only when it changes, so an unchanged LICENSE packs no newer file.
configure_file(${TVR_PACKAGE_DIR}/copyright.new ${TVR_PACKAGE_DIR}/copyright COPYONLY)
install(FILES ${TVR_PACKAGE_DIR}/copyright ${TVR_PACKAGE_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

# The package's own revision: the changelog's first entry names PROJECT_VERSION-RELEASE.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tvr_<version>-<release>_<arch>.deb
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
