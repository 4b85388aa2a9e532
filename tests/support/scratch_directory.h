// A fresh, empty directory under the system's temporary directory for one
// test, removed with everything in it at the end. Names are tried in turn
// until one is free, so test programs running side by side never share one.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

struct ScratchDirectory {
    std::filesystem::path path;

    explicit ScratchDirectory(const std::string& prefix = "vl-dren-test")
    {
        static int counter = 0;
        const auto base = std::filesystem::temp_directory_path();
        do {
            path = base / (prefix + "-" + std::to_string(counter++));
        } while (!std::filesystem::create_directory(path));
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
