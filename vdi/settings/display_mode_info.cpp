// CVTSPVoiceDispInfo and CVTSPMusicDispPlayInfo: what the recorder displays while
// playing (and, for voice, while recording), validated against the display
// capability record. A playback display mode is a mode number in its low 7 bits and
// a flag in bit 7 that the capability's bit 15 allows.
#include "foundation/result_codes.h"
#include "foundation/trace.h"
#include "vdi/framework/class_creators.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

// Checks and stages display mode changes for a voice and a music setting class. Each
// put_DispModePlay handler takes its mode mask from the display capability record and passes it
// with the pending record to put_display_mode, which either stores the byte or returns a refusal.
// The handler then chooses the trace line for that refusal. DispModeRec has no handler and goes by
// its table rule alone.
constexpr BYTE kModeFlag = 0x80;
constexpr uint32_t kFlagAllowed = 1u << 15;

// The playback display-mode rule on the pending record; refusals are traced by the caller.
struct mode_put {
  HRESULT hr;
  bool flag_refused;  // bit 7 without the capability's bit 15
};
mode_put put_display_mode(record& pending, const Field& field, BYTE v, uint32_t mask, unsigned bits) {
  const uint32_t now = pending.get(field);
  // Writing the unsupported marker over itself succeeds at once, before the marker would be split
  // into mode and flag.
  if (v == VDI_NOT_SUPPORTED && now == VDI_NOT_SUPPORTED) return {S_OK, false};
  const unsigned mode = v & 0x7Fu;
  // A mode number equal to the stored byte skips the mask test. Otherwise 0x83 over a stored 1
  // gives mode 3, which needs bit 3 (0x08) of the mask.
  if (mode != now) {
    if (now == VDI_NOT_SUPPORTED) return {E_DEVICE_NOT_SUPPORTED, false};
    // The bound is tested before the shift: a mode can be as high as 127, more than a 32-bit shift
    // allows. With bits at 12, modes 0 to 11 can pass, so bit 15 is never taken for a mode.
    if (mode >= bits || (mask & (1u << mode)) == 0) return {E_INVALIDARG, false};
  }
  // This also runs when the mode number is unchanged: 0x83 over a stored 3 still needs bit 15 of
  // the mask.
  if ((v & kModeFlag) != 0 && (mask & kFlagAllowed) == 0) return {E_INVALIDARG, true};
  pending.set(field, v);
  return {S_OK, false};
}

constexpr const char* kModeLine = "{class}::put_DispModePlay : SetVdiDataWithLimEx Error 0x%08x";

class CVTSPVoiceDispInfo final : public setting<CVTSPVoiceDispInfo, IVTSPVoiceDispInfo2> {
 public:
  using coclass = idl::VTSPVoiceDispInfo;
  static constexpr const char* class_name = "CVTSPVoiceDispInfo";
  static constexpr const RecordLayout& layout = vtsp::vdi::kVoiceDisplayInfo;
  static constexpr auto capabilities = reads(vtsp::vdi::kDisplaySupportInfo);
  static constexpr const trace_style& style = colon_style;

  static constexpr property properties[] = {
      {"DispModePlay", special()},
      {"DispModeRec", lim_ex2(cap("VoiceModeRec"), 4), copy::device, nullptr,
       "{class}::put_DispModeRec SetVdiDataWithLimEx2 : failed 0x%08x"},
  };

  HRESULT on(method<"put_DispModePlay">, BYTE v) {
    const mode_put r = put_display_mode(pending(), field<"DispModePlay">(), v,
                                        capability(0).get(capability_field<"VoiceModePlay">()), 12);
    if (FAILED(r.hr)) trace(kModeLine, {}, r.hr);
    return r.hr;
  }
};

class CVTSPMusicDispPlayInfo final : public setting<CVTSPMusicDispPlayInfo, IVTSPMusicDispPlayInfo2> {
 public:
  using coclass = idl::VTSPMusicDispPlayInfo;
  static constexpr const char* class_name = "CVTSPMusicDispPlayInfo";
  static constexpr const RecordLayout& layout = vtsp::vdi::kMusicDisplayInfo;
  static constexpr auto capabilities = reads(vtsp::vdi::kDisplaySupportInfo);
  static constexpr const trace_style& style = colon_style;

  static constexpr property properties[] = {{"DispModePlay", special()}};

  HRESULT on(method<"put_DispModePlay">, BYTE v) {
    const mode_put r = put_display_mode(pending(), field<"DispModePlay">(), v,
                                        capability(0).get(capability_field<"MusicModePlay">()), 5);
    // For a refused flag the line shows the byte that was put, cast to fit the trace parameter;
    // other failures show the result code.
    if (r.flag_refused) {
      trace("{class}::put_DispModePlay : E_INVALIDARG newVal 0x%08x", {}, static_cast<HRESULT>(v));
    } else if (FAILED(r.hr)) {
      trace(kModeLine, {}, r.hr);
    }
    return r.hr;
  }
};

}  // namespace

HRESULT CreateVoiceDispInfo(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPVoiceDispInfo>(outer, riid, ppv);
}
HRESULT CreateMusicDispPlayInfo(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPMusicDispPlayInfo>(outer, riid, ppv);
}

}  // namespace vt::vdi
