// The settings files every suite that reads them is tried on: files of odd
// lengths, and spreads stored outside the range the pass works in.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "settings/scatter_settings.h"

// Fewer than eight bytes give the defaults rather than half a record; more
// are read from their start.
struct SettingsFileCase {
    const char* name;
    std::vector<uint8_t> file;
    vl_dren::ScatterSettings loaded;
};

inline std::vector<SettingsFileCase> OddLengthSettingsFiles()
{
    return {
        {"empty", {}, {16, 16}},
        {"3 bytes", {3, 0, 0}, {16, 16}},
        {"4 bytes", {5, 0, 0, 0}, {16, 16}},
        {"7 bytes", {5, 0, 0, 0, 3, 0, 0}, {16, 16}},
        {"12 bytes", {5, 0, 0, 0, 3, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}, {5, 3}},
    };
}

// A hand-edited file: what it stores, and the spreads the pass uses for it.
struct StoredSpreadsCase {
    vl_dren::ScatterSettings stored;
    vl_dren::ScatterSettings usable;
};

inline std::vector<StoredSpreadsCase> SpreadsOutsideTheRange()
{
    return {
        {{0, -1}, {1, 1}},       {{33, INT_MAX}, {32, 32}},    {{-1, 33}, {1, 32}},
        {{INT_MAX, 0}, {32, 1}}, {{INT_MIN, INT_MIN}, {1, 1}},
    };
}
