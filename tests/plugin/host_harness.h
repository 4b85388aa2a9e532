// What the hostile-input, thread and load tests share beyond tests/support:
// what the linked engine gives for a run the plug-in makes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/scatter.h"
#include "support/files.h"
#include "support/image_block.h"
#include "support/plugin_loader.h"
#include "support/recording_window.h"

// The block the linked engine leaves for a fresh thread's first run with these spreads.
inline std::vector<uint8_t> EngineResultFromStateOne(TestImage image, vl_dren::ScatterSettings spreads)
{
    vl_dren::RandomSource random{1};
    vl_dren::ScatterBlock(image.bytes.data(), spreads, random, {nullptr, nullptr});
    return image.bytes;
}
