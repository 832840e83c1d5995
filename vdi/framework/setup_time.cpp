/*
 * Builds a DATE from the current local time overlaid with a setup's parts, and splits a DATE back
 * into calendar fields. The clock is a process-wide atomic pointer, loaded once per call so that
 * the source tested is the one called.
 */
#include "vdi/framework/setup_time.h"

#include <atomic>

namespace vt::vdi {
namespace {

std::atomic<local_time_source> g_source{nullptr};

bool leap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in(unsigned month, unsigned year) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12 for the index; setup_date tests that range first.
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

void set_local_time_source(local_time_source source) noexcept { g_source.store(source); }

void local_time(SYSTEMTIME* now) noexcept {
  if (local_time_source source = g_source.load()) source(now);
  else GetLocalTime(now);
}

bool setup_date(const setup_time& parts, DATE* out) noexcept {
  *out = 0;
  SYSTEMTIME t{};
  local_time(&t);
  // Absent parts stay current, so month 2 alone on 31 January makes 31 February and is refused.
  if (parts.month) t.wMonth = *parts.month;
  if (parts.day) t.wDay = *parts.day;
  if (parts.hour) t.wHour = *parts.hour;
  if (parts.minute) t.wMinute = *parts.minute;
  t.wSecond = 0;
  t.wMilliseconds = 0;
  t.wDayOfWeek = 0;
  // checked here rather than left to the conversion, which moves some days that do
  // not exist into the next month instead of refusing them
  if (t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > days_in(t.wMonth, t.wYear) || t.wHour > 23 ||
      t.wMinute > 59)
    return false;
  if (SystemTimeToVariantTime(&t, out)) return true;
  *out = 0;
  return false;
}

bool setup_parts(DATE value, SYSTEMTIME* out) noexcept {
  *out = SYSTEMTIME{};
  return VariantTimeToSystemTime(value, out) != 0;
}

}  // namespace vt::vdi
