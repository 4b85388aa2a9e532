/*
 * Finds the quantiser that a still picture was coded with by reading HEVC or AV1 headers, without
 * decoding any samples. Each of the two entry points takes the format's configuration record and
 * the coded data, and gives -1 when the value cannot be told. The sequence-level headers are
 * parsed first, because they decide which fields the frame or slice header has and how wide they
 * are; that header is then walked up to the quantiser. Fields of no interest are still read, since
 * one bit too many or too few shifts everything after it. Running out of data sets a flag that
 * stays set, so a long run of reads needs one check at its end.
 */
#include "coded_quantiser.h"

#include <algorithm>
#include <vector>

namespace vl_dren {

namespace {

// Bits read from the top; a read past the end marks the reader failed and
// gives 0.
struct Bits {
    // Borrowed: the bytes must outlive the reader.
    const uint8_t* data;
    size_t size;
    size_t at = 0;  // in bits
    bool failed = false;

    // Takes the most significant bit first: Read(3) on the byte 0xA0 gives 5. A count of 0
    // consumes nothing and gives 0, which callers use for absent fields. Counts above 32 serve to
    // skip, as the value keeps just the last 32 bits.
    uint32_t Read(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (at >= 8 * size) {
                failed = true;
                return 0;
            }
            value = value << 1 | ((data[at / 8] >> (7 - at % 8)) & 1);
            ++at;
        }
        return value;
    }

    // Exp-Golomb codes, unsigned and signed.
    uint32_t Ue()
    {
        int zeros = 0;
        // A failed Read also gives 0, which would pass for one more leading zero, so the flag has
        // to end the loop.
        while (Read(1) == 0 && !failed) {
            // At most 31 zeros keeps the shift below within 32 bits.
            if (++zeros > 31) {
                failed = true;
                return 0;
            }
        }
        // The bits 00101 have two leading zeros, so the result is 4 - 1 + 1 = 4.
        return (uint32_t{1} << zeros) - 1 + Read(zeros);
    }

    // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 become 1, -1, 2, -2.
    int32_t Se()
    {
        const uint32_t code = Ue();
        return (code & 1) != 0 ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
    }
};

// An HEVC NAL unit's payload without its header and emulation prevention bytes.
std::vector<uint8_t> Payload(const uint8_t* nal, size_t size)
{
    std::vector<uint8_t> payload;
    int zeros = 0;
    // Starts after the two-byte header. A unit shorter than that gives an empty payload, on which
    // the first read fails.
    for (size_t i = 2; i < size; ++i) {
        // The bytes 00 00 03 01 become 00 00 01. The count restarts after a dropped 3, so zeros on
        // both sides of it are not taken as one run.
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        payload.push_back(nal[i]);
    }
    return payload;
}

// The sequence parameters that add or remove bits in the slice header ahead of its quantiser
// delta.
struct HevcSequence {
    bool separatePlanes = false;
    bool monochrome = false;
    bool sao = false;
};

// Walks a sequence parameter set from its start to the SAO flag and stops there, as nothing later
// is needed. Returns false when the data ran out on the way.
bool ReadHevcSequence(Bits& bits, HevcSequence& sequence)
{
    bits.Read(4);
    const uint32_t subLayers = bits.Read(3);
    bits.Read(1);
    bits.Read(96);  // the general profile, tier and level
    // The presence flags of all sub-layers come before any sub-layer's data, so they are kept for
    // the second loop.
    std::vector<bool> profiles(subLayers);
    std::vector<bool> levels(subLayers);
    for (uint32_t i = 0; i < subLayers; ++i) {
        profiles[i] = bits.Read(1) != 0;
        levels[i] = bits.Read(1) != 0;
    }
    if (subLayers > 0) {
        // Pads the flags to eight pairs: with 2 sub-layers, 4 bits of flags and 12 of padding make
        // 16.
        bits.Read(2 * static_cast<int>(8 - subLayers));
    }
    for (uint32_t i = 0; i < subLayers; ++i) {
        bits.Read(profiles[i] ? 88 : 0);
        bits.Read(levels[i] ? 8 : 0);
    }
    bits.Ue();
    const uint32_t chroma = bits.Ue();
    // The plane bit exists only for 4:4:4 (chroma 3); the && keeps it from being read otherwise.
    sequence.separatePlanes = chroma == 3 && bits.Read(1) != 0;
    sequence.monochrome = chroma == 0;
    bits.Ue();
    bits.Ue();
    // The cropping window's four offsets, there when the flag is set.
    if (bits.Read(1) != 0) {
        for (int i = 0; i < 4; ++i) {
            bits.Ue();
        }
    }
    bits.Ue();
    bits.Ue();
    bits.Ue();
    const bool ordering = bits.Read(1) != 0;
    // Without the flag just one set of three values is coded, so the loop starts at its last index
    // and runs once.
    for (uint32_t i = ordering ? 0 : subLayers; i <= subLayers; ++i) {
        bits.Ue();
        bits.Ue();
        bits.Ue();
    }
    for (int i = 0; i < 6; ++i) {
        bits.Ue();  // block and transform sizes and depths
    }
    // The second bit exists only when the first is set, so the order of the && matters.
    if (bits.Read(1) != 0 && bits.Read(1) != 0) {  // scaling lists, given here
        for (int sizeId = 0; sizeId < 4; ++sizeId) {
            // The largest size has two lists, at 0 and 3, and the others have six.
            for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
                // A list that is predicted has a single value in place of its coefficients.
                if (bits.Read(1) == 0) {
                    bits.Ue();
                    continue;
                }
                const int coefficients = std::min(64, 1 << (4 + (sizeId << 1)));
                // There are 16 coefficients for size 0 and 64 for the rest. Starting at -1 takes
                // in the extra DC value that sizes 2 and 3 carry.
                for (int i = sizeId > 1 ? -1 : 0; i < coefficients; ++i) {
                    bits.Se();
                }
            }
        }
    }
    bits.Read(1);
    sequence.sao = bits.Read(1) != 0;
    return !bits.failed;
}

// The NAL units of hvcC's arrays, by type.
const uint8_t* ConfigNal(const uint8_t* config, size_t configSize, int wantedType, size_t& nalSize)
{
    // The fixed part is 23 bytes, the last being the number of arrays. A non-null result therefore
    // also tells HevcSliceQp that config[21] can be read.
    if (configSize < 23) {
        return nullptr;
    }
    size_t at = 23;
    for (int array = 0; array < config[22]; ++array) {
        if (at + 3 > configSize) {
            return nullptr;
        }
        const int type = config[at] & 0x3f;
        const int count = config[at + 1] << 8 | config[at + 2];
        at += 3;
        for (int i = 0; i < count; ++i) {
            if (at + 2 > configSize) {
                return nullptr;
            }
            const size_t length = size_t{config[at]} << 8 | config[at + 1];
            at += 2;
            // Compared with what is left rather than added to at, so the sum cannot overflow.
            if (length > configSize - at) {
                return nullptr;
            }
            // The first unit of the type is given, as a pointer into config that still has its
            // two-byte header, which Payload skips.
            if (type == wantedType) {
                nalSize = length;
                return config + at;
            }
            at += length;
        }
    }
    return nullptr;
}

}  // namespace

// The slice's quantiser is 26 plus the picture parameter set's offset plus the slice's own delta:
// offset 0 and delta 4 give 30.
int HevcSliceQp(const uint8_t* config, size_t configSize, const uint8_t* data, size_t size)
{
    size_t spsSize = 0;
    size_t ppsSize = 0;
    // NAL types 33 and 34 are the sequence and picture parameter sets.
    const uint8_t* sps = ConfigNal(config, configSize, 33, spsSize);
    const uint8_t* pps = ConfigNal(config, configSize, 34, ppsSize);
    if (sps == nullptr || pps == nullptr) {
        return -1;
    }
    const std::vector<uint8_t> spsPayload = Payload(sps, spsSize);
    Bits spsBits{spsPayload.data(), spsPayload.size()};
    HevcSequence sequence;
    if (!ReadHevcSequence(spsBits, sequence)) {
        return -1;
    }
    const std::vector<uint8_t> ppsPayload = Payload(pps, ppsSize);
    Bits ppsBits{ppsPayload.data(), ppsPayload.size()};
    ppsBits.Ue();
    ppsBits.Ue();
    ppsBits.Read(1);  // dependent slices, which the first slice is not
    // This flag and the count after it add bits to each slice header, so they are kept for the
    // walk below.
    const bool outputFlag = ppsBits.Read(1) != 0;
    const int extraBits = static_cast<int>(ppsBits.Read(3));
    ppsBits.Read(2);
    ppsBits.Ue();
    ppsBits.Ue();
    const int32_t initialQp = 26 + ppsBits.Se();
    if (ppsBits.failed) {
        return -1;
    }
    // The first coded slice, an IDR picture's intra slice as still pictures are.
    const size_t lengthSize = (config[21] & 3) + 1u;
    // Each unit follows a big-endian length of 1 to 4 bytes. The condition also leaves room for
    // the two-byte NAL header.
    for (size_t at = 0; at + lengthSize + 2 <= size;) {
        size_t length = 0;
        for (size_t i = 0; i < lengthSize; ++i) {
            length = length << 8 | data[at + i];
        }
        at += lengthSize;
        // A unit cut short by the end of data is still used, since its header comes first.
        length = std::min(length, size - at);
        if (length < 2) {
            return -1;
        }
        const int type = data[at] >> 1 & 0x3f;
        // Types from 32 up hold no slice data (parameter sets, SEI and the like) and are stepped
        // over.
        if (type >= 32) {
            at += length;
            continue;
        }
        // Types 19 and 20 are IDR slices, whose headers have no picture order count or reference
        // sets; the reads below rely on that.
        if (type != 19 && type != 20) {
            return -1;
        }
        // The fields wanted sit at the front, so 64 bytes are unescaped instead of the whole
        // slice.
        const std::vector<uint8_t> payload = Payload(data + at, std::min<size_t>(length, 64));
        Bits bits{payload.data(), payload.size()};
        if (bits.Read(1) == 0) {
            return -1;  // not the picture's first slice
        }
        bits.Read(1);  // no output of prior pictures
        bits.Ue();
        bits.Read(extraBits);
        const uint32_t sliceType = bits.Ue();
        bits.Read(outputFlag ? 1 : 0);
        bits.Read(sequence.separatePlanes ? 2 : 0);
        // The second bit is for chroma, and is absent when the slice has no chroma planes of its
        // own.
        if (sequence.sao) {
            bits.Read(1);
            bits.Read(!sequence.monochrome && !sequence.separatePlanes ? 1 : 0);
        }
        const int32_t qp = initialQp + bits.Se();
        // Slice type 2 is intra. Other types have more fields before the delta, so what was read
        // would not be the quantiser.
        return sliceType == 2 && !bits.failed && qp >= 0 && qp <= 51 ? qp : -1;
    }
    return -1;
}

namespace {

// The sequence header fields that decide which bits a frame header has before its quantiser. The
// same index in pointIdc and pointModel means the same operating point.
struct Av1Sequence {
    bool reduced = false;
    bool timing = false;
    bool equalInterval = false;
    bool decoderModel = false;
    int removalTimeBits = 0;
    int presentationTimeBits = 0;
    std::vector<uint32_t> pointIdc;
    std::vector<bool> pointModel;
    int widthBits = 0;
    int heightBits = 0;
    uint32_t maxWidth = 0;
    uint32_t maxHeight = 0;
    int frameIdBits = 0;  // 0: no frame ids
    bool big = false;     // 128 x 128 superblocks
    int screenContent = 0;
    int integerMv = 0;
    int orderHintBits = 0;
    bool superres = false;
};

// Outside the flag values 0 and 1: the sequence leaves the choice to a bit in each frame header.
constexpr uint32_t kSelect = 2;

// Reads a sequence header up to the superres flag; the fields after it do not move the quantiser.
// Returns false when the data ran out.
bool ReadAv1Sequence(Bits& bits, Av1Sequence& s)
{
    bits.Read(3);
    bits.Read(1);
    s.reduced = bits.Read(1) != 0;
    // The reduced still picture header has one operating point and no timing, frame ids or order
    // hints, so those fields keep their defaults.
    if (s.reduced) {
        bits.Read(5);
        s.pointIdc = {0};
        s.pointModel = {false};
    } else {
        s.timing = bits.Read(1) != 0;
        int delayBits = 0;
        if (s.timing) {
            bits.Read(32);
            bits.Read(32);
            s.equalInterval = bits.Read(1) != 0;
            if (s.equalInterval) {
                // A variable-length number whose value is not needed: zeros, a one, then as many
                // bits as there were zeros.
                int zeros = 0;
                while (bits.Read(1) == 0 && !bits.failed && zeros < 32) {
                    ++zeros;
                }
                bits.Read(zeros);
            }
            s.decoderModel = bits.Read(1) != 0;
            if (s.decoderModel) {
                delayBits = static_cast<int>(bits.Read(5)) + 1;
                bits.Read(32);
                s.removalTimeBits = static_cast<int>(bits.Read(5)) + 1;
                s.presentationTimeBits = static_cast<int>(bits.Read(5)) + 1;
            }
        }
        const bool displayDelay = bits.Read(1) != 0;
        const uint32_t points = bits.Read(5) + 1;
        for (uint32_t i = 0; i < points && !bits.failed; ++i) {
            s.pointIdc.push_back(bits.Read(12));
            // The tier bit is coded only for level indices above 7.
            if (bits.Read(5) > 7) {
                bits.Read(1);
            }
            const bool model = s.decoderModel && bits.Read(1) != 0;
            s.pointModel.push_back(model);
            if (model) {
                // Two delays of delayBits each and one flag.
                bits.Read(2 * delayBits + 1);
            }
            if (displayDelay && bits.Read(1) != 0) {
                bits.Read(4);
            }
        }
    }
    // Sizes are coded less one, in fields of 1 to 16 bits whose widths are kept for a frame that
    // overrides the size.
    s.widthBits = static_cast<int>(bits.Read(4)) + 1;
    s.heightBits = static_cast<int>(bits.Read(4)) + 1;
    s.maxWidth = bits.Read(s.widthBits) + 1;
    s.maxHeight = bits.Read(s.heightBits) + 1;
    if (!s.reduced && bits.Read(1) != 0) {
        const int delta = static_cast<int>(bits.Read(4)) + 2;
        s.frameIdBits = static_cast<int>(bits.Read(3)) + 1 + delta;
    }
    s.big = bits.Read(1) != 0;
    bits.Read(2);  // filter intra, intra edge filter
    // These hold for a reduced header, and integerMv also keeps its value when screenContent is
    // fixed at 0.
    s.screenContent = kSelect;
    s.integerMv = kSelect;
    if (!s.reduced) {
        bits.Read(4);  // interintra, masked compound, warped motion, dual filter
        const bool orderHint = bits.Read(1) != 0;
        if (orderHint) {
            bits.Read(2);
        }
        // A set bit leaves the choice to the frame; otherwise the next bit fixes it at 0 or 1.
        s.screenContent = bits.Read(1) != 0 ? kSelect : bits.Read(1);
        if (s.screenContent > 0) {
            s.integerMv = bits.Read(1) != 0 ? kSelect : bits.Read(1);
        }
        if (orderHint) {
            s.orderHintBits = static_cast<int>(bits.Read(3)) + 1;
        }
    }
    s.superres = bits.Read(1) != 0;
    return !bits.failed;
}

// The smallest k for which block << k reaches target: 64 and 100 give 1, and a target no larger
// than block gives 0. block must not be 0, or the loop would not end.
int TileLog2(uint32_t block, uint32_t target)
{
    int k = 0;
    while ((block << k) < target) {
        ++k;
    }
    return k;
}

// Reads a value from 0 to n - 1, giving the lower ones one bit less. For n = 5, w is 3 and m is 3:
// two bits of 0 to 2 stand as they are, while 3 takes another bit and becomes 3 or 4. For n = 1
// nothing is read.
uint32_t NonSymmetric(Bits& bits, uint32_t n)
{
    int w = 0;
    for (uint32_t x = n; x != 0; x >>= 1) {
        ++w;
    }
    const uint32_t m = (uint32_t{1} << w) - n;
    const uint32_t v = bits.Read(w - 1);
    return v < m ? v : (v << 1) - m + bits.Read(1);
}

// The OBUs of data: type, payload and its size; false at the end.
bool NextObu(const uint8_t* data, size_t size, size_t& at, int& type, const uint8_t*& payload, size_t& payloadSize,
             int& temporal, int& spatial)
{
    if (at >= size) {
        return false;
    }
    // The byte 0x0A is type 1 with a size field.
    const uint8_t header = data[at++];
    type = header >> 3 & 15;
    temporal = spatial = 0;
    if ((header & 4) != 0 && at < size) {
        temporal = data[at] >> 5;
        spatial = data[at] >> 3 & 3;
        ++at;
    }
    // Without a size field the payload runs to the end of the data.
    size_t length = size - at;
    if ((header & 2) != 0) {
        length = 0;
        for (int i = 0; i < 8 && at < size; ++i) {
            // Seven bits a byte, lowest first, the top bit saying that more follow: 0x96 0x01 is
            // 22 + 128 = 150.
            length |= size_t{data[at] & 0x7fu} << (7 * i);
            if ((data[at++] & 0x80) == 0) {
                break;
            }
        }
    }
    payload = data + at;
    // Cut to what is left, so neither the payload nor at goes past the end.
    payloadSize = std::min(length, size - at);
    at += payloadSize;
    return true;
}

}  // namespace

// Gives the base quantiser index, 0 to 255, of the first frame header in data. The sequence header
// may come from the configuration record or from data itself, but has to come before the frame.
int Av1BaseQIndex(const uint8_t* config, size_t configSize, const uint8_t* data, size_t size)
{
    Av1Sequence s;
    bool haveSequence = false;
    int type = 0;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    int temporal = 0;
    int spatial = 0;
    // Four fixed bytes come before the configuration's OBUs.
    for (size_t at = configSize >= 4 ? 4 : configSize;
         NextObu(config, configSize, at, type, payload, payloadSize, temporal, spatial);) {
        if (type == 1) {
            Bits bits{payload, payloadSize};
            haveSequence = ReadAv1Sequence(bits, s);
        }
    }
    for (size_t at = 0; NextObu(data, size, at, type, payload, payloadSize, temporal, spatial);) {
        if (type == 1) {
            Bits bits{payload, payloadSize};
            haveSequence = ReadAv1Sequence(bits, s);
            continue;
        }
        // Type 3 is a frame header alone and type 6 a header with its tiles; both begin with the
        // same fields.
        if (type != 3 && type != 6) {
            continue;
        }
        if (!haveSequence) {
            return -1;
        }
        Bits bits{payload, payloadSize};
        uint32_t frameType = 0;  // key
        bool shown = true;
        if (!s.reduced) {
            if (bits.Read(1) != 0) {
                return -1;  // a frame shown again
            }
            frameType = bits.Read(2);
            shown = bits.Read(1) != 0;
            if (shown && s.decoderModel && !s.equalInterval) {
                bits.Read(s.presentationTimeBits);
            }
            if (!shown) {
                bits.Read(1);
            }
            // A shown key frame has its error resilience, primary reference and refresh flags
            // implied, which is why none of them is read below.
            if (frameType != 0 || !shown) {
                return -1;  // only a shown key frame, as a still picture is
            }
        }
        const bool noCdfUpdate = bits.Read(1) != 0;
        const uint32_t screenContent = s.screenContent == kSelect ? bits.Read(1) : s.screenContent;
        if (screenContent != 0 && s.integerMv == kSelect) {
            bits.Read(1);
        }
        // The width is 0 when the sequence has no frame ids, so nothing is consumed; the order
        // hint works the same way.
        bits.Read(s.frameIdBits);
        const bool sizeOverride = !s.reduced && bits.Read(1) != 0;
        bits.Read(s.orderHintBits);
        if (s.decoderModel && bits.Read(1) != 0) {
            for (size_t i = 0; i < s.pointIdc.size(); ++i) {
                const uint32_t idc = s.pointIdc[i];
                // A removal time is coded for the points that cover this frame's layers: bits 0 to
                // 7 of idc stand for temporal layers, those from 8 up for spatial ones, and an idc
                // of 0 covers all.
                if (s.pointModel[i] && (idc == 0 || ((idc >> temporal & 1) != 0 && (idc >> (spatial + 8) & 1) != 0))) {
                    bits.Read(s.removalTimeBits);
                }
            }
        }
        uint32_t width = s.maxWidth;
        uint32_t height = s.maxHeight;
        if (sizeOverride) {
            width = bits.Read(s.widthBits) + 1;
            height = bits.Read(s.heightBits) + 1;
        }
        const uint32_t upscaled = width;
        if (s.superres && bits.Read(1) != 0) {
            const uint32_t denominator = bits.Read(3) + 9;
            // The coded width, rounded to nearest: 1920 with denominator 16 gives 960. The tile
            // counts below depend on this width, not the upscaled one.
            width = (upscaled * 8 + denominator / 2) / denominator;
        }
        if (bits.Read(1) != 0) {
            bits.Read(32);  // the render size
        }
        if (screenContent != 0 && upscaled == width) {
            bits.Read(1);  // intra block copy
        }
        if (!s.reduced && !noCdfUpdate) {
            bits.Read(1);  // no CDF update at the frame's end
        }
        // The tiles, which decide how many bits come before the quantiser.
        const uint32_t miCols = 2 * ((width + 7) >> 3);
        const uint32_t miRows = 2 * ((height + 7) >> 3);
        const int shift = s.big ? 5 : 4;
        // In superblocks, rounded up: with 64 x 64 ones, 480 x 270 units give 30 x 17.
        const uint32_t sbCols = (miCols + (1u << shift) - 1) >> shift;
        const uint32_t sbRows = (miRows + (1u << shift) - 1) >> shift;
        const int sbSize = shift + 2;
        // A tile may be 4096 samples wide and 4096 x 2304 in area, which is 64 and 2304
        // superblocks of 64, or 32 and 576 of 128.
        const uint32_t maxTileWidthSb = 4096u >> sbSize;
        uint32_t maxTileAreaSb = (4096u * 2304u) >> (2 * sbSize);
        const int minLog2Cols = TileLog2(maxTileWidthSb, sbCols);
        const int maxLog2Cols = TileLog2(1, std::min(sbCols, 64u));
        const int maxLog2Rows = TileLog2(1, std::min(sbRows, 64u));
        const int minLog2Tiles = std::max(minLog2Cols, TileLog2(maxTileAreaSb, sbRows * sbCols));
        int colsLog2 = 0;
        int rowsLog2 = 0;
        // Evenly spaced tiles: each set bit doubles the count, and a clear bit ends it. At the
        // maximum no ending bit is coded, so the limit is tested before the read.
        if (bits.Read(1) != 0) {
            colsLog2 = minLog2Cols;
            while (colsLog2 < maxLog2Cols && bits.Read(1) != 0) {
                ++colsLog2;
            }
            rowsLog2 = std::max(minLog2Tiles - colsLog2, 0);
            while (rowsLog2 < maxLog2Rows && bits.Read(1) != 0) {
                ++rowsLog2;
            }
        } else {
            uint32_t widest = 0;
            uint32_t cols = 0;
            for (uint32_t start = 0; start < sbCols && !bits.failed; ++cols) {
                // Tile sizes are coded one by one, less one, in a range bounded by what remains.
                // Adding 1 moves start on even when the reads fail.
                const uint32_t sizeSb = NonSymmetric(bits, std::min(sbCols - start, maxTileWidthSb)) + 1;
                widest = std::max(widest, sizeSb);
                start += sizeSb;
            }
            colsLog2 = TileLog2(1, cols);
            // The height limit of the rows follows from this area and the widest column, so the
            // columns have to be read first.
            maxTileAreaSb = minLog2Tiles > 0 ? (sbRows * sbCols) >> (minLog2Tiles + 1) : sbRows * sbCols;
            const uint32_t maxTileHeightSb = std::max(maxTileAreaSb / std::max(widest, 1u), 1u);
            uint32_t rows = 0;
            for (uint32_t start = 0; start < sbRows && !bits.failed; ++rows) {
                start += NonSymmetric(bits, std::min(sbRows - start, maxTileHeightSb)) + 1;
            }
            rowsLog2 = TileLog2(1, rows);
        }
        // With more than one tile come the number of the tile whose contexts are kept and two bits
        // for the size of the tile lengths.
        if (colsLog2 > 0 || rowsLog2 > 0) {
            bits.Read(colsLog2 + rowsLog2 + 2);
        }
        const uint32_t base = bits.Read(8);
        // One check covers every read since the header's start, because failed is not cleared.
        return bits.failed ? -1 : static_cast<int>(base);
    }
    return -1;
}

}  // namespace vl_dren
