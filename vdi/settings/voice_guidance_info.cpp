// CVTSPVoiceGuidanceInfo: the recorder's voice guidance, validated against the
// playback and voice-guidance capability records.
#include "vdi/framework/class_creators.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

// Stages voice guidance options, with ranges that depend on what two capability records report.
// The slow and fast speeds take their limits from capability values and meet at PlaySpeed, which
// both ranges include. Play mode and volume level have handlers that ask guidance() whether the
// wider range applies and then use the ordinary range put.
class CVTSPVoiceGuidanceInfo final : public setting<CVTSPVoiceGuidanceInfo, IVTSPVoiceGuidanceInfo2> {
 public:
  using coclass = idl::VTSPVoiceGuidanceInfo;
  static constexpr const char* class_name = "CVTSPVoiceGuidanceInfo";
  static constexpr const RecordLayout& layout = vtsp::vdi::kVoiceGuideInfo;
  static constexpr auto capabilities = reads(vtsp::vdi::kPlaybackSupportInfo, vtsp::vdi::kRecorderVoiceGuidanceInfo);
  static constexpr const trace_style& style = colon_style;

  static constexpr property properties[] = {
      {"VoiceGuidanceEnable", lim(0, 1)},
      {"VoiceGuidancePlayMode", special()},
      {"VoiceGuidSlowPlaySpeed", lim(cap("MinPlaySpeed"), cap("PlaySpeed"))},
      {"VoiceGuidFastPlaySpeed", lim(cap("PlaySpeed"), cap("MaxPlaySpeed"))},
      {"VoiceGuidVolumeLevel", special()},
  };

  // With SupportPlaySpeed at 1 the modes 0 to 4 are in range, otherwise 0 to 2.
  HRESULT on(method<"put_VoiceGuidancePlayMode">, BYTE v) {
    return put_by<"VoiceGuidancePlayMode">(lim(0, guidance<"SupportPlaySpeed">() ? 4 : 2), v);
  }
  HRESULT on(method<"put_VoiceGuidVolumeLevel">, BYTE v) {
    return put_by<"VoiceGuidVolumeLevel">(lim(0, guidance<"SupportVolumeLevel">() ? 4 : 2), v);
  }

 private:
  // A voice-guidance capability that widens a range.
  template <member_name F>
  bool guidance() {
    // Index 1 is the second record named in capabilities, so the order there must not change
    // without changing this. A value other than 1 keeps the narrow range.
    return capability(1).get(capability_field<F, 1>()) == 1;
  }
};

}  // namespace

HRESULT CreateVoiceGuidanceInfo(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPVoiceGuidanceInfo>(outer, riid, ppv);
}

}  // namespace vt::vdi
