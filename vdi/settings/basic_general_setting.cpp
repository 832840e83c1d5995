// CVTSPBasicGeneralSetting: clock, priority, author ID, USB mode, active media, beep
// and sleep mode, validated against the core record.
#include "vdi/framework/class_creators.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

// The clock bytes: year - 2000, month, day, hour, minute, second.
constexpr unsigned kLastClockYear = 2000 + 255;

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

  // Day of week and milliseconds are dropped. A year before 2000 is stored as 0; a
  // year the byte cannot hold is refused rather than stored as another year.
  HRESULT on(method<"put_Clock">, DATE value) {
    SYSTEMTIME t{};
    if (!VariantTimeToSystemTime(value, &t)) {
      trace("{class}::put_Clock() : E_FAIL", {}, E_FAIL);
      return E_FAIL;
    }
    if (t.wYear > kLastClockYear) {
      trace("{class}::put_Clock() : E_INVALIDARG", {}, E_INVALIDARG);
      return E_INVALIDARG;
    }
    const std::span<BYTE> clock = pending().bytes(field<"Clock">());
    const unsigned parts[] = {t.wYear < 2000 ? 0u : t.wYear - 2000u, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
    for (std::size_t i = 0; i < clock.size(); ++i) clock[i] = static_cast<BYTE>(parts[i]);
    return S_OK;
  }

  // From the pending copy, so that a put shows at once.
  HRESULT on(method<"get_Clock">, DATE* out) {
    if (out == nullptr) return E_POINTER;
    const std::span<const BYTE> clock = pending().bytes(field<"Clock">());
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(clock[0] + 2000);
    t.wMonth = clock[1];
    t.wDay = clock[2];
    t.wHour = clock[3];
    t.wMinute = clock[4];
    t.wSecond = clock[5];
    if (!SystemTimeToVariantTime(&t, out)) {
      // bytes that are no time (a recorder that does not keep one holds 250 in them)
      *out = 0;
      trace("{class}::get_Clock() : E_FAIL", {}, E_FAIL);
      return E_FAIL;
    }
    return S_OK;
  }
};

}  // namespace

HRESULT CreateBasicGeneralSetting(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPBasicGeneralSetting>(outer, riid, ppv);
}

}  // namespace vt::vdi
