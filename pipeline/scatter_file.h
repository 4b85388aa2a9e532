// One picture's trip: read from a file, a stream or memory, scattered by the
// engine (or a pass the face brings), and written safely. Every face (the
// command, the C library, Python) sends a picture through ScatterFile and
// turns its Result into its own words; nothing here prints, exits or
// handles a signal.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/random_source.h"
#include "output_file.h"
#include "picture/formats.h"
#include "picture/picture.h"
#include "settings/scatter_settings.h"

namespace vl_dren {

// Pictures above this many pixels are refused unless a face allows more:
// 100 million pixels (10000 x 10000, 300 MB as 24-bit colour, 800 MB as
// 16-bit RGBA) holds any camera's picture, while a small file declaring the
// 2^28-pixel ceiling cannot make a run take 2 GB.
constexpr int64_t kDefaultMaxPixels = 100000000;
// What a picture's trip may hold in memory unless a face says otherwise:
// half the machine's physical memory, which leaves the other half to the
// system, the page cache and whatever else runs, while any picture taken a
// band at a time fits, and a whole one up to the pixel limit on any machine
// with a few gigabytes.
int64_t DefaultMaxMemory();

// The most passes and threads a picture is given.
constexpr int kMaxPasses = 1000;
constexpr int kMaxThreads = 1024;
// Pictures of fewer pixels take the whole way even where their stages could
// overlap: below about 256 x 256 the threads cost more than they save
// (measured side by side: a 128 x 128 JPEG took 4 % longer overlapped, a
// 512 x 512 one 12 % less).
constexpr int64_t kOverlapFromPixels = int64_t{1} << 16;
// A lossy writer's quality runs from 1 to this, PNG's compression from 0 to this.
constexpr int kMaxQuality = 100;
constexpr int kMaxCompression = 9;

// A host's way of stopping a run between passes and between an animation's
// frames (Python's Ctrl-C); once it has said stop, it stays said.
struct StopRequest {
    bool (*requested)(void* context) = nullptr;
    void* context = nullptr;
    std::atomic<bool> asked{false};
    bool Asked()
    {
        if (!asked && requested != nullptr && requested(context)) {
            asked = true;
        }
        return asked;
    }
};

enum class Stage { Reading, Scattering, Writing };

// Told how far the picture has come; every call may come from any of the
// picture's threads, one at a time.
class Reporter {
public:
    virtual ~Reporter() = default;
    // Bytes read or rows written, and the scattering's rows when the
    // stages overlap.
    virtual void StageReached(Stage, uint64_t /*done*/, uint64_t /*total*/) {}
    // The current pass (counted from 0 over all of them) and its percentage.
    virtual void PassReached(int /*pass*/, int /*percent*/) {}
    // Whether the stages are shown while the picture waits for them.
    virtual bool ShowsStages() const { return false; }
};

// The names a face gives its own options in the hints of a message.
struct OptionNames {
    const char* keepDamaged = "--allow-damaged";
    const char* format = "--format";
};

// One picture and how it is scattered.
struct FileJob {
    std::string input;  // a path; "-": standard input
    // Read from memory instead, when not null (input then only names it).
    const uint8_t* inputBytes = nullptr;
    size_t inputSize = 0;
    std::string output;  // a path; "-": standard output
    // Written straight to this stream instead, when not null; the format
    // is then the given one or the input's.
    FILE* outputStream = nullptr;
    // How the input and the output are named in a message; empty: by their paths.
    std::string inputName;
    std::string outputName;

    ScatterSettings spreads = kDefaultSettings;
    uint32_t seed = 1;
    int passes = 1;
    bool sameSeed = false;  // every frame of an animation starts from seed
    int threads = 0;        // of the pass, and the most any stage takes; 0: one per processor
    bool formatGiven = false;
    ImageFormat format = ImageFormat::Bmp;
    WriteOptions writing;
    int64_t maxPixels = kDefaultMaxPixels;  // of a picture held whole
    int64_t maxMemory = DefaultMaxMemory();
    bool keepDamaged = false;
    OutputFlush flush = OutputFlush::Always;
    int64_t overlapFromPixels = kOverlapFromPixels;  // smaller pictures take the whole way
    // The output keeps the input's format whatever its name says (in place).
    bool keepsInputFormat = false;
    // An output name without a known extension is written in the input's
    // format (a batch writes under the inputs' own names).
    bool namedLikeInput = false;
    StopRequest* stop = nullptr;  // none: never stopped
    // A pass other than the engine's (the plug-in DLL), given the picture as
    // 24-bit colour; returns an empty string or the reason, which is told
    // about externalPassName.
    std::function<std::string(Image&)> externalPass;
    std::string externalPassName;
    OptionNames names;
};

struct Result {
    bool written = false;
    // What failed (the input, the output, the plug-in; empty for the run) and why.
    std::string subject;
    std::string reason;
    // Lines that are no failure, each with its subject ("photo.jpg: warning: ...").
    std::vector<std::string> warnings;
    uint32_t finalState = 0;  // the generator state after the last pass
};

// Reads, scatters and writes the picture.
Result ScatterFile(const FileJob& job, Reporter& reporter);

// How a file is named in a message.
std::string ShownName(const std::string& path, bool output);

// An input that cannot be opened for this errno, as its message tells it.
std::string CannotOpen(int error);

// The output's format: the job's, else the one its name asks for; known is
// false where the input's is kept (no extension, a stream, in place, a
// batch's name of no picture format). Returns the refusal of a name that
// cannot be written.
std::string ChooseOutputFormat(const FileJob& job, ImageFormat& format, bool& known);

// Scatters the picture with the engine, from the given generator state,
// passes times in a row. A picture in any other layout than 24-bit colour
// (grey, alpha, palette, 16-bit) goes through the layout pass, which moves
// every pixel where the 24-bit pass moves the pixel in the same place.
// threads: as many threads (0: one per processor), with the same result.
// The generator goes on from where the passes leave it (an animation's next
// frame starts there); reporter may be null. With a stop request, the passes
// are run in runs of some milliseconds, asking it after each, and end early
// when it says stop (and show no progress).
void ScatterPasses(Image& image, ScatterSettings spreads, RandomSource& random, int passes, Reporter* reporter,
                   int threads = 0, StopRequest* stop = nullptr);

}  // namespace vl_dren
