// The table of picture formats, and the choice of one for reading and for writing.
#include "formats.h"

#include <cstring>

#include "codec.h"

namespace vl_dren {

namespace {

// Dispatches picture operations through one table, whose row for a format holds its names, its
// recogniser and a pointer to its codec's functions. Reading takes the first bytes, goes back to
// the start and hands the input to the first row that recognises them; writing and the questions
// about a format index the table by the format's enum value. A null function pointer in a codec
// means that this build cannot do that operation. The refusals and the lists of names are drawn
// from the same pointers, so they agree with what can be done.
struct Format {
    ImageFormat format;
    const char* name;
    const char* extensions;
    bool (*recognise)(const uint8_t* head, size_t size);
    const FormatCodec* codec;
};

#define VL_DREN_FORMAT_ROW(name, shown, extensions, recognise) \
    {ImageFormat::name, shown, extensions, recognise, &k##name##Codec},
const Format kFormats[] = {VL_DREN_PICTURE_FORMATS(VL_DREN_FORMAT_ROW)};
#undef VL_DREN_FORMAT_ROW

// The enum value is used as the row number with no search and no range check, so the enumerators
// and the rows must stand in the same order, without gaps.
const Format& FormatOf(ImageFormat format)
{
    return kFormats[static_cast<size_t>(format)];
}

// Changes the letters A to Z alone, whatever the locale, so the bytes of a UTF-8 name pass through
// as they are.
std::string Lowered(const std::string& text)
{
    std::string lowered = text;
    for (char& c : lowered) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return lowered;
}

std::string ReadableFormats()
{
    std::string list;
    for (const Format& format : kFormats) {
        if (format.codec->read != nullptr) {
            list += (list.empty() ? "" : ", ") + std::string(format.name);
        }
    }
    return list;
}

// Extensions of picture formats vl-dren does not write at all.
constexpr char kOtherPictureExtensions[] = " bpg dds exr ico j2k jp2 jxr pcx psd qoi svg tga xcf ";

}  // namespace

std::string ReadImage(ImageInput& input, Image& image)
{
    // Zeroed because a short file fills only part of it; got tells the recognisers how many bytes
    // are real.
    uint8_t head[16] = {};
    const size_t got = ReadInput(input, head, sizeof head);
    // The codecs read from the file's start, so the bytes taken for recognition have to be given
    // back before one is called.
    if (!SeekInput(input, 0)) {
        return "cannot read the file";
    }
    if (input.size == 0) {
        return "empty file, not a picture";
    }
    for (const Format& format : kFormats) {
        if (format.recognise(head, got)) {
            // The content is known but the codec has no reader, so the refusal names the format
            // instead of saying that this is not a picture.
            if (format.codec->read == nullptr) {
                return std::string(format.name) + " is not read by this build of vl-dren (it reads " +
                       ReadableFormats() + ")";
            }
            // Set before the codec runs, because a codec may build its picture apart and copy the
            // format from here, as the GIF reader does.
            image.format = format.format;
            const std::string problem = format.codec->read(input, image);
            return problem.empty() ? ShowUpright(image) : problem;
        }
    }
    return "not a picture vl-dren reads (" + ReadableFormats() + ")";
}

// Content that no row recognises also gives an empty string with rows left as it came, so the
// refusal is worded later, by the read that follows.
std::string ReadHeader(ImageInput& input, Image& image, std::unique_ptr<RowsToRead>& rows)
{
    uint8_t head[16] = {};
    const size_t got = ReadInput(input, head, sizeof head);
    if (!SeekInput(input, 0)) {
        return "cannot read the file";
    }
    for (const Format& format : kFormats) {
        if (format.recognise(head, got)) {
            if (format.codec->readHeader == nullptr) {
                return "";
            }
            image.format = format.format;
            return format.codec->readHeader(input, image, rows);
        }
    }
    return "";
}

std::string ReadRows(RowsToRead& rows, Image& image, const RowHandoff& told)
{
    const std::string problem = rows.Read(told);
    // Rows are told only when both sides take part: the reader can tell them and the caller gave a
    // function to receive them. If either is missing, the turn upright happens here.
    const bool tells = rows.tellsRows && told.tell != nullptr;
    return problem.empty() && !tells ? ShowUpright(image) : problem;
}

std::string ReadFrames(ImageInput& input, const FrameHandler& handler)
{
    uint8_t head[16] = {};
    const size_t got = ReadInput(input, head, sizeof head);
    if (!SeekInput(input, 0)) {
        return "cannot read the file";
    }
    for (const Format& format : kFormats) {
        // A recognised format without a frame reader is passed over as well; the loop then ends
        // and ReadImage below recognises it anew, from the start the input was put back to.
        if (format.codec->readFrames == nullptr || !format.recognise(head, got)) {
            continue;
        }
        // Every frame, and a still picture its codec gives as one, carries the
        // format it was read in, as ReadImage records it: an output that takes
        // the input's format must be that one. A still picture is turned
        // upright as ReadImage turns every picture.
        const FrameHandler recorded = [&](const AnimationInfo& animation, Image& frame, const FrameInfo& info) {
            frame.format = format.format;
            if (animation.frameCount != 1) {
                return handler(animation, frame, info);
            }
            const std::string problem = ShowUpright(frame);
            if (!problem.empty()) {
                return problem;
            }
            // The turn may have swapped the sides, so a still of 400 x 300 stored on its side is
            // announced as 300 x 400. The codec's own description is const and is left alone.
            AnimationInfo shown = animation;
            shown.width = frame.width;
            shown.height = frame.height;
            return handler(shown, frame, info);
        };
        return format.codec->readFrames(input, recorded);
    }
    Image image;
    std::string problem = ReadImage(input, image);
    if (!problem.empty()) {
        return problem;
    }
    // ReadImage has already turned the picture, so the sizes copied here are the upright ones.
    AnimationInfo still;
    still.format = image.format;
    still.width = image.width;
    still.height = image.height;
    still.frameCount = 1;
    return handler(still, image, FrameInfo{});
}

std::string StartAnimation(FILE* file, ImageFormat format, const AnimationInfo& animation, const WriteOptions& options,
                           AnimationWriter& writer)
{
    // The pointer is called without a check, so a format for which FormatAnimates is false must
    // not get here.
    return FormatOf(format).codec->startAnimation(file, animation, options, writer);
}

bool FormatAnimates(ImageFormat format)
{
    return FormatOf(format).codec->startAnimation != nullptr;
}

std::string AnimatedFormats()
{
    std::string list;
    for (const Format& format : kFormats) {
        if (format.codec->startAnimation != nullptr) {
            list += (list.empty() ? "" : " or ") + std::string(format.name);
        }
    }
    return list;
}

std::string WriteImage(FILE* file, Image& image, ImageFormat format, const WriteOptions& options)
{
    const Format& chosen = FormatOf(format);
    if (chosen.codec->write == nullptr) {
        return std::string(chosen.name) + " is not written by this build of vl-dren (it writes " + WritableFormats() +
               ")";
    }
    // Comes after the refusal above, so a picture that is not going to be written keeps its
    // metadata unchanged.
    FitMetadataToPicture(image, options.strip);
    return chosen.codec->write(file, image, options);
}

const char* FormatName(ImageFormat format)
{
    return FormatOf(format).name;
}

bool HasSignature(ImageFormat format, const uint8_t* head, size_t size)
{
    return FormatOf(format).recognise(head, size);
}

bool FormatWritable(ImageFormat format)
{
    return FormatOf(format).codec->write != nullptr;
}

bool FormatWritesFinalRows(ImageFormat format)
{
    return FormatOf(format).codec->writesFinalRows;
}

std::string WritableFormats()
{
    std::string list;
    for (const Format& format : kFormats) {
        if (format.codec->write != nullptr) {
            list += (list.empty() ? "" : ", ") + std::string(format.name);
        }
    }
    return list;
}

// The answer depends on the picture too: a codec without the question keeps no 16-bit samples, and
// one with it decides for this image.
bool FormatKeepsSixteenBits(ImageFormat format, const Image& image)
{
    const auto keeps = FormatOf(format).codec->keepsSixteenBits;
    return keeps != nullptr && keeps(image);
}

std::string SixteenBitFormats()
{
    std::string list;
    for (const Format& format : kFormats) {
        if (format.codec->write != nullptr && format.codec->keepsSixteenBits != nullptr) {
            list += (list.empty() ? "" : ", ") + std::string(format.name);
        }
    }
    return list;
}

std::string ExtensionRefusal(const std::string& path, ImageFormat format, const Image& image)
{
    const auto refusal = FormatOf(format).codec->extensionRefusal;
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    // A dot before the last slash belongs to a directory: "dir.v2/out" has its dot at 3 and its
    // slash at 6, so it has no extension to refuse.
    if (refusal == nullptr || dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    return refusal(Lowered(path.substr(dot + 1)), image);
}

bool FormatByName(const std::string& name, ImageFormat& format)
{
    // The space added at the end makes the search match up to the end of an extension. The test of
    // the character before the hit does the same for its start: "peg" is found inside "jpeg " but
    // follows a "j", so it is turned down.
    const std::string wanted = Lowered(name) + " ";
    for (const Format& known : kFormats) {
        const std::string extensions = known.extensions;
        const size_t at = extensions.find(wanted);
        if (Lowered(known.name) + " " == wanted ||
            (at != std::string::npos && (at == 0 || extensions[at - 1] == ' '))) {
            format = known.format;
            return true;
        }
    }
    return false;
}

NamedFormat FormatFromPath(const std::string& path, ImageFormat& format, std::string& problem)
{
    const size_t slash = path.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart) {
        return NamedFormat::None;  // no dot in the last name, or the name is only an extension (".png")
    }
    const std::string extension = path.substr(dot + 1);
    // A known format that this build cannot write leaves this branch without returning and gets
    // the refusal at the end, with format already set to it.
    if (FormatByName(extension, format)) {
        if (FormatWritable(format)) {
            // The list searched here begins and ends with a space, so that the extension wrapped
            // in spaces matches whole words. For "out." the extension is empty, two spaces in a
            // row are not found, and the name is refused as no picture format.
            return NamedFormat::Writable;
        }
    } else if (std::string(kOtherPictureExtensions).find(" " + Lowered(extension) + " ") == std::string::npos) {
        // "out.txt" holding a PNG would mislead as much, so it is refused too.
        problem = "the extension ." + extension + " names no picture format; this build of vl-dren writes " +
                  WritableFormats() + " (name one with --format, or leave the extension off to keep the input's)";
        return NamedFormat::NoFormat;
    }
    // Writing what the name does not say (BMP bytes under out.jpg) would
    // mislead every program that opens the file by its name.
    problem = "cannot write a ." + extension + " file; this build of vl-dren writes " + WritableFormats() +
              " (name the format with --format)";
    return NamedFormat::NotWritable;
}

}  // namespace vl_dren
