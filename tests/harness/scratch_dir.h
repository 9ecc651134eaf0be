// A private directory for what a test prepares on disk (programs that stand
// in for kelrun, a new root), removed with everything in it when the test
// ends.
#ifndef KELRUN_TESTS_HARNESS_SCRATCH_DIR_H
#define KELRUN_TESTS_HARNESS_SCRATCH_DIR_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Prints the path it was started by, then each argument, one a line.
inline const char* const show_arguments_script = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\"\n";

struct ScratchDir {
    std::string path;

    // The directory is /tmp/kelrun-TAG-XXXXXX.
    explicit ScratchDir(const std::string& tag = "scratch") {
        std::string pattern = "/tmp/kelrun-" + tag + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) abort();
        path = pattern;
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string at(const std::string& name) const { return path + "/" + name; }

    std::string add_file(const std::string& name, const std::string& text, mode_t mode) const {
        const std::string file = at(name);
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file) << text;
        chmod(file.c_str(), mode);
        return file;
    }
    std::string add_script(const std::string& name) const {
        return add_file(name, show_arguments_script, 0755);
    }
    std::string add_link(const std::string& name, const std::string& target) const {
        const std::string file = at(name);
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::filesystem::create_symlink(target, file);
        return file;
    }
    std::string add_dir(const std::string& name) const {
        const std::string dir = at(name);
        std::filesystem::create_directories(dir);
        return dir;
    }
};

// What show_arguments_script prints when started as PATH with ARGS.
inline std::string shown_arguments(const std::string& path, const std::vector<std::string>& args) {
    std::string text = path + "\n";
    for (const std::string& arg : args) text += arg + "\n";
    return text;
}

#endif
