// Pictures that metadata holds beside the picture itself. A thumbnail that a
// format defines is made anew from the picture as it is written; every other
// one (a maker note's preview, a picture coded in text) is blanked where it
// lies, so that nothing of the pixels as they were read outlives the pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"

namespace vl_dren {

// Thumbnails of one picture as it is written, each size and quality made
// once (the EXIF's, the XMP's and Photoshop's are often alike).
class Thumbnails {
public:
    explicit Thumbnails(const Image& picture) : image(picture) {}

    // A JPEG of the picture, in the old JPEG thumbnail's box (turned to lie
    // as the picture does) and at its quality; empty when the old one's size
    // cannot be read or the new one cannot be made.
    std::vector<uint8_t> Like(const uint8_t* old, size_t size);

private:
    struct Made {
        int32_t width;
        int32_t height;
        int quality;
        std::vector<uint8_t> jpeg;
    };
    const Image& image;
    std::vector<Made> made;
};

// Blanks in place every JPEG, PNG or TIFF picture the block holds, as bytes
// or coded in base64 or hex text: the same length, so that offsets around
// it hold, its bytes zeros (a JPEG's first ones an 8 x 8 grey JPEG where it
// fits, so that readers still find one; in text, the digits that code those
// bytes). The bytes
// from keepAt for keepSize are left as they are. True when any was blanked.
bool BlankPictures(std::vector<uint8_t>& block, size_t keepAt = 0, size_t keepSize = 0);

// Brings XMP in line with the picture written: orientation 1, its width and
// height, its thumbnails made anew (blanked when they cannot be), no pointer
// to an extension (one is never written), and any other picture blanked.
void FitXmpToPicture(std::vector<uint8_t>& xmp, const Image& image, Thumbnails& thumbnails);

// Moves the subject area XMP gives as TurnExifSubjectArea moves EXIF's.
void TurnXmpSubjectArea(std::vector<uint8_t>& xmp, int orientation, int32_t width, int32_t height);

// Photoshop's resources (a JPEG's APP13 after its "Photoshop 3.0" name) with
// their thumbnails made anew, or dropped when they cannot be, and any other
// picture blanked.
void FitPhotoshopResources(std::vector<uint8_t>& resources, Thumbnails& thumbnails);

// Whether the EXIF, XMP or Photoshop's resources hold a thumbnail, which is
// made from the picture as it is written.
bool HoldsThumbnails(const Metadata& metadata);

// Reads a PNG text chunk's "Raw profile type exif" (or xmp, iptc) text, hex
// digits after a line naming the kind and one giving the length, into the
// metadata's EXIF, XMP or IPTC when that is still empty. True when the
// keyword names a raw profile of any kind, read or not: the chunk is not
// kept.
bool ReadRawProfile(const std::string& keyword, const std::string& text, Metadata& metadata);

// The keyword and text of the tEXt chunk that holds IPTC records in a PNG.
extern const char kRawIptcKeyword[];
std::string RawProfileText(const char* kind, const std::vector<uint8_t>& bytes);

}  // namespace vl_dren
