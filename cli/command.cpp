// vl-dren's command line: parses the options, reads each picture, scatters it
// through the linked engine or the plug-in DLL, and writes the result safely.
#include "command.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/scatter_layout.h"
#include "engine/scatter_parallel.h"
#include "output_file.h"
#include "platform.h"
#include "plugin_host.h"
#include "settings/settings.h"

namespace {

// The help text below spells out the spreads' range and default.
static_assert(kSmallestSpread == 1 && kLargestSpread == 32 && kDefaultSettings.spreadWidth == 16 &&
                  kDefaultSettings.spreadHeight == 16,
              "the help text of --width and --height names the range and the default");
constexpr int kMaxPasses = 1000;
constexpr int kMaxJobs = 1024;
constexpr int kMaxThreads = 1024;
// Pictures above this many pixels are refused unless --max-pixels allows
// them: 100 million pixels (10000 x 10000, 300 MB as 24-bit colour, 800 MB
// as 16-bit RGBA) holds any camera's picture, while a small file declaring
// the 2^28-pixel ceiling cannot make vl-dren take 2 GB.
constexpr int64_t kDefaultMaxPixels = 100000000;
// A stream is read whole before its picture is; no picture vl-dren takes can
// need more (2^28 pixels at up to 8 bytes each, with room for its headers).
constexpr uint64_t kMaxStreamBytes = (uint64_t{8} << 28) + (uint64_t{64} << 20);

struct Options {
    ScatterSettings spreads = kDefaultSettings;
    bool spreadsGiven = false;
    int passes = 1;
    uint32_t seed = 1;
    bool sameSeed = false;
    int threads = 0;  // 0: one per processor
    std::string pluginPath;
    std::string settingsDirectory;
    std::string outputDirectory;
    int jobs = 0;  // 0: one per processor
    bool formatGiven = false;
    ImageFormat format = ImageFormat::Bmp;
    WriteOptions writing;
    int64_t maxPixels = kDefaultMaxPixels;
    bool showOptions = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> operands;
};

// A plain decimal number within [minimum, maximum]; no sign, spaces or suffix.
bool ParseNumber(const std::string& text, uint64_t minimum, uint64_t maximum, uint64_t& value)
{
    if (text.empty() || text.size() > 20) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > maximum) {
            return false;
        }
    }
    return value >= minimum;
}

std::string SetSpread(const char* name, const std::string& value, int32_t& spread, Options& options)
{
    uint64_t number = 0;
    if (!ParseNumber(value, kSmallestSpread, kLargestSpread, number)) {
        return std::string(name) + " takes a whole number from " + std::to_string(kSmallestSpread) + " to " +
               std::to_string(kLargestSpread) + ", not \"" + value + "\"";
    }
    spread = static_cast<int32_t>(number);
    options.spreadsGiven = true;
    return "";
}

// One command-line option: its names, its value (none for a flag), its help
// text, and what it sets. Short names are left free where they would clash
// (-h is help, so the spreads are -W and -H).
struct OptionSpec {
    const char* name;
    char shortName;         // 0: none
    const char* valueName;  // nullptr: a flag
    const char* help;       // lines of at most 54 characters, separated by '\n'
    std::string (*apply)(Options& options, const std::string& value);
    bool pluginOnly;  // shown only in a build that can run the plug-in
};

const OptionSpec kOptionSpecs[] = {
    {"width", 'W', "N", "horizontal spread in pixels, 1 to 32 (default 16)",
     [](Options& o, const std::string& v) { return SetSpread("--width", v, o.spreads.spreadWidth, o); }, false},
    {"height", 'H', "N", "vertical spread in pixels, 1 to 32 (default 16)",
     [](Options& o, const std::string& v) { return SetSpread("--height", v, o.spreads.spreadHeight, o); }, false},
    {"passes", 'p', "N",
     "scatter N times in a row, 1 to 1000 (default 1); each\npass continues the random sequence of the one before",
     [](Options& o, const std::string& v) -> std::string {
         uint64_t number = 0;
         if (!ParseNumber(v, 1, kMaxPasses, number)) {
             return "--passes takes a whole number from 1 to " + std::to_string(kMaxPasses) + ", not \"" + v + "\"";
         }
         o.passes = static_cast<int>(number);
         return "";
     },
     false},
    {"same-seed", 0, nullptr,
     "start every frame of an animation from --seed\n(default: each frame goes on from where the one\nbefore "
     "ended), so that still parts do not flicker",
     [](Options& o, const std::string&) -> std::string {
         o.sameSeed = true;
         return "";
     },
     false},
    {"seed", 's', "N", "starting state of the random generator, 0 to\n4294967295 (default 1, where the plug-in starts)",
     [](Options& o, const std::string& v) -> std::string {
         uint64_t number = 0;
         if (!ParseNumber(v, 0, UINT32_MAX, number)) {
             return "--seed takes a whole number from 0 to 4294967295, not \"" + v + "\"";
         }
         o.seed = static_cast<uint32_t>(number);
         return "";
     },
     false},
    {"threads", 't', "N",
     "scatter each picture on N threads, 0 to 1024 (default\n0: one per processor); any number gives the same\n"
     "picture; the plug-in always uses one",
     [](Options& o, const std::string& v) -> std::string {
         uint64_t number = 0;
         if (!ParseNumber(v, 0, kMaxThreads, number)) {
             return "--threads takes a whole number from 0 to " + std::to_string(kMaxThreads) + ", not \"" + v + "\"";
         }
         o.threads = static_cast<int>(number);
         return "";
     },
     false},
    {"format", 'f', "NAME",
     "write this format whatever OUTPUT's name: bmp,\npng, jpeg, tiff or webp, as this build allows",
     [](Options& o, const std::string& v) -> std::string {
         if (!FormatByName(v, o.format) || !FormatWritable(o.format)) {
             return "--format takes a format this build writes (" + WritableFormats() + "), not \"" + v + "\"";
         }
         o.formatGiven = true;
         return "";
     },
     false},
    {"quality", 'Q', "N", "JPEG and WebP quality, 1 to 100 (default: a JPEG\ninput's own, else 92)",
     [](Options& o, const std::string& v) -> std::string {
         uint64_t number = 0;
         if (!ParseNumber(v, 1, 100, number)) {
             return "--quality takes a whole number from 1 to 100, not \"" + v + "\"";
         }
         o.writing.quality = static_cast<int>(number);
         return "";
     },
     false},
    {"compression", 'c', "N",
     "PNG: zlib level 0 (none) to 9 (slowest); default:\nfast run-length matching, as small on photographs",
     [](Options& o, const std::string& v) -> std::string {
         uint64_t number = 0;
         if (!ParseNumber(v, 0, 9, number)) {
             return "--compression takes a whole number from 0 to 9, not \"" + v + "\"";
         }
         o.writing.compression = static_cast<int>(number);
         return "";
     },
     false},
    {"max-pixels", 0, "N",
     "refuse pictures of more than N pixels, 1 to\n268435456 (default 100000000); an animation's\nframes count "
     "each and all together",
     [](Options& o, const std::string& v) -> std::string {
         uint64_t number = 0;
         if (!ParseNumber(v, 1, static_cast<uint64_t>(kMaxImagePixels), number)) {
             return "--max-pixels takes a whole number from 1 to " + std::to_string(kMaxImagePixels) + ", not \"" + v +
                    "\"";
         }
         o.maxPixels = static_cast<int64_t>(number);
         return "";
     },
     false},
    {"output-dir", 'd', "DIR", "scatter every INPUT into DIR under its own name",
     [](Options& o, const std::string& v) -> std::string {
         o.outputDirectory = v;
         return v.empty() ? "--output-dir needs a value" : "";
     },
     false},
    {"jobs", 'j', "N", "with --output-dir: N pictures at once (default: one\nper processor)",
     [](Options& o, const std::string& v) -> std::string {
         uint64_t number = 0;
         if (!ParseNumber(v, 1, kMaxJobs, number)) {
             return "--jobs takes a whole number from 1 to " + std::to_string(kMaxJobs) + ", not \"" + v + "\"";
         }
         o.jobs = static_cast<int>(number);
         return "";
     },
     false},
    {"settings-dir", 0, "DIR",
     "take the spreads from DIR's vl_dren.dat, as the\nplug-in does (not with --width and --height)",
     [](Options& o, const std::string& v) -> std::string {
         o.settingsDirectory = v;
         return v.empty() ? "--settings-dir needs a value" : "";
     },
     false},
    {"plugin", 0, "PATH", "run the scatter through the plug-in DLL at PATH",
     [](Options& o, const std::string& v) -> std::string {
         o.pluginPath = v;
         return v.empty() ? "--plugin needs a value" : "";
     },
     true},
    {"options", 0, nullptr,
     "with --plugin: open the plug-in's options dialog\nfirst; with --settings-dir and no INPUT and OUTPUT,\n"
     "only the dialog",
     [](Options& o, const std::string&) -> std::string {
         o.showOptions = true;
         return "";
     },
     true},
    {"quiet", 'q', nullptr, "show no progress bar",
     [](Options& o, const std::string&) -> std::string {
         o.quiet = true;
         return "";
     },
     false},
    {"help", 'h', nullptr, "show this text",
     [](Options& o, const std::string&) -> std::string {
         o.help = true;
         return "";
     },
     false},
    {"version", 'V', nullptr, "show the version",
     [](Options& o, const std::string&) -> std::string {
         o.version = true;
         return "";
     },
     false},
};

const OptionSpec* FindLong(const std::string& name)
{
    for (const OptionSpec& option : kOptionSpecs) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

const OptionSpec* FindShort(char name)
{
    for (const OptionSpec& option : kOptionSpecs) {
        if (option.shortName != 0 && option.shortName == name) {
            return &option;
        }
    }
    return nullptr;
}

void PrintUsage(FILE* stream)
{
    std::fprintf(stream,
                 "usage: vl-dren [options] INPUT OUTPUT\n"
                 "       vl-dren [options] --output-dir DIR INPUT...\n"
                 "\n"
                 "Scatters the pixels of a picture: each pixel's colour is copied onto a random\n"
                 "pixel within a small window around it, walking from the top row down.\n"
                 "\n"
                 "INPUT is a picture, recognised by its content; \"-\" reads standard input.\n"
                 "OUTPUT is written in the format its extension names, else in the input's;\n"
                 "\"-\" writes standard output. Formats: %s.\n"
                 "\n"
                 "options:\n",
                 WritableFormats().c_str());
    for (const OptionSpec& option : kOptionSpecs) {
        if (option.pluginOnly && !PluginSupported()) {
            continue;
        }
        std::string names = option.shortName != 0 ? std::string("-") + option.shortName + ", " : "    ";
        names += std::string("--") + option.name;
        if (option.valueName != nullptr) {
            names += std::string(" ") + option.valueName;
        }
        const std::string help = option.help;
        size_t lineStart = 0;
        bool first = true;
        while (lineStart <= help.size()) {
            size_t lineEnd = help.find('\n', lineStart);
            if (lineEnd == std::string::npos) {
                lineEnd = help.size();
            }
            std::fprintf(stream, "  %-22s  %s\n", first ? names.c_str() : "",
                         help.substr(lineStart, lineEnd - lineStart).c_str());
            first = false;
            lineStart = lineEnd + 1;
        }
    }
    std::fprintf(stream, "  %-22s  %s\n", "    --", "end of the options: every later argument is a file");
    std::fprintf(stream,
                 "\n"
                 "Exit status: 0 done, 1 a file, a picture or the plug-in failed, 2 a bad command\n"
                 "line, 3 the options dialog was cancelled (nothing was written).\n");
}

// Returns an empty string, or what is wrong with the command line.
std::string ParseOptions(int argc, const char* const* argv, Options& options)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            options.operands.push_back(argument);  // "-" is standard input or output
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument[1] == '-') {
            const size_t equals = argument.find('=');
            const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionSpec* option = FindLong(name);
            if (option == nullptr) {
                return "unknown option --" + name;
            }
            std::string value;
            if (option->valueName == nullptr) {
                if (equals != std::string::npos) {
                    return std::string("--") + option->name + " takes no value";
                }
            } else if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                return std::string("--") + option->name + " needs a value";
            }
            const std::string problem = option->apply(options, value);
            if (!problem.empty()) {
                return problem;
            }
            continue;
        }
        // Short options: flags may share one argument ("-qV"); a value follows
        // its letter directly ("-W4") or as the next argument ("-W 4").
        for (size_t at = 1; at < argument.size(); ++at) {
            const OptionSpec* option = FindShort(argument[at]);
            if (option == nullptr) {
                return std::string("unknown option -") + argument[at];
            }
            std::string value;
            const bool takesValue = option->valueName != nullptr;
            if (takesValue) {
                if (at + 1 < argument.size()) {
                    value = argument.substr(at + 1);
                } else if (i + 1 < argc) {
                    value = argv[++i];
                } else {
                    return std::string("-") + option->shortName + " needs a value";
                }
            }
            const std::string problem = option->apply(options, value);
            if (!problem.empty()) {
                return problem;
            }
            if (takesValue) {
                break;
            }
        }
    }
    return "";
}

// The combinations that cannot work, told before any file is touched.
std::string CheckOptions(const Options& options)
{
    const bool plugin = !options.pluginPath.empty();
    const bool batch = !options.outputDirectory.empty();
    if (plugin && !PluginSupported()) {
        return "--plugin needs the Windows build of vl-dren";
    }
    if (options.showOptions && !plugin) {
        return "--options needs --plugin PATH";
    }
    if (plugin && options.seed != 1) {
        return "--seed cannot be used with --plugin: the plug-in's generator starts at 1 and cannot be set";
    }
    if (!options.settingsDirectory.empty() && options.spreadsGiven) {
        return "--width and --height cannot be combined with --settings-dir, whose vl_dren.dat gives the spreads";
    }
    if (batch) {
        if (options.showOptions) {
            return "--options cannot be combined with --output-dir: open the dialog first with "
                   "--settings-dir DIR --options, then run the batch with --settings-dir DIR";
        }
        return options.operands.empty() ? "--output-dir needs at least one INPUT" : "";
    }
    if (options.operands.empty() && options.showOptions) {
        if (options.settingsDirectory.empty()) {
            return "--options without INPUT and OUTPUT needs --settings-dir DIR to keep the settings in";
        }
        return "";
    }
    if (options.operands.size() != 2) {
        return options.operands.size() < 2 ? "expected INPUT and OUTPUT" : "too many arguments";
    }
    return "";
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

std::string ReadWholeStream(FILE* file, std::vector<uint8_t>& bytes)
{
    constexpr size_t kChunk = size_t{1} << 20;
    while (true) {
        const size_t had = bytes.size();
        if (had >= kMaxStreamBytes) {
            return "too large: the stream holds more than any picture vl-dren takes";
        }
        bytes.resize(had + kChunk);
        const size_t got = std::fread(bytes.data() + had, 1, kChunk, file);
        bytes.resize(had + got);
        if (got < kChunk) {
            break;
        }
    }
    if (std::ferror(file)) {
        return std::string("cannot read: ") + std::strerror(errno);
    }
    return "";
}

std::string ReadImageFile(const std::string& path, const FrameHandler& eachFrame, int64_t maxPixels,
                          WorkProgress progress)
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
    std::vector<uint8_t> streamBytes;
    std::string problem;
    if (!InputFromFile(file, input)) {
        // A pipe, a FIFO or a terminal cannot tell its size before its end,
        // and the readers check every header against the size before they
        // allocate: such a stream is read whole first, at the cost of a second
        // copy of the file in memory.
        problem = ReadWholeStream(file, streamBytes);
        input = InputFromBytes(streamBytes.data(), streamBytes.size());
    }
    if (problem.empty()) {
        input.progress = progress;
        input.maxPixels = maxPixels;
        problem = ReadFrames(input, eachFrame);
        if (problem.empty() && input.file != nullptr && std::ferror(file)) {
            problem = std::string("cannot read: ") + std::strerror(errno);
        }
    }
    if (!standardInput) {
        std::fclose(file);
    }
    return problem;
}

std::string WithSeparator(const std::string& directory)
{
    return EndsWithPathSeparator(directory) ? directory : directory + PathSeparator();
}

// What every picture of a run shares.
struct Job {
    const Options& options;
    ScatterSettings spreads;
    PluginSession* plugin = nullptr;
    ProgressBar progress;
    FILE* errors;
    std::mutex reporting;
    int passThreads = 0;  // threads of each picture's pass (0: one per processor)
};

int Fail(FILE* errors, const std::string& subject, const std::string& reason, int status)
{
    if (subject.empty()) {
        std::fprintf(errors, "vl-dren: %s\n", reason.c_str());
    } else {
        std::fprintf(errors, "vl-dren: %s: %s\n", subject.c_str(), reason.c_str());
    }
    return status;
}

// One line, on a line of its own when the progress bar is on the same stream.
int Fail(Job& job, const std::string& subject, const std::string& reason)
{
    std::lock_guard<std::mutex> reporting(job.reporting);
    if (job.progress.stream != nullptr) {
        std::lock_guard<std::mutex> drawing(job.progress.drawing);
        if (job.progress.shownPercent >= 0) {
            WriteAtOnce(job.progress.stream, "\n", 1);
            job.progress.shownPercent = -1;  // drawn again on a fresh line
        }
    }
    return Fail(job.errors, subject, reason, kExitFailure);
}

WriteOptions WritingOptions(const Options& options, PictureProgress& progress)
{
    WriteOptions writing = options.writing;
    writing.progress = WritingProgress(progress);
    return writing;
}

// An animation's output: opened on its first frame, which is written, like
// every frame after it, as soon as it is scattered.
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

int ScatterPicture(Job& job, const std::string& inputPath, const std::string& outputPath, PictureProgress& progress)
{
    const Options& options = job.options;
    ImageFormat outputFormat = options.format;
    bool formatKnown = options.formatGiven;
    std::string problem;
    if (!formatKnown && outputPath != kStandardStream) {
        const NamedFormat named = FormatFromPath(outputPath, outputFormat, problem);
        if (named == NamedFormat::NotWritable) {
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
            if (job.plugin != nullptr) {
                return std::string(
                    "an animation cannot be run through the plug-in, which scatters one 24-bit "
                    "picture");
            }
            animated.problem = StartAnimatedOutput(animation, formatKnown ? outputFormat : animation.format, outputPath,
                                                   WritingOptions(options, progress), animated);
            if (!animated.problem.empty()) {
                return animated.problem;
            }
        }
        if (options.sameSeed) {
            random = RandomSource{options.seed};
        }
        ScatterPasses(frame, job.spreads, random, options.passes, nullptr, job.passThreads);
        animated.problem = animated.writer.add(frame, info);
        return animated.problem;
    };
    problem = ReadImageFile(inputPath, eachFrame, options.maxPixels, ReadingProgress(progress));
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
    if (job.plugin != nullptr) {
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
        ScatterWithEngine(image, job.spreads, options.seed, options.passes, progress, job.passThreads);
    }

    OutputFile output;
    problem = OpenOutput(outputPath, output);
    if (problem.empty()) {
        problem = WriteImage(output.stream, image, outputFormat, WritingOptions(options, progress));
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

struct Picture {
    std::string input;
    std::string output;
    std::string problem;  // the input is refused before it is read
};

// Each input goes to the output directory under its own last name; two
// inputs of the same name would overwrite each other, so the later one is
// refused.
std::vector<Picture> BatchPictures(const Options& options)
{
    std::vector<Picture> pictures;
    std::set<std::string> names;
    const std::string directory = WithSeparator(options.outputDirectory);
    for (const std::string& input : options.operands) {
        Picture picture{input, "", ""};
        const std::string name = BaseName(input);
        if (input == kStandardStream) {
            picture.problem = "standard input has no name to write under in the output directory";
        } else if (name.empty() || name == "." || name == "..") {
            picture.problem = input.empty() ? "empty file name" : "no file name to write under in the output directory";
        } else if (!names.insert(name).second) {
            picture.problem = "another INPUT has the same name " + name + "; not written";
        }
        picture.output = directory + name;
        pictures.push_back(picture);
    }
    return pictures;
}

int ScatterPictures(Job& job, const std::vector<Picture>& pictures)
{
    std::atomic<size_t> next{0};
    std::atomic<int> failures{0};
    auto work = [&] {
        for (size_t index = next++; index < pictures.size(); index = next++) {
            const Picture& picture = pictures[index];
            PictureProgress progress = StartPicture(job.progress, job.options.passes);
            const int status = picture.problem.empty() ? ScatterPicture(job, picture.input, picture.output, progress)
                                                       : Fail(job, ShownName(picture.input, false), picture.problem);
            FinishPicture(progress, status == kExitSuccess);
            if (status != kExitSuccess) {
                ++failures;
            }
        }
    };
    size_t threads = job.options.jobs > 0 ? static_cast<size_t>(job.options.jobs) : std::thread::hardware_concurrency();
    threads = std::max<size_t>(1, std::min(threads, pictures.size()));
    // Pictures scattered side by side share the processors: without
    // --threads, each pass gets its share of them rather than one thread
    // per processor each.
    job.passThreads = job.options.threads;
    if (job.passThreads == 0 && threads > 1) {
        job.passThreads = std::max(1, ProcessorThreads() / static_cast<int>(threads));
    }
    if (threads == 1) {
        work();
    } else {
        std::vector<std::thread> workers;
        for (size_t i = 0; i < threads; ++i) {
            workers.emplace_back(work);
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
    }
    return failures == 0 ? kExitSuccess : kExitFailure;
}

int RunWithPlugin(Job& job)
{
    const Options& options = job.options;
    if (!options.pluginPath.empty()) {
        PluginJob pluginJob;
        pluginJob.pluginPath = options.pluginPath;
        pluginJob.settingsDirectory = options.settingsDirectory.empty() ? "" : WithSeparator(options.settingsDirectory);
        pluginJob.spreads = options.spreads;
        pluginJob.passes = options.passes;
        const std::string problem = OpenPlugin(pluginJob, job.plugin);
        if (!problem.empty()) {
            return Fail(job.errors, options.pluginPath, problem, kExitFailure);
        }
        if (options.showOptions) {
            std::string dialogProblem;
            const DialogOutcome outcome = RunOptionsDialog(*job.plugin, dialogProblem);
            if (outcome == DialogOutcome::NotShown) {
                return Fail(job.errors, options.pluginPath, dialogProblem, kExitFailure);
            }
            if (outcome == DialogOutcome::Cancelled) {
                return Fail(job.errors, "", "the options dialog was cancelled; nothing was written", kExitCancelled);
            }
        }
    }
    if (options.operands.empty()) {
        return kExitSuccess;  // only the dialog was asked for
    }
    std::vector<Picture> pictures;
    if (options.outputDirectory.empty()) {
        pictures.push_back({options.operands[0], options.operands[1], ""});
    } else {
        pictures = BatchPictures(options);
    }
    RemoveTemporaryFilesOnSignals();
    StartProgress(job.progress, job.errors, !options.quiet, static_cast<int>(pictures.size()));
    const int status = ScatterPictures(job, pictures);
    EndProgress(job.progress, status == kExitSuccess);
    return status;
}

int RunJob(const Options& options, FILE* errors)
{
    if (!options.settingsDirectory.empty() && !IsDirectory(options.settingsDirectory)) {
        return Fail(errors, options.settingsDirectory, "no such directory", kExitFailure);
    }
    // A directory too long for the settings path would silently fall back to
    // the defaults.
    if (!options.settingsDirectory.empty() &&
        WithSeparator(options.settingsDirectory).size() > kMaxSettingsDirectoryLength) {
        return Fail(errors, options.settingsDirectory,
                    "too long for a settings directory (at most " + std::to_string(kMaxSettingsDirectoryLength) +
                        " characters with its separator)",
                    kExitFailure);
    }
    if (!options.outputDirectory.empty() && !IsDirectory(options.outputDirectory)) {
        return Fail(errors, options.outputDirectory, "no such directory", kExitFailure);
    }
    Job job{options, options.spreads, nullptr, {}, errors, {}, 0};
    if (!options.settingsDirectory.empty() && options.pluginPath.empty()) {
        LoadSettings(WithSeparator(options.settingsDirectory).c_str());
        job.spreads = moduleSettings;
    }
    int status = kExitFailure;
    try {
        status = RunWithPlugin(job);
    } catch (...) {
        ClosePlugin(job.plugin);
        throw;
    }
    ClosePlugin(job.plugin);
    return status;
}

}  // namespace

void ScatterPasses(Image& image, ScatterSettings spreads, RandomSource& random, int passes, PictureProgress* progress,
                   int threads)
{
    if (progress != nullptr) {
        progress->blocksPerPass = 1;
    }
    for (int pass = 0; pass < passes; ++pass) {
        ProgressSink sink{nullptr, nullptr};
        if (progress != nullptr) {
            progress->currentBlock = pass;
            sink = PassProgressSink(*progress);
        }
        if (image.kind == PixelKind::Bgr8) {
            ScatterImageParallel(image.colour.data(), spreads, random, sink, threads);
        } else {
            // Any other layout moves each whole pixel exactly where the
            // 24-bit pass moves the pixel in the same place.
            const PixelLayout layout{PictureRow(image, 0), image.width, image.height, PictureRowBytes(image),
                                     image.pixelBytes};
            ScatterLayoutParallel(layout, spreads, random, sink, threads);
        }
    }
}

void ScatterWithEngine(Image& image, ScatterSettings spreads, uint32_t seed, int passes, PictureProgress& progress,
                       int threads)
{
    RandomSource random{seed};
    ScatterPasses(image, spreads, random, passes, &progress, threads);
}

int RunVlDren(int argc, const char* const* argv, FILE* output, FILE* errors)
{
    Options options;
    std::string problem = ParseOptions(argc, argv, options);
    if (problem.empty() && options.help) {
        PrintUsage(output);
        return kExitSuccess;
    }
    if (problem.empty() && options.version) {
        std::fprintf(output, "vl-dren %s\n", VL_DREN_VERSION);
        return kExitSuccess;
    }
    if (problem.empty()) {
        problem = CheckOptions(options);
    }
    if (!problem.empty()) {
        return Fail(errors, "", problem + " (see vl-dren --help)", kExitUsage);
    }
    try {
        return RunJob(options, errors);
    } catch (const std::bad_alloc&) {
        return Fail(errors, "", "not enough memory", kExitFailure);
    }
}
