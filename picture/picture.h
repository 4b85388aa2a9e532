// A picture as vl-dren holds it between reading and writing: its pixels in the
// layout the scatter pass takes, and whatever the file carried beside them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Pictures above these sizes are refused before anything is allocated. They
// keep every row offset, 24 * width + 31 and 100 * height well inside 32 bits,
// and the block under 2 GiB. A user may lower the pixel count (--max-pixels),
// never raise it.
constexpr int64_t kMaxImageSide = 1 << 24;
constexpr int64_t kMaxImagePixels = int64_t{1} << 28;

struct PixelMemoryDeleter {
    void operator()(uint8_t* memory) const;
};

struct PixelBlock {
    std::unique_ptr<uint8_t[], PixelMemoryDeleter> bytes;
    size_t size = 0;

    uint8_t* data() const { return bytes.get(); }
    bool empty() const { return size == 0; }
};

enum class ImageFormat { Bmp, Png, Jpeg, Tiff, Webp };

// How the pixels are held. Bgr8 lives in the colour block: a 40-byte
// BITMAPINFOHEADER followed by bottom-up 24-bit rows padded to four bytes,
// exactly what ScatterImage and the plug-in take. Every other kind lives in
// the pixels block: rows top-down, packed, one pixel of pixelBytes bytes in
// the samples' own order (16-bit samples big-endian). The pass moves whole
// pixels without looking inside them, so no kind needs converting for it.
enum class PixelKind { Bgr8, Grey, GreyAlpha, Rgb, Rgba, Palette };

// A PNG chunk copied from input to output as it was; where it stood decides
// where it is written again.
struct PngChunk {
    char name[5] = {};
    enum Place { BeforePalette, BeforeData, AfterData } place = BeforeData;
    std::vector<uint8_t> data;
};

// A JPEG marker segment copied from input to output as it was (APP1 to APP13
// and APP15: EXIF, XMP, ICC profile, IPTC; and comments).
struct JpegMarker {
    int code = 0;
    std::vector<uint8_t> data;
};

// What rides along with the pixels. Each writer keeps what its format can hold.
struct Metadata {
    int32_t xPixelsPerMetre = 0;  // 0: not known
    int32_t yPixelsPerMetre = 0;
    std::vector<uint8_t> iccProfile;
    std::vector<uint8_t> exif;  // the TIFF-structured EXIF data, without the "Exif\0\0" prefix
    std::vector<uint8_t> xmp;   // the XMP packet, where a format holds it apart (WebP, TIFF)
    std::vector<std::string> comments;
    std::vector<PngChunk> pngChunks;
    // A PNG's transparent colour (tRNS of a grey or RGB picture), as stored.
    std::vector<uint8_t> pngTransparentColour;
    // A JPEG's sampling factors (horizontal, vertical) per component, its
    // markers, whether it was progressive, and the quality its luminance
    // table was made with (0: not known).
    std::vector<std::pair<int, int>> jpegSampling;
    std::vector<JpegMarker> jpegMarkers;
    bool jpegProgressive = false;
    int jpegQuality = 0;
    int webpQuality = 0;  // a lossy WebP's, estimated (0: not known)
    // A JPEG's restart interval in MCUs (0: none), whether it had a JFIF
    // marker, and the colour transform its Adobe marker gave (-1: no marker;
    // 0: RGB stored as is, 1: YCbCr).
    unsigned jpegRestartInterval = 0;
    bool jpegJfif = true;
    int jpegAdobeTransform = -1;
    // The orientation (1 to 8, as EXIF numbers them) that the format's own
    // field gives, as TIFF's does; 0: none, the EXIF's applies.
    int orientation = 0;
    int tiffCompression = 0;  // the TIFF compression scheme it came with (0: not a TIFF)
    bool tiffAssociatedAlpha = false;
    // The rest of a TIFF's layout, written back as it came: how it stored
    // colour (grey with white as 0 is held with black as 0, as every grey is;
    // JPEG-compressed RGB as YCbCr or not), the predictor, the quality of JPEG-compressed data, the resolution in its
    // own unit (1: none, 2: inch, 3: centimetre; 0: not a TIFF's), and its
    // descriptive tags: text by tag number, IPTC, chromaticities and white point.
    int tiffPhotometric = -1;  // as the file said (-1: not a TIFF)
    int tiffPredictor = 1;
    int tiffJpegQuality = 0;
    int tiffResolutionUnit = 0;
    float tiffResolution[2] = {};
    std::vector<std::pair<int, std::string>> tiffText;
    std::vector<uint8_t> iptc;
    std::vector<float> tiffChromaticities;  // six values, or none
    std::vector<float> tiffWhitePoint;      // two values, or none
    bool lossy = false;                     // read from a lossy format (JPEG, lossy WebP)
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

// Turns a picture just read as its file says it is shown (the format's own
// orientation field, else its EXIF's): the pass and every writer then see the
// picture as shown, and its EXIF says orientation 1 with the resolutions
// turned too. Every reader's picture comes through here. Returns an empty
// string, or the reason it cannot be done.
std::string ShowUpright(Image& image);

// Brings a picture's EXIF in line with its pixels before they are written:
// their dimensions, and a thumbnail made anew from them at the old one's
// size and quality, or none when that cannot be made.
void FitExifToPicture(Image& image);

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
    WorkProgress progress;
};

// Tells progress that rows of total are written.
void ReportRows(const WriteOptions& options, int64_t rows, int64_t total);
