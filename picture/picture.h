// A picture as vl-dren holds it between reading and writing: its pixels in the
// layout the scatter pass takes, and whatever the file carried beside them.
#pragma once

#include <any>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/row_handoff.h"
#include "signatures.h"

namespace vl_dren {

// Pictures above these sizes are refused before anything is allocated. They
// keep every row offset, 24 * width + 31 and 100 * height well inside 32 bits,
// and the block under 2 GiB. A user may lower the pixel count (--max-pixels),
// never raise it.
constexpr int64_t kMaxImageSide = 1 << 24;
constexpr int64_t kMaxImagePixels = int64_t{1} << 28;
// A picture taken a band at a time, whose rows are read, scattered, written
// and given back in order, is held to this ceiling instead: every offset is
// 64-bit, and the 24-bit block's size (at most 3 * 2^30 plus each row's
// padding) still fits the 32 bits of its header and of a BMP file's.
constexpr int64_t kMaxStreamedPixels = int64_t{1} << 30;

struct PixelMemoryDeleter {
    void operator()(uint8_t* memory) const;
};

struct PixelBlock {
    std::unique_ptr<uint8_t[], PixelMemoryDeleter> bytes;
    size_t size = 0;

    uint8_t* data() const { return bytes.get(); }
    bool empty() const { return size == 0; }
};

#define VL_DREN_FORMAT_ENUMERATOR(name, ...) name,
enum class ImageFormat { VL_DREN_PICTURE_FORMATS(VL_DREN_FORMAT_ENUMERATOR) };
#undef VL_DREN_FORMAT_ENUMERATOR

// How the pixels are held. Bgr8 lives in the colour block: a 40-byte
// BITMAPINFOHEADER followed by bottom-up 24-bit rows padded to four bytes,
// exactly what ScatterBlock and the plug-in take. Every other kind lives in
// the pixels block: rows top-down, packed, one pixel of pixelBytes bytes in
// the samples' own order (16-bit samples big-endian). The pass moves whole
// pixels without looking inside them, so no kind needs converting for it.
enum class PixelKind { Bgr8, Grey, GreyAlpha, Rgb, Rgba, Palette };

// What rides along with the pixels. Each writer keeps what its format can hold.
struct Metadata {
    int32_t xPixelsPerMetre = 0;  // 0: not known
    int32_t yPixelsPerMetre = 0;
    std::vector<uint8_t> iccProfile;
    std::vector<uint8_t> exif;  // the TIFF-structured EXIF data, without the "Exif\0\0" prefix
    std::vector<std::string> comments;
    // The colour shown transparent in a grey or RGB picture without alpha
    // (a PNG's tRNS), as 16-bit big-endian samples; empty when none is.
    std::vector<uint8_t> transparentColour;
    std::vector<uint8_t> xmp;        // the XMP packet
    std::vector<uint8_t> iptc;       // the IPTC records, where a format holds them apart (TIFF, PNG)
    std::vector<uint8_t> photoshop;  // Photoshop's resources, as a JPEG's APP13 holds them
    // The orientation (1 to 8, as EXIF numbers them) that the format's own
    // field gives, as TIFF's does; 0: none, the EXIF's applies. A reader's
    // format record is kept as the picture is shown once it is turned.
    int orientation = 0;
    bool lossy = false;  // read from a lossy format (JPEG, lossy WebP)
    // What only the format the picture was read from can use again when it
    // is written in that format (a PNG's chunks, a JPEG's markers, a TIFF's
    // compression): that codec's own record, which no other codec looks into.
    std::any formatRecord;
};

struct Image {
    ImageFormat format = ImageFormat::Bmp;  // the format it was read from
    int32_t width = 0;
    int32_t height = 0;
    PixelKind kind = PixelKind::Bgr8;
    int bitDepth = 8;   // of a sample as the file had it: 1, 2, 4, 8 or 16 (below 8 held as a byte)
    PixelBlock colour;  // kind Bgr8
    PixelBlock pixels;  // every other kind
    int32_t pixelBytes = 3;
    std::vector<uint8_t> palette;  // kind Palette: red, green, blue, alpha per entry
    Metadata metadata;
};

int64_t RowStride(int64_t width);

// Stores a 32-bit value little-endian, as BMP headers hold it.
void PutUint32(uint8_t* bytes, uint32_t value);

// Sizes the picture's block for width x height pixels of the kind (16-bit
// samples when bitDepth is 16) and, for Bgr8, writes its header. The pixel
// bytes are left uninitialised, since a reader fills them at once. False
// when the memory cannot be had.
bool AllocateImage(Image& image, int32_t width, int32_t height, PixelKind kind = PixelKind::Bgr8, int bitDepth = 8);

// Gives the memory of rows first to end - 1 back to the system, whole pages
// only, where the platform can (RowsReleasable): the rows are done with, and
// read as zeros after.
void ReleaseRows(const Image& image, int32_t first, int32_t end);
bool RowsReleasable();
// Whether the picture's block read as zeros where it was never written.
bool PixelsZeroed(const Image& image);

// Picture row y (0 at the top) of whichever block holds the pixels.
uint8_t* PictureRow(const Image& image, int32_t y);
int64_t PictureRowBytes(const Image& image);

bool HasAlpha(const Image& image);
bool IsGrey(const Image& image);
// True when some pixel is not fully opaque.
bool HasTranslucentPixels(const Image& image);

// Picture row y as 8-bit red, green, blue, alpha: what a writer whose format
// cannot hold the picture's own kind stores.
void RowAsRgba8(const Image& image, int32_t y, uint8_t* rgba);

// Turns the picture as an EXIF orientation (2 to 8) says it is shown: mirrored,
// turned or both. False when the memory cannot be had.
bool OrientPicture(Image& image, int orientation);

// Whether showing a picture in this orientation swaps its width and height.
inline bool SwapsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// Turns a picture just read as its file says it is shown (the format's own
// orientation field, else its EXIF's): the pass and every writer then see the
// picture as shown, and its EXIF says orientation 1 with the resolutions
// turned too. Every reader's picture comes through here. Returns an empty
// string, or the reason it cannot be done.
std::string ShowUpright(Image& image);

// Brings what a picture's metadata holds in line with its pixels before they
// are written (metadata_pictures.h): the EXIF's and XMP's dimensions, their
// thumbnails and Photoshop's made anew from the pixels at the old ones' size
// and quality (or removed when that cannot be done), and any other picture in
// the EXIF, XMP, IPTC or comments (a maker note's preview) blanked. With
// strip, all of them are dropped. WriteImage's first step.
void FitMetadataToPicture(Image& image, bool strip);

// Whether ShowUpright would leave the picture as it is stored and
// FitMetadataToPicture needs none of its pixels (no thumbnail to make):
// then its rows can be written as soon as they are scattered.
bool WritableBeforeItsPixels(const Image& image);

// Turns the picture into kind Bgr8 (grey and palette become colour, 16-bit
// samples are rounded to 8). Refused (false) when the picture has alpha or
// 16-bit samples and lossy is false.
bool ConvertToBgr8(Image& image, bool lossy);

// Told how far a read or a write has come: done out of total (bytes read, or
// rows written). A null report is told nothing.
struct WorkProgress {
    void (*report)(void* context, uint64_t done, uint64_t total) = nullptr;
    void* context = nullptr;
};

// The quality of a JPEG or lossy WebP written from another format, or from a
// JPEG whose own quality cannot be told: high enough that the scattered
// picture's edges show no blocks or ringing at ordinary viewing, at about a
// third of the size of quality 100.
constexpr int kDefaultLossyQuality = 92;

// How a picture is written; each writer takes what applies to it.
struct WriteOptions {
    int quality = 0;       // JPEG and WebP, 1 to 100; 0: the format's default
    int compression = -1;  // PNG, 0 to 9; -1: the fast default
    int threads = 0;       // the most threads an encoder may use; 0: as many as help
    // Only the pixels and what shows them right (the ICC profile, colour
    // chunks): no EXIF, XMP, IPTC, comments or other metadata.
    bool strip = false;
    WorkProgress progress;
    // Rows that become final while the writer runs, as the pass scatters a
    // picture still being read: the writer waits on it before it reads any
    // of rows 0 to rows - 1 (no wait: every row is final). Given only to a
    // writer whose format's codec says it takes rows so, and only with a
    // stream to a regular file, in which it may seek.
    RowHandoff finalRows;
};

// Returns once rows 0 to rows - 1 are final (at once when no wait is given).
void WaitForFinalRows(const WriteOptions& options, int64_t rows);

// How many threads an encoder that gains up to `most` from them may use:
// what the options allow, and no more than the processors; one where the
// system gives no more.
unsigned EncoderThreads(const WriteOptions& options, unsigned most);

// Whether the system gives this process another thread now (a process
// limit may refuse it), for a codec library that cannot do without one.
bool ThreadCanStart();

// Tells progress that rows of total are written.
void ReportRows(const WriteOptions& options, int64_t rows, int64_t total);

}  // namespace vl_dren
