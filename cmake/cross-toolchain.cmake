# What the cross toolchain files share, included by each after it sets
#   kelrun_target_triple  Debian's name of the cross compiler, and of the
#                         target's root under /usr (the target's glibc and
#                         kernel headers, for the tests);
#   kelrun_target_qemu    the qemu-user program that runs the target's
#                         programs, or nothing where the host runs them.
# A toolchain file is read again for each of CMake's compiler checks, so
# this one only sets what it is given.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${kelrun_target_triple}-gcc)
set(CMAKE_CXX_COMPILER ${kelrun_target_triple}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${kelrun_target_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Called explicitly, so the tests need no binfmt handler registered on the
# host; -L gives it the target's dynamic loader and libraries.
if(kelrun_target_qemu)
  find_program(KELRUN_QEMU ${kelrun_target_qemu} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELRUN_QEMU} -L /usr/${kelrun_target_triple})
endif()
