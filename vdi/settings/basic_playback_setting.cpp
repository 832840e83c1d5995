// CVTSPBasicPlaybackSetting: the basic playback record, validated against the
// playback capability record.
#include "vdi/framework/class_creators.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

// The table does all the work; no property has a handler in the class.
class CVTSPBasicPlaybackSetting final : public setting<CVTSPBasicPlaybackSetting, IVTSPBasicPlaybackSetting4> {
 public:
  using coclass = idl::VTSPBasicPlaybackSetting;
  static constexpr const char* class_name = "CVTSPBasicPlaybackSetting";
  static constexpr const RecordLayout& layout = vtsp::vdi::kBasicPlaybackSetting;
  // Supplies the play modes and the three speeds that the rows below name with cap, so those
  // limits follow the connected recorder.
  static constexpr auto capabilities = reads(vtsp::vdi::kPlaybackSupportInfo);
  static constexpr const trace_style& style = calls_style;

  // The slow and fast ranges meet at PlaySpeed, which belongs to both: with a minimum of 50, a
  // PlaySpeed of 100 and a maximum of 200, slow takes 50 to 100 and fast 100 to 200.
  // ForwardSkipSetting has no limits, although BackSkipSetting stops at 2.
  static constexpr property properties[] = {
      {"Volume", lim(0, 30)},
      {"PlaybackModeSetting", lim_ex2(cap("VoicePlayMode"), 6)},
      {"PlaybackModeLockSetting", lim(0, 1)},
      {"SpeedModeSetting", lim(0, 2)},
      {"SpeedModeLockSetting", lim(0, 1)},
      {"SlowPlaybackSpeedSetting", lim(cap("MinPlaySpeed"), cap("PlaySpeed"))},
      {"SlowPlaybackSpeedLockSetting", lim(0, 1)},
      {"FastPlaybackSpeedSetting", lim(cap("PlaySpeed"), cap("MaxPlaySpeed"))},
      {"FastPlaybackSpeedLockSetting", lim(0, 1)},
      {"BackSkipSetting", lim(0, 2)},
      {"BackSkipIndexSetting", lim(0, 2)},
      {"BackSkipLockSetting", lim(0, 1)},
      {"ForwardSkipSetting", any_value()},
      {"ForwardSkipIndexSetting", lim(0, 5)},
      {"ForwardSkipLockSetting", lim(0, 1)},
      {"CueReviewSoundSetting", lim(0, 1)},
      {"CueReviewSoundLockSetting", lim(0, 1)},
      {"CueReviewSpeedSetting", lim(0, 5)},
  };
};

}  // namespace

HRESULT CreateBasicPlaybackSetting(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPBasicPlaybackSetting>(outer, riid, ppv);
}

}  // namespace vt::vdi
