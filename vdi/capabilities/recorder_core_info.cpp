// CVTSPRecorderCoreInfo: the core record (model, serial number, folder counts,
// formats and supported features), read-only.
#include "vdi/framework/class_creators.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

class CVTSPRecorderCoreInfo final : public descriptor<CVTSPRecorderCoreInfo, IVTSPRecorderCoreInfo6> {
 public:
  using coclass = idl::VTSPRecorderCoreInfo;
  static constexpr const char* class_name = "CVTSPRecorderCoreInfo";
  static constexpr const RecordLayout& layout = vtsp::vdi::kRecordCoreInfo;
  static constexpr const trace_style& style = colon_style;
};

}  // namespace

HRESULT CreateRecorderCoreInfo(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPRecorderCoreInfo>(outer, riid, ppv);
}

}  // namespace vt::vdi
