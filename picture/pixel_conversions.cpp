// Conversions between pixel kinds and orientations.
#include "picture.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vl_dren {

namespace {

// Sample s of a pixel, brought to 8 bits.
uint8_t Sample8(const uint8_t* pixel, int s, bool wide)
{
    // Samples below 8 bits come back as stored, not spread; RowAsRgba8 scales grey ones itself.
    if (!wide) {
        return pixel[s];
    }
    const unsigned value = static_cast<unsigned>(pixel[2 * s]) << 8 | pixel[2 * s + 1];
    // Adding half the divisor rounds to the nearest level: 128 becomes 0, 129 becomes 1 and 65535
    // becomes 255.
    return static_cast<uint8_t>((value * 255 + 32767) / 65535);
}

// Whether the pixel is the colour a PNG's tRNS chunk names transparent.
bool IsTransparentColour(const Image& image, const uint8_t* pixel)
{
    const std::vector<uint8_t>& key = image.metadata.transparentColour;
    const int samples = image.kind == PixelKind::Grey ? 1 : 3;
    // The key takes two bytes a sample even for 8-bit pictures: 2 bytes for grey, 6 for colour.
    // With another length or kind, no pixel matches.
    if (key.size() != size_t(2 * samples) ||
        (image.kind != PixelKind::Grey && image.kind != PixelKind::Rgb && image.kind != PixelKind::Bgr8)) {
        return false;
    }
    for (int s = 0; s < samples; ++s) {
        const unsigned want = static_cast<unsigned>(key[2 * s]) << 8 | key[2 * s + 1];
        // The key runs red, green, blue while Bgr8 pixels start with blue, so red is compared with
        // byte 2.
        const int at = image.kind == PixelKind::Bgr8 ? 2 - s : s;
        // Stored values are compared before any scaling or rounding: a 1-bit white matches a key
        // of 1, not 255, and 16-bit colours that differ only in their low bytes stay distinct.
        const unsigned have =
            image.bitDepth == 16 ? (static_cast<unsigned>(pixel[2 * at]) << 8 | pixel[2 * at + 1]) : pixel[at];
        if (have != want) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool HasTranslucentPixels(const Image& image)
{
    if (!HasAlpha(image)) {
        return false;
    }
    // One row's buffer serves the whole picture. Going through RowAsRgba8 lets alpha samples,
    // palette alpha and the colour key all be judged by the same byte.
    std::vector<uint8_t> rgba(4 * static_cast<size_t>(image.width));
    for (int32_t y = 0; y < image.height; ++y) {
        RowAsRgba8(image, y, rgba.data());
        for (int32_t x = 0; x < image.width; ++x) {
            if (rgba[4 * size_t(x) + 3] != 255) {
                return true;
            }
        }
    }
    return false;
}

// The caller provides 4 * width bytes at rgba, whatever the picture's kind.
void RowAsRgba8(const Image& image, int32_t y, uint8_t* rgba)
{
    const bool keyed = !image.metadata.transparentColour.empty();
    const uint8_t* row = PictureRow(image, y);
    const bool wide = image.bitDepth == 16;
    const int bytes = image.pixelBytes;
    // Grey below 8 bits is held as its level (0 to 2^depth - 1); spread it over 0 to 255.
    const int greyScale = image.bitDepth < 8 ? 255 / ((1 << image.bitDepth) - 1) : 1;
    for (int32_t x = 0; x < image.width; ++x) {
        const uint8_t* pixel = row + int64_t{x} * bytes;
        uint8_t* out = rgba + 4 * int64_t{x};
        switch (image.kind) {
        case PixelKind::Bgr8:
            out[0] = pixel[2];
            out[1] = pixel[1];
            out[2] = pixel[0];
            out[3] = 255;
            break;
        case PixelKind::Grey:
        case PixelKind::GreyAlpha: {
            // A 2-bit level 2 becomes 2 * 85 = 170; for 8 and 16 bits the scale is 1.
            const uint8_t level = static_cast<uint8_t>(Sample8(pixel, 0, wide) * greyScale);
            out[0] = out[1] = out[2] = level;
            out[3] = image.kind == PixelKind::GreyAlpha ? Sample8(pixel, 1, wide) : 255;
            break;
        }
        case PixelKind::Rgb:
        case PixelKind::Rgba:
            for (int s = 0; s < 3; ++s) {
                out[s] = Sample8(pixel, s, wide);
            }
            out[3] = image.kind == PixelKind::Rgba ? Sample8(pixel, 3, wide) : 255;
            break;
        case PixelKind::Palette: {
            const size_t entry = 4 * size_t{pixel[0]};
            // The whole entry must lie in the palette: with 16 bytes, indices 0 to 3 are read, and
            // index 4 (4 * 4 + 4 = 20) comes out opaque black.
            if (entry + 4 <= image.palette.size()) {
                std::memcpy(out, image.palette.data() + entry, 4);
            } else {
                std::memset(out, 0, 3);  // readers refuse such indices; never read past the palette
                out[3] = 255;
            }
            break;
        }
        }
        // This runs after the switch because it overrides the alpha set there; the colour bytes
        // are kept. It tests the stored pixel, not the converted one.
        if (keyed && IsTransparentColour(image, pixel)) {
            out[3] = 0;
        }
    }
}

bool OrientPicture(Image& image, int orientation)
{
    // Orientation 1 and values outside the range leave the picture as it is and count as success.
    if (orientation < 2 || orientation > 8) {
        return true;
    }
    const bool turned = orientation >= 5;
    const int32_t width = image.width;
    const int32_t height = image.height;
    Image shown;
    // Old and new blocks exist together during the copy, so a failure here leaves the picture
    // untouched.
    if (!AllocateImage(shown, turned ? height : width, turned ? width : height, image.kind, image.bitDepth)) {
        return false;
    }
    const size_t bytes = static_cast<size_t>(image.pixelBytes);
    // Walking the shown picture, not the stored one, writes each of its pixels exactly once, which
    // matters because the new block starts uninitialised.
    for (int32_t v = 0; v < shown.height; ++v) {
        uint8_t* out = PictureRow(shown, v);
        for (int32_t u = 0; u < shown.width; ++u) {
            // The stored pixel shown at (u, v).
            int32_t x = u;
            int32_t y = v;
            // For orientation 6, a picture 3 wide and 2 high is shown 2 wide and 3 high: (0, 0)
            // takes stored (0, 1), the bottom left, and (1, 0) takes stored (0, 0), a clockwise
            // quarter turn.
            switch (orientation) {
            case 2:
                x = width - 1 - u;
                break;
            case 3:
                x = width - 1 - u, y = height - 1 - v;
                break;
            case 4:
                y = height - 1 - v;
                break;
            case 5:
                x = v, y = u;
                break;
            case 6:
                x = v, y = height - 1 - u;
                break;
            case 7:
                x = width - 1 - v, y = height - 1 - u;
                break;
            // Only orientation 8 gets here, after the range check above.
            default:
                x = width - 1 - v, y = u;
                break;
            }
            std::memcpy(out + u * bytes, PictureRow(image, y) + x * bytes, bytes);
        }
    }
    // Sides and blocks must change together, since PictureRow works out addresses from them. Kind,
    // depth and metadata stay as they were.
    image.width = shown.width;
    image.height = shown.height;
    image.colour = std::move(shown.colour);
    image.pixels = std::move(shown.pixels);
    return true;
}

bool ConvertToBgr8(Image& image, bool lossy)
{
    if (image.kind == PixelKind::Bgr8) {
        return true;
    }
    // What counts is the pixels, not the kind: an Rgba picture that is opaque throughout passes
    // and loses its alpha channel.
    if (!lossy && (HasTranslucentPixels(image) || image.bitDepth == 16)) {
        return false;
    }
    Image converted;
    if (!AllocateImage(converted, image.width, image.height)) {
        return false;
    }
    std::vector<uint8_t> rgba(4 * static_cast<size_t>(image.width));
    for (int32_t y = 0; y < image.height; ++y) {
        RowAsRgba8(image, y, rgba.data());
        uint8_t* out = PictureRow(converted, y);
        for (int32_t x = 0; x < image.width; ++x) {
            // Alpha is dropped, not blended, so a transparent pixel keeps its stored colour.
            out[3 * x] = rgba[4 * x + 2];
            out[3 * x + 1] = rgba[4 * x + 1];
            out[3 * x + 2] = rgba[4 * x];
        }
    }
    // The picture's own fields change only after the last row is read, because RowAsRgba8 depends
    // on the old kind, depth and pixel size.
    image.kind = PixelKind::Bgr8;
    image.bitDepth = 8;
    image.pixelBytes = 3;
    image.colour = std::move(converted.colour);
    image.pixels = PixelBlock{};
    image.palette.clear();
    // A key left behind would make HasAlpha still report alpha and RowAsRgba8 still clear matching
    // pixels.
    image.metadata.transparentColour.clear();
    return true;
}

}  // namespace vl_dren
