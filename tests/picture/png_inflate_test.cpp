// The PNG row inflater on its own, over pictures of many bands, where one
// thread inflates while another unfilters: every row arrives once, in order,
// and a flaw stops the rows where it lies, whether the reading thread or
// the unfiltering one meets it. Built under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/image_input.h"
#include "picture/png_inflate.h"
#include "support/png_files.h"

using namespace vl_dren;

namespace {

constexpr uint32_t kWidth = 700;  // 2101 bytes a row: 124 rows a band
constexpr uint32_t kHeight = 500;
constexpr size_t kRowBytes = 3 * kWidth;

struct Received {
    std::vector<Bytes> rows;
    std::vector<uint32_t> order;
};

void Take(void* context, uint32_t y, const uint8_t* row)
{
    auto& received = *static_cast<Received*>(context);
    received.rows[y].assign(row, row + kRowBytes);
    received.order.push_back(y);
}

// The IDAT chunks of the stream and an IEND, with the input standing just
// after the first chunk's header, where libpng leaves it.
struct Data {
    Bytes bytes;
    ImageInput input;

    explicit Data(const Bytes& stream) : bytes(IdatChunks(stream, {}, 40000))
    {
        const Bytes end = Chunk("IEND", {});
        bytes.insert(bytes.end(), end.begin(), end.end());
        input = InputFromBytes(bytes.data(), bytes.size());
        SeekInput(input, 8);
    }
};

// How many rows arrive before the first refusal (kHeight when none), and
// whether the end then holds.
uint32_t RowsUntilFlaw(PngRowInflater& inflater, bool& endHolds)
{
    uint32_t y = 0;
    while (y < kHeight && inflater.WaitForRow(y)) {
        ++y;
    }
    endHolds = y == kHeight && inflater.Finish();
    return y;
}

TEST(PngRowInflater, RowsArriveOnceInOrderAndFlawsStopThemWhereTheyLie)
{
    const Rows rows = RandomRows(kWidth, kHeight, {2, 8}, 11);
    const Bytes filtered = Filtered(rows, {4, 1, 2, 3, 0, 4}, 3);
    Bytes badFilter = filtered;
    badFilter[333 * (kRowBytes + 1)] = 9;
    const Bytes stream = Compressed(filtered);
    const struct {
        const char* label;
        Bytes stream;
        uint32_t rowsBeforeFlaw;
        bool endHolds;
    } cases[] = {
        {"whole", stream, kHeight, true},
        {"unknown filter in the third band", Compressed(badFilter), 333, false},
        {"stream cut in the middle", Bytes(stream.begin(), stream.begin() + stream.size() / 2), 0, false},
        {"bytes after the stream",
         [&] {
             Bytes longer = stream;
             longer.push_back(0);
             return longer;
         }(),
         kHeight, false},
    };
    for (const auto& c : cases) {
        Data data(c.stream);
        Received received;
        received.rows.resize(kHeight);
        PngRowInflater inflater;
        ASSERT_TRUE(inflater.Start(data.input, kRowBytes, kHeight, 3, PngRowSink{Take, &received})) << c.label;
        bool endHolds = false;
        const uint32_t arrived = RowsUntilFlaw(inflater, endHolds);
        if (c.rowsBeforeFlaw > 0) {
            EXPECT_EQ(arrived, c.rowsBeforeFlaw) << c.label;
        } else {
            EXPECT_GT(arrived, 0u) << c.label;
            EXPECT_LT(arrived, kHeight) << c.label;
        }
        EXPECT_EQ(endHolds, c.endHolds) << c.label;
        // The rows the caller was told of, and perhaps a few more the other
        // thread had done, each once, in order, each the filtered one.
        ASSERT_GE(received.order.size(), arrived) << c.label;
        for (uint32_t i = 0; i < received.order.size(); ++i) {
            ASSERT_EQ(received.order[i], i) << c.label;
            ASSERT_EQ(received.rows[i], rows[i]) << c.label << ", row " << i;
        }
    }
}

// An inflater given up while the other thread is busy stops it and leaves.
TEST(PngRowInflater, GivenUpHalfwayStopsItsThread)
{
    const Rows rows = RandomRows(kWidth, kHeight, {2, 8}, 12);
    const Bytes stream = Compressed(Filtered(rows, {4}, 3));
    for (uint32_t stop : {0u, 1u, 130u, 260u}) {
        Data data(stream);
        Received received;
        received.rows.resize(kHeight);
        {
            PngRowInflater inflater;
            ASSERT_TRUE(inflater.Start(data.input, kRowBytes, kHeight, 3, PngRowSink{Take, &received}));
            for (uint32_t y = 0; y < stop; ++y) {
                ASSERT_TRUE(inflater.WaitForRow(y));
            }
        }
        EXPECT_GE(received.order.size(), stop);
        EXPECT_LE(received.order.size(), kHeight);
    }
}

}  // namespace
