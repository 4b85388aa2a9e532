// A fresh, empty directory under the system's temporary directory for one
// test, removed with everything in it at the end. Names are tried from a
// random start until one can be created, so test programs running side by
// side never share one (one may be removing a name another just tried).
#pragma once

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

struct ScratchDirectory {
    std::filesystem::path path;

    explicit ScratchDirectory(const std::string& prefix = "vl-dren-test")
    {
        // Short names: a test that nests directories up to a path limit counts on it.
        static unsigned counter = std::random_device{}() % 10000;
        const auto base = std::filesystem::temp_directory_path();
        std::error_code error;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            path = base / (prefix + "-" + std::to_string(counter++));
            if (std::filesystem::create_directory(path, error)) {
                return;
            }
        }
        throw std::filesystem::filesystem_error("cannot create a scratch directory", base, error);
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    // The directory string as hosts pass it: ending with a separator.
    std::string WithSeparator() const { return (path / "").string(); }

    std::string operator/(const std::string& name) const { return (path / name).string(); }

    // The names directly inside, sorted.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};
