// The forwarders of CDeviceContext that return OLE Automation values: the
// microphone's button and function maps and the DSS list readers.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "plugins/plugin_controller.h"
#include "platform/holders.h"

namespace {

// A VT_ARRAY|VT_UI1 VARIANT holding a copy of the bytes.
HRESULT ByteArrayVariant(const uint8_t* bytes, ULONG size, VARIANT* out) {
  vt::unique_safearray array(SafeArrayCreateVector(VT_UI1, 0, size));
  if (!array) return E_OUTOFMEMORY;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array.get(), &data))) return E_OUTOFMEMORY;
  std::memcpy(data, bytes, size);
  SafeArrayUnaccessData(array.get());
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = array.detach();
  return S_OK;
}

// A VT_ARRAY|VT_UI4 array of get(elements[i]) for i < n.
template <class Element, class Get>
vt::unique_safearray UI4Array(const Element* elements, ULONG n, Get get) {
  vt::unique_safearray array(SafeArrayCreateVector(VT_UI4, 0, n));
  if (!array) return array;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array.get(), &data))) return {};
  auto* out = static_cast<ULONG*>(data);
  for (ULONG i = 0; i < n; ++i) out[i] = get(elements[i]);
  SafeArrayUnaccessData(array.get());
  return array;
}

// A BSTR from a zero-terminated ANSI field of at most `size` bytes (system code page).
BSTR AnsiFieldToBstr(const char* field, std::size_t size) {
  std::size_t length = 0;
  while (length < size && field[length] != '\0') ++length;
  if (length == 0) return SysAllocString(W(""));
  const int wide = MultiByteToWideChar(CP_ACP, 0, field, static_cast<int>(length), nullptr, 0);
  if (wide <= 0) return nullptr;
  BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(wide));
  if (text == nullptr) return nullptr;
  MultiByteToWideChar(CP_ACP, 0, field, static_cast<int>(length), text, wide);
  return text;
}

// A VT_ARRAY|VT_BSTR array of n texts, or null.
template <class Get>
vt::unique_safearray BstrArray(const VTSP_OPTION_ITEM* items, ULONG n, Get get) {
  vt::unique_safearray array(SafeArrayCreateVector(VT_BSTR, 0, n));
  if (!array) return array;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array.get(), &data))) return {};
  auto* out = static_cast<BSTR*>(data);
  bool complete = true;
  for (ULONG i = 0; i < n && complete; ++i) {
    out[i] = get(items[i]);
    complete = out[i] != nullptr;
  }
  SafeArrayUnaccessData(array.get());
  if (!complete) return {};  // the holder frees the texts made so far
  return array;
}

}  // namespace

HRESULT CDeviceContext::LVM_GetCustomizableButtonMap(VARIANT* buttons, ULONG argMax, ULONG* count) const {
  VariantInit(buttons);
  if (argMax < sizeof(VTSP_CUSTOMIZABLE_BUTTONS::abButtons)) return E_INVALIDARG;
  VTSP_CUSTOMIZABLE_BUTTONS record;
  std::memset(&record, 0, sizeof record);
  HRESULT hr = LVM_GetCustomizableButtons(&record);
  if (FAILED(hr)) {
    *count = 0;
    return hr;
  }
  hr = ByteArrayVariant(record.abButtons, sizeof record.abButtons, buttons);
  // the map holds 32 codes, whatever count the plug-in reports
  *count = SUCCEEDED(hr) ? std::min<ULONG>(record.dwCount, sizeof record.abButtons) : 0;
  return hr;
}

HRESULT CDeviceContext::LVM_GetSupportFunctionMap(VARIANT* functions, ULONG argMax, ULONG* count) const {
  VariantInit(functions);
  if (argMax < sizeof(VTSP_SUPPORT_FUNCTIONS::abFunctions)) return E_INVALIDARG;
  VTSP_SUPPORT_FUNCTIONS record;
  std::memset(&record, 0, sizeof record);
  HRESULT hr = LVM_GetSupportFunctions(&record);
  if (FAILED(hr)) {
    *count = 0;
    return hr;
  }
  hr = ByteArrayVariant(record.abFunctions, sizeof record.abFunctions, functions);
  *count = SUCCEEDED(hr) ? std::min<ULONG>(record.dwCount, sizeof record.abFunctions) : 0;
  return hr;
}

HRESULT CDeviceContext::FD_DssGetIndexMarkList(DWORD file, VARIANT* marks, USHORT* count, USHORT max) const {
  VariantInit(marks);
  std::unique_ptr<uint32_t[]> work(new (std::nothrow) uint32_t[max + 1u]());
  if (!work) return E_OUTOFMEMORY;
  uint16_t n = 0;
  const HRESULT hr = FD_DssGetIndexMarks(file, work.get(), &n, static_cast<uint16_t>(max));
  if (n > max) n = max;  // the plug-in filled at most max elements, whatever count it reports
  *count = n;
  if (hr != S_OK || n == 0) return hr;
  vt::unique_safearray array = UI4Array(work.get(), max, [](uint32_t mark) { return static_cast<ULONG>(mark); });
  if (!array) return E_BAD_STATUS;
  marks->vt = VT_ARRAY | VT_UI4;
  marks->parray = array.detach();
  return S_OK;
}

HRESULT CDeviceContext::FD_DssGetVerbalCommentList(DWORD file, VARIANT* starts, VARIANT* ends, USHORT* count,
                                                   USHORT max) const {
  VariantInit(starts);
  VariantInit(ends);
  std::unique_ptr<VTSP_VERBAL_COMMENT_RANGE[]> work(new (std::nothrow) VTSP_VERBAL_COMMENT_RANGE[max + 1u]());
  if (!work) return E_OUTOFMEMORY;
  uint16_t n = 0;
  const HRESULT hr = FD_DssGetVerbalComments(file, work.get(), &n, static_cast<uint16_t>(max));
  if (n > max) n = max;
  *count = n;
  if (hr != S_OK || n == 0) return hr;
  vt::unique_safearray first = UI4Array(work.get(), max, [](const VTSP_VERBAL_COMMENT_RANGE& r) { return r.dwStart; });
  vt::unique_safearray second = UI4Array(work.get(), max, [](const VTSP_VERBAL_COMMENT_RANGE& r) { return r.dwEnd; });
  if (!first || !second) return E_BAD_STATUS;
  starts->vt = VT_ARRAY | VT_UI4;
  starts->parray = first.detach();
  ends->vt = VT_ARRAY | VT_UI4;
  ends->parray = second.detach();
  return S_OK;
}

HRESULT CDeviceContext::FD_DssGetOptionItemList(DWORD file, VARIANT* names, VARIANT* ids, USHORT* count,
                                                USHORT max) const {
  VariantInit(names);
  VariantInit(ids);
  std::unique_ptr<VTSP_OPTION_ITEM[]> work(new (std::nothrow) VTSP_OPTION_ITEM[max + 1u]());
  if (!work) return E_OUTOFMEMORY;
  uint16_t n = 0;
  const HRESULT hr = FD_DssGetOptionItems(file, work.get(), &n, static_cast<uint16_t>(max));
  if (n > max) n = max;
  *count = n;
  if (hr != S_OK || n == 0) return hr;
  vt::unique_safearray first = BstrArray(work.get(), n, [](const VTSP_OPTION_ITEM& item) {
    return AnsiFieldToBstr(item.szName, sizeof item.szName);
  });
  vt::unique_safearray second = BstrArray(work.get(), n, [](const VTSP_OPTION_ITEM& item) {
    return AnsiFieldToBstr(item.szID, sizeof item.szID);
  });
  if (!first || !second) return E_BAD_STATUS;
  names->vt = VT_ARRAY | VT_BSTR;
  names->parray = first.detach();
  ids->vt = VT_ARRAY | VT_BSTR;
  ids->parray = second.detach();
  return S_OK;
}

