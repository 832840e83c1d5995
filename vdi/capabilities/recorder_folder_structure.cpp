// CVTSPRecorderFolderStructure: the recorder's folder paths and folder naming,
// read-only; every path is a text field.
#include "vdi/framework/class_creators.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

class CVTSPRecorderFolderStructure final
    : public descriptor<CVTSPRecorderFolderStructure, IVTSPRecorderFolderStructure3> {
 public:
  using coclass = idl::VTSPRecorderFolderStructure;
  static constexpr const char* class_name = "CVTSPRecorderFolderStructure";
  static constexpr const RecordLayout& layout = vtsp::vdi::kRecorderFolderStructure;
  static constexpr const trace_style& style = colon_style;
};

}  // namespace

HRESULT CreateRecorderFolderStructure(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPRecorderFolderStructure>(outer, riid, ppv);
}

}  // namespace vt::vdi
