// CVTSPCommentTableInfo: the recorder's list of comments.
#include "vdi/entries/entries.h"
#include "vdi/framework/class_creators.h"

namespace vt::vdi {
namespace {

// Binds a table of comment texts to the shared entry_setting code through constant descriptions
// alone. The property row exposes the number of entries in use, and the entries description says
// which record fields hold that number, the slot count and the text size.
class CVTSPCommentTableInfo final : public entry_setting<CVTSPCommentTableInfo, IVTSPCommentTableInfo2> {
 public:
  using coclass = idl::VTSPCommentTableInfo;
  static constexpr const char* class_name = "CVTSPCommentTableInfo";
  static constexpr const RecordLayout& layout = vtsp::vdi::kCommentTableInfo;
  static constexpr const trace_style& style = calls_style;
  static constexpr property properties[] = {{"NumOfCommentEntry", special(), copy::pending}};
  // Reads are bounded by the count in use, not by the slot count as such: with 10 slots and 4
  // entries in use, the limit comes from the 4.
  static constexpr entry_table entries{
      .entry_export = "VDI_CommentInfo",
      .slots_field = "NumOfMaxCommentList",
      .count_field = "NumOfCommentEntry",
      .text = {.property = "CommentList", .size_field = "CommentSize", .get_bound = bound::count},
      .lines = {.get_bound = "{class}::get_CommentList() : E_INVALIDARG",
                .put_bound = "{class}::put_CommentList() : E_INVALIDARG",
                .put_memory = "{class}::put_CommentList() : E_OUTOFMEMORY",
                .count_refused = "{class}::put_NumOfCommentEntry() : E_INVALIDARG"},
  };
};

}  // namespace

HRESULT CreateCommentTableInfo(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPCommentTableInfo>(outer, riid, ppv);
}

}  // namespace vt::vdi
