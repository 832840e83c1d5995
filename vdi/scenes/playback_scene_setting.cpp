// CVTSPPlaybackSceneSetting: the recorder's playback scenes (numbered from 1), each
// a record of playback options validated against the playback capability record.
// A recorder skips either by intervals (its capability holds the longest interval)
// or by rewind and skip-interval modes (the capability holds 0xFAFA), never both;
// play speed, noise cancel, the voice filter and euphony are arbitrated against the
// scene's other active options.
#include <string>

#include "vdi/framework/class_creators.h"
#include "vdi/framework/play_options.h"
#include "vdi/scenes/entry_fields.h"
#include "vdi/scenes/scene_common.h"

namespace vt::vdi {
namespace {

constexpr uint32_t kSkipByMode = VDI_NOT_SUPPORTED_16;  // the recorder skips by rewind and interval modes
constexpr ULONG kEuphonyGateVersion = 210;              // from here on, SupportEuphonyMode 0 means none

class CVTSPPlaybackSceneSetting final
    : public entry_fields<CVTSPPlaybackSceneSetting, IVTSPPlaybackSceneSetting> {
 public:
  using entry_fields::on;
  using coclass = idl::VTSPPlaybackSceneSetting;
  static constexpr const char* class_name = "CVTSPPlaybackSceneSetting";
  static constexpr const RecordLayout& layout = vtsp::vdi::kPlaybackSceneSetting;
  static constexpr auto capabilities = reads(vtsp::vdi::kPlaybackSupportInfo);
  static constexpr const trace_style& style = calls_reread_style;
  static constexpr property properties[] = {{"PlaybackSceneSetting", special()}};

  static constexpr entry_table entries{
      .entry_export = "VDI_PlaybackSceneSettingRecord",
      .slots_field = "NumOfPlaybackSceneUserSetting",
      .first_entry = 1,
      .payload = entry_payload::record_pair,
      .entry_layout = &vtsp::vdi::kPlaybackSceneSettingRecord,
      .range = write_range::every_slot,
  };
  static constexpr entry_field_lines entry_lines{
      .get_bound = "{class}::get_{property}() : E_INVALIDARG",
      .put_bound = "{class}::put_{property}() : E_INVALIDARG",
      .value = "{class}::put_{property}() : {routine} Error 0x%08x",
      .text_too_long = nullptr,
  };
  static constexpr scene_property entry_properties[] = {
      {"PlayMode", lim_ex2(cap("VoicePlayMode"), 6), "{class}::put_{property}() : SetVdiDataWithLim Error 0x%08x"},
      {"PlaySpeedMode", special()},
      {"SlowPlayMode", lim(cap("MinPlaySpeed"), cap("PlaySpeed")),
       "{class}:::put_{property}() : SetVdiDataWithLim Error 0x%08x"},
      {.name = "FastPlayMode",
       .put = lim(cap("PlaySpeed"), cap("MaxPlaySpeed")),
       .line = "{class}:::put_{property}() : SetVdiDataWithLim Error 0x%08x",
       .quiet_bound = true},
      {"RandomMode", lim(0, 1)},
      {"BackSkipInterval", special()},
      {"RewMode", special()},
      {"ForwardSkipInterval", special()},
      {"SkipIntervalMode", special()},
      {"NoiseCancelMode", special()},
      {"VoiceFilter", special()},
      {"EuphonySetting", special()},
  };

  HRESULT on(method<"put_PlaybackSceneSetting">, BYTE v) {
    return put_selected_scene(vdi(), field<"NumOfPlaybackSceneUserSetting">(), field<"PlaybackSceneSetting">(), v,
                              "{class}::put_PlaybackSceneSetting : E_INVALIDARG",
                              "{class}::put_PlaybackSceneSetting : SetVdiDataWithLim Error 0x%08x");
  }

  // ---- skip intervals or skip modes, as the capability says ----
  HRESULT on(method<"get_BackSkipInterval"> m, BYTE n, USHORT* out) { return gated_get<"BackSkipInterval">(m.text, n, out, interval_gate(back())); }
  HRESULT on(method<"get_ForwardSkipInterval"> m, BYTE n, USHORT* out) {
    return gated_get<"ForwardSkipInterval">(m.text, n, out, interval_gate(forward()), false);
  }
  HRESULT on(method<"get_RewMode"> m, BYTE n, BYTE* out) { return gated_get<"RewMode">(m.text, n, out, mode_gate(back())); }
  HRESULT on(method<"get_MaxSkipInterval"> m, BYTE n, BYTE* out) {
    return gated_get<"MaxSkipInterval">(m.text, n, out, mode_gate(forward()));
  }
  HRESULT on(method<"get_SkipIntervalMode"> m, BYTE n, BYTE* out) {
    return gated_get<"SkipIntervalMode">(m.text, n, out, mode_gate(forward()));
  }

  HRESULT on(method<"put_BackSkipInterval"> m, BYTE n, USHORT v) {
    const auto slot = gated_put(m.text, n, interval_gate(back()));
    if (!slot) return slot.error();
    return put_entry<"BackSkipInterval">(*slot, {rule_kind::lim, 0, back()}, v);
  }
  HRESULT on(method<"put_ForwardSkipInterval"> m, BYTE n, USHORT v) {
    const auto slot = gated_put(m.text, n, interval_gate(forward()));
    if (!slot) return slot.error();
    return put_entry<"ForwardSkipInterval">(*slot, {rule_kind::lim, 0, forward()}, v);
  }
  HRESULT on(method<"put_RewMode"> m, BYTE n, BYTE v) {
    const auto slot = gated_put(m.text, n, mode_gate(back()));
    if (!slot) return slot.error();
    return put_entry<"RewMode">(*slot, {rule_kind::lim, 0, 2}, v);
  }
  HRESULT on(method<"put_SkipIntervalMode"> m, BYTE n, BYTE v) {
    const auto slot = gated_put(m.text, n, mode_gate(forward()));
    if (!slot) return slot.error();
    const uint32_t longest = entry_device(*slot).get(entry_field<"MaxSkipInterval">());
    return put_entry<"SkipIntervalMode">(*slot, {rule_kind::lim, 0, longest}, v);
  }

  // ---- arbitrated options ----
  HRESULT on(method<"put_PlaySpeedMode"> m, BYTE n, BYTE v) {
    return arbitrated<"PlaySpeedMode">(m.text, n, v, play_option::play_speed, nullptr, {rule_kind::lim, 0, 2});
  }
  HRESULT on(method<"put_NoiseCancelMode"> m, BYTE n, BYTE v) {
    return arbitrated<"NoiseCancelMode">(m.text, n, v, play_option::noise_cancel,
                                         "{class}::put_NoiseCancelMode() : E_BAD_STATUS", {rule_kind::lim, 0, 2});
  }
  HRESULT on(method<"put_VoiceFilter"> m, BYTE n, BYTE v) {
    return arbitrated<"VoiceFilter">(m.text, n, v, play_option::voice_filter,
                                     "{class}::put_VoiceFilter() : E_BAD_STATUS", {rule_kind::lim, 0, 1});
  }
  // 0 always, and k (1 to 3) where bit k - 1 of SupportEuphonyMode is set.
  HRESULT on(method<"put_EuphonySetting">, BYTE n, BYTE v) {
    const uint32_t support = capability_value<"SupportEuphonyMode">();
    const entry_rule levels{rule_kind::lim_ex2, (support * 2 + 1) & 0xFF, 0, 4};
    const auto slot = entry_slot("EuphonySetting", n, entry_lines.put_bound);
    if (!slot) return E_INVALIDARG;
    if (capability(0).version() >= kEuphonyGateVersion && (support == 0 || support == VDI_NOT_SUPPORTED))
      return E_DEVICE_NOT_SUPPORTED;
    return arbitrated_at<"EuphonySetting">(*slot, v, play_option::euphony, "{class}::put_EuphonySetting() : E_BAD_STATUS",
                                           levels);
  }

 private:
  uint32_t back() { return capability_value<"BackSkipSetting">(); }
  uint32_t forward() { return capability_value<"ForwardSkipSetting">(); }

  template <member_name F>
  static constexpr const Field& entry_field() noexcept {
    return field_of(vtsp::vdi::kPlaybackSceneSettingRecord, F.view());
  }

  // A gate's answer: open, or the text after the member name of its refusal line.
  struct gate {
    bool open;
    const char* refusal;  // " : E_FUNCTION_NOT_SUPPORTED", " 1 : ...", " 2 : ..."
  };
  // Intervals exist when the capability holds neither marker.
  static gate interval_gate(uint32_t setting) {
    return {setting != VDI_NOT_SUPPORTED && setting != kSkipByMode, "() : E_FUNCTION_NOT_SUPPORTED"};
  }
  // Skip modes exist when it holds 0xFAFA; a recorder with neither (0xFA) writes the
  // first line, one with intervals the second.
  static gate mode_gate(uint32_t setting) {
    return {setting == kSkipByMode,
            setting == VDI_NOT_SUPPORTED ? "() 1 : E_FUNCTION_NOT_SUPPORTED" : "() 2 : E_FUNCTION_NOT_SUPPORTED"};
  }
  void refuse(const char* member, const gate& g) {
    trace((std::string("{class}::") + member + g.refusal).c_str(), {}, E_FUNCTION_NOT_SUPPORTED);
  }

  template <member_name P, class T>
  HRESULT gated_get(const char* member, BYTE n, T* out, const gate& g, bool bound_line = true) {
    if (out == nullptr) return E_POINTER;
    *out = 0;
    const auto slot = entry_slot(P.view(), n, bound_line ? entry_lines.get_bound : nullptr);
    if (!slot) return E_INVALIDARG;
    if (!g.open) {
      refuse(member, g);
      return E_FUNCTION_NOT_SUPPORTED;
    }
    *out = static_cast<T>(entry_device(*slot).get(entry_field<P>()));
    return S_OK;
  }

  // The slot of a gated put, or the answer of the put.
  struct gated_slot {
    std::optional<std::size_t> slot;
    HRESULT hr;
    explicit operator bool() const { return slot.has_value(); }
    std::size_t operator*() const { return *slot; }
    HRESULT error() const { return hr; }
  };
  gated_slot gated_put(const char* member, BYTE n, const gate& g) {
    const std::string_view property = std::string_view(member).substr(4);
    const auto slot = entry_slot(property, n, entry_lines.put_bound);
    if (!slot) return {std::nullopt, E_INVALIDARG};
    if (!g.open) {
      refuse(member, g);
      return {std::nullopt, E_FUNCTION_NOT_SUPPORTED};
    }
    return {slot, S_OK};
  }

  // Switching an option on needs the consent of the scene's other active options:
  // the scene's play speed, noise cancel and voice filter in a voice playback image,
  // its euphony in a music playback image (every other byte of both zero).
  template <member_name P>
  HRESULT arbitrated(const char* member, BYTE n, BYTE v, play_option option, const char* bad_status, entry_rule r) {
    const auto slot = entry_slot(std::string_view(member).substr(4), n, entry_lines.put_bound);
    if (!slot) return E_INVALIDARG;
    return arbitrated_at<P>(*slot, v, option, bad_status, r);
  }
  template <member_name P>
  HRESULT arbitrated_at(std::size_t slot, BYTE v, play_option option, const char* bad_status, entry_rule r) {
    const record& scene = entry_pending(slot);
    const uint32_t now = scene.get(entry_field<P>());
    if (v != now && now != VDI_NOT_SUPPORTED && v != 0) {
      record voice(vtsp::vdi::kVoicePlaybackInfo);
      record music(vtsp::vdi::kMusicPlayBackInfo);
      for (const char* name : {"PlaySpeedMode", "NoiseCancelMode", "VoiceFilter"}) {
        const Field& from = *vtsp::vdi::FindField(vtsp::vdi::kPlaybackSceneSettingRecord, name);
        voice.set(*vtsp::vdi::FindField(vtsp::vdi::kVoicePlaybackInfo, name), scene.get(from));
      }
      music.set(*vtsp::vdi::FindField(vtsp::vdi::kMusicPlayBackInfo, "EuphonySetting"),
                scene.get(entry_field<"EuphonySetting">()));
      if (!ArbitratePlayOption(vdi(), option, &voice, &music)) {
        trace(bad_status, {}, E_BAD_STATUS);
        return E_BAD_STATUS;
      }
    }
    return put_entry<P>(slot, r, v);
  }
};

}  // namespace

HRESULT CreatePlaybackSceneSetting(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPPlaybackSceneSetting>(outer, riid, ppv);
}

}  // namespace vt::vdi
