// CVTSPDisplaySupportInfo: the display capability record, read-only. Its lines
// are those of the setting objects, the first read's with its own spelling.
#include "vdi/framework/class_creators.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

constexpr trace_style display_style = [] {
  trace_style s = calls_style;
  s.first_read = "{class}::FinalConstruct() m_pServiceProvider->{export}() : faied 0x%08x";
  return s;
}();

class CVTSPDisplaySupportInfo final : public descriptor<CVTSPDisplaySupportInfo, IVTSPDisplaySupportInfo> {
 public:
  using coclass = idl::VTSPDisplaySupportInfo;
  static constexpr const char* class_name = "CVTSPDisplaySupportInfo";
  static constexpr const RecordLayout& layout = vtsp::vdi::kDisplaySupportInfo;
  static constexpr const trace_style& style = display_style;
};

}  // namespace

HRESULT CreateDisplaySupportInfo(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPDisplaySupportInfo>(outer, riid, ppv);
}

}  // namespace vt::vdi
