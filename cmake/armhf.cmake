# Cross toolchain for the goggles: ARMv7-A with VFPv3-D16, hard float (Debian's
# arm-linux-gnueabihf), the baseline every ARMv7 hard-float processor runs. NEON is not part of
# it: only the NEON kernels' own file is built for it, and they run where the processor has it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard")

set(RFSCAN_ARM_SYSROOT /usr/arm-linux-gnueabihf CACHE PATH "target C library root used by qemu-arm")
set(CMAKE_FIND_ROOT_PATH ${RFSCAN_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test executables (and the binaries they launch) run on this machine through qemu-user.
# The target loader also searches the multiarch directories, where Debian's armhf C library
# lands when an armhf package (the emulator's libpng) is installed; it must not be mixed with
# the sysroot's loader, so the sysroot's libraries come first. Only the tests need it (they
# insist on it): the release build runs nothing and needs just the cross compiler.
find_program(RFSCAN_QEMU_ARM qemu-arm)
if(RFSCAN_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RFSCAN_QEMU_ARM} -L ${RFSCAN_ARM_SYSROOT}
      -E LD_LIBRARY_PATH=${RFSCAN_ARM_SYSROOT}/lib)
endif()
