# The Debian package: `cpack -G DEB` in a build tree. It holds what
# `cmake --install` installs, under /usr.
set(CPACK_PACKAGE_NAME pause)
set(CPACK_PACKAGE_VENDOR "pause developers")
set(CPACK_PACKAGE_CONTACT "pause developers <maintainers@pause.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "\
pause holds up a shell script for a number of seconds, counting them down
in place on one line, or waits for any key. A key cuts only the second in
progress short. It opens with a short tone on the PC speaker, the virtual
console or the sound card, and runs silently where there is none. With its
output redirected it writes the same texts as a plain byte stream.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies come from the binary itself (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The sound library is loaded only when it is there; without it the tone is
# silent and everything else works.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libasound2)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
