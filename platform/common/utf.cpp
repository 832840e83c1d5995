// VtToUtf8 / VtFromUtf8: code-page independent conversions between UTF-16 and
// UTF-8, the same on every platform.
#include "platform/common/utf_codec.h"
#include "platform/win32.h"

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
  out.reserve(text.size());
  vt::utf::DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), [&](char32_t cp, bool) {
    vt::utf::EncodeUtf16(cp, [&](char16_t u) { out.push_back(static_cast<WCHAR>(u)); });
  });
  return out;
}
