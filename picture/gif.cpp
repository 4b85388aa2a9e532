// GIF files through giflib, stills and animations. The file is walked twice:
// once over its headers only, to count the frames and check every size
// against the limits before anything is decoded, then frame by frame, each
// composed on the canvas as a viewer shows it. A still whose one frame fills
// the canvas is read as palette indices, kept exactly; animation frames as
// 8-bit RGBA, written back with the file's own colour table wherever their
// colours are in it, so that each pixel keeps its index.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "codec.h"
#include "gif_index.h"
#include "signatures.h"

namespace vl_dren {

namespace {

// Turns GIF data into frames for a handler and frames into GIF data, with giflib parsing the
// blocks and doing the compression. Both reading passes run through WalkGif, which pairs each
// image with the control block before it and calls a visitor; ReadGifFrames lets ScanGif check the
// input, seeks back and opens it again to decode, and ReadGif is the same path with a handler that
// takes a single frame. A GifWriter needs Start, then Add for each frame, then Finish, since how a
// frame is coded depends on the one after it. Its shown pixels carry the viewer's state from one
// written frame to the next.
int ReadGifBytes(GifFileType* gif, GifByteType* out, int count)
{
    auto& input = *static_cast<ImageInput*>(gif->UserData);
    return static_cast<int>(ReadInput(input, out, static_cast<size_t>(count)));
}

// Lets each early return release giflib's state. The result of closing is dropped, as the data
// wanted has been read by then.
struct GifReaderCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifReader = std::unique_ptr<GifFileType, GifReaderCloser>;

// Puts giflib's reading codes into one line for the user. Codes without a wording of their own are
// reported with their number, so that they can still be told apart.
std::string GifReadError(int code)
{
    switch (code) {
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON:
        return "truncated: the GIF data ends early";
    case D_GIF_ERR_NOT_ENOUGH_MEM:
        return "not enough memory for the picture";
    case D_GIF_ERR_WRONG_RECORD:
        return "invalid GIF: a block of unknown kind";
    case D_GIF_ERR_DATA_TOO_BIG:
    case D_GIF_ERR_IMAGE_DEFECT:
        return "invalid GIF: damaged picture data";
    default:
        return "invalid GIF: damaged headers (giflib error " + std::to_string(code) + ")";
    }
}

// What holds for an image with no graphic control block before it: no disposal asked for, no delay
// and no transparent index.
GraphicsControlBlock NoControl()
{
    return {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
}

// Called after each frame's descriptor is read; it must read or skip the
// frame's data.
using GifFrameVisit = std::function<std::string(GifFileType* gif, const GraphicsControlBlock& control)>;

// Walks the file's blocks to the end, gathering the loop count and comments.
std::string WalkGif(GifFileType* gif, AnimationInfo& animation, std::vector<std::string>* comments,
                    const GifFrameVisit& visit)
{
    // Carries a control block over to the image that follows it, since the two are separate
    // records in the file.
    GraphicsControlBlock control = NoControl();
    while (true) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
            return GifReadError(gif->Error);
        }
        if (record == TERMINATE_RECORD_TYPE) {
            return "";
        }
        if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) {
                return GifReadError(gif->Error);
            }
            // The visitor has to use up the image's data, or the next record would be read from
            // the middle of it. Any text it returns ends the walk and becomes its result.
            const std::string problem = visit(gif, control);
            if (!problem.empty()) {
                return problem;
            }
            // A control block applies to one image only; without this reset the next image would
            // inherit its delay and transparent index.
            control = NoControl();
            continue;
        }
        if (record != EXTENSION_RECORD_TYPE) {
            return "invalid GIF: a block of unknown kind";
        }
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
            return GifReadError(gif->Error);
        }
        bool first = true;
        bool looping = false;
        std::string comment;
        // Each block starts with its length byte, and giflib gives a null block at the end of the
        // extension.
        while (block != nullptr) {
            const int length = block[0];
            const GifByteType* data = block + 1;
            if (code == GRAPHICS_EXT_FUNC_CODE && first) {
                // A graphic control block has one data block of fixed size, so only the first is
                // parsed and a wrong length is refused here.
                if (DGifExtensionToGCB(static_cast<size_t>(length), data, &control) == GIF_ERROR) {
                    return "invalid GIF: a damaged graphic control block";
                }
            } else if (code == APPLICATION_EXT_FUNC_CODE && first) {
                // The first block of an application extension names the application. Only these
                // two names make the blocks after it count as loop data.
                looping = length == 11 &&
                          (std::memcmp(data, "NETSCAPE2.0", 11) == 0 || std::memcmp(data, "ANIMEXTS1.0", 11) == 0);
            } else if (code == APPLICATION_EXT_FUNC_CODE && looping && length >= 3 && data[0] == 1) {
                // The count is stored low byte first: bytes 44 and 1 give 44 + 256 = 300. The
                // first byte, 1, marks the block as the one that holds the count.
                animation.loopCount = data[1] | data[2] << 8;
            } else if (code == COMMENT_EXT_FUNC_CODE) {
                // A block holds at most 255 bytes, so a longer comment comes in several, which are
                // joined here and stored as one once the extension ends.
                comment.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
            }
            first = false;
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                return GifReadError(gif->Error);
            }
        }
        if (code == COMMENT_EXT_FUNC_CODE && comments != nullptr) {
            comments->push_back(comment);
        }
    }
}

// Opens at the input's current position, so a second opening needs a seek to the start first. The
// reader keeps a pointer to the input, which must outlive it. When null is returned, problem says
// why.
GifReader OpenGif(ImageInput& input, std::string& problem)
{
    int error = 0;
    GifReader gif(DGifOpen(&input, ReadGifBytes, &error));
    if (gif == nullptr) {
        problem = GifReadError(error);
    }
    return gif;
}

void PaletteOf(const ColorMapObject& map, std::vector<uint8_t>& palette)
{
    // Four bytes an entry, as the pictures' palettes have. Every entry is made opaque, because a
    // GIF table holds no transparency; the caller clears the alpha of the transparent index.
    palette.resize(4 * static_cast<size_t>(map.ColorCount));
    for (int i = 0; i < map.ColorCount; ++i) {
        palette[4 * size_t(i)] = map.Colors[i].Red;
        palette[4 * size_t(i) + 1] = map.Colors[i].Green;
        palette[4 * size_t(i) + 2] = map.Colors[i].Blue;
        palette[4 * size_t(i) + 3] = 255;
    }
}

// The first walk: the canvas, frame count, loop count and colour table,
// each size checked, nothing decoded.
std::string ScanGif(ImageInput& input, AnimationInfo& animation, bool& fillsCanvas)
{
    std::string problem;
    GifReader gif = OpenGif(input, problem);
    if (gif == nullptr) {
        return problem;
    }
    if (gif->SWidth <= 0 || gif->SHeight <= 0) {
        return "invalid GIF: a screen of " + std::to_string(gif->SWidth) + " x " + std::to_string(gif->SHeight) +
               " pixels";
    }
    animation.width = gif->SWidth;
    animation.height = gif->SHeight;
    // The canvas is checked before any frame is looked at, as its area is the least that each
    // frame adds to the total below.
    problem = CheckPictureSize(input, animation.width, animation.height);
    if (!problem.empty()) {
        return problem;
    }
    if (gif->SColorMap != nullptr) {
        PaletteOf(*gif->SColorMap, animation.palette);
        // A background index past the table falls back to entry 0, which keeps the lookup on the
        // next line inside the palette.
        animation.backgroundIndex = gif->SBackGroundColor < gif->SColorMap->ColorCount ? gif->SBackGroundColor : 0;
        animation.background = PackedRgba(&animation.palette[4 * size_t(animation.backgroundIndex)]);
    }
    fillsCanvas = true;
    const int64_t canvasPixels = int64_t{animation.width} * animation.height;
    int64_t pixels = 0;
    bool largerFrames = false;
    problem = WalkGif(gif.get(), animation, nullptr, [&](GifFileType* file, const GraphicsControlBlock&) {
        const GifImageDesc& frame = file->Image;
        ++animation.frameCount;
        if (frame.Width <= 0 || frame.Height <= 0) {
            return "invalid GIF: frame " + std::to_string(animation.frameCount) + " has no pixels";
        }
        // With this refused here, the decoding pass can take the shared table whenever a frame has
        // none of its own, without testing it for null.
        if (frame.ColorMap == nullptr && file->SColorMap == nullptr) {
            return "invalid GIF: frame " + std::to_string(animation.frameCount) + " has no colour table";
        }
        std::string tooLarge = CheckPictureSize(input, frame.Width, frame.Height);
        if (!tooLarge.empty()) {
            return tooLarge;
        }
        // Every frame is decoded at its own size, then composed on the whole
        // canvas and scattered as such.
        const int64_t framePixels = int64_t{frame.Width} * frame.Height;
        largerFrames = largerFrames || framePixels > canvasPixels;
        // A frame costs the larger of its own area and the canvas's. On a 100 x 100 canvas a frame
        // of 50 x 50 counts 10000 pixels and one of 200 x 100 counts 20000, so the two come to
        // 30000.
        pixels += std::max(canvasPixels, framePixels);
        if (pixels > input.maxPixels) {
            const std::string frames = std::to_string(animation.frameCount) + " frames";
            const std::string screen = std::to_string(animation.width) + " x " + std::to_string(animation.height);
            return "too large: " +
                   (largerFrames ? frames + ", some larger than their " + screen + " screen, decode " +
                                       std::to_string(pixels) + " pixels"
                                 : frames + " of " + screen + " pixels") +
                   ", over the limit of " + std::to_string(input.maxPixels) + " pixels (--max-pixels)";
        }
        // Stays true only while each frame covers the canvas exactly. The caller uses it for a
        // file of one frame, to decide whether the indices can be kept as they are.
        fillsCanvas = fillsCanvas && frame.Left == 0 && frame.Top == 0 && frame.Width == animation.width &&
                      frame.Height == animation.height;
        int codeSize = 0;
        GifByteType* block = nullptr;
        // Takes the compressed blocks one by one without decoding them. They must be read to the
        // end, since the walk expects the next record right after them.
        if (DGifGetCode(file, &codeSize, &block) == GIF_ERROR) {
            return GifReadError(file->Error);
        }
        while (block != nullptr) {
            if (DGifGetCodeNext(file, &block) == GIF_ERROR) {
                return GifReadError(file->Error);
            }
        }
        return std::string();
    });
    if (problem.empty() && animation.frameCount == 0) {
        problem = "invalid GIF: no frame";
    }
    return problem;
}

// A frame's indices, rows in order whether or not the file interlaced them,
// each checked against the frame's colour table.
std::string DecodeFrame(GifFileType* gif, int64_t number, std::vector<uint8_t>& indices, const ColorMapObject& map,
                        int transparent)
{
    const GifImageDesc& frame = gif->Image;
    const size_t width = static_cast<size_t>(frame.Width);
    // The vector is reused from frame to frame, so it takes the size of the current one, which may
    // differ from the canvas's.
    indices.resize(width * static_cast<size_t>(frame.Height));
    static const int kStart[] = {0, 4, 2, 1};
    static const int kStep[] = {8, 8, 4, 2};
    // An interlaced frame stores its rows in four passes: with 8 rows they come as 0, then 4, then
    // 2 and 6, then 1, 3, 5 and 7. A plain frame enters at the last pass, so the loop runs once,
    // from row 0 in steps of 1.
    for (int pass = frame.Interlace ? 0 : 3; pass < 4; ++pass) {
        const int start = frame.Interlace ? kStart[pass] : 0;
        const int step = frame.Interlace ? kStep[pass] : 1;
        for (int y = start; y < frame.Height; y += step) {
            if (DGifGetLine(gif, indices.data() + width * static_cast<size_t>(y), frame.Width) == GIF_ERROR) {
                return GifReadError(gif->Error);
            }
        }
    }
    for (size_t i = 0; i < indices.size(); ++i) {
        // The composing loop looks colours up without a check and relies on this one. The
        // transparent index may lie past the table, as it is never looked up there.
        if (indices[i] >= map.ColorCount && indices[i] != transparent) {
            return "invalid GIF: frame " + std::to_string(number) + " uses colour " + std::to_string(indices[i]) +
                   ", past its colour table's " + std::to_string(map.ColorCount) + " entries";
        }
    }
    return "";
}

Disposal DisposalOf(int mode)
{
    // The file's field has three bits, so modes 4 to 7 can occur; they are taken as unspecified.
    // The cast needs the enum's values to follow GIF's numbering from 0 to 3.
    return mode >= 0 && mode <= 3 ? static_cast<Disposal>(mode) : Disposal::Unspecified;
}

// The frame's rectangle clipped to the canvas.
struct Area {
    // The right and bottom edges are one past the last pixel, so a frame wholly outside the canvas
    // gives an empty range and nothing is drawn or cleared for it.
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

std::string ReadGifFrames(ImageInput& input, const FrameHandler& handler)
{
    AnimationInfo animation;
    animation.format = ImageFormat::Gif;
    bool fillsCanvas = false;
    std::string problem = ScanGif(input, animation, fillsCanvas);
    if (!problem.empty()) {
        return problem;
    }
    if (!SeekInput(input, 0)) {
        return "cannot read the file";
    }
    GifReader gif = OpenGif(input, problem);
    if (gif == nullptr) {
        return problem;
    }
    // One frame that leaves part of the canvas bare is not a still in this sense: it goes the
    // composing way and comes out as RGBA with transparent pixels around it.
    const bool still = animation.frameCount == 1 && fillsCanvas;
    Image canvas;
    Image frame;
    Image saved;  // the canvas before a frame that restores it when done
    std::vector<uint8_t> indices;
    if (!still) {
        // The last frame is handed over on the canvas itself, as nothing is
        // composed on it after: one frame needs no second picture.
        if (!AllocateImage(canvas, animation.width, animation.height, PixelKind::Rgba) ||
            (animation.frameCount > 1 && !AllocateImage(frame, animation.width, animation.height, PixelKind::Rgba))) {
            return "not enough memory for the picture";
        }
        // A viewer starts from, and clears to, a transparent canvas.
        std::memset(canvas.pixels.data(), 0, canvas.pixels.size);
    }
    // What the frame before left to be done. Its disposal is carried out when the next frame
    // arrives, because until then the viewer still shows it.
    Area previousArea;
    Disposal previousDisposal = Disposal::Unspecified;
    AnimationInfo walked;
    std::vector<std::string> comments;
    int64_t number = 0;
    problem = WalkGif(gif.get(), walked, &comments, [&](GifFileType* file, const GraphicsControlBlock& control) {
        // The buffers and the choice of the last frame rest on the first walk's count, so a file
        // that now yields more frames is refused.
        if (++number > animation.frameCount) {
            return std::string("invalid GIF: the file changed as it was read");
        }
        const ColorMapObject& map = file->Image.ColorMap != nullptr ? *file->Image.ColorMap : *file->SColorMap;
        std::string failure = DecodeFrame(file, number, indices, map, control.TransparentColor);
        if (!failure.empty()) {
            return failure;
        }
        // Frames are numbered from 0 for the handler though number counts from 1, and GIF's delay
        // in hundredths of a second becomes milliseconds: 7 becomes 70.
        const FrameInfo info{number - 1, 10 * control.DelayTime, DisposalOf(control.DisposalMode),
                             control.TransparentColor};
        if (still) {
            if (!AllocateImage(frame, animation.width, animation.height, PixelKind::Palette)) {
                return std::string("not enough memory for the picture");
            }
            // The frame fills the canvas, so its indices are as many as the picture's pixels and
            // are copied whole.
            std::memcpy(frame.pixels.data(), indices.data(), indices.size());
            PaletteOf(map, frame.palette);
            if (control.TransparentColor >= 0) {
                // A transparent index may lie past the table's colours.
                const size_t entry = 4 * size_t(control.TransparentColor);
                // With a table of 4 colours and transparent index 6, entry is 24 and the palette
                // grows from 16 to 28 bytes, the new entries being zero. An index inside the table
                // leaves the size as it is.
                frame.palette.resize(std::max(frame.palette.size(), entry + 4), 0);
                frame.palette[entry + 3] = 0;
            }
            frame.metadata.comments = comments;
            return handler(animation, frame, info);
        }
        // The order matters from here on: first the last frame's disposal, then the copy for
        // restoring, then the drawing. A copy taken before the disposal would bring back pixels
        // that should be gone.
        if (previousDisposal == Disposal::Background) {
            for (int32_t y = previousArea.top; y < previousArea.bottom; ++y) {
                std::memset(PictureRow(canvas, y) + 4 * size_t(previousArea.left), 0,
                            4 * size_t(previousArea.right - previousArea.left));
            }
        } else if (previousDisposal == Disposal::Previous && !saved.pixels.empty()) {
            std::memcpy(canvas.pixels.data(), saved.pixels.data(), canvas.pixels.size);
        }
        const bool last = number == animation.frameCount;
        // The copy is needed only if another frame follows, so the last one is spared it. The
        // buffer is allocated at the first frame that asks for it and reused after.
        if (info.disposal == Disposal::Previous && !last) {
            if (saved.pixels.empty() && !AllocateImage(saved, animation.width, animation.height, PixelKind::Rgba)) {
                return std::string("not enough memory for the picture");
            }
            std::memcpy(saved.pixels.data(), canvas.pixels.data(), canvas.pixels.size);
        }
        const GifImageDesc& desc = file->Image;
        // On a canvas 100 wide, a frame at 80 that is 50 wide is cut to columns 80 to 100, and one
        // at 120 becomes the empty range 100 to 100. The sums are made in 64 bits so that they
        // cannot overflow before the clipping.
        const Area area{std::min(desc.Left, animation.width), std::min(desc.Top, animation.height),
                        static_cast<int32_t>(std::min<int64_t>(int64_t{desc.Left} + desc.Width, animation.width)),
                        static_cast<int32_t>(std::min<int64_t>(int64_t{desc.Top} + desc.Height, animation.height))};
        for (int32_t y = area.top; y < area.bottom; ++y) {
            // Shifted back by the frame's left edge, so that the canvas column x picks the frame's
            // column x - Left.
            const uint8_t* source = indices.data() + size_t(y - desc.Top) * size_t(desc.Width) - size_t(desc.Left);
            uint8_t* row = PictureRow(canvas, y);
            for (int32_t x = area.left; x < area.right; ++x) {
                const int index = source[x];
                // Transparent pixels leave the canvas as it was, which is how a frame shows the
                // ones before it.
                if (index != control.TransparentColor) {
                    const GifColorType& colour = map.Colors[index];
                    uint8_t* pixel = row + 4 * size_t(x);
                    pixel[0] = colour.Red;
                    pixel[1] = colour.Green;
                    pixel[2] = colour.Blue;
                    pixel[3] = 255;
                }
            }
        }
        previousArea = area;
        previousDisposal = info.disposal;
        if (last) {
            return handler(animation, canvas, info);
        }
        // The handler may change the picture it gets, so it is given a copy; later frames are
        // composed on the untouched canvas. The copy's buffer is reused for each frame, so a
        // handler must leave it in place.
        std::memcpy(frame.pixels.data(), canvas.pixels.data(), canvas.pixels.size);
        return handler(animation, frame, info);
    });
    return problem;
}

std::string ReadGif(ImageInput& input, Image& image)
{
    return ReadGifFrames(input, [&](const AnimationInfo& animation, Image& frame, const FrameInfo&) {
        if (animation.frameCount > 1) {
            // Returned at the first frame, which ends the walk, so the other frames are not
            // decoded.
            return "an animation of " + std::to_string(animation.frameCount) + " frames, not a still picture";
        }
        // The move below replaces the whole picture, including the format that the caller had set,
        // so that is carried over first.
        frame.format = image.format;
        image = std::move(frame);
        return std::string();
    });
}

// ---- writing ----

int WriteGifBytes(GifFileType* gif, const GifByteType* bytes, int count)
{
    // A short count tells giflib that the write failed, and it reports that through the call that
    // was writing.
    return static_cast<int>(std::fwrite(bytes, 1, static_cast<size_t>(count), static_cast<FILE*>(gif->UserData)));
}

struct ColourMapFreer {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using ColourMap = std::unique_ptr<ColorMapObject, ColourMapFreer>;

// A colour table of the entries (red, green, blue, alpha each), padded to
// the power of two GIF needs.
ColourMap MakeColourMap(const std::vector<uint8_t>& palette)
{
    const int entries = static_cast<int>(palette.size() / 4);
    // Five colours give a table of 8, the last three black. The least is 2, so even an empty
    // palette gives a valid table. PaddedEntries must double in the same way, as it tells which
    // padding entries exist.
    int count = 2;
    while (count < entries) {
        count *= 2;
    }
    std::vector<GifColorType> colours(static_cast<size_t>(count), GifColorType{0, 0, 0});
    for (int i = 0; i < entries; ++i) {
        colours[size_t(i)] = {palette[4 * size_t(i)], palette[4 * size_t(i) + 1], palette[4 * size_t(i) + 2]};
    }
    return ColourMap(GifMakeMapObject(count, colours.data()));
}

// Closes the file on the paths that give up early, where the result no longer matters. Finish
// takes the pointer out first, because there the result of closing does count.
struct GifWriterCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        EGifCloseFile(gif, &error);
    }
};

std::string GifWriteError(const GifFileType* gif)
{
    return gif->Error == E_GIF_ERR_NOT_ENOUGH_MEM ? "not enough memory for the picture" : "write failed";
}

// Counts the bytes giflib would write.
int CountGifBytes(GifFileType* gif, const GifByteType*, int count)
{
    *static_cast<size_t*>(gif->UserData) += static_cast<size_t>(count);
    // Claiming that all bytes were written keeps giflib going, though nothing is stored.
    return count;
}

// The bytes a frame's rectangle of indices takes coded with this table.
size_t CodedSize(const std::vector<uint8_t>& indices, int width, int height, const ColorMapObject* map)
{
    // Declared before the writer, which adds to it through a pointer until it is closed on leaving
    // this function.
    size_t bytes = 0;
    int error = 0;
    std::unique_ptr<GifFileType, GifWriterCloser> gif(EGifOpen(&bytes, CountGifBytes, &error));
    if (gif == nullptr || EGifPutScreenDesc(gif.get(), width, height, 8, 0, map) == GIF_ERROR ||
        EGifPutImageDesc(gif.get(), 0, 0, width, height, false, nullptr) == GIF_ERROR) {
        // A failed trial counts as the largest size, so it cannot win the comparison; if both
        // fail, the plain rectangle is kept.
        return SIZE_MAX;
    }
    for (int y = 0; y < height; ++y) {
        if (EGifPutLine(gif.get(), const_cast<uint8_t*>(indices.data()) + size_t(y) * size_t(width), width) ==
            GIF_ERROR) {
            return SIZE_MAX;
        }
    }
    // The result is taken before the writer closes, so the file's trailer is not in it. The header
    // is, but it is the same for both codings compared.
    return bytes;
}

// The entries a table of this many colours is padded to.
size_t PaddedEntries(size_t entries)
{
    size_t count = 2;
    while (count < entries) {
        count *= 2;
    }
    return count;
}

// Writes frames in order, each held until the next arrives. A still is
// written whole. An animation frame is written as the rectangle in which it
// differs from what the viewer shows before it, the unchanged pixels in it
// as the transparent index where that codes smaller; it is kept on the
// screen after its time, or cleared when the next frame has transparent
// pixels where it has none (what was drawn cannot be made transparent again
// but by clearing), and then the rectangle also covers those pixels.
struct GifWriter {
    std::unique_ptr<GifFileType, GifWriterCloser> gif;
    AnimationInfo animation;
    bool animated = false;
    IndexedFrame held;
    FrameInfo heldInfo;
    // False until the first Add, and again once the held frame is written, so that neither Add nor
    // Finish writes a frame that is not there.
    bool holding = false;
    WriteOptions options;
    std::vector<uint32_t> shown;  // what the viewer shows before the held frame, as RGBA; 0 where transparent

    std::string Start(FILE* file)
    {
        int error = 0;
        gif.reset(EGifOpen(file, WriteGifBytes, &error));
        if (gif == nullptr) {
            return "not enough memory for the picture";
        }
        // Has to come before the screen descriptor, which writes the version along with the
        // header; the control and loop extensions belong to the 89a version.
        EGifSetGifVersion(gif.get(), true);
        // Without a shared palette, as for a still, no global table is written and the colours
        // have to come from the frame's own.
        ColourMap shared = animation.palette.empty() ? nullptr : MakeColourMap(animation.palette);
        if (EGifPutScreenDesc(gif.get(), animation.width, animation.height, 8,
                              shared == nullptr ? 0 : animation.backgroundIndex, shared.get()) == GIF_ERROR) {
            return GifWriteError(gif.get());
        }
        // A negative count means that no loop extension is written. The count is split low byte
        // first, as WalkGif reads it: 300 becomes 44 and 1.
        if (animated && animation.loopCount >= 0) {
            const uint8_t loop[3] = {1, static_cast<uint8_t>(animation.loopCount & 255),
                                     static_cast<uint8_t>(animation.loopCount >> 8 & 255)};
            if (EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
                EGifPutExtensionBlock(gif.get(), 11, "NETSCAPE2.0") == GIF_ERROR ||
                EGifPutExtensionBlock(gif.get(), 3, loop) == GIF_ERROR ||
                EGifPutExtensionTrailer(gif.get()) == GIF_ERROR) {
                return GifWriteError(gif.get());
            }
        }
        return "";
    }

    // The colour of each of a frame's entries as RGBA, 0 where transparent:
    // looked up per pixel rather than kept for the whole canvas.
    std::array<uint32_t, 256> ColourTable(const IndexedFrame& frame) const
    {
        // An empty palette in a frame means that its indices refer to the animation's shared
        // table.
        const std::vector<uint8_t>& table = frame.palette.empty() ? animation.palette : frame.palette;
        std::array<uint32_t, 256> colours{};
        // Entries past the table's end stay 0 and so count as transparent in the comparisons.
        for (size_t entry = 0; entry < colours.size() && 4 * entry + 4 <= table.size(); ++entry) {
            if (static_cast<int>(entry) != frame.transparent) {
                colours[entry] = PackedRgba(&table[4 * entry]);
            }
        }
        return colours;
    }

    // Codes the held frame against shown and against next, which is null for the last frame. For
    // an animation it settles the rectangle, then the disposal, then the transparent index, and
    // updates shown; the control block, descriptor and rows are written after that, in the order
    // the format needs.
    std::string WriteHeld(const IndexedFrame* next)
    {
        const size_t width = size_t(animation.width);
        int left = 0;
        int top = 0;
        int right = animation.width;  // past the last column
        int bottom = animation.height;
        Disposal disposal = heldInfo.disposal;
        int transparent = held.transparent;
        std::vector<uint8_t> rectangle;
        ColourMap own = held.palette.empty() ? nullptr : MakeColourMap(held.palette);
        if (!held.palette.empty() && own == nullptr) {
            return "not enough memory for the picture";
        }
        if (animated) {
            const std::array<uint32_t, 256> table = ColourTable(held);
            const size_t pixels = held.indices.size();
            auto colour = [&](size_t i) { return table[held.indices[i]]; };
            // Fills with transparent at the first frame, which is what a viewer starts from. Later
            // calls find the size unchanged and keep the contents.
            shown.resize(pixels, 0);
            // The rectangle starts inside out, so that the first pixel covered sets all four
            // sides. Covering the pixel at x 5, y 3 alone gives left 5, right 6, top 3, bottom 4.
            left = animation.width;
            top = animation.height;
            right = bottom = 0;
            auto cover = [&](size_t i) {
                const int x = static_cast<int>(i % width);
                const int y = static_cast<int>(i / width);
                left = std::min(left, x);
                right = std::max(right, x + 1);
                top = std::min(top, y);
                bottom = std::max(bottom, y + 1);
            };
            bool clear = false;
            if (next != nullptr && next->transparent != kNoTransparentIndex) {
                for (size_t i = 0; i < pixels; ++i) {
                    // The next frame wants this pixel see-through while the held one paints it.
                    // Clearing affects just the held frame's rectangle, so the pixel has to be
                    // inside it even if it did not change.
                    if (next->indices[i] == next->transparent && colour(i) != 0) {
                        clear = true;
                        cover(i);
                    }
                }
            }
            for (size_t i = 0; i < pixels; ++i) {
                if (colour(i) != shown[i]) {
                    cover(i);
                }
            }
            // Covering any pixel makes right at least 1, so 0 means that none was covered. The
            // frame is still written, because its time must pass.
            if (right == 0) {
                left = top = 0;
                right = bottom = 1;  // nothing changed: one pixel, as it was
            }
            disposal = clear ? Disposal::Background : Disposal::Keep;
            // When no entry stands for transparent yet, one that no changed
            // pixel of the rectangle is coded with may (a padding entry, or
            // a colour this rectangle does not draw).
            const size_t columns = size_t(right - left);
            if (transparent == kNoTransparentIndex) {
                const size_t entries = (held.palette.empty() ? animation.palette : held.palette).size() / 4;
                std::vector<bool> used(PaddedEntries(entries), false);
                for (int y = top; y < bottom; ++y) {
                    for (size_t i = size_t(y) * width + size_t(left); i < size_t(y) * width + size_t(right); ++i) {
                        // Only changed pixels block an entry, since the unchanged ones will be
                        // coded as transparent themselves. A palette of 5 colours is padded to 8,
                        // so entries 5 to 7 are candidates even if all five colours are drawn.
                        if (colour(i) != shown[i] && held.indices[i] < used.size()) {
                            used[held.indices[i]] = true;
                        }
                    }
                }
                const auto free = std::find(used.begin(), used.end(), false);
                transparent = free == used.end() ? kNoTransparentIndex : static_cast<int>(free - used.begin());
            }
            rectangle.resize(columns * size_t(bottom - top));
            // Two codings of the same rectangle are prepared: one with the frame's indices
            // throughout, one with the transparent index wherever the viewer already shows the
            // right colour.
            std::vector<uint8_t> unchanged = rectangle;
            for (int y = top; y < bottom; ++y) {
                for (int x = left; x < right; ++x) {
                    const size_t i = size_t(y) * width + size_t(x);
                    const size_t at = size_t(y - top) * columns + size_t(x - left);
                    rectangle[at] = held.indices[i];
                    unchanged[at] = colour(i) == shown[i] && transparent != kNoTransparentIndex
                                        ? static_cast<uint8_t>(transparent)
                                        : held.indices[i];
                }
            }
            // The trial needs the table that the frame will be written with, as its size sets the
            // code size the compression starts from.
            const ColorMapObject* map = own != nullptr ? own.get() : gif->SColorMap;
            if (transparent != kNoTransparentIndex && CodedSize(unchanged, right - left, bottom - top, map) <
                                                          CodedSize(rectangle, right - left, bottom - top, map)) {
                rectangle = std::move(unchanged);
            } else {
                // The plain rectangle may use the borrowed entry as a real colour, so it must not
                // be declared transparent. The frame's own transparent index, if it has one, still
                // stands.
                transparent = held.transparent;
            }
            // Every pixel that changed lies in the rectangle: the viewer's
            // picture changes there alone.
            for (int y = top; y < bottom; ++y) {
                for (size_t i = size_t(y) * width + size_t(left); i < size_t(y) * width + size_t(right); ++i) {
                    // Records what is on the screen after the disposal, not while the frame is
                    // displayed: a cleared rectangle is transparent again, so the next frame must
                    // draw all it needs there.
                    shown[i] = clear ? 0u : colour(i);
                }
            }
        }
        // A still without transparency needs no control block. It must come before the image
        // descriptor, since it applies to the image that follows it.
        if (animated || transparent != kNoTransparentIndex) {
            // Milliseconds are rounded to GIF's hundredths of a second: 44 becomes 4 and 45
            // becomes 5.
            const GraphicsControlBlock control{static_cast<int>(disposal), false, (heldInfo.durationMs + 5) / 10,
                                               transparent};
            GifByteType extension[4];
            const size_t length = EGifGCBToExtension(&control, extension);
            if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_ERROR) {
                return GifWriteError(gif.get());
            }
        }
        if (own == nullptr && gif->Image.ColorMap != nullptr) {
            // giflib drops, without freeing, the copy of the last frame's own
            // table when a frame comes without one.
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        if (EGifPutImageDesc(gif.get(), left, top, right - left, bottom - top, false, own.get()) == GIF_ERROR) {
            return GifWriteError(gif.get());
        }
        for (int32_t y = 0; y < bottom - top; ++y) {
            // A still is written from the held indices at full width, as no rectangle was built
            // for it.
            uint8_t* row = animated ? rectangle.data() + size_t(y) * size_t(right - left)
                                    : held.indices.data() + size_t(y) * width;
            if (EGifPutLine(gif.get(), row, right - left) == GIF_ERROR) {
                return GifWriteError(gif.get());
            }
            if (!animated) {
                ReportRows(options, y + 1, animation.height);
            }
        }
        holding = false;
        return "";
    }

    std::string Add(const Image& frame, const FrameInfo& info)
    {
        // WriteHeld compares the held frame, the next one and shown by the same pixel number,
        // which works only if all have the animation's size.
        if (frame.width != animation.width || frame.height != animation.height) {
            return "a frame's size differs from the animation's";
        }
        IndexedFrame next;
        std::string problem = IndexFrame(frame, animation.palette, info.transparentIndex, next);
        if (problem.empty() && holding) {
            // The held frame is written before it is replaced, with the new one at hand to decide
            // whether its area must be cleared.
            problem = WriteHeld(&next);
        }
        held = std::move(next);
        heldInfo = info;
        holding = true;
        return problem;
    }

    // Writes the last frame, which has no successor, and closes the data. It must be called once,
    // after the last Add, for it gives up the giflib pointer.
    std::string Finish()
    {
        std::string problem = holding ? WriteHeld(nullptr) : "";
        int error = 0;
        // Releasing the pointer keeps the deleter from closing it a second time. Closing writes
        // the trailer, so a failure can show up here first; an earlier problem is the one
        // reported.
        if (EGifCloseFile(gif.release(), &error) == GIF_ERROR && problem.empty()) {
            problem = "write failed";
        }
        return problem;
    }
};

// Runs a one-frame sequence through the same writer. With animated left false, the frame is
// written whole, without a loop extension, and its rows are reported as they go out.
std::string WriteGif(FILE* file, const Image& image, const WriteOptions& options)
{
    GifWriter writer;
    writer.animation.width = image.width;
    writer.animation.height = image.height;
    writer.options = options;
    std::string problem = writer.Start(file);
    if (problem.empty()) {
        problem = writer.Add(image, FrameInfo{});
    }
    if (problem.empty()) {
        problem = writer.Finish();
    }
    return problem;
}

std::string StartGifAnimation(FILE* file, const AnimationInfo& animation, const WriteOptions& options,
                              AnimationWriter& out)
{
    // GIF stores the sides of its screen in 16 bits, so larger ones are refused before anything is
    // written.
    if (animation.width > 65535 || animation.height > 65535) {
        return "too large for a GIF file (at most 65535 pixels on a side)";
    }
    // Shared by the two functions below, which keep the writer alive after this one returns. If
    // Start fails, the writer is closed and freed on return and out is left as it came.
    auto writer = std::make_shared<GifWriter>();
    writer->animation = animation;
    writer->animated = true;
    writer->options = options;
    std::string problem = writer->Start(file);
    if (!problem.empty()) {
        return problem;
    }
    out.add = [writer](const Image& frame, const FrameInfo& info) { return writer->Add(frame, info); };
    out.finish = [writer] { return writer->Finish(); };
    return "";
}

}  // namespace

// The functions stand in the order of the codec's members; the members after them take their
// defaults.
const FormatCodec kGifCodec{ReadGif, WriteGif, ReadGifFrames, StartGifAnimation};

}  // namespace vl_dren
