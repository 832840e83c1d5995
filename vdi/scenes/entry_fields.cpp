/*
 * Puts one value into an entry's pending record, integers through the routine their rule kind
 * selects and text as ANSI bytes, and leaves tracing of failures to the calling template.
 */
#include "vdi/scenes/entry_fields.h"

#include <algorithm>
#include <string>

#include "foundation/text.h"
#include "vdi/framework/validation.h"

namespace vt::vdi {

HRESULT apply_entry_rule(record& pending, const Field& field, const entry_rule& r, uint32_t value,
                         const char** routine) noexcept {
  switch (r.kind) {
    case rule_kind::lim:
      *routine = "SetVdiDataWithLim";
      return SetVdiDataWithLim(pending, field, value, r.lower, r.upper);
    case rule_kind::lim_ex: {
      *routine = "SetVdiDataWithLimEx";
      const format_list list = RecordingFormatList(r.lower);
      return SetVdiDataWithLimEx(pending, field, value, list.view());
    }
    case rule_kind::lim_ex2:
      *routine = "SetVdiDataWithLimEx2";
      // Bit v of the mask in lower admits value v: put_EuphonySetting turns support 5 into mask
      // 11, admitting 0, 1 and 3.
      return SetVdiDataWithLimEx2(pending, field, value, r.lower, r.bits);
    case rule_kind::any:
      pending.set(field, value);
      return S_OK;
    default:
      return E_NOTIMPL;  // not an integer rule; the class template refuses such rows
  }
}

HRESULT put_entry_text(record& pending, const Field& field, uint32_t limit, BSTR value) noexcept {
  std::string ansi;
  const HRESULT hr = VtBstrToAnsi(value, &ansi);  // the calling thread's ANSI code page
  if (FAILED(hr)) return hr;
  // A field 9 bytes wide takes 8 at most, keeping its zero; refusing before the fill leaves the
  // pending text intact.
  if (ansi.size() > limit || ansi.size() >= field.width) return E_INVALIDARG;
  const std::span<BYTE> bytes = pending.bytes(field);
  // Without this, XYZ written over ABCDEFGH would read XYZDEFGH.
  std::fill(bytes.begin(), bytes.end(), BYTE{0});
  std::copy(ansi.begin(), ansi.end(), bytes.begin());
  return S_OK;
}

}  // namespace vt::vdi
