// CVTSPSecuritySetting: PIN lock and PIN authentication. The PIN bytes are no
// property: ChangePINCode is the only way in, and no PIN is ever traced.
#include <algorithm>
#include <string>

#include "foundation/result_codes.h"
#include "foundation/text.h"
#include "vdi/framework/class_creators.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

// Stages the PIN lock and authentication options by table rules and changes the PIN through
// ChangePINCode. That method converts both texts, compares the old one with the PIN in the device
// record and writes the new one to the pending record. Each refusal goes through refuse, which
// traces a fixed name and returns the code.
constexpr std::size_t kPinDigits = 4;

// Clears the PIN texts on every way out.
struct wipe_on_exit {
  std::string& a;
  std::string& b;
  ~wipe_on_exit() {
    for (std::string* s : {&a, &b}) {
      // The volatile pointer keeps the compiler from dropping writes to strings that are about to
      // be destroyed.
      volatile char* p = s->data();
      for (std::size_t i = 0; i < s->size(); ++i) p[i] = 0;
    }
  }
};

class CVTSPSecuritySetting final : public setting<CVTSPSecuritySetting, IVTSPSecuritySetting2> {
 public:
  using coclass = idl::VTSPSecuritySetting;
  static constexpr const char* class_name = "CVTSPSecuritySetting";
  static constexpr const RecordLayout& layout = vtsp::vdi::kSecuritySetting;
  static constexpr auto capabilities = reads(vtsp::vdi::kRecordCoreInfo);
  static constexpr const trace_style& style = colon_style;

  static constexpr property properties[] = {
      {"PINCodeLockSetting", lim(0, 1)},
      {"AuthenticationLockSetting", lim(0, 1)},
      {"SupportPINAuthentication", lim(0, 1)},
      {"PINAuthenticationTiming", lim_ex2(cap("SupportPINPermissionTiming"), 2)},
      {"PINAuthenticationPermissionCount", any_value()},
      {"EnableUINUnlock", lim(0, 1)},
  };

  HRESULT on(method<"ChangePINCode">, BSTR OldPIN, BSTR NewPIN) {
    std::string next, old;
    // Declared after the strings, so it is destroyed before them and still finds their buffers
    // alive, on early returns too.
    const wipe_on_exit wipe{next, old};
    if (FAILED(VtBstrToAnsi(NewPIN, &next)) || next.size() != kPinDigits) return refuse(E_INVALIDARG, "E_INVALIDARG");
    if (FAILED(VtBstrToAnsi(OldPIN, &old))) return refuse(E_INVALIDARG, "E_INVALIDARG");
    const std::span<const BYTE> stored = device().bytes(field<"PINCode">());
    // The stored PIN ends at the first zero byte or at the end of the field. If the first byte is
    // zero the length is 0, and only an empty old PIN matches.
    const std::size_t stored_length = std::find(stored.begin(), stored.end(), 0) - stored.begin();
    // The lengths are compared first, so std::equal cannot run past the stored bytes.
    if (old.size() != stored_length || !std::equal(old.begin(), old.end(), stored.begin()))
      return refuse(E_BAD_ID, "E_BAD_ID");
    // Digits are checked after the old PIN, so a wrong old PIN gives E_BAD_ID even when the new
    // one has letters.
    if (!std::all_of(next.begin(), next.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return refuse(E_INVALIDARG, "E_INVALIDARG");
    const std::span<BYTE> pin = pending().bytes(field<"PINCode">());
    // The field is zeroed first so that no bytes of a longer earlier PIN remain after the four new
    // digits.
    std::fill(pin.begin(), pin.end(), 0);
    std::copy(next.begin(), next.end(), pin.begin());
    return S_OK;
  }

 private:
  HRESULT refuse(HRESULT hr, const char* name) {
    const std::string line = std::string("{class}::ChangePINCode : ") + name;
    trace(line.c_str(), {}, hr);
    return hr;
  }
};

}  // namespace

HRESULT CreateSecuritySetting(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPSecuritySetting>(outer, riid, ppv);
}

}  // namespace vt::vdi
