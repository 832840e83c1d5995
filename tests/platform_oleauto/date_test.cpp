// DATE <-> SYSTEMTIME on a table of dates whose OLE Automation values are known,
// plus the rules around it: rounding to the second, out-of-range values, and
// the day roll-over that OLE Automation applies to too-large days.
#include <gtest/gtest.h>

#include <ostream>

#include "ole_fakes.h"

namespace {

struct DateRow {
  const char* name;
  WORD year, month, day, hour, minute, second;
  DATE date;
  int dayOfWeek;  // 0 = Sunday
};

std::ostream& operator<<(std::ostream& os, const DateRow& row) { return os << row.name; }

const DateRow kDates[] = {
    {"epoch", 1899, 12, 30, 0, 0, 0, 0.0, 6},
    {"negative_day_with_time", 1899, 12, 29, 6, 0, 0, -1.25, 5},
    {"negative_day_at_midnight", 1899, 12, 29, 0, 0, 0, -1.0, 5},
    {"last_second_of_1999", 1999, 12, 31, 23, 59, 59, 36525.0 + 86399.0 / 86400.0, 5},
    {"first_day_of_2000", 2000, 1, 1, 0, 0, 0, 36526.0, 6},
    {"leap_day_2000", 2000, 2, 29, 0, 0, 0, 36585.0, 2},
    {"leap_day_2000_noon", 2000, 2, 29, 12, 0, 0, 36585.5, 2},
    {"leap_day_2024", 2024, 2, 29, 18, 30, 15, 45351.0 + (18 * 3600 + 30 * 60 + 15) / 86400.0, 4},
    {"first_valid_day", 100, 1, 1, 0, 0, 0, -657434.0, 5},
    {"last_valid_second", 9999, 12, 31, 23, 59, 59, 2958465.0 + 86399.0 / 86400.0, 5},
};

SYSTEMTIME Time(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  SYSTEMTIME st = {};
  st.wYear = y;
  st.wMonth = mo;
  st.wDay = d;
  st.wHour = h;
  st.wMinute = mi;
  st.wSecond = s;
  st.wMilliseconds = ms;
  return st;
}

class DateTable : public ::testing::TestWithParam<DateRow> {};

}  // namespace

TEST_P(DateTable, SystemTimeToDate) {
  const DateRow& r = GetParam();
  SYSTEMTIME st = Time(r.year, r.month, r.day, r.hour, r.minute, r.second);
  DATE date = 12345.0;
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &date));
  EXPECT_NEAR(date, r.date, 1e-9);
}

TEST_P(DateTable, DateToSystemTime) {
  const DateRow& r = GetParam();
  SYSTEMTIME st = Time(1, 1, 1, 1, 1, 1, 1);
  ASSERT_TRUE(VariantTimeToSystemTime(r.date, &st));
  EXPECT_EQ(st.wYear, r.year);
  EXPECT_EQ(st.wMonth, r.month);
  EXPECT_EQ(st.wDay, r.day);
  EXPECT_EQ(st.wHour, r.hour);
  EXPECT_EQ(st.wMinute, r.minute);
  EXPECT_EQ(st.wSecond, r.second);
  EXPECT_EQ(st.wMilliseconds, 0);
  EXPECT_EQ(st.wDayOfWeek, r.dayOfWeek);
}

INSTANTIATE_TEST_SUITE_P(Rows, DateTable, ::testing::ValuesIn(kDates),
                         [](const ::testing::TestParamInfo<DateRow>& p) { return std::string(p.param.name); });

TEST(Date, FieldsOutsideTheirRangeAreRejected) {
  const SYSTEMTIME rejected[] = {
      Time(2001, 4, 32),   // no month has 32 days
      Time(2001, 13, 1),   // no month 13
      Time(10000, 1, 1),   // past 9999
  };
  for (SYSTEMTIME st : rejected) {
    SCOPED_TRACE(testing::Message() << st.wYear << "-" << st.wMonth << "-" << st.wDay);
    DATE date = 7.0;
    EXPECT_FALSE(SystemTimeToVariantTime(&st, &date));
  }
}

// OLE Automation does not reject a day that is too large for its month (up to
// 31) or day 0: it rolls them into the neighbouring month.
TEST(Date, DaysBeyondTheMonthRollOver) {
  struct Roll {
    SYSTEMTIME given;
    DATE date;
  } rolls[] = {
      {Time(2001, 4, 31), 37012.0},  // 31 April is 1 May
      {Time(2001, 2, 29), 36951.0},  // 29 February of a common year is 1 March
      {Time(2001, 4, 0), 36981.0},   // day 0 is the last day of March
  };
  for (Roll& r : rolls) {
    SCOPED_TRACE(r.date);
    DATE date = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&r.given, &date));
    EXPECT_NEAR(date, r.date, 1e-9);
  }
}

TEST(Date, MillisecondsAreIgnoredAndTimesRoundToTheSecond) {
  SYSTEMTIME st = Time(2000, 1, 1, 0, 0, 0, 999);
  DATE date = 1;
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &date));
  EXPECT_NEAR(date, 36526.0, 1e-9);

  ASSERT_TRUE(VariantTimeToSystemTime(36526.0 + 0.4 / 86400.0, &st));
  EXPECT_EQ(st.wSecond, 0);
  ASSERT_TRUE(VariantTimeToSystemTime(36526.0 + 0.6 / 86400.0, &st));
  EXPECT_EQ(st.wSecond, 1);
  ASSERT_TRUE(VariantTimeToSystemTime(36525.0 + 86399.6 / 86400.0, &st));  // rounds into the next year
  EXPECT_EQ(st.wYear, 2000);
  EXPECT_EQ(st.wMonth, 1);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wSecond, 0);
}

TEST(Date, NegativeFractionCountsFromMidnight) {
  SYSTEMTIME st;
  ASSERT_TRUE(VariantTimeToSystemTime(-0.5, &st));  // day 0, noon
  EXPECT_EQ(st.wYear, 1899);
  EXPECT_EQ(st.wMonth, 12);
  EXPECT_EQ(st.wDay, 30);
  EXPECT_EQ(st.wHour, 12);
  ASSERT_TRUE(VariantTimeToSystemTime(-2.75, &st));
  EXPECT_EQ(st.wDay, 28);
  EXPECT_EQ(st.wHour, 18);
}

TEST(Date, ValuesOutsideTheCalendarAreRejected) {
  SYSTEMTIME st;
  EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &st));
  EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &st));
  EXPECT_FALSE(VariantTimeToSystemTime(1e300, &st));
}
