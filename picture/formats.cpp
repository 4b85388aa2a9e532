// The table of picture formats, and the choice of one for reading and for writing.
#include "formats.h"

#include <cstring>

#include "codec.h"

namespace {

// In the order their content is tried; the signatures do not overlap.
const FormatCodec* const kCodecs[] = {&kBmpCodec, &kPngCodec, &kJpegCodec, &kTiffCodec, &kWebpCodec};

const FormatCodec& CodecOf(ImageFormat format)
{
    for (const FormatCodec* codec : kCodecs) {
        if (codec->format == format) {
            return *codec;
        }
    }
    return kBmpCodec;
}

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
    for (const FormatCodec* codec : kCodecs) {
        if (codec->read != nullptr) {
            list += (list.empty() ? "" : ", ") + std::string(codec->name);
        }
    }
    return list;
}

// Extensions of picture formats vl-dren does not write at all.
constexpr char kOtherPictureExtensions[] =
    " avif bpg dds exr gif heic heif ico j2k jp2 jxl jxr pbm pcx pgm pnm ppm psd qoi svg tga xcf ";

}  // namespace

std::string ReadImage(ImageInput& input, Image& image)
{
    uint8_t head[16] = {};
    const size_t got = ReadInput(input, head, sizeof head);
    if (!SeekInput(input, 0)) {
        return "cannot read the file";
    }
    if (input.size == 0) {
        return "empty file, not a picture";
    }
    for (const FormatCodec* codec : kCodecs) {
        if (codec->recognise(head, got)) {
            if (codec->read == nullptr) {
                return std::string(codec->name) + " is not read by this build of vl-dren (it reads " +
                       ReadableFormats() + ")";
            }
            image.format = codec->format;
            const std::string problem = codec->read(input, image);
            return problem.empty() ? ShowUpright(image) : problem;
        }
    }
    return "not a picture vl-dren reads (" + ReadableFormats() + ")";
}

std::string WriteImage(FILE* file, Image& image, ImageFormat format, const WriteOptions& options)
{
    const FormatCodec& codec = CodecOf(format);
    if (codec.write == nullptr) {
        return std::string(codec.name) + " is not written by this build of vl-dren (it writes " + WritableFormats() +
               ")";
    }
    FitExifToPicture(image);
    return codec.write(file, image, options);
}

const char* FormatName(ImageFormat format)
{
    return CodecOf(format).name;
}

bool FormatWritable(ImageFormat format)
{
    return CodecOf(format).write != nullptr;
}

std::string WritableFormats()
{
    std::string list;
    for (const FormatCodec* codec : kCodecs) {
        if (codec->write != nullptr) {
            list += (list.empty() ? "" : ", ") + std::string(codec->name);
        }
    }
    return list;
}

bool FormatByName(const std::string& name, ImageFormat& format)
{
    const std::string wanted = Lowered(name) + " ";
    for (const FormatCodec* codec : kCodecs) {
        const std::string extensions = codec->extensions;
        const size_t at = extensions.find(wanted);
        if (Lowered(codec->name) + " " == wanted ||
            (at != std::string::npos && (at == 0 || extensions[at - 1] == ' '))) {
            format = codec->format;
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
    if (FormatByName(extension, format)) {
        if (FormatWritable(format)) {
            return NamedFormat::Writable;
        }
    } else if (std::string(kOtherPictureExtensions).find(" " + Lowered(extension) + " ") == std::string::npos) {
        return NamedFormat::None;  // not a picture's extension ("out.tmp"): the input's format is kept
    }
    // Writing what the name does not say (BMP bytes under out.jpg) would
    // mislead every program that opens the file by its name.
    problem = "cannot write a ." + extension + " file; this build of vl-dren writes " + WritableFormats() +
              " (name the format with --format)";
    return NamedFormat::NotWritable;
}
