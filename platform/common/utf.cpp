// VtToUtf8 / VtFromUtf8: code-page independent conversions between UTF-16 and
// UTF-8, the same on every platform.
#include "platform/common/utf_codec.h"
#include "platform/win32.h"

// Each function feeds a decoder's code points straight into the opposite encoder through nested
// callbacks. The first two ignore the decoder's validity flag, so malformed input comes out as
// U+FFFD. The Exact pair converts the same way but hands over its result only if no error
// occurred.
std::string VtToUtf8(VtStringView text) {
  std::string out;
  out.reserve(text.size());
  vt::utf::DecodeUtf16(text.data(), text.size(), [&](char32_t cp, bool) {
    vt::utf::EncodeUtf8(cp, [&](unsigned char b) { out.push_back(static_cast<char>(b)); });
  });
  return out;
}

VtString VtFromUtf8(std::string_view text) {
  VtString out;
  // Enough for the whole result: no sequence yields more units than it has bytes.
  out.reserve(text.size());
  vt::utf::DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), [&](char32_t cp, bool) {
    vt::utf::EncodeUtf16(cp, [&](char16_t u) { out.push_back(static_cast<WCHAR>(u)); });
  });
  return out;
}

// On failure *out keeps its old value and errorAt, if given, receives the byte offset of the first
// error.
bool VtFromUtf8Exact(std::string_view text, VtString* out, size_t* errorAt) {
  VtString converted;
  converted.reserve(text.size());
  bool valid = true;
  size_t at = 0;  // bytes of the code points decoded so far
  vt::utf::DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), [&](char32_t cp, bool ok) {
    if (!ok && valid) {
      valid = false;
      if (errorAt) *errorAt = at;
    }
    // Valid input has only shortest forms, so the value gives the length: "a€" before a bad byte
    // puts the error at 1 + 3 = 4. Past an error the sum may drift, but it is no longer read.
    at += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    vt::utf::EncodeUtf16(cp, [&](char16_t u) { converted.push_back(static_cast<WCHAR>(u)); });
  });
  if (valid) *out = std::move(converted);
  return valid;
}

bool VtToUtf8Exact(VtStringView text, std::string* out, size_t* errorAt) {
  std::string converted;
  converted.reserve(text.size());
  bool valid = true;
  size_t at = 0;  // units of the code points decoded so far
  vt::utf::DecodeUtf16(text.data(), text.size(), [&](char32_t cp, bool ok) {
    if (!ok && valid) {
      valid = false;
      if (errorAt) *errorAt = at;
    }
    // A surrogate pair took two units; a lone surrogate arrives as U+FFFD and counts one.
    at += cp >= 0x10000 ? 2 : 1;
    vt::utf::EncodeUtf8(cp, [&](unsigned char b) { converted.push_back(static_cast<char>(b)); });
  });
  if (valid) *out = std::move(converted);
  return valid;
}
