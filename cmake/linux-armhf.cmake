# 32-bit Arm Linux (armhf: ARMv7, hard float), cross-built on an x86_64
# Debian with its arm-linux-gnueabihf compiler and the multiarch :armhf
# libraries, the programs run under qemu-user as for arm64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

find_program(PAUSE_QEMU_ARM qemu-arm)
if(PAUSE_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PAUSE_QEMU_ARM})
endif()
