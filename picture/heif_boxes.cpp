/*
 * Walks the nested boxes of a HEIF file held in memory and collects what the items of its meta box
 * declare, without decoding pixels. Two entry points share the readers at the top: one adds up how
 * many pixels a decode would produce and rejects impossible derivations, the other picks out one
 * coded picture with its configuration and first bytes. Both gather item types, locations and
 * properties into maps keyed by item number, and join them only after the whole meta box has been
 * read, because its boxes may come in differing orders. The ranges point into the caller's buffer,
 * which has to outlive them.
 */
#include "heif_boxes.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace vl_dren {

namespace {

// Big-endian reads bounded by a range of the file; a read past its end marks
// the range damaged and gives 0.
struct Range {
    const uint8_t* data;
    size_t size;
    // Offset of the next unread byte. It may be set past size from outside, so Read compares it
    // with size before subtracting.
    size_t at = 0;
    // Once set it stays set, so a run of reads can be made first and the flag tested once at the
    // end.
    bool damaged = false;

    uint64_t Read(size_t bytes)
    {
        // Testing at before the subtraction keeps size - at from wrapping. With size 10 and at 8,
        // a read of 4 fails, since only 2 bytes are left, and moves at to the end.
        if (at > size || bytes > size - at) {
            damaged = true;
            at = size;
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i) {
            // Asking for 0 bytes skips the loop and gives 0, which the optional fields of iloc
            // rely on. Past 8 bytes, the earliest ones are shifted out.
            value = value << 8 | data[at + i];
        }
        at += bytes;
        return value;
    }
};

struct Box {
    // Four characters and a closing zero, so that strcmp works on it.
    char type[5] = {};
    Range body{nullptr, 0};
};

// The next box of the range, false at its end or where the box is damaged.
bool NextBox(Range& range, Box& box, bool& damaged)
{
    // The box is left as it was when the range runs out, so after a loop the caller still sees the
    // last box read.
    if (range.at >= range.size) {
        return false;
    }
    const size_t start = range.at;
    uint64_t length = range.Read(4);
    const uint64_t type = range.Read(4);
    // A length of 1 means that the real one follows in 64 bits, making the header 16 bytes instead
    // of 8; 0 means that the box runs to the end of its range.
    if (length == 1) {
        length = range.Read(8);
    } else if (length == 0) {
        length = range.size - start;
    }
    const size_t header = range.at - start;
    // The length counts the header too, so one below it is damage. Because the header takes at
    // least 8 bytes, this also guarantees that each successful call moves the range forward and
    // that loops over boxes end.
    if (range.damaged || length < header || length > range.size - start) {
        damaged = true;
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        box.type[i] = static_cast<char>(type >> (24 - 8 * i));
    }
    box.body = Range{range.data + range.at, static_cast<size_t>(length - header)};
    // Moves past the whole box, whatever the caller reads of its body. A box at 100 with length 24
    // has its body at 108 to 124, and the next box starts at 124.
    range.at = start + static_cast<size_t>(length);
    return true;
}

struct Extent {
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct Location {
    int method = 0;  // 0: in the file; 1: in the meta box's idat
    std::vector<Extent> extents;
};

// Fills the map from item number to the places of its data; a number listed twice keeps its last
// entry. The range is a copy, so the caller's own position does not move.
void ReadLocations(Range iloc, std::map<uint32_t, Location>& locations)
{
    const uint64_t version = iloc.Read(1);
    iloc.Read(3);
    // Four field widths in bytes, packed four bits each. 0x4480 gives offsets of 4 bytes, lengths
    // of 4, bases of 8 and no extent index; before version 1 the last four bits are not used.
    const uint64_t sizes = iloc.Read(2);
    const size_t offsetSize = sizes >> 12 & 15;
    const size_t lengthSize = sizes >> 8 & 15;
    const size_t baseSize = sizes >> 4 & 15;
    const size_t indexSize = version >= 1 ? sizes & 15 : 0;
    const uint64_t count = iloc.Read(version < 2 ? 2 : 4);
    // The count comes from the file and can be huge, so the loop also stops at the first read past
    // the end.
    for (uint64_t i = 0; i < count && !iloc.damaged; ++i) {
        const uint32_t id = static_cast<uint32_t>(iloc.Read(version < 2 ? 2 : 4));
        Location location;
        if (version >= 1) {
            location.method = static_cast<int>(iloc.Read(2) & 15);
        }
        iloc.Read(2);
        const uint64_t base = iloc.Read(baseSize);
        const uint64_t extents = iloc.Read(2);
        for (uint64_t e = 0; e < extents && !iloc.damaged; ++e) {
            iloc.Read(indexSize);
            Extent extent;
            extent.offset = base + iloc.Read(offsetSize);
            extent.length = iloc.Read(lengthSize);
            location.extents.push_back(extent);
        }
        locations[id] = location;
    }
}

// The first bytes of an item's data, joined from its extents (a length of 0
// runs to the end of what holds it).
std::vector<uint8_t> ItemHead(const Location& location, const uint8_t* file, size_t size, const Range& idat,
                              size_t wanted)
{
    const uint8_t* source = location.method == 1 ? idat.data : file;
    const size_t sourceSize = location.method == 1 ? idat.size : size;
    std::vector<uint8_t> head;
    for (const Extent& extent : location.extents) {
        // An extent starting at or past the end of its source stops the joining, which keeps the
        // subtraction below from wrapping. The result can therefore be shorter than wanted, or
        // empty.
        if (head.size() >= wanted || source == nullptr || extent.offset >= sourceSize) {
            break;
        }
        const size_t available = sourceSize - static_cast<size_t>(extent.offset);
        // Cut first to what the source holds, then to what is still wanted. With 100 bytes of
        // source, 18 wanted and an extent at 90 of length 0, 10 bytes are taken and the next
        // extent gives at most 8.
        size_t take = extent.length == 0 || extent.length > available ? available : static_cast<size_t>(extent.length);
        take = take < wanted - head.size() ? take : wanted - head.size();
        head.insert(head.end(), source + extent.offset, source + extent.offset + take);
    }
    return head;
}

// The sizes the item properties give (ispe), by item, and the items whose
// auxiliary type (auxC) is alpha, the one kind of auxiliary picture decoded
// with the picture it serves.
void ReadProperties(Range iprp, std::map<uint32_t, DeclaredCanvas>& sizes, std::set<uint32_t>& alphas, bool& damaged)
{
    struct Property {
        DeclaredCanvas size;
        bool alpha = false;
    };
    std::vector<Property> properties;  // by property index less one
    Box box;
    // Associations are resolved against the properties gathered so far, so this relies on ipco
    // coming before the ipma boxes that point into it.
    while (NextBox(iprp, box, damaged)) {
        if (std::strcmp(box.type, "ipco") == 0) {
            Box found;
            while (NextBox(box.body, found, damaged)) {
                Property property;
                Range& body = found.body;
                if (std::strcmp(found.type, "ispe") == 0) {
                    body.Read(4);
                    property.size.width = static_cast<uint32_t>(body.Read(4));
                    property.size.height = static_cast<uint32_t>(body.Read(4));
                } else if (std::strcmp(found.type, "auxC") == 0 && body.size > 4) {
                    const char* text = reinterpret_cast<const char*>(body.data) + 4;
                    // The text ends at its zero byte or, lacking one, at the end of the body, so
                    // the search never leaves the box.
                    const std::string type(text, std::find(text, text + (body.size - 4), '\0'));
                    property.alpha = type == "urn:mpeg:hevc:2015:auxid:1" ||
                                     (type.size() >= 6 && type.compare(type.size() - 6, 6, ":alpha") == 0);
                }
                // Kinds that are not used here are added as well, as blanks, because associations
                // count every property by its position.
                properties.push_back(property);
            }
        } else if (std::strcmp(box.type, "ipma") == 0) {
            Range& ipma = box.body;
            const uint64_t version = ipma.Read(1);
            const bool wideIndex = (ipma.Read(3) & 1) != 0;
            const uint64_t count = ipma.Read(4);
            for (uint64_t i = 0; i < count && !ipma.damaged; ++i) {
                const uint32_t id = static_cast<uint32_t>(ipma.Read(version < 1 ? 2 : 4));
                const uint64_t associations = ipma.Read(1);
                for (uint64_t a = 0; a < associations && !ipma.damaged; ++a) {
                    // The top bit is a flag and not part of the index: in the narrow form 0x83
                    // means property 3. Index 0 stands for no property and is passed over below.
                    const uint64_t index = ipma.Read(wideIndex ? 2 : 1) & (wideIndex ? 0x7FFF : 0x7F);
                    if (index < 1 || index > properties.size()) {
                        continue;
                    }
                    const Property& property = properties[index - 1];
                    if (property.size.width != 0) {
                        sizes[id] = property.size;
                    }
                    if (property.alpha) {
                        alphas.insert(id);
                    }
                }
            }
        }
    }
}

// The references of the kinds wanted, from each item to the items it names.
void ReadReferences(Range iref, const char* kind, std::map<uint32_t, std::vector<uint32_t>>& references, bool& damaged)
{
    // The version is the top byte of the first four, and decides whether item numbers take 2 or 4
    // bytes.
    const size_t idBytes = iref.Read(4) >> 24 == 0 ? 2 : 4;
    Box box;
    while (NextBox(iref, box, damaged)) {
        const uint32_t from = static_cast<uint32_t>(box.body.Read(idBytes));
        const uint64_t count = box.body.Read(2);
        std::vector<uint32_t>& to = references[from];
        for (uint64_t i = 0; i < count && !box.body.damaged && std::strcmp(box.type, kind) == 0; ++i) {
            // Repeats are kept: a grid naming one tile in four cells lists it four times, and the
            // walk then counts it four times.
            to.push_back(static_cast<uint32_t>(box.body.Read(idBytes)));
        }
    }
}

// Sums what decoding each item decodes, walking each item once however many
// cells name it; sums are held at kEnough, past any limit.
struct DecodeWalk {
    // 2 to the 62nd. Two sums of at most this size still fit in 64 signed bits.
    static constexpr int64_t kEnough = int64_t{1} << 62;
    const std::map<uint32_t, std::vector<uint32_t>>& parts;
    const std::map<uint32_t, DeclaredCanvas>& canvases;  // derived items' own, else their properties'
    uint32_t primary = 0;
    struct Walked {
        // False while the item's parts are still being walked, so meeting such an item again means
        // that it contains itself.
        bool done = false;
        int64_t pixels = 0;
        int height = 0;  // the derivation levels below the item
    };
    std::map<uint32_t, Walked> walked;

    // Compares before adding, so the addition cannot overflow as long as both values lie between 0
    // and kEnough.
    static int64_t Sum(int64_t a, int64_t b) { return a > kEnough - b ? kEnough : a + b; }
    static std::string TooDeep()
    {
        return "derived pictures nested more than " + std::to_string(kMaxHeifNesting) + " deep";
    }

    // An empty string, or why the item cannot be decoded.
    std::string Walk(uint32_t id, int depth)
    {
        if (depth > kMaxHeifNesting) {
            return TooDeep();
        }
        auto [at, fresh] = walked.try_emplace(id);
        if (!fresh) {
            if (!at->second.done) {
                return "a derived picture made from itself";
            }
            // A finished item may be met again further down than the first time, so its stored
            // height is added to the new depth. With height 3 it passes at depth 5, but at depth
            // 30 it reaches 33 and is refused.
            return depth + at->second.height > kMaxHeifNesting ? TooDeep() : "";
        }
        const auto size = canvases.find(id);
        const uint64_t area = size == canvases.end() ? 0 : uint64_t{size->second.width} * size->second.height;
        const int64_t own = static_cast<int64_t>(std::min<uint64_t>(area, kEnough));
        const auto named = parts.find(id);
        // The primary's own canvas is left out of the total; its parts still count.
        int64_t pixels = id == primary ? 0 : own;
        int height = 0;
        if (named != parts.end()) {
            for (const uint32_t part : named->second) {
                std::string problem = Walk(part, depth + 1);
                if (!problem.empty()) {
                    return problem;
                }
                // References into a std::map survive later insertions, so the recursion does not
                // disturb entries already held.
                const Walked& below = walked[part];
                pixels = Sum(pixels, below.pixels);
                height = std::max(height, below.height + 1);
            }
        }
        walked[id] = Walked{true, pixels, height};
        return "";
    }
};

}  // namespace

// Gathers the maps from the first meta box, replaces the sizes of grids and overlays with those in
// their own data, then walks from the primary and from its alpha pictures. On an early return
// canvases may be partly filled and decodedPixels is not set, so use the result only when the
// returned string is empty.
std::string ReadDerivedPictures(const uint8_t* file, size_t size, DerivedPictures& pictures)
{
    Range top{file, size};
    Box box;
    bool damaged = false;
    Range meta{nullptr, 0};
    while (NextBox(top, box, damaged)) {
        if (std::strcmp(box.type, "meta") == 0) {
            meta = box.body;
            break;
        }
    }
    if (meta.data == nullptr) {
        // A file without a meta box has nothing derived and is no error, unless damage ended the
        // search.
        return damaged ? "a damaged box" : "";
    }
    meta.Read(4);  // version and flags
    std::map<uint32_t, std::string> types;
    std::map<uint32_t, Location> locations;
    std::map<uint32_t, DeclaredCanvas> sizes;
    std::map<uint32_t, std::vector<uint32_t>> parts;
    std::map<uint32_t, std::vector<uint32_t>> auxiliaries;  // from each auxiliary picture to the one it serves
    std::set<uint32_t> alphas;
    uint32_t primary = 0;
    Range idat{nullptr, 0};
    while (NextBox(meta, box, damaged)) {
        if (std::strcmp(box.type, "pitm") == 0) {
            // The inner read takes version and flags first, and its result sets the width of the
            // outer read.
            primary = static_cast<uint32_t>(box.body.Read(box.body.Read(4) >> 24 == 0 ? 2 : 4));
        } else if (std::strcmp(box.type, "iprp") == 0) {
            ReadProperties(box.body, sizes, alphas, damaged);
        } else if (std::strcmp(box.type, "iref") == 0) {
            // Both calls get their own copy of the range, so the second starts from the beginning
            // again.
            ReadReferences(box.body, "dimg", parts, damaged);
            ReadReferences(box.body, "auxl", auxiliaries, damaged);
        } else if (std::strcmp(box.type, "iloc") == 0) {
            ReadLocations(box.body, locations);
        } else if (std::strcmp(box.type, "idat") == 0) {
            idat = box.body;
        } else if (std::strcmp(box.type, "iinf") == 0) {
            Range list = box.body;
            // The inner read takes the version byte; then 3 bytes of flags and a count of 2 or 4
            // bytes are passed over. The count is not needed, as the entries are read until the
            // box ends.
            list.Read(list.Read(1) == 0 ? 5 : 7);  // flags and the entry count
            Box entry;
            while (NextBox(list, entry, damaged)) {
                if (std::strcmp(entry.type, "infe") != 0) {
                    continue;
                }
                Range body = entry.body;
                const uint64_t version = body.Read(1);
                body.Read(3);
                if (version < 2) {
                    continue;  // no item types before version 2
                }
                const uint32_t id = static_cast<uint32_t>(body.Read(version == 2 ? 2 : 4));
                body.Read(2);
                const uint64_t type = body.Read(4);
                if (!body.damaged) {
                    types[id] = {static_cast<char>(type >> 24), static_cast<char>(type >> 16),
                                 static_cast<char>(type >> 8), static_cast<char>(type)};
                }
            }
        }
    }
    if (damaged) {
        return "a damaged box";
    }
    for (const auto& [id, type] : types) {
        // grid: version, flags, rows, columns; overlay: version, flags and
        // four 16-bit fill values. Then the canvas, in 32 bits when flags
        // bit 0 is set, else 16.
        const size_t skip = type == "grid" ? 4 : type == "iovl" ? 10 : 0;
        const auto location = locations.find(id);
        if (skip == 0 || location == locations.end()) {
            continue;
        }
        // Eight bytes past the fixed fields hold two sides of 32 bits, the longest form: 12 bytes
        // for a grid, 18 for an overlay.
        const std::vector<uint8_t> head = ItemHead(location->second, file, size, idat, skip + 8);
        if (head.size() < 2) {
            return "a derived picture without data";
        }
        // Starts at skip, which may lie past the end of a short head; the first read then marks it
        // damaged.
        Range data{head.data(), head.size(), skip};
        const size_t sideBytes = (head[1] & 1) != 0 ? 4 : 2;
        DeclaredCanvas canvas;
        canvas.width = static_cast<uint32_t>(data.Read(sideBytes));
        canvas.height = static_cast<uint32_t>(data.Read(sideBytes));
        if (data.damaged) {
            return "a derived picture without its size";
        }
        pictures.canvases.push_back(canvas);
        // Has to happen before the walk, so that the total uses the canvas from the item's data
        // and not the one its properties give.
        sizes[id] = canvas;
    }
    DecodeWalk walk{parts, sizes, primary, {}};
    std::string problem = walk.Walk(primary, 0);
    int64_t pixels = walk.walked[primary].pixels;
    for (const auto& [id, served] : auxiliaries) {
        // Alpha pictures are walked from depth 0 with the same table, so tiles shared with the
        // primary are not walked again. The first problem stops further walks.
        if (problem.empty() && alphas.count(id) != 0 &&
            std::find(served.begin(), served.end(), primary) != served.end()) {
            problem = walk.Walk(id, 0);
            pixels = DecodeWalk::Sum(pixels, walk.walked[id].pixels);
        }
    }
    pictures.decodedPixels = pixels;
    return problem;
}

}  // namespace vl_dren

namespace vl_dren {

// Reads the meta box in one pass, chooses the item afterwards, and then looks up its configuration
// and data. The config is assigned only when a matching property is found, so pass in a fresh
// picture; on false it may be partly filled.
bool FirstCodedPicture(const uint8_t* file, size_t size, size_t wanted, CodedPicture& picture)
{
    Range top{file, size};
    Box box;
    bool damaged = false;
    while (NextBox(top, box, damaged) && std::strcmp(box.type, "meta") != 0) {
    }
    // The loop also ends when the boxes run out, and box then holds the last one read, so its type
    // is tested again.
    if (damaged || std::strcmp(box.type, "meta") != 0) {
        return false;
    }
    Range meta = box.body;
    meta.Read(4);  // version and flags
    uint32_t primary = 0;
    std::map<uint32_t, std::string> types;
    std::map<uint32_t, Location> locations;
    std::vector<Box> properties;
    std::map<uint32_t, std::vector<uint32_t>> associations;  // item: property indices, from 1
    Range idat{nullptr, 0};
    while (NextBox(meta, box, damaged)) {
        Range body = box.body;
        if (std::strcmp(box.type, "pitm") == 0) {
            primary = static_cast<uint32_t>(body.Read(4) >> 24 == 0 ? body.Read(2) : body.Read(4));
        } else if (std::strcmp(box.type, "iloc") == 0) {
            ReadLocations(body, locations);
        } else if (std::strcmp(box.type, "idat") == 0) {
            idat = body;
        } else if (std::strcmp(box.type, "iinf") == 0) {
            body.Read(body.Read(1) == 0 ? 5 : 7);
            Box entry;
            while (NextBox(body, entry, damaged)) {
                Range infe = entry.body;
                const uint64_t version = infe.Read(1);
                infe.Read(3);
                if (std::strcmp(entry.type, "infe") == 0 && version >= 2) {
                    const uint32_t id = static_cast<uint32_t>(infe.Read(version == 2 ? 2 : 4));
                    infe.Read(2);
                    const uint64_t type = infe.Read(4);
                    types[id] = {static_cast<char>(type >> 24), static_cast<char>(type >> 16),
                                 static_cast<char>(type >> 8), static_cast<char>(type)};
                }
            }
        } else if (std::strcmp(box.type, "iprp") == 0) {
            Box child;
            while (NextBox(body, child, damaged)) {
                Range inner = child.body;
                if (std::strcmp(child.type, "ipco") == 0) {
                    Box property;
                    while (NextBox(inner, property, damaged)) {
                        // Whole boxes are kept, and their bodies still point into the file. Since
                        // indices are looked up after the loop, ipco and ipma may come in either
                        // order here.
                        properties.push_back(property);
                    }
                } else if (std::strcmp(child.type, "ipma") == 0) {
                    const uint64_t version = inner.Read(1);
                    const bool wide = (inner.Read(3) & 1) != 0;
                    const uint64_t count = inner.Read(4);
                    for (uint64_t i = 0; i < count && !inner.damaged; ++i) {
                        const uint32_t id = static_cast<uint32_t>(inner.Read(version < 1 ? 2 : 4));
                        const uint64_t number = inner.Read(1);
                        for (uint64_t a = 0; a < number && !inner.damaged; ++a) {
                            associations[id].push_back(
                                static_cast<uint32_t>(wide ? inner.Read(2) & 0x7fff : inner.Read(1) & 0x7f));
                        }
                    }
                }
            }
        }
    }
    auto coded = [&](uint32_t id) {
        const auto type = types.find(id);
        return type != types.end() && (type->second == "hvc1" || type->second == "av01");
    };
    // 0 stands for nothing chosen. The map is ordered by item number, so the search below stops at
    // the lowest coded item.
    uint32_t chosen = coded(primary) ? primary : 0;
    for (auto it = types.begin(); chosen == 0 && it != types.end(); ++it) {
        chosen = coded(it->first) ? it->first : 0;
    }
    const auto location = locations.find(chosen);
    if (damaged || chosen == 0 || location == locations.end()) {
        return false;
    }
    picture.type = types[chosen];
    const char* configType = picture.type == "hvc1" ? "hvcC" : "av1C";
    // Indices count from 1, and those outside the list are skipped. If several matching properties
    // are associated, the last one is kept.
    for (uint32_t index : associations[chosen]) {
        if (index >= 1 && index <= properties.size() && std::strcmp(properties[index - 1].type, configType) == 0) {
            const Range& body = properties[index - 1].body;
            picture.config.assign(body.data, body.data + body.size);
        }
    }
    picture.head = ItemHead(location->second, file, size, idat, wanted);
    return !picture.config.empty() && !picture.head.empty();
}

}  // namespace vl_dren
