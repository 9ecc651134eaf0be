#include "harness/emulation.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The e_machine of an ELF file, 0 when it is none or cannot be read.
unsigned elf_machine(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    Elf64_Ehdr header{};
    const bool whole = read(fd, &header, sizeof header) == static_cast<ssize_t>(sizeof header);
    close(fd);
    if (!whole || header.e_ident[EI_MAG0] != ELFMAG0 || header.e_ident[EI_MAG1] != ELFMAG1 ||
        header.e_ident[EI_MAG2] != ELFMAG2 || header.e_ident[EI_MAG3] != ELFMAG3)
        return 0;
    return header.e_machine;
}

// Under the emulator /proc/self/exe is the emulated program, so this is
// the target's machine; read once, before any test changes its root.
const unsigned own_machine = elf_machine("/proc/self/exe");

}  // namespace

#ifdef KELRUN_EMULATOR
#include "harness/emulator_command.h"
#endif

const char* target_emulator() {
#ifdef KELRUN_EMULATOR
    return emulator_command[0];
#else
    return nullptr;
#endif
}

std::vector<std::string> emulator_arguments() {
#ifdef KELRUN_EMULATOR
    return {emulator_command + 1,
            emulator_command + sizeof emulator_command / sizeof emulator_command[0] - 1};
#else
    return {};
#endif
}

bool needs_emulator(const char* path) {
    return target_emulator() != nullptr && own_machine != 0 && elf_machine(path) == own_machine;
}
