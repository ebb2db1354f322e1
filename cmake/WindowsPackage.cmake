# The Windows programs' ZIP (cpack): nolk.exe and nolk-u8.exe with the
# README, the sample file and the manual pages as HTML, all in one folder
# that the ZIP unpacks to.
install(TARGETS nolk nolk-u8 RUNTIME DESTINATION .)
install(FILES README.md DESTINATION .)
install(FILES samples/memo.txt DESTINATION examples)

# The manual pages, with the version filled in, rendered by mandoc (found
# on the building machine).
find_program(MANDOC_PROGRAM mandoc)
foreach(page nolk.1 nolk-u8.1)
  set(source ${PROJECT_BINARY_DIR}/man/${page})
  configure_file(${PROJECT_SOURCE_DIR}/doc/${page}.in ${source} @ONLY)
  if(MANDOC_PROGRAM)
    string(REPLACE ".1" ".html" html ${page})
    set(html ${PROJECT_BINARY_DIR}/man/${html})
    add_custom_command(
      OUTPUT ${html}
      COMMAND ${MANDOC_PROGRAM} -T html -O style=none ${source} > ${html}
      DEPENDS ${source}
      VERBATIM)
    list(APPEND NOLK_HTML_PAGES ${html})
    install(FILES ${html} DESTINATION .)
  else()
    message(WARNING "mandoc not found: the ZIP holds no manual pages")
  endif()
endforeach()
add_custom_target(nolk_html_pages ALL DEPENDS ${NOLK_HTML_PAGES})

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME nolk)
set(CPACK_PACKAGE_VERSION ${NOLK_VERSION_STRING})
set(CPACK_PACKAGE_VENDOR "NOLK developers")
set(CPACK_PACKAGE_FILE_NAME nolk-${NOLK_VERSION_STRING}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
