// CVTSPAlarmPlaybackInfo: the recorder's alarm playback setups (numbered from 0):
// when to play which file, how loud and with which sound. The number of setups is
// the recorder's; the date and time travel as a DATE of the current year. The folder
// path to play from is not in the setup record: it is read from the recorder at every
// get and written at once by its put, never staged.
#include <algorithm>
#include <vector>

#include "foundation/text.h"
#include "vdi/framework/class_creators.h"
#include "vdi/framework/setup_time.h"
#include "vdi/scenes/entry_fields.h"

namespace vt::vdi {
namespace {

constexpr ULONG kMediaAndFolderPathVersion = 210;  // the table version from which setups have both
constexpr uint32_t kNoDateOrTime = VDI_NOT_SUPPORTED_16;

class CVTSPAlarmPlaybackInfo final : public entry_fields<CVTSPAlarmPlaybackInfo, IVTSPAlarmPlaybackInfo3> {
 public:
  using entry_fields::on;
  using coclass = idl::VTSPAlarmPlaybackInfo;
  static constexpr const char* class_name = "CVTSPAlarmPlaybackInfo";
  static constexpr const RecordLayout& layout = vtsp::vdi::kAlarmPlaybackInfo;
  static constexpr auto capabilities = reads(vtsp::vdi::kPlaybackSupportInfo, vtsp::vdi::kRecordCoreInfo);
  static constexpr const trace_style& style = calls_reread_style;

  static constexpr entry_table entries{
      .entry_export = "VDI_AlarmPlaybackInfoRecord",
      .slots_field = "NumOfMaxAlarmSetup",
      .payload = entry_payload::record_pair,
      .entry_layout = &vtsp::vdi::kAlarmPlaybackInfoRecord,
      .range = write_range::every_slot,
      .flush_header = header_write::null_record,
      .set_header = header_write::null_record,
  };
  static constexpr entry_field_lines entry_lines{
      .get_bound = "{class}::get_{property}() : E_INVALIDARG",
      .put_bound = "{class}::put_{property}() : E_INVALIDARG",
      .value = "{class}::put_{property}() {routine}() : failed 0x%08x",
      .text_too_long = "{class}::put_{property}() : E_INVALIDARG",
  };
  static constexpr scene_property entry_properties[] = {
      {"AlarmEnable", lim(0, 2).quiet()},
      {"AlarmSchedule", lim_ex2(cap("AlaramScheduleSetting"), 12)},
      {"AlarmVolume", lim(0, 30)},
      {"AlarmKindOfSound", lim_ex2(cap("AlarmSound"), 3)},
      {"AlarmPlayFolderNo", special()},
      {.name = "AlarmPlayFileName",
       .put = text(8),
       .line = "{class}::put_{property}() 2 : E_INVALIDARG",
       .bound_line = "{class}::put_{property}() 1 : E_INVALIDARG"},
      {"AlarmPlayFileExtension", text(3)},
      {"AlarmPlayMedia", lim_ex2(cap("SupportMediaChange"), 3).since(kMediaAndFolderPathVersion),
       "{class}::put_{property}() SetVdiDataWithLim() : failed 0x%08x"},
  };

  // ---- the date and time ----
  // Today's date where the recorder keeps none (bytes 6 and 7 0xFAFA), the current
  // time where it keeps no time (bytes 8 and 9 0xFAFA).
  HRESULT on(method<"get_AlarmSetupDate">, USHORT n, DATE* out) {
    if (out == nullptr) return E_POINTER;
    *out = 0;
    const auto slot = entry_slot("AlarmSetupDate", n, entry_lines.get_bound);
    if (!slot) return E_INVALIDARG;
    const record& r = entry_device(*slot);
    setup_time parts;
    if (has_date(r)) parts.day = byte(r, "AlarmDay"), parts.month = byte(r, "AlarmMonth");
    if (has_time(r)) parts.hour = byte(r, "AlarmHour"), parts.minute = byte(r, "AlarmMinute");
    if (!setup_date(parts, out)) {  // no date of this year: nothing rather than some other date
      trace("{class}::get_AlarmSetupDate() : E_FAIL", {}, E_FAIL);
      return E_FAIL;
    }
    return S_OK;
  }
  // Day and month, hour and minute, each only where the recorder keeps them; the
  // year and the seconds are dropped.
  HRESULT on(method<"put_AlarmSetupDate">, USHORT n, DATE value) {
    const auto slot = entry_slot("AlarmSetupDate", n, entry_lines.put_bound);
    if (!slot) return E_INVALIDARG;
    SYSTEMTIME t;
    if (!setup_parts(value, &t)) {
      trace("{class}::put_AlarmSetupDate() VariantTimeToSystemTime() : 0", {}, E_FAIL);
      return E_FAIL;
    }
    const record& device = entry_device(*slot);
    record& pending = entry_pending(*slot);
    if (has_date(device)) set(pending, "AlarmDay", t.wDay), set(pending, "AlarmMonth", t.wMonth);
    if (has_time(device)) set(pending, "AlarmMinute", t.wMinute), set(pending, "AlarmHour", t.wHour);
    return S_OK;
  }

  // Folders 1 to 5, 17, 18 and 65535; stored without the equality or marker test.
  HRESULT on(method<"put_AlarmPlayFolderNo">, USHORT n, USHORT v) {
    const auto slot = entry_slot("AlarmPlayFolderNo", n, "{class}::put_AlarmPlayFolderNo() : E_INVALIDARG 1");
    if (!slot) return E_INVALIDARG;
    if (!((v >= 1 && v <= 5) || v == 17 || v == 18 || v == 0xFFFF)) {
      trace("{class}::put_AlarmPlayFolderNo() : E_INVALIDARG 2", {}, E_INVALIDARG);
      return E_INVALIDARG;
    }
    set(entry_pending(*slot), "AlarmPlayFolderNo", v);
    return S_OK;
  }

  // ---- the folder path ----
  HRESULT on(method<"get_AlarmPlayFolderPathLength">, USHORT n, USHORT* out) {
    if (out == nullptr) return E_POINTER;
    *out = 0;
    const auto slot = entry_slot("AlarmPlayFolderPathLength", n, nullptr);
    if (!slot) return E_INVALIDARG;
    if (!has_folder_path()) {
      *out = static_cast<USHORT>(kNoDateOrTime);
      return E_DEVICE_NOT_SUPPORTED;
    }
    *out = static_cast<USHORT>(path_limit(*slot));
    return S_OK;
  }
  HRESULT on(method<"get_AlarmPlayFolderPath">, USHORT n, BSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const auto slot = entry_slot("AlarmPlayFolderPath", n, "{class}::get_AlarmPlayFolderPath : E_INVALIDARG");
    if (!slot) return E_INVALIDARG;
    if (!has_folder_path()) return E_DEVICE_NOT_SUPPORTED;
    return com::guarded([&]() -> HRESULT {
      // room for the longest path the recorder takes, and never less than a text export's 264 units
      std::vector<WCHAR> buffer(path_units(path_limit(*slot)), 0);
      if (FAILED(path_call(VDI_MODE_GET, n, buffer.data()))) {
        trace("{class}::get_AlarmPlayFolderPath : S_FALSE", {}, S_FALSE);
        return S_FALSE;
      }
      buffer.back() = 0;  // whatever the plug-in left there
      const VtStringView text = VtTrimTrailingSpaces(VtStringView(buffer.data()));
      *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    });
  }
  // 1 to AlarmPlayFolderPathLength bytes of the thread's ANSI form, sent at once as the
  // recorder will hold it (through the system ANSI code page).
  HRESULT on(method<"put_AlarmPlayFolderPath">, USHORT n, BSTR value) {
    const auto slot = entry_slot("AlarmPlayFolderPath", n, "{class}::put_AlarmPlayFolderPath 1 : E_INVALIDARG");
    if (!slot) return E_INVALIDARG;
    if (!has_folder_path()) return E_DEVICE_NOT_SUPPORTED;
    const HRESULT hr = com::guarded([&]() -> HRESULT {
      std::string ansi;
      VT_RETURN_IF_FAILED(VtBstrToAnsi(value, &ansi));
      const uint32_t limit = path_limit(*slot);
      if (ansi.empty() || ansi.size() > limit) {
        trace("{class}::put_AlarmPlayFolderPath 2 : E_INVALIDARG dwLength 0x%08x", {}, static_cast<HRESULT>(ansi.size()));
        return E_INVALIDARG;
      }
      VtString text;
      VT_RETURN_IF_FAILED(VtRoundTripAnsi(VtStringView(value, SysStringLen(value)), &text));
      std::vector<WCHAR> buffer(std::max<std::size_t>(path_units(limit), text.size() + 1), 0);
      std::copy(text.begin(), text.end(), buffer.begin());
      return path_call(VDI_MODE_FLUSH, n, buffer.data());
    });
    if (hr == E_OUTOFMEMORY) trace("{class}::put_AlarmPlayFolderPath : E_OUTOFMEMORY", {}, E_OUTOFMEMORY);
    return hr;
  }

 private:
  static const Field& entry_field(std::string_view name) { return *vtsp::vdi::FindField(vtsp::vdi::kAlarmPlaybackInfoRecord, name); }
  static BYTE byte(const record& r, std::string_view name) { return static_cast<BYTE>(r.get(entry_field(name))); }
  static void set(record& r, std::string_view name, uint32_t value) { r.set(entry_field(name), value); }
  static bool both_marked(const record& r, const char* first, const char* second) {
    return byte(r, first) == VDI_NOT_SUPPORTED && byte(r, second) == VDI_NOT_SUPPORTED;
  }
  static bool has_date(const record& r) { return !both_marked(r, "AlarmDay", "AlarmMonth"); }
  static bool has_time(const record& r) { return !both_marked(r, "AlarmMinute", "AlarmHour"); }

  bool has_folder_path() { return device().version() >= kMediaAndFolderPathVersion; }
  uint32_t path_limit(std::size_t slot) { return entry_device(slot).get(entry_field("AlarmPlayFolderPathLength")); }
  // A path of `limit` ANSI bytes is at most `limit` UTF-16 units and its zero.
  static std::size_t path_units(uint32_t limit) {
    return std::max<std::size_t>(vtsp::vdi::kVdiTextUnits, std::size_t{limit} + 1);
  }
  HRESULT path_call(DWORD mode, USHORT n, WCHAR* buffer) {
    static constexpr const entry_export& path = find_entry_export("VDI_AlarmPlaybackInfo_AlarmFolderPath");
    return on_device(device_context(), [&](const CDeviceContext& c) { return path.call(c, mode, n, buffer); });
  }
};

}  // namespace

HRESULT CreateAlarmPlaybackInfo(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPAlarmPlaybackInfo>(outer, riid, ppv);
}

}  // namespace vt::vdi
