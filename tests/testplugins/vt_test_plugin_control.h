// The control interface of the scriptable test plug-ins.
//
// A test plug-in is a device plug-in module (vtsp_plugin.h) whose behaviour a test
// sets per export. Besides its VTSP_ exports every test plug-in module exports
//
//     vttest::PluginControl* VtTestPluginControl(void);
//
// which returns the module's one control object (state is per loaded module, so
// two copies of a module file at two paths are two independent plug-ins). Tests
// reach it through vttest::TestPlugin (vt_test_plugin_host.h), which loads the
// module file itself; the component's own load of the same file then shares the
// same module and state.
//
// Module variants (built into tests/testplugins/ of the build tree, never installed):
//   vtadcom_test_full          every export; the internal-device export
//                              "GetInternalDeviceInfo" at ordinal 6
//   vtadcom_test_required      only the four required exports
//   vtadcom_test_noterminate   every export except VTSP_Terminate
//   vtadcom_test_ordinal7      every export; "GetInternalDeviceInfo" exported by
//                              that name at ordinal 7, nothing at ordinal 6
//   vtadcom_test_ordinal6      every export; the internal-device export at
//                              ordinal 6 under another name ("VtInternalDevice")
//   vtadcom_test_sparsevdi     every export except VTSP_VDI_PlaybackSupportInfo,
//                              VTSP_VDI_GetIconHandle, VTSP_VDI_GetIconData and
//                              VTSP_VDI_GetVoiceGuidanceFile
//
// Default behaviour (after load or Reset):
//   - no devices, no internal device; every export answers 0 (success);
//   - VTSP_PrepareDeviceEnumration restarts the device listing; VTSP_EnumDeviceInfo
//     hands out the present devices in the order they were added, then answers
//     kEndOfList; VTSP_GetDeviceInfo fills the record of a present device;
//     the internal-device export fills the internal device's record, or answers
//     kEndOfList without one;
//   - a per-device export for a handle that is neither a present device nor the
//     internal device answers kNoDevice;
//   - getters answer what the test stored with SetValue / SetText / SetRecord
//     (0, empty text, record left untouched when nothing was stored); a simple
//     setter ("_SetX") stores its value for the matching getter ("_GetX"), so a
//     value written by the component can be read back;
//   - VDI exports: VDI_MODE_GET copies the stored record into the caller's (at most
//     the caller's dwSize bytes); VDI_MODE_SET stores the caller's record;
//     VDI_MODE_FLUSH stores it and copies it back; refresh and reset, and a set or
//     flush with a null record, only answer;
//   - FD_ list exports copy at most `capacity` stored elements and report how many
//     (SetValue on the list export overrides the reported count);
//   - FD_ conversions run the progress script (SetProgressScript) on the calling
//     thread when they are given a callback, and stop when it answers stop;
//   - HID_EnableButtonNotification / LVM_SetAcceleratorCallback keep the
//     registration record for FireButton / FireAccelerator.
//
// Keys: exportName is the full export name ("VTSP_RH_GetManufacturer", or
// "GetInternalDeviceInfo" for the internal-device export whatever its symbol).
// handle kAnyHandle stores a value for every device; an exact handle wins.
// entry selects one of several values of an export: the VDI entry index, the folder
// number of DVR_GetFolderName, the kind of RH_GetSerialNumber, the colour of the
// LvRecLED exports, the button of the LVM button exports, the volume of
// STO_GetLogicalVolume; 0 elsewhere. index selects among several out-values of
// one call (STO_GetLogicalVolume's two values, LVM_GetFirmVersion's firmware (0)
// and sub-CPU (1) versions, VDI_GetVoiceGuidanceFile's flag (0), VDI_GetIconHandle's
// entry count (0) and icon handle (1)); 0 elsewhere.
//
// Threads: every method may be called from any thread. The module never holds its
// own lock while it calls the component back. Callbacks fired "on the plug-in's
// thread" run on a thread the module starts; with wait the method waits for it and
// returns the callback's result, else it returns 0 at once (WaitIdle joins all).
// Call WaitIdle before the module is unloaded.
#pragma once

#include <stdint.h>

#include "vtsp_plugin.h"

namespace vttest {

inline constexpr uint32_t kAnyHandle = 0xFFFFFFFFu;
// Answer of a per-device export for an unknown device (HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)).
inline constexpr int32_t kNoDevice = static_cast<int32_t>(0x8007048Fu);
// Answer of VTSP_EnumDeviceInfo after the last device and of the internal-device
// export without an internal device (HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS)).
inline constexpr int32_t kEndOfList = static_cast<int32_t>(0x80070103u);

// One recorded export call.
struct Call {
  char name[64];       // export name, e.g. "VTSP_DVR_SetDateAndTime"
  uint32_t sequence;   // 0, 1, 2 ... over all calls since load or Reset
  uint32_t handle;     // inner handle of a per-device export, else 0
  uint32_t argCount;   // number of entries of args
  uint64_t args[8];    // the other arguments in order: integers zero-extended,
                       // pointers as addresses (see the notes below)
  double real;         // the floating-point argument (VTSP_DVR_SetDateAndTime)
  bool hasReal;
  uint16_t text[2][260];  // UTF-16 text arguments (user IDs, folder names, paths), terminated
  uint64_t threadId;   // the calling thread (std::this_thread::get_id hashed)
  // Notes: VTSP_PrepareDeviceEnumration records the value its out-argument held
  // on entry as args[0]; VTSP_GetDeviceInfo records the record's dwSize on entry as
  // args[0] and 1 in args[1] when every other byte of the record was zero.
};

// A status or error report as the plug-in sends it.
struct Notification {
  bool error;          // error callback instead of status callback
  uint32_t code;
  uint32_t handle;
  uint32_t parameter;
  uint64_t text;       // status only: VTSP_PackText8(...) or 0
};

class PluginControl {
 public:
  // Back to the state of a freshly loaded module: default behaviour, no devices,
  // no stored values, results or hooks, no registered callbacks, empty call log.
  virtual void Reset() = 0;

  // ---- results -----------------------------------------------------------------
  // After `after` further calls that behave normally, every call of the export
  // answers result: a negative result without doing anything, a non-negative one
  // after doing its work. ClearResult restores normal answers.
  virtual void SetResult(const char* exportName, int32_t result, uint32_t after = 0) = 0;
  virtual void ClearResult(const char* exportName) = 0;

  // ---- devices -------------------------------------------------------------------
  // A present device: listed by VTSP_EnumDeviceInfo (in the order added) and known
  // to VTSP_GetDeviceInfo and every per-device export.
  virtual void AddDevice(const VTSP_DEVICE_INFO& record) = 0;
  // The device is gone: no longer listed, and its per-device exports answer kNoDevice.
  virtual void RemoveDevice(uint32_t handle) = 0;
  // The internal device (record null: none).
  virtual void SetInternalDevice(const VTSP_DEVICE_INFO* record) = 0;
  // AddDevice, then status VTSP_NOTIFY_DEVICE_ARRIVED for its handle on the
  // plug-in's thread.
  virtual int32_t ArriveDevice(const VTSP_DEVICE_INFO& record, uint32_t parameter, uint64_t text, bool wait) = 0;
  // RemoveDevice, then status VTSP_NOTIFY_DEVICE_REMOVED on the plug-in's thread.
  virtual int32_t DepartDevice(uint32_t handle, uint32_t parameter, bool wait) = 0;

  // ---- callbacks -------------------------------------------------------------------
  // Whether VTSP_Initialize registered callbacks (and VTSP_Terminate has not
  // dropped them), and the record it was given.
  virtual bool IsInitialized() = 0;
  virtual VTSP_INIT_RECORD InitRecord() = 0;
  // A report through the registered callback on the plug-in's thread. Without
  // registered callbacks nothing is called and the answer is kNoDevice.
  virtual int32_t Fire(const Notification& notification, bool wait) = 0;
  // The report is sent at the start of the next call of exportName, before the
  // export does its work: on the calling thread (ownThread false, synchronously),
  // or on a new plug-in thread that the export does not wait for.
  virtual void FireDuring(const char* exportName, const Notification& notification, bool ownThread) = 0;
  // The button callback registered for the device, with four values.
  virtual int32_t FireButton(uint32_t handle, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4, bool wait) = 0;
  // The accelerator callback registered for the device.
  virtual int32_t FireAccelerator(uint32_t handle, uint16_t p1, uint32_t p2, uint32_t p3, bool wait) = 0;
  // Joins every thread the module started.
  virtual void WaitIdle() = 0;
  // The button registration of the device as the component made it (false: none),
  // for a caller that calls the callback on a thread of its own (benchmarks).
  virtual bool ButtonRegistration(uint32_t handle, VTSP_BUTTON_NOTIFY_RECORD* record) = 0;

  // ---- values ----------------------------------------------------------------------
  virtual void SetValue(const char* exportName, uint32_t handle, uint32_t entry, uint32_t index, uint64_t value) = 0;
  virtual uint64_t GetValue(const char* exportName, uint32_t handle, uint32_t entry, uint32_t index) = 0;
  // Zero-terminated UTF-16 text.
  virtual void SetText(const char* exportName, uint32_t handle, uint32_t entry, const VTSP_WCHAR* text) = 0;
  // The stored text, terminated, cut to capacity characters; returns its full length.
  virtual uint32_t GetText(const char* exportName, uint32_t handle, uint32_t entry, VTSP_WCHAR* text,
                           uint32_t capacity) = 0;
  // Raw bytes: VDI records, LVM maps, FD dates and element lists, icon data, voice
  // guidance buffers; for LVM_GetUserID, the UTF-16 units copied into the caller's
  // buffer as they are (no terminator added), in place of the stored text.
  virtual void SetRecord(const char* exportName, uint32_t handle, uint32_t entry, const void* data,
                         uint32_t size) = 0;
  // Copies the stored bytes (at most capacity); returns the stored size, 0 when none.
  virtual uint32_t GetRecord(const char* exportName, uint32_t handle, uint32_t entry, void* data,
                             uint32_t capacity) = 0;

  // ---- progress --------------------------------------------------------------------
  // The values an FD_ conversion reports, each with limit.
  virtual void SetProgressScript(const uint64_t* values, uint32_t count, uint64_t limit) = 0;
  // The callback's answers during the last conversion (at most capacity); returns their number.
  virtual uint32_t ProgressAnswers(int32_t* answers, uint32_t capacity) = 0;

  // ---- call log --------------------------------------------------------------------
  // Whether calls are logged (on after load and Reset). Off, the log keeps what
  // it holds: for benchmarks, whose figures are the component's cost, not the log's.
  virtual void SetCallLog(bool on) = 0;
  // Calls of one export (exportName null: of all exports) since load or Reset.
  virtual uint32_t CallCount(const char* exportName) = 0;
  // The call with that sequence number.
  virtual bool GetCall(uint32_t sequence, Call* call) = 0;
  // The latest call of an export.
  virtual bool LastCall(const char* exportName, Call* call) = 0;

 protected:
  ~PluginControl() = default;
};

using ControlEntry = PluginControl* (*)();
inline constexpr const char* kControlEntryName = "VtTestPluginControl";

}  // namespace vttest
