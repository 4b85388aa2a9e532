// Animations are read and written a frame at a time, so that memory holds a
// frame or two and the codec's own state, never the whole animation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "picture.h"

namespace vl_dren {

// How a frame leaves the canvas once its time is over (GIF's codes, which
// the other formats' are told in).
enum class Disposal { Unspecified = 0, Keep = 1, Background = 2, Previous = 3 };

// What an animated file says beside its frames.
struct AnimationInfo {
    ImageFormat format = ImageFormat::Gif;  // the format it was read from
    int32_t width = 0;                      // the canvas every frame is composed on
    int32_t height = 0;
    int64_t frameCount = 0;
    int loopCount = -1;            // 0: forever; -1: not given (shown once)
    uint32_t background = 0;       // red, green, blue, alpha from the top byte down
    bool lossy = false;            // some frame was coded lossy
    std::vector<uint8_t> palette;  // the file's own colour table (red, green, blue, alpha per entry), if any
    int backgroundIndex = 0;       // the background's entry in it
};

struct FrameInfo {
    int64_t index = 0;
    int durationMs = 0;
    Disposal disposal = Disposal::Unspecified;
    int transparentIndex = -1;  // the palette entry the file coded transparent pixels with (-1: none)
};

// Given each frame in order, composed on the canvas as a viewer shows it, to
// change as it likes; returns an empty string to go on, otherwise the reason
// to stop, which the reader returns.
using FrameHandler = std::function<std::string(const AnimationInfo& animation, Image& frame, const FrameInfo& info)>;

// Takes an animation's frames in order, then finishes the file; each returns
// an empty string on success, otherwise the reason in one line.
struct AnimationWriter {
    std::function<std::string(const Image& frame, const FrameInfo& info)> add;
    std::function<std::string()> finish;
};

// A pixel's 8-bit red, green, blue and alpha in one word, as the animated
// writers compare colours.
inline uint32_t PackedRgba(const uint8_t* rgba)
{
    return static_cast<uint32_t>(rgba[0]) << 24 | static_cast<uint32_t>(rgba[1]) << 16 |
           static_cast<uint32_t>(rgba[2]) << 8 | rgba[3];
}

inline void UnpackRgba(uint32_t colour, uint8_t* rgba)
{
    for (int i = 0; i < 4; ++i) {
        rgba[i] = static_cast<uint8_t>(colour >> (24 - 8 * i));
    }
}

}  // namespace vl_dren
