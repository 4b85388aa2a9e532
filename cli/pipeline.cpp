// One picture through vl-dren: read, scattered by the linked engine or the
// plug-in DLL, and written safely.
#include "pipeline.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "engine/scatter.h"
#include "engine/scatter_parallel.h"
#include "output_file.h"
#include "picture/formats.h"
#include "picture/system_calls.h"
#include "platform.h"
#include "row_flow.h"

using namespace vl_dren;

namespace {

// How long a run of passes that a host may stop takes at most, about; and
// what the run says when stopped (the host, which asked, gives its own word).
constexpr std::chrono::milliseconds kStopCheckInterval{50};
constexpr const char* kStopped = "stopped";

std::string CannotOpen(int error)
{
    return std::string("cannot open: ") + std::strerror(error);
}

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

// Told once the picture is written: samples it had that the file does not keep.
void TellOfNarrowedSamples(Job& job, const std::string& outputPath, ImageFormat format, const Image& image)
{
    if (image.bitDepth == 16 && !FormatKeepsSixteenBits(format, image)) {
        Report(job, ShownName(outputPath, true),
               std::string("warning: the picture's 16-bit samples were written at 8 bits in this ") +
                   FormatName(format) + " (" + SixteenBitFormats() + " keep 16)");
    }
}

// damage: what was wrong with the data, when the picture was damaged.
// rowsDecoded: told as the picture's rows are decoded; metadataAfterPixels:
// whether the reader found more of the picture after them.
std::string ReadImageFile(const std::string& path, const FrameHandler& eachFrame, const Options& options,
                          WorkProgress progress, std::string& damage, const RowsDecoded& rowsDecoded = {},
                          bool* metadataAfterPixels = nullptr)
{
    if (path.empty()) {
        return "empty file name";
    }
    const bool standardInput = path == kStandardStream;
    if (standardInput && IsTerminal(stdin)) {
        return "is a terminal: redirect a picture into it or name an INPUT";  // as gzip refuses
    }
    FILE* file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return CannotOpen(errno);
    }
    if (standardInput) {
        SetBinaryMode(stdin);
    }
    ImageInput input;
    HeldStream streamBytes;  // a stream that cannot tell its size, read whole
    std::string problem = InputFromStream(file, input, streamBytes);
    if (problem.empty()) {
        input.progress = progress;
        input.maxPixels = options.maxPixels;
        input.keepDamaged = options.keepDamaged;
        input.rowsDecoded = rowsDecoded;
        problem = ReadFrames(input, eachFrame);
        damage = input.damage;
        if (metadataAfterPixels != nullptr) {
            *metadataAfterPixels = input.metadataAfterPixels;
        }
        if (!problem.empty() && options.keepDamaged && (!damage.empty() || TellsOfDamage(problem))) {
            problem += " (--allow-damaged cannot help: the reader cannot go past this damage)";
        } else if (!problem.empty() && !damage.empty()) {
            problem += " (--allow-damaged scatters what could be decoded)";
        }
        if (problem.empty() && input.file != nullptr && std::ferror(file)) {
            problem = std::string("cannot read: ") + std::strerror(errno);
        }
    }
    if (!standardInput) {
        std::fclose(file);
    }
    return problem;
}

// The passes report the share of all of them done; the bar counts whole
// passes and the percentage of the current one.
struct PassesDone {
    PictureProgress* progress;
    int passes;
};

void ReportPassesDone(void* context, int32_t percent)
{
    const PassesDone& done = *static_cast<PassesDone*>(context);
    const int64_t hundredths = int64_t{percent} * done.passes;  // of one pass
    done.progress->currentBlock = static_cast<int>(hundredths / 100);
    const ProgressSink sink = PassProgressSink(*done.progress);
    sink.report(sink.context, static_cast<int32_t>(hundredths % 100));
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

// Whether the output is a regular file, or none yet: one that is written to
// a temporary file, which is given up if the read fails after all.
bool OutputToFile(const std::string& path)
{
    if (path == kStandardStream) {
        return false;
    }
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    return status.type() == std::filesystem::file_type::regular ||
           status.type() == std::filesystem::file_type::not_found;
}

// The reader, the pass and the writer of one picture at once, each on its
// own thread, so that the command takes about as long as its slowest stage.
// They start when the reader reports the picture allocated, if nothing needs
// the whole picture first (Begin), and every thread is joined when the reader
// returns. The pass works in place on the rows as they arrive; the writer
// takes each row once the pass will not change it again.
struct OverlappedStages {
    Job& job;
    const std::string& outputPath;
    ImageFormat outputFormat;
    bool formatKnown;
    PictureProgress& progress;
    bool reported = false;  // the reader told of the picture
    bool started = false;
    OutputFile output;
    // The writer's picture: the reader's as it stood before its rows came,
    // over the same pixels, which this copy never frees. The reader goes on
    // with its own record (a PNG's chunks after its pixels) untouched by it.
    Image written;
    RowCounts counts;
    RowFlow flow{};
    std::thread pass;
    std::thread writer;
    std::string writeProblem;
    int writeError = 0;  // errno on the writer's thread, which a stream's error left there
    uint32_t finalSeed = 0;

    OverlappedStages(Job& job, const std::string& outputPath, ImageFormat outputFormat, bool formatKnown,
                     PictureProgress& progress)
        : job(job), outputPath(outputPath), outputFormat(outputFormat), formatKnown(formatKnown), progress(progress)
    {
    }
    OverlappedStages(const OverlappedStages&) = delete;
    OverlappedStages& operator=(const OverlappedStages&) = delete;
    ~OverlappedStages();
};

void BeginStages(OverlappedStages& stages, const Image& image)
{
    stages.reported = true;
    const ImageFormat format = stages.formatKnown ? stages.outputFormat : image.format;
    // Some writers look at every pixel before they write the first: for
    // transparency, or for the colours a palette uses. An EXIF thumbnail is
    // made from the final pixels, and a picture turned upright is turned
    // only once it is whole.
    const bool transparencyLooked = HasAlpha(image) && format != ImageFormat::Png && format != ImageFormat::Tiff;
    // A name that cannot hold the picture is refused after the read.
    const bool refusedName = stages.formatKnown && !stages.job.options.formatGiven &&
                             !ExtensionRefusal(stages.outputPath, format, image).empty();
    if (!FormatWritesFinalRows(format) || image.kind == PixelKind::Palette || transparencyLooked ||
        !WritableBeforeItsPixels(image) || refusedName) {
        return;
    }
    if (!OpenOutput(stages.outputPath, stages.output, stages.job.options.flush).empty()) {
        stages.output = OutputFile{};
        return;  // the whole way opens it again after the read, and says why it cannot
    }
    stages.outputFormat = format;
    Image& written = stages.written;
    written.format = image.format;
    written.width = image.width;
    written.height = image.height;
    written.kind = image.kind;
    written.bitDepth = image.bitDepth;
    written.pixelBytes = image.pixelBytes;
    written.palette = image.palette;
    written.metadata = image.metadata;
    written.colour.bytes.reset(image.colour.data());
    written.colour.size = image.colour.size;
    written.pixels.bytes.reset(image.pixels.data());
    written.pixels.size = image.pixels.size;

    // The pass keeps up with the reader on one thread: more would only wait
    // for the rows to arrive. A thread count asked for bounds every thread
    // started, the pass's, the writer's and those the writer starts beside it.
    const int threads = stages.job.passThreads;
    const int writerThreads = threads > 0 ? threads - 2 : 0;
    stages.started = true;
    stages.counts.height = image.height;
    stages.flow = PassRowFlow(stages.counts);
    stages.pass = std::thread([&stages] {
        ScatterOptions options;
        options.threads = 1;
        options.flow = &stages.flow;
        RandomSource random{stages.job.options.seed};
        ScatterOnThreads(PassLayout(stages.written), stages.job.spreads, random, ProgressSink{nullptr, nullptr},
                         options);
        stages.finalSeed = random.state;
    });
    WriteOptions writing = stages.job.options.writing;
    writing.threads = writerThreads;
    writing.finalRows = WriterFinalRows(stages.counts);
    writing.progress = WriterProgress(stages.counts);
    stages.writer = std::thread([&stages, writing] {
        stages.writeProblem = WriteImage(stages.output.stream, stages.written, stages.outputFormat, writing);
        stages.writeError = errno;
        RaiseRowCount(stages.counts, stages.counts.written, stages.written.height);  // done, whole or not
    });
}

// Shows the stage on the bar until its count of rows reaches the picture's
// height, drawn again at every fiftieth of it.
void ShowStageUntilDone(OverlappedStages& stages, Stage stage, RowCount& count)
{
    const int64_t height = stages.written.height;
    for (int64_t rows = count.rows.load(); rows < height; rows = count.rows.load()) {
        ReportStage(stages.progress, stage, static_cast<uint64_t>(rows), static_cast<uint64_t>(height));
        WaitForRowCount(stages.counts, count, std::min(height, rows + height / 50 + 1));
    }
    ReportStage(stages.progress, stage, static_cast<uint64_t>(height), static_cast<uint64_t>(height));
}

// The reader is done, with every row or not: the pass and the writer are let
// run to their end and joined.
void EndStages(OverlappedStages& stages)
{
    if (!stages.started || !stages.pass.joinable()) {
        return;
    }
    // Rows the reader never filled (it failed) are cleared, so that the pass
    // moves defined bytes; their output is given up.
    Image& written = stages.written;
    for (int64_t y = stages.counts.arrived.rows.load(); y < written.height; ++y) {
        std::memset(PictureRow(written, static_cast<int32_t>(y)), 0, static_cast<size_t>(PictureRowBytes(written)));
    }
    RaiseRowCount(stages.counts, stages.counts.arrived, written.height);
    if (stages.progress.bar != nullptr && stages.progress.bar->stream != nullptr) {
        // The bar, drawn by this thread alone, shows what the picture waits for now.
        ShowStageUntilDone(stages, Stage::Scattering, stages.counts.final);
        ShowStageUntilDone(stages, Stage::Writing, stages.counts.written);
    }
    stages.pass.join();
    // The pass says every row final at its end; this is for a pass that
    // could not be started at all.
    RaiseRowCount(stages.counts, stages.counts.final, written.height);
    if (stages.writer.joinable()) {
        stages.writer.join();
    }
}

OverlappedStages::~OverlappedStages()
{
    EndStages(*this);
    written.colour.bytes.release();
    written.pixels.bytes.release();
}

RowsDecoded StagesReport(OverlappedStages& stages)
{
    RowsDecoded report;
    report.rows = [](void* context, const Image& image, int64_t rows) {
        auto& stages = *static_cast<OverlappedStages*>(context);
        if (!stages.reported) {
            BeginStages(stages, image);
        }
        if (stages.started) {
            RaiseRowCount(stages.counts, stages.counts.arrived, rows);
        }
    };
    report.ended = [](void* context) { EndStages(*static_cast<OverlappedStages*>(context)); };
    report.context = &stages;
    return report;
}

// The encoder takes no more threads than the picture's pass may.
WriteOptions WritingOptions(const Options& options, int threads, PictureProgress& progress)
{
    WriteOptions writing = options.writing;
    writing.threads = threads;
    writing.progress = WritingProgress(progress);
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

std::string StartAnimatedOutput(const AnimationInfo& animation, ImageFormat format, const std::string& outputPath,
                                const WriteOptions& writing, AnimatedOutput& animated)
{
    if (!FormatAnimates(format)) {
        return std::string("the input is an animation of ") + std::to_string(animation.frameCount) + " frames, and " +
               FormatName(format) + " holds one picture; write " + AnimatedFormats() + " (no frame is dropped unasked)";
    }
    std::string problem = OpenOutput(outputPath, animated.output);
    if (!problem.empty()) {
        return problem;
    }
    animated.started = true;
    return StartAnimation(animated.output.stream, format, animation, writing, animated.writer);
}

int FinishAnimatedOutput(Job& job, const std::string& inputPath, const std::string& outputPath, std::string problem,
                         AnimatedOutput& animated)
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
        return problem.empty() ? kExitSuccess : Fail(job, ShownName(outputPath, true), problem);
    }
    if (animated.started) {
        DiscardOutput(animated.output);
    }
    return Fail(job, ShownName(outputFailed ? outputPath : inputPath, outputFailed), problem);
}

}  // namespace

std::string InputProblem(const std::string& path)
{
    if (path.empty()) {
        return "empty file name";
    }
    const int error = path == kStandardStream ? 0 : ReadableError(path);
    return error != 0 ? CannotOpen(error) : "";
}

std::string ChooseOutputFormat(const Options& options, const std::string& outputPath, ImageFormat& format, bool& known)
{
    format = options.format;
    known = options.formatGiven;
    // In place, a picture keeps the format it was read in, whatever its name says.
    if (known || outputPath == kStandardStream || options.inPlace) {
        return "";
    }
    std::string problem;
    const NamedFormat named = FormatFromPath(outputPath, format, problem);
    // A batch writes under the inputs' own names, whatever they end in.
    const bool inputsOwnName = !options.outputDirectory.empty();
    known = named == NamedFormat::Writable;
    return named == NamedFormat::NotWritable || (named == NamedFormat::NoFormat && !inputsOwnName) ? problem : "";
}

// How a file is named in a message.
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

std::string WithSeparator(const std::string& directory)
{
    return EndsWithPathSeparator(directory) ? directory : directory + PathSeparator();
}

int Fail(FILE* errors, const std::string& subject, const std::string& reason, int status)
{
    const StandardErrorWriting writing;
    if (subject.empty()) {
        std::fprintf(errors, "vl-dren: %s\n", reason.c_str());
    } else {
        std::fprintf(errors, "vl-dren: %s: %s\n", subject.c_str(), reason.c_str());
    }
    return status;
}

void Report(Job& job, const std::string& subject, const std::string& message)
{
    std::lock_guard<std::mutex> reporting(job.reporting);
    if (job.progress.stream != nullptr) {
        std::lock_guard<std::mutex> drawing(job.progress.drawing);
        if (job.progress.shownPercent >= 0) {
            WriteAtOnce(job.progress.stream, "\n", 1);
            job.progress.shownPercent = -1;  // drawn again on a fresh line
        }
    }
    Fail(job.errors, subject, message, kExitFailure);
}

int Fail(Job& job, const std::string& subject, const std::string& reason)
{
    Report(job, subject, reason);
    return kExitFailure;
}

namespace {

// overlap: whether the stages may run at once where the picture allows.
int ScatterPictureOnce(Job& job, const std::string& inputPath, const std::string& outputPath, PictureProgress& progress,
                       bool overlap)
{
    const Options& options = job.options;
    ImageFormat outputFormat{};
    bool formatKnown = false;
    std::string problem = ChooseOutputFormat(options, outputPath, outputFormat, formatKnown);
    if (!problem.empty()) {
        return Fail(job, ShownName(outputPath, true), problem);
    }
    if (outputPath == kStandardStream && IsTerminal(stdout)) {
        return Fail(job, ShownName(outputPath, true),
                    "is a terminal: a picture is not written there; redirect it or name an OUTPUT");
    }
    Image image;
    AnimatedOutput animated;
    RandomSource random{options.seed};
    const FrameHandler eachFrame = [&](const AnimationInfo& animation, Image& frame, const FrameInfo& info) {
        if (animation.frameCount == 1) {
            image = std::move(frame);
            return std::string();
        }
        if (!animated.started) {
            if (job.plugin) {
                return std::string(
                    "an animation cannot be run through the plug-in, which scatters one 24-bit "
                    "picture");
            }
            animated.problem = StartAnimatedOutput(animation, formatKnown ? outputFormat : animation.format, outputPath,
                                                   WritingOptions(options, job.passThreads, progress), animated);
            if (!animated.problem.empty()) {
                return animated.problem;
            }
        }
        if (options.sameSeed) {
            random = RandomSource{options.seed};
        }
        ScatterPasses(frame, job.spreads, random, options.passes, nullptr, job.passThreads, job.stop);
        if (job.stop != nullptr && job.stop->Asked()) {
            return std::string(kStopped);
        }
        job.finalSeed = random.state;
        animated.problem = animated.writer.add(frame, info);
        return animated.problem;
    };
    // The whole picture is read before the pass and written after it when
    // a stage needs all of it: several passes, the plug-in, damage to be
    // kept; and where the input is read whole first or a failed read could
    // not take back what was written (standard input and output, a device).
    // Three threads at least: the pass's, the writer's and one the writer
    // may start.
    const bool threadsFit = job.passThreads == 0 || job.passThreads >= 3;
    overlap = overlap && threadsFit && !job.plugin && options.passes == 1 && !options.keepDamaged &&
              inputPath != kStandardStream && OutputToFile(outputPath);
    OverlappedStages stages(job, outputPath, outputFormat, formatKnown, progress);
    bool metadataAfterPixels = false;
    std::string damage;
    problem = ReadImageFile(inputPath, eachFrame, options, ReadingProgress(progress), damage,
                            overlap ? StagesReport(stages) : RowsDecoded{}, &metadataAfterPixels);
    if (stages.started) {
        if (!problem.empty()) {
            DiscardOutput(stages.output);
            return Fail(job, ShownName(inputPath, false), problem);
        }
        if (metadataAfterPixels) {
            // Written without what came after the pixels: the whole way again.
            DiscardOutput(stages.output);
            return ScatterPictureOnce(job, inputPath, outputPath, progress, false);
        }
        job.finalSeed = stages.finalSeed;
        errno = stages.writeError;
        problem = FinishWrittenOutput(stages.output, stages.writeProblem);
        if (!problem.empty()) {
            return Fail(job, ShownName(outputPath, true), problem);
        }
        TellOfNarrowedSamples(job, outputPath, stages.outputFormat, stages.written);
        return kExitSuccess;
    }
    if (problem.empty() && !damage.empty()) {
        Report(job, ShownName(inputPath, false), "warning: " + damage + "; scattering what could be decoded");
    }
    if (!animated.problem.empty() || animated.started) {
        return FinishAnimatedOutput(job, inputPath, outputPath, problem, animated);
    }
    if (!problem.empty()) {
        return Fail(job, ShownName(inputPath, false), problem);
    }
    if (!formatKnown) {
        outputFormat = image.format;
        if (!FormatWritable(outputFormat)) {
            return Fail(job, ShownName(outputPath, true),
                        std::string("this build of vl-dren cannot write ") + FormatName(outputFormat) + "; it writes " +
                            WritableFormats() + " (name one with --format)");
        }
    }
    // The plug-in scatters 24-bit colour only; a picture that fits in it
    // without loss (8-bit grey or palette, opaque) is turned into colour.
    if (job.plugin && !ConvertToBgr8(image, false)) {
        return Fail(job, ShownName(inputPath, false),
                    "a picture with transparency or 16-bit samples cannot be run through the plug-in, which "
                    "scatters 24-bit colour");
    }
    if (formatKnown && !options.formatGiven) {
        problem = ExtensionRefusal(outputPath, outputFormat, image);
        if (!problem.empty()) {
            return Fail(job, ShownName(outputPath, true), problem);
        }
    }
    if (job.plugin) {
        problem = ScatterThroughPlugin(*job.plugin, image, progress);
        if (!problem.empty()) {
            return Fail(job, options.pluginPath, problem);
        }
    } else {
        job.finalSeed =
            ScatterWithEngine(image, job.spreads, options.seed, options.passes, progress, job.passThreads, job.stop);
        if (job.stop != nullptr && job.stop->Asked()) {
            return Fail(job, "", kStopped);
        }
    }

    OutputFile output;
    problem = OpenOutput(outputPath, output, options.flush);
    if (problem.empty()) {
        problem = FinishWrittenOutput(
            output, WriteImage(output.stream, image, outputFormat, WritingOptions(options, job.passThreads, progress)));
    }
    if (!problem.empty()) {
        return Fail(job, ShownName(outputPath, true), problem);
    }
    TellOfNarrowedSamples(job, outputPath, outputFormat, image);
    return kExitSuccess;
}

}  // namespace

int ScatterPicture(Job& job, const std::string& inputPath, const std::string& outputPath, PictureProgress& progress)
{
    return ScatterPictureOnce(job, inputPath, outputPath, progress, true);
}

void ScatterPasses(Image& image, ScatterSettings spreads, RandomSource& random, int passes, PictureProgress* progress,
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
            ScatterRepeatedly(layout, spreads, random, now, ProgressSink{nullptr, nullptr}, options);
            passes -= now;
            if (std::chrono::steady_clock::now() - start < kStopCheckInterval / 2 && run <= passes / 2) {
                run *= 2;
            }
        }
        return;
    }
    if (progress != nullptr) {
        progress->blocksPerPass = 1;
    }
    PassesDone done{progress, passes};
    ScatterRepeatedlyOnThreads(
        layout, spreads, random, passes,
        progress != nullptr ? ProgressSink{ReportPassesDone, &done} : ProgressSink{nullptr, nullptr}, options);
}

uint32_t ScatterWithEngine(Image& image, ScatterSettings spreads, uint32_t seed, int passes, PictureProgress& progress,
                           int threads, StopRequest* stop)
{
    RandomSource random{seed};
    ScatterPasses(image, spreads, random, passes, &progress, threads, stop);
    return random.state;
}
