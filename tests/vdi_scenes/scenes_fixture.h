// The scene, alarm and timer objects over the test plug-in: a table record, entry
// records by entry number, the capability records; indexed properties by name
// through IDispatch, as a late-bound client reaches them.
#pragma once

#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "vdi_test_support.h"

namespace vtscenes {

using vttest::Hex;
using vttest::PutNumber;
using vttest::RecordBytes;

// An entry record: dwSize alone for a header, every field zero.
inline RecordBytes Entry(const vtsp::vdi::RecordLayout& layout) {
  RecordBytes r(layout, std::vector<uint8_t>(layout.size));
  r.Set("dwSize", layout.size);
  return r;
}

// An indexed property through IDispatch (the index and the value as VT_UI4; the
// dispatch engine narrows them).
inline HRESULT Invoke(IDispatch* object, const std::string& name, WORD flags, std::vector<VARIANT> args,
                      VARIANT* result) {
  DISPID named = DISPID_PROPERTYPUT;
  const bool put = flags == DISPATCH_PROPERTYPUT;
  DISPPARAMS params{args.data(), put ? &named : nullptr, static_cast<UINT>(args.size()), put ? 1u : 0u};
  EXCEPINFO info{};
  HRESULT hr = object->Invoke(vttest::DispidOf(object, name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result,
                              &info, nullptr);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  return hr == DISP_E_EXCEPTION ? info.scode : hr;
}
inline VARIANT Index(uint32_t entry) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = entry;
  return v;
}

inline HRESULT GetAt(IDispatch* object, const std::string& name, uint32_t entry, uint32_t* value) {
  vt::unique_variant result;
  const HRESULT hr = Invoke(object, name, DISPATCH_PROPERTYGET, {Index(entry)}, &result);
  *value = 0xDEADBEEF;
  if (SUCCEEDED(hr)) {
    switch (result.vt) {
      case VT_UI1: *value = result.bVal; break;
      case VT_UI2: *value = result.uiVal; break;
      default: ADD_FAILURE() << name << " came back as VARTYPE " << result.vt; break;
    }
  }
  return hr;
}
inline uint32_t At(IDispatch* object, const std::string& name, uint32_t entry) {
  uint32_t value = 0;
  EXPECT_EQ(GetAt(object, name, entry, &value), S_OK) << name << "(" << entry << ")";
  return value;
}
inline HRESULT PutAt(IDispatch* object, const std::string& name, uint32_t entry, uint32_t value) {
  VARIANT v = Index(value);  // the value comes first (arguments in reverse order)
  return Invoke(object, name, DISPATCH_PROPERTYPUT, {v, Index(entry)}, nullptr);
}

inline HRESULT GetDateAt(IDispatch* object, const std::string& name, uint32_t entry, DATE* value) {
  vt::unique_variant result;
  const HRESULT hr = Invoke(object, name, DISPATCH_PROPERTYGET, {Index(entry)}, &result);
  *value = -1;
  if (SUCCEEDED(hr)) *value = result.vt == VT_DATE ? result.date : -2;
  return hr;
}
inline HRESULT PutDateAt(IDispatch* object, const std::string& name, uint32_t entry, DATE value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DATE;
  v.date = value;
  return Invoke(object, name, DISPATCH_PROPERTYPUT, {v, Index(entry)}, nullptr);
}

inline HRESULT GetTextAt(IDispatch* object, const std::string& name, uint32_t entry, std::string* text) {
  vt::unique_variant result;
  const HRESULT hr = Invoke(object, name, DISPATCH_PROPERTYGET, {Index(entry)}, &result);
  *text = result.vt == VT_BSTR ? vttest::Utf8(result.bstrVal) : "(no text)";
  return hr;
}
inline HRESULT PutTextAt(IDispatch* object, const std::string& name, uint32_t entry, const std::string& text) {
  vttest::Bstr value = vttest::Bstr::FromUtf8(text);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = value.get();
  return Invoke(object, name, DISPATCH_PROPERTYPUT, {v, Index(entry)}, nullptr);
}

// A DATE of calendar fields (seconds 0).
inline DATE Date(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second = 0) {
  SYSTEMTIME t{};
  t.wYear = year, t.wMonth = month, t.wDay = day, t.wHour = hour, t.wMinute = minute, t.wSecond = second;
  DATE d = 0;
  EXPECT_TRUE(SystemTimeToVariantTime(&t, &d));
  return d;
}

class EntryObjectTest : public vttest::VdiTest {
 protected:
  // The table record and each entry of an entry export, as the plug-in answers them.
  void StoreEntry(const RecordBytes& r, uint32_t entry) {
    P().SetRecord(ExportOf(r.layout()).c_str(), vttest::kVdiHandle, entry, r.bytes().data(),
                  static_cast<uint32_t>(r.bytes().size()));
  }
  RecordBytes StoredEntry(const vtsp::vdi::RecordLayout& layout, uint32_t entry) {
    std::vector<uint8_t> bytes(layout.size);
    const uint32_t n = P().GetRecord(ExportOf(layout).c_str(), vttest::kVdiHandle, entry, bytes.data(), layout.size);
    EXPECT_EQ(n, layout.size) << ExportOf(layout) << " " << entry;
    return RecordBytes(layout, std::move(bytes));
  }
  // Creates the object over what is stored; its IDispatch in object_.
  HRESULT CreateObject(vttest::Creator create) {
    object_ = nullptr;
    config_->inners.clear();
    const HRESULT hr = Create(create);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(config_->inners.front()->QueryInterface(IID_IDispatch, object_.put_void()), S_OK);
    }
    return hr;
  }
  IDispatch* D() { return object_.get(); }
  // The calls of an export from call number `since` on, in order.
  std::vector<vttest::Call> CallsSince(const std::string& exportName, uint32_t since) {
    std::vector<vttest::Call> out;
    for (const vttest::Call& c : CallsOf(exportName))
      if (c.sequence >= since) out.push_back(c);
    return out;
  }
  // The entry numbers of the calls of an entry export in one mode, in order.
  std::vector<uint32_t> EntriesCalled(const vtsp::vdi::RecordLayout& layout, uint32_t mode, uint32_t since = 0) {
    std::vector<uint32_t> out;
    for (const vttest::Call& c : CallsSince(ExportOf(layout), since))
      if (c.args[0] == mode) out.push_back(static_cast<uint32_t>(c.args[1]));
    return out;
  }

  vt::com::com_ptr<IDispatch> object_;
};

}  // namespace vtscenes
