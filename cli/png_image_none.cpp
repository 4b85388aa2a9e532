// PNG in a build without libpng: refused with a clear reason.
#include "png_image.h"

bool PngSupported()
{
    return false;
}

std::string ReadPng(ImageInput&, Image&)
{
    return kPngUnsupported;
}

std::string WritePng(FILE*, const Image&, WorkProgress)
{
    return kPngUnsupported;
}
