// The options dialog's reading of a box's number, without a window: what the
// text parses to, and where the dialog's bounds (1 to 32) then put it.
#include "dialog/edit_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(EditNumber, ParsesTheLeadingNumberAndBringsItIntoTheBounds)
{
    const struct {
        const char* text;
        int32_t parsed;
        int32_t bounded;  // into 1..32
    } cases[] = {
        {"7", 7, 7},
        {"", 0, 1},
        {"0", 0, 1},
        {"50", 50, 32},
        {"-7", -7, 1},
        {"+7", 7, 7},
        {"007", 7, 7},
        {"7 px", 7, 7},
        {"7.9", 7, 7},
        {" 7", 7, 7},
        {"\t\n\v\f\r7", 7, 7},
        {"abc", 0, 1},
        {"- 7", 0, 1},
        {"+-7", 0, 1},
        {"x7", 0, 1},
        {"2147483647", INT32_MAX, 32},
        {"2147483648", INT32_MAX, 32},
        {"4294967303", INT32_MAX, 32},  // saturates rather than wrapping to 7
        {"99999999999999999999999", INT32_MAX, 32},
        {"-2147483648", INT32_MIN, 1},
        {"-2147483649", INT32_MIN, 1},
        {"-99999999999", INT32_MIN, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(ParseEditNumber(c.text), c.parsed);
        EXPECT_EQ(ClampEditNumber(ParseEditNumber(c.text), 32, 1), c.bounded);
    }
}

// An arrow steps the parsed number by one in 64 bits before the bounds apply,
// so a saturated number stepped past the 32-bit range still lands on a bound.
TEST(EditNumber, BoundsTakeSixtyFourBitValues)
{
    const struct {
        int64_t value;
        int32_t upper;
        int32_t lower;
        int32_t bounded;
    } cases[] = {
        {int64_t{INT32_MAX} + 1, 32, 1, 32},
        {int64_t{INT32_MIN} - 1, 32, 1, 1},
        {0 + 1, 32, 1, 1},
        {33 - 1, 32, 1, 32},
        {32, 32, 1, 32},
        {1, 32, 1, 1},
        {7, 10, 5, 7},
        {3, 10, 5, 5},
        {12, 10, 5, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ClampEditNumber(c.value, c.upper, c.lower), c.bounded);
    }
}

}  // namespace
