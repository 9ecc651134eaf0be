# Building for 32-bit x86 with Debian's i686 cross compiler
# (g++-i686-linux-gnu; gcc-multilib would do the same, but it conflicts
# with every other cross compiler):
#
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake
#
# An amd64 kernel runs the result as it is (its 32-bit compat layer), so
# no emulator is named and the tests run natively.  musl for i386
# (musl-dev:i386) is in its own multiarch directories for -DKELRUN_STATIC=ON.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(kelrun_target_triple i686-linux-gnu)
set(kelrun_target_qemu "")
include(${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake)

# Debian's multiarch name for the architecture is i386.
set(KELRUN_MUSL_SPECS /usr/lib/i386-linux-musl/musl-gcc.specs
    CACHE FILEPATH "musl's GCC specs file for the target architecture")
