// CVTSPRecordSupportInfo: the recording capability record, read-only.
#include "vdi/framework/class_creators.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

// No on() handler is written here, so the class adds only the constants that descriptor reads
// through its template argument. A property needing its own logic would get an on() overload, as
// PlayOptionArbiterInfo has.
class CVTSPRecordSupportInfo final : public descriptor<CVTSPRecordSupportInfo, IVTSPRecordSupportInfo2> {
 public:
  using coclass = idl::VTSPRecordSupportInfo;
  static constexpr const char* class_name = "CVTSPRecordSupportInfo";
  static constexpr const RecordLayout& layout = vtsp::vdi::kRecordSupportInfo;
  static constexpr const trace_style& style = colon_style;
};

}  // namespace

HRESULT CreateRecordSupportInfo(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPRecordSupportInfo>(outer, riid, ppv);
}

}  // namespace vt::vdi
