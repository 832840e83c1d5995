// CVTSPFolderTableInfo: the folder-name templates.
#include "vdi/entries/entries.h"
#include "vdi/framework/class_creators.h"

namespace vt::vdi {
namespace {

// Sets up a table of template texts for entry_setting, together with a trace style of its own. The
// style is built at compile time and the class refers to it; the entries description then names
// the export, the record fields and the lines traced for refused puts.
inline constexpr trace_style kFolderTableStyle = [] {
  // Starting from a copy keeps the other members equal to the shared style; only the context line
  // differs.
  trace_style s = calls_reread_style;
  s.context = "{class}::FinalConstruct() pIInterface->GetServiceProviderCtrl() : failed 0x%08x";
  return s;
}();

class CVTSPFolderTableInfo final : public entry_setting<CVTSPFolderTableInfo, IVTSPFolderTableInfo2> {
 public:
  using coclass = idl::VTSPFolderTableInfo;
  static constexpr const char* class_name = "CVTSPFolderTableInfo";
  static constexpr const RecordLayout& layout = vtsp::vdi::kFolderTableInfo;
  // A constexpr reference needs an object with static storage, hence the namespace-scope constant
  // rather than a temporary.
  static constexpr const trace_style& style = kFolderTableStyle;
  static constexpr property properties[] = {{"NumOfFolderTemplateEntry", special(), copy::pending}};
  static constexpr entry_table entries{
      .entry_export = "VDI_FolderTableInfoRecord",
      .slots_field = "NumOfMaxFolderNameTemplate",
      .count_field = "NumOfFolderTemplateEntry",
      .text = {.property = "FolderTemplate", .size_field = "FolderNameSize"},
      .lines = {.put_bound = "{class}::put_FolderTemplate() : E_INVALIDARG",
                .put_memory = "{class}::put_FolderTemplate() : E_OUTOFMEMORY",
                .count_refused = "{class}::put_NumOfFolderTemplateEntry() : E_INVALIDARG"},
  };
};

}  // namespace

HRESULT CreateFolderTableInfo(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPFolderTableInfo>(outer, riid, ppv);
}

}  // namespace vt::vdi
