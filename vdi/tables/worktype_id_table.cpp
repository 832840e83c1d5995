// CVTSPWorktypeIDTable: the worktype IDs a recorder offers.
#include "vdi/entries/entries.h"
#include "vdi/framework/class_creators.h"

namespace vt::vdi {
namespace {

// Declares a table of ID texts through constants that entry_setting works from. The entries
// description names the export, the fields for slots, count and text size, and a text rule
// specific to these IDs, so a put can be refused for its entry number or for its characters.
class CVTSPWorktypeIDTable final : public entry_setting<CVTSPWorktypeIDTable, IVTSPWorktypeIDTable2> {
 public:
  using coclass = idl::VTSPWorktypeIDTable;
  static constexpr const char* class_name = "CVTSPWorktypeIDTable";
  // CVTSPJobDatabaseInfo looks up NumOfWorktypeIDEntry in this same layout to limit its worktype
  // number, so renaming the field means changing the string there too.
  static constexpr const RecordLayout& layout = vtsp::vdi::kWorktypeIDTableInfo;
  static constexpr const trace_style& style = colon_style;
  static constexpr property properties[] = {{"NumOfWorktypeIDEntry", special(), copy::pending}};
  static constexpr entry_table entries{
      .entry_export = "VDI_WorktypeIDInfoRecord",
      .slots_field = "NumOfMaxWorktypeID",
      .count_field = "NumOfWorktypeIDEntry",
      .text = {.property = "worktypeId", .size_field = "WorkTypeIDSize", .rule = text_rule::worktype_id},
      .lines = {.get_bound = "{class}::get_WorktypeID : E_INVALIDARG EntryNo 0x%08x",
                .put_bound = "{class}::put_WorktypeID : E_INVALIDARG EntryNo 0x%08x",
                .put_characters = "{class}::put_WorktypeID : E_INVALIDARG",
                .put_memory = "{class}::put_WorktypeID : E_OUTOFMEMORY",
                .count_refused = "{class}::put_NumOfWorktypeIDEntry : E_INVALIDARG newVal 0x%08x"},
  };
};

}  // namespace

HRESULT CreateWorktypeIDTable(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPWorktypeIDTable>(outer, riid, ppv);
}

}  // namespace vt::vdi
