// CVTSPOptionItemNameTable: the option-item names, with the option-ID input mode and
// the registration ID. Its table record has a device and a pending copy; the entries
// in use are those of the pending count.
#include "vdi/entries/entries.h"
#include "vdi/framework/class_creators.h"

namespace vt::vdi {
namespace {

class CVTSPOptionItemNameTable final
    : public entry_setting<CVTSPOptionItemNameTable, IVTSPOptionItemNameTable2> {
 public:
  using coclass = idl::VTSPOptionItemNameTable;
  static constexpr const char* class_name = "CVTSPOptionItemNameTable";
  static constexpr const RecordLayout& layout = vtsp::vdi::kOptionItemNameTableInfo;
  static constexpr const trace_style& style = colon_style;
  static constexpr property properties[] = {
      {"RegisteredCount", special(), copy::pending},
      {"OptionID_Input", special()},
      {"OptionItemID_Registration", any_value()},
  };
  static constexpr entry_table entries{
      .entry_export = "VDI_OptionItemNameTableInfoRecord",
      .slots_field = "MaxCount",
      .count_field = "RegisteredCount",
      .text = {.property = "OptionItemName", .size_field = "OptionItemNameSize", .rule = text_rule::id_characters},
      .lines = {.get_bound = "{class}::get_OptionItemName : E_INVALIDARG EntryNo 0x%08x",
                .put_bound = "{class}::put_OptionItemName : E_INVALIDARG EntryNo 0x%08x",
                .put_characters = "{class}::put_OptionItemName : E_INVALIDARG",
                .put_memory = "{class}::put_OptionItemName : E_OUTOFMEMORY"},
  };

  using entry_setting::on;
  // 0 or 1 in a byte field: a wider value is refused rather than stored as its low byte.
  HRESULT on(method<"put_OptionID_Input">, USHORT value) {
    if (value > 0xFF) {
      trace("{class}::put_OptionID_Input : SetVdiDataWithLim Error 0x%08x", {}, E_INVALIDARG);
      return E_INVALIDARG;
    }
    return put_by<"OptionID_Input">(lim(0, 1), value);
  }
};

}  // namespace

HRESULT CreateOptionItemNameTable(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPOptionItemNameTable>(outer, riid, ppv);
}

}  // namespace vt::vdi
