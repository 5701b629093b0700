// scratch_dir.h - a fresh directory per test, removed afterwards, and small
// file helpers for checking what an extraction left behind.
#ifndef TARREADER_TESTS_SCRATCH_DIR_H
#define TARREADER_TESTS_SCRATCH_DIR_H

#include <stdint.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

class ScratchDir {
public:
    ScratchDir() {
        std::random_device seed;
        path_ = std::filesystem::temp_directory_path() /
                ("tarreader-test-" + std::to_string(seed()) + std::to_string(seed()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string str() const { return path_.string(); }
    // Names of everything in the directory, sorted.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto &item : std::filesystem::directory_iterator(path_)) {
            names.push_back(item.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The file's modification time in whole seconds since 1970 UTC; -1 when it
// cannot be read.
inline int64_t ModifiedSeconds(const std::filesystem::path &path) {
#ifdef _WIN32
    struct _stat64 status;
    if (_stat64(path.string().c_str(), &status) != 0) return -1;
#else
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return -1;
#endif
    return static_cast<int64_t>(status.st_mtime);
}

#endif
