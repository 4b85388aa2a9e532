// The byte input the readers take: a file or a block of memory.
#include "image_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system_calls.h"

namespace vl_dren {

namespace {

// Gives the readers one positioned view over a file or a block of memory, and decides from a
// picture's declared size whether it may be decoded. An ImageInput is made first, and a stream
// whose size can't be told is drained into a HeldStream and then treated as memory. Reads and
// seeks both keep the input's position, which is also what progress reports carry. The size checks
// do no reading: they work out the bytes a picture would hold, whole or as a band, and return a
// refusal text or an empty string.
constexpr size_t kProgressChunk = size_t{4} << 20;
// A stream is read whole before its picture is; no picture the readers take
// can need more (the ceiling of pixels at up to 8 bytes each, with room for
// headers).
constexpr uint64_t kMaxStreamBytes = uint64_t{8} * kMaxImagePixels + (uint64_t{64} << 20);

// The block grows by realloc, which for large blocks moves pages rather than
// copying bytes; only what has been read is ever touched.
std::string ReadWholeStream(FILE* file, HeldStream& held)
{
    constexpr size_t kChunk = size_t{1} << 20;
    size_t capacity = 0;
    while (true) {
        const size_t had = held.size;
        if (had >= kMaxStreamBytes) {
            return "too large: the stream holds more than any picture vl-dren takes";
        }
        if (had + kChunk > capacity) {
            // Capacity starts at 16 MiB and doubles: after sixteen full chunks, 17 MiB no longer
            // fits and 32 MiB is asked for. The extra chunk above the cap leaves room for a last
            // read that begins just below it.
            const size_t wanted = std::min<size_t>(std::max(2 * capacity, size_t{16} << 20), kMaxStreamBytes + kChunk);
            auto* grown = static_cast<uint8_t*>(std::realloc(held.bytes.get(), wanted));
            if (grown == nullptr) {
                return "not enough memory to read the stream";
            }
            // The realloc has already taken over the old block, so the pointer is let go without
            // freeing it. When realloc fails, held still owns the old block.
            held.bytes.release();
            held.bytes.reset(grown);
            capacity = wanted;
        }
        const size_t got = std::fread(held.bytes.get() + had, 1, kChunk, file);
        held.size = had + got;
        // A short read means the end or an error; ferror below tells them apart.
        if (got < kChunk) {
            break;
        }
    }
    if (std::ferror(file)) {
        return std::string("cannot read: ") + std::strerror(errno);
    }
    return "";
}

}  // namespace

ImageInput InputFromBytes(const uint8_t* bytes, size_t size)
{
    ImageInput input;
    input.bytes = bytes;
    input.size = size;
    return input;
}

bool InputFromFile(FILE* file, ImageInput& input)
{
    // Every field goes back to its default, so limits and progress have to be set after this call.
    input = ImageInput{};
    input.file = file;
    return FileSize(file, input.size);
}

void HeldStream::Free::operator()(uint8_t* bytes) const
{
    std::free(bytes);
}

std::string InputFromStream(FILE* file, ImageInput& input, HeldStream& held)
{
    if (InputFromFile(file, input)) {
        return "";
    }
    const std::string problem = ReadWholeStream(file, held);
    // Replaces the input that InputFromFile left pointing at the file, so later reads come from
    // memory; held must outlive it.
    input = InputFromBytes(held.bytes.get(), held.size);
    return problem;
}

size_t ReadInput(ImageInput& input, void* buffer, size_t count)
{
    // Each part is at most kProgressChunk, so the inner call never splits again. A 10 MiB read
    // reports after 4, 8 and 10 MiB.
    if (input.progress.report != nullptr && count > kProgressChunk) {
        // A picture's rows in one read would show no progress until they are all in.
        size_t got = 0;
        while (got < count) {
            const size_t part =
                ReadInput(input, static_cast<uint8_t*>(buffer) + got, std::min(count - got, kProgressChunk));
            got += part;
            if (part == 0) {
                break;
            }
        }
        return got;
    }
    size_t got = 0;
    if (input.file != nullptr) {
        got = std::fread(buffer, 1, count, input.file);
    } else {
        // A position at or past the end leaves nothing, where a plain unsigned subtraction could
        // wrap.
        const uint64_t left = input.position < input.size ? input.size - input.position : 0;
        got = static_cast<size_t>(std::min<uint64_t>(count, left));
        if (got > 0) {
            std::memcpy(buffer, input.bytes + input.position, got);
        }
    }
    input.position += got;
    if (input.progress.report != nullptr) {
        input.progress.report(input.progress.context, input.position, input.size);
    }
    return got;
}

bool SeekInput(ImageInput& input, uint64_t position)
{
    if (position > input.size) {
        return false;
    }
    if (input.file != nullptr && !SeekFile(input.file, position)) {
        return false;
    }
    // Moved only once the file has moved, so a failed seek leaves the position as it was. Seeking
    // exactly to the end is allowed.
    input.position = position;
    return true;
}

bool ReadWholeInput(ImageInput& input, std::vector<uint8_t>& bytes)
{
    if (!SeekInput(input, 0)) {
        return false;
    }
    bytes.resize(static_cast<size_t>(input.size));
    return ReadInput(input, bytes.data(), bytes.size()) == bytes.size();
}

int64_t StreamedRows(int64_t bandBytes, int64_t extraRows, int64_t rowBytes)
{
    // Rounds up: a band of 100 bytes with rows of 30 holds 4 rows, plus extraRows. The max keeps a
    // zero-width row from dividing by zero.
    return (bandBytes + rowBytes - 1) / std::max<int64_t>(rowBytes, 1) + extraRows;
}

namespace {

std::string MiB(uint64_t bytes)
{
    return std::to_string((bytes + (uint64_t{1} << 20) - 1) >> 20) + " MiB";
}

std::string CheckHeld(int64_t width, int64_t height, bool streamed, uint64_t heldBytes, int64_t maxPixels,
                      int64_t maxMemory)
{
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    const int64_t ceiling = streamed ? kMaxStreamedPixels : kMaxImagePixels;
    // The sides are tested first, so the product is only formed once both are within
    // kMaxImageSide.
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > ceiling) {
        // One wording for both ceilings, on every platform.
        return "too large: " + size + " (at most " + std::to_string(kMaxImagePixels) + " pixels held whole, " +
               std::to_string(kMaxStreamedPixels) + " taken a band at a time, and " + std::to_string(kMaxImageSide) +
               " on a side)";
    }
    if (!streamed && width * height > maxPixels) {
        return "too large: " + size + ", over the limit of " + std::to_string(maxPixels) + " pixels (--max-pixels)";
    }
    if (heldBytes > static_cast<uint64_t>(maxMemory)) {
        return "too large: " + size + " would hold " + MiB(heldBytes) + " of memory, over the limit of " +
               MiB(static_cast<uint64_t>(maxMemory)) + " (--max-memory)";
    }
    return "";
}

}  // namespace

std::string CheckPictureSize(const ImageInput& input, int64_t width, int64_t height, const PictureHold& hold)
{
    const bool streamed = input.bandBytes > 0 && hold.rowsInOrder;
    const int64_t rowBytes = std::max<int64_t>(0, width) * hold.pixelBytes;
    // A picture shorter than the band counts only its own rows. With rows of 3000 bytes, a band of
    // 300000 and 2 extra rows, a picture 5000 high counts 102 rows, or 306000 bytes before the
    // codec's.
    const int64_t rows =
        streamed ? std::min(height, StreamedRows(input.bandBytes, input.bandExtraRows, rowBytes)) : height;
    const uint64_t held =
        static_cast<uint64_t>(std::max<int64_t>(0, rows)) * static_cast<uint64_t>(rowBytes) + hold.codecBytes;
    return CheckHeld(width, height, streamed, held, input.maxPixels, input.maxMemory);
}

std::string CheckWholePicture(int64_t width, int64_t height, uint64_t heldBytes, int64_t maxPixels, int64_t maxMemory)
{
    // Passing false applies the whole-picture ceiling and maxPixels, which a streamed picture is
    // excused from.
    return CheckHeld(width, height, false, heldBytes, maxPixels, maxMemory);
}

}  // namespace vl_dren
