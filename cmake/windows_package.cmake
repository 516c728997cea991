# The Windows release: `cpack` in the Windows build tree makes
# pause-VERSION-win64.zip, one folder holding the stripped pause.exe, the
# README and the licence, named .txt so that a double click opens them.
install(FILES README.md DESTINATION . RENAME README.txt)
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME pause)
set(CPACK_PACKAGE_VENDOR "The pause developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME pause-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# With the cross-build's own strip (CMAKE_STRIP, found beside the compiler).
set(CPACK_STRIP_FILES ON)

include(CPack)
