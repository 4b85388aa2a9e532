// PNG, JPEG, TIFF and still GIF in the Windows build, through the system's
// Windows Imaging Component (windowscodecs.dll), so that vl-dren.exe imports
// only system DLLs. Pictures come in as 8-bit grey, 24-bit colour or 32-bit colour
// with alpha, whatever the file held; 16-bit samples and palettes are
// converted. A JPEG's and a PNG's EXIF, XMP, ICC profile and comments are
// kept (see wic_metadata.h), a TIFF's are not. The orientation is applied as
// in the POSIX build.
#include <windows.h>
#include <wincodec.h>

#include <any>
#include <cstring>
#include <vector>

#include "codec.h"
#include "declared_size.h"
#include "exif.h"
#include "formats.h"
#include "gif_index.h"
#include "jpeg_quality.h"
#include "wic_metadata.h"

namespace vl_dren {

namespace {

// Releases a COM interface when it goes out of scope.
template <typename Interface>
struct Held {
    Interface* pointer = nullptr;
    ~Held()
    {
        if (pointer != nullptr) {
            pointer->Release();
        }
    }
    Interface** out() { return &pointer; }
    Interface* operator->() const { return pointer; }
};

// COM on this thread for the time of one read or write (batches run pictures
// on several threads at once).
struct ComScope {
    HRESULT result;
    ComScope() : result(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope()
    {
        if (SUCCEEDED(result)) {
            CoUninitialize();
        }
    }
};

std::string Failed(const char* what, HRESULT result)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return std::string(what) + " (Windows Imaging Component error " + code + ")";
}

// A decoder's failure: "invalid" only where the codec said the data is
// damaged; otherwise the system's codecs may simply not know the layout
// (Wine's, for one, reads no planar or JPEG-compressed TIFF), which is said.
std::string ReadFailed(const char* name, const char* damaged, HRESULT result)
{
    const bool damage = result == WINCODEC_ERR_BADHEADER || result == WINCODEC_ERR_BADIMAGE ||
                        result == WINCODEC_ERR_BADSTREAMDATA || result == WINCODEC_ERR_STREAMREAD ||
                        result == WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    return damage ? Failed(damaged, result)
                  : Failed((std::string("the system's picture codecs cannot read this ") + name + "'s layout or data")
                               .c_str(),
                           result);
}

bool MakeFactory(Held<IWICImagingFactory>& factory, HRESULT& result)
{
    result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(factory.out()));
    return SUCCEEDED(result);
}

// The system's decoder over the file's bytes; the stream must outlive it.
HRESULT OpenDecoder(IWICImagingFactory* factory, std::vector<uint8_t>& file, Held<IWICStream>& stream,
                    Held<IWICBitmapDecoder>& decoder)
{
    HRESULT result = S_OK;
    if (FAILED(result = factory->CreateStream(stream.out())) ||
        FAILED(result = stream->InitializeFromMemory(file.data(), static_cast<DWORD>(file.size())))) {
        return result;
    }
    return factory->CreateDecoderFromStream(stream.pointer, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out());
}

// The EXIF orientation of a JPEG file, found by walking its marker segments
// up to the first scan (the system's metadata readers do not all give it).
int JpegOrientation(const std::vector<uint8_t>& file)
{
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const int marker = file[at + 1];
        const size_t length = static_cast<size_t>(file[at + 2]) << 8 | file[at + 3];
        if (marker == 0xDA || length < 2 || at + 2 + length > file.size()) {
            break;
        }
        const uint8_t* data = file.data() + at + 4;
        if (marker == 0xE1 && length >= 8 && std::memcmp(data, "Exif\0\0", 6) == 0) {
            return ExifOrientation(std::vector<uint8_t>(data + 6, data + length - 2));
        }
        at += 2 + length;
    }
    return 1;
}

// The EXIF orientation of a PNG file, from its eXIf chunk.
int PngOrientation(const std::vector<uint8_t>& file)
{
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const size_t length =
            size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3];
        if (length > file.size() - at - 12 || std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) {
            break;
        }
        if (std::memcmp(file.data() + at + 4, "eXIf", 4) == 0) {
            const auto data = file.begin() + static_cast<std::ptrdiff_t>(at + 8);
            return ExifOrientation(std::vector<uint8_t>(data, data + static_cast<std::ptrdiff_t>(length)));
        }
        at += 12 + length;
    }
    return 1;
}

// The orientation the file gives, as the other build reads it: a JPEG's or
// PNG's EXIF, or a TIFF's tag (its first directory has EXIF's structure).
int FileOrientation(ImageFormat format, const std::vector<uint8_t>& file)
{
    switch (format) {
    case ImageFormat::Jpeg:
        return JpegOrientation(file);
    case ImageFormat::Png:
        return PngOrientation(file);
    case ImageFormat::Tiff:
        return file.size() > 3 && (file[2] == 42 || file[3] == 42) ? ExifOrientation(file) : 1;
    default:
        return 1;
    }
}

// The JPEG codec's record of a JPEG read: the quality its luminance table
// was made with, which a JPEG written from it keeps.
struct WicJpegRecord {
    int quality = 0;
};

// The ICC profile the decoder finds (Wine's gives a PNG's, not a JPEG's).
std::vector<uint8_t> FrameProfile(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame)
{
    Held<IWICColorContext> context;
    UINT count = 0;
    UINT size = 0;
    WICColorContextType type = WICColorContextUninitialized;
    std::vector<uint8_t> profile;
    if (SUCCEEDED(factory->CreateColorContext(context.out())) &&
        SUCCEEDED(frame->GetColorContexts(1, &context.pointer, &count)) && count > 0 &&
        SUCCEEDED(context->GetType(&type)) && type == WICColorContextProfile &&
        SUCCEEDED(context->GetProfileBytes(0, nullptr, &size)) && size > 0) {
        profile.resize(size);
        if (FAILED(context->GetProfileBytes(size, profile.data(), &size))) {
            profile.clear();
        }
    }
    return profile;
}

// What the file carries beside the pixels, as the other build keeps it.
void ReadFileMetadata(ImageFormat format, const std::vector<uint8_t>& file, IWICImagingFactory* factory,
                      IWICBitmapFrameDecode* frame, Metadata& metadata)
{
    if (format == ImageFormat::Jpeg) {
        ReadJpegMetadata(file, metadata);
        int width = 0;
        int height = 0;
        WicJpegRecord record;
        if (JpegSizeAndQuality(file.data(), file.size(), width, height, record.quality) && record.quality > 0) {
            metadata.formatRecord = record;
        }
    } else if (format == ImageFormat::Png) {
        ReadPngMetadata(file, metadata);
        metadata.iccProfile = FrameProfile(factory, frame);
    }
}

std::string ReadWithWic(ImageInput& input, Image& image, ImageFormat format)
{
    const char* name = FormatName(format);
    std::vector<uint8_t> file;
    if (!ReadWholeInput(input, file) || file.size() > 0xFFFFFFFFu) {
        return "cannot read the file";
    }
    // The system's decoder cannot be stopped between the header and the
    // pixels: the size is checked from the file's own header first, so that
    // nothing decodes a picture that is then refused.
    const std::string tooLarge = CheckDeclaredSize(input, format, file.data(), file.size());
    if (!tooLarge.empty()) {
        return tooLarge;
    }
    ComScope com;
    HRESULT result = S_OK;
    Held<IWICImagingFactory> factory;
    Held<IWICStream> stream;
    Held<IWICBitmapDecoder> decoder;
    Held<IWICBitmapFrameDecode> frame;
    if (!MakeFactory(factory, result)) {
        return Failed("the system's picture codecs are not available", result);
    }
    if (FAILED(result = OpenDecoder(factory.pointer, file, stream, decoder)) ||
        FAILED(result = decoder->GetFrame(0, frame.out()))) {
        return ReadFailed(name, (std::string("invalid ") + name).c_str(), result);
    }
    UINT width = 0;
    UINT height = 0;
    WICPixelFormatGUID source{};
    frame->GetSize(&width, &height);
    frame->GetPixelFormat(&source);
    if (IsEqualGUID(source, GUID_WICPixelFormat32bppCMYK) || IsEqualGUID(source, GUID_WICPixelFormat64bppCMYK) ||
        IsEqualGUID(source, GUID_WICPixelFormat40bppCMYKAlpha) ||
        IsEqualGUID(source, GUID_WICPixelFormat80bppCMYKAlpha)) {
        return CmykRefusal(name);  // as the other build refuses it
    }
    std::string problem =
        width == 0 || height == 0 ? "the picture has no pixels" : CheckPictureSize(input, width, height);
    if (!problem.empty()) {
        return problem;
    }
    // Grey stays grey; anything with alpha becomes 8-bit RGBA; the rest BGR in
    // the block the pass takes. Every file goes through 32-bit BGRA, the one
    // form the system's converters make from every other.
    Held<IWICComponentInfo> info;
    Held<IWICPixelFormatInfo2> formatInfo;
    BOOL alpha = FALSE;
    UINT channels = 3;
    if (SUCCEEDED(factory->CreateComponentInfo(source, info.out())) &&
        SUCCEEDED(info->QueryInterface(IID_IWICPixelFormatInfo2, reinterpret_cast<void**>(formatInfo.out())))) {
        formatInfo->SupportsTransparency(&alpha);
        formatInfo->GetChannelCount(&channels);
    }
    const bool indexed =
        IsEqualGUID(source, GUID_WICPixelFormat8bppIndexed) || IsEqualGUID(source, GUID_WICPixelFormat4bppIndexed) ||
        IsEqualGUID(source, GUID_WICPixelFormat2bppIndexed) || IsEqualGUID(source, GUID_WICPixelFormat1bppIndexed);
    if (indexed) {
        // A palette's transparency is told by the palette, not the format.
        Held<IWICPalette> palette;
        BOOL paletteAlpha = FALSE;
        if (SUCCEEDED(factory->CreatePalette(palette.out())) && SUCCEEDED(frame->CopyPalette(palette.pointer)) &&
            SUCCEEDED(palette->HasAlpha(&paletteAlpha))) {
            alpha = paletteAlpha;
        }
    }
    const bool grey = !alpha && channels == 1 && !indexed && !IsEqualGUID(source, GUID_WICPixelFormatBlackWhite);
    const PixelKind kind = alpha ? PixelKind::Rgba : grey ? PixelKind::Grey : PixelKind::Bgr8;
    Held<IWICFormatConverter> converter;
    if (FAILED(result = factory->CreateFormatConverter(converter.out())) ||
        FAILED(result = converter->Initialize(frame.pointer, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                              nullptr, 0, WICBitmapPaletteTypeCustom))) {
        return Failed("the picture's pixels cannot be converted", result);
    }
    if (!AllocateImage(image, static_cast<int32_t>(width), static_cast<int32_t>(height), kind, 8)) {
        return "not enough memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    }
    std::vector<uint8_t> bgra(4 * static_cast<size_t>(width));
    for (UINT y = 0; y < height; ++y) {
        const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(width), 1};
        if (FAILED(result = converter->CopyPixels(&rect, 4 * width, 4 * width, bgra.data()))) {
            return ReadFailed(name, "the picture's data is invalid or truncated", result);
        }
        uint8_t* row = PictureRow(image, static_cast<int32_t>(y));
        for (UINT x = 0; x < width; ++x) {
            const uint8_t* p = bgra.data() + 4 * size_t(x);
            if (kind == PixelKind::Rgba) {
                const uint8_t rgba[4] = {p[2], p[1], p[0], p[3]};
                std::memcpy(row + 4 * size_t(x), rgba, 4);
            } else if (kind == PixelKind::Grey) {
                row[x] = p[0];
            } else {
                std::memcpy(row + 3 * size_t(x), p, 3);
            }
        }
    }
    // Turned upright after reading, as every reader's picture is.
    image.metadata.orientation = FileOrientation(format, file);
    double dpiX = 0;
    double dpiY = 0;
    if (SUCCEEDED(frame->GetResolution(&dpiX, &dpiY)) && dpiX > 0 && dpiY > 0 && dpiX < 1e6 && dpiY < 1e6) {
        image.metadata.xPixelsPerMetre = static_cast<int32_t>(dpiX / 0.0254 + 0.5);
        image.metadata.yPixelsPerMetre = static_cast<int32_t>(dpiY / 0.0254 + 0.5);
    }
    image.metadata.lossy = HasSignature(ImageFormat::Jpeg, file.data(), file.size());
    ReadFileMetadata(format, file, factory.pointer, frame.pointer, image.metadata);
    return "";
}

// One file being encoded into memory: the encoders seek back, which a pipe
// cannot. Start makes the encoder and its one frame; Finish commits them and
// copies the file out.
struct WicEncoding {
    ComScope com;
    Held<IWICImagingFactory> factory;
    Held<IStream> stream;
    Held<IWICBitmapEncoder> encoder;
    Held<IWICBitmapFrameEncode> frame;
    Held<IPropertyBag2> properties;

    std::string Start(const GUID& container)
    {
        HRESULT result = S_OK;
        if (!MakeFactory(factory, result)) {
            return Failed("the system's picture codecs are not available", result);
        }
        if (FAILED(result = CreateStreamOnHGlobal(nullptr, TRUE, stream.out())) ||
            FAILED(result = factory->CreateEncoder(container, nullptr, encoder.out())) ||
            FAILED(result = encoder->Initialize(stream.pointer, WICBitmapEncoderNoCache)) ||
            FAILED(result = encoder->CreateNewFrame(frame.out(), properties.out()))) {
            return Failed("cannot start the encoder", result);
        }
        return "";
    }

    std::string Finish(std::vector<uint8_t>& encoded)
    {
        HRESULT result = S_OK;
        if (FAILED(result = frame->Commit()) || FAILED(result = encoder->Commit())) {
            return Failed("the encoder failed", result);
        }
        HGLOBAL memory = nullptr;
        STATSTG status{};
        if (FAILED(result = GetHGlobalFromStream(stream.pointer, &memory)) ||
            FAILED(result = stream->Stat(&status, STATFLAG_NONAME))) {
            return Failed("the encoded picture cannot be had", result);
        }
        const size_t size = static_cast<size_t>(status.cbSize.QuadPart);
        const auto* bytes = static_cast<const uint8_t*>(GlobalLock(memory));
        if (bytes == nullptr) {
            return "the encoded picture cannot be had";
        }
        encoded.assign(bytes, bytes + size);
        GlobalUnlock(memory);
        return "";
    }
};

// Encodes the picture as PNG, JPEG or TIFF.
std::string EncodeWithWic(const Image& image, const WriteOptions& options, const GUID& container, bool jpeg,
                          std::vector<uint8_t>& encoded)
{
    WicEncoding encoding;
    std::string problem = encoding.Start(container);
    if (!problem.empty()) {
        return problem;
    }
    HRESULT result = S_OK;
    IWICBitmapFrameEncode* const frame = encoding.frame.pointer;
    IPropertyBag2* const properties = encoding.properties.pointer;
    if (jpeg) {
        PROPBAG2 option{};
        option.dwType = PROPBAG2_TYPE_DATA;
        option.vt = VT_R4;
        option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_R4;
        // As the other build: the quality asked for, else a JPEG input's own.
        const auto* record = std::any_cast<WicJpegRecord>(&image.metadata.formatRecord);
        const int quality = options.quality > 0 ? options.quality
                            : record != nullptr ? record->quality
                                                : kDefaultLossyQuality;
        value.fltVal = static_cast<float>(quality) / 100.0f;
        properties->Write(1, &option, &value);
    }
    const bool alpha = !jpeg && HasTranslucentPixels(image);
    const bool grey = IsGrey(image) && !alpha;
    WICPixelFormatGUID format = alpha  ? GUID_WICPixelFormat32bppBGRA
                                : grey ? GUID_WICPixelFormat8bppGray
                                       : GUID_WICPixelFormat24bppBGR;
    const WICPixelFormatGUID asked = format;
    if (FAILED(result = frame->Initialize(properties)) ||
        FAILED(result = frame->SetSize(static_cast<UINT>(image.width), static_cast<UINT>(image.height))) ||
        FAILED(result = frame->SetPixelFormat(&format)) || !IsEqualGUID(format, asked)) {
        return Failed("the encoder does not take the picture's pixels", result);
    }
    if (image.metadata.xPixelsPerMetre > 0 && image.metadata.yPixelsPerMetre > 0) {
        frame->SetResolution(image.metadata.xPixelsPerMetre * 0.0254, image.metadata.yPixelsPerMetre * 0.0254);
    }
    const int channels = alpha ? 4 : grey ? 1 : 3;
    const UINT rowBytes = static_cast<UINT>(image.width) * static_cast<UINT>(channels);
    std::vector<uint8_t> row(4 * static_cast<size_t>(image.width));
    for (int32_t y = 0; y < image.height; ++y) {
        BYTE* pixels = row.data();
        if (image.kind == PixelKind::Bgr8 && channels == 3) {
            pixels = PictureRow(image, y);
        } else if (image.kind == PixelKind::Grey && grey && image.bitDepth == 8) {
            pixels = PictureRow(image, y);
        } else {
            RowAsRgba8(image, y, row.data());
            for (int32_t x = 0; x < image.width; ++x) {
                const uint8_t* rgba = row.data() + 4 * size_t(x);
                const uint8_t pixel[4] = {grey ? rgba[0] : rgba[2], rgba[1], rgba[0], rgba[3]};
                std::memcpy(row.data() + size_t(x) * channels, pixel, static_cast<size_t>(channels));
            }
        }
        if (FAILED(result = frame->WritePixels(1, rowBytes, rowBytes, pixels))) {
            return Failed("the encoder failed", result);
        }
        if (y % 64 == 63) {
            ReportRows(options, y + 1, image.height);
        }
    }
    return encoding.Finish(encoded);
}

// Puts the picture's metadata into the encoded file's bytes.
using AddMetadata = std::vector<uint8_t> (*)(const std::vector<uint8_t>& encoded, const Metadata& metadata);

std::string WriteWithWic(FILE* file, const Image& image, const WriteOptions& options, const GUID& container, bool jpeg,
                         AddMetadata addMetadata)
{
    if (jpeg && HasTranslucentPixels(image)) {
        return "JPEG cannot keep the picture's transparency; write PNG, TIFF or BMP instead";
    }
    std::vector<uint8_t> encoded;
    const std::string problem = EncodeWithWic(image, options, container, jpeg, encoded);
    if (!problem.empty()) {
        return problem;
    }
    if (addMetadata != nullptr) {
        encoded = addMetadata(encoded, image.metadata);
    }
    ReportRows(options, image.height, image.height);
    return std::fwrite(encoded.data(), 1, encoded.size(), file) == encoded.size() ? "" : "write failed";
}

// The first frame's size, from its descriptor past the screen's colour table
// and any extension blocks; false where the file ends before it.
bool GifFirstFrameSize(const std::vector<uint8_t>& file, UINT& width, UINT& height)
{
    size_t at = 13 + ((file[10] & 0x80) != 0 ? 3 * (size_t{2} << (file[10] & 7)) : 0);
    while (at < file.size() && file[at] == 0x21) {
        at += 2;  // the introducer and the label, then sub-blocks to an empty one
        while (at < file.size() && file[at] != 0) {
            at += 1 + size_t{file[at]};
        }
        ++at;
    }
    if (at + 9 >= file.size() || file[at] != 0x2C) {
        return false;
    }
    width = file[at + 5] | UINT{file[at + 6]} << 8;
    height = file[at + 7] | UINT{file[at + 8]} << 8;
    return true;
}

// Only a frame that fills its screen is read: the refusal of one that does not.
std::string FrameNotScreen(UINT width, UINT height, UINT screenWidth, UINT screenHeight)
{
    if (width == screenWidth && height == screenHeight) {
        return "";
    }
    const char* which = width > screenWidth || height > screenHeight ? "larger" : "smaller";
    return std::string("a GIF picture ") + which + " than its screen is not read by this build of vl-dren";
}

// A still GIF as its palette indices and colour table, kept exactly. The
// system's decoder takes the whole file at once, so the screen's and the
// first frame's sizes are checked from the file first; an animation is
// refused rather than read as its first frame.
std::string ReadGif(ImageInput& input, Image& image)
{
    std::vector<uint8_t> file;
    if (!ReadWholeInput(input, file) || file.size() > 0xFFFFFFFFu) {
        return "cannot read the file";
    }
    if (file.size() < 13) {
        return "truncated: the GIF data ends early";
    }
    const UINT screenWidth = file[6] | UINT{file[7]} << 8;
    const UINT screenHeight = file[8] | UINT{file[9]} << 8;
    std::string problem = screenWidth == 0 || screenHeight == 0 ? "the picture has no pixels"
                                                                : CheckPictureSize(input, screenWidth, screenHeight);
    UINT width = 0;
    UINT height = 0;
    if (problem.empty() && GifFirstFrameSize(file, width, height)) {
        problem = FrameNotScreen(width, height, screenWidth, screenHeight);
    }
    if (!problem.empty()) {
        return problem;
    }
    ComScope com;
    HRESULT result = S_OK;
    Held<IWICImagingFactory> factory;
    Held<IWICStream> stream;
    Held<IWICBitmapDecoder> decoder;
    Held<IWICBitmapFrameDecode> frame;
    Held<IWICPalette> palette;
    UINT frames = 0;
    if (!MakeFactory(factory, result)) {
        return Failed("the system's picture codecs are not available", result);
    }
    if (FAILED(result = OpenDecoder(factory.pointer, file, stream, decoder)) ||
        FAILED(result = decoder->GetFrameCount(&frames))) {
        return ReadFailed("GIF", "invalid GIF", result);
    }
    if (frames != 1) {
        return "an animation of " + std::to_string(frames) +
               " frames; this build of vl-dren reads still GIF pictures only";
    }
    if (FAILED(result = decoder->GetFrame(0, frame.out())) || FAILED(result = factory->CreatePalette(palette.out())) ||
        FAILED(result = frame->CopyPalette(palette.pointer))) {
        return ReadFailed("GIF", "invalid GIF", result);
    }
    WICPixelFormatGUID source{};
    frame->GetSize(&width, &height);
    frame->GetPixelFormat(&source);
    if (!IsEqualGUID(source, GUID_WICPixelFormat8bppIndexed)) {
        return Failed("the system's GIF decoder gives no palette indices", result);
    }
    problem = FrameNotScreen(width, height, screenWidth, screenHeight);
    if (!problem.empty()) {
        return problem;
    }
    UINT entries = 0;
    WICColor colours[256];
    if (FAILED(result = palette->GetColors(256, colours, &entries)) || entries == 0) {
        return Failed("invalid GIF: no colour table", result);
    }
    if (!AllocateImage(image, static_cast<int32_t>(width), static_cast<int32_t>(height), PixelKind::Palette, 8)) {
        return "not enough memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    }
    image.palette.resize(4 * size_t{entries});
    for (UINT i = 0; i < entries; ++i) {
        const uint8_t rgba[4] = {static_cast<uint8_t>(colours[i] >> 16), static_cast<uint8_t>(colours[i] >> 8),
                                 static_cast<uint8_t>(colours[i]), static_cast<uint8_t>(colours[i] >> 24)};
        std::memcpy(&image.palette[4 * size_t{i}], rgba, 4);
    }
    for (UINT y = 0; y < height; ++y) {
        const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(width), 1};
        uint8_t* row = PictureRow(image, static_cast<int32_t>(y));
        if (FAILED(result = frame->CopyPixels(&rect, width, width, row))) {
            return ReadFailed("GIF", "the picture's data is invalid or truncated", result);
        }
        for (UINT x = 0; x < width; ++x) {
            if (row[x] >= entries) {
                return "invalid GIF: a pixel uses colour " + std::to_string(row[x]) + " of a table of " +
                       std::to_string(entries);
            }
        }
    }
    return "";
}

// A still picture of at most 256 colours as GIF: a palette picture with its
// own indices and table, any other with a table of its colours.
std::string WriteGif(FILE* file, const Image& image, const WriteOptions& options)
{
    if (image.width > 65535 || image.height > 65535) {
        return "too large for a GIF file (at most 65535 pixels on a side)";
    }
    IndexedFrame indexed;
    std::string problem = IndexFrame(image, {}, kNoTransparentIndex, indexed);
    if (!problem.empty()) {
        return problem;
    }
    WicEncoding encoding;
    problem = encoding.Start(GUID_ContainerFormatGif);
    if (!problem.empty()) {
        return problem;
    }
    HRESULT result = S_OK;
    IWICBitmapFrameEncode* const frame = encoding.frame.pointer;
    Held<IWICPalette> palette;
    std::vector<WICColor> colours(indexed.palette.size() / 4);
    for (size_t i = 0; i < colours.size(); ++i) {
        const uint8_t* rgba = &indexed.palette[4 * i];
        colours[i] = WICColor{rgba[3]} << 24 | WICColor{rgba[0]} << 16 | WICColor{rgba[1]} << 8 | rgba[2];
    }
    WICPixelFormatGUID format = GUID_WICPixelFormat8bppIndexed;
    if (FAILED(result = frame->Initialize(encoding.properties.pointer)) ||
        FAILED(result = frame->SetSize(static_cast<UINT>(image.width), static_cast<UINT>(image.height))) ||
        FAILED(result = frame->SetPixelFormat(&format)) || !IsEqualGUID(format, GUID_WICPixelFormat8bppIndexed) ||
        FAILED(result = encoding.factory->CreatePalette(palette.out())) ||
        FAILED(result = palette->InitializeCustom(colours.data(), static_cast<UINT>(colours.size()))) ||
        FAILED(result = frame->SetPalette(palette.pointer))) {
        return Failed("the system's GIF encoder does not take palette indices", result);
    }
    if (indexed.transparent != kNoTransparentIndex) {
        // GIF tells its transparent entry in the frame's control block,
        // which the encoder writes from the frame's metadata.
        Held<IWICMetadataQueryWriter> metadata;
        PROPVARIANT flag;
        PropVariantInit(&flag);
        flag.vt = VT_BOOL;
        flag.boolVal = VARIANT_TRUE;
        PROPVARIANT entry;
        PropVariantInit(&entry);
        entry.vt = VT_UI1;
        entry.bVal = static_cast<UCHAR>(indexed.transparent);
        if (FAILED(result = frame->GetMetadataQueryWriter(metadata.out())) ||
            FAILED(result = metadata->SetMetadataByName(L"/grctlext/TransparencyFlag", &flag)) ||
            FAILED(result = metadata->SetMetadataByName(L"/grctlext/TransparentColorIndex", &entry))) {
            return Failed("the system's GIF encoder cannot keep transparency; write PNG instead", result);
        }
    }
    const UINT width = static_cast<UINT>(image.width);
    for (int32_t y = 0; y < image.height; ++y) {
        if (FAILED(result = frame->WritePixels(1, width, width, &indexed.indices[size_t(y) * width]))) {
            return Failed("the encoder failed", result);
        }
    }
    std::vector<uint8_t> encoded;
    problem = encoding.Finish(encoded);
    if (!problem.empty()) {
        return problem;
    }
    ReportRows(options, image.height, image.height);
    return std::fwrite(encoded.data(), 1, encoded.size(), file) == encoded.size() ? "" : "write failed";
}

std::string ReadPng(ImageInput& input, Image& image)
{
    return ReadWithWic(input, image, ImageFormat::Png);
}

std::string ReadJpeg(ImageInput& input, Image& image)
{
    return ReadWithWic(input, image, ImageFormat::Jpeg);
}

std::string ReadTiff(ImageInput& input, Image& image)
{
    return ReadWithWic(input, image, ImageFormat::Tiff);
}

std::string WritePng(FILE* file, const Image& image, const WriteOptions& options)
{
    return WriteWithWic(file, image, options, GUID_ContainerFormatPng, false, WithPngMetadata);
}

std::string WriteJpeg(FILE* file, const Image& image, const WriteOptions& options)
{
    return WriteWithWic(file, image, options, GUID_ContainerFormatJpeg, true, WithJpegMetadata);
}

std::string WriteTiff(FILE* file, const Image& image, const WriteOptions& options)
{
    return WriteWithWic(file, image, options, GUID_ContainerFormatTiff, false, nullptr);
}

}  // namespace

bool EncodeJpegThumbnail(const Image& picture, int quality, std::vector<uint8_t>& file)
{
    WriteOptions options;
    options.quality = quality;
    return EncodeWithWic(picture, options, GUID_ContainerFormatJpeg, true, file).empty();
}

const FormatCodec kPngCodec{ReadPng, WritePng};
const FormatCodec kJpegCodec{ReadJpeg, WriteJpeg};
const FormatCodec kTiffCodec{ReadTiff, WriteTiff};
const FormatCodec kGifCodec{ReadGif, WriteGif};

}  // namespace vl_dren
