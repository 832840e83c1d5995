// CVTSPAdvancedDisplaySetting: what the upper, middle and lower display areas show.
// Two areas may not show the same item (255, nothing, may repeat); the DSS items
// need the dictation record's DSS mode; the codes allowed depend on the record's
// version.
#include "foundation/result_codes.h"
#include "vdi/framework/class_creators.h"
#include "vdi/framework/validation.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

constexpr BYTE kNoItem = 255;
constexpr BYTE kFirstDssItem = 8, kLastDssItem = 14;
constexpr ULONG kAreaCodesVersion = 310;  // from this record version on, the area codes of area_code_allowed

// Passes 1, 2, 5 to 14 and 255; 0, 3, 4 and 15 to 254 are refused.
constexpr bool area_code_allowed(BYTE v) { return v == 1 || v == 2 || (v >= 5 && v <= 14) || v == kNoItem; }

class CVTSPAdvancedDisplaySetting final
    : public setting<CVTSPAdvancedDisplaySetting, IVTSPAdvancedDisplaySetting3> {
 public:
  using coclass = idl::VTSPAdvancedDisplaySetting;
  static constexpr const char* class_name = "CVTSPAdvancedDisplaySetting";
  static constexpr const RecordLayout& layout = vtsp::vdi::kAdvancedDisplaySetting;
  static constexpr const trace_style& style = calls_reread_style;

  static constexpr property properties[] = {
      {"UpperAreaSetting", special(), copy::pending},
      {"UpperAreaLockSetting", lim(0, 1)},
      {"LowerAreaSetting", special(), copy::pending},
      {"LowerAreaLockSetting", lim(0, 1)},
      {"MiddleAreaSetting", special()},
      {"MiddleAreaLockSetting", lim(0, 1)},
  };

  HRESULT on(method<"put_UpperAreaSetting">, BYTE v) {
    return put_area(area{"UpperAreaSetting", &field<"UpperAreaSetting">(), 2}, v);
  }
  HRESULT on(method<"put_LowerAreaSetting">, BYTE v) {
    return put_area(area{"LowerAreaSetting", &field<"LowerAreaSetting">(), 4}, v);
  }
  HRESULT on(method<"put_MiddleAreaSetting">, BYTE v) {
    return put_area(area{"MiddleAreaSetting", &field<"MiddleAreaSetting">(), 0}, v);
  }

 private:
  // Describes the area being put. The address in own also identifies it: put_area compares field
  // addresses to leave the area itself out of the duplicate test.
  struct area {
    std::string_view property;
    const Field* own;
    uint32_t old_upper;  // the upper limit on records before kAreaCodesVersion; 0: the area has none
  };

  HRESULT refuse(const area& a, const char* line, HRESULT hr) {
    trace(line, {.property = a.property}, hr);
    return hr;
  }

  HRESULT put_area(const area& a, BYTE v) {
    // Support is judged by the device copy, before the value is looked at, so even 255 is refused
    // for an area the recorder lacks.
    if (device().get(*a.own) == VDI_NOT_SUPPORTED)
      return refuse(a, "{class}::put_{property}() : E_DEVICE_NOT_SUPPORTED", E_DEVICE_NOT_SUPPORTED);
    // The other areas are compared in the pending copy, so puts made one after another see each
    // other. With upper 5 and lower 6, putting 6 into upper fails; from version 310 a swap can go
    // through 255: upper 255, lower 5, upper 6.
    if (v != kNoItem) {
      for (const Field* other : {&field<"UpperAreaSetting">(), &field<"LowerAreaSetting">(), &field<"MiddleAreaSetting">()})
        if (other != a.own && pending().get(*other) == v)
          return refuse(a, "{class}::put_{property}() : E_INVALIDARG 1", E_INVALIDARG);
    }
    // Items 8 to 14 cost an extra read of the dictation record, made at each put so that the mode
    // is current. Only a successful read that shows mode 0 refuses the item; a failed read lets it
    // go on to the code checks.
    if (v >= kFirstDssItem && v <= kLastDssItem) {
      record dictation(vtsp::vdi::kDictationSetting);
      if (SUCCEEDED(vdi().read(find_record_call("VDI_DictationSetting"), dictation)) &&
          dictation.get(*vtsp::vdi::FindField(vtsp::vdi::kDictationSetting, "DSSModeSetting")) == 0)
        return refuse(a, "{class}::put_{property}() : E_INVALIDARG 2", E_INVALIDARG);
    }
    // Below version 310, upper takes 0 to 2 and lower 0 to 4, and 255 is outside both ranges. The
    // middle area has old_upper 0, so it skips this branch and is held to the code list whatever
    // the version.
    if (a.old_upper != 0 && device().version() < kAreaCodesVersion) {
      const HRESULT hr = SetVdiDataWithLim(pending(), *a.own, v, 0, a.old_upper);
      if (FAILED(hr)) trace("{class}::put_{property}() SetVdiDataWithLim() : failed 0x%08x", {.property = a.property}, hr);
      return hr;
    }
    if (!area_code_allowed(v)) return refuse(a, "{class}::put_{property}() : E_INVALIDARG 3", E_INVALIDARG);
    pending().set(*a.own, v);
    return S_OK;
  }
};

}  // namespace

HRESULT CreateAdvancedDisplaySetting(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPAdvancedDisplaySetting>(outer, riid, ppv);
}

}  // namespace vt::vdi
