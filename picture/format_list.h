// Every picture format the layer knows, one line each, in the order their
// content is tried: its name in code, the name shown in messages and taken by
// --format, its extensions (lower case, each followed by a space) and how its
// files begin ('?' stands for any byte, '|' parts alternatives; the formats'
// beginnings do not overlap). A format's codec file defines k<Name>Codec; a
// build without the format's library gets a stand-in that refuses it.
#pragma once

#define VL_DREN_PICTURE_FORMATS(FORMAT)                          \
    FORMAT(Bmp, "BMP", "bmp dib ", "BM")                         \
    FORMAT(Png, "PNG", "png ", "\x89PNG\r\n\x1A\n")              \
    FORMAT(Jpeg, "JPEG", "jpg jpeg jpe jfif ", "\xFF\xD8\xFF")   \
    FORMAT(Tiff, "TIFF", "tif tiff ", "II*\0|II+\0|MM\0*|MM\0+") \
    FORMAT(Webp, "WebP", "webp ", "RIFF????WEBP")
