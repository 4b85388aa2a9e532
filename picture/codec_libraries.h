// libheif, libjxl and libtiff, opened when a HEIF, JPEG XL or TIFF picture is
// first read or written rather than when the process starts. Linked in, they
// and the libraries they bring (x265, de265, dav1d, aom, brotli, highway,
// lcms2; libtiff's zstd, lzma, Lerc and jbig) cost every vl-dren process some
// 12 ms of loading and static set-up before main(), libtiff's alone 0.3 to
// 0.9 ms, while most commands never touch them.
//
// Each library's functions are one list of names below: the table of typed
// pointers (the declarations' own types, so every call is checked as a
// direct call would be) and the names looked up in the library both come
// from it. A function the codec files call that is missing from the list
// fails to link, since the libraries are not linked.
#pragma once

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>
#include <libheif/heif.h>
#include <tiffio.h>

#include <string>

namespace vl_dren {

#define VL_DREN_HEIF_FUNCTIONS(FUNCTION)                       \
    FUNCTION(heif_main_brand)                                  \
    FUNCTION(heif_has_compatible_brand)                        \
    FUNCTION(heif_context_alloc)                               \
    FUNCTION(heif_context_free)                                \
    FUNCTION(heif_context_read_from_memory_without_copy)       \
    FUNCTION(heif_context_get_primary_image_handle)            \
    FUNCTION(heif_context_get_encoder_for_format)              \
    FUNCTION(heif_context_encode_image)                        \
    FUNCTION(heif_context_encode_thumbnail)                    \
    FUNCTION(heif_context_add_exif_metadata)                   \
    FUNCTION(heif_context_add_XMP_metadata)                    \
    FUNCTION(heif_context_write)                               \
    FUNCTION(heif_image_handle_release)                        \
    FUNCTION(heif_image_handle_get_width)                      \
    FUNCTION(heif_image_handle_get_height)                     \
    FUNCTION(heif_image_handle_has_alpha_channel)              \
    FUNCTION(heif_image_handle_get_number_of_metadata_blocks)  \
    FUNCTION(heif_image_handle_get_list_of_metadata_block_IDs) \
    FUNCTION(heif_image_handle_get_metadata_content_type)      \
    FUNCTION(heif_image_handle_get_metadata_size)              \
    FUNCTION(heif_image_handle_get_metadata)                   \
    FUNCTION(heif_image_handle_get_number_of_thumbnails)       \
    FUNCTION(heif_image_handle_get_list_of_thumbnail_IDs)      \
    FUNCTION(heif_image_handle_get_thumbnail)                  \
    FUNCTION(heif_image_handle_get_raw_color_profile_size)     \
    FUNCTION(heif_image_handle_get_raw_color_profile)          \
    FUNCTION(heif_image_handle_get_nclx_color_profile)         \
    FUNCTION(heif_nclx_color_profile_free)                     \
    FUNCTION(heif_encoding_options_alloc)                      \
    FUNCTION(heif_encoding_options_free)                       \
    FUNCTION(heif_decoding_options_alloc)                      \
    FUNCTION(heif_decoding_options_free)                       \
    FUNCTION(heif_decode_image)                                \
    FUNCTION(heif_image_create)                                \
    FUNCTION(heif_image_release)                               \
    FUNCTION(heif_image_add_plane)                             \
    FUNCTION(heif_image_get_plane)                             \
    FUNCTION(heif_image_get_plane_readonly)                    \
    FUNCTION(heif_image_get_primary_width)                     \
    FUNCTION(heif_image_get_primary_height)                    \
    FUNCTION(heif_image_set_raw_color_profile)                 \
    FUNCTION(heif_image_set_nclx_color_profile)                \
    FUNCTION(heif_encoder_release)                             \
    FUNCTION(heif_encoder_set_lossy_quality)                   \
    FUNCTION(heif_encoder_set_parameter_integer)               \
    FUNCTION(heif_encoder_set_parameter_string)

#define VL_DREN_JXL_FUNCTIONS(FUNCTION)          \
    FUNCTION(JxlColorEncodingSetToSRGB)          \
    FUNCTION(JxlDecoderCreate)                   \
    FUNCTION(JxlDecoderDestroy)                  \
    FUNCTION(JxlDecoderSubscribeEvents)          \
    FUNCTION(JxlDecoderSetParallelRunner)        \
    FUNCTION(JxlDecoderSetDecompressBoxes)       \
    FUNCTION(JxlDecoderSetUnpremultiplyAlpha)    \
    FUNCTION(JxlDecoderSetInput)                 \
    FUNCTION(JxlDecoderCloseInput)               \
    FUNCTION(JxlDecoderProcessInput)             \
    FUNCTION(JxlDecoderGetBasicInfo)             \
    FUNCTION(JxlDecoderGetColorAsEncodedProfile) \
    FUNCTION(JxlDecoderSetPreferredColorProfile) \
    FUNCTION(JxlDecoderGetICCProfileSize)        \
    FUNCTION(JxlDecoderGetColorAsICCProfile)     \
    FUNCTION(JxlDecoderImageOutBufferSize)       \
    FUNCTION(JxlDecoderSetImageOutBuffer)        \
    FUNCTION(JxlDecoderGetBoxType)               \
    FUNCTION(JxlDecoderSetBoxBuffer)             \
    FUNCTION(JxlDecoderReleaseBoxBuffer)         \
    FUNCTION(JxlDecoderSetJPEGBuffer)            \
    FUNCTION(JxlDecoderReleaseJPEGBuffer)        \
    FUNCTION(JxlEncoderCreate)                   \
    FUNCTION(JxlEncoderDestroy)                  \
    FUNCTION(JxlEncoderSetParallelRunner)        \
    FUNCTION(JxlEncoderInitBasicInfo)            \
    FUNCTION(JxlEncoderSetBasicInfo)             \
    FUNCTION(JxlEncoderSetICCProfile)            \
    FUNCTION(JxlEncoderSetColorEncoding)         \
    FUNCTION(JxlEncoderUseBoxes)                 \
    FUNCTION(JxlEncoderAddBox)                   \
    FUNCTION(JxlEncoderCloseBoxes)               \
    FUNCTION(JxlEncoderFrameSettingsCreate)      \
    FUNCTION(JxlEncoderSetFrameLossless)         \
    FUNCTION(JxlEncoderFrameSettingsSetOption)   \
    FUNCTION(JxlEncoderSetFrameDistance)         \
    FUNCTION(JxlEncoderAddImageFrame)            \
    FUNCTION(JxlEncoderCloseInput)               \
    FUNCTION(JxlEncoderProcessOutput)

// libjxl's thread pool is a library of its own.
#define VL_DREN_JXL_THREADS_FUNCTIONS(FUNCTION) \
    FUNCTION(JxlThreadParallelRunner)           \
    FUNCTION(JxlThreadParallelRunnerCreate)     \
    FUNCTION(JxlThreadParallelRunnerDestroy)    \
    FUNCTION(JxlThreadParallelRunnerDefaultNumWorkerThreads)

#define VL_DREN_TIFF_FUNCTIONS(FUNCTION) \
    FUNCTION(TIFFSetErrorHandler)        \
    FUNCTION(TIFFSetWarningHandler)      \
    FUNCTION(TIFFClientOpen)             \
    FUNCTION(TIFFClose)                  \
    FUNCTION(TIFFCleanup)                \
    FUNCTION(TIFFGetField)               \
    FUNCTION(TIFFGetFieldDefaulted)      \
    FUNCTION(TIFFSetField)               \
    FUNCTION(TIFFIsTiled)                \
    FUNCTION(TIFFReadDirectory)          \
    FUNCTION(TIFFScanlineSize)           \
    FUNCTION(TIFFTileRowSize)            \
    FUNCTION(TIFFTileSize)               \
    FUNCTION(TIFFTileSize64)             \
    FUNCTION(TIFFStripSize64)            \
    FUNCTION(TIFFNumberOfStrips)         \
    FUNCTION(TIFFReadScanline)           \
    FUNCTION(TIFFReadTile)               \
    FUNCTION(TIFFReadRawTile)            \
    FUNCTION(TIFFReadRawStrip)           \
    FUNCTION(TIFFReadRGBAImageOriented)  \
    FUNCTION(TIFFWriteEncodedStrip)      \
    FUNCTION(TIFFWriteRawStrip)          \
    FUNCTION(TIFFGetStrileOffset)        \
    FUNCTION(TIFFGetStrileByteCount)

#define VL_DREN_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;

// Each table is filled at its first use, once for the process and from any
// thread, and the libraries stay open until the process ends. Where one
// cannot be opened, or lacks a function, problem says so in one line (the
// library's name and the dynamic loader's words) and every pointer is null.
struct HeifLibrary {
    VL_DREN_HEIF_FUNCTIONS(VL_DREN_FUNCTION_POINTER)
    std::string problem;
};

struct JxlLibrary {
    VL_DREN_JXL_FUNCTIONS(VL_DREN_FUNCTION_POINTER)
    VL_DREN_JXL_THREADS_FUNCTIONS(VL_DREN_FUNCTION_POINTER)
    std::string problem;
};

struct TiffLibrary {
    VL_DREN_TIFF_FUNCTIONS(VL_DREN_FUNCTION_POINTER)
    std::string problem;
};

#undef VL_DREN_FUNCTION_POINTER

const HeifLibrary& Heif();
const JxlLibrary& Jxl();
const TiffLibrary& Tiff();

}  // namespace vl_dren
