/*
 * Turns a picture into one index byte per pixel and a colour table, refusing what GIF cannot hold.
 * A palette picture of up to 8 bits keeps its indices; any other is walked twice as RGBA rows,
 * once to gather its colours and settle the table and the transparent index, once to write the
 * indices. An empty string means success, any other is the reason for refusal.
 */
#include "gif_index.h"

#include <unordered_map>

#include "animation.h"

namespace vl_dren {

namespace {

// Also the answer when 256 opaque colours leave no entry for transparent pixels.
constexpr char kTooManyColours[] =
    "GIF holds at most 256 colours a frame, and the picture has more (write PNG or WebP instead)";

}  // namespace

// After a refusal, out may be partly filled and must not be used. The palette route consults
// neither shared nor transparentWanted; a negative transparentWanted asks for no particular index.
std::string IndexFrame(const Image& image, const std::vector<uint8_t>& shared, int transparentWanted, IndexedFrame& out)
{
    const size_t width = static_cast<size_t>(image.width);
    out.indices.resize(width * static_cast<size_t>(image.height));
    out.palette.clear();
    out.transparent = kNoTransparentIndex;
    if (image.kind == PixelKind::Palette && image.bitDepth <= 8) {
        // Indices are kept; every fully transparent entry becomes the one
        // transparent index GIF has.
        out.palette = image.palette;
        // One slot per byte value, so an index past the end of the palette reads 0 here.
        std::vector<uint8_t> mapped(256);
        for (size_t i = 0; i < out.palette.size() / 4; ++i) {
            const uint8_t alpha = out.palette[4 * i + 3];
            if (alpha != 0 && alpha != 255) {
                return "GIF cannot keep partial transparency (palette entry " + std::to_string(i) + " has alpha " +
                       std::to_string(alpha) + ")";
            }
            // With entries 3 and 7 both transparent, 3 is chosen and pixels of 7 are recoded as 3.
            if (alpha == 0 && out.transparent == kNoTransparentIndex) {
                out.transparent = static_cast<int>(i);
            }
            mapped[i] = alpha == 0 ? static_cast<uint8_t>(out.transparent) : static_cast<uint8_t>(i);
        }
        for (int32_t y = 0; y < image.height; ++y) {
            const uint8_t* row = PictureRow(image, y);
            for (size_t x = 0; x < width; ++x) {
                out.indices[size_t(y) * width + x] = mapped[row[x]];
            }
        }
        return "";
    }
    std::unordered_map<uint32_t, int> sharedIndex;
    // Runs backwards so that lower entries overwrite higher ones: a colour at 2 and 5 ends as 2.
    // Alpha is forced to 255 because only opaque pixels are looked up.
    for (size_t i = shared.size() / 4; i-- > 0;) {
        sharedIndex[PackedRgba(&shared[4 * i]) | 255] = static_cast<int>(i);  // the first entry wins
    }
    std::unordered_map<uint32_t, int> own;
    bool useShared = !shared.empty();
    bool anyTransparent = false;
    std::vector<uint8_t> rgba(4 * width);
    // First the colours, to choose the table; then the indices.
    for (int32_t y = 0; y < image.height; ++y) {
        RowAsRgba8(image, y, rgba.data());
        uint32_t last = 0;
        bool haveLast = false;
        for (size_t x = 0; x < width; ++x) {
            const uint8_t alpha = rgba[4 * x + 3];
            if (alpha == 0) {
                anyTransparent = true;
                continue;
            }
            if (alpha != 255) {
                return "GIF cannot keep partial transparency (pixel " + std::to_string(x) + "," + std::to_string(y) +
                       " has alpha " + std::to_string(alpha) + ")";
            }
            const uint32_t colour = PackedRgba(&rgba[4 * x]);
            // A run of one colour costs a single lookup; transparent pixels in between do not end
            // it.
            if (haveLast && colour == last) {
                continue;
            }
            last = colour;
            haveLast = true;
            useShared = useShared && sharedIndex.count(colour) != 0;
            // The size before insertion is the new colour's index, so indices run from 0 without
            // gaps; the 257th colour is refused.
            if (own.emplace(colour, static_cast<int>(own.size())).second && own.size() > 256) {
                return kTooManyColours;
            }
        }
    }
    std::unordered_map<uint32_t, int>& index = useShared ? sharedIndex : own;
    if (useShared) {
        out.palette = shared;
    } else {
        out.palette.resize(4 * own.size());
        for (const auto& [colour, at] : own) {
            UnpackRgba(colour, &out.palette[4 * size_t(at)]);
        }
    }
    if (anyTransparent) {
        // An entry no pixel's colour is coded with stands for transparent:
        // the one the input used, where it is free.
        std::vector<bool> used(out.palette.size() / 4, !useShared);
        // In the frame's own table every entry is taken; in the shared one, only those this
        // frame's pixels are coded with.
        if (useShared) {
            for (const auto& entry : own) {
                used[size_t(sharedIndex[entry.first])] = true;
            }
        }
        if (transparentWanted >= 0 && size_t(transparentWanted) < used.size() && !used[size_t(transparentWanted)]) {
            out.transparent = transparentWanted;
        }
        for (size_t i = 0; i < used.size() && out.transparent == kNoTransparentIndex; ++i) {
            out.transparent = used[i] ? kNoTransparentIndex : static_cast<int>(i);
        }
        if (out.transparent == kNoTransparentIndex) {
            // A further entry would get index 256, which does not fit in a byte.
            if (used.size() >= 256) {
                return kTooManyColours;
            }
            out.transparent = static_cast<int>(used.size());
            out.palette.insert(out.palette.end(), {0, 0, 0, 0});
        }
    }
    // The buffer holds one row, so each is converted again.
    for (int32_t y = 0; y < image.height; ++y) {
        RowAsRgba8(image, y, rgba.data());
        uint8_t* row = out.indices.data() + size_t(y) * width;
        for (size_t x = 0; x < width; ++x) {
            // The first pass met every opaque colour, so the lookup finds an entry.
            row[x] = rgba[4 * x + 3] == 0 ? static_cast<uint8_t>(out.transparent)
                                          : static_cast<uint8_t>(index[PackedRgba(&rgba[4 * x])]);
        }
    }
    if (useShared) {
        out.palette.clear();  // written with the file's table
    }
    return "";
}

}  // namespace vl_dren
