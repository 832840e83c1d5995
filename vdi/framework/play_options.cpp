/*
 * Collects the options now active into a bit mask, one bit at each play_option index, and tests it
 * against the capability byte of the option asked for. A record passed in is used as it stands, so
 * unsent pending values can be tested; a null one is read into a local copy.
 */
#include "vdi/framework/play_options.h"

#include "vdi/framework/device_calls.h"

namespace vt::vdi {
namespace {

// Both zero and the not-supported marker count as off, so an unsupported mode blocks nothing.
bool active(BYTE b) { return b != 0 && b != VDI_NOT_SUPPORTED; }

const Field& field_named(const RecordLayout& layout, std::string_view name) { return *vtsp::vdi::FindField(layout, name); }

}  // namespace

bool ArbitratePlayOption(const engine& vdi, play_option option, const record* voice, const record* music) noexcept {
  record capability(vtsp::vdi::kPlaybackSupportInfo);
  if (FAILED(vdi.read(find_record_call("VDI_PlaybackSupportInfo"), capability))) return false;

  unsigned mask = 0;
  record voice_read(vtsp::vdi::kVoicePlaybackInfo);
  if (voice == nullptr && SUCCEEDED(vdi.read(find_record_call("VDI_VoicePlaybackInfo"), voice_read))) voice = &voice_read;
  if (voice != nullptr) {
    const RecordLayout& v = vtsp::vdi::kVoicePlaybackInfo;
    if (active(static_cast<BYTE>(voice->get(field_named(v, "PlaySpeedMode"))))) mask |= 1u << 0;
    if (active(static_cast<BYTE>(voice->get(field_named(v, "NoiseCancelMode"))))) mask |= 1u << 1;
    if (active(static_cast<BYTE>(voice->get(field_named(v, "VoiceFilter"))))) mask |= 1u << 2;
  }
  record music_read(vtsp::vdi::kMusicPlayBackInfo);
  if (music == nullptr && SUCCEEDED(vdi.read(find_record_call("VDI_MusicPlayBackInfo"), music_read))) music = &music_read;
  if (music != nullptr) {
    const RecordLayout& m = vtsp::vdi::kMusicPlayBackInfo;
    if (active(static_cast<BYTE>(music->get(field_named(m, "EqualizerMode"))))) mask |= 1u << 3;
    for (BYTE b : music->bytes(field_named(m, "WowParameter")))
      if (active(b)) mask |= 1u << 4;
    if (active(static_cast<BYTE>(music->get(field_named(m, "EuphonySetting"))))) mask |= 1u << 5;
  }
  const BYTE allowed =
      capability.bytes(field_named(vtsp::vdi::kPlaybackSupportInfo, "PlayOptionArbiterInfo"))[static_cast<unsigned>(option)];
  // Every active bit must be in the allowed byte: with speed and equalizer on, mask is 0x09, so
  // 0x0B permits and 0x03 leaves 0x08 and refuses.
  return (mask & ~static_cast<unsigned>(allowed)) == 0;
}

}  // namespace vt::vdi
