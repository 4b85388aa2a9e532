// The bytes a reader takes: a file, or a block of memory, with its size known.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/row_handoff.h"
#include "picture.h"

namespace vl_dren {

constexpr const char* kReadStopped = "stopped";

// What a reader will hold of a picture as it decodes it: the picture at
// pixelBytes a pixel, whole unless its rows are told in order as they are
// complete (rowsInOrder), and the codec's own buffers.
struct PictureHold {
    int64_t pixelBytes = 4;
    bool rowsInOrder = false;
    uint64_t codecBytes = 0;
};

// Bytes read in order from a file or from memory, with the total size known in
// advance so that headers can be checked against it before anything is
// allocated. A stream whose size cannot be told (a pipe, a terminal) is read
// whole into memory first and given as bytes.
struct ImageInput {
    FILE* file = nullptr;
    const uint8_t* bytes = nullptr;  // used when file is null
    uint64_t size = 0;
    uint64_t position = 0;
    WorkProgress progress;                // told the position after every read
    int64_t maxPixels = kMaxImagePixels;  // larger pictures are refused before their pixels are decoded
    // What a picture may hold of memory (its pixels, or the band of them
    // held at once, and its codec's buffers), told from its headers.
    int64_t maxMemory = INT64_MAX;
    // Where the trip may take a picture whose rows are told in order a band
    // at a time (0: it holds every picture whole): the band's bytes, and the
    // rows it holds beyond them (StreamedRows). Such a picture is not held
    // to maxPixels, and may have up to kMaxStreamedPixels.
    int64_t bandBytes = 0;
    int64_t bandExtraRows = 0;
    // Damaged data (a cut file, corrupt or extra bytes, as the codec tells)
    // fails the read, and damage says what was wrong; with keepDamaged, the
    // reader keeps whatever it could decode and still says so in damage.
    bool keepDamaged = false;
    std::string damage;
    // Set by a reader that, while it told its rows, found something to keep
    // after the pixels (a PNG's chunks after its data): the picture lacks it.
    bool metadataAfterPixels = false;
};

// The rest of a read in two steps, for the readers that can fill a picture's
// rows top-down. The first step, a codec's readHeader, leaves the picture
// allocated with its size, kind and metadata, and gives this, the codec's
// state for the picture; Read fills the rows. The input and the picture stay
// in place until this is destroyed.
class RowsToRead {
public:
    virtual ~RowsToRead() = default;
    // Fills the rows; with tellsRows, top-down, each count of complete rows
    // told through told as it grows (a tell may wait), on this thread. While
    // it tells, the picture's metadata stays as the first step left it, so
    // that a writer may read it meanwhile: something to keep after the
    // pixels is not kept, but sets the input's metadataAfterPixels. Returns
    // an empty string, or the reason the read failed.
    virtual std::string Read(const RowHandoff& told) = 0;
    bool tellsRows = false;
    // Set from within a tell to stop the read (the rows cannot be written):
    // Read then returns kReadStopped after that tell, decoding nothing more.
    bool stopped = false;
};

ImageInput InputFromBytes(const uint8_t* bytes, size_t size);
// False when the file's size cannot be told.
bool InputFromFile(FILE* file, ImageInput& input);

// A stream's bytes, read whole into one block that grows in place, so that
// reading up to the cap never holds the bytes twice, as a growing vector's
// copy would.
struct HeldStream {
    struct Free {
        void operator()(uint8_t* bytes) const;
    };
    std::unique_ptr<uint8_t, Free> bytes;
    size_t size = 0;
};

// The input for any open stream: a file whose size can be told is read in
// place; any other (a pipe, a FIFO, a terminal) is read whole into held
// first, since the readers check every header against the size before they
// allocate. Returns an empty string, or why the stream could not be read.
std::string InputFromStream(FILE* file, ImageInput& input, HeldStream& held);

// Reads up to count bytes; returns how many arrived.
size_t ReadInput(ImageInput& input, void* buffer, size_t count);
bool SeekInput(ImageInput& input, uint64_t position);
// The whole input from its start, for decoders that take the file in memory.
bool ReadWholeInput(ImageInput& input, std::vector<uint8_t>& bytes);

// An empty string when a width x height picture may be decoded, otherwise
// An empty string when a width x height picture, held as hold says, may be
// decoded, otherwise the reason it is refused (too large for the input's
// limits or the ceiling).
std::string CheckPictureSize(const ImageInput& input, int64_t width, int64_t height, const PictureHold& hold = {});

// The rows of rowBytes bytes a band of bandBytes and extraRows more holds.
int64_t StreamedRows(int64_t bandBytes, int64_t extraRows, int64_t rowBytes);

// The same check for a picture taken whole after all, with the limits given;
// heldBytes: its pixels' and its codec's.
std::string CheckWholePicture(int64_t width, int64_t height, uint64_t heldBytes, int64_t maxPixels, int64_t maxMemory);

}  // namespace vl_dren
