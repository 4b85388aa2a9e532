// Fixtures for vl-dren's tests: the scattered BMP the engine makes, and
// running the command line in-process.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/platform.h"
#include "engine/scatter.h"
#include "support/files.h"
#include "support/test_pictures.h"
#include "support/scratch_directory.h"

// The file vl-dren should write: the canonical BMP of the test picture,
// scattered by the engine from the given generator state.
inline std::vector<uint8_t> ScatteredByEngine(int width, int height, vl_dren::ScatterSettings spreads, uint32_t seed,
                                              int passes)
{
    BmpShape shape{width, height};
    shape.paddingByte = 0;
    std::vector<uint8_t> file = MakeBmp(shape);
    vl_dren::RandomSource random{seed};
    for (int pass = 0; pass < passes; ++pass) {
        vl_dren::ScatterBlock(file.data() + 14, spreads, random, vl_dren::ProgressSink{nullptr, nullptr});
    }
    return file;
}

struct CommandResult {
    int status;
    std::string errors;  // what went to stderr
    std::string output;  // what went to stdout
};

// Runs vl-dren's command line in this process, with its streams in files.
inline CommandResult RunCommand(const ScratchDirectory& scratch, const std::vector<std::string>& arguments)
{
    std::vector<const char*> argv{"vl-dren"};
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    const std::string errorsPath = (scratch.path.parent_path() / (scratch.path.filename().string() + ".err")).string();
    const std::string outputPath = (scratch.path.parent_path() / (scratch.path.filename().string() + ".out")).string();
    FILE* errors = std::fopen(errorsPath.c_str(), "wb");
    FILE* output = std::fopen(outputPath.c_str(), "wb");
    const int status = RunVlDren(static_cast<int>(argv.size()), argv.data(), output, errors);
    std::fclose(errors);
    std::fclose(output);
    const auto errorBytes = ReadFileBytes(errorsPath);
    const auto outputBytes = ReadFileBytes(outputPath);
    std::remove(errorsPath.c_str());
    std::remove(outputPath.c_str());
    return {status, std::string(errorBytes.begin(), errorBytes.end()),
            std::string(outputBytes.begin(), outputBytes.end())};
}
