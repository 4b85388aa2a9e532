// The prefixes that tell a JPEG's APP1, APP2 and APP13 segments apart.
#pragma once

#include <cstddef>

namespace vl_dren {

constexpr char kExifPrefix[] = "Exif\0";  // six bytes with its terminating NUL
constexpr size_t kExifPrefixSize = 6;
constexpr char kXmpPrefix[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL, 29 bytes
constexpr size_t kXmpPrefixSize = sizeof kXmpPrefix;
constexpr char kPhotoshopPrefix[] = "Photoshop 3.0";  // with its NUL, then Photoshop's resources
constexpr char kIccPrefix[] = "ICC_PROFILE";          // with its NUL, then the chunk's number and the count
constexpr size_t kIccPrefixSize = sizeof kIccPrefix;

}  // namespace vl_dren
