/*
 * Bounds a scene number by the device copy's count, then writes it to the pending copy; the limits
 * 0 to 0xFF span every BYTE, so the count is the only range.
 */
#include "vdi/scenes/scene_common.h"

#include "vdi/framework/validation.h"

namespace vt::vdi {

HRESULT put_selected_scene(engine& vdi, const Field& count, const Field& selected, BYTE value, const char* range_line,
                           const char* marker_line) noexcept {
  if (value > vdi.device().get(count)) {
    vdi.trace(range_line, {}, E_INVALIDARG);
    return E_INVALIDARG;
  }
  const HRESULT hr = SetVdiDataWithLim(vdi.pending(), selected, value, 0, 0xFF);
  if (FAILED(hr)) vdi.trace(marker_line, {}, hr);
  return hr;
}

}  // namespace vt::vdi
