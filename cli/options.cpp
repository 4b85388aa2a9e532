// vl-dren's options as one table: each row's names, value, help and what it
// sets; numeric rows carry their range, from which both the parser's checks
// and the help's wording come.
#include "options.h"

#include <cctype>

#include "plugin_host.h"

using namespace vl_dren;

namespace {

// The upper end of --jobs, used by both the parser and the help. The row's minimum is 1, so the
// default of 0 in Options cannot be typed.
constexpr int kMaxJobs = 1024;
// The help's option column, then its text column.
constexpr int kNamesWidth = 22;
// Two spaces, 22 columns of names, two more spaces and 54 of text make the 80 columns that
// PrintUsage keeps to.
constexpr size_t kHelpWidth = 54;

// One command-line option. Short names are left free where they would clash
// (-h is help, so the spreads are -W and -H).
struct OptionSpec {
    // Without the leading dashes, which ParseOptions strips before the lookup and the messages put
    // back.
    const char* name;
    char shortName;         // 0: none
    const char* valueName;  // nullptr: a flag
    // What the option does, wrapped when printed; "{range}" stands for a
    // numeric option's "MINIMUM to MAXIMUM".
    std::string help;
    // A numeric option takes a plain decimal number from minimum to maximum,
    // which setNumber stores.
    uint64_t minimum;
    // Must fit the type that setNumber casts to, since the cast itself checks nothing.
    uint64_t maximum;
    // Each row sets exactly one of setNumber and apply; Apply calls apply whenever this one is
    // null, so a row with neither would call a null pointer.
    void (*setNumber)(Options& options, uint64_t value);
    // Every other option: sets what it names, or returns what is wrong.
    std::string (*apply)(Options& options, const std::string& value);
    // This touches the help alone: ParseOptions accepts these options in every build, and
    // CheckOptions then refuses --plugin where it is not supported.
    bool pluginOnly;  // shown only in a build that can run the plug-in
};

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char above 127 can be.
std::string Lowered(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// "{range}" is left in the text for HelpLines to fill in from the row's own limits, so the help
// and the parser cannot disagree.
std::string SpreadHelp(const char* direction, int32_t defaultSpread)
{
    return std::string(direction) + " spread in pixels, {range} (default " + std::to_string(defaultSpread) + ")";
}

// Built at the first call, because some help texts are put together at run time, and then kept
// unchanged until the program ends; this is why FindLong and FindShort may hand out pointers into
// it. The rows are filled by position, so their values must follow the field order of OptionSpec,
// and their order is the order of the help.
const std::vector<OptionSpec>& OptionTable()
{
    static const std::vector<OptionSpec> table = {
        {"width", 'W', "N", SpreadHelp("horizontal", kDefaultSettings.spreadWidth), kSmallestSpread, kLargestSpread,
         [](Options& o, uint64_t v) {
             // The value has passed the row's range check by now, so the narrowing loses nothing;
             // the same holds for the casts in the other numeric rows.
             o.spreads.spreadWidth = static_cast<int32_t>(v);
             // Remembers that a spread was typed even if it equals the default, so that
             // CheckOptions can refuse it beside --settings-dir.
             o.spreadsGiven = true;
         },
         nullptr, false},
        {"height", 'H', "N", SpreadHelp("vertical", kDefaultSettings.spreadHeight), kSmallestSpread, kLargestSpread,
         [](Options& o, uint64_t v) {
             o.spreads.spreadHeight = static_cast<int32_t>(v);
             o.spreadsGiven = true;
         },
         nullptr, false},
        {"passes", 'p', "N",
         "scatter N times in a row, {range} (default 1); each pass continues the random sequence of the one before", 1,
         kMaxPasses, [](Options& o, uint64_t v) { o.passes = static_cast<int>(v); }, nullptr, false},
        {"seed", 's', "N", "starting state of the random generator, {range} (default 1, where the plug-in starts)", 0,
         UINT32_MAX, [](Options& o, uint64_t v) { o.seed = static_cast<uint32_t>(v); }, nullptr, false},
        {"same-seed", 0, nullptr,
         "start every frame of an animation from --seed (default: each frame goes on from where the one before "
         "ended), so that still parts do not flicker",
         0, 0, nullptr,
         [](Options& o, const std::string&) -> std::string {
             // Flags ignore the value, which ParseOptions passes as an empty string, and have
             // nothing to refuse.
             o.sameSeed = true;
             return "";
         },
         false},
        {"threads", 't', "N",
         "scatter each picture on at most N threads, {range} (default 0: one per processor), fewer while other "
         "work keeps processors busy; any number gives the same picture; the plug-in always uses one",
         0, kMaxThreads, [](Options& o, uint64_t v) { o.threads = static_cast<int>(v); }, nullptr, false},
        {"format", 'f', "NAME",
         "write this format whatever OUTPUT's name: " + Lowered(WritableFormats()) + " (the formats this build writes)",
         0, 0, nullptr,
         [](Options& o, const std::string& v) -> std::string {
             // The name is looked up straight into o.format and the result then tested for being
             // writable. The order matters, because the second test reads what the first one
             // stored.
             if (!FormatByName(v, o.format) || !FormatWritable(o.format)) {
                 return "--format takes a format this build writes (" + WritableFormats() + "), not \"" + v + "\"";
             }
             // Set only after both tests pass; it tells a format that was asked for from the Bmp
             // that Options starts with.
             o.formatGiven = true;
             return "";
         },
         false},
        {"quality", 'Q', "N",
         "JPEG and WebP quality, {range} (default: a JPEG input's own, else " + std::to_string(kDefaultLossyQuality) +
             ")",
         1, kMaxQuality, [](Options& o, uint64_t v) { o.writing.quality = static_cast<int>(v); }, nullptr, false},
        {"compression", 'c', "N",
         "PNG: zlib level {range} (0 none, 9 slowest); default: fast run-length matching, as small on photographs", 0,
         kMaxCompression, [](Options& o, uint64_t v) { o.writing.compression = static_cast<int>(v); }, nullptr, false},
        {"strip", 0, nullptr,
         "write only the pixels and what shows them right (the ICC profile, colour chunks): no EXIF, XMP, IPTC, "
         "comments or other metadata",
         0, 0, nullptr,
         [](Options& o, const std::string&) -> std::string {
             o.writing.strip = true;
             return "";
         },
         false},
        {"max-pixels", 0, "N",
         "refuse pictures held whole of more than N pixels, {range} (default " + std::to_string(kDefaultMaxPixels) +
             "); an animation's frames count each and all together; a picture read, scattered and written a band "
             "of rows at a time (a named input to a named output, in formats that allow it) is held to "
             "--max-memory instead, up to " +
             std::to_string(kMaxStreamedPixels) + " pixels",
         1, static_cast<uint64_t>(kMaxImagePixels),
         [](Options& o, uint64_t v) { o.maxPixels = static_cast<int64_t>(v); }, nullptr, false},
        {"max-memory", 0, "BYTES",
         "refuse pictures that would hold more than BYTES of memory (the pixels, or the band of rows held at once, "
         "and the codec's own buffers), as their headers tell before anything is decoded (default: half this "
         "machine's memory, " +
             std::to_string(DefaultMaxMemory()) + ")",
         1, static_cast<uint64_t>(INT64_MAX), [](Options& o, uint64_t v) { o.maxMemory = static_cast<int64_t>(v); },
         nullptr, false},
        {"flush", 0, "WHEN",
         "when an OUTPUT file waits for the disk before it takes its name: always (the default: a crash leaves the "
         "old picture, the whole new one or no file), or replaced (only when it replaces a file: a crash may leave a "
         "new name empty)",
         0, 0, nullptr,
         [](Options& o, const std::string& v) -> std::string {
             if (v == "always" || v == "replaced") {
                 // The test above leaves two possible words, so whatever is not "always" is
                 // "replaced" here.
                 o.flush = v == "always" ? OutputFlush::Always : OutputFlush::ReplacedOnly;
                 return "";
             }
             return "--flush takes always or replaced, not \"" + v + "\"";
         },
         false},
        {"allow-damaged", 0, nullptr,
         "scatter what can be decoded of a damaged picture (a cut or corrupt file), with a warning, rather than "
         "refuse it",
         0, 0, nullptr,
         [](Options& o, const std::string&) -> std::string {
             o.keepDamaged = true;
             return "";
         },
         false},
        {"output-dir", 'd', "DIR", "scatter every INPUT into DIR under its own name", 0, 0, nullptr,
         [](Options& o, const std::string& v) -> std::string {
             o.outputDirectory = v;
             // An empty directory has to be refused here, as for "--output-dir=": CheckOptions
             // reads an empty string as the option not being given and would treat the run as a
             // single picture.
             return v.empty() ? "--output-dir needs a value" : "";
         },
         false},
        {"in-place", 0, nullptr,
         "replace every INPUT by its scattered copy, in its own format; the only way an input is ever written over", 0,
         0, nullptr,
         [](Options& o, const std::string&) -> std::string {
             o.inPlace = true;
             return "";
         },
         false},
        {"jobs", 'j', "N", "with --output-dir or --in-place: N pictures at once, {range} (default: one per processor)",
         1, kMaxJobs, [](Options& o, uint64_t v) { o.jobs = static_cast<int>(v); }, nullptr, false},
        {"settings-dir", 0, "DIR",
         "take the spreads from DIR's vl_dren.dat, as the plug-in does (not with --width and --height)", 0, 0, nullptr,
         [](Options& o, const std::string& v) -> std::string {
             o.settingsDirectory = v;
             // Refused for the same reason as an empty --output-dir: empty means not given to the
             // later checks.
             return v.empty() ? "--settings-dir needs a value" : "";
         },
         false},
        {"plugin", 0, "PATH", "run the scatter through the plug-in DLL at PATH", 0, 0, nullptr,
         [](Options& o, const std::string& v) -> std::string {
             o.pluginPath = v;
             // An empty path would otherwise pass for a run without the plug-in.
             return v.empty() ? "--plugin needs a value" : "";
         },
         true},
        {"options", 0, nullptr,
         "with --plugin: open the plug-in's options dialog first; with --settings-dir and no INPUT and OUTPUT, only "
         "the dialog",
         0, 0, nullptr,
         [](Options& o, const std::string&) -> std::string {
             o.showOptions = true;
             return "";
         },
         true},
        {"quiet", 'q', nullptr, "show no progress bar", 0, 0, nullptr,
         [](Options& o, const std::string&) -> std::string {
             o.quiet = true;
             return "";
         },
         false},
        {"help", 'h', nullptr, "show this text", 0, 0, nullptr,
         [](Options& o, const std::string&) -> std::string {
             // This only records the wish and parsing goes on, so a mistake later on the line is
             // still returned as a problem.
             o.help = true;
             return "";
         },
         false},
        {"version", 'V', nullptr, "show the version", 0, 0, nullptr,
         [](Options& o, const std::string&) -> std::string {
             o.version = true;
             return "";
         },
         false},
    };
    return table;
}

// A plain decimal number within [minimum, maximum]; no sign, spaces or suffix.
bool ParseNumber(const std::string& text, uint64_t minimum, uint64_t maximum, uint64_t& value)
{
    // Without the test for empty text the loop would not run and "--seed=" would count as 0, which
    // that row allows. Leading zeros count towards the length.
    if (text.empty() || text.size() > 20) {
        return false;
    }
    // On failure value may hold part of the number, so a caller may use it only after true.
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so a number too large is refused early: for --jobs, 4096 grows
        // through 4, 40 and 409 and fails at 4096, above 1024.
        if (value > maximum) {
            return false;
        }
    }
    // The minimum can be tested only at the end, since the first digits of a valid number may lie
    // below it: 12 with a minimum of 10 passes through 1.
    return value >= minimum;
}

// Returns an empty string once the option is stored, else the message for the user. A row with
// setNumber gets its range check here; the other rows check their own values.
std::string Apply(const OptionSpec& option, Options& options, const std::string& value)
{
    if (option.setNumber == nullptr) {
        return option.apply(options, value);
    }
    uint64_t number = 0;
    if (!ParseNumber(value, option.minimum, option.maximum, number)) {
        // The message gives the long name even when the short one was typed: "-j 0" is answered
        // with "--jobs takes a whole number from 1 to 1024, not "0"".
        return std::string("--") + option.name + " takes a whole number from " + std::to_string(option.minimum) +
               " to " + std::to_string(option.maximum) + ", not \"" + value + "\"";
    }
    option.setNumber(options, number);
    return "";
}

// Matches the whole name exactly, so a shortened form such as "--out" is unknown. Returns null
// when no row has the name.
const OptionSpec* FindLong(const std::string& name)
{
    for (const OptionSpec& option : OptionTable()) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

const OptionSpec* FindShort(char name)
{
    for (const OptionSpec& option : OptionTable()) {
        // Rows without a short name hold 0 and are skipped, or a name of 0 would match the first
        // of them. Case counts: -h is the help and -H the height.
        if (option.shortName != 0 && option.shortName == name) {
            return &option;
        }
    }
    return nullptr;
}

// The option's help with its range filled in, in lines of at most width
// characters broken at spaces.
std::vector<std::string> HelpLines(const OptionSpec& option, size_t width)
{
    // A copy, because the table's rows are shared and constant.
    std::string text = option.help;
    const size_t range = text.find("{range}");
    if (range != std::string::npos) {
        // The 7 is the length of "{range}", and only its first occurrence is replaced. This comes
        // before the wrapping, so that lines are measured with the real numbers, such as "1 to
        // 1024" for --jobs.
        text.replace(range, 7, std::to_string(option.minimum) + " to " + std::to_string(option.maximum));
    }
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string word = text.substr(at, end - at);
        // The 1 is the space that would join the word to the line. At width 54 a line of 50 still
        // takes a word of 3 letters, while one of 4 starts a new line. The test for an empty line
        // lets a word longer than width stand uncut on its own line without an empty one before
        // it.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        // Steps over the space; after the last word this lands past the end of the text and stops
        // the loop.
        at = end + 1;
    }
    // Pushed even when empty, so each option yields at least one line and PrintUsage has somewhere
    // to print its names.
    lines.push_back(line);
    return lines;
}

}  // namespace

void PrintUsage(FILE* stream)
{
    std::fprintf(stream,
                 "usage: vl-dren [options] INPUT OUTPUT\n"
                 "       vl-dren [options] --output-dir DIR INPUT...\n"
                 "       vl-dren [options] --in-place INPUT...\n"
                 "\n"
                 "Scatters the pixels of a picture: each pixel's colour is copied onto a random\n"
                 "pixel within a small window around it, walking from the top row down.\n"
                 "\n"
                 "INPUT is a picture, recognised by its content; \"-\" reads standard input.\n"
                 "OUTPUT is written in the format its extension names, else in the input's;\n"
                 "\"-\" writes standard output.\nFormats: %s.\n"
                 "No OUTPUT may be an INPUT (by any name or link); --in-place replaces INPUTs.\n"
                 "\n"
                 "options:\n",
                 WritableFormats().c_str());
    for (const OptionSpec& option : OptionTable()) {
        if (option.pluginOnly && !PluginSupported()) {
            continue;
        }
        // Four spaces take the place of a short name such as "-W, ", so the long names line up.
        std::string names = option.shortName != 0 ? std::string("-") + option.shortName + ", " : "    ";
        names += std::string("--") + option.name;
        if (option.valueName != nullptr) {
            names += std::string(" ") + option.valueName;
        }
        bool first = true;
        for (const std::string& line : HelpLines(option, kHelpWidth)) {
            // The names stand beside the first line only; later lines get blanks of the same
            // width. The width is a minimum, so a longer name would push its text to the right:
            // "--settings-dir DIR" with its indent fills the 22 columns exactly.
            std::fprintf(stream, "  %-*s  %s\n", kNamesWidth, first ? names.c_str() : "", line.c_str());
            first = false;
        }
    }
    std::fprintf(stream, "  %-*s  %s\n", kNamesWidth, "    --", "end of the options: every later argument is a file");
    std::fprintf(stream,
                 "\n"
                 "Exit status: 0 done, 1 a file, a picture or the plug-in failed, 2 a bad command\n"
                 "line%s.\n",
                 PluginSupported() ? ", 3 the options dialog was cancelled (nothing was written)" : "");
}

// Walks the arguments once, after the program's name, and returns at the first problem with
// options partly filled, so they are fit for use only after an empty result. Options and files may
// be mixed; a repeated option that takes a value replaces the earlier one, while operands add up
// in their order.
std::string ParseOptions(int argc, const char* const* argv, Options& options)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Arguments shorter than two characters are files too, which covers "-" and an empty
        // argument.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            options.operands.push_back(argument);  // "-" is standard input or output
            continue;
        }
        if (argument == "--") {
            // Only the first "--" is dropped; a second one is kept as a file name.
            optionsEnded = true;
            continue;
        }
        if (argument[1] == '-') {
            const size_t equals = argument.find('=');
            // For "--width=4" the equals sign is at index 7, so 5 characters from index 2 give
            // "width". Without one the rest of the argument is the name.
            const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionSpec* option = FindLong(name);
            if (option == nullptr) {
                return "unknown option --" + name;
            }
            std::string value;
            if (option->valueName == nullptr) {
                // Even an empty value, as in "--quiet=", is refused for a flag.
                if (equals != std::string::npos) {
                    return std::string("--") + option->name + " takes no value";
                }
            } else if (equals != std::string::npos) {
                // The split is at the first equals sign, so the value may contain others.
                value = argument.substr(equals + 1);
            } else if (i + 1 < argc) {
                // The next argument is taken whatever it looks like, so "--output-dir --quiet"
                // names a directory "--quiet". Moving i on keeps the loop from reading the value
                // again as an argument.
                value = argv[++i];
            } else {
                return std::string("--") + option->name + " needs a value";
            }
            const std::string problem = Apply(*option, options, value);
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
                    // The rest of the argument is the value as it stands, so "-qW4" sets quiet and
                    // then a width of 4, while "-W=4" passes "=4", which is refused as a number.
                    value = argument.substr(at + 1);
                } else if (i + 1 < argc) {
                    value = argv[++i];
                } else {
                    return std::string("-") + option->shortName + " needs a value";
                }
            }
            const std::string problem = Apply(*option, options, value);
            if (!problem.empty()) {
                return problem;
            }
            // What followed the letter was its value; going on would look up the 4 of "-W4" as an
            // option.
            if (takesValue) {
                break;
            }
        }
    }
    return "";
}

// Works on the parsed values alone, and the first rule broken gives the message, so the order of
// the tests decides what a user with several mistakes reads. An empty path or directory means the
// option was not given, which holds because the table's rows refuse empty values.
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
    // Compares the value, not whether the option was typed, so "--seed 1" is accepted beside
    // --plugin.
    if (plugin && options.seed != 1) {
        return "--seed cannot be used with --plugin: the plug-in's generator starts at 1 and cannot be set";
    }
    if (!options.settingsDirectory.empty() && options.spreadsGiven) {
        return "--width and --height cannot be combined with --settings-dir, whose vl_dren.dat gives the spreads";
    }
    // This branch returns in every case, so the rule of exactly two operands below does not reach
    // it: each operand is an input, and one or more will do.
    if (options.inPlace) {
        if (batch) {
            return "--in-place and --output-dir cannot be combined: one replaces the inputs, the other writes beside "
                   "them";
        }
        if (options.formatGiven) {
            return "--in-place keeps each picture's own format, so --format cannot be used with it";
        }
        if (options.showOptions) {
            return "--options cannot be combined with --in-place: open the dialog first with "
                   "--settings-dir DIR --options, then run with --settings-dir DIR";
        }
        return options.operands.empty() ? "--in-place needs at least one INPUT" : "";
    }
    // As with --in-place, all operands are inputs here and the two-operand rule is skipped.
    if (batch) {
        if (options.showOptions) {
            return "--options cannot be combined with --output-dir: open the dialog first with "
                   "--settings-dir DIR --options, then run the batch with --settings-dir DIR";
        }
        return options.operands.empty() ? "--output-dir needs at least one INPUT" : "";
    }
    // A run for the dialog alone. --plugin is certain to be there by now, because --options
    // without it was refused above; the settings directory is then the one place where the choice
    // can be kept.
    if (options.operands.empty() && options.showOptions) {
        if (options.settingsDirectory.empty()) {
            return "--options without INPUT and OUTPUT needs --settings-dir DIR to keep the settings in";
        }
        return "";
    }
    // One picture takes exactly an input and an output, and "-" counts as either: one operand
    // gives "expected INPUT and OUTPUT", three give "too many arguments".
    if (options.operands.size() != 2) {
        return options.operands.size() < 2 ? "expected INPUT and OUTPUT" : "too many arguments";
    }
    return "";
}
