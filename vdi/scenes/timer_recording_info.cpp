// CVTSPTimerRecordingInfo: the recorder's timer recording setups (numbered from 0):
// when to start and stop recording, in which format, with which sensitivity, into
// which folder. The number of setups is the recorder's. The start is a date and a
// time of the current year; the stop is a time on the start's date.
#include "vdi/framework/class_creators.h"
#include "vdi/framework/setup_time.h"
#include "vdi/framework/validation.h"
#include "vdi/scenes/entry_fields.h"

namespace vt::vdi {
namespace {

constexpr ULONG kMediaVersion = 210;  // the table version from which setups have a medium

class CVTSPTimerRecordingInfo final : public entry_fields<CVTSPTimerRecordingInfo, IVTSPTimerRecordingInfo3> {
 public:
  using entry_fields::on;
  using coclass = idl::VTSPTimerRecordingInfo;
  static constexpr const char* class_name = "CVTSPTimerRecordingInfo";
  static constexpr const RecordLayout& layout = vtsp::vdi::kTimerRecordInfo;
  static constexpr auto capabilities = reads(vtsp::vdi::kRecordSupportInfo, vtsp::vdi::kRecordCoreInfo);
  static constexpr const trace_style& style = colon_style;

  static constexpr entry_table entries{
      .entry_export = "VDI_TimerRecordInfoRecord",
      .slots_field = "NumOfMaxTimerRecSetup",
      .payload = entry_payload::record_pair,
      .entry_layout = &vtsp::vdi::kTimerRecordInfoRecord,
      .range = write_range::every_slot,
      .flush_header = header_write::null_record,
      .set_header = header_write::null_record,
  };
  static constexpr entry_field_lines entry_lines{
      .get_bound = "{class}::get_{property} : E_INVALIDARG EntryNo 0x%08x",
      .put_bound = "{class}::put_{property} : E_INVALIDARG EntryNo 0x%08x",
      .value = "{class}::put_{property} : {routine} Error 0x%08x",
      .text_too_long = nullptr,
  };
  static constexpr scene_property entry_properties[] = {
      {"TimerEnable", lim(0, 1).quiet()},
      {"TimerSchedule", lim_ex2(cap("RecTimerSetting"), 12), "{class}::put_{property} : SetVdiDataWithLimEx2 failed 0x%08x"},
      {"RecordMode", special()},
      {"RecordSensitivity", lim_ex2(cap("RecSensitivityMode"), 3)},
      {"TimerRecFolderNo", lim(1, 5)},
      {"TimerRecMedia", lim_ex2(cap("SupportMediaChange"), 3).since(kMediaVersion),
       "{class}::put_{property}() SetVdiDataWithLim() : failed 0x%08x"},
  };

  // The recording formats of the capability's RecMode mask.
  HRESULT on(method<"put_RecordMode">, USHORT n, BYTE v) {
    const auto slot = entry_slot("RecordMode", n, entry_lines.put_bound);
    if (!slot) return E_INVALIDARG;
    const uint32_t mask = capability_value<"RecMode">();
    if (RecordingFormatList(mask).empty()) {
      trace("{class}::put_RecordMode : E_INVALIDARG", {}, E_INVALIDARG);
      return E_INVALIDARG;
    }
    return put_entry<"RecordMode">(*slot, {rule_kind::lim_ex, mask}, v);
  }

  // The start: its date and time. The stop: its time on the start's date.
  HRESULT on(method<"get_RecordStartTime"> m, USHORT n, DATE* out) { return get_time(m.text, n, out, "StartHour", "StartMinute"); }
  HRESULT on(method<"get_RecordStopTime"> m, USHORT n, DATE* out) { return get_time(m.text, n, out, "StopHour", "StopMinute"); }
  HRESULT on(method<"put_RecordStartTime"> m, USHORT n, DATE value) {
    return put_time(m.text, n, value, true, "StartHour", "StartMinute");
  }
  // The date part of the value is dropped.
  HRESULT on(method<"put_RecordStopTime"> m, USHORT n, DATE value) {
    return put_time(m.text, n, value, false, "StopHour", "StopMinute");
  }

 private:
  static const Field& entry_field(std::string_view name) { return *vtsp::vdi::FindField(vtsp::vdi::kTimerRecordInfoRecord, name); }
  static BYTE byte(const record& r, std::string_view name) { return static_cast<BYTE>(r.get(entry_field(name))); }

  HRESULT get_time(const char* member, USHORT n, DATE* out, const char* hour, const char* minute) {
    const std::string_view property = std::string_view(member).substr(4);
    if (out == nullptr) return E_POINTER;
    *out = 0;
    const auto slot = entry_slot(property, n, entry_lines.get_bound);
    if (!slot) return E_INVALIDARG;
    const record& r = entry_device(*slot);
    const setup_time parts{byte(r, "StartDay"), byte(r, "StartMonth"), byte(r, hour), byte(r, minute)};
    if (!setup_date(parts, out)) {  // no date of this year: nothing rather than some other date
      trace("{class}::get_{property} : E_FAIL", {.property = property}, E_FAIL);
      return E_FAIL;
    }
    return S_OK;
  }

  HRESULT put_time(const char* member, USHORT n, DATE value, bool with_date, const char* hour, const char* minute) {
    const std::string_view property = std::string_view(member).substr(4);
    const auto slot = entry_slot(property, n, entry_lines.put_bound);
    if (!slot) return E_INVALIDARG;
    SYSTEMTIME t;
    if (!setup_parts(value, &t)) {
      trace("{class}::put_{property} : E_FAIL", {.property = property}, E_FAIL);
      return E_FAIL;
    }
    record& pending = entry_pending(*slot);
    if (with_date) {
      pending.set(entry_field("StartDay"), t.wDay);
      pending.set(entry_field("StartMonth"), t.wMonth);
    }
    pending.set(entry_field(hour), t.wHour);
    pending.set(entry_field(minute), t.wMinute);
    return S_OK;
  }
};

}  // namespace

HRESULT CreateTimerRecordingInfo(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPTimerRecordingInfo>(outer, riid, ppv);
}

}  // namespace vt::vdi
