// The one place where a picture just read is turned as its file says it is
// shown, whatever the format, so that the pass walks the picture the user
// sees and every writer stores it as shown.
#include <utility>

#include "exif.h"
#include "metadata_pictures.h"
#include "picture.h"

namespace vl_dren {

namespace {

// The format's own orientation field, else its EXIF's.
int OrientationOf(const Metadata& metadata)
{
    return metadata.orientation != 0 ? metadata.orientation : ExifOrientation(metadata.exif);
}

bool Turns(int orientation)
{
    return orientation >= 2 && orientation <= 8;
}

}  // namespace

std::string ShowUpright(Image& image)
{
    Metadata& metadata = image.metadata;
    const int orientation = OrientationOf(metadata);
    metadata.orientation = 0;
    if (!Turns(orientation)) {
        UprightExif(metadata.exif, 1);  // a tag out of range says 1 from now on
        return "";
    }
    TurnExifSubjectArea(metadata.exif, orientation, image.width, image.height);
    TurnXmpSubjectArea(metadata.xmp, orientation, image.width, image.height);
    if (!OrientPicture(image, orientation)) {
        return "not enough memory to turn the picture as its orientation says";
    }
    if (SwapsSides(orientation)) {
        std::swap(metadata.xPixelsPerMetre, metadata.yPixelsPerMetre);
    }
    UprightExif(metadata.exif, orientation);
    return "";
}

bool WritableBeforeItsPixels(const Image& image)
{
    return !Turns(OrientationOf(image.metadata)) && !HoldsThumbnails(image.metadata);
}

}  // namespace vl_dren
