// One picture through vl-dren: read, scattered by the linked engine or the
// plug-in DLL, and written safely.
#include "pipeline.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/scatter.h"
#include "output_file.h"
#include "picture/formats.h"
#include "platform.h"

using namespace vl_dren;

namespace {

// damage: what was wrong with the data, when the picture was damaged.
std::string ReadImageFile(const std::string& path, const FrameHandler& eachFrame, const Options& options,
                          WorkProgress progress, std::string& damage)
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
        return std::string("cannot open: ") + std::strerror(errno);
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
        problem = ReadFrames(input, eachFrame);
        damage = input.damage;
        if (!problem.empty() && !damage.empty()) {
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

int ScatterPicture(Job& job, const std::string& inputPath, const std::string& outputPath, PictureProgress& progress)
{
    const Options& options = job.options;
    ImageFormat outputFormat = options.format;
    bool formatKnown = options.formatGiven;
    std::string problem;
    // In place, a picture keeps the format it was read in, whatever its name says.
    if (!formatKnown && outputPath != kStandardStream && !options.inPlace) {
        const NamedFormat named = FormatFromPath(outputPath, outputFormat, problem);
        // A batch writes under the inputs' own names, whatever they end in.
        const bool inputsOwnName = !options.outputDirectory.empty();
        if (named == NamedFormat::NotWritable || (named == NamedFormat::NoFormat && !inputsOwnName)) {
            return Fail(job, ShownName(outputPath, true), problem);
        }
        formatKnown = named == NamedFormat::Writable;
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
        ScatterPasses(frame, job.spreads, random, options.passes, nullptr, job.passThreads);
        job.finalSeed = random.state;
        animated.problem = animated.writer.add(frame, info);
        return animated.problem;
    };
    std::string damage;
    problem = ReadImageFile(inputPath, eachFrame, options, ReadingProgress(progress), damage);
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
    if (job.plugin) {
        // The plug-in scatters 24-bit colour only; a picture that fits in it
        // without loss (8-bit grey or palette, opaque) is turned into colour.
        if (!ConvertToBgr8(image, false)) {
            return Fail(job, ShownName(inputPath, false),
                        "a picture with transparency or 16-bit samples cannot be run through the plug-in, which "
                        "scatters 24-bit colour");
        }
        problem = ScatterThroughPlugin(*job.plugin, image, progress);
        if (!problem.empty()) {
            return Fail(job, options.pluginPath, problem);
        }
    } else {
        job.finalSeed = ScatterWithEngine(image, job.spreads, options.seed, options.passes, progress, job.passThreads);
    }

    OutputFile output;
    problem = OpenOutput(outputPath, output, options.flush);
    if (problem.empty()) {
        problem = WriteImage(output.stream, image, outputFormat, WritingOptions(options, job.passThreads, progress));
        if (problem.empty()) {
            problem = FinishOutput(output);
        } else if (std::ferror(output.stream)) {
            // The stream's own error gives the system's reason.
            const std::string reason = FinishOutput(output);
            problem = reason.empty() ? problem : reason;
        } else {
            DiscardOutput(output);
        }
    }
    if (!problem.empty()) {
        return Fail(job, ShownName(outputPath, true), problem);
    }
    return kExitSuccess;
}

void ScatterPasses(Image& image, ScatterSettings spreads, RandomSource& random, int passes, PictureProgress* progress,
                   int threads)
{
    if (progress != nullptr) {
        progress->blocksPerPass = 1;
    }
    // Any layout moves each whole pixel exactly where the 24-bit pass moves
    // the pixel in the same place.
    PixelLayout layout{PictureRow(image, 0), image.width, image.height, PictureRowBytes(image), image.pixelBytes};
    if (image.kind == PixelKind::Bgr8) {
        BlockLayout(image.colour.data(), layout);
    }
    ScatterOptions options;
    options.threads = threads;
    PassesDone done{progress, passes};
    ScatterRepeatedly(layout, spreads, random, passes,
                      progress != nullptr ? ProgressSink{ReportPassesDone, &done} : ProgressSink{nullptr, nullptr},
                      options);
}

uint32_t ScatterWithEngine(Image& image, ScatterSettings spreads, uint32_t seed, int passes, PictureProgress& progress,
                           int threads)
{
    RandomSource random{seed};
    ScatterPasses(image, spreads, random, passes, &progress, threads);
    return random.state;
}
