// CVTSPBasicDisplaySetting: backlight, LED, contrast, date and time formats,
// language, lighting and dimming times and brightness, validated against the core record.
#include "vdi/framework/class_creators.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

// There are no handlers of its own here: the rows of the table are the whole behaviour, so a
// changed limit is a change to one row.
class CVTSPBasicDisplaySetting final : public setting<CVTSPBasicDisplaySetting, IVTSPBasicDisplaySetting3> {
 public:
  using coclass = idl::VTSPBasicDisplaySetting;
  static constexpr const char* class_name = "CVTSPBasicDisplaySetting";
  static constexpr const RecordLayout& layout = vtsp::vdi::kBasicDisplaySetting;
  // Needed by the LanguageSetting row, the one row whose rule takes a value from a capability
  // record; the other limits are constants.
  static constexpr auto capabilities = reads(vtsp::vdi::kRecordCoreInfo);
  static constexpr const trace_style& style = calls_style;

  // Contrast starts at 1, so 0 is outside its range, unlike the other rows with constant limits.
  // The two backlight names differ in the case of one letter, BackLight and Backlight, so a search
  // for both must ignore case.
  static constexpr property properties[] = {
      {"BackLightSetting", lim(0, 1)},
      {"BacklightLockSetting", lim(0, 1)},
      {"LEDModeSetting", lim(0, 1)},
      {"LEDModeLockSetting", lim(0, 1)},
      {"ContrastSetting", lim(1, 12)},
      {"ContrastLockSetting", lim(0, 1)},
      {"DateFormatSetting", lim(0, 2)},
      {"DateFormatLockSetting", lim(0, 1)},
      {"TimeFormatSetting", lim(0, 1)},
      {"TimeFormatLockSetting", lim(0, 1)},
      {"LanguageSetting", lim_ex2(cap("LanguageInf"), 14)},
      {"LanguageLockSetting", lim(0, 1)},
      {"LightingTimeSetting", lim(0, 3)},
      {"LightingTimeLockSetting", lim(0, 1)},
      {"DimLightTimeSetting", lim(0, 4)},
      {"DimLightTimeLockSetting", lim(0, 1)},
      {"BrightnessSetting", lim(0, 2)},
      {"BrightnessLockSetting", lim(0, 1)},
  };
};

}  // namespace

HRESULT CreateBasicDisplaySetting(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPBasicDisplaySetting>(outer, riid, ppv);
}

}  // namespace vt::vdi
