// The C interface's picture files: the options checked and told in their
// own names, then one trip through the pipeline, as vl-dren takes it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "pipeline/scatter_file.h"
#include "vl_dren.h"

using namespace vl_dren;

// Runs one picture through ScatterFile for a C caller, from path to path or from memory to memory.
// Both entry points go the same way: null pointers are refused, CheckOptions tests the ranges,
// JobOf copies the options into a FileJob, GivenFormat resolves the format name, and Run makes the
// trip. Helpers pass problems along as strings, an empty one meaning none, and Finish turns the
// outcome into the result and the returned status. The assertion stops the build if the C header's
// limits drift from the pipeline's.
static_assert(VL_DREN_MOST_PASSES == kMaxPasses && VL_DREN_MOST_THREADS == kMaxThreads &&
                  VL_DREN_MOST_QUALITY == kMaxQuality && VL_DREN_MOST_COMPRESSION == kMaxCompression &&
                  VL_DREN_MOST_PIXELS == kMaxImagePixels,
              "vl_dren.h's file limits differ from the pipeline's");

namespace {

// The options' ranges, each told by the field's name.
std::string CheckRange(const char* name, int64_t value, int64_t least, int64_t most)
{
    // Both ends belong to the range, so passes may be exactly 1 or exactly kMaxPasses.
    if (value >= least && value <= most) {
        return "";
    }
    // snprintf rather than std::to_string, whose table the shared library would export.
    char text[128];
    // The casts make the arguments match %lld whatever type int64_t is, and snprintf cuts the text
    // at the buffer's size.
    std::snprintf(text, sizeof text, "%s must be from %lld to %lld, not %lld", name, static_cast<long long>(least),
                  static_cast<long long>(most), static_cast<long long>(value));
    return text;
}

std::string CheckOptions(const vl_dren_file_options& o)
{
    // The array's order decides which problem is told: with both spread_width and passes out of
    // range, only spread_width is named.
    const std::string problems[] = {
        CheckRange("spread_width", o.spread_width, kSmallestSpread, kLargestSpread),
        CheckRange("spread_height", o.spread_height, kSmallestSpread, kLargestSpread),
        CheckRange("passes", o.passes, 1, kMaxPasses),
        CheckRange("quality", o.quality, 0, kMaxQuality),
        CheckRange("compression", o.compression, -1, kMaxCompression),
        CheckRange("threads", o.threads, 0, kMaxThreads),
        CheckRange("max_pixels", o.max_pixels, 1, kMaxImagePixels),
    };
    for (const std::string& problem : problems) {
        if (!problem.empty()) {
            return problem;
        }
    }
    return "";
}

// A format given by name, which this build must write.
std::string GivenFormat(const char* name, FileJob& job)
{
    // A null name is no error; the job's format and formatGiven stay as JobOf left them.
    if (name == nullptr) {
        return "";
    }
    // FormatWritable is asked only once the name was found, since job.format holds the named
    // format only then.
    if (!FormatByName(name, job.format) || !FormatWritable(job.format)) {
        return std::string("format takes a format this build writes (") + WritableFormats() + "), not \"" + name + "\"";
    }
    job.formatGiven = true;
    return "";
}

// Copies without checking, so callers must still refuse the job when CheckOptions found a problem.
// The format, the stop request and the input and output are filled in later.
FileJob JobOf(const vl_dren_file_options& o)
{
    FileJob job;
    job.spreads = {o.spread_width, o.spread_height};
    job.seed = o.seed;
    job.passes = o.passes;
    // The C flags are integers; any value but 0 counts as set.
    job.sameSeed = o.same_seed != 0;
    job.threads = o.threads;
    job.writing.quality = o.quality;
    job.writing.compression = o.compression;
    job.maxPixels = o.max_pixels;
    job.keepDamaged = o.keep_damaged != 0;
    job.writing.strip = o.strip != 0;
    job.names = {"keep_damaged", "format"};
    return job;
}

// The options' stop function, asked through the pipeline's request.
bool AskStop(void* options)
{
    // The context must be the options pointer that Run stored; the caller's options therefore have
    // to stay alive for the whole trip.
    const auto& o = *static_cast<const vl_dren_file_options*>(options);
    return o.stop(o.stop_context) != 0;
}

int Finish(vl_dren_file_result* result, int status, uint32_t state, const std::string& message)
{
    // The result is optional: without one the caller still gets the status.
    if (result != nullptr) {
        result->status = status;
        result->final_state = state;
        // The message goes through "%s" so that a percent sign in a file name is not taken as a
        // format; a long one is cut and still ends in a zero byte.
        std::snprintf(result->message, sizeof result->message, "%s", message.c_str());
    }
    return status;
}

int Refuse(vl_dren_file_result* result, const vl_dren_file_options* options, const std::string& problem)
{
    // No pass has run yet, so the final state told is the seed itself, or 0 when there are no
    // options to take it from.
    return Finish(result, VL_DREN_ERROR_OPTION, options != nullptr ? options->seed : 0, problem);
}

// One trip, its outcome told in the result.
int Run(FileJob& job, const vl_dren_file_options& options, vl_dren_file_result* result)
{
    // The job is given a pointer to this local, so job.stop must not be used after Run returns.
    StopRequest stop;
    if (options.stop != nullptr) {
        stop.requested = AskStop;
        // The context is a plain void pointer, hence the const_cast; AskStop casts it back to
        // const and changes nothing.
        stop.context = const_cast<vl_dren_file_options*>(&options);
        job.stop = &stop;
    }
    Reporter silent;
    Result outcome;
    // An exception must not cross into C callers, so these become statuses here. bad_alloc comes
    // first because std::exception would catch it too.
    try {
        outcome = ScatterFile(job, silent);
    } catch (const std::bad_alloc&) {
        return Finish(result, VL_DREN_ERROR_PICTURE, job.seed, "not enough memory");
    } catch (const std::exception& failure) {
        return Finish(result, VL_DREN_ERROR_PICTURE, job.seed, failure.what());
    }
    if (outcome.written) {
        // Only the first warning fits the single message; an empty message with VL_DREN_OK means
        // there was none.
        return Finish(result, VL_DREN_OK, outcome.finalState, outcome.warnings.empty() ? "" : outcome.warnings[0]);
    }
    const std::string line = outcome.subject.empty() ? outcome.reason : outcome.subject + ": " + outcome.reason;
    // A failed trip counts as stopped when the request was marked as asked, otherwise as a picture
    // error.
    return Finish(result, stop.asked ? VL_DREN_ERROR_STOPPED : VL_DREN_ERROR_PICTURE, outcome.finalState, line);
}

}  // namespace

extern "C" {

void vl_dren_file_options_init(vl_dren_file_options* options)
{
    if (options == nullptr) {
        return;
    }
    // The defaults are read from a fresh FileJob, so they cannot differ from the pipeline's;
    // fields not set below stay zero or null.
    const FileJob defaults;
    *options = vl_dren_file_options{};
    options->spread_width = defaults.spreads.spreadWidth;
    options->spread_height = defaults.spreads.spreadHeight;
    options->seed = defaults.seed;
    options->passes = defaults.passes;
    options->quality = defaults.writing.quality;
    options->compression = defaults.writing.compression;
    options->threads = defaults.threads;
    options->max_pixels = defaults.maxPixels;
}

int vl_dren_scatter_file(const char* input, const char* output, const vl_dren_file_options* options,
                         vl_dren_file_result* result)
{
    if (input == nullptr || output == nullptr || options == nullptr) {
        return Refuse(result, options, "the input, the output and the options must not be null");
    }
    std::string problem = CheckOptions(*options);
    FileJob job = JobOf(*options);
    if (problem.empty()) {
        problem = GivenFormat(options->format, job);
    }
    if (!problem.empty()) {
        return Refuse(result, options, problem);
    }
    job.input = input;
    job.output = output;
    return Run(job, *options, result);
}

int vl_dren_scatter_memory(const void* input, size_t size, const char* output_format,
                           const vl_dren_file_options* options, void** output, size_t* output_size,
                           vl_dren_file_result* result)
{
    // The outputs are cleared only after this test, so a call refused here leaves them untouched.
    if (input == nullptr || options == nullptr || output == nullptr || output_size == nullptr) {
        return Refuse(result, options, "the input, the options, the output and its size must not be null");
    }
    *output = nullptr;
    *output_size = 0;
    std::string problem = CheckOptions(*options);
    FileJob job = JobOf(*options);
    if (problem.empty()) {
        problem = GivenFormat(output_format, job);
    }
    if (!problem.empty()) {
        return Refuse(result, options, problem);
    }
    char* bytes = nullptr;
    size_t written = 0;
    // open_memstream brings bytes and written up to date on a flush or close, so they are read
    // only after fclose.
    FILE* stream = open_memstream(&bytes, &written);
    if (stream == nullptr) {
        return Finish(result, VL_DREN_ERROR_PICTURE, options->seed, "not enough memory");
    }
    job.inputBytes = static_cast<const uint8_t*>(input);
    job.inputSize = size;
    job.outputStream = stream;
    job.inputName = "the input bytes";
    job.outputName = "the output bytes";
    const int status = Run(job, *options, result);
    // Closing flushes, and that can fail for lack of memory even after a good trip. If the trip
    // had already failed, its own message is kept.
    if (std::fclose(stream) != 0 && status == VL_DREN_OK) {
        std::free(bytes);
        return Finish(result, VL_DREN_ERROR_PICTURE, options->seed, "not enough memory");
    }
    if (status != VL_DREN_OK) {
        // The stream's block belongs to this function until success; here it is freed and the
        // caller keeps the null and 0 set above.
        std::free(bytes);
        return status;
    }
    *output = bytes;
    *output_size = written;
    return status;
}

void vl_dren_free(void* block)
{
    // Matches the malloc behind open_memstream's block; a null block is allowed.
    std::free(block);
}
}
