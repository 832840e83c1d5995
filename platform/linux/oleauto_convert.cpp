// VariantChangeType(Ex): the coercions of OLE Automation among the empty and null
// values, integers, floating values, booleans, DATE, BSTR, VT_ERROR and the
// interface types.
//
// Rules, as OLE Automation applies them:
// - Integer targets are range-checked (DISP_E_OVERFLOW). Floating values and
//   DATEs round half to even ("2.5" -> 2, 3.5 -> 4). Exceptions kept from OLE
//   Automation: a boolean goes to an unsigned type as its bit pattern
//   (VARIANT_TRUE -> 255 for VT_UI1), and VT_I4/VT_INT -> VT_UI4/VT_UINT and
//   VT_I8 -> VT_UI8 reinterpret the bits.
// - Booleans are -1 (VARIANT_TRUE) and 0 as numbers; any non-zero number is
//   VARIANT_TRUE. As text a boolean is "-1"/"0", or "True"/"False" with
//   VARIANT_ALPHABOOL or VARIANT_LOCALBOOL.
// - Text to number: surrounding blanks, a leading or trailing sign, parentheses
//   for a negative value, "," digit grouping, a decimal point, an exponent
//   (E or D) and the &H (hex) / &O (octal) forms are accepted; anything else is
//   DISP_E_TYPEMISMATCH. Text to boolean also accepts "True"/"False" (any case)
//   and "#TRUE#"/"#FALSE#".
// - Numbers become text like OLE Automation's en-US form: at most 15 significant
//   digits for doubles (7 for VT_R4), an exponent as "1E+15".
// - DATE <-> text uses one fixed, locale-free form instead of the locale's:
//   "YYYY-MM-DD HH:MM:SS" (24-hour clock), "YYYY-MM-DD" when the time is
//   midnight, "HH:MM:SS" when the day is 1899-12-30 (DATE 0). Text in any of
//   these forms ("HH:MM" and a "T" separator too) converts back to DATE.
// - DATEs outside 0100-01-01 .. 9999-12-31 are DISP_E_OVERFLOW.
// - VT_NULL converts only to VT_NULL; every value converts to VT_NULL, and every
//   value but VT_NULL to VT_EMPTY. VT_EMPTY is 0, "" or VARIANT_FALSE.
// - VT_ERROR converts only to itself.
// - A VT_DISPATCH source converts through its value property (DISPID_VALUE)
//   unless VARIANT_NOVALUEPROP is given; VT_UNKNOWN <-> VT_DISPATCH ask
//   QueryInterface.
// - Arrays convert only to their own type. VT_CY, VT_DECIMAL and VT_RECORD are
//   not converted (DISP_E_TYPEMISMATCH).
// The locale argument is accepted and ignored: every conversion uses the
// fixed forms above. The destination is changed only on success and may be the
// source.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/kernel.h"
#include "platform/linux/oleauto_internal.h"

namespace {

enum class Kind { Signed, Unsigned, Real };

struct Number {
  Kind kind = Kind::Signed;
  int64_t i = 0;
  uint64_t u = 0;
  double r = 0;
  bool radix = false;  // written as &H or &O: may fill a signed type's bit pattern
};

bool IsBlank(OLECHAR c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == 0xA0; }

// The text between surrounding blanks, as narrow ASCII; false when it holds a
// character outside ASCII (no number or date can contain one).
bool AsciiTrimmed(BSTR s, std::string* out) {
  if (!s) return false;
  size_t begin = 0, end = SysStringLen(s);
  while (begin < end && IsBlank(s[begin])) ++begin;
  while (end > begin && IsBlank(s[end - 1])) --end;
  out->clear();
  for (size_t i = begin; i < end; ++i) {
    if (s[i] >= 0x80 || s[i] == 0) return false;
    out->push_back(static_cast<char>(s[i]));
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a decimal number without sign lies in [10^(scale-1), 10^scale): for
// "123.4e2" the scale is 5, for "0.05" it is -1. The exponent saturates far beyond
// any double's range (its text may have any number of digits), so the sum cannot
// overflow; a number without a significant digit gets the lowest scale.
int64_t DecimalScale(const std::string& digits, const std::string& fraction, const std::string& exponent) {
  constexpr int64_t kSaturated = int64_t{1} << 40;
  int64_t scale;
  if (const size_t lead = digits.find_first_not_of('0'); lead != std::string::npos)
    scale = static_cast<int64_t>(digits.size() - lead);
  else if (const size_t first = fraction.find_first_not_of('0'); first != std::string::npos)
    scale = -static_cast<int64_t>(first);
  else
    return -kSaturated;
  int64_t power = 0;
  for (char c : exponent) {
    if (IsDigit(c)) power = std::min(power * 10 + (c - '0'), kSaturated);
  }
  return exponent.starts_with('-') ? scale - power : scale + power;
}

HRESULT ParseNumber(BSTR text, Number* n) {
  std::string s;
  if (!AsciiTrimmed(text, &s) || s.empty()) return DISP_E_TYPEMISMATCH;
  bool negative = false;
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
    negative = true;
    s = s.substr(1, s.size() - 2);
  }
  size_t p = 0, e = s.size();
  bool signSeen = false;
  if (p < e && (s[p] == '+' || s[p] == '-')) {
    negative = negative != (s[p] == '-');
    signSeen = true;
    ++p;
  }
  if (!signSeen && e > p && (s[e - 1] == '+' || s[e - 1] == '-')) {
    negative = negative != (s[e - 1] == '-');
    --e;
  }
  while (p < e && IsBlank(static_cast<OLECHAR>(s[p]))) ++p;
  if (p >= e) return DISP_E_TYPEMISMATCH;

  if (s[p] == '&' && p + 2 <= e) {
    const char form = static_cast<char>(s[p + 1] | 0x20);
    const unsigned base = form == 'h' ? 16 : form == 'o' ? 8 : 0;
    if (base == 0 || p + 2 == e) return DISP_E_TYPEMISMATCH;
    uint64_t value = 0;
    for (size_t i = p + 2; i < e; ++i) {
      const char c = static_cast<char>(s[i] | 0x20);
      unsigned digit;
      if (IsDigit(s[i]))
        digit = static_cast<unsigned>(s[i] - '0');
      else if (c >= 'a' && c <= 'f')
        digit = static_cast<unsigned>(c - 'a' + 10);
      else
        return DISP_E_TYPEMISMATCH;
      if (digit >= base) return DISP_E_TYPEMISMATCH;
      if (value > (UINT64_MAX - digit) / base) return DISP_E_OVERFLOW;
      value = value * base + digit;
    }
    n->radix = true;
    if (negative) {
      if (value > static_cast<uint64_t>(INT64_MAX) + 1) return DISP_E_OVERFLOW;
      n->kind = Kind::Signed;
      n->i = static_cast<int64_t>(0 - value);
    } else {
      n->kind = Kind::Unsigned;
      n->u = value;
    }
    return S_OK;
  }

  std::string digits;  // integer digits, without grouping
  std::string fraction;
  std::string exponent;
  size_t i = p;
  while (i < e && (IsDigit(s[i]) || (s[i] == ',' && !digits.empty()))) {
    if (s[i] != ',') digits.push_back(s[i]);
    ++i;
  }
  if (i < e && s[i] == '.') {
    ++i;
    while (i < e && IsDigit(s[i])) fraction.push_back(s[i++]);
  }
  if (digits.empty() && fraction.empty()) return DISP_E_TYPEMISMATCH;
  if (i < e && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
    ++i;
    if (i < e && (s[i] == '+' || s[i] == '-')) exponent.push_back(s[i++]);
    const size_t first = i;
    while (i < e && IsDigit(s[i])) exponent.push_back(s[i++]);
    if (i == first) return DISP_E_TYPEMISMATCH;
  }
  if (i != e) return DISP_E_TYPEMISMATCH;

  const bool integral = exponent.empty() && fraction.find_first_not_of('0') == std::string::npos;
  if (integral) {
    uint64_t value = 0;
    bool fits = true;
    for (char c : digits) {
      const unsigned digit = static_cast<unsigned>(c - '0');
      if (value > (UINT64_MAX - digit) / 10) {
        fits = false;
        break;
      }
      value = value * 10 + digit;
    }
    if (fits) {
      if (!negative) {
        n->kind = value <= static_cast<uint64_t>(INT64_MAX) ? Kind::Signed : Kind::Unsigned;
        n->i = static_cast<int64_t>(value);
        n->u = value;
        return S_OK;
      }
      if (value <= static_cast<uint64_t>(INT64_MAX) + 1) {
        n->kind = Kind::Signed;
        n->i = static_cast<int64_t>(0 - value);
        return S_OK;
      }
    }
  }
  std::string literal = (digits.empty() ? "0" : digits) + "." + fraction;
  if (!exponent.empty()) literal += "e" + exponent;
  double value = 0;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (end != literal.data() + literal.size()) return DISP_E_TYPEMISMATCH;
  if (ec == std::errc::result_out_of_range) {
    // Too large, or too small to tell from zero: the power of ten of the first
    // significant digit tells which.
    if (DecimalScale(digits, fraction, exponent) > 0) return DISP_E_OVERFLOW;
    value = 0;
  } else if (ec != std::errc()) {
    return DISP_E_TYPEMISMATCH;
  }
  n->kind = Kind::Real;
  n->r = negative ? -value : value;
  return S_OK;
}

// The numeric value of a plain (not by-reference) source.
HRESULT ReadNumber(const VARIANT& v, Number* n) {
  switch (v.vt) {
    case VT_EMPTY: n->kind = Kind::Signed, n->i = 0; return S_OK;
    case VT_I1: n->kind = Kind::Signed, n->i = static_cast<signed char>(v.cVal); return S_OK;
    case VT_I2: n->kind = Kind::Signed, n->i = v.iVal; return S_OK;
    case VT_BOOL: n->kind = Kind::Signed, n->i = v.boolVal; return S_OK;
    case VT_I4: n->kind = Kind::Signed, n->i = v.lVal; return S_OK;
    case VT_INT: n->kind = Kind::Signed, n->i = v.intVal; return S_OK;
    case VT_I8: n->kind = Kind::Signed, n->i = v.llVal; return S_OK;
    case VT_UI1: n->kind = Kind::Unsigned, n->u = v.bVal; return S_OK;
    case VT_UI2: n->kind = Kind::Unsigned, n->u = v.uiVal; return S_OK;
    case VT_UI4: n->kind = Kind::Unsigned, n->u = v.ulVal; return S_OK;
    case VT_UINT: n->kind = Kind::Unsigned, n->u = v.uintVal; return S_OK;
    case VT_UI8: n->kind = Kind::Unsigned, n->u = v.ullVal; return S_OK;
    case VT_R4: n->kind = Kind::Real, n->r = v.fltVal; return S_OK;
    case VT_R8: n->kind = Kind::Real, n->r = v.dblVal; return S_OK;
    case VT_DATE: n->kind = Kind::Real, n->r = v.date; return S_OK;
    case VT_BSTR: return ParseNumber(v.bstrVal, n);
    default: return DISP_E_TYPEMISMATCH;
  }
}

double AsDouble(const Number& n) {
  switch (n.kind) {
    case Kind::Signed: return static_cast<double>(n.i);
    case Kind::Unsigned: return static_cast<double>(n.u);
    default: return n.r;
  }
}

struct IntegerType {
  int bits;
  bool isSigned;
};

bool IntegerTarget(VARTYPE vt, IntegerType* t) {
  switch (vt) {
    case VT_I1: *t = {8, true}; return true;
    case VT_I2: *t = {16, true}; return true;
    case VT_I4:
    case VT_INT: *t = {32, true}; return true;
    case VT_I8: *t = {64, true}; return true;
    case VT_UI1: *t = {8, false}; return true;
    case VT_UI2: *t = {16, false}; return true;
    case VT_UI4:
    case VT_UINT: *t = {32, false}; return true;
    case VT_UI8: *t = {64, false}; return true;
    default: return false;
  }
}

void StoreInteger(VARTYPE vt, uint64_t bits, VARIANT* out) {
  out->vt = vt;
  out->llVal = 0;
  switch (vt) {
    case VT_I1: out->cVal = static_cast<CHAR>(static_cast<int8_t>(bits)); break;
    case VT_UI1: out->bVal = static_cast<BYTE>(bits); break;
    case VT_I2: out->iVal = static_cast<SHORT>(bits); break;
    case VT_UI2: out->uiVal = static_cast<USHORT>(bits); break;
    case VT_I4: out->lVal = static_cast<LONG>(bits); break;
    case VT_INT: out->intVal = static_cast<INT>(bits); break;
    case VT_UI4: out->ulVal = static_cast<ULONG>(bits); break;
    case VT_UINT: out->uintVal = static_cast<UINT>(bits); break;
    default: out->ullVal = bits; break;
  }
}

HRESULT ToInteger(const VARIANT& src, VARTYPE vt, VARIANT* out) {
  IntegerType t{};
  if (!IntegerTarget(vt, &t)) return DISP_E_TYPEMISMATCH;  // callers pass integer types only
  Number n;
  const HRESULT hr = ReadNumber(src, &n);
  if (FAILED(hr)) return hr;

  const uint64_t mask = t.bits == 64 ? UINT64_MAX : (uint64_t{1} << t.bits) - 1;
  const int64_t smax = static_cast<int64_t>(mask >> 1);
  const int64_t smin = -smax - 1;
  const bool bitPattern = (src.vt == VT_BOOL && !t.isSigned) ||
                          ((src.vt == VT_I4 || src.vt == VT_INT) && (vt == VT_UI4 || vt == VT_UINT)) ||
                          (src.vt == VT_I8 && vt == VT_UI8);
  if (bitPattern) {
    StoreInteger(vt, static_cast<uint64_t>(n.i), out);
    return S_OK;
  }
  if (n.radix && t.isSigned && n.kind == Kind::Unsigned && n.u <= mask) {
    StoreInteger(vt, n.u, out);  // "&HFFFF" is -1 as VT_I2
    return S_OK;
  }
  if (n.kind == Kind::Real) {
    if (std::isnan(n.r)) return DISP_E_OVERFLOW;
    const double r = std::nearbyint(n.r);  // the default rounding: half to even
    if (t.isSigned) {
      const double low = -std::ldexp(1.0, t.bits - 1);
      if (!(r >= low && r < -low)) return DISP_E_OVERFLOW;
      n.kind = Kind::Signed;
      n.i = static_cast<int64_t>(r);
    } else {
      if (!(r >= 0 && r < std::ldexp(1.0, t.bits))) return DISP_E_OVERFLOW;
      n.kind = Kind::Unsigned;
      n.u = static_cast<uint64_t>(r);
    }
  }
  if (n.kind == Kind::Signed) {
    if (t.isSigned ? (n.i < smin || n.i > smax) : (n.i < 0 || static_cast<uint64_t>(n.i) > mask))
      return DISP_E_OVERFLOW;
    StoreInteger(vt, static_cast<uint64_t>(n.i), out);
  } else {
    if (n.u > (t.isSigned ? static_cast<uint64_t>(smax) : mask)) return DISP_E_OVERFLOW;
    StoreInteger(vt, n.u, out);
  }
  return S_OK;
}

// ---- DATE as text -------------------------------------------------------------------

bool ReadField(const std::string& s, size_t* p, int minDigits, int maxDigits, int* value) {
  int digits = 0, v = 0;
  while (*p < s.size() && IsDigit(s[*p]) && digits < maxDigits) {
    v = v * 10 + (s[(*p)++] - '0');
    ++digits;
  }
  *value = v;
  return digits >= minDigits;
}

bool ReadTime(const std::string& s, size_t* p, SYSTEMTIME* st) {
  int h, m, sec = 0;
  if (!ReadField(s, p, 1, 2, &h) || *p >= s.size() || s[*p] != ':') return false;
  ++*p;
  if (!ReadField(s, p, 2, 2, &m)) return false;
  if (*p < s.size() && s[*p] == ':') {
    ++*p;
    if (!ReadField(s, p, 2, 2, &sec)) return false;
  }
  if (h > 23 || m > 59 || sec > 59) return false;
  st->wHour = static_cast<WORD>(h);
  st->wMinute = static_cast<WORD>(m);
  st->wSecond = static_cast<WORD>(sec);
  return true;
}

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

HRESULT ParseDate(BSTR text, DATE* out) {
  std::string s;
  if (!AsciiTrimmed(text, &s) || s.empty()) return DISP_E_TYPEMISMATCH;
  SYSTEMTIME st = {};
  size_t p = 0;
  const size_t dash = s.find('-');
  if (dash != std::string::npos) {
    int y, m, d;
    if (!ReadField(s, &p, 4, 4, &y) || p >= s.size() || s[p++] != '-' || !ReadField(s, &p, 1, 2, &m) ||
        p >= s.size() || s[p++] != '-' || !ReadField(s, &p, 1, 2, &d))
      return DISP_E_TYPEMISMATCH;
    if (y < 100 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return DISP_E_TYPEMISMATCH;
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    if (p < s.size()) {
      if (s[p] != ' ' && s[p] != 'T') return DISP_E_TYPEMISMATCH;
      while (p < s.size() && (s[p] == ' ' || s[p] == 'T')) ++p;
      if (!ReadTime(s, &p, &st)) return DISP_E_TYPEMISMATCH;
    }
  } else {
    st.wYear = 1899;
    st.wMonth = 12;
    st.wDay = 30;
    if (!ReadTime(s, &p, &st)) return DISP_E_TYPEMISMATCH;
  }
  if (p != s.size()) return DISP_E_TYPEMISMATCH;
  return SystemTimeToVariantTime(&st, out) ? S_OK : DISP_E_TYPEMISMATCH;
}

HRESULT FormatDate(DATE date, std::string* out) {
  SYSTEMTIME st;
  if (!VariantTimeToSystemTime(date, &st)) return E_INVALIDARG;
  char buffer[64];
  const bool dayZero = st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30;
  const bool midnight = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
  if (dayZero)
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", st.wHour, st.wMinute, st.wSecond);
  else if (midnight)
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", st.wYear, st.wMonth, st.wDay);
  else
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
  *out = buffer;
  return S_OK;
}

// ---- text ---------------------------------------------------------------------------

std::string FormatReal(double value, int digits) {
  if (value == 0) return "0";
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
  if (ec != std::errc()) return "0";
  std::string s(buffer, end);
  for (char& c : s)
    if (c == 'e') c = 'E';
  return s;
}

HRESULT MakeBstr(const std::string& ascii, VARIANT* out) {
  BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(ascii.size()));
  if (!b) return E_OUTOFMEMORY;
  for (size_t i = 0; i < ascii.size(); ++i) b[i] = static_cast<OLECHAR>(static_cast<unsigned char>(ascii[i]));
  out->vt = VT_BSTR;
  out->bstrVal = b;
  return S_OK;
}

HRESULT ToBstr(const VARIANT& src, USHORT flags, VARIANT* out) {
  std::string text;
  switch (src.vt) {
    case VT_EMPTY: break;
    case VT_BOOL:
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
        text = src.boolVal ? "True" : "False";
      else
        text = src.boolVal ? "-1" : "0";
      break;
    case VT_R4: text = FormatReal(src.fltVal, 7); break;
    case VT_R8: text = FormatReal(src.dblVal, 15); break;
    case VT_DATE: {
      const HRESULT hr = FormatDate(src.date, &text);
      if (FAILED(hr)) return hr;
      break;
    }
    default: {
      Number n;
      if (src.vt == VT_NULL || src.vt == VT_ERROR || FAILED(ReadNumber(src, &n))) return DISP_E_TYPEMISMATCH;
      text = n.kind == Kind::Signed ? std::to_string(n.i) : std::to_string(n.u);
      break;
    }
  }
  return MakeBstr(text, out);
}

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return i == a.size() && !b[i];
}

HRESULT ToBool(const VARIANT& src, VARIANT* out) {
  if (src.vt == VT_BSTR) {
    std::string s;
    if (AsciiTrimmed(src.bstrVal, &s)) {
      if (EqualsIgnoringCase(s, "true") || EqualsIgnoringCase(s, "#true#")) {
        out->vt = VT_BOOL, out->boolVal = VARIANT_TRUE;
        return S_OK;
      }
      if (EqualsIgnoringCase(s, "false") || EqualsIgnoringCase(s, "#false#")) {
        out->vt = VT_BOOL, out->boolVal = VARIANT_FALSE;
        return S_OK;
      }
    }
  }
  Number n;
  const HRESULT hr = ReadNumber(src, &n);
  if (FAILED(hr)) return hr;
  const bool value = n.kind == Kind::Signed ? n.i != 0 : n.kind == Kind::Unsigned ? n.u != 0 : n.r != 0;
  out->vt = VT_BOOL;
  out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT ToReal(const VARIANT& src, VARTYPE vt, VARIANT* out) {
  double value;
  if (vt == VT_DATE && src.vt == VT_BSTR) {
    const HRESULT hr = ParseDate(src.bstrVal, &value);
    if (FAILED(hr)) return hr;
  } else {
    Number n;
    const HRESULT hr = ReadNumber(src, &n);
    if (FAILED(hr)) return hr;
    value = AsDouble(n);
  }
  out->llVal = 0;
  if (vt == VT_R4) {
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX) return DISP_E_OVERFLOW;
    out->fltVal = static_cast<float>(value);
  } else if (vt == VT_DATE) {
    if (!(value > -657435.0 && value < 2958466.0)) return DISP_E_OVERFLOW;
    out->date = value;
  } else {
    out->dblVal = value;
  }
  out->vt = vt;
  return S_OK;
}

HRESULT ToInterface(const VARIANT& src, VARTYPE vt, VARIANT* out) {
  if (src.vt != VT_UNKNOWN && src.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  out->vt = vt;
  out->punkVal = nullptr;
  if (!src.punkVal) return S_OK;
  void* p = nullptr;
  const HRESULT hr = src.punkVal->QueryInterface(vt == VT_DISPATCH ? vt::ole::kIidDispatch : vt::ole::kIidUnknown, &p);
  if (FAILED(hr) || !p) {
    out->vt = VT_EMPTY;
    return DISP_E_TYPEMISMATCH;
  }
  out->punkVal = static_cast<IUnknown*>(p);
  return S_OK;
}

HRESULT Coerce(VARIANT& value, LCID lcid, USHORT flags, VARTYPE vt, VARIANT* out);

// The value property of a dispatch source, converted to vt.
HRESULT CoerceValueProperty(const VARIANT& value, LCID lcid, USHORT flags, VARTYPE vt, VARIANT* out) {
  if ((flags & VARIANT_NOVALUEPROP) || !value.pdispVal) return DISP_E_TYPEMISMATCH;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT property;
  VariantInit(&property);
  HRESULT hr =
      value.pdispVal->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, &property, nullptr, nullptr);
  if (SUCCEEDED(hr)) {
    VARIANT plain;
    VariantInit(&plain);
    hr = VariantCopyInd(&plain, &property);
    // A value property that is itself an object is not followed further.
    if (SUCCEEDED(hr)) hr = Coerce(plain, lcid, flags | VARIANT_NOVALUEPROP, vt, out);
    VariantClear(&plain);
  }
  VariantClear(&property);
  return hr;
}

// Converts the plain (dereferenced) value to vt; may take over value's contents.
HRESULT Coerce(VARIANT& value, LCID lcid, USHORT flags, VARTYPE vt, VARIANT* out) {
  if (value.vt == vt) {
    *out = value;
    value.vt = VT_EMPTY;
    return S_OK;
  }
  if ((value.vt & VT_ARRAY) || (vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
  if (vt == VT_NULL) {
    out->vt = VT_NULL;
    return S_OK;
  }
  if (vt == VT_EMPTY) {
    if (value.vt == VT_NULL) return DISP_E_TYPEMISMATCH;
    out->vt = VT_EMPTY;
    return S_OK;
  }
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) return ToInterface(value, vt, out);
  if (value.vt == VT_DISPATCH) return CoerceValueProperty(value, lcid, flags, vt, out);
  IntegerType integer;
  if (IntegerTarget(vt, &integer)) return ToInteger(value, vt, out);
  switch (vt) {
    case VT_R4:
    case VT_R8:
    case VT_DATE: return ToReal(value, vt, out);
    case VT_BOOL: return ToBool(value, out);
    case VT_BSTR: return ToBstr(value, flags, out);
    default: return DISP_E_TYPEMISMATCH;
  }
}

}  // namespace

extern "C" {

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags, VARTYPE vt) {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  if (!vt::ole::IsValidVariantType(pvarSrc->vt)) return DISP_E_BADVARTYPE;
  if (vt & VT_BYREF) return DISP_E_TYPEMISMATCH;
  if (!vt::ole::IsValidVariantType(vt)) return DISP_E_BADVARTYPE;
  if ((pvarSrc->vt & VT_BYREF) && !pvarSrc->byref) return DISP_E_TYPEMISMATCH;

  // Work on a private copy of the source so that the destination may be the source.
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = VariantCopyInd(&value, pvarSrc);
  if (FAILED(hr)) return hr;
  VARIANT result;
  VariantInit(&result);
  hr = Coerce(value, lcid, wFlags, vt, &result);
  VariantClear(&value);
  if (SUCCEEDED(hr)) hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *pvargDest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
  return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}

}  // extern "C"
