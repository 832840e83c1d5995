// CVTSPOptionItemIDTable: the option-item IDs; every slot is written back.
#include "vdi/entries/entries.h"
#include "vdi/framework/class_creators.h"

namespace vt::vdi {
namespace {

// Supplies entry_setting with the constants for a table of ID texts and adds no methods. The
// property row exposes the count in use, while the entries description connects the count, slot
// and size fields with the export, a character rule and the trace lines.
class CVTSPOptionItemIDTable final : public entry_setting<CVTSPOptionItemIDTable, IVTSPOptionItemIDTable2> {
 public:
  using coclass = idl::VTSPOptionItemIDTable;
  static constexpr const char* class_name = "CVTSPOptionItemIDTable";
  static constexpr const RecordLayout& layout = vtsp::vdi::kOptionItemIDTableInfo;
  static constexpr const trace_style& style = colon_style;
  static constexpr property properties[] = {{"NumOfOptionItemEntry", special(), copy::pending}};
  // Writing covers NumOfMaxOptionItemID slots, whatever the count in use. The bound lines print
  // the refused entry number and count_refused prints the refused count, while put_characters has
  // no number to print.
  static constexpr entry_table entries{
      .entry_export = "VDI_OptionItemIDInfoRecord",
      .slots_field = "NumOfMaxOptionItemID",
      .count_field = "NumOfOptionItemEntry",
      .range = write_range::every_slot,
      .text = {.property = "OptionItemID", .size_field = "OptionItemIDSize", .rule = text_rule::id_characters},
      .lines = {.get_bound = "{class}::get_OptionItemID : E_INVALIDARG EntryNo 0x%08x",
                .put_bound = "{class}::put_OptionItemID : E_INVALIDARG EntryNo 0x%08x",
                .put_characters = "{class}::put_OptionItemID : E_INVALIDARG",
                .put_memory = "{class}::put_OptionItemID : E_OUTOFMEMORY",
                .count_refused = "{class}::put_NumOfOptionItemEntry : E_INVALIDARG newVal 0x%08x"},
  };
};

}  // namespace

HRESULT CreateOptionItemIDTable(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPOptionItemIDTable>(outer, riid, ppv);
}

}  // namespace vt::vdi
