// Text conversions between recorder ANSI fields and BSTRs: code pages, byte
// lengths against setter limits (a double-byte character counts twice), field
// filling, and the trimming rules of identity strings and text fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/text.h"
#include "tests/support/automation.h"

namespace {

using vttest::Bstr;
using vttest::Utf8;

// Sets the calling thread's locale for one scope (0x411: code page 932).
class ThreadLocale {
 public:
  // The old locale is read in the initializer list, before the body replaces it, so the destructor
  // can put it back. A refused locale fails the test but does not stop it.
  explicit ThreadLocale(LCID locale) : saved_(GetThreadLocale()) { EXPECT_TRUE(SetThreadLocale(locale)); }
  ~ThreadLocale() { SetThreadLocale(saved_); }
  // A copy would restore the locale a second time, at the end of its own scope, so copying is off.
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

 private:
  LCID saved_;
};

// The caller owns the returned BSTR; the tests hand it to Bstr::reset. With n = 0 the result is an
// empty BSTR.
BSTR Repeat(WCHAR c, size_t n) {
  VtString s(n, c);
  return SysAllocStringLen(s.data(), static_cast<UINT>(n));
}

constexpr WCHAR kA = 0x3042;  // あ, two bytes in code page 932

}  // namespace

// Each size is given beside its bytes because strlen would stop at the embedded zero:
// "Veltra\0junk" is 6 + 1 + 4 = 11 bytes, of which 6 are converted.
TEST(AnsiToBstr, FieldEndsAtItsZeroOrItsSize) {
  struct Case {
    const char* bytes;
    size_t size;
    const char* expected;
  } cases[] = {
      {"Veltra\0junk", 11, "Veltra"},
      {"ABCDEFGH", 8, "ABCDEFGH"},               // no zero: the whole field, nothing beyond
      {"caf\xE9 \x80", 6, "caf\xC3\xA9 \xE2\x82\xAC"},  // process code page 1252
      {"\0abc", 4, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Bstr b;
    ASSERT_EQ(VtAnsiFieldToBstr(std::span<const char>(c.bytes, c.size), b.put()), S_OK);
    // An empty field must still give an allocated BSTR, not a null one.
    ASSERT_NE(b.get(), nullptr);
    EXPECT_EQ(Utf8(b.get()), c.expected);
  }
  // The same call takes a BYTE array, whose bound of 4 is the field size.
  const BYTE bytes[4] = {'I', 'D', '7', 0};
  Bstr fromBytes;
  ASSERT_EQ(VtAnsiFieldToBstr(bytes, fromBytes.put()), S_OK);
  EXPECT_EQ(Utf8(fromBytes.get()), "ID7");
}

TEST(AnsiToBstr, NullOrEmptyStringGivesEmptyBstr) {
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    Bstr b;
    ASSERT_EQ(VtAnsiStringToBstr(text, b.put()), S_OK);
    ASSERT_NE(b.get(), nullptr);
    EXPECT_EQ(SysStringLen(b.get()), 0u);
  }
  Bstr b;
  ASSERT_EQ(VtAnsiStringToBstr("DS-9500", b.put()), S_OK);
  EXPECT_EQ(Utf8(b.get()), "DS-9500");
}

TEST(AnsiToBstr, UsesTheProcessCodePageWhateverTheThread) {
  ThreadLocale japanese(0x411);
  Bstr b;
  // In code page 932 the byte 0xE9 is the first half of a double-byte character, so only a
  // conversion by the process code page gives é here.
  ASSERT_EQ(VtAnsiFieldToBstr(std::span<const char>("\xE9", 1), b.put()), S_OK);
  EXPECT_EQ(Utf8(b.get()), "\xC3\xA9");
  VtString wide;
  // The 7 bytes are four characters, the zero and "zz"; the wide result ends at the zero too.
  ASSERT_EQ(VtAnsiToWide(std::span<const char>("caf\xE9\0zz", 7), &wide), S_OK);
  EXPECT_EQ(VtToUtf8(wide), "caf\xC3\xA9");
}

// A field limited to 16 bytes takes 16 single-byte characters but only 8
// double-byte ones.
TEST(AnsiByteLength, CountsBytesOfTheThreadCodePage) {
  ThreadLocale japanese(0x411);
  struct Case {
    WCHAR c;
    size_t count;
    size_t bytes;
  } cases[] = {{'a', 16, 16}, {kA, 8, 16}, {kA, 9, 18}, {'a', 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " x U+" << std::hex << static_cast<int>(c.c));
    Bstr text;
    text.reset(Repeat(c.c, c.count));
    // No case expects 99, so a call that leaves the output unset fails the comparison.
    size_t length = 99;
    ASSERT_EQ(VtAnsiByteLength(text.get(), &length), S_OK);
    EXPECT_EQ(length, c.bytes);
  }
  size_t length = 99;
  // A null BSTR counts as empty text: success with length 0, not an error.
  ASSERT_EQ(VtAnsiByteLength(nullptr, &length), S_OK);
  EXPECT_EQ(length, 0u);
}

TEST(AnsiByteLength, SingleByteThreadCodePageReplacesWhatItLacks) {
  Bstr text;
  // No ThreadLocale here: the test relies on the thread's default code page being single-byte.
  // Eight characters then count 8 bytes, not the 16 of code page 932.
  text.reset(Repeat(kA, 8));
  size_t length = 0;
  ASSERT_EQ(VtAnsiByteLength(text.get(), &length), S_OK);
  EXPECT_EQ(length, 8u);  // eight '?'
}

TEST(BstrToAnsi, StopsAtTheFirstZeroCharacter) {
  const WCHAR chars[] = {'a', 'b', 0, 'c', 'd'};
  Bstr text;
  // SysAllocStringLen copies all five characters, the zero included, so the BSTR's own length is 5
  // while the conversion gives 2.
  text.reset(SysAllocStringLen(chars, 5));
  // The old content shows that the result replaces the string instead of being appended to it.
  std::string ansi = "stale";
  ASSERT_EQ(VtBstrToAnsi(text.get(), &ansi), S_OK);
  EXPECT_EQ(ansi, "ab");
  ASSERT_EQ(VtBstrToAnsi(nullptr, &ansi), S_OK);
  EXPECT_EQ(ansi, "");
}

TEST(BstrToAnsiField, FillsTheFieldAndZeroesTheRest) {
  ThreadLocale japanese(0x411);
  Bstr text;
  text.reset(Repeat(kA, 8));
  // Eight characters of two bytes fill 16 of the 18 bytes. The 0x55 fill makes the last two show
  // whether the call really wrote zeros.
  char field[18];
  std::memset(field, 0x55, sizeof field);
  ASSERT_EQ(VtBstrToAnsiField(text.get(), field), S_OK);
  for (int i = 0; i < 16; i += 2) {
    // The cast matters where char is signed: 0x82 would otherwise compare as a negative number.
    EXPECT_EQ(static_cast<BYTE>(field[i]), 0x82) << i;
    EXPECT_EQ(static_cast<BYTE>(field[i + 1]), 0xA0) << i;
  }
  EXPECT_EQ(field[16], 0);
  EXPECT_EQ(field[17], 0);
}

TEST(BstrToAnsiField, TextThatDoesNotFitLeavesTheFieldAlone) {
  BYTE field[18];
  Bstr fits;
  // 17 characters and the closing zero fill the 18 bytes exactly; 18 characters would leave no
  // room for the zero and are refused.
  fits.reset(Repeat('x', 17));
  ASSERT_EQ(VtBstrToAnsiField(fits.get(), field), S_OK);
  EXPECT_EQ(field[16], 'x');
  EXPECT_EQ(field[17], 0);

  // Refilling the field makes even a partial write by the refused call visible.
  std::memset(field, 0x55, sizeof field);
  Bstr tooLong;
  tooLong.reset(Repeat('x', 18));
  EXPECT_EQ(VtBstrToAnsiField(tooLong.get(), field), E_INVALIDARG);
  for (BYTE b : field) EXPECT_EQ(b, 0x55);
}

TEST(RoundTripAnsi, LackingCharactersComeBackAsDefault) {
  const WCHAR text[] = {'a', kA, 0xE9};
  VtString out;
  // With no code page given, あ is lost as '?' while é survives. With 932 the first two characters
  // come back unchanged; é is left out of that view.
  ASSERT_EQ(VtRoundTripAnsi(VtStringView(text, 3), &out), S_OK);
  EXPECT_EQ(VtToUtf8(out), "a?\xC3\xA9");
  ASSERT_EQ(VtRoundTripAnsi(VtStringView(text, 2), &out, 932), S_OK);
  EXPECT_EQ(out, VtString(text, 2));
}

TEST(WideToBstr, EndsAtTheZeroOrTheBuffer) {
  const WCHAR withZero[] = {'S', 'N', '1', 0, 'x'};
  Bstr a;
  ASSERT_EQ(VtWideToBstr(withZero, a.put()), S_OK);
  EXPECT_EQ(Utf8(a.get()), "SN1");
  // There is no zero in this array, so the conversion must stop at its bound of 3.
  const WCHAR full[] = {'S', 'N', '2'};
  Bstr b;
  ASSERT_EQ(VtWideToBstr(full, b.put()), S_OK);
  EXPECT_EQ(Utf8(b.get()), "SN2");
}

TEST(IdentityToBstr, RemovesOnlyTrailingSpaces) {
  struct Case {
    VtString buffer;
    const char* expected;
  } cases[] = {
      {VtString(W("  Veltra  Corp   ")), "  Veltra  Corp"},
      {VtString(W("DS-9500")), "DS-9500"},
      {VtString(W("   ")), ""},
      {VtString(W("tab\t ")), "tab\t"},
      {VtString(W("SN 01  \0  x"), 11), "SN 01"},
  };
  // The text is cut at the zero before it is trimmed: "SN 01  \0  x" becomes "SN 01  " and then
  // "SN 01". A tab is not a space, so it stays and also protects what stands before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Bstr b;
    ASSERT_EQ(VtIdentityToBstr(c.buffer, b.put()), S_OK);
    ASSERT_NE(b.get(), nullptr);
    EXPECT_EQ(Utf8(b.get()), c.expected);
  }
  EXPECT_EQ(VtTrimTrailingSpaces(W(" a b  ")), VtStringView(W(" a b")));
}

TEST(TrimFieldBlanks, BlanksBeforeTheZeroBecomeZeros) {
  // The text ends at index 7, so the blanks at 5 and 6 become zeros. The blank at 3 is inside the
  // text, and those at 9 and 10 lie behind the zero; both kinds stay.
  char field[14] = {'A', 'U', 'T', ' ', 'H', ' ', ' ', 0, 'x', ' ', ' ', 0, 0, 0};
  VtTrimFieldBlanks(field);
  const char expected[14] = {'A', 'U', 'T', ' ', 'H', 0, 0, 0, 'x', ' ', ' ', 0, 0, 0};
  // memcmp compares all 14 bytes; a string comparison would stop at the first zero and miss the
  // tail.
  EXPECT_EQ(std::memcmp(field, expected, sizeof field), 0);

  BYTE full[4] = {'A', 'B', ' ', ' '};  // no zero: the text runs to the field's end
  VtTrimFieldBlanks(full);
  EXPECT_EQ(full[1], 'B');
  EXPECT_EQ(full[2], 0);
  EXPECT_EQ(full[3], 0);
}
