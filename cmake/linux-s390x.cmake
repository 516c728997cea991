# 64-bit IBM Z Linux (s390x), big-endian, cross-built on an x86_64 Debian
# with its s390x compiler and the C library that comes with it, the
# programs run under qemu-user. Only the unit tests: the s390x copies of
# what the end-to-end tests link come with its multiarch C library, which
# installs only at the very version of the host's, and Debian's archive
# does not always have the two alike. So the preset leaves those tests
# out, and builds GoogleTest from its sources.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

# The cross compiler's C library, where the programs' loader is found. The
# unit tests never fork, so a guest beside that copy runs them well.
find_program(PAUSE_QEMU_S390X qemu-s390x)
if(PAUSE_QEMU_S390X)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PAUSE_QEMU_S390X} -L /usr/s390x-linux-gnu)
endif()
