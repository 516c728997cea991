# 64-bit Arm Linux, cross-built on an x86_64 Debian with its aarch64
# compiler and the multiarch :arm64 libraries, the programs run under
# qemu-user. Not with qemu's -L: the multiarch C library (libc6:arm64) puts
# the guest's loader where the programs look for it, and a guest beside the
# cross compiler's own copy spins at every fork().
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

find_program(PAUSE_QEMU qemu-aarch64)
if(PAUSE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PAUSE_QEMU})
endif()
