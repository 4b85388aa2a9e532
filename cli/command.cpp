// vl-dren's command line: parses the options, reads the picture, scatters it
// through the linked engine or the plug-in DLL, and writes the result safely.
#include "command.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/scatter_parallel.h"
#include "platform.h"
#include "plugin_host.h"
#include "png_image.h"
#include "settings/settings.h"

namespace {

constexpr int kMinSpread = 1;
constexpr int kMaxSpread = 32;
constexpr int kMaxPasses = 1000;
constexpr int kMaxThreads = 1024;
constexpr size_t kMaxSettingsDirectoryLength = 244;

struct Options {
    ScatterSettings spreads{16, 16};
    bool spreadsGiven = false;
    int passes = 1;
    uint32_t seed = 1;
    int threads = 0;  // one per processor
    std::string pluginPath;
    std::string settingsDirectory;
    bool showOptions = false;
    bool help = false;
    std::vector<std::string> operands;
};

void PrintUsage(FILE* stream)
{
    std::fprintf(stream,
                 "usage: vl-dren [options] INPUT OUTPUT\n"
                 "\n"
                 "Scatters the pixels of a picture: each pixel's colour is copied onto a random\n"
                 "pixel within a small window around it, walking from the top row down.\n"
                 "\n"
                 "INPUT is a 24-bit uncompressed BMP%s, recognised by its content.\n"
                 "OUTPUT is written as %s by its extension (another or no extension\n"
                 "keeps the input's format). A BMP is written bottom-up with a 40-byte header.\n"
                 "\n"
                 "options:\n"
                 "  --width N          horizontal spread in pixels, 1 to 32 (default 16)\n"
                 "  --height N         vertical spread in pixels, 1 to 32 (default 16)\n"
                 "  --passes N         scatter N times in a row, 1 to %d (default 1); each pass\n"
                 "                     continues the random sequence of the one before\n"
                 "  --seed N           starting state of the random generator, 0 to 4294967295\n"
                 "                     (default 1, where the plug-in starts)\n"
                 "  --threads N        scatter on N threads, 0 to %d (default 0: one per processor);\n"
                 "                     any number gives the same picture; the plug-in uses one\n",
                 PngSupported() ? " or an 8 or 16-bit PNG (RGB, RGBA, grey, palette)" : "",
                 PngSupported() ? "BMP (.bmp) or PNG (.png)" : "BMP (.bmp; this build has no PNG)", kMaxPasses,
                 kMaxThreads);
    if (PluginSupported()) {
        std::fprintf(stream,
                     "  --plugin PATH      run the scatter through the plug-in DLL at PATH\n"
                     "  --settings-dir DIR with --plugin: use the spreads in DIR's vl_dren.dat, as a\n"
                     "                     host would (not combined with --width and --height)\n"
                     "  --options          with --plugin: open the plug-in's options dialog first;\n"
                     "                     with --settings-dir and no INPUT and OUTPUT, only the dialog\n");
    } else {
        std::fprintf(stream, "  --settings-dir DIR use the spreads in DIR's vl_dren.dat\n");
    }
    std::fprintf(stream,
                 "  --help             show this text\n"
                 "\n"
                 "Exit status: 0 done, 1 a file, the image or the plug-in failed, 2 bad usage.\n");
}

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

// Returns an empty string, or what is wrong with the command line.
std::string ParseOptions(int argc, const char* const* argv, Options& options)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            options.operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            continue;
        }
        if (argument == "--options") {
            options.showOptions = true;
            continue;
        }
        std::string name = argument;
        std::string value;
        bool hasValue = false;
        const size_t equals = argument.find('=');
        if (argument.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasValue = true;
        }
        const bool takesValue = name == "--width" || name == "--height" || name == "--passes" || name == "--seed" ||
                                name == "--threads" || name == "--plugin" || name == "--settings-dir";
        if (!takesValue) {
            return "unknown option " + argument;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                return name + " needs a value";
            }
            value = argv[++i];
        }
        uint64_t number = 0;
        if (name == "--width" || name == "--height") {
            if (!ParseNumber(value, kMinSpread, kMaxSpread, number)) {
                return name + " takes a whole number from 1 to 32, not \"" + value + "\"";
            }
            (name == "--width" ? options.spreads.spreadWidth : options.spreads.spreadHeight) =
                static_cast<int32_t>(number);
            options.spreadsGiven = true;
        } else if (name == "--passes") {
            if (!ParseNumber(value, 1, kMaxPasses, number)) {
                return "--passes takes a whole number from 1 to " + std::to_string(kMaxPasses) + ", not \"" + value +
                       "\"";
            }
            options.passes = static_cast<int>(number);
        } else if (name == "--seed") {
            if (!ParseNumber(value, 0, UINT32_MAX, number)) {
                return "--seed takes a whole number from 0 to 4294967295, not \"" + value + "\"";
            }
            options.seed = static_cast<uint32_t>(number);
        } else if (name == "--threads") {
            if (!ParseNumber(value, 0, kMaxThreads, number)) {
                return "--threads takes a whole number from 0 to " + std::to_string(kMaxThreads) + ", not \"" +
                       value + "\"";
            }
            options.threads = static_cast<int>(number);
        } else if (value.empty()) {
            return name + " needs a value";
        } else if (name == "--plugin") {
            options.pluginPath = value;
        } else {
            options.settingsDirectory = value;
        }
    }
    return "";
}

// The combinations that cannot work, told before any file is touched.
std::string CheckOptions(const Options& options)
{
    const bool plugin = !options.pluginPath.empty();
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

bool HasExtension(const std::string& path, const char* extension)
{
    const size_t length = std::strlen(extension);
    if (path.size() <= length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const char c = path[path.size() - length + i];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != extension[i]) {
            return false;
        }
    }
    return true;
}

// .png and .bmp (or .dib) name their format; any other name keeps the
// input's, so that "vl-dren a b" writes what it read.
bool FormatFromName(const std::string& path, ImageFormat& format)
{
    if (HasExtension(path, ".png")) {
        format = ImageFormat::Png;
        return true;
    }
    if (HasExtension(path, ".bmp") || HasExtension(path, ".dib")) {
        format = ImageFormat::Bmp;
        return true;
    }
    return false;
}

std::string ReadImageFile(const std::string& path, Image& image)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return std::string("cannot open: ") + std::strerror(errno);
    }
    ImageInput input;
    std::string problem;
    if (!InputFromFile(file, input)) {
        problem = "not a regular file";
    } else {
        problem = ReadImage(input, image);
        if (problem.empty() && std::ferror(file)) {
            problem = "read failed";
        }
    }
    std::fclose(file);
    return problem;
}

// Writes to a new file beside the output, then renames it over the output,
// so that the output is either the whole new picture or as it was before.
std::string WriteImageFile(const std::string& path, const Image& image, ImageFormat format)
{
    std::string temporary;
    FILE* file = nullptr;
    for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt) {
        temporary = path + ".vl-dren-" + std::to_string(ProcessId()) + "-" + std::to_string(attempt) + ".tmp";
        file = CreateNewFile(temporary);
        if (file == nullptr && errno != EEXIST) {
            return std::string("cannot create the output: ") + std::strerror(errno);
        }
    }
    if (file == nullptr) {
        return "cannot create a temporary file beside the output";
    }
    std::string problem = WriteImage(file, image, format);
    if (std::fflush(file) != 0 || std::ferror(file)) {
        problem = std::string("write failed: ") + std::strerror(errno);
    }
    if (std::fclose(file) != 0 && problem.empty()) {
        problem = std::string("write failed: ") + std::strerror(errno);
    }
    if (problem.empty() && !MoveIntoPlace(temporary, path)) {
        problem = "cannot replace the output with the finished file";
    }
    if (!problem.empty()) {
        std::remove(temporary.c_str());
    }
    return problem;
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

int RunJob(const Options& options, FILE* errors)
{
    if (!options.settingsDirectory.empty() && !IsDirectory(options.settingsDirectory)) {
        return Fail(errors, options.settingsDirectory, "no such directory", kExitFailure);
    }
    PluginJob pluginJob;
    pluginJob.pluginPath = options.pluginPath;
    pluginJob.settingsDirectory = options.settingsDirectory.empty() ? "" : WithSeparator(options.settingsDirectory);
    // The settings path is formed in 256 bytes: the directory, "vl_dren.dat"
    // and a NUL. A longer directory would silently fall back to the defaults.
    if (pluginJob.settingsDirectory.size() > kMaxSettingsDirectoryLength) {
        return Fail(errors, options.settingsDirectory,
                    "too long for a settings directory (at most " + std::to_string(kMaxSettingsDirectoryLength) +
                        " characters with its separator)",
                    kExitFailure);
    }
    pluginJob.spreads = options.spreads;
    pluginJob.passes = options.passes;
    pluginJob.showOptions = options.showOptions;
    if (options.operands.empty()) {
        ProgressBar silent;
        const std::string problem = RunPluginJob(pluginJob, nullptr, silent);
        return problem.empty() ? kExitSuccess : Fail(errors, options.pluginPath, problem, kExitFailure);
    }

    const std::string& inputPath = options.operands[0];
    const std::string& outputPath = options.operands[1];
    ImageFormat outputFormat = ImageFormat::Bmp;
    const bool outputNamed = FormatFromName(outputPath, outputFormat);
    if (outputNamed && outputFormat == ImageFormat::Png && !PngSupported()) {
        return Fail(errors, outputPath, kPngUnsupported, kExitFailure);
    }

    Image image;
    std::string problem = ReadImageFile(inputPath, image);
    if (!problem.empty()) {
        return Fail(errors, inputPath, problem, kExitFailure);
    }
    if (!outputNamed) {
        outputFormat = image.format;
    }
    if (outputFormat == ImageFormat::Bmp && !image.alpha.empty()) {
        if (HasTranslucentPixels(image)) {
            return Fail(errors, outputPath,
                        "a 24-bit BMP cannot keep the transparency of " + inputPath + "; write a .png instead",
                        kExitFailure);
        }
        image.alpha = PixelBlock{};  // fully opaque: nothing is lost
    }

    ProgressBar progress = MakeProgressBar(errors, options.passes);
    if (!options.pluginPath.empty()) {
        problem = RunPluginJob(pluginJob, &image, progress);
        EndProgress(progress, problem.empty());
        if (!problem.empty()) {
            return Fail(errors, options.pluginPath, problem, kExitFailure);
        }
    } else {
        ScatterSettings spreads = options.spreads;
        if (!pluginJob.settingsDirectory.empty()) {
            LoadSettings(pluginJob.settingsDirectory.c_str());
            spreads = moduleSettings;
        }
        ScatterWithEngine(image, spreads, options.seed, options.passes, progress, options.threads);
        EndProgress(progress, true);
    }

    problem = WriteImageFile(outputPath, image, outputFormat);
    if (!problem.empty()) {
        return Fail(errors, outputPath, problem, kExitFailure);
    }
    return kExitSuccess;
}

} // namespace

void ScatterWithEngine(Image& image, ScatterSettings spreads, uint32_t seed, int passes, ProgressBar& progress,
                       int threads)
{
    const bool withAlpha = !image.alpha.empty();
    const int blocksPerPass = withAlpha ? 2 : 1;
    progress.totalPasses = passes * blocksPerPass;
    RandomSource random{seed};
    for (int pass = 0; pass < passes; ++pass) {
        RandomSource alphaRandom = random;
        progress.currentPass = pass * blocksPerPass;
        ScatterImageParallel(image.colour.data(), spreads, random, PassProgressSink(progress), threads);
        if (withAlpha) {
            progress.currentPass += 1;
            ScatterImageParallel(image.alpha.data(), spreads, alphaRandom, PassProgressSink(progress), threads);
        }
    }
}

int RunVlDren(int argc, const char* const* argv, FILE* output, FILE* errors)
{
    Options options;
    std::string problem = ParseOptions(argc, argv, options);
    if (problem.empty() && options.help) {
        PrintUsage(output);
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
        return Fail(errors, options.operands.empty() ? "" : options.operands[0], "not enough memory", kExitFailure);
    }
}
