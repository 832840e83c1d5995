// CVTSPDictationSetting: DSS mode, recording mode and download file type,
// validated against the core record.
#include "vdi/framework/class_creators.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

// The read failure line is spelled as the recorder tools have always logged it.
constexpr trace_style dictation_style = [] {
  trace_style s = calls_style;
  s.update = "{class}::UpdateCurrentSetting() m_pServiceProvider->{export}() : faield 0x%08x";
  return s;
}();

class CVTSPDictationSetting final : public setting<CVTSPDictationSetting, IVTSPDictationSetting2> {
 public:
  using coclass = idl::VTSPDictationSetting;
  static constexpr const char* class_name = "CVTSPDictationSetting";
  static constexpr const RecordLayout& layout = vtsp::vdi::kDictationSetting;
  static constexpr auto capabilities = reads(vtsp::vdi::kRecordCoreInfo);
  static constexpr const trace_style& style = dictation_style;

  static constexpr property properties[] = {
      {"DSSModeSetting", lim_ex2(cap("SupportDSSMode"), 2)},
      {"DSSModeLockSetting", lim(0, 1)},
      {"RecordingModeSetting", lim(0, 2)},
      {"RecordingModeLockSetting", lim(0, 1)},
      {"DownloadFileSetting", lim_ex2(cap("SupportDownloadFileType"), 2)},
      {"DownloadFileLockSetting", lim(0, 1)},
  };
};

}  // namespace

HRESULT CreateDictationSetting(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPDictationSetting>(outer, riid, ppv);
}

}  // namespace vt::vdi
