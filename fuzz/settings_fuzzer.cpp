// Fuzzes the settings file: any contents of up to 16 bytes, loaded and saved through in-memory file calls.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/scatter.h"
#include "settings/settings.h"
#include "settings/settings_file.h"

using namespace vl_dren;

namespace {

// Twice the eight bytes of a stored record, so inputs cover an empty file, a cut-off record, an
// exact one and one with trailing bytes.
constexpr size_t kMaxFileBytes = 16;
constexpr char kDirectory[] = "C:\\plug\\";
constexpr int32_t kHandle = 7;
// What the record holds before each load: unlike the defaults in both fields, so a half-written record shows.
constexpr ScatterSettings kStaleRecord{-7, -9};

// The one file the settings ever name, in memory.
struct FakeFile {
    // Survives closing and is replaced only by LoadFrom, by creating the file or by writing, so a
    // save can be inspected afterwards and then loaded again.
    std::vector<uint8_t> bytes;
    size_t readPosition;
    bool isOpen;
    std::string lastPath;
} fakeFile;

// Aborting, rather than returning an error, is what makes the fuzzer stop and keep the input that
// broke the rule.
void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "settings fuzzer: %s\n", what);
        std::abort();
    }
}

int32_t FakeOpenForReading(const char* path)
{
    Require(!fakeFile.isOpen, "the file was opened twice");
    fakeFile.lastPath = path;
    fakeFile.readPosition = 0;
    fakeFile.isOpen = true;
    return kHandle;
}

uint32_t FakeRead(int32_t file, void* buffer, uint32_t count)
{
    Require(file == kHandle && fakeFile.isOpen, "read from a file that is not open");
    // Opening for reading sets the position to 0 and each read advances it only by what it
    // delivered, so this difference does not wrap during a load.
    const size_t available = fakeFile.bytes.size() - fakeFile.readPosition;
    // A request past the end gives a short read: eight bytes asked of a five-byte file deliver
    // five, and the next read delivers 0.
    const size_t delivered = count < available ? count : available;
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (delivered != 0) {
        std::memcpy(buffer, fakeFile.bytes.data() + fakeFile.readPosition, delivered);
    }
    fakeFile.readPosition += delivered;
    return static_cast<uint32_t>(delivered);
}

int32_t FakeCreate(const char* path)
{
    Require(!fakeFile.isOpen, "the file was created while open");
    fakeFile.lastPath = path;
    // Creating empties the file, so the later size check counts only what the save itself wrote.
    fakeFile.bytes.clear();
    fakeFile.isOpen = true;
    return kHandle;
}

uint32_t FakeWrite(int32_t file, const void* buffer, uint32_t count)
{
    Require(file == kHandle && fakeFile.isOpen, "write to a file that is not open");
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Appending lets the record arrive in one write or several with the same result.
    fakeFile.bytes.insert(fakeFile.bytes.end(), bytes, bytes + count);
    return count;
}

void FakeClose(int32_t file)
{
    Require(file == kHandle && fakeFile.isOpen, "closed a file that is not open");
    fakeFile.isOpen = false;
}

// The fake file always opens, so nothing ever asks whether it is missing.
bool FakeIsMissing(const char*)
{
    return false;
}

const SettingsFileCalls fakeFileCalls{FakeOpenForReading, FakeRead, FakeCreate, FakeWrite, FakeClose, FakeIsMissing};

int32_t ReadInt32(const uint8_t* bytes)
{
    // Each byte is widened to unsigned before shifting, since a byte of 0x80 or more shifted by 24
    // would not fit a signed int. FF FF FF FF gives -1.
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

bool SameRecord(const ScatterSettings& a, const ScatterSettings& b)
{
    return a.spreadWidth == b.spreadWidth && a.spreadHeight == b.spreadHeight;
}

// Expects the file to be closed. The stale record is set before each load, so values left over
// from an earlier load cannot pass for freshly loaded ones.
void LoadFrom(const std::vector<uint8_t>& contents)
{
    fakeFile.bytes = contents;
    moduleSettings = kStaleRecord;
    Require(LoadSettings(kDirectory) == 1, "the load did not return 1");
    Require(!fakeFile.isOpen, "the load left the file open");
    Require(fakeFile.lastPath == std::string(kDirectory) + "vl_dren.dat", "the load opened another path");
}

// A small image with pixels in every position a displacement can reach from the middle.
void RequirePassAccepts(const ScatterSettings& settings)
{
    constexpr int32_t kWidth = 3;
    constexpr int32_t kHeight = 2;
    // Three pixels of 3 bytes take 9 bytes, padded to the next multiple of four.
    constexpr int32_t kStride = 12;
    uint8_t block[kImageHeaderSize + kStride * kHeight] = {};
    // The header fields are little-endian and the block starts zeroed, so setting the lowest byte
    // sets the whole field.
    block[4] = kWidth;
    block[8] = kHeight;
    block[14] = 24;
    RandomSource random{1};
    Require(ScatterBlock(block, settings, random, {nullptr, nullptr}) == 1, "the pass refused the loaded spreads");
    RandomSource expected{1};
    // 2 x 3 x 2 = 12 draws, whether or not a displaced pixel lands inside the image.
    for (int draw = 0; draw < 2 * kWidth * kHeight; ++draw) {
        NextRandom(expected);
    }
    Require(random.state == expected.state, "the pass did not draw twice per pixel with the loaded spreads");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Returning -1 tells libFuzzer not to add the input to its corpus.
    if (size > kMaxFileBytes) {
        return -1;
    }
    settingsFileCalls = &fakeFileCalls;
    const std::vector<uint8_t> contents(data, data + size);

    LoadFrom(contents);
    // Copied because the second LoadFrom overwrites moduleSettings, and the saved bytes and the
    // reloaded record are both compared with this one.
    const ScatterSettings loaded = moduleSettings;
    // The size test comes first, so the input is not read past its end: seven bytes expect 16 and
    // 16, while in a twelve-byte input the last four are ignored.
    const ScatterSettings expected =
        size < 8 ? ScatterSettings{16, 16} : ScatterSettings{ReadInt32(data), ReadInt32(data + 4)};
    Require(SameRecord(loaded, expected), "the load gave neither the defaults for a short file nor the stored values");
    Require(fakeFile.bytes == contents, "the load changed the file");

    // The load keeps stored values as they are, even zero or negative, so they are brought into
    // range here; the save below must still write the raw ones.
    RequirePassAccepts(UsableSettings(loaded));

    Require(SaveSettings(kDirectory) == 1, "the save did not return 1");
    Require(!fakeFile.isOpen, "the save left the file open");
    Require(fakeFile.lastPath == std::string(kDirectory) + "vl_dren.dat", "the save created another path");
    Require(fakeFile.bytes.size() == 8, "the save did not write exactly eight bytes");
    Require(ReadInt32(fakeFile.bytes.data()) == loaded.spreadWidth &&
                ReadInt32(fakeFile.bytes.data() + 4) == loaded.spreadHeight,
            "the saved bytes are not the record, little-endian, width first");

    const std::vector<uint8_t> saved = fakeFile.bytes;
    // Closes the round trip: after a short input the saved file holds the two defaults, which must
    // now load as a full record.
    LoadFrom(saved);
    Require(SameRecord(moduleSettings, loaded), "the saved file did not load back to the same record");
    return 0;
}
