// The virtual recorder's world as one process sees it: its configuration, the
// devices present (shared with every other process through the state folder,
// shared_state.h), the event thread and the change signal. One per loaded module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standins/vtadcomsim/device.h"
#include "standins/vtadcomsim/event_pump.h"
#include "standins/vtadcomsim/shared_state.h"
#include "standins/vtadcomsim/vtadcomsim_control.h"

namespace vtsim {

struct Config {
  std::filesystem::path profilePath;  // empty: no device at start
  std::filesystem::path stateRoot;
};

// Reads HKCU "Software\Veltra\VirtualRecorder" and the environment.
Config ReadConfig();

// The most events one burst (`press`, `event`, `accelerator` with --count) raises.
constexpr uint32_t kMaxBurst = 1000000;

// True when the plug-in exports a function of this name.
bool IsExportName(const std::string& name);

class Simulator {
 public:
  static Simulator& Instance();

  int32_t Initialize(const VTSP_INIT_RECORD* record);
  void Terminate();

  int32_t PrepareEnumeration(uint32_t* reserved);
  int32_t EnumNext(VTSP_DEVICE_INFO* info);
  int32_t GetDeviceInfo(uint32_t handle, VTSP_DEVICE_INFO* info);
  int32_t GetInternalDeviceInfo(VTSP_DEVICE_INFO* info);

  // Runs `f(Device&)` under the lock for an attached device (its state as the
  // last writer of any process left it); the result of f, or
  // VTSIM_E_NOT_INITIALIZED / VTSIM_E_NO_DEVICE.
  template <typename F>
  int32_t WithDevice(uint32_t handle, F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_) return VTSIM_E_NOT_INITIALIZED;
    Device* d = FindLocked(handle);
    return d ? f(*d) : VTSIM_E_NO_DEVICE;
  }

  // An export's call: as WithDevice, unless a failure asked for (`sim fail`)
  // matches it; that one is played out first (outside the lock), and decides the
  // result or lets the call go on.
  struct CallSite {
    const char* exportName;
    uint32_t mode;       // device-information mode; 0 for other exports
    int32_t entry = -1;  // entry exports: the entry number
  };
  template <typename F>
  int32_t Call(uint32_t handle, const CallSite& site, F&& f) {
    std::optional<Failure> failure;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!initialized_) return VTSIM_E_NOT_INITIALIZED;
      Device* d = FindLocked(handle);
      if (!d) return VTSIM_E_NO_DEVICE;
      failure = MatchFailureLocked(d->profile().serialFolder, site);
      if (!failure) return f(*d);
    }
    if (auto result = PlayFailure(handle, *failure)) return *result;
    return WithDevice(handle, f);
  }

  // Control
  int32_t Attach(const std::filesystem::path& profile, uint32_t* handle, std::string& message);
  int32_t Detach(uint32_t handle, std::string* serial = nullptr);
  int32_t FindBySerial(const std::string& serial, uint32_t* handle);
  int32_t Raise(Event event);
  // Raises `count` events like `first` at once, the third value counting up from
  // its value in `first` (button and accelerator events).
  int32_t RaiseBurst(const Event& first, uint32_t count);
  // This process's button and accelerator registrations of a device (null: end
  // it); the caller holds the lock (inside Call).
  void SetButtonTargetLocked(uint32_t handle, const VTSP_BUTTON_NOTIFY_RECORD* record) {
    pump_.SetButtonTarget(handle, record);
  }
  void SetAcceleratorTargetLocked(uint32_t handle, const VTSP_ACCELERATOR_RECORD* record) {
    pump_.SetAcceleratorTarget(handle, record);
  }
  std::string Command(const std::string& line);
  std::string FailCommand(const std::string& rest);
  // record DEVICE [options]: a new recording on the device's volume (record.cpp).
  std::string Record(const std::string& rest);
  // press DEVICE BUTTON [--release] [--count N], event DEVICE V1 V2 V3 V4 [--count N],
  // accelerator DEVICE P1 P2 P3 [--count N]
  std::string InputCommand(const std::string& verb, const std::string& rest);
  int32_t Describe(uint32_t handle, std::string& json);
  // Puts the card of a device in, takes it out, protects it or fills it (kCard*):
  // the status STO_GetCardStatus answers, in the device's state. Taken out, its
  // volume's folder holds kOfflineMarker, so that no file in it can be reached.
  int32_t SetCard(uint32_t handle, uint32_t status, std::string& message);
  int32_t Problems(std::vector<std::string>& out);
  int32_t WaitIdle(uint32_t timeoutMilliseconds);
  int32_t ControlPath(std::string& text);
  // Failures on demand, shared with every process (failures.json). Fail checks
  // the request and refuses one that could never match (message says why).
  int32_t Fail(Failure failure, std::string& message);
  // Empty serial: every device; *cleared (if given) receives how many were in force.
  int32_t ClearFailures(const std::string& serial, size_t* cleared = nullptr);
  std::vector<Failure> Failures();

  // The call log of the device-information exports ("calls.log" in the state
  // folder, kept while the file exists; `calls on` creates it, `calls off` removes
  // it): one line per call, in the order of the calls of every process.
  bool CallLogOn();
  std::filesystem::path CallsFile();
  const std::filesystem::path& CallsFileLocked();
  void LogCall(const std::string& line);
  std::string CallsCommand(const std::string& rest);

  // Records a problem (its text "FILE: FIELD: REASON"), writes it to the log
  // and raises the error report VTSIM_ERROR_PROFILE. The caller holds the lock
  // (WithDevice does).
  void ReportLocked(const std::string& text, uint32_t handle);

  ~Simulator();

 private:
  Simulator() = default;
  // Loads and attaches one profile; the caller holds the lock. On failure the
  // problem is reported and its text returned in `message`.
  int32_t AttachLocked(const std::filesystem::path& profile, bool atStart, uint32_t* handle, std::string& message);
  void LoadStartProfilesLocked();
  // The device named by a serial number, else by a handle written as a number.
  Device* ResolveLocked(const std::string& name);
  // The answer for a name ResolveLocked does not know: the devices there are.
  std::string NoDeviceLocked(const std::string& name) const;
  // The local device of `handle`, its state refreshed from its state file.
  Device* FindLocked(uint32_t handle);
  // Makes the local device of a present one; false (reported) when its profile
  // no longer loads.
  bool CreateDeviceLocked(const PresentDevice& present, Profile* loaded);
  // Applies what other processes wrote to the journal since the last look.
  void SyncLocked();
  // The presence set made from the start profiles; the caller holds the presence lock.
  Presence SeedLocked(const std::string& seed);
  std::string SeedOf() const;
  bool AppendLocked(const Event& event, const std::string& profile = std::string());
  std::optional<Failure> MatchFailureLocked(const std::string& serial, const CallSite& site);
  // Plays a failure out; the result of the call, or nullopt when it goes on.
  std::optional<int32_t> PlayFailure(uint32_t handle, const Failure& failure);
  fs::path StateRoot();
  void StopThreads();

  std::mutex mutex_;
  bool initialized_ = false;
  Config config_;
  std::map<uint32_t, std::unique_ptr<Device>> devices_;  // by handle (machine-wide, grow with each attach)
  uint32_t internal_ = 0;
  std::vector<uint32_t> enumeration_;
  size_t enumPosition_ = 0;
  std::vector<std::string> problems_;
  EventPump pump_;
  ChangeSignal signal_;
  std::string signalError_;
  JournalReader journal_;
  std::string origin_;  // this initialisation's mark in the journal
  std::vector<Failure> failures_;
  FileStamp failuresStamp_;
  std::filesystem::path callsFile_;  // CallsFile(); emptied by Initialize and Terminate
  ChangeCheck callsCheck_;  // when CallLogOn last looked for the log
  bool callsOn_ = false;
  ChangeCheck failuresCheck_;
  ChangeCounter counter_;  // the state folder's, opened at each initialisation

  // The presence lock, taken once however deeply nested (a second flock of the
  // same file in one process would wait for itself). Only under mutex_.
  class PresenceHold {
   public:
    explicit PresenceHold(Simulator& s);
    ~PresenceHold();

   private:
    Simulator& sim_;
  };
  int presenceHeld_ = 0;
  std::unique_ptr<FileLock> presenceLock_;
};

}  // namespace vtsim
