// Recorder clock bytes <-> DATE, and the result-code numbers clients compare.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>

#include "foundation/clock.h"
#include "foundation/result_codes.h"

namespace {

using Clock = std::array<BYTE, kVtClockSize>;

// The bytes run year, month, day, hour, minute, second, with the year counted from 2000. The name
// becomes part of the test's name, so it must be unique and consist of letters, digits and
// underscores.
struct ClockRow {
  const char* name;
  Clock bytes;
  DATE date;
};

// GoogleTest uses this operator to print a parameter; without it a row would appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const ClockRow& row) { return os << row.name; }

// A DATE counts days from 1899-12-30, with the time as a fraction of a day. For 18:30:15 that is
// 64800 + 1800 + 15 = 66615 seconds of 86400.
const ClockRow kRows[] = {
    {"year_byte_0_is_2000", {0, 1, 1, 0, 0, 0}, 36526.0},
    {"leap_day_2024", {24, 2, 29, 18, 30, 15}, 45351.0 + 66615.0 / 86400.0},
    {"last_second_of_2099", {99, 12, 31, 23, 59, 59}, 73050.0 + 86399.0 / 86400.0},
};

// Both directions run over the same rows, so each row has to convert there and back.
class ClockTable : public ::testing::TestWithParam<ClockRow> {};

}  // namespace

TEST_P(ClockTable, BytesToDate) {
  DATE date = -1;
  ASSERT_EQ(VtClockToDate(GetParam().bytes, &date), S_OK);
  // The tolerance of 1e-9 days is below a tenth of a millisecond, far less than the one-second
  // step of the clock.
  EXPECT_NEAR(date, GetParam().date, 1e-9);
}

TEST_P(ClockTable, DateToBytes) {
  Clock bytes = {};
  ASSERT_EQ(VtDateToClock(GetParam().date, bytes), S_OK);
  // This comparison is exact. Most such fractions have no exact binary form, so the conversion has
  // to land on the right second and not on the one before it.
  EXPECT_EQ(bytes, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Rows, ClockTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ClockRow>& p) { return std::string(p.param.name); });

// Only the year is replaced by 0; the other fields keep their values. The result therefore cannot
// be told from the same day in 2000.
TEST(Clock, YearsBefore2000AreStoredAsZero) {
  Clock bytes = {};
  ASSERT_EQ(VtDateToClock(36525.0 + 86399.0 / 86400.0, bytes), S_OK);  // 1999-12-31 23:59:59
  EXPECT_EQ(bytes, (Clock{0, 12, 31, 23, 59, 59}));
  ASSERT_EQ(VtDateToClock(0.5, bytes), S_OK);  // 1899-12-30 12:00
  EXPECT_EQ(bytes, (Clock{0, 12, 30, 12, 0, 0}));
}

TEST(Clock, YearsPast2255KeepTheLowByte) {
  Clock bytes = {};
  ASSERT_EQ(VtDateToClock(146264.0 + 28800.0 / 86400.0, bytes), S_OK);  // 2300-06-15 08:00
  // The year 2300 is 300 years after 2000, and one byte keeps 300 - 256 = 44.
  EXPECT_EQ(bytes, (Clock{300 - 256, 6, 15, 8, 0, 0}));
}

TEST(Clock, DateThatCannotBeSplitChangesNothing) {
  // Both values lie outside the range of a DATE, which ends with the year 9999 at 2958465 and
  // starts with the year 100 at -657434.
  for (const DATE bad : {3.0e6, -1.0e6}) {
    // Six different nonzero values reveal a partial write as well as a cleared buffer.
    Clock bytes = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(VtDateToClock(bad, bytes), E_FAIL);
    EXPECT_EQ(bytes, (Clock{1, 2, 3, 4, 5, 6}));
  }
}

TEST(Clock, BytesThatAreNoDateChangeNothing) {
  // One row has a bad month and the other a bad day, each with the remaining fields valid, so each
  // check is tested alone.
  for (const Clock bad : {Clock{0, 13, 1, 0, 0, 0}, Clock{0, 1, 32, 0, 0, 0}}) {
    DATE date = 7.0;
    EXPECT_EQ(VtClockToDate(bad, &date), E_FAIL);
    EXPECT_EQ(date, 7.0);
  }
}

// Clients compare the numbers, so a changed value breaks them even if the name stays the same.
TEST(ResultCodes, NumbersAndNamesOfTheComponentsCodes) {
  struct Code {
    HRESULT hr;
    uint32_t value;
    const char* name;
  } codes[] = {
      {E_UNSUPPORTED_FUNCTION, 0xFFFFFFFFu, "E_UNSUPPORTED_FUNCTION"},
      {E_LOADLIB_FAIL, 0x80050002u, "E_LOADLIB_FAIL"},
      {E_WIN32_ERR, 0x80050007u, "E_WIN32_ERR"},
      {E_NOMORE_DEVICE, 0x80050009u, "E_NOMORE_DEVICE"},
      {E_DEVICE_NOT_SUPPORTED, 0x8005000Cu, "E_DEVICE_NOT_SUPPORTED"},
      {E_FUNCTION_NOT_SUPPORTED, 0x8005000Du, "E_FUNCTION_NOT_SUPPORTED"},
      {E_BAD_ID, 0x8005000Fu, "E_BAD_ID"},
      {E_MEMORY_ALLOCATE_ERROR, 0x80050018u, "E_MEMORY_ALLOCATE_ERROR"},
      {E_BAD_STATUS, 0x8005001Au, "E_BAD_STATUS"},
      {E_ALREADY_EXIST, 0x8005001Bu, "E_ALREADY_EXIST"},
      {S_FALSE, 1u, "S_FALSE"},
      {E_INVALIDARG, 0x80070057u, "E_INVALIDARG"},
      {E_POINTER, 0x80004003u, "E_POINTER"},
      {E_NOINTERFACE, 0x80004002u, "E_NOINTERFACE"},
      {E_FAIL, 0x80004005u, "E_FAIL"},
      {E_OUTOFMEMORY, 0x8007000Eu, "E_OUTOFMEMORY"},
      {E_HANDLE, 0x80070006u, "E_HANDLE"},
      {CLASS_E_NOAGGREGATION, 0x80040110u, "CLASS_E_NOAGGREGATION"},
      {CLASS_E_CLASSNOTAVAILABLE, 0x80040111u, "CLASS_E_CLASSNOTAVAILABLE"},
      {DISP_E_ARRAYISLOCKED, 0x8002000Du, "DISP_E_ARRAYISLOCKED"},
  };
  for (const Code& c : codes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<uint32_t>(c.hr), c.value);
    // A code without a name ends the test here, while a wrong number above only reports and goes
    // on.
    ASSERT_NE(VtResultName(c.hr), nullptr);
    EXPECT_STREQ(VtResultName(c.hr), c.name);
  }
  // With all bits set the value is -1 as an HRESULT, and its sign bit makes it count as a failure.
  EXPECT_TRUE(FAILED(E_UNSUPPORTED_FUNCTION));
  // A code without a name gives null and no substitute text, so callers have to check before
  // printing it.
  EXPECT_EQ(VtResultName(static_cast<HRESULT>(0x80051234u)), nullptr);
}

// Messages for people: name, value and meaning; system errors by their Win32 name;
// a code without a name still says what kind of code it is.
TEST(ResultCodes, TextNamesValueAndMeaning) {
  // The last three rows show the fallbacks. 0x80070999 has facility 7, and its low 16 bits,
  // 0x0999, are system error 2457. 0x80051234 splits into facility 5 and code 0x1234, which is
  // 4660. A clear top bit makes 7 a success code.
  const struct {
    uint32_t value;
    const char* text;
  } rows[] = {
      {0x8007001Du, "ERROR_WRITE_FAULT (0x8007001D): the system cannot write to the specified device"},
      {0x800703F1u, "ERROR_BADDB (0x800703F1): the registry database is corrupt"},
      {0x8007007Eu, "ERROR_MOD_NOT_FOUND (0x8007007E): the module (or a library it needs) was not found"},
      {0x80070057u, "E_INVALIDARG (0x80070057): an argument is outside its range"},
      {0x80050009u, "E_NOMORE_DEVICE (0x80050009): no device at this position of the device list"},
      {0x80020005u, "DISP_E_TYPEMISMATCH (0x80020005): an argument has a type that cannot be converted"},
      {0x8007000Bu, "ERROR_BAD_FORMAT (0x8007000B): the file is not in the format expected"},
      {0x8000000Bu, "E_BOUNDS (0x8000000B): a value does not fit the room it has"},
      {0x8007048Fu, "ERROR_DEVICE_NOT_CONNECTED (0x8007048F): the device is not connected"},
      {0x80070999u, "0x80070999: system error 2457"},
      {0x80051234u, "0x80051234: failure code 4660 of facility 5"},
      {0x00000007u, "0x00000007: success code 7"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(VtResultText(static_cast<HRESULT>(r.value)), r.text);
  }
  // The meaning alone is null for the same code for which VtResultText still builds a message.
  EXPECT_EQ(VtResultMeaning(static_cast<HRESULT>(0x80051234u)), nullptr);
}
