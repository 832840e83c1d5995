// CVTSPAuthorIDTable: the author IDs a recorder offers. Entries keep their trailing
// blanks when read; a get reads the entry afresh from the recorder.
#include "vdi/entries/entries.h"
#include "vdi/framework/class_creators.h"

namespace vt::vdi {
namespace {

// Describes a table of short texts as data and leaves the work to entry_setting, adding no methods
// of its own. The entries description ties together the export for the entries, the record fields
// that give sizes and counts, the text rule and the trace lines for refused calls.
class CVTSPAuthorIDTable final : public entry_setting<CVTSPAuthorIDTable, IVTSPAuthorIDTable2> {
 public:
  using coclass = idl::VTSPAuthorIDTable;
  static constexpr const char* class_name = "CVTSPAuthorIDTable";
  // CVTSPJobDatabaseInfo reads this layout's NumOfAuthorEntry to limit the author number it
  // accepts, so a change to that field affects it too.
  static constexpr const RecordLayout& layout = vtsp::vdi::kAuthorIDTableInfo;
  static constexpr const trace_style& style = calls_style;
  static constexpr property properties[] = {{"NumOfAuthorEntry", special(), copy::pending}};
  static constexpr entry_table entries{
      .entry_export = "VDI_AuthorIDInfoRecord",
      .slots_field = "NumOfMaxAuthorID",
      .count_field = "NumOfAuthorEntry",
      .count = count_rule::lim,
      .text = {.property = "authorId",
               .size_field = "AuthorIDSize",
               .trim_blanks = false,
               .get = text_source::fresh,
               .rule = text_rule::author_id},
      .lines = {.get_bound = "{class}::get_AuthorID() : E_INVALIDARG",
                .put_bound = "{class}::put_AuthorID() 1 : E_INVALIDARG",
                .put_characters = "{class}::put_AuthorID() 2 : E_INVALIDARG",
                .put_memory = "{class}::put_AuthorID() : E_OUTOFMEMORY"},
  };
};

}  // namespace

HRESULT CreateAuthorIDTable(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPAuthorIDTable>(outer, riid, ppv);
}

}  // namespace vt::vdi
