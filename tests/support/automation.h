// Automation values in tests: result codes as text, BSTRs held (vt::unique_bstr)
// and read as UTF-8 or UTF-16, and properties of an IDispatch reached by name.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/holders.h"
#include "platform/win32.h"

namespace vttest {

// "0x80070057": a result code as the trace lines and failure messages show it.
inline std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(hr));
  return text;
}

inline VtString Wide(std::u16string_view text) { return VtString(text.begin(), text.end()); }

// The characters of a BSTR as UTF-8; "(null)" for a null BSTR.
inline std::string Utf8(BSTR text) { return text ? VtToUtf8(VtStringView(text, SysStringLen(text))) : "(null)"; }

// An owned BSTR made from UTF-16 or UTF-8 text, read back as either.
class Bstr : public vt::unique_bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::u16string_view text) : unique_bstr(copy_of(Wide(text))) {}
  static Bstr FromUtf8(std::string_view text) {
    Bstr b;
    b.reset(copy_of(VtFromUtf8(text)).detach());
    return b;
  }

  std::u16string text() const {
    const VtStringView v = view();
    return std::u16string(v.begin(), v.end());
  }
  std::string utf8() const { return Utf8(get()); }
};

// ---- properties by name, through IDispatch ---------------------------------------------

inline DISPID DispidOf(IDispatch* object, const std::string& name) {
  const VtString wide = VtFromUtf8(name);
  LPOLESTR names[] = {const_cast<LPOLESTR>(wide.c_str())};
  DISPID id = DISPID_UNKNOWN;
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << name;
  return id;
}

// An integer property's value (zero-extended), or the failure.
inline HRESULT GetNumber(IDispatch* object, const std::string& name, uint32_t* value) {
  DISPPARAMS none{};
  vt::unique_variant result;
  const HRESULT hr = object->Invoke(DispidOf(object, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                    &none, &result, nullptr, nullptr);
  if (SUCCEEDED(hr)) {
    switch (result.vt) {
      case VT_UI1: *value = result.bVal; break;
      case VT_UI2: *value = result.uiVal; break;
      case VT_UI4: *value = result.ulVal; break;
      default: ADD_FAILURE() << name << " came back as VARTYPE " << result.vt; break;
    }
  }
  return hr;
}
inline uint32_t Number(IDispatch* object, const std::string& name) {
  uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(GetNumber(object, name, &value), S_OK) << name;
  return value;
}

// Puts an integer property (sent as VT_UI4; the dispatch engine narrows it).
inline HRESULT PutNumber(IDispatch* object, const std::string& name, uint32_t value) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_UI4;
  arg.ulVal = value;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&arg, &named, 1, 1};
  return object->Invoke(DispidOf(object, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params,
                        nullptr, nullptr, nullptr);
}

}  // namespace vttest
