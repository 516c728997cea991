# Cross-building pause.exe for 64-bit Windows on Debian with mingw-w64, the
# posix thread model (std::thread and std::mutex need it), and running the
# built test programs under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Statically linked: no run-time DLL beside the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A wine prefix of the build's own, so that its wine server is the build's
# and never one that the user runs; no debug chatter on standard error.
# Debian's wine64 loader itself: the wine script in PATH writes a notice
# about the missing 32-bit wine to standard error at every start.
find_program(PAUSE_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(PAUSE_WINE NAMES wine64 wine)
if(PAUSE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_CURRENT_LIST_DIR}/run_under_wine.sh
      ${CMAKE_BINARY_DIR}/wineprefix ${PAUSE_WINE})
endif()
