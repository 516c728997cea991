# 32-bit x86 Linux, built on an x86_64 Debian with its i686 compiler and
# the multiarch :i386 libraries (libgtest-dev:i386 and the like). The
# programs run there as they are: the kernel runs 32-bit programs itself.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
# Where find_package and find_library look among the multiarch folders.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
