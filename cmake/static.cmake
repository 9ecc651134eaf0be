# The static kelrun: one binary that needs nothing at run time but the kernel
# and, for names, /etc/passwd and /etc/group, so it runs in an empty root.
#
# It is linked against musl, not glibc.  A static glibc still loads its NSS
# modules as shared objects for every user and group lookup, and those are
# not there in an empty root; with musl the tool reads the two files itself.  The default
# build stays glibc-dynamic, so directory services reached through NSS keep
# working there.
#
# The tool and velquor use C++ as a language only, never its run-time
# library, so they compile with the C++ compiler against musl's headers and
# link with the C driver and musl's own start files: no libstdc++, no
# libsupc++.  Debian's musl-dev has the headers, the libraries and the specs
# file that points the compiler at them, for the host and for each foreign
# architecture.  The tests run on the host's C library as before; the tool's
# code is built a second time, as *_musl twins of its library targets, for
# the static binary that those tests then run.
if(KELRUN_SANITIZE)
  message(FATAL_ERROR "KELRUN_STATIC and KELRUN_SANITIZE do not mix: the sanitizers need glibc")
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "KELRUN_STATIC needs g++: musl's specs file is a GCC driver file")
endif()

set(KELRUN_MUSL_SPECS /usr/lib/${CMAKE_SYSTEM_PROCESSOR}-linux-musl/musl-gcc.specs
    CACHE FILEPATH "musl's GCC specs file for the target architecture")
if(NOT EXISTS ${KELRUN_MUSL_SPECS})
  message(FATAL_ERROR "${KELRUN_MUSL_SPECS} not found: install musl-dev for ${CMAKE_SYSTEM_PROCESSOR}")
endif()

# musl ships no kernel headers; the tool needs two (capability and
# securebits).  The target's own linux-libc-dev
# has them, beside the glibc headers, which must stay out of sight: a
# directory of links to the three kernel folders alone.
find_path(KELRUN_KERNEL_HEADERS linux/capability.h)
find_path(KELRUN_KERNEL_ASM_HEADERS asm/unistd.h
          PATHS ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
if(NOT KELRUN_KERNEL_HEADERS OR NOT KELRUN_KERNEL_ASM_HEADERS)
  message(FATAL_ERROR "the target's kernel headers (linux-libc-dev) are not found")
endif()
set(kelrun_kernel_include ${CMAKE_BINARY_DIR}/musl-kernel-headers)
file(MAKE_DIRECTORY ${kelrun_kernel_include})
foreach(link linux asm-generic)
  file(CREATE_LINK ${KELRUN_KERNEL_HEADERS}/${link} ${kelrun_kernel_include}/${link} SYMBOLIC)
endforeach()
file(CREATE_LINK ${KELRUN_KERNEL_ASM_HEADERS}/asm ${kelrun_kernel_include}/asm SYMBOLIC)

# The binary has a size limit (200 KiB on every architecture) and nothing
# in it unwinds a stack: no exceptions, no C++ run-time library, and musl
# is built without unwind tables.  So the tool's code carries none either
# (14 KiB on amd64, 25 KiB on s390x).
set(KELRUN_MUSL_COMPILE_FLAGS
    -specs=${KELRUN_MUSL_SPECS} -nostdinc++ -isystem ${kelrun_kernel_include}
    -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables)

# A twin of library target TARGET, named TARGET_musl: the same sources,
# includes and options, built against musl, linking the twins of what
# TARGET links.
function(kelrun_musl_twin target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(options ${target} COMPILE_OPTIONS)
  get_target_property(definitions ${target} COMPILE_DEFINITIONS)
  get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(private_includes ${target} INCLUDE_DIRECTORIES)
  get_target_property(links ${target} LINK_LIBRARIES)
  add_library(${target}_musl STATIC ${sources})
  target_include_directories(${target}_musl PUBLIC ${includes} PRIVATE ${private_includes})
  target_compile_options(${target}_musl PRIVATE ${options} ${KELRUN_MUSL_COMPILE_FLAGS})
  if(definitions)
    target_compile_definitions(${target}_musl PRIVATE ${definitions})
  endif()
  if(links)
    list(TRANSFORM links APPEND _musl)
    target_link_libraries(${target}_musl PUBLIC ${links})
  endif()
endfunction()

# Makes executable TARGET the static musl binary, linking the twins of
# LINKS.  The C driver links it, so no C++ run-time library is asked for; a
# use of one (operator new, __cxa_*, a personality routine) fails the link.
function(kelrun_musl_executable target)
  cmake_parse_arguments(PARSE_ARGV 1 exe "" "" "LINKS")
  target_compile_options(${target} PRIVATE ${KELRUN_MUSL_COMPILE_FLAGS})
  list(TRANSFORM exe_LINKS APPEND _musl)
  target_link_libraries(${target} PRIVATE ${exe_LINKS})
  # No read-only-after-relocation segment: a static musl program that is
  # not position-independent has no relocations to apply and never
  # protects that segment (no mprotect at start), and its alignment to the
  # largest page (64 KiB on arm64) filled the file with up to 64 KiB of
  # padding.
  target_link_options(${target} PRIVATE -specs=${KELRUN_MUSL_SPECS} -static -Wl,--gc-sections
                      -Wl,-z,norelro)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
endfunction()
