// CVTSPRecordVoiceGuidance: the voice-guidance record, read-only, and the voice
// guidance file the plug-in names.
#include <array>

#include "foundation/text.h"
#include "vdi/framework/class_creators.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

class CVTSPRecordVoiceGuidance final : public descriptor<CVTSPRecordVoiceGuidance, IVTSPRecordVoiceGuidance3> {
 public:
  using coclass = idl::VTSPRecordVoiceGuidance;
  static constexpr const char* class_name = "CVTSPRecordVoiceGuidance";
  static constexpr const RecordLayout& layout = vtsp::vdi::kRecorderVoiceGuidanceInfo;
  static constexpr const trace_style& style = colon_style;

  // The file name (ANSI, zero-terminated in a 272-byte buffer). The plug-in's flag
  // byte is not passed on, and pVal is left as it is.
  HRESULT on(method<"get_EnumVoiceGuidanceFile"> m, BSTR* pFileName, BYTE* /*pVal*/) {
    VT_TRACE_AS(m.text);
    if (pFileName == nullptr) return E_POINTER;
    *pFileName = nullptr;
    std::array<BYTE, 272> name{};
    BYTE flag = 0;
    VT_RETURN_IF_FAILED_MSG(
        on_device(device_context(), [&](const CDeviceContext& c) { return c.VDI_GetVoiceGuidanceFile(name.data(), &flag); }),
        ": VDI_GetVoiceGuidanceFile Error");
    return VtAnsiFieldToBstr(std::span<const BYTE>(name), pFileName);
  }

  // The plug-in fills the client's buffer; a flag left 0 means the recorder has no
  // voice guidance.
  HRESULT on(method<"GetSupportVoiceGuidance"> m, BYTE* arVal) {
    VT_TRACE_AS(m.text);
    BYTE flag = 0;
    const HRESULT hr = on_device(device_context(), [&](const CDeviceContext& c) { return c.VDI_GetVoiceGuidanceFile(arVal, &flag); });
    VT_RETURN_IF(FAILED(hr), S_FALSE);
    return flag != 0 ? S_OK : E_FUNCTION_NOT_SUPPORTED;
  }
};

}  // namespace

HRESULT CreateRecordVoiceGuidance(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPRecordVoiceGuidance>(outer, riid, ppv);
}

}  // namespace vt::vdi
