// The virtual recorder's world: its configuration, the attached devices, the
// event thread and the control channel. One per loaded module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standins/vtadcomsim/control_channel.h"
#include "standins/vtadcomsim/device.h"
#include "standins/vtadcomsim/event_pump.h"
#include "standins/vtadcomsim/vtadcomsim_control.h"

namespace vtsim {

struct Config {
  std::filesystem::path profilePath;  // empty: no device at start
  std::filesystem::path stateRoot;
  bool controlEnabled = true;
  std::string controlPath;  // empty: the platform's default
};

// Reads HKCU "Software\Veltra\VirtualRecorder" and the environment.
Config ReadConfig();

class Simulator {
 public:
  static Simulator& Instance();

  int32_t Initialize(const VTSP_INIT_RECORD* record);
  void Terminate();

  int32_t PrepareEnumeration(uint32_t* reserved);
  int32_t EnumNext(VTSP_DEVICE_INFO* info);
  int32_t GetDeviceInfo(uint32_t handle, VTSP_DEVICE_INFO* info);
  int32_t GetInternalDeviceInfo(VTSP_DEVICE_INFO* info);

  // Runs `f(Device&)` under the lock for an attached device; the result of f, or
  // VTSIM_E_NOT_INITIALIZED / VTSIM_E_NO_DEVICE.
  template <typename F>
  int32_t WithDevice(uint32_t handle, F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_) return VTSIM_E_NOT_INITIALIZED;
    auto it = devices_.find(handle);
    if (it == devices_.end()) return VTSIM_E_NO_DEVICE;
    return f(*it->second);
  }

  // Control
  int32_t Attach(const std::filesystem::path& profile, uint32_t* handle, std::string& message);
  int32_t Detach(uint32_t handle, std::string* serial = nullptr);
  int32_t FindBySerial(const std::string& serial, uint32_t* handle);
  int32_t Raise(Event event);
  std::string Command(const std::string& line);
  int32_t Describe(uint32_t handle, std::string& json);
  int32_t Problems(std::vector<std::string>& out);
  int32_t WaitIdle(uint32_t timeoutMilliseconds);
  int32_t ControlPath(std::string& text);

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
  void StopThreads();

  std::mutex mutex_;
  bool initialized_ = false;
  Config config_;
  std::map<uint32_t, std::unique_ptr<Device>> devices_;  // by handle; handles grow with each attach
  uint32_t internal_ = 0;
  uint32_t nextHandle_ = 1;
  std::vector<uint32_t> enumeration_;
  size_t enumPosition_ = 0;
  std::vector<std::string> problems_;
  EventPump pump_;
  std::unique_ptr<ControlChannel> channel_;
  std::string channelError_;
};

}  // namespace vtsim
