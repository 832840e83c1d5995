// CVTSPFunctionButtonSetting: the slide-switch type, the record button's mode and,
// per function button, its function in each recorder mode. Which functions a button
// may take depends on the setting record's version; the record-mode functions 3
// (display) and 11 (a DSS function) depend on other settings of the recorder.
#include "vdi/entries/entry_rows.h"
#include "vdi/framework/class_creators.h"
#include "vdi/lists/list_rules.h"

namespace vt::vdi {
namespace {

// These two record-mode codes need extra checks in put_FunctionAtRecMode and a fresh read in
// get_FunctionAtRecMode.
constexpr BYTE kDisplayFunction = 3;
constexpr BYTE kDssFunction = 11;

class CVTSPFunctionButtonSetting final
    : public entry_rows<CVTSPFunctionButtonSetting, IVTSPFunctionButtonSetting2> {
 public:
  using coclass = idl::VTSPFunctionButtonSetting;
  static constexpr const char* class_name = "CVTSPFunctionButtonSetting";
  static constexpr const RecordLayout& layout = vtsp::vdi::kFunctionButtonSetting;
  static constexpr auto capabilities = reads(vtsp::vdi::kRecordCoreInfo);
  static constexpr const trace_style& style = calls_style;
  static constexpr property properties[] = {
      {"SlideButtonTypeSetting", lim_ex2(cap("SupportSliderType"), 4)},
      {"SlideButtonTypeLockSetting", lim(0, 1)},
      {"RecButtonModeSetting", lim(0, 1), copy::device, nullptr,
       "{class}::put_{property}() SetVdiDataWithLimEx2() : failed 0x%08x"},  // as the recorder tools wrote it
      {"RecButtonModeLockSetting", lim(0, 1)},
      {"FunctionButtonListLockSetting", lim(0, 1)},
  };
  static constexpr entry_table entries{
      .entry_export = "VDI_FunctionButtonEntry",
      .slots_field = "NumOfFunctionButton",
      .payload = entry_payload::record_pair,
      .entry_layout = &vtsp::vdi::kFunctionButtonEntry,
      .range = write_range::every_slot,
  };
  static constexpr entry_row_lines entry_lines{
      .get_bound = "{class}::get_{property}() : E_INVALIDARG",
      .put_bound = "{class}::put_{property}() : E_INVALIDARG",
  };
  // A special() row has its put written out as an on() overload below, because the accepted codes
  // form no single range. ButtonID needs only the table's 1 to 32 bound.
  static constexpr entry_property entry_properties[] = {
      {.name = "ButtonID", .put = lim(1, 32)},
      {.name = "FunctionAtNewMode", .put = special()},
      {.name = "FunctionAtStopMode", .put = special()},
      {.name = "FunctionAtRecMode", .put = special(), .quiet_get_bound = true},
      {.name = "FunctionAtPlayMode", .put = special()},
  };

  using entry_rows::on;

  // The version tested is that of the device copy, while the code goes into the pending entry. At
  // version 301 code 16 passes and 18 is refused; at 302 it is the other way round. A bad entry
  // number and a bad code give the same refusal here.
  HRESULT on(method<"put_FunctionAtNewMode"> m, USHORT EntryNo, BYTE v) {
    const std::optional<std::size_t> slot = slot_of(EntryNo);
    if (!slot || !lists::IsNewModeFunction(v, device().version())) return refuse(m.name);
    return store<"FunctionAtNewMode">(*slot, v);
  }
  // Refusal "1" means the entry number has no slot, "2" that the code does not fit the version: 17
  // is refused at 301 and stored at 302.
  HRESULT on(method<"put_FunctionAtStopMode"> m, USHORT EntryNo, BYTE v) {
    const std::optional<std::size_t> slot = slot_of(EntryNo);
    if (!slot) return refuse(m.name, "1");
    if (!lists::IsStopModeFunction(v, device().version())) return refuse(m.name, "2");
    return store<"FunctionAtStopMode">(*slot, v);
  }
  // Play mode is the one mode whose codes depend on neither the version nor another record.
  HRESULT on(method<"put_FunctionAtPlayMode"> m, USHORT EntryNo, BYTE v) {
    const std::optional<std::size_t> slot = slot_of(EntryNo);
    if (!slot) return refuse(m.name, "1");
    if (!lists::IsPlayModeFunction(v)) return refuse(m.name, "2");
    return store<"FunctionAtPlayMode">(*slot, v);
  }

  // Codes 0 and 2 are stored without further conditions, 3 and 11 only after their own checks, and
  // every other code is refused. A refusal or returned error leaves the pending entry as it was,
  // since store comes last.
  HRESULT on(method<"put_FunctionAtRecMode"> m, USHORT EntryNo, BYTE v) {
    const std::optional<std::size_t> slot = slot_of(EntryNo);
    if (!slot) return refuse(m.name, "1");
    if (v == kDisplayFunction) {
      // Tested before the read, so from version 302 on code 3 is refused without asking for the
      // display record.
      if (device().version() >= lists::kLaterFunctionsVersion) return refuse(m.name, "DISPLAY");
      record display(vtsp::vdi::kAdvancedDisplaySetting);
      const HRESULT hr = vdi().read(find_record_call("VDI_AdvancedDisplaySetting"), display);
      // Without the display record the lock is unknown, so the read's error goes back to the
      // caller and nothing is stored.
      if (FAILED(hr)) return hr;
      // A lower display area locked with 1 rules out the display function. The trace tag "3" is
      // shared with the unknown-code refusal below.
      if (display.get(*vtsp::vdi::FindField(vtsp::vdi::kAdvancedDisplaySetting, "LowerAreaLockSetting")) == 1)
        return refuse(m.name, "3");
    } else if (v == kDssFunction) {
      record dictation(vtsp::vdi::kDictationSetting);
      const HRESULT hr = vdi().read(find_record_call("VDI_DictationSetting"), dictation);
      // Only a successful read showing mode 0 refuses code 11. A failed read does not block it,
      // unlike the display check above, which returns the error.
      if (SUCCEEDED(hr) && dictation.get(*vtsp::vdi::FindField(vtsp::vdi::kDictationSetting, "DSSModeSetting")) == 0)
        return refuse(m.name, "2");
    } else if (v != 0 && v != 2) {
      return refuse(m.name, "3");
    }
    return store<"FunctionAtRecMode">(*slot, v);
  }

  // The display and DSS functions are read afresh: the recorder may have dropped them.
  HRESULT on(method<"get_FunctionAtRecMode">, USHORT EntryNo, BYTE* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = 0;
    // An entry number without a slot is answered without a trace line, matching quiet_get_bound in
    // the table; the output is already 0.
    const std::optional<std::size_t> slot = slot_of(EntryNo);
    if (!slot) return E_INVALIDARG;
    const Field& f = entry_field<"FunctionAtRecMode">();
    const BYTE stored = static_cast<BYTE>(entry_device(*slot).get(f));
    // Other codes depend on no further setting, so the device copy answers: a stored 2 is returned
    // at once, while a stored 3 or 11 leads to the read below.
    if (stored != kDisplayFunction && stored != kDssFunction) {
      *pVal = stored;
      return S_OK;
    }
    // A local record takes the fresh entry. If the read fails, the caller gets the error and a 0,
    // not the older cached code.
    record fresh(vtsp::vdi::kFunctionButtonEntry);
    const HRESULT hr = read_entry(EntryNo, fresh);
    if (FAILED(hr)) {
      trace("{class}::get_FunctionAtRecMode() m_pServiceProvider->VDI_FunctionButtonEntry() : failed 0x%08x", {}, hr);
      return hr;
    }
    *pVal = static_cast<BYTE>(fresh.get(f));
    return S_OK;
  }

 private:
  // Writes the pending entry without any check, so callers must first have a slot from slot_of and
  // a code they have accepted.
  template <member_name F>
  HRESULT store(std::size_t slot, BYTE v) {
    entry_pending(slot).set(entry_field<F>(), v);
    return S_OK;
  }
};

}  // namespace

// The class sits in an unnamed namespace, so code outside this file creates it through this
// function.
HRESULT CreateFunctionButtonSetting(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPFunctionButtonSetting>(outer, riid, ppv);
}

}  // namespace vt::vdi
