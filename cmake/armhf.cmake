# Cross toolchain for the goggles: ARMv7-A, NEON, hard float (Debian's arm-linux-gnueabihf).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")

set(RFSCAN_ARM_SYSROOT /usr/arm-linux-gnueabihf CACHE PATH "target C library root used by qemu-arm")
set(CMAKE_FIND_ROOT_PATH ${RFSCAN_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test executables (and the binaries they launch) run on this machine through qemu-user.
find_program(RFSCAN_QEMU_ARM qemu-arm REQUIRED)
# The sysroot's own libraries first: the loader's default path (/lib/arm-linux-gnueabihf) would
# otherwise find a multiarch libc6:armhf of another version on the host, whose private ABI does
# not match the sysroot's loader (threads then crash at creation).
set(CMAKE_CROSSCOMPILING_EMULATOR ${RFSCAN_QEMU_ARM} -L ${RFSCAN_ARM_SYSROOT}
    -E LD_LIBRARY_PATH=${RFSCAN_ARM_SYSROOT}/lib)
