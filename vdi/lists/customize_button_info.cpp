// CVTSPCustomizeButtonInfo: what each customizable button does on a short and a
// continuous push and in the two USB modes. The table record only counts the
// buttons; Set and Flush send every entry, then the table export with no record.
#include "vdi/entries/entry_rows.h"
#include "vdi/framework/class_creators.h"
#include "vdi/lists/list_rules.h"

namespace vt::vdi {
namespace {

class CVTSPCustomizeButtonInfo final : public entry_rows<CVTSPCustomizeButtonInfo, IVTSPCustomizeButtonInfo2> {
 public:
  using coclass = idl::VTSPCustomizeButtonInfo;
  static constexpr const char* class_name = "CVTSPCustomizeButtonInfo";
  static constexpr const RecordLayout& layout = vtsp::vdi::kCustomButtonInfo;
  static constexpr const trace_style& style = calls_style;
  static constexpr entry_table entries{
      .entry_export = "VDI_CustomButtonInfoRecord",
      .slots_field = "NumOfCustomizeEnableButton",
      .payload = entry_payload::record_pair,
      .entry_layout = &vtsp::vdi::kCustomButtonInfoRecord,
      .range = write_range::every_slot,
      .flush_header = header_write::null_record,
      .set_header = header_write::null_record,
  };
  static constexpr entry_row_lines entry_lines{
      .get_bound = "{class}::get_{property}() : E_INVALIDARG",
      .put_bound = "{class}::put_{property}() : E_INVALIDARG",
  };
  static constexpr entry_property entry_properties[] = {
      {.name = "ButtonID", .put = lim(0, 22), .quiet_put_bound = true},
      {.name = "ShortPush", .put = special()},
      {.name = "ContinuousPush", .put = special()},
      {.name = "UsbMode1", .put = special()},
      {.name = "UsbMode2", .put = special()},
  };

  using entry_rows::on;
  HRESULT on(method<"put_ShortPush">, USHORT EntryNo, BYTE v) { return put_function<"ShortPush">(EntryNo, v); }
  HRESULT on(method<"put_ContinuousPush">, USHORT EntryNo, BYTE v) {
    return put_function<"ContinuousPush">(EntryNo, v);
  }
  HRESULT on(method<"put_UsbMode1">, USHORT EntryNo, BYTE v) { return put_function<"UsbMode1">(EntryNo, v); }
  HRESULT on(method<"put_UsbMode2">, USHORT EntryNo, BYTE v) { return put_function<"UsbMode2">(EntryNo, v); }

 private:
  // A button function code, stored as it is (no equality or marker test).
  template <member_name F>
  HRESULT put_function(USHORT EntryNo, BYTE value) {
    const std::optional<std::size_t> slot = slot_of(EntryNo);
    if (!slot || !lists::IsButtonFunctionCode(value)) {
      trace(entry_lines.put_bound, {.property = F.view()}, E_INVALIDARG);
      return E_INVALIDARG;
    }
    entry_pending(*slot).set(entry_field<F>(), value);
    return S_OK;
  }
};

}  // namespace

HRESULT CreateCustomizeButtonInfo(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPCustomizeButtonInfo>(outer, riid, ppv);
}

}  // namespace vt::vdi
