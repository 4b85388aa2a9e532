// Reading and bounding the number in an edit box.
#include "edit_number.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int32_t ParseEditNumber(const char* text)
{
    while (IsBlank(*text)) {
        ++text;
    }
    const bool negative = *text == '-';
    if (*text == '+' || *text == '-') {
        ++text;
    }
    // 2147483648, the magnitude of INT32_MIN, so that "-2147483648" is read exactly while the same
    // digits without a minus end at INT32_MAX.
    constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
    int64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        // Capping after each digit keeps the next step within 64 bits, at most 2147483648 * 10 +
        // 9, however long the text.
        if (magnitude > kLimit) {
            magnitude = kLimit;
        }
    }
    if (negative) {
        return static_cast<int32_t>(-magnitude);
    }
    return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

int32_t ClampEditNumber(int64_t value, int32_t upper, int32_t lower)
{
    if (value < lower) {
        return lower;
    }
    return static_cast<int32_t>(value > upper ? upper : value);
}
