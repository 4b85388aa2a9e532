// Whole files in and out, the settings file's bytes, and what a test's directory holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "settings/scatter_settings.h"

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The eight bytes of a settings file: both spreads, little-endian.
inline std::vector<uint8_t> SettingsFileBytes(int32_t width, int32_t height)
{
    std::vector<uint8_t> bytes(8);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(width) >> (8 * i));
        bytes[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(height) >> (8 * i));
    }
    return bytes;
}

inline std::vector<uint8_t> SettingsFileBytes(vl_dren::ScatterSettings settings)
{
    return SettingsFileBytes(settings.spreadWidth, settings.spreadHeight);
}

// Every path under root, to show that a call created nothing.
inline std::set<std::string> FilesUnder(const std::filesystem::path& root)
{
    std::set<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        paths.insert(entry.path().string());
    }
    return paths;
}
