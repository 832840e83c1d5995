// The forwarders of CDeviceContext that return OLE Automation values: the
// microphone's button and function maps and the DSS list readers.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "plugins/plugin_controller.h"
#include "foundation/dss_lists.h"
#include "platform/holders.h"

namespace {

// A VT_ARRAY|VT_UI1 VARIANT holding a copy of the bytes.
HRESULT ByteArrayVariant(const uint8_t* bytes, ULONG size, VARIANT* out) {
  vt::unique_safearray array(SafeArrayCreateVector(VT_UI1, 0, size));
  if (!array) return E_OUTOFMEMORY;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array.get(), &data))) return E_OUTOFMEMORY;
  std::memcpy(data, bytes, size);
  // The array must be unlocked before it is handed over, because a SAFEARRAY that is still locked
  // cannot be destroyed by its receiver.
  SafeArrayUnaccessData(array.get());
  // The VARIANT is written only after every step has succeeded, so a failure leaves it as the
  // caller initialised it.
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = array.detach();
  return S_OK;
}

}  // namespace

HRESULT CDeviceContext::LVM_GetCustomizableButtonMap(VARIANT* buttons, ULONG argMax, ULONG* count) const {
  // VariantInit overwrites without freeing, so a value already held in the VARIANT would leak.
  VariantInit(buttons);
  if (argMax < sizeof(VTSP_CUSTOMIZABLE_BUTTONS::abButtons)) return E_INVALIDARG;
  VTSP_CUSTOMIZABLE_BUTTONS record;
  // Zeroed first, so bytes the plug-in leaves unwritten read as 0 rather than stack contents.
  std::memset(&record, 0, sizeof record);
  HRESULT hr = LVM_GetCustomizableButtons(&record);
  if (FAILED(hr)) {
    *count = 0;
    return hr;
  }
  // All 32 bytes are copied whatever the count, and a positive success code from the plug-in is
  // replaced by S_OK here.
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
  // All 64 bytes go out; only the count is cut, so a reported 70 becomes 64 and 5 stays 5.
  hr = ByteArrayVariant(record.abFunctions, sizeof record.abFunctions, functions);
  *count = SUCCEEDED(hr) ? std::min<ULONG>(record.dwCount, sizeof record.abFunctions) : 0;
  return hr;
}

HRESULT CDeviceContext::FD_DssGetIndexMarkList(DWORD file, VARIANT* marks, ULONG* count, USHORT max) const {
  return vt::dss::MarkList(marks, count, max, [&](uint32_t* work, uint16_t* n, uint16_t m) {
    // The forwarder adds the inner handle and holds the context for the plug-in call alone, not
    // while the VARIANT is built.
    return FD_DssGetIndexMarks(file, work, n, m);
  });
}

HRESULT CDeviceContext::FD_DssGetVerbalCommentList(DWORD file, VARIANT* starts, VARIANT* ends, ULONG* count,
                                                   USHORT max) const {
  return vt::dss::RangeList<VTSP_VERBAL_COMMENT_RANGE>(
      starts, ends, count, max,
      [&](VTSP_VERBAL_COMMENT_RANGE* work, uint16_t* n, uint16_t m) { return FD_DssGetVerbalComments(file, work, n, m); });
}

HRESULT CDeviceContext::FD_DssGetOptionItemList(DWORD file, VARIANT* names, VARIANT* ids, ULONG* count,
                                                USHORT max) const {
  // Each work element is a packed 38-byte record: 17 bytes of name, then 21 of ID, both ANSI.
  return vt::dss::OptionItemList<VTSP_OPTION_ITEM>(
      names, ids, count, max,
      [&](VTSP_OPTION_ITEM* work, uint16_t* n, uint16_t m) { return FD_DssGetOptionItems(file, work, n, m); });
}
