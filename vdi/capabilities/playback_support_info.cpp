// CVTSPPlaybackSupportInfo: the playback capability record, read-only.
#include "vdi/framework/class_creators.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

// descriptor takes this class as its own template argument and gets the coclass, name, layout and
// trace style from the constants below. Only the indexed arbitration property is written by hand.
class CVTSPPlaybackSupportInfo final : public descriptor<CVTSPPlaybackSupportInfo, IVTSPPlaybackSupportInfo2> {
 public:
  using coclass = idl::VTSPPlaybackSupportInfo;
  static constexpr const char* class_name = "CVTSPPlaybackSupportInfo";
  static constexpr const RecordLayout& layout = vtsp::vdi::kPlaybackSupportInfo;
  static constexpr const trace_style& style = colon_style;

  // One byte of the eight-byte arbitration table.
  HRESULT on(method<"get_PlayOptionArbiterInfo"> m, ULONG IndexNo, BYTE* pVal) {
    VT_TRACE_AS(m.text);
    constexpr const Field& table = field<"PlayOptionArbiterInfo">();
    // The bound is the field's own width, so for eight bytes 0 to 7 pass and 8 is refused. This
    // test runs before the null check, so a bad index with a null pVal gives E_INVALIDARG.
    if (IndexNo >= table.width) {
      VT_TRACE_LINE(": E_INVALIDARG IndexNo 0x%08x", static_cast<unsigned>(IndexNo));
      return E_INVALIDARG;
    }
    if (pVal == nullptr) return E_POINTER;
    *pVal = device().bytes(table)[IndexNo];
    return S_OK;
  }
};

}  // namespace

HRESULT CreatePlaybackSupportInfo(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPPlaybackSupportInfo>(outer, riid, ppv);
}

}  // namespace vt::vdi
