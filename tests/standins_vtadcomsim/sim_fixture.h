// Loads the virtual recorder plug-in the way the component does (LoadLibraryW,
// GetProcAddress by name and by ordinal), points its registry configuration at a
// folder of the test's own, and records the callbacks it makes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "plugins/include/vtsp_plugin.h"
#include "standins/vtadcomsim/vtadcomsim_control.h"

namespace simtest {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The exports the suites call directly, each as VTSP_PFN_<name>.
#define SIMTEST_EXPORTS(X)                                                                                    \
  X(Initialize) X(Terminate) X(PrepareDeviceEnumration) X(EnumDeviceInfo) X(GetDeviceInfo) X(ChangeMode)       \
  X(RH_GetManufacturer) X(RH_GetProduct) X(RH_GetVendorID) X(RH_GetProductID) X(RH_GetVersion) X(RH_GetStatus) \
  X(RH_GetMode) X(RH_GetSupportMode) X(RH_GetDeviceType) X(RH_GetSerialNumber) X(STO_GetMaxVolumeNum)          \
  X(STO_GetSupportFormat) X(STO_GetCardStatus) X(STO_GetLogicalVolume) X(DVR_GetUserID) X(DVR_GetSerialID)     \
  X(DVR_SetUserID) X(DVR_GetFolderName) X(DVR_SetFolderName) X(DVR_SetDateAndTime) X(DVR_SetJobNumber)         \
  X(DVR_GetJobNumber) X(DVR_GetContrastOffset) X(DVR_SetDownloadProgress) X(DVR_SetContrastOffset)             \
  X(VDI_GetVeltraDeviceInfoVersion) X(VDI_VeltraDeviceInfo)

struct Api {
#define SIMTEST_MEMBER(name) VTSP_PFN_##name name = nullptr;
  SIMTEST_EXPORTS(SIMTEST_MEMBER)
#undef SIMTEST_MEMBER
  VTSP_PFN_GetInternalDeviceInfo InternalDeviceInfo = nullptr;  // ordinal 6
  const VTSIM_CONTROL* control = nullptr;
};

struct Recorded {
  bool error;
  uint32_t code, handle, parameter;
  uint64_t text;
  std::thread::id thread;
};

// The callbacks of VTSP_Initialize; every call is kept.
class Callbacks {
 public:
  VTSP_INIT_RECORD Record();
  std::vector<Recorded> Calls();
  // Waits until at least `count` calls arrived.
  bool WaitFor(size_t count, int milliseconds = 5000);
  // Runs inside the status callback, on the plug-in's thread (before it is recorded).
  std::function<void(const Recorded&)> onStatus;

 private:
  static VTSP_RESULT VTSP_CALL Status(void* context, uint32_t code, uint32_t h, uint32_t parameter, uint64_t text);
  static VTSP_RESULT VTSP_CALL Error(void* context, uint32_t code, uint32_t h, uint32_t parameter);
  void Add(const Recorded& r);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Recorded> calls_;
};

// An export of `module` as its function type (null when missing).
template <typename F>
F ProcAs(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// A text of the plug-in as UTF-8.
std::string Utf8(const VTSP_WCHAR* text);
// A UTF-8 text as the plug-in takes it: UTF-16 units with a terminator.
std::vector<VTSP_WCHAR> T(const std::string& s);
std::u16string U16(const std::string& utf8);

// The bundled profiles.
fs::path BundledProfiles();
fs::path RecorderProfile();
fs::path MicrophoneProfile();

// A minimal valid profile of a recorder with recorder configuration and storage.
Json SmallRecorder(const std::string& serial);
// Writes a profile document (or raw text) to `file`.
void WriteText(const fs::path& file, const std::string& text);

// Sets HKCU "Software\Veltra\VirtualRecorder" values (null: delete the value).
void SetRegistryValue(const WCHAR* name, const std::string* value);

// One test's plug-in: its own profile and state locations, the loaded
// module and the recorded callbacks.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Points the configuration at `profilePath` (folder or file; empty: none).
  void Configure(const fs::path& profilePath);
  void Load();
  void Unload();
  // Load + VTSP_Initialize (which must succeed).
  void Start();
  // VTSP_Terminate + Unload.
  void Stop();

  // The inner handles VTSP_EnumDeviceInfo lists, in its order.
  std::vector<VTSP_DEVICE_INFO> Enumerate();
  uint32_t HandleOf(const std::string& serial);
  // Attaches a profile file through the control table; fails the test on error.
  uint32_t Attach(const fs::path& profile);
  std::string Problems();
  Json StateOf(uint32_t h);
  void WaitIdle() { ASSERT_EQ(api_.control->WaitIdle(5000), VTSIM_S_OK); }

  std::string ReadU16(VTSP_PFN_RH_GetManufacturer getter, uint32_t h);

  fs::path dir_;         // this test's folder
  fs::path stateRoot_;   // StatePath
  HMODULE module_ = nullptr;
  Api api_;
  Callbacks callbacks_;
  bool initialized_ = false;
};

}  // namespace simtest
