// Helpers for tests that use the test plug-ins (vt_test_plugin_control.h): where the
// module files are, and a handle that loads one and reaches its control object.
// Link the target vt_test_plugins.
#pragma once

#include <string>

#include "platform/win32.h"
#include "vt_test_plugin_control.h"

namespace vttest {

// The folder that holds the built test plug-in modules.
inline VtString TestPluginFolder() {
#ifdef _WIN32
  // Next to the test executables' folders: <build>\tests\<suite>\x.exe and
  // <build>\tests\testplugins\.
  WCHAR path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  VtString folder = path;
  for (int i = 0; i < 2; ++i) {
    const auto cut = folder.find_last_of(W("\\/"));
    if (cut != VtString::npos) folder.resize(cut);
  }
  return folder + W("\\testplugins");
#else
  return VtFromUtf8(VT_TEST_PLUGIN_DIR);
#endif
}

// The full path of a variant's module file, e.g. TestPluginPath("vtadcom_test_full").
inline VtString TestPluginPath(const char* variant) {
  return TestPluginFolder() + VT_PATH_SEPARATOR + VtFromUtf8(variant) + VT_MODULE_SUFFIX;
}

// Holds the module at path loaded and gives its control object. The control is
// reset when the handle is made and when it goes (after joining the module's
// threads), so every test starts from a freshly loaded plug-in's state.
class TestPlugin {
 public:
  explicit TestPlugin(const VtString& path) {
    m_module = LoadLibraryExW(path.c_str(), nullptr, 0);
    if (m_module == nullptr) return;
    auto entry = reinterpret_cast<ControlEntry>(
        reinterpret_cast<void (*)()>(GetProcAddress(m_module, kControlEntryName)));
    if (entry != nullptr) m_control = entry();
    if (m_control != nullptr) m_control->Reset();
  }
  ~TestPlugin() {
    if (m_control != nullptr) {
      m_control->WaitIdle();
      m_control->Reset();
    }
    if (m_module != nullptr) FreeLibrary(m_module);
  }
  TestPlugin(const TestPlugin&) = delete;
  TestPlugin& operator=(const TestPlugin&) = delete;

  explicit operator bool() const { return m_control != nullptr; }
  PluginControl* operator->() const { return m_control; }
  PluginControl& operator*() const { return *m_control; }

 private:
  HMODULE m_module = nullptr;
  PluginControl* m_control = nullptr;
};

// A device-information record with the given inner handle and support bits (the
// plug-in's own bytes hold a recognisable pattern).
inline VTSP_DEVICE_INFO DeviceRecord(uint32_t innerHandle, uint32_t support = 0, uint32_t versionSub = 0) {
  VTSP_DEVICE_INFO record{};
  record.dwSize = VTSP_DEVICE_INFO_SIZE;
  record.dwInnerHandle = innerHandle;
  for (unsigned i = 0; i < sizeof record.abPrivate1; ++i)
    record.abPrivate1[i] = static_cast<uint8_t>(innerHandle + i);
  record.dwVendorID = 0x07B4;
  record.dwProductID = 0x0200 + innerHandle;
  record.dwPrivate2 = 0xA5A5A5A5u;
  record.dwVersion = 0x0100;
  record.dwVersionSub = versionSub;
  record.dwSupport = support;
  return record;
}

}  // namespace vttest
