// GUID string forms and the portable UTF-8 conversions.
#include <gtest/gtest.h>

#include "ole_fakes.h"

using oletest::Text;

namespace {

const GUID kDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// All sixteen bytes differ, so a swapped byte or field shows up in the printed text. The first
// three fields print as numbers, the last eight bytes in array order.
const GUID kMixed = {0x1A2B3C4D, 0x5E6F, 0x7A8B, {0x9C, 0xAD, 0xBE, 0xCF, 0xD0, 0xE1, 0xF2, 0x03}};

}  // namespace

TEST(Guid, PrintsUpperCaseInBraces) {
  OLECHAR text[39];
  // 38 characters plus the terminator make 39, and the returned count includes that terminator.
  ASSERT_EQ(StringFromGUID2(kMixed, text, 39), 39);
  EXPECT_EQ(Text(text, 38), "{1A2B3C4D-5E6F-7A8B-9CAD-BECFD0E1F203}");
  EXPECT_EQ(text[38], 0);
  EXPECT_EQ(StringFromGUID2(kMixed, text, 38), 0);  // no room for the terminator
}

TEST(Guid, ParsesEitherCaseAndRoundTrips) {
  CLSID clsid;
  // The lower-case c in the fourth group is what tests case here; the other letterless groups read
  // the same either way.
  ASSERT_EQ(CLSIDFromString(W("{00020400-0000-0000-c000-000000000046}"), &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, kDispatch));

  OLECHAR text[39];
  ASSERT_EQ(StringFromGUID2(kMixed, text, 39), 39);
  IID iid;
  ASSERT_EQ(IIDFromString(text, &iid), S_OK);
  EXPECT_TRUE(IsEqualGUID(iid, kMixed));
}

TEST(Guid, MalformedStringsAreRejected) {
  const WCHAR* malformed[] = {
      W(""),
      W("00020400-0000-0000-C000-000000000046"),    // no braces
      W("{00020400-0000-0000-C000-00000000004}"),   // a digit short
      W("{00020400-0000-0000-C000-00000000004G}"),  // not a hex digit
      W("{00020400-0000-0000-C000+000000000046}"),  // wrong separator
  };
  for (const WCHAR* s : malformed) {
    SCOPED_TRACE(Text(s, std::char_traits<WCHAR>::length(s)));
    CLSID clsid;
    EXPECT_EQ(CLSIDFromString(s, &clsid), CO_E_CLASSSTRING);
  }
}

TEST(Guid, NullIsAllZero) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&GUID_NULL);
  for (size_t i = 0; i < sizeof(GUID); ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST(Utf, RoundTripsEveryPlane) {
  // Six UTF-16 units but five characters: the last two are a surrogate pair that must become one
  // four-byte sequence, not two of three bytes.
  const WCHAR text[] = {'A', 0xE9, 0x20AC, 0x3042, 0xD83D, 0xDE00};
  const std::string utf8 = VtToUtf8(VtStringView(text, 6));
  EXPECT_EQ(utf8, "A\xC3\xA9\xE2\x82\xAC\xE3\x81\x82\xF0\x9F\x98\x80");
  EXPECT_EQ(VtFromUtf8(utf8), VtString(text, 6));
}

TEST(Utf, InvalidSequencesBecomeReplacementCharacters) {
  // A cut-off but so far valid prefix counts as one error, so E2 82 gives one U+FFFD. In ED A0 80
  // the A0 may not follow ED, so each byte is an error of its own. Literals are split before "a"
  // because a hex escape would take it in as another digit.
  struct Case {
    const char* utf8;
    const char* expected;  // as UTF-8, each U+FFFD written EF BF BD
  } cases[] = {
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                          // overlong
      {"\xE2\x82" "a", "\xEF\xBF\xBD" "a"},                               // truncated, one error
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},          // an encoded surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"ok\xFF", "ok\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(VtToUtf8(VtFromUtf8(c.utf8)), c.expected);
  }
  const WCHAR lone[] = {'x', 0xDC00, 'y'};
  EXPECT_EQ(VtToUtf8(VtStringView(lone, 3)), "x\xEF\xBF\xBDy");
}

// The exact conversions refuse what the lenient ones replace, and say where.
TEST(Utf, ExactConversionsRefuseInvalidInputAndNameThePosition) {
  // errorAt is the byte offset where the bad sequence starts, not where it is found out: "ab" E2
  // 82 "a" gives 2, although only the byte at 4 breaks it.
  const struct {
    const char* utf8;
    size_t errorAt;
  } refused[] = {
      {"\xC0\xAF", 0}, {"ab\xE2\x82" "a", 2}, {"\xC3\xA9\xED\xA0\x80", 2}, {"ok\xFF", 2}, {"\xF4\x90\x80\x80", 0},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.utf8);
    VtString out = W("untouched");
    size_t at = 99;
    EXPECT_FALSE(VtFromUtf8Exact(c.utf8, &out, &at));
    EXPECT_EQ(at, c.errorAt);
    EXPECT_EQ(out, W("untouched"));
  }
  VtString wide;
  ASSERT_TRUE(VtFromUtf8Exact("A\xC3\xA9\xF0\x9F\x98\x80", &wide));
  EXPECT_EQ(wide, VtFromUtf8("A\xC3\xA9\xF0\x9F\x98\x80"));

  // The position counts UTF-16 units: the valid pair fills 0 and 1, x is 2, so the lone surrogate
  // is at 3.
  const WCHAR lone[] = {0xD83D, 0xDE00, 'x', 0xDC00, 'y'};
  std::string narrow = "untouched";
  size_t at = 99;
  EXPECT_FALSE(VtToUtf8Exact(VtStringView(lone, 5), &narrow, &at));
  EXPECT_EQ(at, 3u);
  EXPECT_EQ(narrow, "untouched");
  ASSERT_TRUE(VtToUtf8Exact(VtStringView(lone, 3), &narrow));
  EXPECT_EQ(narrow, "\xF0\x9F\x98\x80x");
}
