// The number in one of the dialog's edit boxes: how its text is read and how
// the value is brought into the spreads' bounds. Platform-free, so it is
// tested natively.
#pragma once

#include <cstdint>

// Parses optional white space, an optional sign and decimal digits up to the
// first non-digit. Text with no digit there counts as 0, which the bounds
// then raise to the lower bound, as for an empty box (after an arrow too:
// 0 + 1 and 0 - 1 both end at 1). A number beyond 32-bit range saturates, so
// a huge positive number ends at the upper bound and a huge negative one at
// the lower bound, as a user would expect.
int32_t ParseEditNumber(const char* text);

// The value brought into lower..upper; 64-bit, so a saturated number stepped
// by one still compares correctly.
int32_t ClampEditNumber(int64_t value, int32_t upper, int32_t lower);
