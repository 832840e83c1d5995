// The dates and times of the alarm and timer setups: a setup record keeps a day,
// a month, an hour and a minute as single bytes (no year, no second), and the
// properties give and take them as a DATE. A getter starts from the computer's
// local date and time (the current year) and puts the record's bytes in.
#pragma once

#include <optional>

#include "platform/win32.h"

namespace vt::vdi {

// Where the getters take the current local time from. Null restores GetLocalTime.
// (Tests set a fixed time; nothing else changes it.)
using local_time_source = void (*)(SYSTEMTIME* now);
void set_local_time_source(local_time_source source) noexcept;
void local_time(SYSTEMTIME* now) noexcept;

// The parts a setup record gives; an absent part keeps the current date's or time's.
struct setup_time {
  std::optional<BYTE> day, month;
  std::optional<BYTE> hour, minute;
};

// The DATE of the current local date and time with the given parts put in and the
// seconds 0. False (and *out 0) when the result is no calendar date and time of the
// current year: a day or month out of range (a zero-filled setup, 31 April,
// 29 February of a common year), an hour above 23, a minute above 59.
bool setup_date(const setup_time& parts, DATE* out) noexcept;

// The calendar fields of a DATE; false when VariantTimeToSystemTime refuses it.
bool setup_parts(DATE value, SYSTEMTIME* out) noexcept;

}  // namespace vt::vdi
