// CVTSPGeneralMenuInfo: the recorder's general menu (beep, LED, backlight, display,
// clock, USB, power save, external microphone), validated against the core record.
// The author ID is not staged: it travels on its own export and is written at once.
#include <algorithm>
#include <string>

#include "foundation/result_codes.h"
#include "foundation/text.h"
#include "foundation/trace.h"
#include "vdi/framework/class_creators.h"
#include "vdi/framework/clock_field.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

constexpr ULONG kBacklightLevelsVersion = 300;  // from this version on, SupportBacklightSetting counts

class CVTSPGeneralMenuInfo final : public setting<CVTSPGeneralMenuInfo, IVTSPGeneralMenuInfo3> {
 public:
  using coclass = idl::VTSPGeneralMenuInfo;
  static constexpr const char* class_name = "CVTSPGeneralMenuInfo";
  static constexpr const RecordLayout& layout = vtsp::vdi::kGeneralMenuInfo;
  static constexpr auto capabilities = reads(vtsp::vdi::kRecordCoreInfo);
  static constexpr const trace_style& style = colon_style;

  static constexpr property properties[] = {
      {"BeepSetting", special()},
      {"LEDSetting", lim(0, 1)},
      {"BackLightSetting", special()},
      {"BacklightBrightness", special().gets_since(kBacklightLevelsVersion)},
      {"LcdContrastSettting", lim(1, 12)},
      {"LcdDispLanguage", lim_ex2(cap("LanguageInf"), 14)},
      {"DateDispMode", lim(0, 2)},
      {"TimeDispMode", lim(0, 1)},
      {"Volume", lim(0, 30)},
      {"ClockData", special()},
      {"UsbClassSetting", lim_ex2(cap("SupportUSBMode"), 4)},
      {"AutoDownloadEnable", lim(0, 1)},
      {"UsbChargeEnable", lim(0, 1)},
      {"PowerSaveTimerSetting", lim_ex2(cap("PowerSaveTimerSetting"), 7)},
      {"ExternalMic", lim_ex2(cap("ExternalMicInf"), 3)},
      {"IntroPlay", lim(0, 3).since(201)},
      {"ActiveMediaSetting", lim_ex2(cap("SupportMediaChange"), 3).gets_since(300).quiet()},
      {"AuthorIDSize", get_only()},
  };

  HRESULT on(method<"put_BeepSetting">, BYTE v) {
    const bool modes = capability(0).get(capability_field<"SupportBeepMode">()) == 1;
    return put_by<"BeepSetting">(lim(0, modes ? 3 : 1), v);
  }
  HRESULT on(method<"put_BackLightSetting">, BYTE v) { return put_by<"BackLightSetting">(lim(0, backlight(0x01) ? 5 : 1), v); }
  HRESULT on(method<"put_BacklightBrightness">, BYTE v) {
    if (!backlight(0x02)) return E_DEVICE_NOT_SUPPORTED;
    return put_by<"BacklightBrightness">(lim(0, 1), v);
  }

  HRESULT on(method<"get_ClockData">, DATE* out) {
    if (out == nullptr) return E_POINTER;
    // bytes that are no date give E_FAIL rather than some other date
    return read_clock(device().bytes(field<"ClockData">()), out) ? S_OK : E_FAIL;
  }
  HRESULT on(method<"put_ClockData">, DATE value) {
    switch (store_clock(pending().bytes(field<"ClockData">()), value)) {
      case clock_put::stored: return S_OK;
      case clock_put::not_a_date: trace("{class}::put_ClockData : E_FAIL", {}, E_FAIL); return E_FAIL;
      case clock_put::too_late: break;
    }
    trace("{class}::put_ClockData : E_INVALIDARG", {}, E_INVALIDARG);
    return E_INVALIDARG;
  }

  HRESULT on(method<"get_authorId">, BSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    WCHAR text[vtsp::vdi::kVdiTextUnits] = {};
    if (FAILED(vdi().call(find_record_call("VDI_GeneralMenuInfo_AuthorID"), VDI_MODE_GET, text))) {
      trace("{class}::get_AuthorID : S_FALSE", {}, S_FALSE);
      return S_FALSE;
    }
    text[vtsp::vdi::kVdiTextUnits - 1] = 0;
    UINT n = 0;
    while (text[n] != 0) ++n;
    while (n > 0 && text[n - 1] == L' ') --n;
    *out = SysAllocStringLen(text, n);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  // At most AuthorIDSize bytes of the system code page, sent at once. The length is
  // that of the bytes the recorder gets; a text that the code page cannot carry
  // (its round trip differs) is refused rather than sent altered.
  HRESULT on(method<"put_authorId">, BSTR value) {
    std::string ansi;
    VtString wide;
    HRESULT hr = VtBstrToAnsi(value, &ansi, CP_ACP);
    if (SUCCEEDED(hr)) hr = VtAnsiToWide(ansi, &wide, CP_ACP);
    if (hr == E_OUTOFMEMORY) {
      trace("{class}::put_AuthorID : E_OUTOFMEMORY", {}, E_OUTOFMEMORY);
      return E_OUTOFMEMORY;
    }
    const std::size_t limit = device().get(field<"AuthorIDSize">());
    const bool clean = SUCCEEDED(hr) && wide == VtStringView(value, value ? SysStringLen(value) : 0);
    if (!clean || ansi.empty() || ansi.size() > limit || wide.size() >= vtsp::vdi::kVdiTextUnits) {
      trace("{class}::put_AuthorID : E_INVALIDARG dwLength 0x%08x", {}, static_cast<HRESULT>(ansi.size()));
      return E_INVALIDARG;
    }
    // the text travels in a whole buffer, as a read gets it
    WCHAR text[vtsp::vdi::kVdiTextUnits] = {};
    std::copy(wide.begin(), wide.end(), text);
    return vdi().call(find_record_call("VDI_GeneralMenuInfo_AuthorID"), VDI_MODE_FLUSH, text);
  }

 private:
  // The backlight level (bit 0) or brightness (bit 1) of SupportBacklightSetting, on
  // records that have it.
  bool backlight(uint32_t bit) {
    const uint32_t support = capability(0).get(capability_field<"SupportBacklightSetting">());
    return device().version() >= kBacklightLevelsVersion && support != VDI_NOT_SUPPORTED && (support & bit) != 0;
  }
};

}  // namespace

HRESULT CreateGeneralMenuInfo(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPGeneralMenuInfo>(outer, riid, ppv);
}

}  // namespace vt::vdi
