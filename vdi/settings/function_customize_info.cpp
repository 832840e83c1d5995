// CVTSPFunctionCustomizeInfo: miscellaneous function customizations of the recorder
// (voice folders, greeting, power save, display, cue and review, file locks, button
// functions).
#include <initializer_list>

#include "foundation/trace.h"
#include "vdi/framework/class_creators.h"
#include "vdi/framework/validation.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

// Stages recorder options in the pending record, most of them by the fixed rules in the property
// table. The rows marked special are handled by the put methods below, because their limit is read
// from the recorder or their allowed values do not form one range. Those with split values share
// one_of, which stores or refuses; put_MaxVoiceFolders reads its limit first and then uses the
// ordinary range put.
class CVTSPFunctionCustomizeInfo final : public setting<CVTSPFunctionCustomizeInfo, IVTSPFunctionCustomizeInfo2> {
 public:
  using coclass = idl::VTSPFunctionCustomizeInfo;
  static constexpr const char* class_name = "CVTSPFunctionCustomizeInfo";
  static constexpr const RecordLayout& layout = vtsp::vdi::kFuncCustomInfo;
  static constexpr const trace_style& style = colon_style;

  static constexpr property properties[] = {
      {"MaxVoiceFolders", special()},
      {"Greeting_message", lim(0, 1)},
      {"PowerOnAuthorID", lim(0, 1)},
      {"PowerSaveTime", special()},
      {"PowerSave_LCD", lim(0, 1)},
      {"AlarmSpec", any_value()},
      {"LCD_Language", lim(0, 3)},
      {"LCD_DisplayItem", lim(0, 1)},
      {"PriorityDisp", lim(0, 1)},
      {"CueRevSpeedUpTime", special()},
      {"CreateFileLock", lim(0, 1)},
      {"CreateFilePlayLock", lim(0, 1)},
      {"REC_Button_Func", lim(0, 2)},
      {"NEW_Button_Func", special()},
  };

  // Up to the recorder's number of voice folders, read when it is asked.
  HRESULT on(method<"put_MaxVoiceFolders">, BYTE v) {
    // The core record is read again on each put, into a local record, since this class declares no
    // capability records. If the read fails, its error is returned and nothing is staged.
    record core(vtsp::vdi::kRecordCoreInfo);
    const HRESULT hr = vdi().read(find_record_call("VDI_RecordCoreInfo"), core);
    if (FAILED(hr)) {
      TraceError("VTSPFunctionCustomizeInfo::put_MaxVoiceFolders Error 0x%08x", static_cast<unsigned>(hr));
      return hr;
    }
    // The mask keeps the low byte, so the upper limit stays within the 0 to 255 that a BYTE can
    // hold.
    const uint32_t folders = core.get(*vtsp::vdi::FindField(vtsp::vdi::kRecordCoreInfo, "NumOfMaxVoiceFolder")) & 0xFF;
    return put_by<"MaxVoiceFolders">(lim(0, folders), v);
  }
  // 5, 99 and 255 pass; 4 and 100 are refused unless that same value is already pending.
  HRESULT on(method<"put_PowerSaveTime">, BYTE v) {
    return one_of<"PowerSaveTime">(v, (v >= 5 && v <= 99) || v == 255);
  }
  HRESULT on(method<"put_CueRevSpeedUpTime">, BYTE v) {
    return one_of<"CueRevSpeedUpTime">(v, (v >= 1 && v <= 5) || v == 255);
  }
  // The value 1 lies between the two allowed ones and is refused unless pending, which a plain
  // range could not express.
  HRESULT on(method<"put_NEW_Button_Func">, BYTE v) { return one_of<"NEW_Button_Func">(v, v == 0 || v == 2); }

 private:
  // An allowed value is stored; another one only if it is already pending.
  template <member_name P>
  HRESULT one_of(BYTE v, bool allowed) {
    if (allowed || v == pending().get(field<P>())) {
      pending().set(field<P>(), v);
      return S_OK;
    }
    // The number traced is the refused value, not the result code.
    trace("{class}::put_{property} : E_INVALIDARG newVal 0x%08x", {.property = P.view()}, static_cast<HRESULT>(v));
    return E_INVALIDARG;
  }
};

}  // namespace

HRESULT CreateFunctionCustomizeInfo(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPFunctionCustomizeInfo>(outer, riid, ppv);
}

}  // namespace vt::vdi
