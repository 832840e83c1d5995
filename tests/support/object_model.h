// Walks of the public object model that suites and their helper programs share:
// a device by serial number, the device-information hub of a recorder
// configuration and the VDI objects behind the hub.
// Only the interfaces a client sees; no test framework, so that a probe program
// can use it too.
#pragma once

#include <string_view>

#include "platform/holders.h"
#include "platform/win32.h"
#include "server/com/com_ptr.h"
#include "server/interfaces/vtadsp.h"

namespace vttest {

// The listed device whose serial number is `serial` (UTF-8); empty when none is.
inline vt::com::com_ptr<IVTSPDevice> DeviceBySerial(IVTServiceProvider* root, std::string_view serial) {
  vt::com::com_ptr<IVTSPEnumDevice> walk;
  if (!root || FAILED(root->EnumDevices(walk.put()))) return {};
  walk->Reset();
  ULONG count = 0;
  walk->get_DeviceCount(&count);
  for (ULONG i = 0; i < count; ++i) {
    vt::com::com_ptr<IVTSPDevice> device;
    if (walk->Next(device.put()) != S_OK || !device) break;
    vt::unique_bstr text;
    if (device->get_SerialNumber(text.put()) == S_OK && VtToUtf8(text.view()) == serial) return device;
  }
  return {};
}

// The hub through QueryVeltraDeviceInfoEx, as IVTSPVeltraDeviceInfo2; empty when
// there is none.
inline vt::com::com_ptr<IVTSPVeltraDeviceInfo2> HubOf(IVTSPDVRConfiguration2* configuration) {
  vt::com::com_ptr<IVTSPVeltraDeviceInfo2> hub;
  if (configuration) configuration->QueryVeltraDeviceInfoEx(IID_IVTSPVeltraDeviceInfo2, hub.put_void());
  return hub;
}

// A VDI object through the hub (QueryVDIInterface); empty when absent.
template <class I>
vt::com::com_ptr<I> VdiObject(IVTSPVeltraDeviceInfo* hub) {
  vt::com::com_ptr<I> object;
  if (hub) hub->QueryVDIInterface(vt::com::iid_of<I>, object.put_void());
  return object;
}

}  // namespace vttest
