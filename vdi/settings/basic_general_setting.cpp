// CVTSPBasicGeneralSetting: clock, priority, author ID, USB mode, active media, beep
// and sleep mode, validated against the core record.
#include "vdi/framework/class_creators.h"
#include "vdi/framework/clock_field.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

class CVTSPBasicGeneralSetting final : public setting<CVTSPBasicGeneralSetting, IVTSPBasicGeneralSetting2> {
 public:
  using coclass = idl::VTSPBasicGeneralSetting;
  static constexpr const char* class_name = "CVTSPBasicGeneralSetting";
  static constexpr const RecordLayout& layout = vtsp::vdi::kBasicGeneralSetting;
  static constexpr auto capabilities = reads(vtsp::vdi::kRecordCoreInfo);
  static constexpr const trace_style& style = calls_style;

  static constexpr property properties[] = {
      {"Clock", special()},
      {"PriorityLevel", lim(0, 15)},
      {"authorId", text(16), copy::device, "AuthorID", "{class}::put_AuthorID() : E_INVALIDARG"},
      {"USBModeSetting", lim_ex2(cap("SupportUSBMode"), 4)},
      {"USBModeLockSetting", lim(0, 1)},
      {"ActiveMediaSetting", lim(0, 1)},
      {"ActiveMediaLockSetting", lim(0, 1)},
      {"BeepEnableSetting", lim(0, 1)},
      {"BeepLockSetting", lim(0, 1)},
      {"SleepModeSetting", lim_ex2(cap("PowerSaveTimerSetting"), 7)},
      {"SleepModeLockSetting", lim(0, 1)},
  };

  // A year the clock byte cannot hold is refused rather than stored as another year.
  HRESULT on(method<"put_Clock">, DATE value) {
    switch (store_clock(pending().bytes(field<"Clock">()), value)) {
      case clock_put::stored: return S_OK;
      case clock_put::not_a_date: trace("{class}::put_Clock() : E_FAIL", {}, E_FAIL); return E_FAIL;
      case clock_put::too_late: break;
    }
    trace("{class}::put_Clock() : E_INVALIDARG", {}, E_INVALIDARG);
    return E_INVALIDARG;
  }

  // From the pending copy, so that a put shows at once.
  HRESULT on(method<"get_Clock">, DATE* out) {
    if (out == nullptr) return E_POINTER;
    if (read_clock(pending().bytes(field<"Clock">()), out)) return S_OK;
    trace("{class}::get_Clock() : E_FAIL", {}, E_FAIL);
    return E_FAIL;
  }
};

}  // namespace

HRESULT CreateBasicGeneralSetting(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPBasicGeneralSetting>(outer, riid, ppv);
}

}  // namespace vt::vdi
