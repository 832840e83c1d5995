// CVTSPRecordingSceneSetting: the recorder's recording scenes (numbered from 1). A
// scene is a preset of the recorder or a user scene (RecordingSceneType 0); only
// user scenes change, each option validated against the recording capability record.
#include "vdi/framework/class_creators.h"
#include "vdi/framework/validation.h"
#include "vdi/scenes/entry_fields.h"
#include "vdi/scenes/scene_common.h"

namespace vt::vdi {
namespace {

constexpr ULONG kFourDvmLevelsVersion = 210;  // from here on, SupportDvmMode 1 allows level 3

// The base serves the plain options from the rows of entry_properties. The handlers below take the
// scene selection and the two options whose checks need code, RecMode and DvmSetting.
class CVTSPRecordingSceneSetting final
    : public entry_fields<CVTSPRecordingSceneSetting, IVTSPRecordingSceneSetting> {
 public:
  using entry_fields::on;
  using coclass = idl::VTSPRecordingSceneSetting;
  static constexpr const char* class_name = "CVTSPRecordingSceneSetting";
  static constexpr const RecordLayout& layout = vtsp::vdi::kRecordingSceneSetting;
  static constexpr auto capabilities = reads(vtsp::vdi::kRecordSupportInfo);
  static constexpr const trace_style& style = calls_reread_style;
  static constexpr property properties[] = {{"RecordingSceneSetting", special()}};

  static constexpr entry_table entries{
      .entry_export = "VDI_RecordingSceneSettingRecord",
      .slots_field = "NumOfRecordingSceneSetting",
      .first_entry = 1,
      .payload = entry_payload::record_pair,
      .entry_layout = &vtsp::vdi::kRecordingSceneSettingRecord,
      .range = write_range::every_slot,
  };
  static constexpr entry_field_lines entry_lines{
      .get_bound = "{class}::get_{property}() : E_INVALIDARG",
      .put_bound = "{class}::put_{property}() 1 : E_INVALIDARG",
      .value = "{class}::put_{property}() : SetVdiDataWithLimEx Error 0x%08x",
      .text_too_long = nullptr,
  };
  static constexpr scene_property entry_properties[] = {
      {"RecMode", special()},
      {"RecSensitivity", lim_ex2(cap("RecSensitivityMode"), 3)},
      {"VcvaMode", lim(0, 1)},
      {"WindFilter", lim(0, 1)},
      {"DvmSetting", special()},
      {"RecordingLevel", lim(0, 1)},
      {"StandbyMonitor", lim(0, 1)},
  };

  // Every put of a scene option: the recorder's presets do not change.
  HRESULT entry_put_allowed(std::size_t slot, std::string_view property) {
    // The type is read from the device copy, so what is pending for a scene does not decide
    // whether it may change. The slot must already have passed the range check of entry_slot.
    if (entry_device(slot).get(scene_type()) == 0) return S_OK;
    trace("{class}::put_{property}() 2 : E_INVALIDARG", {.property = property}, E_INVALIDARG);
    return E_INVALIDARG;
  }

  HRESULT on(method<"put_RecordingSceneSetting">, BYTE v) {
    // The bound is the scene count itself and 0 is not refused by it: with 5 scenes, 0 to 5 pass
    // and 6 gives E_INVALIDARG.
    return put_selected_scene(vdi(), field<"NumOfRecordingSceneSetting">(), field<"RecordingSceneSetting">(), v,
                              "{class}::put_RecordingSceneSetting : E_INVALIDARG",
                              "{class}::put_RecordingSceneSetting : SetVdiDataWithLim Error 0x%08x");
  }

  // The recording formats of the capability's RecMode mask.
  HRESULT on(method<"put_RecMode">, BYTE n, BYTE v) {
    // A scene number out of range and a preset both come back empty, so both end in E_INVALIDARG
    // before the capability record is looked at.
    const auto slot = user_scene("RecMode", n);
    if (!slot) return E_INVALIDARG;
    const uint32_t mask = capability_value<"RecMode">();
    // A mask that yields no format is refused here, under its own trace line, so put_entry gets
    // only masks with at least one format.
    if (RecordingFormatList(mask).empty()) {
      trace("{class}::put_RecMode() 3 : E_INVALIDARG", {}, E_INVALIDARG);
      return E_INVALIDARG;
    }
    return put_entry<"RecMode">(*slot, {rule_kind::lim_ex, mask}, v);
  }
  HRESULT on(method<"put_DvmSetting">, BYTE n, BYTE v) {
    const auto slot = user_scene("DvmSetting", n);
    if (!slot) return E_INVALIDARG;
    // Both conditions are needed. Version 210 with SupportDvmMode 1 gives the range 0 to 3;
    // version 209, or any other mode value, gives 0 to 2. On the older versions SupportDvmMode is
    // not read.
    const bool four = capability(0).version() >= kFourDvmLevelsVersion && capability_value<"SupportDvmMode">() == 1;
    return put_entry<"DvmSetting">(*slot, {rule_kind::lim, 0, four ? 3u : 2u}, v);
  }

 private:
  // The type belongs to the single scene's record, so it is looked up in the entry layout and not
  // in the class's own layout.
  static constexpr const Field& scene_type() noexcept {
    return field_of(vtsp::vdi::kRecordingSceneSettingRecord, "RecordingSceneType");
  }
  // Common first step of the special puts. The number is turned into a slot first, because
  // entry_put_allowed uses the slot as an index; a special put that skipped this would skip the
  // preset check too.
  std::optional<std::size_t> user_scene(std::string_view property, BYTE n) {
    const auto slot = entry_slot(property, n, entry_lines.put_bound);
    if (!slot || FAILED(entry_put_allowed(*slot, property))) return std::nullopt;
    return slot;
  }
};

}  // namespace

HRESULT CreateRecordingSceneSetting(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPRecordingSceneSetting>(outer, riid, ppv);
}

}  // namespace vt::vdi
