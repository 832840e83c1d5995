// DATE <-> SYSTEMTIME with OLE Automation's rules.
//
// A DATE counts days from 1899-12-30 (0.0) in the proleptic Gregorian calendar.
// Its integer part is the day; its fraction is the time of day measured from
// midnight whatever the sign, so -1.25 is 1899-12-29 06:00 and -0.5 is the same
// instant as 0.5. Valid DATEs lie from 0100-01-01 00:00:00 to 9999-12-31 23:59:59.
//
// SystemTimeToVariantTime resolves to whole seconds (milliseconds are ignored)
// and, as OLE Automation does, accepts some out-of-range fields and rolls them:
// day 0 is the last day of the month before, a day beyond the month's end (up
// to 31) moves into the next month (31 April is 1 May), hours, minutes and
// seconds carry over. Day 32 and more, month 0 or above 12 and years above 9999
// are rejected. Years 0..29 mean 2000..2029 and 30..99 mean 1930..1999.
// VariantTimeToSystemTime rounds to the nearest second and fills wDayOfWeek
// (0 = Sunday); wMilliseconds is 0.
#include <cmath>

#include "platform/linux/oleauto.h"

namespace {

// Days from 1970-01-01 to y-m-d (proleptic Gregorian, any y); after H. Hinnant.
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

constexpr int64_t kEpoch = DaysFromCivil(1899, 12, 30);
constexpr int64_t kSecondsPerDay = 86400;
// First and last valid second, counted from the epoch.
constexpr int64_t kFirstSecond = (DaysFromCivil(100, 1, 1) - kEpoch) * kSecondsPerDay;
constexpr int64_t kLastSecond = (DaysFromCivil(10000, 1, 1) - kEpoch) * kSecondsPerDay - 1;

constexpr int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

extern "C" {

INT SystemTimeToVariantTime(LPSYSTEMTIME lpSystemTime, DOUBLE* pvtime) {
  if (!lpSystemTime || !pvtime) return FALSE;
  const SYSTEMTIME& st = *lpSystemTime;
  int64_t year = st.wYear;
  if (year < 30)
    year += 2000;
  else if (year < 100)
    year += 1900;
  if (year > 9999 || st.wMonth < 1 || st.wMonth > 12 || st.wDay > 31) return FALSE;

  const int64_t day = DaysFromCivil(year, st.wMonth, 1) - kEpoch + (static_cast<int64_t>(st.wDay) - 1);
  const int64_t seconds =
      day * kSecondsPerDay + static_cast<int64_t>(st.wHour) * 3600 + static_cast<int64_t>(st.wMinute) * 60 + st.wSecond;
  if (seconds < kFirstSecond || seconds > kLastSecond) return FALSE;

  const int64_t whole = FloorDiv(seconds, kSecondsPerDay);
  const double fraction = static_cast<double>(seconds - whole * kSecondsPerDay) / kSecondsPerDay;
  *pvtime = whole >= 0 ? static_cast<double>(whole) + fraction : static_cast<double>(whole) - fraction;
  return TRUE;
}

INT VariantTimeToSystemTime(DOUBLE vtime, LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return FALSE;
  if (!(vtime > -657435.0 && vtime < 2958466.0)) return FALSE;  // also rejects NaN

  const double whole = std::trunc(vtime);
  const double fraction = std::fabs(vtime - whole);
  const int64_t seconds = static_cast<int64_t>(whole) * kSecondsPerDay + std::llround(fraction * kSecondsPerDay);
  if (seconds < kFirstSecond || seconds > kLastSecond) return FALSE;

  const int64_t day = FloorDiv(seconds, kSecondsPerDay);
  const int64_t inDay = seconds - day * kSecondsPerDay;
  int64_t y;
  unsigned m, d;
  CivilFromDays(day + kEpoch, &y, &m, &d);
  SYSTEMTIME st;
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(d);
  st.wDayOfWeek = static_cast<WORD>(((day + 6) % 7 + 7) % 7);  // 1899-12-30 was a Saturday
  st.wHour = static_cast<WORD>(inDay / 3600);
  st.wMinute = static_cast<WORD>(inDay / 60 % 60);
  st.wSecond = static_cast<WORD>(inDay % 60);
  st.wMilliseconds = 0;
  *lpSystemTime = st;
  return TRUE;
}

}  // extern "C"
