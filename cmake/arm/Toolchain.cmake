# ARMv6, with Debian's armel cross compiler and the libraries that make-sysroot has unpacked.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv6)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/emulate")
get_filename_component(CMAKE_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../../.cache/armel" ABSOLUTE)

# -Wpsabi only tells of differences from GCC 6.
set(CMAKE_CXX_FLAGS_INIT "-march=armv6 -Wno-psabi")
# Debian's libstdc++ is built for ARMv5 and lacks the futex functions that <future> would use with ARMv6's atomics.
string(APPEND CMAKE_CXX_FLAGS_INIT " -U__GCC_ATOMIC_INT_LOCK_FREE -D__GCC_ATOMIC_INT_LOCK_FREE=1")
# The processor has no 64-bit atomic instructions.
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT -latomic)
# What the sysroot's libraries need of the C library, as libkrb5 (which libpq needs) needs libresolv, is the cross
# compiler's own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link=/usr/arm-linux-gnueabi/lib")

# Programs, protoc among them, are the host's; all else is the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
