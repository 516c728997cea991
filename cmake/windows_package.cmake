# The Windows release: `cpack` in the Windows build tree makes
# pause-VERSION-win64.zip, one folder holding the stripped pause.exe, a
# README for Windows users (not the Markdown one, whose links name pictures
# and pages the zip does not hold), the changes and the licence: Windows
# texts, with CR LF line ends, named .txt so that a double click opens them.
foreach(text IN ITEMS "doc/windows-readme.txt.in:README.txt"
                      "CHANGELOG.md:CHANGELOG.txt" "LICENSE:LICENSE.txt")
  string(REPLACE ":" ";" text "${text}")
  list(GET text 0 source)
  list(GET text 1 name)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/${source})
  file(READ ${PROJECT_SOURCE_DIR}/${source} content)
  if(source MATCHES "\\.in$")
    string(CONFIGURE "${content}" content @ONLY)  # the version
  endif()
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${PROJECT_BINARY_DIR}/windows_texts/${name} "${content}")
  install(FILES ${PROJECT_BINARY_DIR}/windows_texts/${name} DESTINATION .)
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME pause)
set(CPACK_PACKAGE_VENDOR "The pause developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME pause-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# With the cross-build's own strip (CMAKE_STRIP, found beside the compiler).
set(CPACK_STRIP_FILES ON)

include(CPack)
