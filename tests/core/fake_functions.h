// The control interface of the fake function-object module (fake_functions.cpp).
//
// The module is an in-process server for the CLSIDs of the device's function
// objects (storage, buttons, recorder configuration, both microphone
// configurations, audio control). A test registers it in place of the component
// for those CLSIDs (InprocServer32), so that a device's function-object cache can
// be driven whichever of the real classes exist. Each fake implements its main
// interface; asked for one of the later interfaces of the same family it answers
// with itself (only IUnknown may be called through such a pointer), and records
// which interface was asked. The recorder-configuration fake hands out a fake hub
// whose QueryVDIInterface records the interface asked and answers with a fake
// basic general setting for IVTSPBasicGeneralSetting (E_NOINTERFACE otherwise).
//
// Classes are named by their main interface ("IVTSPStorageOperation").
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace vtfake {

class Control {
 public:
  // Forgets settings, counters and events (live objects stay counted).
  virtual void Reset() = 0;
  // The answer of the class object's CreateInstance (a failure creates nothing).
  virtual void SetCreateResult(const char* cls, HRESULT hr) = 0;
  // The answer of the class's DeviceInitialize.
  virtual void SetInitializeResult(const char* cls, HRESULT hr) = 0;
  // Whether the object answers QueryInterface for its main interface.
  virtual void SetOffersMainInterface(const char* cls, bool offers) = 0;

  virtual int Live(const char* cls) = 0;
  virtual int Created(const char* cls) = 0;
  // The argument of the latest DeviceInitialize.
  virtual ULONG* LastContext(const char* cls) = 0;
  // The latest later-family interface asked of the class's objects (GUID_NULL: none).
  virtual GUID LastFamilyQuery(const char* cls) = 0;

  // One ordered log of what the fakes saw: "Refresh hub",
  // "QueryVDIInterface {guid}", "Refresh IVTSPBasicGeneralSetting"; tests add
  // their own lines with Note.
  virtual void Note(const std::string& line) = 0;
  virtual std::vector<std::string> Events() = 0;

 protected:
  ~Control() = default;
};

using ControlEntry = Control* (*)();
inline constexpr const char* kControlEntryName = "VtFakeFunctionsControl";

}  // namespace vtfake
