// CVTSPVoicePlaybackInfo: the recorder's voice playback options, validated against
// the playback capability record. Skip intervals and rewind modes exist on a
// recorder as its capability's skip settings say; play speed, noise cancel and the
// voice filter are arbitrated against the other active playback options.
#include "foundation/trace.h"
#include "vdi/framework/class_creators.h"
#include "vdi/framework/play_options.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

// Validates voice playback options and stages them in the pending record. The capability's back
// and forward skip settings each hold an interval limit or one of two markers, and that decides
// which skip properties exist: intervals under a limit, modes under kSkipByMode, neither under
// VDI_NOT_SUPPORTED. Puts of an absent property are refused, while gets answer 0 with S_FALSE.
// Play speed, noise cancel and the voice filter go through arbitrated before their range check.
constexpr uint32_t kSkipByMode = VDI_NOT_SUPPORTED_16;  // the recorder skips by rewind and interval modes

class CVTSPVoicePlaybackInfo final : public setting<CVTSPVoicePlaybackInfo, IVTSPVoicePlaybackInfo2> {
 public:
  using coclass = idl::VTSPVoicePlaybackInfo;
  static constexpr const char* class_name = "CVTSPVoicePlaybackInfo";
  static constexpr const RecordLayout& layout = vtsp::vdi::kVoicePlaybackInfo;
  static constexpr auto capabilities = reads(vtsp::vdi::kPlaybackSupportInfo);
  static constexpr const trace_style& style = colon_style;

  static constexpr property properties[] = {
      {"PlayMode", lim_ex2(cap("VoicePlayMode"), 6)},
      {"PlaySpeedMode", special()},
      {"SlowPlayMode", lim(cap("MinPlaySpeed"), cap("PlaySpeed"))},
      {"FastPlayMode", lim(cap("PlaySpeed"), cap("MaxPlaySpeed"))},
      {"BackSkipInterval", special()},
      {"RewMode", special()},
      {"ForwardSkipInterval", special()},
      {"MaxSkipInterval", get_only()},
      {"SkipIntervalMode", special()},
      {"NoiseCancelMode", special()},
      {"VoiceFilter", special()},
  };

  // The last argument is the highest value allowed: 2 here and for noise cancel, 1 for the voice
  // filter.
  HRESULT on(method<"put_PlaySpeedMode">, BYTE v) { return arbitrated<"PlaySpeedMode">(play_option::play_speed, v, 2); }
  HRESULT on(method<"put_NoiseCancelMode">, BYTE v) {
    return arbitrated<"NoiseCancelMode">(play_option::noise_cancel, v, 2);
  }
  HRESULT on(method<"put_VoiceFilter">, BYTE v) { return arbitrated<"VoiceFilter">(play_option::voice_filter, v, 1); }

  HRESULT on(method<"put_BackSkipInterval">, USHORT v) {
    // The setting is also the upper limit: with a BackSkipSetting of 60, intervals 0 to 60 are in
    // range and RewMode is refused.
    if (!by_interval(back())) return not_supported("BackSkipInterval");
    return put_by<"BackSkipInterval">(lim(0, back()), v);
  }
  HRESULT on(method<"put_ForwardSkipInterval">, USHORT v) {
    if (!by_interval(forward())) return not_supported("ForwardSkipInterval");
    return put_by<"ForwardSkipInterval">(lim(0, forward()), v);
  }
  HRESULT on(method<"put_RewMode">, BYTE v) {
    // The reverse of the interval test: rewind modes exist only where the back setting is the
    // marker, so BackSkipInterval and RewMode are never both available.
    if (back() != kSkipByMode) return not_supported("RewMode");
    return put_by<"RewMode">(lim(0, 2), v);
  }
  HRESULT on(method<"put_SkipIntervalMode">, BYTE v) {
    if (forward() != kSkipByMode) return not_supported("SkipIntervalMode");
    // The upper limit comes from the record itself, not from the capability. MaxSkipInterval has
    // no put, so callers cannot raise it through this interface.
    return put_by<"SkipIntervalMode">(lim(0, pending().get(field<"MaxSkipInterval">())), v);
  }

  // The gets use the same conditions as the matching puts, so a change to one must be made to the
  // other.
  HRESULT on(method<"get_BackSkipInterval">, USHORT* out) { return gated_get<"BackSkipInterval">(by_interval(back()), out); }
  HRESULT on(method<"get_ForwardSkipInterval">, USHORT* out) {
    return gated_get<"ForwardSkipInterval">(by_interval(forward()), out);
  }
  HRESULT on(method<"get_RewMode">, BYTE* out) { return gated_get<"RewMode">(back() == kSkipByMode, out); }
  HRESULT on(method<"get_MaxSkipInterval">, BYTE* out) {
    return gated_get<"MaxSkipInterval">(forward() == kSkipByMode, out);
  }
  HRESULT on(method<"get_SkipIntervalMode">, BYTE* out) {
    return gated_get<"SkipIntervalMode">(forward() == kSkipByMode, out);
  }

 private:
  uint32_t back() { return capability(0).get(capability_field<"BackSkipSetting">()); }
  uint32_t forward() { return capability(0).get(capability_field<"ForwardSkipSetting">()); }
  // A skip setting that is an interval (neither marker) allows the interval puts.
  static bool by_interval(uint32_t setting) { return setting != VDI_NOT_SUPPORTED && setting != kSkipByMode; }

  HRESULT not_supported(std::string_view property) {
    // The line is built here because it goes to TraceInfo rather than the class trace. It contains
    // no number, so the S_OK is just a filler argument.
    const std::string line =
        format_trace_line("{class}::put_{property} : E_FUNCTION_NOT_SUPPORTED", {.class_name = class_name, .property = property}, S_OK);
    // The finished line is passed as data through "%s", so a percent sign in it would not be read
    // as a format.
    TraceInfo("%s", line.c_str());
    return E_FUNCTION_NOT_SUPPORTED;
  }

  template <member_name P, class T>
  HRESULT gated_get(bool present, T* out) {
    // The null check comes first because an absent property also writes to the pointer.
    if (out == nullptr) return E_POINTER;
    if (!present) {
      *out = 0;
      // S_FALSE is a success code, so callers that test only with FAILED will take the 0 as a real
      // value.
      trace("{class}::get_{property} : Failed", {.property = P.view()}, S_FALSE);
      return S_FALSE;
    }
    *out = static_cast<T>(device().get(field<P>()));
    return S_OK;
  }

  // Switching an option on needs the other active options' consent.
  template <member_name P>
  HRESULT arbitrated(play_option option, BYTE v, uint32_t upper) {
    const uint32_t now = pending().get(field<P>());
    // Writing 0, or the unsupported marker over itself, skips arbitration. A value such as 3 for
    // play speed is arbitrated first, so a conflict gives E_BAD_STATUS before the range 0 to 2 is
    // looked at. The pending voice record goes in the third argument and the music record's place
    // stays null.
    if (v != 0 && !(v == VDI_NOT_SUPPORTED && now == VDI_NOT_SUPPORTED) &&
        !ArbitratePlayOption(vdi(), option, &pending(), nullptr)) {
      trace("{class}::put_{property} : E_BAD_STATUS", {.property = P.view()}, E_BAD_STATUS);
      return E_BAD_STATUS;
    }
    return put_by<P>(lim(0, upper), v);
  }
};

}  // namespace

HRESULT CreateVoicePlaybackInfo(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPVoicePlaybackInfo>(outer, riid, ppv);
}

}  // namespace vt::vdi
