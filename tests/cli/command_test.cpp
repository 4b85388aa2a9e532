/*
 * Runs vl-dren's command line inside the test process and checks its exit status, its messages and
 * the bytes it writes. The tests put their pictures in a ScratchDirectory, call RunCommand with
 * the arguments a user would type, then read the directory back. Expected pictures come from
 * ScatteredByEngine, which builds the same test picture in canonical form and scatters it with the
 * engine directly, so outputs are compared as whole files. Where the answer depends on the build,
 * the tests ask FormatWritable or PluginSupported rather than assume one.
 */
#include "cli/command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "picture/formats.h"
#include "picture/picture.h"
#include "cli/plugin_host.h"
#include "cli_test_support.h"
#include "engine/scatter.h"
#include "settings/settings.h"

using namespace vl_dren;

namespace {

// The array also holds the literal's closing NUL, so its uses pass the length 8 to take the
// signature alone.
constexpr char kPngSignature[] = "\x89PNG\r\n\x1A\n";

// Works on its own copy, so calls can be nested to change several fields and the shape's other
// cases stay as they were. A negative field is passed through uint32_t: -5 becomes 0xFFFFFFFB,
// which fills exactly the four bytes written.
std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, size_t offset, uint64_t value, int size)
{
    PutLe(bytes, offset, value, size);
    return bytes;
}

// Turns characters into file bytes, so that a case can give its input as a literal.
std::vector<uint8_t> Text(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Offsets in a BMP file: the pixel data offset, then info header fields.
constexpr size_t kPixelOffset = 10;
// The info header follows the 14-byte file header and begins with its own size. The other offsets
// are 14 plus the field's place in that header: width 14 + 4 = 18, height 14 + 8 = 22, compression
// 14 + 16 = 30. Each of these fields is four bytes wide.
constexpr size_t kInfoSize = 14;
constexpr size_t kWidth = 18;
// Signed in the file, where a negative height means that the top row comes first. 0x80000000 is
// the one value whose magnitude, 2147483648, does not fit in an int32_t, so the case that expects
// this number in the message needs it worked out in a wider type.
constexpr size_t kHeight = 22;
constexpr size_t kCompression = 30;

// One row of the table. The input is a function rather than bytes so that no file at all (an empty
// function) stays distinct from a file of no bytes (a function returning an empty vector).
struct BadFileCase {
    const char* name;
    std::function<std::vector<uint8_t>()> input;  // empty: no input file at all
    const char* outputName;
    bool blameOutput;  // the message names the output, not the input
    // Looked for anywhere in the message, so a row may give only a part of it, as "truncated"
    // does.
    std::string reason;
};

// The final check on the directory's entries covers temporary files as well as the output: after a
// failure, only the input may be there.
TEST(VlDrenErrors, EachBadFileGivesOneLineNamingItAndLeavesNoOutput)
{
    const BmpShape good{5, 3};
    // The signature alone marks the file as PNG. A build with PNG support goes on to find the rest
    // invalid, while one without it stops at the format.
    const std::string pngReason = FormatWritable(ImageFormat::Png) ? "invalid PNG" : "PNG is not read by this build";
    // The OS/2 row keeps the Windows fields and changes only the header size to 12. The fields are
    // then taken as 16 bits wide, and the bit depth at offset 24 falls on the upper half of the
    // 32-bit height 3, hence "0 bits per pixel".
    const BadFileCase cases[] = {
        {"missing input", {}, "out.bmp", false, "cannot open"},
        {"empty file", [] { return std::vector<uint8_t>(); }, "out.bmp", false, "empty file, not a picture"},
        {"text", [] { return Text("just some text\n"); }, "out.bmp", false, "not a picture vl-dren reads ("},
        {"PPM cut short", [] { return Text("P6\n5 3\n255\n..."); }, "out.bmp", false,
         "truncated: the PNM data ends early"},
        {"file header only", [] { return Text("BM\x36\0\0\0\0\0\0\0\x36"); }, "out.bmp", false, "truncated"},
        {"info header cut short",
         [&] {
             // 60 bytes hold the 14-byte file header and 46 of the 124 info header bytes: the size
             // field can be read, but the header it announces is not all there.
             auto f = MakeBmp({5, 3, 124});
             f.resize(60);
             return f;
         },
         "out.bmp", false, "truncated"},
        {"OS/2 header over a Windows one", [&] { return Patched(MakeBmp(good), kInfoSize, 12, 4); }, "out.bmp", false,
         "unsupported BMP: 0 bits per pixel"},
        {"unknown header size", [&] { return Patched(MakeBmp(good), kInfoSize, 64, 4); }, "out.bmp", false,
         "unsupported BMP header size 64 bytes"},
        {"8 bits per pixel without a colour table",
         [] {
             // A full table for 8 bits has 256 entries of four bytes, 1024 bytes in all, which is
             // more than a picture of 5 x 3 pixels puts after its headers.
             return MakeBmp({5, 3, 40, false, 8});
         },
         "out.bmp", false, "truncated: the file ends inside the BMP colour table"},
        {"run-length compressed without a colour table",
         [] {
             return MakeBmp({5, 3, 40, false, 8, 1});
         },
         "out.bmp", false, "truncated: the file ends inside the BMP colour table"},
        {"JPEG inside a BMP",
         [] {
             return MakeBmp({5, 3, 40, false, 24, 4});
         },
         "out.bmp", false, "BMP holding a JPEG picture is not supported"},
        {"bit fields at 24 bits", [&] { return Patched(MakeBmp(good), kCompression, 3, 4); }, "out.bmp", false,
         "unsupported BMP: 24 bits per pixel with compression method 3"},
        {"width 0", [&] { return Patched(MakeBmp(good), kWidth, 0, 4); }, "out.bmp", false, "invalid BMP width 0"},
        {"negative width", [&] { return Patched(MakeBmp(good), kWidth, static_cast<uint32_t>(-5), 4); }, "out.bmp",
         false, "invalid BMP width -5"},
        {"height 0", [&] { return Patched(MakeBmp(good), kHeight, 0, 4); }, "out.bmp", false,
         "the BMP has no rows (height 0)"},
        {"huge header in a tiny file",
         [&] {
             // At 24 bits these dimensions claim 300000 x 100000 bytes, about 30 GB, from a file
             // of 60. The file is both too large and truncated; the expected reason requires the
             // size limit to be judged first.
             auto f = Patched(Patched(MakeBmp(good), kWidth, 100000, 4), kHeight, 100000, 4);
             f.resize(60);
             return f;
         },
         "out.bmp", false, "too large: 100000 x 100000 pixels"},
        {"most negative height", [&] { return Patched(MakeBmp(good), kHeight, 0x80000000u, 4); }, "out.bmp", false,
         "too large: 5 x 2147483648 pixels"},
        {"pixel data one byte short",
         [&] {
             // A row of 5 pixels takes 15 bytes, padded to 16, so the whole file is 54 + 3 * 16 =
             // 102 bytes. The byte removed is only the last row's padding, and the file is still
             // refused.
             auto f = MakeBmp(good);
             f.pop_back();
             return f;
         },
         "out.bmp", false, "truncated: 5 x 3 pixels need 102 bytes, the file has 101"},
        {"rows claimed beyond the file", [&] { return Patched(MakeBmp(good), kHeight, 4000, 4); }, "out.bmp", false,
         "truncated: 5 x 4000 pixels need"},
        {"pixel offset inside the headers", [&] { return Patched(MakeBmp(good), kPixelOffset, 20, 4); }, "out.bmp",
         false, "pixel data offset 20 lies inside the headers"},
        {"pixel offset past the end", [&] { return Patched(MakeBmp(good), kPixelOffset, 5000, 4); }, "out.bmp", false,
         "truncated"},
        {"PNG signature then rubbish", [] { return Text(std::string(kPngSignature, 8) + "rubbish rubbish"); },
         "out.bmp", false, pngReason},
        {"output directory missing", [&] { return MakeBmp(good); }, "missing/out.bmp", true,
         "cannot create the output"},
    };
    for (const BadFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each row keeps the entries check to this row's files. RunCommand
        // puts its captured streams beside the directory, not in it, so they do not show up there.
        ScratchDirectory scratch;
        const std::string input = scratch / "in.bmp";
        const std::string output = scratch / c.outputName;
        if (c.input) {
            WriteFileBytes(input, c.input());
        }
        const CommandResult result = RunCommand(scratch, {input, output});
        EXPECT_EQ(result.status, kExitFailure);
        const std::string subject = c.blameOutput ? output : input;
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the file at fault.
        EXPECT_EQ(result.errors.rfind("vl-dren: " + subject + ": ", 0), 0u) << result.errors;
        EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
        // The first newline must also be the last character. With an empty message both sides
        // would equal npos and agree, so the prefix check above is what rules out silence.
        EXPECT_EQ(result.errors.find('\n'), result.errors.size() - 1) << "one line: " << result.errors;
        EXPECT_EQ(scratch.Entries(), c.input ? std::vector<std::string>{"in.bmp"} : std::vector<std::string>{});
    }
}

// The input is never created here. A run that went to the files before judging its arguments would
// therefore complain of a missing input with kExitFailure instead of kExitUsage.
TEST(VlDrenErrors, BadCommandLinesAreUsageErrorsBeforeAnyFileIsTouched)
{
    struct Case {
        std::vector<std::string> arguments;
        // Must follow "vl-dren: " directly, but may stop before the message ends.
        std::string reason;
    };
    // Without plug-in support the option --plugin is itself the error, and it has to be reported
    // ahead of its clash with --seed.
    const bool plugin = PluginSupported();
    // Several rows sit just past an edge. 4294967296 is one more than a 32-bit state holds, and -1
    // must not wrap round to 4294967295. " 7" is refused although the C number parsers would skip
    // the space. In "-qx" the q is accepted and the x is named. After "--", "-q" counts as an
    // operand, which makes three with the input and output.
    const Case cases[] = {
        {{"--width", "0"}, "--width takes a whole number from 1 to 32, not \"0\""},
        {{"--width", "33"}, "--width takes a whole number from 1 to 32, not \"33\""},
        {{"--height=abc"}, "--height takes a whole number from 1 to 32, not \"abc\""},
        {{"--height", "-3"}, "--height takes a whole number from 1 to 32, not \"-3\""},
        {{"--width", " 7"}, "--width takes a whole number"},
        {{"--passes", "0"}, "--passes takes a whole number from 1 to 1000"},
        {{"--seed", "4294967296"}, "--seed takes a whole number from 0 to 4294967295"},
        {{"--seed", "-1"}, "--seed takes a whole number"},
        {{"--width"}, "--width needs a value"},
        {{"--spread", "3"}, "unknown option --spread"},
        {{"--settings-dir", "."}, "expected INPUT and OUTPUT"},
        {{"--settings-dir", ".", "--width", "4", "IN"}, "--width and --height cannot be combined with --settings-dir"},
        {{"--options", "IN"}, "--options needs --plugin PATH"},
        {{"--plugin", "x.dll", "--seed", "2", "IN"},
         plugin ? "--seed cannot be used with --plugin" : "--plugin needs the Windows build of vl-dren"},
        {{"-x", "IN"}, "unknown option -x"},
        {{"-qx", "IN"}, "unknown option -x"},
        {{"-W"}, "-W needs a value"},
        {{"-W", "40", "IN"}, "--width takes a whole number from 1 to 32, not \"40\""},
        {{"--quiet=yes", "IN"}, "--quiet takes no value"},
        {{"--format", "qoi", "IN"}, "--format takes a format this build writes (BMP"},
        {{"-j", "0", "IN"}, "--jobs takes a whole number from 1 to 1024"},
        {{"--flush", "never", "IN"}, "--flush takes always or replaced, not \"never\""},
        {{"--output-dir", "."}, "--output-dir needs at least one INPUT"},
        {{"--output-dir="}, "--output-dir needs a value"},
        {{"--", "-q", "IN"}, "too many arguments"},
    };
    for (const Case& c : cases) {
        ScratchDirectory scratch;
        std::vector<std::string> arguments = c.arguments;
        // Give the operands where the case needs them, in the scratch directory.
        if (!arguments.empty() && arguments.back() == "IN") {
            // The placeholder is replaced only in last place; rows without it run exactly as
            // written.
            arguments.back() = scratch / "in.bmp";
            arguments.push_back(scratch / "out.bmp");
        }
        SCOPED_TRACE(testing::PrintToString(arguments));
        const CommandResult result = RunCommand(scratch, arguments);
        EXPECT_EQ(result.status, kExitUsage);
        EXPECT_EQ(result.errors.rfind("vl-dren: " + c.reason, 0), 0u) << result.errors;
        EXPECT_NE(result.errors.find("(see vl-dren --help)\n"), std::string::npos) << result.errors;
        EXPECT_TRUE(scratch.Entries().empty());
    }
    ScratchDirectory scratch;
    // Here the whole message is compared. None of the three names exists, so the count must be
    // judged before any of them is opened.
    EXPECT_EQ(RunCommand(scratch, {"a", "b", "c"}).errors, "vl-dren: too many arguments (see vl-dren --help)\n");
}

TEST(VlDren, HelpAndVersionGoToStandardOutput)
{
    ScratchDirectory scratch;
    for (const char* option : {"--help", "-h"}) {
        const CommandResult result = RunCommand(scratch, {option});
        EXPECT_EQ(result.status, kExitSuccess);
        EXPECT_EQ(result.output.rfind("usage: vl-dren [options] INPUT OUTPUT\n", 0), 0u);
        EXPECT_EQ(result.errors, "");
        size_t lineStart = 0;
        // The newline at end is not counted, so a line of exactly 80 characters passes.
        for (size_t end = result.output.find('\n'); end != std::string::npos;
             end = result.output.find('\n', lineStart)) {
            EXPECT_LE(end - lineStart, 80u) << result.output.substr(lineStart, end - lineStart);
            lineStart = end + 1;
        }
        // Status 3 comes only from the plug-in's dialog, which only the Windows build opens.
        EXPECT_EQ(result.output.find("3 the options dialog was cancelled") != std::string::npos, PluginSupported());
        // The --format row names exactly the formats this build writes.
        const size_t row = result.output.find("--format NAME");
        // Has to stop the test: substr throws when its start is npos.
        ASSERT_NE(row, std::string::npos);
        // Takes the row with its continuation lines, up to the next line that begins an option.
        // Newlines then become spaces, so a name that starts a wrapped line still has the space
        // before it that the search below needs.
        std::string formatHelp = result.output.substr(row, result.output.find("\n  -", row) - row);
        std::replace(formatHelp.begin(), formatHelp.end(), '\n', ' ');
        for (ImageFormat format :
             {ImageFormat::Bmp, ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Tiff, ImageFormat::Webp}) {
            std::string name = FormatName(format);
            std::transform(name.begin(), name.end(), name.begin(), [](char c) { return std::tolower(c); });
            // Compares two truths, so it fails both for a writable format the help omits and for a
            // named format the build cannot write.
            EXPECT_EQ(formatHelp.find(" " + name) != std::string::npos, FormatWritable(format)) << formatHelp;
        }
    }
    for (const char* option : {"--version", "-V"}) {
        const CommandResult result = RunCommand(scratch, {option});
        EXPECT_EQ(result.status, kExitSuccess);
        EXPECT_EQ(result.output.rfind("vl-dren ", 0), 0u) << result.output;
        EXPECT_EQ(result.output.find('\n'), result.output.size() - 1);
    }
}

// ScatteredByEngine keeps one RandomSource over all its passes, so a command that seeded each pass
// afresh would differ from the second pass on. The rows also fix the defaults (16 by 16, seed 1,
// one pass) and take both ends of the seed's range, where 0 must count as a given seed and not as
// none.
TEST(VlDren, SeedAndPassesContinueOneGeneratorFromTheGivenState)
{
    struct Case {
        std::vector<std::string> options;
        ScatterSettings spreads;
        uint32_t seed;
        int passes;
    };
    const Case cases[] = {
        {{}, {16, 16}, 1, 1},
        {{"--seed", "1"}, {16, 16}, 1, 1},
        {{"--seed", "0", "--width", "3", "--height", "5"}, {3, 5}, 0, 1},
        {{"--seed=4294967295", "--passes=2"}, {16, 16}, 4294967295u, 2},
        {{"--passes", "3", "--width", "32", "--height", "1"}, {32, 1}, 1, 3},
        {{"--seed", "12345", "--passes", "4", "--width", "2", "--height", "7"}, {2, 7}, 12345, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        ScratchDirectory scratch;
        // The input has a 108-byte header and top-down rows, while the expected file is the
        // canonical one with zeroed padding. Matching it needs the command to convert the picture
        // as well as scatter it.
        WriteFileBytes(scratch / "in.bmp", MakeBmp({37, 23, 108, true}));
        std::vector<std::string> arguments = c.options;
        arguments.push_back(scratch / "in.bmp");
        arguments.push_back(scratch / "out.bmp");
        const CommandResult result = RunCommand(scratch, arguments);
        ASSERT_EQ(result.status, kExitSuccess) << result.errors;
        EXPECT_EQ(result.errors, "");  // no progress bar when stderr is not a terminal
        EXPECT_EQ(ReadFileBytes(scratch / "out.bmp"), ScatteredByEngine(37, 23, c.spreads, c.seed, c.passes));
        EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"in.bmp", "out.bmp"}));
    }
    // Two runs are two fresh starts, not the same as one run of two passes.
    EXPECT_NE(ScatteredByEngine(37, 23, {16, 16}, 1, 2), ScatteredByEngine(37, 23, {16, 16}, 1, 1));
}

// The two files store the same picture with opposite row orders and different header sizes. Both
// must give identical bytes, so the stored order must not affect which pixels the generator moves.
TEST(VlDren, TopDownFileIsScatteredAsThePictureItShows)
{
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "top-down.bmp", MakeBmp({9, 12, 124, true}));
    WriteFileBytes(scratch / "bottom-up.bmp", MakeBmp({9, 12, 40, false}));
    ASSERT_EQ(RunCommand(scratch, {scratch / "top-down.bmp", scratch / "a.bmp"}).status, kExitSuccess);
    ASSERT_EQ(RunCommand(scratch, {scratch / "bottom-up.bmp", scratch / "b.bmp"}).status, kExitSuccess);
    EXPECT_EQ(ReadFileBytes(scratch / "a.bmp"), ReadFileBytes(scratch / "b.bmp"));
    EXPECT_EQ(ReadFileBytes(scratch / "a.bmp"), ScatteredByEngine(9, 12, {16, 16}, 1, 1));
}

TEST(VlDren, SettingsDirectoryGivesTheSpreads)
{
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "in.bmp", MakeBmp({20, 10}));
    // The record as EncodeSettings lays it out: width 3, then height 9, each as four bytes with
    // the lowest first.
    WriteFileBytes(scratch / "vl_dren.dat", {3, 0, 0, 0, 9, 0, 0, 0});
    // Values unlike both the file's and the defaults, so either mistake would show: using this
    // record would scatter by 5 and 6, and loading into it would leave 3 and 9 behind.
    moduleSettings = {5, 6};
    const CommandResult result =
        RunCommand(scratch, {"--settings-dir", scratch.path.string(), scratch / "in.bmp", scratch / "out.bmp"});
    ASSERT_EQ(result.status, kExitSuccess) << result.errors;
    EXPECT_EQ(ReadFileBytes(scratch / "out.bmp"), ScatteredByEngine(20, 10, {3, 9}, 1, 1));
    // The command reads into a record of its own, never the plug-in's.
    EXPECT_EQ(moduleSettings.spreadWidth, 5);
    EXPECT_EQ(moduleSettings.spreadHeight, 6);

    // LoadSettingsInto by itself would call this Missing and supply the defaults. The command has
    // to refuse the directory first, or a mistyped name would silently scatter by 16 and 16.
    const CommandResult missing =
        RunCommand(scratch, {"--settings-dir", scratch / "nowhere", scratch / "in.bmp", scratch / "out2.bmp"});
    EXPECT_EQ(missing.status, kExitFailure);
    EXPECT_EQ(missing.errors, "vl-dren: " + (scratch / "nowhere") + ": no such directory\n");

    // A directory the settings path cannot hold is refused, not read as "no file".
    std::filesystem::path deep = scratch.path;
    // Each step adds 17 characters, a separator and a 16-character name, until the path has at
    // least 250. That is over the 244 left in the 256-byte path buffer after the file name and its
    // NUL. Many short names are used because file systems commonly limit a single name to 255
    // bytes.
    while (deep.string().size() < 250) {
        deep /= "nested-directory";
    }
    // The directory has to exist, or the command could refuse it for being missing instead of for
    // its length.
    std::filesystem::create_directories(deep);
    const CommandResult tooLong =
        RunCommand(scratch, {"--settings-dir", deep.string(), scratch / "in.bmp", scratch / "out3.bmp"});
    EXPECT_EQ(tooLong.status, kExitFailure);
    EXPECT_NE(tooLong.errors.find(": too long for a settings directory (at most 244 characters"), std::string::npos)
        << tooLong.errors;
    EXPECT_FALSE(std::filesystem::exists(scratch / "out3.bmp"));
}

TEST(VlDren, ExistingOutputIsKeptOnFailureAndReplacedOnSuccess)
{
    ScratchDirectory scratch;
    const std::vector<uint8_t> old = Text("the old output");
    WriteFileBytes(scratch / "out.bmp", old);
    // An 8-bit picture without its colour table, which the error table above shows to be refused.
    WriteFileBytes(scratch / "bad.bmp", MakeBmp({5, 3, 40, false, 8}));
    EXPECT_EQ(RunCommand(scratch, {scratch / "bad.bmp", scratch / "out.bmp"}).status, kExitFailure);
    EXPECT_EQ(ReadFileBytes(scratch / "out.bmp"), old);

    WriteFileBytes(scratch / "in.bmp", MakeBmp({5, 3}));
    EXPECT_EQ(RunCommand(scratch, {scratch / "in.bmp", scratch / "out.bmp"}).status, kExitSuccess);
    EXPECT_EQ(ReadFileBytes(scratch / "out.bmp"), ScatteredByEngine(5, 3, {16, 16}, 1, 1));
    // Neither the failed run nor the successful one may leave a temporary file.
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"bad.bmp", "in.bmp", "out.bmp"}));

    // The input is never the output, unless asked for in place.
    EXPECT_EQ(RunCommand(scratch, {scratch / "in.bmp", scratch / "in.bmp"}).status, kExitFailure);
    // The refused run must leave the input as it was; only then does the in-place run below start
    // from the original picture.
    EXPECT_EQ(ReadFileBytes(scratch / "in.bmp"), MakeBmp({5, 3}));
    EXPECT_EQ(RunCommand(scratch, {"--in-place", scratch / "in.bmp"}).status, kExitSuccess);
    EXPECT_EQ(ReadFileBytes(scratch / "in.bmp"), ScatteredByEngine(5, 3, {16, 16}, 1, 1));
}

// A picture of several write-back stretches, new and replacing a file, with
// either flush: every byte arrives, and no temporary file is left.
TEST(VlDren, LargeOutputArrivesWholeWithEitherFlush)
{
    ScratchDirectory scratch;
    // 1700 rows of 6000 bytes, about 10.2 MB.
    WriteFileBytes(scratch / "in.bmp", MakeBmp({2000, 1700}));
    const std::vector<uint8_t> expected = ScatteredByEngine(2000, 1700, {16, 16}, 1, 1);
    for (const char* flush : {"always", "replaced"}) {
        SCOPED_TRACE(flush);
        for (int run = 0; run < 2; ++run) {  // first a new name, then replacing it
            const CommandResult result =
                RunCommand(scratch, {"--flush", flush, scratch / "in.bmp", scratch / (std::string(flush) + ".bmp")});
            ASSERT_EQ(result.status, kExitSuccess) << result.errors;
            EXPECT_EQ(ReadFileBytes(scratch / (std::string(flush) + ".bmp")), expected);
        }
    }
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"always.bmp", "in.bmp", "replaced.bmp"}));
}

// The order of precedence checked here is --format first, then the output's extension, then the
// input's own format when the name has no extension.
TEST(VlDren, OutputFormatFollowsTheExtensionElseTheInput)
{
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "in.bmp", MakeBmp({6, 4}));
    // A name with no extension, one in capitals, and the other extension that stands for BMP.
    for (const char* name : {"out", "OUT.BMP", "out.dib"}) {
        EXPECT_EQ(RunCommand(scratch, {scratch / "in.bmp", scratch / name}).status, kExitSuccess) << name;
        EXPECT_EQ(ReadFileBytes(scratch / name), ScatteredByEngine(6, 4, {16, 16}, 1, 1)) << name;
    }
    // An extension that names no picture format would mislead as much as a wrong one.
    for (const char* name : {"out.txt", "out.data", "photo.jpg.tmp"}) {
        // Only the last extension counts: "photo.jpg.tmp" is judged by .tmp, not by .jpg.
        const CommandResult result = RunCommand(scratch, {scratch / "in.bmp", scratch / name});
        EXPECT_EQ(result.status, kExitFailure) << name;
        EXPECT_NE(result.errors.find("names no picture format; this build of vl-dren writes BMP"), std::string::npos)
            << result.errors;
        EXPECT_FALSE(std::filesystem::exists(scratch / name)) << name;
    }
    // --format writes under any name, and a batch under the inputs' own names.
    EXPECT_EQ(RunCommand(scratch, {"--format", "bmp", scratch / "in.bmp", scratch / "out.data"}).status, kExitSuccess);
    WriteFileBytes(scratch / "scan.raw", MakeBmp({6, 4}));
    std::filesystem::create_directory(scratch / "batch");
    // No --format is given, and the output keeps the name scan.raw, so the format written is the
    // one found in the input's bytes.
    EXPECT_EQ(RunCommand(scratch, {"-d", scratch / "batch", scratch / "scan.raw"}).status, kExitSuccess);
    EXPECT_EQ(ReadFileBytes(scratch / "batch/scan.raw"), ScatteredByEngine(6, 4, {16, 16}, 1, 1));
    // --format wins over the name.
    EXPECT_EQ(RunCommand(scratch, {"--format", "BMP", scratch / "in.bmp", scratch / "named.png"}).status, kExitSuccess);
    // The name says PNG but the bytes are BMP, as --format asked; its value is accepted in
    // capitals too.
    EXPECT_EQ(ReadFileBytes(scratch / "named.png"), ScatteredByEngine(6, 4, {16, 16}, 1, 1));
    const CommandResult png = RunCommand(scratch, {scratch / "in.bmp", scratch / "out.png"});
    if (FormatWritable(ImageFormat::Png)) {
        EXPECT_EQ(png.status, kExitSuccess) << png.errors;
        const auto bytes = ReadFileBytes(scratch / "out.png");
        // Has to stop the test, since begin() + 8 below is valid only when there are eight bytes.
        ASSERT_GE(bytes.size(), 8u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), std::string(kPngSignature, 8));
    } else {
        EXPECT_EQ(png.status, kExitFailure);
        EXPECT_NE(png.errors.find("cannot write a .png file; this build of vl-dren writes BMP"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(scratch / "out.png"));
    }
}

// The last spelling bundles options: "-qW3" is -q followed by -W with its value attached. Every
// spelling has to give the same file, for spreads 3 and 5, seed 9 and two passes.
TEST(VlDren, ShortAndLongOptionsMeanTheSame)
{
    const std::vector<std::vector<std::string>> spellings = {
        {"--width", "3", "--height", "5", "--passes", "2", "--seed", "9"},
        {"--width=3", "--height=5", "--passes=2", "--seed=9", "--quiet"},
        {"-W", "3", "-H", "5", "-p", "2", "-s", "9"},
        {"-qW3", "-H5", "-p2", "-s9"},
    };
    for (const auto& options : spellings) {
        SCOPED_TRACE(testing::PrintToString(options));
        ScratchDirectory scratch;
        WriteFileBytes(scratch / "in.bmp", MakeBmp({13, 11}));
        std::vector<std::string> arguments = options;
        // Ends the options, so the two paths that follow are operands whatever they begin with.
        arguments.push_back("--");
        arguments.push_back(scratch / "in.bmp");
        arguments.push_back(scratch / "out.bmp");
        const CommandResult result = RunCommand(scratch, arguments);
        ASSERT_EQ(result.status, kExitSuccess) << result.errors;
        EXPECT_EQ(ReadFileBytes(scratch / "out.bmp"), ScatteredByEngine(13, 11, {3, 5}, 9, 2));
    }
}

// Eight pictures over four jobs. Each must start from seed 1 as in a run of its own, so neither
// the order in which jobs finish nor a generator state carried from one picture to the next may
// affect the result.
TEST(VlDren, BatchGivesEachPictureAsASingleRunWould)
{
    ScratchDirectory scratch;
    std::filesystem::create_directory(scratch / "out");
    std::vector<std::string> arguments = {"--width", "4", "--jobs", "4", "--output-dir", scratch / "out"};
    for (int i = 0; i < 8; ++i) {
        const std::string name = "p" + std::to_string(i) + ".bmp";
        // The widths run from 10 to 17, so no two pictures are alike and a result written under
        // another picture's name would be noticed.
        WriteFileBytes(scratch / name, MakeBmp({10 + i, 7}));
        arguments.push_back(scratch / name);
    }
    const CommandResult result = RunCommand(scratch, arguments);
    ASSERT_EQ(result.status, kExitSuccess) << result.errors;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ReadFileBytes(scratch / ("out/p" + std::to_string(i) + ".bmp")),
                  ScatteredByEngine(10 + i, 7, {4, 16}, 1, 1))
            << i;
    }
    // An output directory that does not exist is an error; the command does not create it.
    const CommandResult missing = RunCommand(scratch, {"-d", scratch / "nowhere", scratch / "p0.bmp"});
    EXPECT_EQ(missing.status, kExitFailure);
    EXPECT_EQ(missing.errors, "vl-dren: " + (scratch / "nowhere") + ": no such directory\n");
}

}  // namespace
