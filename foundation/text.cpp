/*
 * Converts text between fixed-size ANSI fields, wide strings and BSTRs. Conversions to wide text
 * meet in WidenToBstr or Widen, and those to ANSI in VtWideToAnsi; each asks the system for the
 * length first, then converts into storage of exactly that size. The BYTE overloads only
 * reinterpret the field and forward to the char versions. Lengths are passed explicitly
 * throughout, so a field filled to its last byte needs no terminator.
 */
#include "foundation/text.h"
#include "platform/holders.h"

#include <climits>
#include <cstring>
#include <new>

namespace {

// Never reads past size, which strlen would do on a full field without a zero byte: "AB" and a
// zero in 8 bytes gives 2, eight letters give 8.
size_t FieldLength(const char* field, size_t size) {
  const void* zero = std::memchr(field, 0, size);
  return zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : size;
}

size_t WideLength(const WCHAR* text, size_t size) {
  size_t n = 0;
  while (n < size && text[n]) ++n;
  return n;
}

std::span<const char> AsChars(std::span<const BYTE> field) {
  return {reinterpret_cast<const char*>(field.data()), field.size()};
}

std::span<char> AsChars(std::span<BYTE> field) { return {reinterpret_cast<char*>(field.data()), field.size()}; }

// Widens size bytes into a new BSTR; an empty text gives an empty BSTR.
HRESULT WidenToBstr(UINT codePage, const char* text, size_t size, BSTR* out) {
  *out = nullptr;
  // The conversion call takes its length as an int, so a larger size must be refused before the
  // cast.
  if (size > INT_MAX) return E_INVALIDARG;
  // Handled apart because MultiByteToWideChar fails for a length of zero, while an empty text is
  // valid here.
  if (size == 0) {
    *out = SysAllocString(W(""));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  const int n = MultiByteToWideChar(codePage, 0, text, static_cast<int>(size), nullptr, 0);
  if (n <= 0) return E_FAIL;
  // n excludes a terminator, as the input length did; SysAllocStringLen adds one itself. The
  // holder frees the string if the second conversion fails, and detach hands it to the caller on
  // success.
  vt::unique_bstr b(SysAllocStringLen(nullptr, static_cast<UINT>(n)));
  if (!b) return E_OUTOFMEMORY;
  if (MultiByteToWideChar(codePage, 0, text, static_cast<int>(size), b.get(), n) != n) return E_FAIL;
  *out = b.detach();
  return S_OK;
}

HRESULT Widen(UINT codePage, const char* text, size_t size, VtString* out) noexcept {
  // Resizing the string can throw, and an exception leaving a noexcept function would terminate
  // the process, so it becomes a result code here.
  try {
    out->clear();
    if (size == 0) return S_OK;
    if (size > INT_MAX) return E_INVALIDARG;
    const int n = MultiByteToWideChar(codePage, 0, text, static_cast<int>(size), nullptr, 0);
    if (n <= 0) return E_FAIL;
    out->resize(static_cast<size_t>(n));
    if (MultiByteToWideChar(codePage, 0, text, static_cast<int>(size), out->data(), n) != n) {
      // Drops the partly filled text, so a failed conversion leaves an empty string.
      out->clear();
      return E_FAIL;
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace

HRESULT VtAnsiFieldToBstr(std::span<const char> field, BSTR* out) noexcept {
  if (!out) return E_POINTER;
  return WidenToBstr(CP_ACP, field.data(), FieldLength(field.data(), field.size()), out);
}

HRESULT VtAnsiFieldToBstr(std::span<const BYTE> field, BSTR* out) noexcept { return VtAnsiFieldToBstr(AsChars(field), out); }

HRESULT VtAnsiStringToBstr(const char* text, BSTR* out) noexcept {
  if (!out) return E_POINTER;
  return WidenToBstr(CP_ACP, text ? text : "", text ? std::strlen(text) : 0, out);
}

HRESULT VtAnsiToWide(std::span<const char> field, VtString* out, UINT codePage) noexcept {
  if (!out) return E_POINTER;
  return Widen(codePage, field.data(), FieldLength(field.data(), field.size()), out);
}

HRESULT VtWideToAnsi(VtStringView text, std::string* out, UINT codePage) noexcept {
  if (!out) return E_POINTER;
  try {
    out->clear();
    if (text.empty()) return S_OK;
    if (text.size() > INT_MAX) return E_INVALIDARG;
    const int size = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return E_FAIL;
    out->resize(static_cast<size_t>(n));
    if (WideCharToMultiByte(codePage, 0, text.data(), size, out->data(), n, nullptr, nullptr) != n) {
      out->clear();
      return E_FAIL;
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT VtBstrToAnsi(BSTR text, std::string* out, UINT codePage) noexcept {
  // SysStringLen bounds the scan, and the text ends at an embedded zero: "AB", a zero and "C" have
  // length 4 but give "AB".
  const VtStringView view = text ? VtStringView(text, WideLength(text, SysStringLen(text))) : VtStringView();
  return VtWideToAnsi(view, out, codePage);
}

HRESULT VtAnsiByteLength(BSTR text, size_t* length) noexcept {
  if (!length) return E_POINTER;
  *length = 0;
  std::string ansi;
  // Converts the text in full just to count its bytes, with the same code page as
  // VtBstrToAnsiField, so the length checked is the length stored.
  const HRESULT hr = VtBstrToAnsi(text, &ansi, CP_THREAD_ACP);
  if (SUCCEEDED(hr)) *length = ansi.size();
  return hr;
}

HRESULT VtCopyToField(std::string_view ansi, std::span<char> field) noexcept {
  // Equality is refused too, to leave room for the zero: an 8-byte field takes at most 7 bytes. An
  // empty field refuses even an empty text.
  if (ansi.size() >= field.size()) return E_INVALIDARG;
  std::memcpy(field.data(), ansi.data(), ansi.size());
  // For "ABC" in 8 bytes this clears the last 5, which writes the terminator and removes what
  // remained of a longer earlier text.
  std::memset(field.data() + ansi.size(), 0, field.size() - ansi.size());
  return S_OK;
}

HRESULT VtCopyToField(std::string_view ansi, std::span<BYTE> field) noexcept { return VtCopyToField(ansi, AsChars(field)); }

HRESULT VtBstrToAnsiField(BSTR text, std::span<char> field) noexcept {
  std::string ansi;
  const HRESULT hr = VtBstrToAnsi(text, &ansi, CP_THREAD_ACP);
  return FAILED(hr) ? hr : VtCopyToField(ansi, field);
}

HRESULT VtBstrToAnsiField(BSTR text, std::span<BYTE> field) noexcept { return VtBstrToAnsiField(text, AsChars(field)); }

HRESULT VtRoundTripAnsi(VtStringView text, VtString* out, UINT codePage) noexcept {
  if (!out) return E_POINTER;
  // Cleared before text is read, so text must not be a view of *out.
  out->clear();
  std::string ansi;
  const HRESULT hr = VtWideToAnsi(text, &ansi, codePage);
  return FAILED(hr) ? hr : Widen(codePage, ansi.data(), ansi.size(), out);
}

HRESULT VtStringToBstr(VtStringView text, BSTR* out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  // A BSTR records its size in bytes as a 32-bit number, so the limit applies to bytes, not
  // characters.
  if (text.size() > UINT_MAX / sizeof(WCHAR)) return E_INVALIDARG;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

uint32_t VtCopyToWideBuffer(BSTR text, std::span<WCHAR> buffer) noexcept {
  if (buffer.empty()) return 0;
  uint32_t n = 0;
  const UINT length = text != nullptr ? SysStringLen(text) : 0;
  // n + 1 keeps one place for the zero: "ABCDE" into 4 characters stores "ABC" and a zero, and
  // returns 3. Longer text is cut without an error.
  while (n + 1 < buffer.size() && n < length && text[n] != 0) {
    buffer[n] = text[n];
    ++n;
  }
  buffer[n] = 0;
  return n;
}

HRESULT VtWideToBstr(std::span<const WCHAR> buffer, BSTR* out) noexcept {
  return VtStringToBstr(VtStringView(buffer.data(), WideLength(buffer.data(), buffer.size())), out);
}

// Returns a view of the caller's characters, not a copy, so it is valid only as long as they are.
VtStringView VtTrimTrailingSpaces(VtStringView text) noexcept {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

HRESULT VtIdentityToBstr(std::span<const WCHAR> buffer, BSTR* out) noexcept {
  // The cut at the first zero comes before the trimming, because spaces in front of that zero
  // would not be trailing ones in the whole buffer.
  const VtStringView text(buffer.data(), WideLength(buffer.data(), buffer.size()));
  return VtStringToBstr(VtTrimTrailingSpaces(text), out);
}

// "AB" and two blanks in a 4-byte field become "AB" and two zeros; a field of blanks only becomes
// empty.
void VtTrimFieldBlanks(std::span<char> field) noexcept {
  size_t n = FieldLength(field.data(), field.size());
  while (n > 0 && field[n - 1] == ' ') field[--n] = 0;
}

void VtTrimFieldBlanks(std::span<BYTE> field) noexcept { VtTrimFieldBlanks(AsChars(field)); }
