# Installation (cmake --install) and the Debian package (cpack).
include(GNUInstallDirs)

install(TARGETS nolk nolk-u8 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages: doc/<page>.in with the version filled in, in man/ of the
# build tree; they go in compressed, as Debian packages carry them.
set(NOLK_MAN_PAGES nolk.1 nolk-u8.1)
find_program(GZIP_PROGRAM gzip)
foreach(page IN LISTS NOLK_MAN_PAGES)
  set(source ${PROJECT_BINARY_DIR}/man/${page})
  configure_file(${PROJECT_SOURCE_DIR}/doc/${page}.in ${source} @ONLY)
  if(GZIP_PROGRAM)
    set(packed ${PROJECT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(
      OUTPUT ${packed}
      COMMAND ${GZIP_PROGRAM} -9 -n -c ${source} > ${packed}
      DEPENDS ${source}
      VERBATIM)
    list(APPEND NOLK_PACKED_MAN_PAGES ${packed})
    install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
add_custom_target(nolk_man_pages ALL DEPENDS ${NOLK_PACKED_MAN_PAGES})

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES samples/memo.txt DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nolk)
set(CPACK_PACKAGE_VERSION ${NOLK_VERSION_STRING})
set(CPACK_PACKAGE_VENDOR "NOLK developers")
set(CPACK_PACKAGE_CONTACT "NOLK maintainers <maintainers@nolk.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "search Japanese text in Shift JIS after normalisation")
# The long description; cpack puts the summary before it and indents it.
set(CPACK_PACKAGE_DESCRIPTION
  "nolk searches text stored in Shift JIS (code page 932) for a pattern and
prints every line on which an occurrence begins, byte for byte as stored.
Spaces are deleted before comparison; options fold full-width letters and
digits, letter case, half-width katakana and hiragana, and apply tables of
character equivalences. Occurrences may run across line ends; a fuzzy mode
and a mode that follows text wrapped inside ruled table cells are included.

nolk-u8 is the same tool for UTF-8 terminals: it takes the pattern in
UTF-8 and writes its output in UTF-8.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
