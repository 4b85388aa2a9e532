// Reads and edits EXIF's TIFF structure in place, checking every offset
// against the data's length; a malformed part is left as it is.
#include "exif.h"

#include <algorithm>
#include <utility>

namespace vl_dren {

namespace {

// Walks the two chained directories of an EXIF block and the camera directory the first one points
// to, then reads or overwrites single values where they lie. The Tiff wrapper holds the caller's
// vector by reference, and its directory reader passes on only entries whose values lie wholly
// inside the data, so the unchecked getters and setters rely on that filter. Positions are kept as
// indexes into the vector, not pointers, and so outlast its growth. A caller that needs the stored
// orientation must read it before UprightExif resets it to 1.
constexpr uint16_t kImageWidthTag = 0x0100;
constexpr uint16_t kImageLengthTag = 0x0101;
constexpr uint16_t kStripOffsetsTag = 0x0111;
constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kStripByteCountsTag = 0x0117;
constexpr uint16_t kXResolutionTag = 0x011A;
constexpr uint16_t kYResolutionTag = 0x011B;
constexpr uint16_t kThumbnailOffsetTag = 0x0201;
constexpr uint16_t kThumbnailLengthTag = 0x0202;
constexpr uint16_t kExifDirectoryTag = 0x8769;
constexpr uint16_t kSubjectAreaTag = 0x9214;
constexpr uint16_t kPixelXDimensionTag = 0xA002;
constexpr uint16_t kPixelYDimensionTag = 0xA003;
constexpr uint16_t kFocalPlaneXResolutionTag = 0xA20E;
constexpr uint16_t kFocalPlaneYResolutionTag = 0xA20F;
// Number and SetNumber handle just these two types; an entry of another type reads as 0 and is not
// written.
constexpr uint16_t kShortType = 3;
constexpr uint16_t kLongType = 4;

// Kept only for entries that passed Directory's checks, so count is at least 1 and the whole value
// can be read at valueAt.
struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    size_t valueAt = 0;  // where the value lies: in the entry, or where it points
};

// Bytes per element, indexed by the TIFF type code: 3 gives 2, 4 gives 4. A code of 0 or beyond
// the table gives 0, which makes Directory drop the entry, since its extent cannot be known.
size_t TypeSize(uint16_t type)
{
    static const size_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < sizeof kSizes / sizeof kSizes[0] ? kSizes[type] : 0;
}

// The data with its byte order, read and written through checked offsets.
struct Tiff {
    std::vector<uint8_t>& data;
    bool big = false;
    bool valid = false;

    explicit Tiff(std::vector<uint8_t>& bytes) : data(bytes)
    {
        // Eight bytes are needed before anything else is read: the byte-order mark in front and
        // the first directory's offset in bytes 4 to 7.
        big = data.size() >= 8 && data[0] == 'M' && data[1] == 'M';
        valid = data.size() >= 8 && (big || (data[0] == 'I' && data[1] == 'I'));
    }
    // Compares against the space left after at instead of adding at and size, so a huge offset or
    // size cannot wrap round and pass.
    bool Fits(uint64_t at, uint64_t size) const { return at <= data.size() && size <= data.size() - at; }
    uint16_t Get16(size_t at) const
    {
        // Does no bounds check; callers pass positions already covered by Fits. The bytes 01 02
        // read as 258 in big order and 513 in little.
        return static_cast<uint16_t>(big ? data[at] << 8 | data[at + 1] : data[at] | data[at + 1] << 8);
    }
    uint32_t Get32(size_t at) const
    {
        return big ? uint32_t{Get16(at)} << 16 | Get16(at + 2) : uint32_t{Get16(at + 2)} << 16 | Get16(at);
    }
    void Put16(size_t at, uint16_t value)
    {
        data[at] = static_cast<uint8_t>(big ? value >> 8 : value);
        data[at + 1] = static_cast<uint8_t>(big ? value : value >> 8);
    }
    void Put32(size_t at, uint32_t value)
    {
        // The low half goes last in big order and first in little; Put16 then orders the bytes
        // within each half.
        Put16(at + (big ? 2 : 0), static_cast<uint16_t>(value));
        Put16(at + (big ? 0 : 2), static_cast<uint16_t>(value >> 16));
    }
    // A SHORT or LONG entry's first value.
    uint32_t Number(const Entry& entry) const
    {
        return entry.type == kShortType ? Get16(entry.valueAt) : entry.type == kLongType ? Get32(entry.valueAt) : 0;
    }
    // Where the directory's link to the next lies, and its entries; false when
    // it does not fit in the data.
    bool Directory(uint64_t at, std::vector<Entry>& entries, size_t& linkAt) const
    {
        entries.clear();
        // An offset below 8 would lay the directory over the header.
        if (at < 8 || !Fits(at, 2)) {
            return false;
        }
        const uint16_t count = Get16(static_cast<size_t>(at));
        // Checks the two-byte count, the 12-byte entries and the four-byte link together, so the
        // loop and later reads of the link need no further checks. With 3 entries at offset 8, the
        // entries start at 10, 22 and 34 and the link at 46.
        if (!Fits(at + 2, 12 * uint64_t{count} + 4)) {
            return false;
        }
        for (uint16_t i = 0; i < count; ++i) {
            const size_t place = static_cast<size_t>(at) + 2 + 12 * size_t{i};
            Entry entry;
            entry.tag = Get16(place);
            entry.type = Get16(place + 2);
            entry.count = Get32(place + 4);
            // Multiplied in 64 bits, as a 32-bit count times 8 can exceed 32 bits.
            const uint64_t bytes = TypeSize(entry.type) * uint64_t{entry.count};
            // A value of up to four bytes sits in the entry itself, from its first byte in either
            // byte order, so one SHORT is read at place + 8. Anything longer is stored elsewhere
            // and those four bytes hold its offset.
            entry.valueAt = bytes <= 4 ? place + 8 : Get32(place + 8);
            // A bad entry is skipped alone and its neighbours stay usable; linkAt counts from the
            // stored count, not from the entries kept.
            if (bytes > 0 && Fits(entry.valueAt, bytes)) {
                entries.push_back(entry);
            }
        }
        linkAt = static_cast<size_t>(at) + 2 + 12 * size_t{count};
        return true;
    }
    // The first directory (the main picture's); false when there is none.
    bool First(std::vector<Entry>& entries, size_t& linkAt) const
    {
        // The valid test must come first, because Get32(4) needs the eight bytes it guarantees.
        return valid && Directory(Get32(4), entries, linkAt);
    }
    // The second directory (the thumbnail's) after the first's link.
    bool Second(size_t firstLinkAt, std::vector<Entry>& entries, size_t& linkAt) const
    {
        // firstLinkAt must come from a successful Directory call, which has checked the link's
        // four bytes. A link of 0 ends the chain.
        const uint32_t at = Get32(firstLinkAt);
        return at != 0 && Directory(at, entries, linkAt);
    }
    // The directory of camera fields the first one points to.
    bool Camera(const std::vector<Entry>& first, std::vector<Entry>& entries) const
    {
        size_t linkAt = 0;
        for (const Entry& entry : first) {
            if (entry.tag == kExifDirectoryTag && entry.type == kLongType) {
                return Directory(Get32(entry.valueAt), entries, linkAt);
            }
        }
        return false;
    }
    // Swaps the values of two tags of the same type and size.
    void SwapValues(const std::vector<Entry>& entries, uint16_t a, uint16_t b)
    {
        const Entry* first = nullptr;
        const Entry* second = nullptr;
        for (const Entry& entry : entries) {
            first = entry.tag == a ? &entry : first;
            second = entry.tag == b ? &entry : second;
        }
        // Unequal types or counts would make the exchange spill past the shorter value, so such a
        // pair is left alone, as is a tag without its partner.
        if (first != nullptr && second != nullptr && first->type == second->type && first->count == second->count) {
            const size_t bytes = TypeSize(first->type) * first->count;
            std::swap_ranges(data.begin() + static_cast<std::ptrdiff_t>(first->valueAt),
                             data.begin() + static_cast<std::ptrdiff_t>(first->valueAt + bytes),
                             data.begin() + static_cast<std::ptrdiff_t>(second->valueAt));
        }
    }
    void SetNumber(const std::vector<Entry>& entries, uint16_t tag, uint32_t value)
    {
        for (const Entry& entry : entries) {
            // A value above 65535 leaves a SHORT field as it was, since truncating it would store
            // a wrong number. No entry is added when the tag is absent.
            if (entry.tag == tag && entry.type == kShortType && value <= 0xFFFF) {
                Put16(entry.valueAt, static_cast<uint16_t>(value));
            } else if (entry.tag == tag && entry.type == kLongType) {
                Put32(entry.valueAt, value);
            }
        }
    }
    void Clear(uint64_t at, uint64_t size)
    {
        if (Fits(at, size)) {
            std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(at), static_cast<size_t>(size), uint8_t{0});
        }
    }
};

const Entry* Find(const std::vector<Entry>& entries, uint16_t tag)
{
    for (const Entry& entry : entries) {
        if (entry.tag == tag) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

// Gives 1, the upright orientation, when the data, the directory or the tag is missing, and when
// the stored value lies outside 1 to 8.
int ExifOrientation(const std::vector<uint8_t>& exif)
{
    // Tiff wants a mutable vector, so the const is cast away; calling any of its writing methods
    // here would change the caller's const data.
    Tiff tiff(const_cast<std::vector<uint8_t>&>(exif));  // only read
    std::vector<Entry> first;
    size_t linkAt = 0;
    if (!tiff.First(first, linkAt)) {
        return 1;
    }
    const Entry* orientation = Find(first, kOrientationTag);
    const uint32_t value = orientation != nullptr ? tiff.Number(*orientation) : 1;
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

// The orientation is the one the pixels were stored with, passed in by the caller, since the tag
// itself is overwritten here.
void UprightExif(std::vector<uint8_t>& exif, int orientation)
{
    Tiff tiff(exif);
    std::vector<Entry> first;
    size_t linkAt = 0;
    if (!tiff.First(first, linkAt)) {
        return;
    }
    tiff.SetNumber(first, kOrientationTag, 1);
    // Only orientations 5 to 8 exchange rows and columns, so only they need horizontal and
    // vertical resolutions exchanged.
    if (orientation < 5 || orientation > 8) {
        return;
    }
    tiff.SwapValues(first, kXResolutionTag, kYResolutionTag);
    std::vector<Entry> camera;
    if (tiff.Camera(first, camera)) {
        tiff.SwapValues(camera, kFocalPlaneXResolutionTag, kFocalPlaneYResolutionTag);
    }
    std::vector<Entry> second;
    size_t secondLinkAt = 0;
    if (tiff.Second(linkAt, second, secondLinkAt)) {
        tiff.SwapValues(second, kXResolutionTag, kYResolutionTag);
    }
}

// Maps a point, circle or rectangle (2, 3 or 4 values) from the stored picture to the upright one.
// The width and height are those before turning; other sizes or orientations return the area
// unchanged.
std::vector<uint32_t> TurnedSubjectArea(const std::vector<uint32_t>& area, int orientation, int32_t width,
                                        int32_t height)
{
    if (area.size() < 2 || area.size() > 4 || orientation < 2 || orientation > 8) {
        return area;
    }
    const int64_t x = area[0];
    const int64_t y = area[1];
    // A point beyond the edge is held at 0, as a negative distance would become a huge unsigned
    // number.
    const int64_t right = std::max<int64_t>(0, width - 1 - x);
    const int64_t bottom = std::max<int64_t>(0, height - 1 - y);
    // Indexed by orientation, with row 0 as filler. For a 100 x 50 picture at orientation 6, the
    // point (10, 20) has bottom 29 and moves to (29, 10).
    const int64_t turned[9][2] = {{x, y}, {x, y},      {right, y},      {right, bottom}, {x, bottom},
                                  {y, x}, {bottom, x}, {bottom, right}, {y, right}};
    std::vector<uint32_t> moved = area;
    moved[0] = static_cast<uint32_t>(turned[orientation][0]);
    moved[1] = static_cast<uint32_t>(turned[orientation][1]);
    // A rectangle's last two values are its width and height, which trade places on a quarter
    // turn; a circle's diameter does not change.
    if (area.size() == 4 && orientation >= 5) {
        std::swap(moved[2], moved[3]);
    }
    return moved;
}

void TurnExifSubjectArea(std::vector<uint8_t>& exif, int orientation, int32_t width, int32_t height)
{
    Tiff tiff(exif);
    std::vector<Entry> first;
    std::vector<Entry> camera;
    size_t linkAt = 0;
    if (!tiff.First(first, linkAt) || !tiff.Camera(first, camera)) {
        return;
    }
    const Entry* area = Find(camera, kSubjectAreaTag);
    if (area == nullptr || area->type != kShortType) {
        return;
    }
    std::vector<uint32_t> values;
    // At most four values are taken, and as many are written back, so the writes stay inside the
    // field.
    for (uint32_t i = 0; i < area->count && i < 4; ++i) {
        values.push_back(tiff.Get16(area->valueAt + 2 * i));
    }
    const std::vector<uint32_t> moved = TurnedSubjectArea(values, orientation, width, height);
    for (size_t i = 0; i < moved.size(); ++i) {
        tiff.Put16(area->valueAt + 2 * i, static_cast<uint16_t>(std::min<uint32_t>(moved[i], 0xFFFF)));
    }
}

void SetExifDimensions(std::vector<uint8_t>& exif, int32_t width, int32_t height)
{
    Tiff tiff(exif);
    std::vector<Entry> first;
    size_t linkAt = 0;
    if (!tiff.First(first, linkAt)) {
        return;
    }
    tiff.SetNumber(first, kImageWidthTag, static_cast<uint32_t>(width));
    tiff.SetNumber(first, kImageLengthTag, static_cast<uint32_t>(height));
    std::vector<Entry> camera;
    if (tiff.Camera(first, camera)) {
        tiff.SetNumber(camera, kPixelXDimensionTag, static_cast<uint32_t>(width));
        tiff.SetNumber(camera, kPixelYDimensionTag, static_cast<uint32_t>(height));
    }
}

// The result's present tells that a second directory exists; offset and size are filled in only
// when its JPEG lies within the data.
ExifThumbnail FindExifThumbnail(const std::vector<uint8_t>& exif)
{
    Tiff tiff(const_cast<std::vector<uint8_t>&>(exif));  // only read
    std::vector<Entry> first;
    std::vector<Entry> second;
    size_t linkAt = 0;
    size_t secondLinkAt = 0;
    ExifThumbnail thumbnail;
    if (!tiff.First(first, linkAt) || !tiff.Second(linkAt, second, secondLinkAt)) {
        return thumbnail;
    }
    thumbnail.present = true;
    const Entry* offset = Find(second, kThumbnailOffsetTag);
    const Entry* length = Find(second, kThumbnailLengthTag);
    if (offset != nullptr && length != nullptr) {
        const uint32_t at = tiff.Number(*offset);
        const uint32_t size = tiff.Number(*length);
        if (size > 0 && tiff.Fits(at, size)) {
            thumbnail.offset = at;
            thumbnail.size = size;
        }
    }
    return thumbnail;
}

// An empty jpeg removes the thumbnail by unlinking its directory.
void ReplaceExifThumbnail(std::vector<uint8_t>& exif, const std::vector<uint8_t>& jpeg)
{
    Tiff tiff(exif);
    std::vector<Entry> first;
    std::vector<Entry> second;
    size_t linkAt = 0;
    size_t secondLinkAt = 0;
    if (!tiff.First(first, linkAt) || !tiff.Second(linkAt, second, secondLinkAt)) {
        return;
    }
    // Clear whatever the directory points to as the thumbnail's pixels: a
    // JPEG file, or uncompressed strips.
    const ExifThumbnail old = FindExifThumbnail(exif);
    tiff.Clear(old.offset, old.size);
    const Entry* strips = Find(second, kStripOffsetsTag);
    const Entry* counts = Find(second, kStripByteCountsTag);
    // With equal counts, each strip offset has its own length and neither array is read past its
    // end.
    if (strips != nullptr && counts != nullptr && strips->count == counts->count) {
        const size_t step = TypeSize(strips->type);
        const size_t countStep = TypeSize(counts->type);
        for (uint32_t i = 0; i < strips->count; ++i) {
            // A copied entry moved along the array lets Number read one element: for LONG offsets
            // stored at 100, the third is read at 108.
            Entry one = *strips;
            one.valueAt = strips->valueAt + step * i;
            Entry size = *counts;
            size.valueAt = counts->valueAt + countStep * i;
            tiff.Clear(tiff.Number(one), tiff.Number(size));
        }
    }
    const Entry* offset = Find(second, kThumbnailOffsetTag);
    const Entry* length = Find(second, kThumbnailLengthTag);
    const size_t offsetAt = offset != nullptr ? offset->valueAt : 0;
    const size_t lengthAt = length != nullptr ? length->valueAt : 0;
    // The new offset and length are written into the existing fields, so both must be present and
    // LONG.
    const bool replaceable = !jpeg.empty() && old.size > 0 && offset != nullptr && length != nullptr &&
                             offset->type == kLongType && length->type == kLongType;
    // The old thumbnail's place is dropped when it was the end, as it usually is.
    if (old.size > 0 && old.offset + old.size == exif.size() && old.offset > secondLinkAt) {
        exif.resize(old.offset);
    }
    if (!replaceable) {
        tiff.Put32(linkAt, 0);  // the thumbnail's directory is unlinked
        return;
    }
    // Taken after any shrinking, so the new JPEG starts where the old one did if that was dropped,
    // and otherwise after all existing data.
    const size_t at = exif.size();
    exif.insert(exif.end(), jpeg.begin(), jpeg.end());
    tiff.Put32(offsetAt, static_cast<uint32_t>(at));
    tiff.Put32(lengthAt, static_cast<uint32_t>(jpeg.size()));
}

}  // namespace vl_dren
