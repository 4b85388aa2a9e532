// The pipeline's file door (pipeline/scatter_file.h) as the module's exports,
// for the package's scatterFileNow (module.js.in): a picture file's bytes in,
// vl-dren's bytes out, written in the module's memory as vl_dren_scatter_memory
// writes them (the input read from memory, the output to a memory stream).
//
//   uint32_t* vl_dren_wasm_scatter_file(const uint8_t* input, uint32_t size, const int32_t* options)
//     options, 9 words: spreadWidth, spreadHeight, seed (its bits as uint32),
//       passes, sameSeed (0 or 1), quality (0: the input's or the default),
//       strip (0 or 1), format (a pointer to its NUL-terminated name; 0: the
//       input's format), keepDamaged (0 or 1: scatter what can be decoded of
//       a damaged picture, with a warning)
//     returns 6 words: status (vl_dren.h's codes: VL_DREN_OK, or
//       VL_DREN_ERROR_OPTION for an option out of range, VL_DREN_ERROR_PICTURE
//       for a picture that could not be read or written), the generator state
//       after the last pass, the output's pointer and size, the output format's
//       name (a NUL-terminated constant) and a NUL-terminated text: the one
//       line that says why on failure, else the warnings, one per line
//       (empty: none)
//   void vl_dren_wasm_release_result(uint32_t* result): frees the output, the
//     text and the result
//
// The caller allocates the input and the format's name with
// vl_dren_wasm_allocate. A failure the module cannot return from (memory
// exhausted) traps; the reason is then at vl_dren_wasm_stopped_reason() and
// the instance must be made anew.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/vl_dren.h"
#include "pipeline/scatter_file.h"

using namespace vl_dren;

namespace {

enum Option { kSpreadWidth, kSpreadHeight, kSeed, kPasses, kSameSeed, kQuality, kStrip, kFormat, kKeepDamaged };
enum Field { kStatus, kFinalState, kOutput, kOutputSize, kFormatName, kText, kFields };

std::string CheckRange(const char* name, int64_t value, int64_t least, int64_t most)
{
    if (value >= least && value <= most) {
        return "";
    }
    return std::string(name) + " must be from " + std::to_string(least) + " to " + std::to_string(most) + ", not " +
           std::to_string(value);
}

// The options in the package's own names, and the job they make.
std::string JobOf(const int32_t* options, FileJob& job)
{
    const std::string problems[] = {
        CheckRange("spreadWidth", options[kSpreadWidth], kSmallestSpread, kLargestSpread),
        CheckRange("spreadHeight", options[kSpreadHeight], kSmallestSpread, kLargestSpread),
        CheckRange("passes", options[kPasses], 1, kMaxPasses),
        CheckRange("quality", options[kQuality], 0, kMaxQuality),
    };
    for (const std::string& problem : problems) {
        if (!problem.empty()) {
            return problem;
        }
    }
    job.spreads = {options[kSpreadWidth], options[kSpreadHeight]};
    job.seed = static_cast<uint32_t>(options[kSeed]);
    job.passes = options[kPasses];
    job.sameSeed = options[kSameSeed] != 0;
    job.threads = 1;
    job.writing.quality = options[kQuality];
    job.writing.strip = options[kStrip] != 0;
    job.keepDamaged = options[kKeepDamaged] != 0;
    job.names = {"keepDamaged", "format"};
    if (options[kFormat] != 0) {
        const char* name =
            reinterpret_cast<const char*>(static_cast<uintptr_t>(static_cast<uint32_t>(options[kFormat])));
        if (!FormatByName(name, job.format) || !FormatWritable(job.format)) {
            return std::string("format takes a format this build writes (") + WritableFormats() + "), not \"" + name +
                   "\"";
        }
        job.formatGiven = true;
    }
    return "";
}

// The format a picture of these bytes is written in when none is given.
const char* InputFormatName(const uint8_t* input, size_t size)
{
#define VL_DREN_FORMAT_IF_SIGNED(name, ...)             \
    if (HasSignature(ImageFormat::name, input, size)) { \
        return FormatName(ImageFormat::name);           \
    }
    VL_DREN_PICTURE_FORMATS(VL_DREN_FORMAT_IF_SIGNED)
#undef VL_DREN_FORMAT_IF_SIGNED
    return "";
}

char* Copy(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

uint32_t* Finish(int status, uint32_t state, const std::string& text)
{
    auto* result = static_cast<uint32_t*>(std::calloc(kFields, sizeof(uint32_t)));
    result[kStatus] = static_cast<uint32_t>(status);
    result[kFinalState] = state;
    result[kFormatName] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(""));
    result[kText] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Copy(text)));
    return result;
}

}  // namespace

extern "C" {

__attribute__((export_name("vl_dren_wasm_scatter_file"))) uint32_t* VlDrenWasmScatterFile(const uint8_t* input,
                                                                                          uint32_t size,
                                                                                          const int32_t* options)
{
    FileJob job;
    const std::string problem = JobOf(options, job);
    if (!problem.empty()) {
        return Finish(VL_DREN_ERROR_OPTION, static_cast<uint32_t>(options[kSeed]), problem);
    }
    char* bytes = nullptr;
    size_t written = 0;
    FILE* stream = open_memstream(&bytes, &written);
    if (stream == nullptr) {
        return Finish(VL_DREN_ERROR_PICTURE, job.seed, "not enough memory");
    }
    job.inputBytes = input;
    job.inputSize = size;
    job.outputStream = stream;
    job.inputName = "the input bytes";
    job.outputName = "the output bytes";
    Reporter silent;
    const Result outcome = ScatterFile(job, silent);
    std::fclose(stream);
    if (!outcome.written) {
        std::free(bytes);
        const std::string line = outcome.subject.empty() ? outcome.reason : outcome.subject + ": " + outcome.reason;
        return Finish(VL_DREN_ERROR_PICTURE, outcome.finalState, line);
    }
    std::string warnings;
    for (const std::string& warning : outcome.warnings) {
        warnings += warning + "\n";
    }
    uint32_t* result = Finish(VL_DREN_OK, outcome.finalState, warnings);
    result[kOutput] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytes));
    result[kOutputSize] = static_cast<uint32_t>(written);
    result[kFormatName] = static_cast<uint32_t>(
        reinterpret_cast<uintptr_t>(job.formatGiven ? FormatName(job.format) : InputFormatName(input, size)));
    return result;
}

__attribute__((export_name("vl_dren_wasm_release_result"))) void VlDrenWasmReleaseResult(uint32_t* result)
{
    std::free(reinterpret_cast<void*>(static_cast<uintptr_t>(result[kOutput])));
    std::free(reinterpret_cast<void*>(static_cast<uintptr_t>(result[kText])));
    std::free(result);
}

}  // extern "C"
