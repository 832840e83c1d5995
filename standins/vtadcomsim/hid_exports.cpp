// The button exports (VTSP_HID_) and the accelerator registration
// (VTSP_LVM_SetAcceleratorCallback) of the virtual recorder. A registration
// belongs to this process and one device: the device's button or accelerator
// events, raised by any process (`vtsp sim press`, `event`, `accelerator`), reach
// it on the plug-in's event thread, in the order they were raised. A newer
// registration replaces the device's older one; detaching the device and
// VTSP_Terminate end them.
#include "standins/vtadcomsim/simulator.h"

using vtsim::Device;
using vtsim::Simulator;

namespace {

template <typename F>
int32_t WithGroup(const char* exportName, uint32_t h, uint32_t supportBit, F&& f) noexcept {
  try {
    return Simulator::Instance().Call(h, {exportName, 0}, [&](Device& d) -> int32_t {
      if ((d.profile().support & supportBit) == 0) return VTSIM_E_NOT_SUPPORTED;
      return f(d);
    });
  } catch (...) {
    return VTSIM_E_FAIL;
  }
}

}  // namespace

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_HID_GetButtonType(uint32_t h, uint32_t* value) {
  return WithGroup(__func__, h, VTSP_SUPPORT_BUTTONS, [&](Device& d) {
    if (!value) return VTSIM_E_POINTER;
    *value = d.profile().buttonType;
    return VTSIM_S_OK;
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_HID_EnableButtonNotification(uint32_t h, VTSP_BUTTON_NOTIFY_RECORD* record) {
  return WithGroup(__func__, h, VTSP_SUPPORT_BUTTONS, [&](Device& d) {
    if (!record || !record->pfnCallback) return VTSIM_E_POINTER;
    if (record->dwSize != VTSP_BUTTON_NOTIFY_RECORD_SIZE) return VTSIM_E_INVALIDARG;
    Simulator::Instance().SetButtonTargetLocked(d.handle(), record);
    return VTSIM_S_OK;
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_HID_DisableButtonNotification(uint32_t h) {
  return WithGroup(__func__, h, VTSP_SUPPORT_BUTTONS, [&](Device& d) {
    Simulator::Instance().SetButtonTargetLocked(d.handle(), nullptr);
    return VTSIM_S_OK;
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_LVM_SetAcceleratorCallback(uint32_t h, VTSP_ACCELERATOR_RECORD* record) {
  return WithGroup(__func__, h, VTSP_SUPPORT_MICROPHONE_CONFIGURATION, [&](Device& d) {
    if (!record) return VTSIM_E_POINTER;
    if (record->dwSize != VTSP_ACCELERATOR_RECORD_SIZE) return VTSIM_E_INVALIDARG;
    if (!record->pfnCallback && !record->pContext) {  // the unregister record
      Simulator::Instance().SetAcceleratorTargetLocked(d.handle(), nullptr);
      return VTSIM_S_OK;
    }
    if (!record->pfnCallback) return VTSIM_E_POINTER;
    Simulator::Instance().SetAcceleratorTargetLocked(d.handle(), record);
    return VTSIM_S_OK;
  });
}
