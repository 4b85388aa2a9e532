// The one place that picks a picture's format: from its content when reading,
// from the output's name or --format when writing.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "animation.h"
#include "image_input.h"
#include "picture.h"

namespace vl_dren {

// Reads any picture format this build reads, told apart by its first bytes.
// Returns an empty string on success, otherwise the reason in one line.
std::string ReadImage(ImageInput& input, Image& image);

// A still picture read in two steps, where its format's reader can tell its
// rows as it fills them, so that a caller may set up between the two what
// takes the rows. ReadHeader gives the picture allocated with its size, kind
// and metadata, and rows the rest of the read; where the format is read
// otherwise it leaves rows empty and the input at its start, for ReadFrames.
// ReadRows fills the rows, telling them through told where rows.tellsRows,
// and turns the picture upright as ReadImage does; but a picture whose rows
// are told is shown as it is: its caller, which lets others read it
// meanwhile, turns it before (ShowUpright, which for a picture
// WritableBeforeItsPixels touches only its metadata). Each returns an empty
// string, or the reason the read failed.
std::string ReadHeader(ImageInput& input, Image& image, std::unique_ptr<RowsToRead>& rows);
std::string ReadRows(RowsToRead& rows, Image& image, const RowHandoff& told);

// Reads any picture as frames: an animation's one after another, a still
// picture as the one frame of a one-frame animation.
std::string ReadFrames(ImageInput& input, const FrameHandler& handler);

// Writes the picture in the format; returns an empty string on success. Its
// metadata is first fitted to the pixels written (FitMetadataToPicture).
std::string WriteImage(FILE* file, Image& image, ImageFormat format, const WriteOptions& options = {});

// Starts writing an animation in the format, which must be one of those that
// FormatAnimates; returns an empty string on success.
std::string StartAnimation(FILE* file, ImageFormat format, const AnimationInfo& animation, const WriteOptions& options,
                           AnimationWriter& writer);
bool FormatAnimates(ImageFormat format);
// "GIF or WebP": the formats this build writes animations in.
std::string AnimatedFormats();

const char* FormatName(ImageFormat format);
// Whether a file beginning with these bytes is of the format.
bool HasSignature(ImageFormat format, const uint8_t* head, size_t size);
bool FormatWritable(ImageFormat format);
// Whether the format's writer takes the rows as they become final (WriteOptions::finalRows).
bool FormatWritesFinalRows(ImageFormat format);
// "BMP, PNG, ...": the formats this build writes, for help and refusals.
std::string WritableFormats();

// A format by its name or one of its extensions, in any case ("png", "JPG").
bool FormatByName(const std::string& name, ImageFormat& format);

// Whether the format's writer keeps the picture's 16-bit samples.
bool FormatKeepsSixteenBits(ImageFormat format, const Image& image);
// "PNG, TIFF, ...": the formats this build writes 16-bit samples in.
std::string SixteenBitFormats();

// Why an output of the format under this name cannot hold the picture,
// though its extension names the format (a colour picture as .pgm); empty
// when it can.
std::string ExtensionRefusal(const std::string& path, ImageFormat format, const Image& image);

enum class NamedFormat {
    None,         // no extension: the input's format is kept
    Writable,     // format holds the extension's format, which this build writes
    NotWritable,  // a picture format's extension that this build does not write
    NoFormat      // an extension that names no picture format ("out.txt")
};
// The format an output's name asks for; problem holds the refusal for
// NotWritable and NoFormat.
NamedFormat FormatFromPath(const std::string& path, ImageFormat& format, std::string& problem);

}  // namespace vl_dren
