// The gate plug-in (gate_plugin.cpp): a device plug-in with one device (inner
// handle kGateDevice, no support bits) whose VTSP_RH_GetManufacturer can be held
// inside the plug-in, so that a test can shut the component down while a call is
// in progress. It records whether VTSP_Terminate ever ran while a call was inside
// the plug-in.
#pragma once

#include <cstdint>

namespace vtgate {

inline constexpr uint32_t kGateDevice = 0x51;

class Control {
 public:
  // Back to the initial state (gate open, counters zero).
  virtual void Reset() = 0;
  // While closed, VTSP_RH_GetManufacturer waits inside the plug-in until Open.
  virtual void Close() = 0;
  virtual void Open() = 0;
  // Waits (at most ms milliseconds) until a call is waiting at the closed gate.
  virtual bool WaitUntilHeld(unsigned ms) = 0;
  virtual unsigned CallsInside() = 0;
  virtual unsigned TerminateCalls() = 0;
  virtual unsigned ManufacturerCalls() = 0;
  // The most calls that were inside the plug-in when VTSP_Terminate ran.
  virtual unsigned CallsInsideAtTerminate() = 0;

 protected:
  ~Control() = default;
};

using ControlEntry = Control* (*)();
inline constexpr const char* kControlEntryName = "VtGatePluginControl";

}  // namespace vtgate
