// One picture's trip: read, scattered by the engine or the face's own pass,
// and written safely.
#include "scatter_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/random_jump.h"
#include "engine/scatter.h"
#include "engine/scatter_parallel.h"
#include "picture/formats.h"
#include "picture/system_calls.h"
#include "row_flow.h"
#include "standard_streams.h"

namespace vl_dren {

namespace {

// How long a run of passes that a host may stop takes at most, about; and
// what the run says when stopped (the host, which asked, gives its own word).
constexpr std::chrono::milliseconds kStopCheckInterval{50};
constexpr const char* kStopped = "stopped";

// A picture whose stages overlap is held a band at a time where its rows can
// be given back: the reader is let a band ahead of the rows written, a
// quarter of --max-memory up to 16 MiB, and never less than 2 MiB, which is
// more than any writer takes at once (a PNG band or TIFF strip of a quarter
// megabyte, BMP's megabyte); the rows done with are given back a quarter of
// the band at a time.
constexpr int64_t kMostBandBytes = int64_t{16} << 20;
constexpr int64_t kLeastBandBytes = int64_t{2} << 20;

int64_t BandBytes(int64_t maxMemory)
{
    return std::clamp(maxMemory / 4, kLeastBandBytes, kMostBandBytes);
}

// The rows the band holds beyond its bytes: each pass's window and read-ahead
// behind the one before, a writer's smallest step (16 rows) and the stages'
// waits for 16 rows at once.
int64_t BandExtraRows(const ScatterSettings& spreads, int passes)
{
    return passes * (spreads.spreadHeight + 16) + 128;
}

// Passes at once, each on a thread of its own behind the one before, as
// the engine runs repeated passes; more take the whole way.
constexpr int kMostOverlappedPasses = 8;

// Whether a reader's refusal is of the file's damage, by the words every
// reader starts one with.
bool TellsOfDamage(const std::string& problem)
{
    for (const char* start : {"truncated", "invalid", "damaged"}) {
        if (problem.compare(0, std::strlen(start), start) == 0) {
            return true;
        }
    }
    return false;
}

WorkProgress StageProgress(Reporter& reporter, Stage stage)
{
    WorkProgress progress;
    progress.context = &reporter;
    progress.report =
        stage == Stage::Reading
            ? [](void* context, uint64_t done,
                 uint64_t total) { static_cast<Reporter*>(context)->StageReached(Stage::Reading, done, total); }
            : [](void* context, uint64_t done, uint64_t total) {
                  static_cast<Reporter*>(context)->StageReached(Stage::Writing, done, total);
              };
    return progress;
}

// One picture on its way, and what becomes of it.
struct Trip {
    const FileJob& job;
    Reporter& reporter;
    Result result;

    std::string InputName() const { return job.inputName.empty() ? ShownName(job.input, false) : job.inputName; }
    std::string OutputName() const { return job.outputName.empty() ? ShownName(job.output, true) : job.outputName; }
    bool StandardInput() const { return job.inputBytes == nullptr && job.input == kStandardStream; }
    bool StandardOutput() const { return job.outputStream == nullptr && job.output == kStandardStream; }

    Result& Fail(const std::string& subject, const std::string& reason)
    {
        result.written = false;
        result.subject = subject;
        result.reason = reason;
        return result;
    }
    Result& Done()
    {
        result.written = true;
        return result;
    }
    // Told once the picture is written: samples it had that the file does not keep.
    Result& Written(ImageFormat format, const Image& image)
    {
        if (image.bitDepth == 16 && !FormatKeepsSixteenBits(format, image)) {
            result.warnings.push_back(OutputName() +
                                      ": warning: the picture's 16-bit samples were written at 8 bits in this " +
                                      FormatName(format) + " (" + SixteenBitFormats() + " keep 16)");
        }
        return Done();
    }
};

struct OverlappedStages;
bool StagesMayBand(const OverlappedStages& stages);
std::string ReadOverlapping(ImageInput& input, OverlappedStages& stages, const FrameHandler& eachFrame);

// damage: what was wrong with the data, when the picture was damaged.
// stages: where the stages may overlap, the stages; metadataAfterPixels:
// whether the reader found more of the picture after the rows it told.
std::string ReadPicture(const Trip& trip, const FrameHandler& eachFrame, std::string& damage, OverlappedStages* stages,
                        bool& metadataAfterPixels)
{
    const FileJob& job = trip.job;
    ImageInput input;
    HeldStream streamBytes;  // a stream that cannot tell its size, read whole
    FILE* file = nullptr;
    std::string problem;
    if (job.inputBytes != nullptr) {
        input = InputFromBytes(job.inputBytes, job.inputSize);
    } else {
        if (job.input.empty()) {
            return "empty file name";
        }
        if (trip.StandardInput() && IsTerminal(stdin)) {
            return "is a terminal: redirect a picture into it or name an INPUT";  // as gzip refuses
        }
        file = trip.StandardInput() ? stdin : std::fopen(job.input.c_str(), "rb");
        if (file == nullptr) {
            return CannotOpen(errno);
        }
        if (trip.StandardInput()) {
            SetBinaryMode(stdin);
        }
        problem = InputFromStream(file, input, streamBytes);
    }
    if (problem.empty()) {
        input.progress = StageProgress(trip.reporter, Stage::Reading);
        input.maxPixels = job.maxPixels;
        input.maxMemory = job.maxMemory;
        if (stages != nullptr && StagesMayBand(*stages)) {
            input.bandBytes = BandBytes(job.maxMemory);
            input.bandExtraRows = BandExtraRows(job.spreads, job.passes);
        }
        input.keepDamaged = job.keepDamaged;
        problem = stages != nullptr ? ReadOverlapping(input, *stages, eachFrame) : ReadFrames(input, eachFrame);
        damage = input.damage;
        metadataAfterPixels = input.metadataAfterPixels;
        if (!problem.empty() && job.keepDamaged && (!damage.empty() || TellsOfDamage(problem))) {
            problem +=
                std::string(" (") + job.names.keepDamaged + " cannot help: the reader cannot go past this damage)";
        } else if (!problem.empty() && !damage.empty()) {
            problem += std::string(" (") + job.names.keepDamaged + " scatters what could be decoded)";
        }
        if (problem.empty() && input.file != nullptr && std::ferror(file)) {
            problem = std::string("cannot read: ") + std::strerror(errno);
        }
    }
    if (file != nullptr && !trip.StandardInput()) {
        std::fclose(file);
    }
    return problem;
}

// The passes report the share of all of them done; the reporter takes the
// current pass and its percentage.
struct PassesDone {
    Reporter* reporter;
    int passes;
};

void ReportPassesDone(void* context, int32_t percent)
{
    const PassesDone& done = *static_cast<PassesDone*>(context);
    const int64_t hundredths = int64_t{percent} * done.passes;  // of one pass
    done.reporter->PassReached(static_cast<int>(hundredths / 100), static_cast<int>(hundredths % 100));
}

// What the pass takes of a picture: its rows, wherever its kind keeps them.
PixelLayout PassLayout(Image& image)
{
    // Any layout moves each whole pixel exactly where the 24-bit pass moves
    // the pixel in the same place.
    PixelLayout layout{PictureRow(image, 0), image.width, image.height, PictureRowBytes(image), image.pixelBytes};
    if (image.kind == PixelKind::Bgr8) {
        BlockLayout(image.colour.data(), layout);
    }
    return layout;
}

// After the picture was written to the output (problem: the writer's, if it
// failed): puts it in place or gives it up. Returns why it failed.
std::string FinishWrittenOutput(OutputFile& output, std::string problem)
{
    if (problem.empty()) {
        return FinishOutput(output);
    }
    if (std::ferror(output.stream)) {
        // The stream's own error gives the system's reason.
        const std::string reason = FinishOutput(output);
        return reason.empty() ? problem : reason;
    }
    DiscardOutput(output);
    return problem;
}

// The output a face gave as a stream is written straight to it, and left
// open as standard output is.
OutputFile GivenStream(FILE* stream)
{
    OutputFile output;
    output.stream = stream;
    output.direct = true;
    output.standardOutput = true;
    return output;
}

std::string OpenTripOutput(const Trip& trip, OutputFile& output, OutputFlush flush)
{
    if (trip.job.outputStream != nullptr) {
        output = GivenStream(trip.job.outputStream);
        return "";
    }
    return OpenOutput(trip.job.output, output, flush);
}

// Whether the output is a regular file, or none yet: one that is written to
// a temporary file, which is given up if the read fails after all.
bool OutputToFile(const Trip& trip)
{
    if (trip.job.outputStream != nullptr || trip.StandardOutput()) {
        return false;
    }
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(trip.job.output, error);
    return status.type() == std::filesystem::file_type::regular ||
           status.type() == std::filesystem::file_type::not_found;
}

// Starts work on a thread of its own; false, with nothing started, when
// the system refuses one (a process limit) or has no memory for it.
template <typename Work>
bool StartThread(std::thread& thread, Work&& work)
{
    try {
        thread = std::thread(std::forward<Work>(work));
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The reader, the pass and the writer of one picture at once, each on its
// own thread, so that a picture takes about as long as its slowest stage.
// They start between the reader's two steps, once the picture is allocated
// and before its first row is read, if nothing needs the whole picture first
// (BeginStages), and every thread is joined when the reader returns. All
// three work on the one picture: the reader fills its rows, the pass moves
// them in place as they arrive, and the writer takes each row once the pass
// will not change it again, reading the metadata, which the reader leaves as
// it was while it tells rows. A thread the system refuses is done without:
// no pass thread, no overlap; no writer thread, the writer runs once the
// pass is done.
struct OverlappedStages {
    Trip& trip;
    ImageFormat outputFormat;
    bool formatKnown;
    Image& picture;
    bool started = false;
    OutputFile output;
    RowCounts counts;
    // Pass k waits for the rows pass k - 1 has said final (the reader's for
    // the first), which between[k - 1] counts; the last tells counts.final.
    std::unique_ptr<RowCounts[]> between;
    std::vector<RowFlow> flows;
    std::vector<std::thread> passes;
    std::thread writer;
    WriteOptions writing;
    bool writerStarted = false;
    std::string writeProblem;
    int writeError = 0;  // errno on the writer's thread, which a stream's error left there
    uint32_t finalSeed = 0;
    // Taken a band at a time: the reader waits while it is bandRows ahead of
    // the rows written, and the rows done with are given back.
    bool streamed = false;
    int64_t bandRows = 0;
    std::mutex releasing;
    int64_t released = 0;  // rows given back (under releasing)
    // The writer could not write the picture; the reader is then stopped.
    std::atomic<bool> writerFailed{false};
    RowsToRead* reading = nullptr;  // while the rows are read

    OverlappedStages(Trip& trip, ImageFormat outputFormat, bool formatKnown, Image& picture)
        : trip(trip), outputFormat(outputFormat), formatKnown(formatKnown), picture(picture)
    {
    }
    OverlappedStages(const OverlappedStages&) = delete;
    OverlappedStages& operator=(const OverlappedStages&) = delete;
    ~OverlappedStages();
};

// Only a writer of final rows takes a picture a band at a time.
bool StagesMayBand(const OverlappedStages& stages)
{
    return RowsReleasable() && (!stages.formatKnown || FormatWritesFinalRows(stages.outputFormat));
}

// Gives back the rows that neither the pass nor the writer touches again,
// once some megabytes of them are done.
void ReleaseDoneRows(void* context, int64_t rows)
{
    auto& stages = *static_cast<OverlappedStages*>(context);
    const Image& picture = stages.picture;
    const int64_t step =
        std::max<int64_t>(1, BandBytes(stages.trip.job.maxMemory) / 4 / std::max<int64_t>(1, PictureRowBytes(picture)));
    std::lock_guard<std::mutex> held(stages.releasing);
    if (rows - stages.released >= step || (rows == picture.height && rows > stages.released)) {
        ReleaseRows(picture, static_cast<int32_t>(stages.released), static_cast<int32_t>(rows));
        stages.released = rows;
    }
}

// The reader's tell: the rows have arrived; taken a band at a time, it then
// waits until the writer is no more than a band behind, and is stopped where
// the rows cannot be written (the writer failed) or the host asked.
void TellArrivedRows(void* context, int64_t rows)
{
    auto& stages = *static_cast<OverlappedStages*>(context);
    RaiseRowCount(stages.counts, stages.counts.arrived, rows);
    if (stages.streamed && rows - stages.bandRows > 0) {
        // A writer that fails says every row written, so this never waits on it.
        WaitForRowCount(stages.counts, stages.counts.written, rows - stages.bandRows);
    }
    StopRequest* stop = stages.trip.job.stop;
    if (stages.writerFailed || (stop != nullptr && stop->Asked())) {
        stages.reading->stopped = true;
    }
}

void RunWriter(OverlappedStages& stages)
{
    stages.writeProblem = WriteImage(stages.output.stream, stages.picture, stages.outputFormat, stages.writing);
    stages.writeError = errno;
    stages.writerFailed = !stages.writeProblem.empty();
    RaiseRowCount(stages.counts, stages.counts.written, stages.picture.height);  // done, whole or not
}

void BeginStages(OverlappedStages& stages)
{
    const Image& image = stages.picture;
    const FileJob& job = stages.trip.job;
    const ImageFormat format = stages.formatKnown ? stages.outputFormat : image.format;
    // Some writers look at every pixel before they write the first: for
    // transparency, or for the colours a palette uses. An EXIF thumbnail is
    // made from the final pixels, and a picture turned upright is turned
    // only once it is whole.
    const bool transparencyLooked = HasAlpha(image) && format != ImageFormat::Png && format != ImageFormat::Tiff;
    // A name that cannot hold the picture is refused after the read.
    const bool refusedName =
        stages.formatKnown && !job.formatGiven && !ExtensionRefusal(job.output, format, image).empty();
    const bool small = int64_t{image.width} * image.height < job.overlapFromPixels;
    if (small || !FormatWritesFinalRows(format) || image.kind == PixelKind::Palette || transparencyLooked ||
        !WritableBeforeItsPixels(image) || refusedName) {
        return;
    }
    if (!OpenTripOutput(stages.trip, stages.output, job.flush).empty()) {
        stages.output = OutputFile{};
        return;  // the whole way opens it again after the read, and says why it cannot
    }
    stages.outputFormat = format;
    stages.counts.height = image.height;
    if (RowsReleasable()) {
        stages.streamed = true;
        stages.bandRows =
            StreamedRows(BandBytes(job.maxMemory), BandExtraRows(job.spreads, job.passes), PictureRowBytes(image));
        stages.counts.doneWith = ReleaseDoneRows;
        stages.counts.doneContext = &stages;
    }
    // Each pass keeps up with the one before on one thread: more would only
    // wait for the rows to arrive. Pass k starts from the generator as the
    // passes before it leave it, 2 x width x height draws a pass.
    const int passes = job.passes;
    stages.between.reset(new RowCounts[static_cast<size_t>(passes - 1)]);
    for (int k = 0; k < passes; ++k) {
        RowCounts& before = k == 0 ? stages.counts : stages.between[k - 1];
        RowCounts& after = k == passes - 1 ? stages.counts : stages.between[k];
        after.height = image.height;
        stages.flows.push_back(
            {k == 0 ? PassRowFlow(before).arrived : WriterFinalRows(before), PassRowFlow(after).final});
    }
    const uint64_t drawsPerPass = 2 * static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
    for (int k = 0; k < passes; ++k) {
        std::thread pass;
        if (!StartThread(pass, [&stages, k, drawsPerPass] {
                ScatterOptions options;
                options.threads = 1;
                options.flow = &stages.flows[static_cast<size_t>(k)];
                RandomSource random{
                    ApplyRandomJump(RandomJumpOf(drawsPerPass * static_cast<uint64_t>(k)), stages.trip.job.seed)};
                ScatterOnThreads(PassLayout(stages.picture), stages.trip.job.spreads, random,
                                 ProgressSink{nullptr, nullptr}, options);
                if (k + 1 == stages.trip.job.passes) {
                    stages.finalSeed = random.state;
                }
            })) {
            // The passes begun run over the picture as it is, unread (its
            // rows cleared where they are not zeros already), and end; the
            // whole way, on this thread.
            Image& picture = stages.picture;
            for (int32_t y = 0; y < picture.height && !PixelsZeroed(picture) && !stages.passes.empty(); ++y) {
                std::memset(PictureRow(picture, y), 0, static_cast<size_t>(PictureRowBytes(picture)));
            }
            RaiseRowCount(stages.counts, stages.counts.arrived, picture.height);
            for (std::thread& begun : stages.passes) {
                begun.join();
            }
            stages.passes.clear();
            DiscardOutput(stages.output);
            stages.streamed = false;
            stages.counts.doneWith = nullptr;
            return;
        }
        stages.passes.push_back(std::move(pass));
    }
    stages.started = true;
    // A thread count asked for bounds every thread started, the pass's, the
    // writer's and those the writer starts beside it.
    stages.writing = job.writing;
    stages.writing.threads = job.threads > 0 ? job.threads - passes - 1 : 0;
    stages.writing.finalRows = WriterFinalRows(stages.counts);
    stages.writing.progress = WriterProgress(stages.counts);
    stages.writerStarted = StartThread(stages.writer, [&stages] { RunWriter(stages); });
    if (!stages.writerStarted) {
        // The writer runs only once the read is done: the picture is held whole.
        stages.streamed = false;
        stages.counts.doneWith = nullptr;
    }
}

// Shows the stage until its count of rows reaches the picture's height,
// told again at every fiftieth of it.
void ShowStageUntilDone(OverlappedStages& stages, Stage stage, RowCount& count)
{
    const int64_t height = stages.picture.height;
    for (int64_t rows = count.rows.load(); rows < height; rows = count.rows.load()) {
        stages.trip.reporter.StageReached(stage, static_cast<uint64_t>(rows), static_cast<uint64_t>(height));
        WaitForRowCount(stages.counts, count, std::min(height, rows + height / 50 + 1));
    }
    stages.trip.reporter.StageReached(stage, static_cast<uint64_t>(height), static_cast<uint64_t>(height));
}

// The reader is done, with every row or not: the pass and the writer are let
// run to their end and joined.
void EndStages(OverlappedStages& stages)
{
    if (!stages.started || stages.passes.empty()) {
        return;
    }
    // Rows the reader never filled (it failed or was stopped) are cleared,
    // so that the pass moves defined bytes; their output is given up. A
    // block that reads as zeros where it was never written needs nothing.
    Image& picture = stages.picture;
    for (int64_t y = stages.counts.arrived.rows.load(); y < picture.height && !PixelsZeroed(picture); ++y) {
        std::memset(PictureRow(picture, static_cast<int32_t>(y)), 0, static_cast<size_t>(PictureRowBytes(picture)));
    }
    RaiseRowCount(stages.counts, stages.counts.arrived, picture.height);
    if (stages.trip.reporter.ShowsStages()) {
        // Told by this thread alone: what the picture waits for now.
        ShowStageUntilDone(stages, Stage::Scattering, stages.counts.final);
        if (stages.writerStarted) {
            ShowStageUntilDone(stages, Stage::Writing, stages.counts.written);
        }
    }
    for (std::thread& pass : stages.passes) {
        pass.join();
    }
    stages.passes.clear();
    // The pass says every row final at its end; this is for one that
    // ended early.
    RaiseRowCount(stages.counts, stages.counts.final, picture.height);
    if (stages.writer.joinable()) {
        stages.writer.join();
    } else if (stages.output.stream != nullptr) {
        RunWriter(stages);  // no thread of its own: every row is final now
    }
    stages.counts.doneWith = nullptr;
}

OverlappedStages::~OverlappedStages()
{
    EndStages(*this);
}

// A still picture whose reader can tell its rows is read in two steps, and
// the stages are started between them, here, before a row is read: the
// reader's only part in them is the count it tells. Any other picture is
// read as ReadFrames reads it.
std::string ReadOverlapping(ImageInput& input, OverlappedStages& stages, const FrameHandler& eachFrame)
{
    std::unique_ptr<RowsToRead> rows;
    std::string problem = ReadHeader(input, stages.picture, rows);
    if (!problem.empty() || rows == nullptr) {
        return problem.empty() ? ReadFrames(input, eachFrame) : problem;
    }
    if (rows->tellsRows && WritableBeforeItsPixels(stages.picture)) {
        // Shown upright now, while the picture is this thread's alone: for a
        // picture that need not turn, only its metadata changes.
        problem = ShowUpright(stages.picture);
        if (!problem.empty()) {
            return problem;
        }
        try {
            BeginStages(stages);
        } catch (const std::bad_alloc&) {
            // Without the memory for the stages, the whole way.
            if (!stages.started) {
                DiscardOutput(stages.output);
            }
        }
    }
    if (!stages.streamed) {
        // Held whole after all (a writer that needs every pixel first, the
        // picture to be turned, a thread refused): within the whole way's limits.
        const Image& picture = stages.picture;
        problem = CheckWholePicture(picture.width, picture.height, picture.colour.size + picture.pixels.size,
                                    stages.trip.job.maxPixels, stages.trip.job.maxMemory);
    }
    if (problem.empty()) {
        stages.reading = rows.get();
        problem = ReadRows(*rows, stages.picture,
                           stages.started ? RowHandoff{TellArrivedRows, nullptr, &stages} : RowHandoff{});
        stages.reading = nullptr;
    }
    rows.reset();
    EndStages(stages);
    return problem;
}

// The encoder takes no more threads than the picture's pass may.
WriteOptions WritingOptions(const Trip& trip)
{
    WriteOptions writing = trip.job.writing;
    writing.threads = trip.job.threads;
    writing.progress = StageProgress(trip.reporter, Stage::Writing);
    return writing;
}

// An animation's output: opened on its first frame, which is written, like
// every frame after it, as soon as it is scattered, so that memory holds a
// frame, not the animation.
struct AnimatedOutput {
    OutputFile output;
    AnimationWriter writer;
    bool started = false;
    std::string problem;  // the output's, not the input's
};

std::string StartAnimatedOutput(const Trip& trip, const AnimationInfo& animation, ImageFormat format,
                                AnimatedOutput& animated)
{
    if (!FormatAnimates(format)) {
        return std::string("the input is an animation of ") + std::to_string(animation.frameCount) + " frames, and " +
               FormatName(format) + " holds one picture; write " + AnimatedFormats() + " (no frame is dropped unasked)";
    }
    std::string problem = OpenTripOutput(trip, animated.output, OutputFlush::Always);
    if (!problem.empty()) {
        return problem;
    }
    animated.started = true;
    return StartAnimation(animated.output.stream, format, animation, WritingOptions(trip), animated.writer);
}

Result& FinishAnimatedOutput(Trip& trip, std::string problem, AnimatedOutput& animated)
{
    const bool outputFailed = !animated.problem.empty();
    if (problem.empty()) {
        problem = animated.writer.finish();
        if (problem.empty()) {
            problem = FinishOutput(animated.output);
        } else if (std::ferror(animated.output.stream)) {
            const std::string reason = FinishOutput(animated.output);
            problem = reason.empty() ? problem : reason;
        } else {
            DiscardOutput(animated.output);
        }
        return problem.empty() ? trip.Done() : trip.Fail(trip.OutputName(), problem);
    }
    if (animated.started) {
        DiscardOutput(animated.output);
    }
    return trip.Fail(outputFailed ? trip.OutputName() : trip.InputName(), problem);
}

// overlap: whether the stages may run at once where the picture allows.
Result& ScatterFileOnce(Trip& trip, bool overlap)
{
    const FileJob& job = trip.job;
    ImageFormat outputFormat{};
    bool formatKnown = false;
    std::string problem = ChooseOutputFormat(job, outputFormat, formatKnown);
    if (problem.empty() && job.outputStream == nullptr) {
        // Told before the input is read, which may take long or never end (a FIFO).
        std::string folder;
        problem = CheckOutput(job.output, folder);
    }
    if (!problem.empty()) {
        return trip.Fail(trip.OutputName(), problem);
    }
    if (trip.StandardOutput() && IsTerminal(stdout)) {
        return trip.Fail(trip.OutputName(),
                         "is a terminal: a picture is not written there; redirect it or name an OUTPUT");
    }
    Image image;
    AnimatedOutput animated;
    RandomSource random{job.seed};
    const FrameHandler eachFrame = [&](const AnimationInfo& animation, Image& frame, const FrameInfo& info) {
        if (animation.frameCount == 1) {
            image = std::move(frame);
            return std::string();
        }
        if (!animated.started) {
            if (job.externalPass) {
                return std::string(
                    "an animation cannot be run through the plug-in, which scatters one 24-bit "
                    "picture");
            }
            animated.problem =
                StartAnimatedOutput(trip, animation, formatKnown ? outputFormat : animation.format, animated);
            if (!animated.problem.empty()) {
                return animated.problem;
            }
        }
        if (job.sameSeed) {
            random = RandomSource{job.seed};
        }
        ScatterPasses(frame, job.spreads, random, job.passes, nullptr, job.threads, job.stop);
        if (job.stop != nullptr && job.stop->Asked()) {
            return std::string(kStopped);
        }
        trip.result.finalState = random.state;
        animated.problem = animated.writer.add(frame, info);
        return animated.problem;
    };
    // The whole picture is read before the pass and written after it when
    // a stage needs all of it: several passes, an external pass, damage to
    // be kept; and where the input is read whole first or a failed read
    // could not take back what was written (standard input and output, a
    // device, memory). Three threads at least: the pass's, the writer's and
    // one the writer may start.
    const bool threadsFit = job.threads == 0 || job.threads >= job.passes + 2;
    overlap = overlap && threadsFit && !job.externalPass && job.passes <= kMostOverlappedPasses && !job.keepDamaged &&
              !trip.StandardInput() && OutputToFile(trip);
    OverlappedStages stages(trip, outputFormat, formatKnown, image);
    bool metadataAfterPixels = false;
    std::string damage;
    problem = ReadPicture(trip, eachFrame, damage, overlap ? &stages : nullptr, metadataAfterPixels);
    if (stages.started) {
        if (job.stop != nullptr && job.stop->Asked()) {
            DiscardOutput(stages.output);
            return trip.Fail("", kStopped);
        }
        // A reader stopped because the writer failed gives the writer's reason.
        if (!problem.empty() && !stages.writerFailed) {
            DiscardOutput(stages.output);
            return trip.Fail(trip.InputName(), problem);
        }
        if (metadataAfterPixels) {
            // Written without what came after the pixels: the whole way again.
            DiscardOutput(stages.output);
            image = Image{};
            return ScatterFileOnce(trip, false);
        }
        trip.result.finalState = stages.finalSeed;
        errno = stages.writeError;
        problem = FinishWrittenOutput(stages.output, stages.writeProblem);
        return problem.empty() ? trip.Written(stages.outputFormat, image) : trip.Fail(trip.OutputName(), problem);
    }
    if (problem.empty() && !damage.empty()) {
        trip.result.warnings.push_back(trip.InputName() + ": warning: " + damage +
                                       "; scattering what could be decoded");
    }
    if (!animated.problem.empty() || animated.started) {
        return FinishAnimatedOutput(trip, problem, animated);
    }
    if (!problem.empty()) {
        return trip.Fail(trip.InputName(), problem);
    }
    if (!formatKnown) {
        outputFormat = image.format;
        if (!FormatWritable(outputFormat)) {
            return trip.Fail(trip.OutputName(), std::string("this build of vl-dren cannot write ") +
                                                    FormatName(outputFormat) + "; it writes " + WritableFormats() +
                                                    " (name one with " + job.names.format + ")");
        }
    }
    // The plug-in scatters 24-bit colour only; a picture that fits in it
    // without loss (8-bit grey or palette, opaque) is turned into colour.
    if (job.externalPass && !ConvertToBgr8(image, false)) {
        return trip.Fail(trip.InputName(),
                         "a picture with transparency or 16-bit samples cannot be run through the plug-in, which "
                         "scatters 24-bit colour");
    }
    if (formatKnown && !job.formatGiven) {
        problem = ExtensionRefusal(job.output, outputFormat, image);
        if (!problem.empty()) {
            return trip.Fail(trip.OutputName(), problem);
        }
    }
    if (job.externalPass) {
        problem = job.externalPass(image);
        if (!problem.empty()) {
            return trip.Fail(job.externalPassName, problem);
        }
    } else {
        RandomSource state{job.seed};
        ScatterPasses(image, job.spreads, state, job.passes, &trip.reporter, job.threads, job.stop);
        trip.result.finalState = state.state;
        if (job.stop != nullptr && job.stop->Asked()) {
            return trip.Fail("", kStopped);
        }
    }

    OutputFile output;
    problem = OpenTripOutput(trip, output, job.flush);
    if (problem.empty()) {
        problem = FinishWrittenOutput(output, WriteImage(output.stream, image, outputFormat, WritingOptions(trip)));
    }
    if (!problem.empty()) {
        return trip.Fail(trip.OutputName(), problem);
    }
    return trip.Written(outputFormat, image);
}

}  // namespace

std::string CannotOpen(int error)
{
    return std::string("cannot open: ") + std::strerror(error);
}

std::string ChooseOutputFormat(const FileJob& job, ImageFormat& format, bool& known)
{
    format = job.format;
    known = job.formatGiven;
    // In place, a picture keeps the format it was read in, whatever its name says.
    if (known || job.outputStream != nullptr || job.output == kStandardStream || job.keepsInputFormat) {
        return "";
    }
    std::string problem;
    const NamedFormat named = FormatFromPath(job.output, format, problem);
    known = named == NamedFormat::Writable;
    return named == NamedFormat::NotWritable || (named == NamedFormat::NoFormat && !job.namedLikeInput) ? problem : "";
}

std::string ShownName(const std::string& path, bool output)
{
    if (path.empty()) {
        return "''";
    }
    if (path == kStandardStream) {
        return output ? "standard output" : "standard input";
    }
    return path;
}

int64_t DefaultMaxMemory()
{
    static const int64_t half = [] {
        const uint64_t physical = PhysicalMemory();
        // A machine that does not tell keeps the whole way's worst case, a
        // picture at the pixel limit in 16-bit RGBA.
        return physical > 0 ? static_cast<int64_t>(physical / 2) : 8 * kDefaultMaxPixels;
    }();
    return half;
}

Result ScatterFile(const FileJob& job, Reporter& reporter)
{
    Trip trip{job, reporter, {}};
    trip.result.finalState = job.seed;
    try {
        return ScatterFileOnce(trip, true);
    } catch (const std::bad_alloc&) {
        return trip.Fail("", "not enough memory");
    }
}

void ScatterPasses(Image& image, ScatterSettings spreads, RandomSource& random, int passes, Reporter* reporter,
                   int threads, StopRequest* stop)
{
    const PixelLayout layout = PassLayout(image);
    ScatterOptions options;
    options.threads = threads;
    if (stop != nullptr) {
        // Runs of passes that take about kStopCheckInterval each: as many
        // passes in a row give the same pixels and state however they are cut.
        int run = 1;
        while (passes > 0 && !stop->Asked()) {
            const int now = std::min(run, passes);
            const auto start = std::chrono::steady_clock::now();
            ScatterRepeatedlyOnThreads(layout, spreads, random, now, ProgressSink{nullptr, nullptr}, options);
            passes -= now;
            if (std::chrono::steady_clock::now() - start < kStopCheckInterval / 2 && run <= passes / 2) {
                run *= 2;
            }
        }
        return;
    }
    PassesDone done{reporter, passes};
    ScatterRepeatedlyOnThreads(
        layout, spreads, random, passes,
        reporter != nullptr ? ProgressSink{ReportPassesDone, &done} : ProgressSink{nullptr, nullptr}, options);
}

}  // namespace vl_dren
