// VariantChangeType: one table of coercions with their results as OLE
// Automation gives them (en-US), plus the rules around the table: the
// destination may be the source, and a failure leaves the destination alone.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <tuple>

#include "ole_fakes.h"

using namespace oletest;

namespace {

// The locale is fixed so that the results do not vary with the machine's settings: the table
// relies on "." as the decimal point and "," as the grouping sign, as in "1,000" read as 1000.
constexpr LCID kEnglish = 0x0409;

// A source value, built into a VARIANT when its row runs.
struct Source {
  // The type also decides which field Build reads: s for VT_BSTR, d for VT_R4, VT_R8 and VT_DATE,
  // i for the integers, VT_BOOL and VT_ERROR. VT_EMPTY and VT_NULL use none of them.
  VARTYPE vt;
  int64_t i = 0;
  double d = 0;
  // Points at a literal; the BSTR is allocated in Build, so the static table owns no memory.
  const WCHAR* s = nullptr;
};
Source Str(const WCHAR* s) { return {VT_BSTR, 0, 0, s}; }
Source Int(VARTYPE vt, int64_t i) { return {vt, i}; }
Source Real(VARTYPE vt, double d) { return {vt, 0, d}; }
Source Of(VARTYPE vt) { return {vt}; }

// Overwrites v without clearing it, so v must not own anything on entry. For VT_BSTR the new
// string belongs to v afterwards, and the caller's ScopedVariant releases it. A type without a
// case gets its tag only.
void Build(const Source& src, VARIANT* v) {
  VariantInit(v);
  v->vt = src.vt;
  switch (src.vt) {
    case VT_BSTR: v->bstrVal = SysAllocString(src.s); break;
    case VT_I1: v->cVal = static_cast<CHAR>(src.i); break;
    case VT_UI1: v->bVal = static_cast<BYTE>(src.i); break;
    case VT_I2: v->iVal = static_cast<SHORT>(src.i); break;
    case VT_UI2: v->uiVal = static_cast<USHORT>(src.i); break;
    case VT_BOOL: v->boolVal = static_cast<VARIANT_BOOL>(src.i); break;
    case VT_I4: v->lVal = static_cast<LONG>(src.i); break;
    case VT_UI4: v->ulVal = static_cast<ULONG>(src.i); break;
    case VT_ERROR: v->scode = static_cast<SCODE>(src.i); break;
    case VT_I8: v->llVal = src.i; break;
    case VT_R4: v->fltVal = static_cast<float>(src.d); break;
    case VT_R8: v->dblVal = src.d; break;
    case VT_DATE: v->date = src.d; break;
    default: break;
  }
}

// The expected outcome: a failure code, or the value the target type holds.
struct Expect {
  // The test compares this code first. Just one of the fields below is then read, picked by the
  // target type in CheckValue: u for VT_UI4 and VT_UI8, d for the floating types and VT_DATE, text
  // for VT_BSTR, i for the other types listed there.
  HRESULT hr = S_OK;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  const char* text = nullptr;
};
// The value fields stay at their defaults, since the test returns before CheckValue when the
// conversion fails.
Expect Fails(HRESULT hr) { return {hr}; }
Expect Is(int64_t i) { return {S_OK, i}; }
// Needed for VT_UI4 and VT_UI8 targets: CheckValue reads u there, so Is(42) would leave u at 0 and
// the row would fail. UINT64_MAX would not fit into i either.
Expect IsU(uint64_t u) { return {S_OK, 0, u}; }
Expect IsReal(double d) { return {S_OK, 0, 0, d}; }
Expect IsText(const char* text) { return {S_OK, 0, 0, 0, text}; }
// For a target without a value, such as VT_NULL, where the code and the type are all there is to
// check.
Expect Succeeds() { return {S_OK}; }

struct Row {
  // Becomes part of the test's name, so it must be unique in the table and use only letters,
  // digits and underscores, as GoogleTest demands.
  const char* name;
  Source from;
  VARTYPE to;
  Expect expect;
  // Passed on to VariantChangeTypeEx. With VARIANT_ALPHABOOL a true VT_BOOL gives "True"; with 0
  // it gives "-1".
  USHORT flags = 0;
};

// GoogleTest prints the parameter when a test fails; without this operator it would dump the row's
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Row& row) { return os << row.name; }

// Ranges are checked after rounding half to even: 254.5 becomes 254 and fits VT_UI1, 255.5 becomes
// 256 and overflows; -2147483648.5 becomes the VT_I4 minimum and fits, 2147483647.5 becomes
// 2147483648 and does not. DATEs count days from 30 December 1899, with the time as a fraction:
// 1999-12-31 is 36525, and 23:59:59 adds 86399 / 86400. VT_BOOL true is -1 and gives 255 as
// VT_UI1, although the VT_I4 value -1 overflows VT_UI2.
const Row kRows[] = {
    // text to numbers
    {"text_42_to_I4", Str(W("42")), VT_I4, Is(42)},
    {"text_blanks_around_to_I4", Str(W(" 42 ")), VT_I4, Is(42)},
    {"text_trailing_garbage_to_I4", Str(W("4x")), VT_I4, Fails(DISP_E_TYPEMISMATCH)},
    {"text_inner_blank_to_I4", Str(W("1 2")), VT_I4, Fails(DISP_E_TYPEMISMATCH)},
    {"text_empty_to_I4", Str(W("")), VT_I4, Fails(DISP_E_TYPEMISMATCH)},
    {"text_half_rounds_down_to_even", Str(W("2.5")), VT_I4, Is(2)},
    {"text_half_rounds_up_to_even", Str(W("3.5")), VT_I4, Is(4)},
    {"text_negative_half_to_even", Str(W("-2.5")), VT_I4, Is(-2)},
    {"text_grouped_to_I4", Str(W("1,000")), VT_I4, Is(1000)},
    {"text_exponent_to_I4", Str(W("1e3")), VT_I4, Is(1000)},
    {"text_hex_to_I4", Str(W("&HFF")), VT_I4, Is(255)},
    {"text_too_large_for_I4", Str(W("99999999999")), VT_I4, Fails(DISP_E_OVERFLOW)},
    {"text_256_to_UI1", Str(W("256")), VT_UI1, Fails(DISP_E_OVERFLOW)},
    {"text_negative_to_UI1", Str(W("-1")), VT_UI1, Fails(DISP_E_OVERFLOW)},
    {"text_254_5_to_UI1", Str(W("254.5")), VT_UI1, Is(254)},
    {"text_255_5_to_UI1", Str(W("255.5")), VT_UI1, Fails(DISP_E_OVERFLOW)},
    {"text_plus_sign_to_I2", Str(W("+7")), VT_I2, Is(7)},
    {"text_to_UI4", Str(W(" 42")), VT_UI4, IsU(42)},
    {"text_max_I8", Str(W("9223372036854775807")), VT_I8, Is(INT64_MAX)},
    {"text_above_I8", Str(W("9223372036854775808")), VT_I8, Fails(DISP_E_OVERFLOW)},
    {"text_max_UI8", Str(W("18446744073709551615")), VT_UI8, IsU(UINT64_MAX)},
    {"text_to_R8", Str(W("1.5")), VT_R8, IsReal(1.5)},
    {"text_leading_point_to_R8", Str(W(".5")), VT_R8, IsReal(0.5)},
    {"text_huge_to_R8", Str(W("1e400")), VT_R8, Fails(DISP_E_OVERFLOW)},
    {"text_too_large_for_R4", Str(W("1e39")), VT_R4, Fails(DISP_E_OVERFLOW)},
    {"text_tiny_to_R8", Str(W("1e-400")), VT_R8, IsReal(0.0)},
    {"text_tiny_fraction_raised_to_R8", Str(W("0.0000000000000000000000000000000000000000000000000000000000000000000000"
                                              "00000000000000000000000000000000000000000000000000000000000000000000000"
                                              "00000000000000000000000000000000000000000000000000000000000000000000000"
                                              "00000000000000000000000000000000000000000000000000000000000000000000000"
                                              "00000000000000000000000000000000000000000000000000000000000000000000000"
                                              "00000000000000000000000000000000000000000000000000000000000000000000000"
                                              "1e5")),
     VT_R8, IsReal(0.0)},
    // text to booleans and dates
    {"text_True_to_BOOL", Str(W("True")), VT_BOOL, Is(VARIANT_TRUE)},
    {"text_false_to_BOOL", Str(W("false")), VT_BOOL, Is(VARIANT_FALSE)},
    {"text_0_to_BOOL", Str(W("0")), VT_BOOL, Is(VARIANT_FALSE)},
    {"text_5_to_BOOL", Str(W("5")), VT_BOOL, Is(VARIANT_TRUE)},
    {"text_yes_to_BOOL", Str(W("yes")), VT_BOOL, Fails(DISP_E_TYPEMISMATCH)},
    {"text_date_time_to_DATE", Str(W("1999-12-31 23:59:59")), VT_DATE, IsReal(36525.0 + 86399.0 / 86400.0)},
    {"text_date_to_DATE", Str(W("2000-01-01")), VT_DATE, IsReal(36526.0)},
    {"text_time_to_DATE", Str(W("12:00:00")), VT_DATE, IsReal(0.5)},
    // floating values and DATEs to integers: half to even, range checked
    {"R8_2_5_to_I4", Real(VT_R8, 2.5), VT_I4, Is(2)},
    {"R8_3_5_to_I4", Real(VT_R8, 3.5), VT_I4, Is(4)},
    {"R8_minus_2_5_to_I4", Real(VT_R8, -2.5), VT_I4, Is(-2)},
    {"R8_minus_0_5_to_UI1", Real(VT_R8, -0.5), VT_UI1, Is(0)},
    {"R8_minus_0_6_to_UI1", Real(VT_R8, -0.6), VT_UI1, Fails(DISP_E_OVERFLOW)},
    {"R8_254_5_to_UI1", Real(VT_R8, 254.5), VT_UI1, Is(254)},
    {"R8_255_5_to_UI1", Real(VT_R8, 255.5), VT_UI1, Fails(DISP_E_OVERFLOW)},
    {"R8_above_I4_after_rounding", Real(VT_R8, 2147483647.5), VT_I4, Fails(DISP_E_OVERFLOW)},
    {"R8_I4_minimum_after_rounding", Real(VT_R8, -2147483648.5), VT_I4, Is(INT32_MIN)},
    {"R8_huge_to_I8", Real(VT_R8, 1e300), VT_I8, Fails(DISP_E_OVERFLOW)},
    {"R4_2_5_to_UI2", Real(VT_R4, 2.5), VT_UI2, Is(2)},
    {"DATE_2_5_to_I4", Real(VT_DATE, 2.5), VT_I4, Is(2)},
    // floating values to text, booleans and DATEs
    {"R8_1_5_to_text", Real(VT_R8, 1.5), VT_BSTR, IsText("1.5")},
    {"R8_minus_2_25_to_text", Real(VT_R8, -2.25), VT_BSTR, IsText("-2.25")},
    {"R8_0_1_to_text", Real(VT_R8, 0.1), VT_BSTR, IsText("0.1")},
    {"R8_third_to_text", Real(VT_R8, 1.0 / 3), VT_BSTR, IsText("0.333333333333333")},
    {"R8_1e15_to_text", Real(VT_R8, 1e15), VT_BSTR, IsText("1E+15")},
    {"R8_1e14_to_text", Real(VT_R8, 1e14), VT_BSTR, IsText("100000000000000")},
    {"R8_1e_minus_5_to_text", Real(VT_R8, 1e-5), VT_BSTR, IsText("1E-05")},
    {"R8_zero_to_text", Real(VT_R8, 0.0), VT_BSTR, IsText("0")},
    {"R4_third_to_text", Real(VT_R4, 1.0 / 3), VT_BSTR, IsText("0.3333333")},
    {"R8_huge_to_R4", Real(VT_R8, 1e300), VT_R4, Fails(DISP_E_OVERFLOW)},
    {"R8_half_to_BOOL", Real(VT_R8, 0.5), VT_BOOL, Is(VARIANT_TRUE)},
    {"R8_last_DATE", Real(VT_R8, 2958465.9), VT_DATE, IsReal(2958465.9)},
    {"R8_after_last_DATE", Real(VT_R8, 2958466.0), VT_DATE, Fails(DISP_E_OVERFLOW)},
    {"R8_before_first_DATE", Real(VT_R8, -657435.0), VT_DATE, Fails(DISP_E_OVERFLOW)},
    {"R8_huge_to_DATE", Real(VT_R8, 1e300), VT_DATE, Fails(DISP_E_OVERFLOW)},
    // booleans: -1 and 0 as numbers, "True"/"False" only with VARIANT_ALPHABOOL
    {"BOOL_true_to_text", Int(VT_BOOL, VARIANT_TRUE), VT_BSTR, IsText("-1")},
    {"BOOL_true_to_alpha_text", Int(VT_BOOL, VARIANT_TRUE), VT_BSTR, IsText("True"), VARIANT_ALPHABOOL},
    {"BOOL_false_to_alpha_text", Int(VT_BOOL, VARIANT_FALSE), VT_BSTR, IsText("False"), VARIANT_ALPHABOOL},
    {"BOOL_true_to_I4", Int(VT_BOOL, VARIANT_TRUE), VT_I4, Is(-1)},
    {"BOOL_true_to_UI1", Int(VT_BOOL, VARIANT_TRUE), VT_UI1, Is(255)},
    {"BOOL_true_to_R8", Int(VT_BOOL, VARIANT_TRUE), VT_R8, IsReal(-1.0)},
    {"BOOL_true_to_DATE", Int(VT_BOOL, VARIANT_TRUE), VT_DATE, IsReal(-1.0)},
    // integers
    {"I4_7_to_BOOL", Int(VT_I4, 7), VT_BOOL, Is(VARIANT_TRUE)},
    {"I4_0_to_BOOL", Int(VT_I4, 0), VT_BOOL, Is(VARIANT_FALSE)},
    {"I4_70000_to_I2", Int(VT_I4, 70000), VT_I2, Fails(DISP_E_OVERFLOW)},
    {"I4_minus_1_to_UI2", Int(VT_I4, -1), VT_UI2, Fails(DISP_E_OVERFLOW)},
    {"I4_65535_to_UI2", Int(VT_I4, 65535), VT_UI2, Is(65535)},
    {"I4_negative_to_text", Int(VT_I4, -5), VT_BSTR, IsText("-5")},
    {"I2_minus_1_to_UI8", Int(VT_I2, -1), VT_UI8, Fails(DISP_E_OVERFLOW)},
    {"I8_minus_1_to_R4", Int(VT_I8, -1), VT_R4, IsReal(-1.0)},
    // empty, null and error values
    {"EMPTY_to_I4", Of(VT_EMPTY), VT_I4, Is(0)},
    {"EMPTY_to_text", Of(VT_EMPTY), VT_BSTR, IsText("")},
    {"EMPTY_to_BOOL", Of(VT_EMPTY), VT_BOOL, Is(VARIANT_FALSE)},
    {"EMPTY_to_DATE", Of(VT_EMPTY), VT_DATE, IsReal(0.0)},
    {"EMPTY_to_ERROR", Of(VT_EMPTY), VT_ERROR, Fails(DISP_E_TYPEMISMATCH)},
    {"NULL_to_I4", Of(VT_NULL), VT_I4, Fails(DISP_E_TYPEMISMATCH)},
    {"NULL_to_text", Of(VT_NULL), VT_BSTR, Fails(DISP_E_TYPEMISMATCH)},
    {"NULL_to_BOOL", Of(VT_NULL), VT_BOOL, Fails(DISP_E_TYPEMISMATCH)},
    {"NULL_to_NULL", Of(VT_NULL), VT_NULL, Succeeds()},
    {"ERROR_to_ERROR", Int(VT_ERROR, static_cast<int32_t>(DISP_E_PARAMNOTFOUND)), VT_ERROR,
     Is(static_cast<int32_t>(DISP_E_PARAMNOTFOUND))},
    {"ERROR_to_I4", Int(VT_ERROR, static_cast<int32_t>(DISP_E_PARAMNOTFOUND)), VT_I4, Fails(DISP_E_TYPEMISMATCH)},
    {"ERROR_to_text", Int(VT_ERROR, static_cast<int32_t>(DISP_E_PARAMNOTFOUND)), VT_BSTR,
     Fails(DISP_E_TYPEMISMATCH)},
    {"I4_to_ERROR", Int(VT_I4, 123), VT_ERROR, Fails(DISP_E_TYPEMISMATCH)},
    // a by-reference destination type is no conversion
    {"I4_to_I4_reference", Int(VT_I4, 1), VT_BYREF | VT_I4, Fails(DISP_E_TYPEMISMATCH)},
};

// The value of a converted VARIANT in the form its row expects.
void CheckValue(const VARIANT& v, const Expect& e) {
  // The caller has already asserted that v.vt is the row's target type, so each case reads the
  // union member that the conversion filled.
  switch (v.vt) {
    // Whether plain char is signed depends on the platform; the cast makes a byte of 0xFF compare
    // as -1 everywhere.
    case VT_I1: EXPECT_EQ(static_cast<signed char>(v.cVal), e.i); break;
    case VT_I2: EXPECT_EQ(v.iVal, e.i); break;
    case VT_I4: EXPECT_EQ(v.lVal, e.i); break;
    case VT_I8: EXPECT_EQ(v.llVal, e.i); break;
    case VT_BOOL: EXPECT_EQ(v.boolVal, e.i); break;
    case VT_UI1: EXPECT_EQ(v.bVal, e.i); break;
    case VT_UI2: EXPECT_EQ(v.uiVal, e.i); break;
    case VT_ERROR: EXPECT_EQ(v.scode, e.i); break;
    case VT_UI4: EXPECT_EQ(v.ulVal, e.u); break;
    case VT_UI8: EXPECT_EQ(v.ullVal, e.u); break;
    // The expected double is narrowed to float first, as the result has only float precision: -1.0
    // is exact, but most fractions are not.
    case VT_R4: EXPECT_FLOAT_EQ(v.fltVal, static_cast<float>(e.d)); break;
    case VT_R8: EXPECT_DOUBLE_EQ(v.dblVal, e.d); break;
    // The tolerance is in days: 1e-9 of a day is less than 0.1 ms, so a result that is wrong by
    // one second still fails.
    case VT_DATE: EXPECT_NEAR(v.date, e.d, 1e-9); break;
    // A VT_BSTR row written without a text compares with "?" and fails, instead of passing a null
    // pointer to the comparison.
    case VT_BSTR: EXPECT_EQ(Text(v.bstrVal), e.text ? e.text : "?"); break;
    default: break;
  }
}

class ChangeTypeTable : public ::testing::TestWithParam<Row> {};

}  // namespace

// Each row runs the same path: Build makes the source, one call converts it, then the code, the
// type and the value are checked in that order. The ASSERTs stop at the first mismatch, because
// the union may only be read once the type is known to be right.
TEST_P(ChangeTypeTable, ConvertsAsOleAutomation) {
  const Row& row = GetParam();
  ScopedVariant src;
  Build(row.from, &src);
  ScopedVariant dest;
  const HRESULT hr = VariantChangeTypeEx(&dest, &src, kEnglish, row.flags, row.to);
  ASSERT_EQ(hr, row.expect.hr) << "0x" << std::hex << static_cast<uint32_t>(hr);
  if (FAILED(hr)) {
    // dest starts empty, and a failed conversion must leave it so, with no half-made value or
    // changed type.
    EXPECT_EQ(dest.vt, VT_EMPTY);
    return;
  }
  // The type must be exactly the one asked for; CheckValue switches on it and would otherwise test
  // the wrong field or nothing.
  ASSERT_EQ(dest.vt, row.to);
  CheckValue(dest, row.expect);
}

// Names each case after its row, so that a failure or a test filter shows the conversion and not
// an index.
INSTANTIATE_TEST_SUITE_P(Rows, ChangeTypeTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& p) { return std::string(p.param.name); });

// Wine's oleaut32 (which the Windows build's suite runs on under Wine) reads an
// exponent beyond 32 bits wrapped round: "1e9223372036854775807" becomes a small
// number with S_OK there. The cases of such exponents are for OLE Automation as
// it should be, ours and Windows'; under Wine they are skipped.
bool WineOleAut() {
#ifdef _WIN32
  // ntdll is loaded in every Windows process, so its handle can be had without loading it or
  // holding a reference. Wine's ntdll exports wine_get_version and Windows' own does not, which
  // makes the export a test for Wine.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  // Outside the Windows build no Wine library is involved, so these cases are never skipped there.
  return false;
#endif
}

// A number whose exponent is beyond every range (beyond a 64-bit integer, too)
// overflows every numeric type; it is never taken for zero.
class HugeExponent : public ::testing::TestWithParam<std::tuple<const WCHAR*, VARTYPE>> {};

// Every combination of text and type must give the same code, also for the unsigned types with the
// negative text, and must leave dest empty.
TEST_P(HugeExponent, OverflowsEveryNumericType) {
  if (WineOleAut()) GTEST_SKIP() << "Wine's oleaut32 wraps exponents beyond 32 bits";
  const auto [text, vt] = GetParam();
  ScopedVariant src;
  Build(Str(text), &src);
  ScopedVariant dest;
  EXPECT_EQ(VariantChangeTypeEx(&dest, &src, kEnglish, 0, vt), DISP_E_OVERFLOW);
  EXPECT_EQ(dest.vt, VT_EMPTY);
}

// Five texts by twelve types give 60 cases. The exponents sit where a 64-bit counter breaks:
// 9223372036854775807 is the largest signed value, 9223372036854775808 is one more and would wrap
// to a negative exponent and so to zero, and 18446744073709551616 is 2 to the 64th, which would
// wrap to 0 and turn "123.4e+..." into a plain 123.4. The digits before the exponent vary so that
// a point or a sign in front does not change the outcome.
INSTANTIATE_TEST_SUITE_P(Texts, HugeExponent,
                         ::testing::Combine(::testing::Values(W("1e9223372036854775807"), W("-1e9223372036854775807"),
                                                              W("1e99999999999999999999"), W("0.5e9223372036854775808"),
                                                              W("123.4e+18446744073709551616")),
                                            ::testing::Values(VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT,
                                                              VT_UINT, VT_I8, VT_UI8, VT_R4, VT_R8)));

// The counterpart of HugeExponent: too small is no error but S_OK with exactly 0.0. The exponent
// is the lowest 64-bit integer, whose positive counterpart does not fit into 64 signed bits, so a
// parser that negates or accumulates it must take care.
TEST(ChangeType, ExponentBelowEveryRangeIsZero) {
  if (WineOleAut()) GTEST_SKIP() << "Wine's oleaut32 wraps exponents beyond 32 bits";
  ScopedVariant src;
  Build(Str(W("1e-9223372036854775808")), &src);
  ScopedVariant dest;
  ASSERT_EQ(VariantChangeTypeEx(&dest, &src, kEnglish, 0, VT_R8), S_OK);
  ASSERT_EQ(dest.vt, VT_R8);
  EXPECT_EQ(dest.dblVal, 0.0);
}

// The conversion follows plVal to the 77 and converts that, while the source stays a reference to
// number.
TEST(ChangeType, ReadsThroughReferences) {
  LONG number = 77;
  VARIANT ref;
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &number;
  ScopedVariant dest;
  ASSERT_EQ(VariantChangeTypeEx(&dest, &ref, kEnglish, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Text(dest.bstrVal), "77");
  EXPECT_EQ(ref.vt, VT_BYREF | VT_I4);

  // A reference to nothing is reported as a type mismatch; the pointer must be checked before it
  // is read.
  ref.plVal = nullptr;
  ScopedVariant none;
  EXPECT_EQ(VariantChangeTypeEx(&none, &ref, kEnglish, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

// The new value has to be complete before the old one is released, since both live in v. The way
// back from "5" to VT_I2 also has to free the string made by the first call. v ends as a plain
// integer, so it needs no clearing.
TEST(ChangeType, DestinationMayBeTheSource) {
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = 5;
  ASSERT_EQ(VariantChangeTypeEx(&v, &v, kEnglish, 0, VT_BSTR), S_OK);
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(Text(v.bstrVal), "5");
  ASSERT_EQ(VariantChangeTypeEx(&v, &v, kEnglish, 0, VT_I2), S_OK);
  EXPECT_EQ(v.vt, VT_I2);
  EXPECT_EQ(v.iVal, 5);

  ScopedVariant text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(W("x9"));
  // Failing in place is the harder case: the source string must still be there, and text still
  // owns it and frees it at the end.
  EXPECT_EQ(VariantChangeTypeEx(&text, &text, kEnglish, 0, VT_I4), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(text.vt, VT_BSTR);
  EXPECT_EQ(Text(text.bstrVal), "x9");
}

// The table only sees failures into an empty destination. Here dest holds 3 beforehand, so
// clearing it before the conversion is known to succeed would show.
TEST(ChangeType, FailureLeavesTheDestinationAlone) {
  ScopedVariant src;
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocString(W("x9"));
  VARIANT dest;
  dest.vt = VT_I4;
  dest.lVal = 3;
  EXPECT_EQ(VariantChangeTypeEx(&dest, &src, kEnglish, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(dest.vt, VT_I4);
  EXPECT_EQ(dest.lVal, 3);
}

TEST(ChangeType, DateSurvivesTheTripThroughText) {
  // The dates cover the last second of 1999, a midnight with no time part, a bare time (0.25 is
  // 06:00 on day zero) and noon on a leap day: 36585 is 59 days after 2000-01-01, which is 29
  // February 2000.
  for (const DATE date : {36525.0 + 86399.0 / 86400.0, 36526.0, 0.25, 36585.5}) {
    ScopedVariant v;
    v.vt = VT_DATE;
    v.date = date;
    ASSERT_EQ(VariantChangeTypeEx(&v, &v, kEnglish, 0, VT_BSTR), S_OK);
    // The message may read v.bstrVal because a failed conversion in place leaves the string
    // untouched, so it shows the text that could not be read back.
    ASSERT_EQ(VariantChangeTypeEx(&v, &v, kEnglish, 0, VT_DATE), S_OK) << Text(v.bstrVal);
    // All four dates fall on whole seconds, so text that carries seconds loses nothing, and the
    // tolerance covers only floating-point error.
    EXPECT_NEAR(v.date, date, 1e-9);
  }
}

TEST(ChangeType, ObjectConvertsThroughItsValueProperty) {
  CountedObject object;
  object.dispatch = true;
  object.value = 42;
  {
    ScopedVariant src;
    src.vt = VT_DISPATCH;
    src.pdispVal = &object;
    // src releases one reference when its scope ends, so it needs one of its own; object itself
    // lives on the stack.
    object.AddRef();
    ScopedVariant dest;
    ASSERT_EQ(VariantChangeTypeEx(&dest, &src, kEnglish, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Text(dest.bstrVal), "42");
    // One call fetches the value 42, which is then converted to text like any number; a second
    // call would mean that the property was read twice.
    EXPECT_EQ(object.invokes, 1);

    ScopedVariant none;
    // VARIANT_NOVALUEPROP forbids asking the object for its value, which leaves nothing to make a
    // number from. Any failure code is accepted.
    EXPECT_FALSE(SUCCEEDED(VariantChangeTypeEx(&none, &src, kEnglish, VARIANT_NOVALUEPROP, VT_I4)));

    // Converting to VT_UNKNOWN yields an interface of the object and not its value, and unk holds
    // a reference to it.
    ScopedVariant unk;
    ASSERT_EQ(VariantChangeTypeEx(&unk, &src, kEnglish, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(unk.vt, VT_UNKNOWN);
    EXPECT_NE(unk.punkVal, nullptr);
  }
  // The inner block has ended the VARIANTs by now, so a count other than 1 means that a conversion
  // leaked a reference or released one too many.
  EXPECT_EQ(object.refs, 1u);
}

// The object does not have its dispatch flag set, so it offers no IDispatch to hand out. The
// conversion must fail, with any error code, and leave dest empty instead of relabelling the
// IUnknown pointer as VT_DISPATCH. plain is declared before src so that it outlives the reference
// src releases.
TEST(ChangeType, UnknownBecomesDispatchOnlyWhenTheObjectIsOne) {
  CountedObject plain;
  ScopedVariant src;
  src.vt = VT_UNKNOWN;
  src.punkVal = &plain;
  plain.AddRef();
  ScopedVariant dest;
  EXPECT_FALSE(SUCCEEDED(VariantChangeTypeEx(&dest, &src, kEnglish, 0, VT_DISPATCH)));
  EXPECT_EQ(dest.vt, VT_EMPTY);
}
