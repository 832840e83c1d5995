// CVTSPMusicPlaybackInfo: the recorder's music playback options (play and random
// modes, equalizer, WOW effect, euphony), validated against the playback capability
// record; the sound effects are arbitrated against the other active playback options.
#include "foundation/result_codes.h"
#include "foundation/trace.h"
#include "vdi/framework/class_creators.h"
#include "vdi/framework/play_options.h"
#include "vdi/framework/validation.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

// Validates music playback options and stages them in the pending record. Switching on the
// equalizer, a WOW parameter or euphony first goes through arbitrate, which can refuse with
// E_BAD_STATUS before the value itself is checked. Equalizer bands and WOW parameters are arrays
// of bytes, so they have indexed handlers instead of rows in the property table. Puts work on the
// pending record, while the indexed gets read the device record.
constexpr int kEqualizerLimit = 15;      // each band: -15 to +15
constexpr ULONG kEuphonyVersion = 210;  // capability records that describe euphony

class CVTSPMusicPlaybackInfo final : public setting<CVTSPMusicPlaybackInfo, IVTSPMusicPlaybackInfo2> {
 public:
  using coclass = idl::VTSPMusicPlaybackInfo;
  static constexpr const char* class_name = "CVTSPMusicPlaybackInfo";
  static constexpr const RecordLayout& layout = vtsp::vdi::kMusicPlayBackInfo;
  static constexpr auto capabilities = reads(vtsp::vdi::kPlaybackSupportInfo);
  static constexpr const trace_style& style = colon_style;

  static constexpr property properties[] = {
      {"PlayMode", lim_ex2(cap("MusicPlayMode"), 6)},
      {"RandomMode", lim(0, 1)},
      {"EqualizerMode", special()},
      {"EuphonySetting", special()},
  };

  HRESULT on(method<"put_EqualizerMode">, BYTE v) {
    // Arbitration comes before the mask rule, so a conflict with another option is reported even
    // for a mode the recorder lacks. Mode 0 skips arbitration.
    if (HRESULT hr = arbitrate(play_option::equalizer, "EqualizerMode", triggers(v, field<"EqualizerMode">()));
        FAILED(hr))
      return hr;
    return put_by<"EqualizerMode">(lim_ex2(cap("EqualizerMode"), 5), v);
  }

  HRESULT on(method<"put_EqualizerSetting">, ULONG IndexNo, BYTE v) {
    // The band level is a signed value carried in a BYTE: 0xF1 is -15 and passes, 0xF0 is -16 and
    // does not. Without the cast 0xF1 would count as 241.
    const int value = static_cast<signed char>(v);
    // The index is checked before the byte is referenced. An index past the last band falls
    // through to the same trace and E_INVALIDARG as a bad level.
    if (IndexNo < field<"EqualizerSetting">().width) {
      BYTE& stored = pending().bytes(field<"EqualizerSetting">())[IndexNo];
      if (value >= -kEqualizerLimit && value <= kEqualizerLimit) {
        stored = v;
        return S_OK;
      }
      // A level outside the range is accepted if the band already holds it, so a caller can write
      // back what is pending.
      if (stored == v) return S_OK;
    }
    trace("{class}::put_EqualizerSetting : E_INVALIDARG newVal 0x%08x", {}, static_cast<HRESULT>(v));
    return E_INVALIDARG;
  }

  HRESULT on(method<"put_WowParameter">, ULONG IndexNo, BYTE v) {
    if (IndexNo >= field<"WowParameter">().width) {
      trace("{class}::put_WowParameter : E_INVALIDARG IndexNo 0x%08x", {}, static_cast<HRESULT>(IndexNo));
      return E_INVALIDARG;
    }
    // The parameter is treated as a field of its own, so the ordinary one-byte range check can be
    // used on it.
    const Field one = element(field<"WowParameter">(), IndexNo);
    const uint32_t now = pending().get(one);
    // Bit IndexNo of the capability says whether the parameter exists: index 2 needs bit 2 (0x04).
    // A parameter pending as unsupported passes this test and is left to the steps below.
    if ((capability(0).get(capability_field<"WowTechnology">()) & (1u << IndexNo)) == 0 && now != VDI_NOT_SUPPORTED) {
      TraceInfo("CVTSPMusicPlaybackInfo::put_WowParameter : E_FUNCTION_NOT_SUPPORTED");
      return E_FUNCTION_NOT_SUPPORTED;
    }
    if (HRESULT hr = arbitrate(play_option::wow, "WowParameter", triggers(v, one)); FAILED(hr)) return hr;
    const HRESULT hr = SetVdiDataWithLim(pending(), one, v, 0, 3);
    if (FAILED(hr)) trace("{class}::put_WowParameter : SetVdiDataWithLim Error 0x%08x", {}, hr);
    return hr;
  }

  HRESULT on(method<"put_EuphonySetting">, BYTE v) {
    // A non-zero value that differs from the pending one is arbitrated; switching off is not.
    const uint32_t now = pending().get(field<"EuphonySetting">());
    if (HRESULT hr = arbitrate(play_option::euphony, "EuphonySetting",
                               v != 0 && (v != now || now == VDI_NOT_SUPPORTED));
        FAILED(hr))
      return hr;
    // Both the record version and a non-zero support mask are required, even to write 0. For
    // example, support 0b101 becomes the mask 0b1011, which allows 0, 1 and 3 but not 2.
    const uint32_t support = capability(0).get(capability_field<"SupportEuphonyMode">());
    if (capability(0).version() < kEuphonyVersion || support == 0) return E_DEVICE_NOT_SUPPORTED;
    // 0 (off) always; k from 1 to 3 where bit k - 1 of the support is set
    const HRESULT hr = SetVdiDataWithLimEx2(pending(), field<"EuphonySetting">(), v, 1u | (support << 1), 4);
    if (FAILED(hr)) trace("{class}::put_EuphonySetting : SetVdiDataWithLimEx2 Error 0x%08x", {}, hr);
    return hr;
  }

  HRESULT on(method<"get_EqualizerSetting">, ULONG IndexNo, BYTE* out) {
    return indexed_get(field<"EqualizerSetting">(), "EqualizerSetting", IndexNo, out);
  }
  HRESULT on(method<"get_WowParameter">, ULONG IndexNo, BYTE* out) {
    return indexed_get(field<"WowParameter">(), "WowParameter", IndexNo, out);
  }

 private:
  // Describes one byte of an array field: index 2 of a field at offset 10 gives offset 12 with
  // width 1. The index is not checked here, so the caller must compare it with the width first.
  static Field element(const Field& f, ULONG index) {
    return Field{f.name, static_cast<uint16_t>(f.offset + index), 1, FieldKind::Unsigned, 0};
  }
  // An effect is arbitrated when it is switched on, unless it stays unsupported.
  bool triggers(BYTE v, const Field& f) { return v != 0 && !(v == VDI_NOT_SUPPORTED && pending().get(f) == VDI_NOT_SUPPORTED); }

  // The other options are consulted only when needed is true. The pending music record goes in the
  // last argument and the voice record's place stays null, so the decision sees staged values that
  // are not yet on the recorder.
  HRESULT arbitrate(play_option option, std::string_view property, bool needed) {
    if (!needed || ArbitratePlayOption(vdi(), option, nullptr, &pending())) return S_OK;
    trace("{class}::put_{property} : E_BAD_STATUS", {.property = property}, E_BAD_STATUS);
    return E_BAD_STATUS;
  }

  // The index is checked before the pointer, so a bad index with a null pointer gives
  // E_INVALIDARG. The byte comes from the device record, so a level that is only staged does not
  // show here.
  HRESULT indexed_get(const Field& f, std::string_view property, ULONG IndexNo, BYTE* out) {
    if (IndexNo >= f.width) {
      trace("{class}::get_{property} : E_INVALIDARG IndexNo 0x%08x", {.property = property}, static_cast<HRESULT>(IndexNo));
      return E_INVALIDARG;
    }
    if (out == nullptr) return E_POINTER;
    *out = device().bytes(f)[IndexNo];
    return S_OK;
  }
};

}  // namespace

HRESULT CreateMusicPlaybackInfo(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPMusicPlaybackInfo>(outer, riid, ppv);
}

}  // namespace vt::vdi
