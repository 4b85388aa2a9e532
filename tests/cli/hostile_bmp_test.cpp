// Hostile BMP files through the whole command: each is refused with one line naming the file and no output, or,
// where only an unchecked field lies, read as the picture it holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "engine/scatter.h"

using namespace vl_dren;

namespace {

// Where each field of the 14-byte file header and the info header that follows it begins.
constexpr size_t kFileSize = 2;
constexpr size_t kPixelOffset = 10;
constexpr size_t kWidth = 18;
constexpr size_t kHeight = 22;
constexpr size_t kBitCount = 28;
constexpr size_t kImageSize = 34;
// Cut lengths for the truncation test. The last, 138, is 14 + 124: the headers are then complete
// but no pixel byte follows.
constexpr size_t kFieldStarts[] = {0,  2,  6,  10, 14, 18, 22, 26, 28,  30,  34,  38,  42,  46,  50,  54,  58,  62, 66,
                                   70, 74, 78, 82, 86, 90, 94, 98, 102, 106, 110, 114, 118, 122, 126, 130, 134, 138};

// Takes the bytes by value, so the caller's file stays as it was and one good file can serve many
// cases. Calls can be nested to change two fields, as the widest-and-tallest case does.
std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, size_t offset, uint64_t value, int size)
{
    PutLe(bytes, offset, value, size);
    return bytes;
}

// Runs the command on the given bytes and checks status, message and directory. The reason is
// matched as a prefix, so a case may leave out the tail of a message.
void ExpectRefused(const std::vector<uint8_t>& file, const std::string& reason)
{
    ScratchDirectory scratch;
    const std::string input = scratch / "in.bmp";
    WriteFileBytes(input, file);
    const CommandResult result = RunCommand(scratch, {input, scratch / "out.bmp"});
    EXPECT_EQ(result.status, kExitFailure);
    // Searching backwards from position 0 can match only at position 0, which makes this a
    // starts-with test.
    EXPECT_EQ(result.errors.rfind("vl-dren: " + input + ": " + reason, 0), 0u) << result.errors;
    // The first newline must also be the last character. Empty output would pass here, since npos
    // equals 0 - 1 in size_t, but the prefix check above fails it.
    EXPECT_EQ(result.errors.find('\n'), result.errors.size() - 1) << "one line: " << result.errors;
    // Listing the whole directory also catches a partial or temporary file left under some other
    // name.
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"in.bmp"});
}

}  // namespace

TEST(HostileBmp, TruncatedAtEveryHeaderFieldGivesOneLineAndNoOutput)
{
    for (const bool topDown : {false, true}) {
        const std::vector<uint8_t> file = MakeBmp({3, 2, 124, topDown});
        for (const size_t length : kFieldStarts) {
            SCOPED_TRACE(testing::Message() << (topDown ? "top-down" : "bottom-up") << ", cut at " << length);
            const std::vector<uint8_t> prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
            // A file of no bytes has its own message; each longer prefix must be reported as
            // truncated.
            ExpectRefused(prefix, length == 0 ? "empty file" : "truncated");
        }
        SCOPED_TRACE("cut inside the last row");
        // Here the headers are whole and one pixel byte is missing, so the message can state the
        // picture's size.
        ExpectRefused(std::vector<uint8_t>(file.begin(), file.end() - 1), "truncated: 3 x 2 pixels need");
    }
}

TEST(HostileBmp, HeadersAtTheEdgesOfTheirFieldsAreRefused)
{
    const std::vector<uint8_t> good = MakeBmp({5, 3});
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::string reason;
    };
    // Each case alters one or two fields of the same 5 x 3 file. With 1 bit per pixel, a colour
    // table of two 4-byte entries would end at 14 + 40 + 8 = 62, past the stored pixel offset of
    // 54. Widths 16777216 and 16777217 pin the side limit from both sides: the first gets as far
    // as the length check, the second is too large.
    const Case cases[] = {
        {"0 bits", Patched(good, kBitCount, 0, 2), "unsupported BMP: 0 bits per pixel with compression method 0"},
        {"1 bit, the colour table cut", Patched(good, kBitCount, 1, 2),
         "invalid BMP: pixel data offset 54 lies inside the headers"},
        {"48 bits", Patched(good, kBitCount, 48, 2), "unsupported BMP: 48 bits per pixel with compression method 0"},
        {"65535 bits", Patched(good, kBitCount, 0xFFFF, 2),
         "unsupported BMP: 65535 bits per pixel with compression method 0"},
        {"widest width", Patched(good, kWidth, 0x7FFFFFFF, 4), "too large: 2147483647 x 3 pixels"},
        {"most negative width", Patched(good, kWidth, 0x80000000u, 4), "invalid BMP width -2147483648"},
        {"width -1", Patched(good, kWidth, 0xFFFFFFFFu, 4), "invalid BMP width -1"},
        {"tallest height", Patched(good, kHeight, 0x7FFFFFFF, 4), "too large: 5 x 2147483647 pixels"},
        {"widest and tallest", Patched(Patched(good, kWidth, 0x7FFFFFFF, 4), kHeight, 0x7FFFFFFF, 4),
         "too large: 2147483647 x 2147483647 pixels"},
        {"one past the widest side", Patched(good, kWidth, (1u << 24) + 1, 4), "too large: 16777217 x 3 pixels"},
        {"widest side the reader takes, not in the file", Patched(good, kWidth, 1u << 24, 4),
         "truncated: 16777216 x 3 pixels need"},
        {"pixel offset at the 32-bit end", Patched(good, kPixelOffset, 0xFFFFFFFFu, 4), "truncated: 5 x 3 pixels need"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(c.file, c.reason);
    }
}

// The reader sizes everything from the width, the height and the file's real length; the two size fields of the
// headers are not consulted, so a file whose size fields lie still gives its picture.
TEST(HostileBmp, SizeFieldsThatLieAreNotConsulted)
{
    const std::vector<uint8_t> honest = MakeBmp({6, 5});
    // The expected output has zeroed row padding: 6 pixels take 18 bytes, padded to 20.
    BmpShape expectedShape{6, 5};
    expectedShape.paddingByte = 0;
    std::vector<uint8_t> expected = MakeBmp(expectedShape);
    // The command is run below without options, so this seed and the 16 x 16 block must match its
    // defaults.
    RandomSource random{1};
    // Skips the 14-byte file header, because ScatterBlock is handed the data from the info header
    // on.
    ScatterBlock(expected.data() + 14, {16, 16}, random, {nullptr, nullptr});

    struct Case {
        const char* name;
        size_t offset;
        uint32_t value;
    };
    // The row-short case subtracts 20, the padded length of one 6-pixel row.
    const Case cases[] = {
        {"file size 0", kFileSize, 0},
        {"file size 1", kFileSize, 1},
        {"file size too large", kFileSize, 0xFFFFFFFFu},
        {"file size a row short", kFileSize, static_cast<uint32_t>(honest.size() - 20)},
        {"image size 0", kImageSize, 0},
        {"image size too large", kImageSize, 0xFFFFFFFFu},
        {"image size 7", kImageSize, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch;
        WriteFileBytes(scratch / "in.bmp", Patched(honest, c.offset, c.value, 4));
        const CommandResult result = RunCommand(scratch, {scratch / "in.bmp", scratch / "out.bmp"});
        ASSERT_EQ(result.status, kExitSuccess) << result.errors;
        EXPECT_EQ(ReadFileBytes(scratch / "out.bmp"), expected);
    }
}
