// The world the benchmarks run in: a temporary registry with the component
// registered, the device plug-ins chosen there, and the objects a client holds.
//
// Two plug-ins stand behind the component:
//   - the virtual recorder (vtadcomsim) with the bundled DR-750 profile: the device
//     whose getters, late binding and hub the benchmarks measure (its exports are
//     light: a lock and a lookup);
//   - the scriptable test plug-in (vtadcom_test_full): any number of devices for
//     root creation, and the status callback the component registered, which the
//     notification benchmark calls from a thread of its own exactly as a plug-in's
//     thread does.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/win32.h"
#include "plugins/include/vtsp_plugin.h"
#include "server/com/com_ptr.h"
#include "server/interfaces/vtadsp.h"
#include "vt_test_plugin_host.h"

namespace vtbench {

namespace fs = std::filesystem;
using vt::com::com_ptr;

[[noreturn]] inline void Die(const char* what, HRESULT hr = S_OK) {
  std::fprintf(stderr, "bench: %s (0x%08x)\n", what, static_cast<unsigned>(hr));
  std::exit(2);
}
inline void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) Die(what, hr);
}

inline void SetDword(HKEY root, const WCHAR* key, const WCHAR* name, DWORD value) {
  HKEY h = nullptr;
  if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
    Die("registry key");
  RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(h);
}
inline void SetString(HKEY root, const WCHAR* key, const WCHAR* name, const std::string& utf8) {
  const VtString value = VtFromUtf8(utf8);
  HKEY h = nullptr;
  if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
    Die("registry key");
  RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(h);
}

template <class Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

inline const std::string kSuffix = VtToUtf8(VT_MODULE_SUFFIX);
constexpr DISPID kRevisionDispId = 6;  // IVTServiceProvider::Revision
inline const WCHAR* const kHubKey = W("Software\\Veltra\\RecorderHub");

// One process-wide environment (the registry and COM are process-wide).
class Environment {
 public:
  static Environment& Get() {
    static Environment env;
    return env;
  }

  // Root objects created from now on load only the test plug-in.
  void UseTestPlugin() {
    SetString(HKEY_LOCAL_MACHINE, kHubKey, W("PluginPath"), VtToUtf8(vttest::TestPluginFolder()));
    SetDword(HKEY_LOCAL_MACHINE, kHubKey, W("PluginEnable"), 1);
  }
  // Root objects created from now on load the virtual recorder and the test plug-in.
  void UseBothPlugins() {
    SetString(HKEY_LOCAL_MACHINE, kHubKey, W("PluginPath"), (m_root / "plugins").string());
    SetDword(HKEY_LOCAL_MACHINE, kHubKey, W("PluginEnable"), 0);
  }

  vttest::PluginControl& TestPlugin() { return **m_testPlugin; }
  HMODULE Simulator() const { return m_simulator; }

  com_ptr<IVTServiceProvider> CreateRoot() {
    com_ptr<IVTServiceProvider> root;
    Check(CoCreateInstance(CLSID_VTServiceProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IVTServiceProvider,
                           root.put_void()),
          "creating the root object");
    return root;
  }

 private:
  Environment() {
    std::string pattern = (fs::temp_directory_path() / "vt-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) Die("temporary folder");
    m_root = pattern;
    fs::create_directories(m_root / "registry");
    fs::create_directories(m_root / "plugins");
    fs::create_directories(m_root / "state");
    fs::create_directories(m_root / "documents");
    setenv("VTSP_REGISTRY_ROOT", (m_root / "registry").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (m_root / "documents").c_str(), 1);
    setenv("VTSP_REMOTE_SESSION", "0", 1);

    const fs::path sim = fs::path(VT_BENCH_SIM_DIR) / ("vtadcomsim" + kSuffix);
    fs::create_symlink(sim, m_root / "plugins" / ("vtadcomsim" + kSuffix));
    fs::create_symlink(VtToUtf8(vttest::TestPluginPath("vtadcom_test_full")),
                       m_root / "plugins" / ("vtadcom_test_full" + kSuffix));
    SetDword(HKEY_LOCAL_MACHINE, kHubKey, W("AutoSelect"), 0);
    SetString(HKEY_LOCAL_MACHINE, kHubKey, W("DefaultFile"), "vtadcom_test_full" + kSuffix);
    const WCHAR* simKey = W("Software\\Veltra\\VirtualRecorder");
    SetString(HKEY_CURRENT_USER, simKey, W("ProfilePath"), VT_BENCH_SIM_PROFILE);
    SetString(HKEY_CURRENT_USER, simKey, W("StatePath"), (m_root / "state").string());
    SetString(HKEY_CURRENT_USER, simKey, W("ControlPath"), "");
    UseTestPlugin();

    m_testPlugin = std::make_unique<vttest::TestPlugin>(vttest::TestPluginPath("vtadcom_test_full"));
    if (!*m_testPlugin) Die("loading the test plug-in");
    m_simulator = LoadLibraryW(VtFromUtf8(sim.string()).c_str());
    if (!m_simulator) Die("loading the virtual recorder");

    Check(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "CoInitializeEx");
    m_module = LoadLibraryW(VtFromUtf8(VT_BENCH_MODULE_PATH).c_str());
    if (!m_module) Die("loading the component");
    auto reg = Export<HRESULT (*)()>(m_module, "DllRegisterServer");
    if (!reg) Die("DllRegisterServer missing");
    Check(reg(), "DllRegisterServer");
  }
  ~Environment() {
    m_testPlugin.reset();
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }

  fs::path m_root;
  HMODULE m_module = nullptr;
  HMODULE m_simulator = nullptr;
  std::unique_ptr<vttest::TestPlugin> m_testPlugin;
};

// A client session with both plug-ins: the root, the virtual recorder's device
// (found by its vendor ID), and the test plug-in's device 1.
struct Session {
  com_ptr<IVTServiceProvider> root;
  com_ptr<IVTSPDevice> recorder;  // the virtual recorder's DR-750
  com_ptr<IVTSPDevice> testDevice;
  uint32_t recorderInner = 0;
  VTSP_INIT_RECORD callbacks{};  // what the component registered with the test plug-in

  static constexpr ULONG kRecorderVendor = 0x2B1A;  // of the bundled profile
  static constexpr uint32_t kTestDevice = 1;        // the test plug-in's device: it has buttons

  Session() {
    Environment& env = Environment::Get();
    env.TestPlugin().Reset();
    env.TestPlugin().AddDevice(vttest::DeviceRecord(kTestDevice, VTSP_SUPPORT_BUTTONS));
    env.TestPlugin().SetCallLog(false);
    env.UseBothPlugins();
    root = env.CreateRoot();
    env.UseTestPlugin();
    com_ptr<IVTSPEnumDevice> devices;
    Check(root->EnumDevices(devices.put()), "EnumDevices");
    for (;;) {
      com_ptr<IVTSPDevice> device;
      if (FAILED(devices->Next(device.put()))) break;
      ULONG vendor = 0;
      device->get_VenderID(&vendor);
      if (vendor == kRecorderVendor)
        recorder = device;
      else
        testDevice = device;
    }
    if (!recorder || !testDevice) Die("the session lacks a device");
    ULONG inner = 0;
    Check(recorder->get_InnerHandle(&inner), "get_InnerHandle");
    recorderInner = inner;
    callbacks = env.TestPlugin().InitRecord();
    if (!callbacks.pfnStatus) Die("no status callback registered");
  }
};

// The recorder's configuration object bound to its device context, as the device
// creates it: creating it creates the hub, which creates every device-information
// object, each reading its records. Returns the object (released by the caller).
inline com_ptr<IVTSPDVRConfiguration> CreateConfiguration(IVTSPDevice* device) {
  ULONG* context = nullptr;
  Check(device->GetServiceProviderCtrl(&context), "GetServiceProviderCtrl");
  com_ptr<IVTSPDVRConfiguration> config;
  Check(CoCreateInstance(CLSID_VTSPDVRConfiguration, nullptr, CLSCTX_INPROC_SERVER, IID_IVTSPDVRConfiguration,
                         config.put_void()),
        "creating the recorder configuration");
  Check(config->DeviceInitialize(context), "DeviceInitialize");
  return config;
}

}  // namespace vtbench
