// CVTSPRecordIconData: the record-icon record, read-only, and the icon data and
// handles the plug-in hands out.
#include "vdi/framework/class_creators.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

class CVTSPRecordIconData final : public descriptor<CVTSPRecordIconData, IVTSPRecordIconData> {
 public:
  using coclass = idl::VTSPRecordIconData;
  static constexpr const char* class_name = "CVTSPRecordIconData";
  static constexpr const RecordLayout& layout = vtsp::vdi::kRecorderIconDataInfo;
  static constexpr const trace_style& style = colon_style;

  // The client's buffer holds IconDataSize bytes.
  HRESULT on(method<"GetIconData"> m, BYTE* arVal) {
    VT_TRACE_AS(m.text);
    const HRESULT hr = on_device(device_context(), [&](const CDeviceContext& c) { return c.VDI_GetIconData(arVal); });
    VT_RETURN_IF(FAILED(hr), S_FALSE);
    return S_OK;
  }

  HRESULT on(method<"get_IconHandle"> m, USHORT EntryNo, HICON* pVal) {
    VT_TRACE_AS(m.text);
    if (pVal == nullptr) return E_POINTER;  // a null handle pointer would ask for the count
    uint32_t entry = EntryNo;
    const HRESULT hr = on_device(device_context(), [&](const CDeviceContext& c) {
      return c.VDI_GetIconHandle(&entry, reinterpret_cast<void**>(pVal));
    });
    if (FAILED(hr)) {
      *pVal = nullptr;
      return VT_FAIL(S_FALSE);
    }
    return S_OK;
  }

  // Never fails: 0 when the plug-in cannot tell.
  HRESULT on(method<"get_NumOfIconEntry">, USHORT* pVal) {
    if (pVal == nullptr) return E_POINTER;
    uint32_t count = 0;
    on_device(device_context(), [&](const CDeviceContext& c) { return c.VDI_GetIconHandle(&count, nullptr); });
    *pVal = static_cast<USHORT>(count & 0xFFFFu);
    return S_OK;
  }
};

}  // namespace

HRESULT CreateRecordIconData(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPRecordIconData>(outer, riid, ppv);
}

}  // namespace vt::vdi
