// vl-dren's command line: the options it takes, the combinations it refuses,
// and the help text made from the same table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pipeline/output_file.h"
#include "pipeline/scatter_file.h"
#include "picture/formats.h"
#include "picture/picture.h"
#include "settings/scatter_settings.h"

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;    // a file, an image or the plug-in failed
constexpr int kExitUsage = 2;      // the command line was wrong
constexpr int kExitCancelled = 3;  // the options dialog was cancelled: nothing was run

struct Options {
    vl_dren::ScatterSettings spreads = vl_dren::kDefaultSettings;
    bool spreadsGiven = false;
    int passes = 1;
    uint32_t seed = 1;
    bool sameSeed = false;  // every frame of an animation starts from seed
    int threads = 0;        // 0: one per processor
    std::string pluginPath;
    std::string settingsDirectory;
    std::string outputDirectory;
    bool inPlace = false;
    int jobs = 0;  // 0: one per processor
    bool formatGiven = false;
    vl_dren::ImageFormat format = vl_dren::ImageFormat::Bmp;
    vl_dren::WriteOptions writing;
    int64_t maxPixels = vl_dren::kDefaultMaxPixels;
    int64_t maxMemory = vl_dren::DefaultMaxMemory();
    bool keepDamaged = false;  // --allow-damaged
    vl_dren::OutputFlush flush = vl_dren::OutputFlush::Always;
    bool showOptions = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> operands;
};

// Returns an empty string, or what is wrong with the command line.
std::string ParseOptions(int argc, const char* const* argv, Options& options);
// The combinations that cannot work, told before any file is touched.
std::string CheckOptions(const Options& options);

// The usage text, every line within 80 columns.
void PrintUsage(FILE* stream);
