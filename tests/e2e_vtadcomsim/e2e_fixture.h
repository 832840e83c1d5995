// The component with the virtual recorder as its only device plug-in, used as an
// application uses it: the module registers itself into the test's own registry
// (the Linux registry root setting), discovery is pointed at the folder that holds
// vtadcomsim, the plug-in plays copies of the bundled profiles with its state in
// the test's folder, and the root is created with CoCreateInstance. The test
// drives the devices through the plug-in's in-process control table
// (VtSimGetControl), which the component's instance of the plug-in serves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "recorder_values.h"
#include "server/com/object.h"
#include "plugins/include/vtsp_plugin.h"
#include "standins/vtadcomsim/vtadcomsim_control.h"
#include "tests/support/environment.h"
#include "tests/support/trace_log.h"

namespace vte2e {

namespace fs = std::filesystem;

inline constexpr ULONG kArrived = 1725, kRemoved = 1726, kChanged = 1729;
inline constexpr const char* kRecorderSerial = "DR7501042";
inline constexpr const char* kMicrophoneSerial = "LM500815";

// The client's sink: every call with the thread it came on. A hook runs first,
// on the delivering thread.
class Sink final : public vt::com::object<Sink, IVTSPDeviceNotification> {
 public:
  enum Kind { kNotify, kString, kError };
  struct Call {
    Kind kind;
    ULONG code, id, param;
    std::string text;
    std::thread::id thread;
    bool Same(const Call& o) const {
      return kind == o.kind && code == o.code && id == o.id && param == o.param && text == o.text;
    }
  };

  HRESULT STDMETHODCALLTYPE OnDeviceNotify(ULONG code, ULONG id, ULONG param) noexcept override {
    return Add({kNotify, code, id, param, {}, std::this_thread::get_id()});
  }
  HRESULT STDMETHODCALLTYPE OnDeviceNotifyString(ULONG code, ULONG id, BSTR text) noexcept override {
    return Add({kString, code, id, 0, Utf8(text), std::this_thread::get_id()});
  }
  HRESULT STDMETHODCALLTYPE OnDeviceErrorNotify(ULONG code, ULONG id, ULONG param) noexcept override {
    return Add({kError, code, id, param, {}, std::this_thread::get_id()});
  }

  std::function<void(const Call&)> hook;  // set before the sink is advised

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Waits until `count` calls have arrived.
  bool WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
  }

 private:
  HRESULT Add(Call call) {
    if (hook) hook(call);
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
    return S_OK;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

inline Sink::Call Notify(ULONG code, ULONG id, ULONG param) { return {Sink::kNotify, code, id, param, {}, {}}; }
inline Sink::Call NotifyText(ULONG code, ULONG id, std::string text) {
  return {Sink::kString, code, id, 0, std::move(text), {}};
}
inline Sink::Call Error(ULONG code, ULONG id, ULONG param) { return {Sink::kError, code, id, param, {}, {}}; }

inline std::ostream& operator<<(std::ostream& os, const Sink::Call& c) {
  static const char* kinds[] = {"Notify", "String", "Error"};
  return os << kinds[c.kind] << "(" << c.code << ", 0x" << std::hex << c.id << ", 0x" << c.param << std::dec
            << ", \"" << c.text << "\")";
}

inline void SetValue(const WCHAR* key, const WCHAR* name, const std::string& value) {
  vttest::SetString(key, name, VtFromUtf8(value));
}
inline void SetValue(const WCHAR* key, const WCHAR* name, DWORD value) { vttest::SetDword(key, name, value); }

template <class F>
F Export(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class E2eTest : public ::testing::Test, public vttest::TraceLogReader {
 protected:
  void SetUp() override {
    static std::mt19937_64 rng{std::random_device{}()};
    dir_ = fs::temp_directory_path() / ("vt-e2e-" + std::to_string(rng()));
    for (const char* sub : {"registry", "profiles", "state", "log"}) fs::create_directories(dir_ / sub);
    ::setenv("VTSP_REGISTRY_ROOT", (dir_ / "registry").c_str(), 1);
    for (const char* name : {"dr750-recorder.json", "lm50-microphone.json"})
      fs::copy_file(fs::path(VTSIM_PROFILES_DIR) / name, dir_ / "profiles" / name);

    // The component's log, for the record of what it saw.
    SetValue(W("Software\\Veltra\\ScribeDeskPro\\Logging"), W("OutputPath"), (dir_ / "log").string());
    SetValue(W("Software\\Veltra\\ScribeDeskPro\\Logging\\RecorderHub"), W("EnableLogging"), 1);
    // The virtual recorder is this user's only device plug-in.
    const WCHAR* hub = W("Software\\Veltra\\RecorderHub");
    SetValue(hub, W("CurrentUser"), 1);
    SetValue(hub, W("AutoSelect"), 0);
    SetValue(hub, W("PluginEnable"), 1);
    SetValue(hub, W("DefaultFile"), fs::path(VTSIM_MODULE_PATH).filename().string());
    SetValue(hub, W("PluginPath"), fs::path(VTSIM_MODULE_PATH).parent_path().string());
    // Its profiles and state in this test's folder (ControlPath: read by no current version).
    const WCHAR* sim = W("Software\\Veltra\\VirtualRecorder");
    SetValue(sim, W("ProfilePath"), (dir_ / "profiles").string());
    SetValue(sim, W("StatePath"), (dir_ / "state").string());
    SetValue(sim, W("ControlPath"), std::string());

    module_ = LoadLibraryW(VtFromUtf8(VT_MODULE_PATH).c_str());
    ASSERT_NE(module_, nullptr);
    auto registerServer = Export<HRESULT (*)()>(module_, "DllRegisterServer");
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
    comInitialized_ = true;
  }

  void TearDown() override {
    Disconnect();
    if (comInitialized_) CoUninitialize();
    if (module_) FreeLibrary(module_);
    ::unsetenv("VTSP_REGISTRY_ROOT");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Creates the root, advises the sink and reaches the plug-in instance the
  // component loaded.
  void Connect() {
    ASSERT_EQ(CreateRoot(root_), S_OK);
    ASSERT_EQ(vt::com::make(sink_), S_OK);
    sink_->hook = hook_;
    ASSERT_EQ(root_->Advise(sink_.get(), &cookie_), S_OK);
    sim_ = LoadLibraryW(VtFromUtf8(VTSIM_MODULE_PATH).c_str());
    ASSERT_NE(sim_, nullptr);
    auto get = Export<VTSIM_PFN_GetControl>(sim_, VTSIM_GET_CONTROL_EXPORT);
    ASSERT_NE(get, nullptr);
    control_ = get();
    ASSERT_NE(control_, nullptr);
    // Initialised by the component: it knows the bundled devices.
    ASSERT_EQ(control_->FindBySerial(kRecorderSerial, &recorderHandle_), VTSIM_S_OK);
    ASSERT_EQ(control_->FindBySerial(kMicrophoneSerial, &microphoneHandle_), VTSIM_S_OK);
  }

  // Releases the root: the component terminates and unloads the plug-in.
  void Disconnect() {
    if (root_ && control_) control_->WaitIdle(5000);
    if (root_ && cookie_) root_->UnAdvise(cookie_);
    cookie_ = 0;
    root_ = nullptr;
    control_ = nullptr;
    if (sim_) FreeLibrary(sim_);
    sim_ = nullptr;
  }

  // The bundled recorder's device-information hub.
  com_ptr<IVTSPVeltraDeviceInfo> RecorderHub() {
    com_ptr<IVTSPDevice> recorder = Device(0x201);
    com_ptr<IVTSPDVRConfiguration> config;
    com_ptr<IVTSPVeltraDeviceInfo> hub;
    if (!recorder) return hub;
    EXPECT_EQ(recorder->QueryFunctionInterface(IID_IVTSPDVRConfiguration, config.put_void()), S_OK);
    if (config) {
      EXPECT_EQ(config->QueryVeltraDeviceInfo(hub.put()), S_OK);
    }
    return hub;
  }

  com_ptr<IVTSPDevice> Device(ULONG id) {
    com_ptr<IVTSPDevice> device;
    EXPECT_EQ(root_->GetDevice(id, device.put()), S_OK) << std::hex << id;
    return device;
  }

  // Attaches a profile through the control table; fails the test on refusal.
  uint32_t Attach(const fs::path& profile) {
    uint32_t handle = 0;
    char message[512] = {};
    EXPECT_EQ(control_->Attach(profile.string().c_str(), &handle, message, sizeof message), VTSIM_S_OK) << message;
    return handle;
  }

  fs::path LogLocation() const override { return dir_ / "log"; }

  fs::path Profile(const char* name) const { return dir_ / "profiles" / name; }

  fs::path dir_;
  HMODULE module_ = nullptr;
  HMODULE sim_ = nullptr;
  bool comInitialized_ = false;
  com_ptr<IVTServiceProvider> root_;
  com_ptr<Sink> sink_;
  std::function<void(const Sink::Call&)> hook_;  // set before Connect
  ULONG cookie_ = 0;
  const VTSIM_CONTROL* control_ = nullptr;
  uint32_t recorderHandle_ = 0, microphoneHandle_ = 0;
};

}  // namespace vte2e
