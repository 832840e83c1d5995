// CVTSPBasicRecordingSetting: recording format, microphone sensitivity and
// voice-activated recording, validated against the recording capability record.
#include "vdi/framework/class_creators.h"
#include "vdi/framework/validation.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

// The DSS Pro recording format, allowed only while the dictation record's DSS mode is on.
constexpr BYTE kDssProFormat = 6;

// The recording format has its own put and get; the other properties follow their table rows. The
// put works on the pending copy and the get asks the recorder, so the two do not mirror each
// other.
class CVTSPBasicRecordingSetting final : public setting<CVTSPBasicRecordingSetting, IVTSPBasicRecordingSetting2> {
 public:
  using coclass = idl::VTSPBasicRecordingSetting;
  static constexpr const char* class_name = "CVTSPBasicRecordingSetting";
  static constexpr const RecordLayout& layout = vtsp::vdi::kBasicRecordingSetting;
  static constexpr auto capabilities = reads(vtsp::vdi::kRecordSupportInfo);
  static constexpr const trace_style& style = calls_style;

  static constexpr property properties[] = {
      {"RecordingFormatSetting", special()},
      {"RecordingFormatLockSetting", lim(0, 1)},
      {"MicrophoneSensitivitySetting", lim_ex2(cap("RecSensitivityMode"), 3)},
      {"MicrophoneSensitivityLockSetting", lim(0, 1)},
      {"VCVAModeSetting", lim(0, 1)},
      {"VCVAModeLockSetting", lim(0, 1)},
  };

  HRESULT on(method<"put_RecordingFormatSetting">, BYTE value) {
    // Only this format depends on the DSS mode, so other values do not cost a read of the
    // dictation record. Passing here is not enough: the value must still be in the capability's
    // list below.
    if (value == kDssProFormat) {
      record dictation(vtsp::vdi::kDictationSetting);
      // a failed read lets the value pass this step
      if (SUCCEEDED(vdi().read(find_record_call("VDI_DictationSetting"), dictation)) &&
          dictation.get(*vtsp::vdi::FindField(vtsp::vdi::kDictationSetting, "DSSModeSetting")) == 0) {
        trace("{class}::put_RecordingFormatSetting() 1 : E_INVALIDARG", {}, E_INVALIDARG);
        return E_INVALIDARG;
      }
    }
    const format_list allowed = RecordingFormatList(capability(0).get(capability_field<"RecMode">()));
    // A capability mask without formats gets its own trace line, apart from a value that is merely
    // not in the list.
    if (allowed.empty()) {
      trace("{class}::put_RecordingFormatSetting() 2 : E_INVALIDARG", {}, E_INVALIDARG);
      return E_INVALIDARG;
    }
    // The list holds single codes, not a range, so a format between two allowed ones can still be
    // refused.
    const HRESULT hr = SetVdiDataWithLimEx(pending(), field<"RecordingFormatSetting">(), value, allowed.view());
    if (FAILED(hr)) trace("{class}::put_RecordingFormatSetting() SetVdiDataWithLimEx() : failed 0x%08x", {}, hr);
    return hr;
  }

  // A fresh read: the recorder's format now, whatever the object last read.
  HRESULT on(method<"get_RecordingFormatSetting">, BYTE* out) {
    if (out == nullptr) return E_POINTER;
    // The read fills a local record, so the device and pending copies stay as they are. A format
    // that was put but not yet sent to the recorder does not show here.
    record now(layout);
    const HRESULT hr = vdi().read(find_record_call(layout.exportName), now);
    // On failure *out is left untouched, so the caller must look at the result before using the
    // value.
    if (FAILED(hr)) {
      trace("{class}::get_RecordingFormatSetting() m_pServiceProvider->VDI_BasicRecordingSetting() : failed 0x%08x", {},
            hr);
      return hr;
    }
    *out = static_cast<BYTE>(now.get(field<"RecordingFormatSetting">()));
    return S_OK;
  }
};

}  // namespace

HRESULT CreateBasicRecordingSetting(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPBasicRecordingSetting>(outer, riid, ppv);
}

}  // namespace vt::vdi
