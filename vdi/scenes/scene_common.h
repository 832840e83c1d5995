// What the playback and recording scene objects share: the put of the selected
// scene, bounded by the number of scenes the recorder reports.
#pragma once

#include "vdi/framework/engine.h"

namespace vt::vdi {

// New value above the scene count of the device copy: range_line, E_INVALIDARG (this
// test comes first). Then SetVdiDataWithLim without limits on the pending copy: the
// pending value again S_OK, a pending 0xFA E_DEVICE_NOT_SUPPORTED (marker_line).
HRESULT put_selected_scene(engine& vdi, const Field& count, const Field& selected, BYTE value, const char* range_line,
                           const char* marker_line) noexcept;

}  // namespace vt::vdi
