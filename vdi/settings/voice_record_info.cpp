// CVTSPVoiceRecordInfo: the recorder's voice recording options, validated against
// the recording capability record; options that older records lack refuse changes.
#include "vdi/framework/class_creators.h"
#include "vdi/framework/validation.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

// Maps recording options onto one settings record and passes new values through limit rules. The
// plain options get their rule from the properties table, while the two handlers below build
// theirs per call from capability(0). Both then hand the value to put_by, which applies the rule.
constexpr ULONG kDvmVersion = 210;  // records and capabilities with the fourth DVM setting

class CVTSPVoiceRecordInfo final : public setting<CVTSPVoiceRecordInfo, IVTSPVoiceRecordInfo3> {
 public:
  using coclass = idl::VTSPVoiceRecordInfo;
  static constexpr const char* class_name = "CVTSPVoiceRecordInfo";
  static constexpr const RecordLayout& layout = vtsp::vdi::kVoiceRecordInfo;
  static constexpr auto capabilities = reads(vtsp::vdi::kRecordSupportInfo);
  static constexpr const trace_style& style = colon_style;

  static constexpr property properties[] = {
      {"RecMode", special()},
      {"RecSensitivity", lim_ex2(cap("RecSensitivityMode"), 3), copy::device, nullptr,
       "{class}::put_{property} : SetVdiDataWithLimEx Error 0x%08x"},
      {"VcvaMode", lim(0, 1)},
      {"WindFilter", lim(0, 1)},
      {"DvmSetting", special()},
      {"RecordingLevel", lim(0, 1).changes_since(211)},
      {"StandbyMonitor", lim(0, 1).changes_since(211)},
      {"RecordOver2Gbyte", lim(0, 1).changes_since(211)},
  };

  HRESULT on(method<"put_RecMode">, BYTE v) {
    // A capability that lists no recording format leaves nothing to choose from, so any value is
    // refused before the limit rule is built.
    if (RecordingFormatList(capability(0).get(capability_field<"RecMode">())).empty()) {
      trace("{class}::put_RecMode : E_INVALIDARG", {}, E_INVALIDARG);
      return E_INVALIDARG;
    }
    return put_by<"RecMode">(lim_ex(cap("RecMode")), v);
  }

  HRESULT on(method<"put_DvmSetting">, BYTE v) {
    // The version is tested first, so SupportDvmMode is read only from a capability record of
    // version 210 or later.
    const bool four = capability(0).version() >= kDvmVersion &&
                      capability(0).get(capability_field<"SupportDvmMode">()) == 1;
    // With the fourth setting supported the values 0 to 3 pass; otherwise 3 is refused and 0 to 2
    // remain.
    return put_by<"DvmSetting">(lim(0, four ? 3 : 2).changes_since(kDvmVersion), v);
  }
};

}  // namespace

HRESULT CreateVoiceRecordInfo(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPVoiceRecordInfo>(outer, riid, ppv);
}

}  // namespace vt::vdi
