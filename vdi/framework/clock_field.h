// A record's clock field (year - 2000, month, day, hour, minute, second) and the
// DATE its property takes and gives.
#pragma once

#include <span>

#include "platform/win32.h"

namespace vt::vdi {

// The last year the year byte holds.
inline constexpr unsigned kLastClockYear = 2000 + 255;

enum class clock_put : unsigned char {
  stored,
  not_a_date,  // VariantTimeToSystemTime refused the DATE
  too_late,    // a year after kLastClockYear, which the byte cannot hold
};

// Stores a DATE: day of week and milliseconds are dropped; a year before 2000 is
// stored as 0. Nothing is stored unless the answer is stored.
clock_put store_clock(std::span<BYTE> field, DATE value) noexcept;

// The DATE of the bytes; false (and *out 0) when they are no time (a recorder
// without a clock holds 250 in them).
bool read_clock(std::span<const BYTE> field, DATE* out) noexcept;

}  // namespace vt::vdi
