// A client of the component, as an application is one: the module (VT_MODULE_PATH,
// set by the suite) registered into the test's own registry, one test plug-in
// variant chosen as the only device plug-in and scripted through its control
// interface (vt_test_plugin_control.h), COM initialised, and the object model
// walked from the root to a recorder's configuration (object_model.h has the
// device by serial number, the hub and the VDI objects behind it). What the
// component traced is read back from its log folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/include/vtsp_vdi_records.h"
#include "server/com/com_ptr.h"
#include "server/interfaces/vtadsp.h"
#include "tests/support/automation.h"
#include "tests/support/environment.h"
#include "tests/support/object_model.h"
#include "tests/support/trace_log.h"
#include "vt_test_plugin_host.h"

namespace vttest {

using vt::com::com_ptr;

inline constexpr uint32_t kRecorderHandle = 7;
inline constexpr uint32_t kSupportRecorderConfiguration = 4;  // support bit 2
inline constexpr int32_t kPluginFailure = static_cast<int32_t>(0x80041234u);

// Where a plug-in variant's module is: a test plug-in of tests/testplugins, or a
// variant the suite builds itself into VT_SUITE_PLUGIN_DIR.
inline VtString PluginVariantPath(const std::string& variant) {
  const VtString shared = TestPluginPath(variant.c_str());
#ifdef VT_SUITE_PLUGIN_DIR
  std::error_code ec;
  if (!std::filesystem::exists(ToPath(shared), ec))
    return VtFromUtf8(std::string(VT_SUITE_PLUGIN_DIR) + "/" + variant) + VT_MODULE_SUFFIX;
#endif
  return shared;
}

// A VDI record of a layout with its dwSize set, and its fields by name.
class Record {
 public:
  explicit Record(const vtsp::vdi::RecordLayout& layout) : m_layout(layout), m_bytes(layout.size, 0) {
    Set("dwSize", layout.size);
  }
  Record& Set(std::string_view field, uint32_t value) {
    const vtsp::vdi::Field* f = vtsp::vdi::FindField(m_layout, field);
    EXPECT_NE(f, nullptr) << field;
    if (f != nullptr) vtsp::vdi::WriteUnsigned(m_bytes.data(), *f, value);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return m_bytes; }

 private:
  const vtsp::vdi::RecordLayout& m_layout;
  std::vector<uint8_t> m_bytes;
};

// A record of `size` bytes with its dwSize and dwVersion 311, zero elsewhere;
// bytes set by offset.
inline std::vector<uint8_t> VdiRecord(uint32_t size, std::initializer_list<std::pair<uint32_t, uint8_t>> bytes = {}) {
  std::vector<uint8_t> r(size, 0);
  for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(size >> (8 * i));
  r[4] = 0x37;  // dwVersion 311
  r[5] = 0x01;
  for (const auto& [offset, value] : bytes) r[offset] = value;
  return r;
}

class ClientTest : public ::testing::Test, public TraceLogReader {
 protected:
  // The test's folder and registry, the trace log (at `level` when given), the
  // plug-in variant as the only plug-in, the module registered, COM initialised.
  void Prepare(const std::string& variant, std::optional<DWORD> level = std::nullopt) {
    OpenTestFolder("vt-client", &m_folder, level);
    const VtString path = PluginVariantPath(variant);
    const size_t cut = path.find_last_of(W("\\/"));
    SetDword(kHubKey, W("CurrentUser"), 1);
    SetDword(kHubKey, W("AutoSelect"), 0);
    SetDword(kHubKey, W("PluginEnable"), 1);
    SetString(kHubKey, W("DefaultFile"), path.substr(cut + 1));
    SetString(kHubKey, W("PluginPath"), path.substr(0, cut));

    m_module = LoadLibraryW(VtFromUtf8(VT_MODULE_PATH).c_str());
    ASSERT_NE(m_module, nullptr);
    auto registerServer = Export<HRESULT (*)()>("DllRegisterServer");
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
    m_canUnloadNow = Export<HRESULT (*)()>("DllCanUnloadNow");
    ASSERT_NE(m_canUnloadNow, nullptr);

    m_plugin = std::make_unique<TestPlugin>(path);
    ASSERT_TRUE(*m_plugin) << VtToUtf8(path);
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
    m_comInitialized = true;
  }

  void TearDown() override {
    ReleaseClientObjects();
    m_plugin.reset();
    if (m_comInitialized) CoUninitialize();
    if (m_module != nullptr) FreeLibrary(m_module);
    CloseTestFolder(m_folder);
  }

  // A fixture that holds client objects drops them here (before the module goes).
  virtual void ReleaseClientObjects() {}

  std::filesystem::path LogLocation() const override { return m_folder / "log"; }

  PluginControl& Plugin() { return **m_plugin; }
  HRESULT CanUnloadNow() const { return m_canUnloadNow(); }

  template <class Fn>
  Fn Export(const char* name) const {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(m_module, name)));
  }

  // ---- the object model ---------------------------------------------------------------
  static HRESULT CreateRoot(com_ptr<IVTServiceProvider>& root) {
    return CoCreateInstance(CLSID_VTServiceProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IVTServiceProvider,
                            root.put_void());
  }
  // The root and the first device it lists.
  static void OpenFirstDevice(com_ptr<IVTServiceProvider>& root, com_ptr<IVTSPDevice>& device) {
    ASSERT_EQ(CreateRoot(root), S_OK);
    com_ptr<IVTSPEnumDevice> devices;
    ASSERT_EQ(root->EnumDevices(devices.put()), S_OK);
    ASSERT_EQ(devices->Next(device.put()), S_OK);
  }
  // Whether the module can create the class at all (a class that is not part of the
  // build answers CLASS_E_CLASSNOTAVAILABLE).
  static bool ClassBuilt(REFCLSID clsid) {
    com_ptr<IUnknown> object;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void());
    return hr != CLASS_E_CLASSNOTAVAILABLE && hr != REGDB_E_CLASSNOTREG;
  }

  // ---- the plug-in's call log ---------------------------------------------------------
  // The calls from sequence number `from` on.
  std::vector<Call> CallsSince(uint32_t from) {
    std::vector<Call> calls;
    const uint32_t total = Plugin().CallCount(nullptr);
    for (uint32_t s = from; s < total; ++s) {
      Call c{};
      if (Plugin().GetCall(s, &c)) calls.push_back(c);
    }
    return calls;
  }
  uint32_t CallMark() { return Plugin().CallCount(nullptr); }

  std::filesystem::path m_folder;
  HMODULE m_module = nullptr;
  HRESULT (*m_canUnloadNow)() = nullptr;
  std::unique_ptr<TestPlugin> m_plugin;
  bool m_comInitialized = false;
};

// One recorder with the recorder-configuration support bit behind the test plug-in
// (PluginVariant()), and the object model from the root to its configuration.
class RecorderClientTest : public ClientTest {
 protected:
  void SetUp() override { Prepare(PluginVariant()); }

  virtual const char* PluginVariant() const { return "vtadcom_test_full"; }

  void AddRecorder(uint32_t support = kSupportRecorderConfiguration) {
    Plugin().AddDevice(DeviceRecord(kRecorderHandle, support));
  }
  void SetRecord(const char* exportName, const Record& record) {
    Plugin().SetRecord(exportName, kAnyHandle, 0, record.bytes().data(), static_cast<uint32_t>(record.bytes().size()));
  }

  // Root, first device, its configuration object (IVTSPDVRConfiguration4).
  void Connect() {
    ASSERT_EQ(CreateRoot(m_provider), S_OK);
    com_ptr<IVTSPEnumDevice> devices;
    ASSERT_EQ(m_provider->EnumDevices(devices.put()), S_OK);
    ASSERT_EQ(devices->Next(m_device.put()), S_OK);
    ASSERT_EQ(m_device->QueryFunctionInterface(IID_IVTSPDVRConfiguration4, m_config.put_void()), S_OK);
    ASSERT_TRUE(m_config);
  }
  void Disconnect() {
    m_config = nullptr;
    m_device = nullptr;
    m_provider = nullptr;  // the last reference: plug-ins terminated, log stopped
  }
  void ReleaseClientObjects() override { Disconnect(); }

  com_ptr<IVTSPVeltraDeviceInfo2> Hub() { return HubOf(m_config.get()); }

  com_ptr<IVTServiceProvider> m_provider;
  com_ptr<IVTSPDevice> m_device;
  com_ptr<IVTSPDVRConfiguration4> m_config;
};

}  // namespace vttest

// In a test: the hub, or the test is skipped when the build has no
// CVTSPRecorderCoreInfo (and fails when it has one and still no hub came).
#define VT_REQUIRE_HUB(hub)                                                             \
  do {                                                                                  \
    if (!(hub)) {                                                                       \
      if (::vttest::ClientTest::ClassBuilt(CLSID_VTSPRecorderCoreInfo))                 \
        FAIL() << "CVTSPRecorderCoreInfo is built but the hub was not created";         \
      else                                                                              \
        GTEST_SKIP() << "no CVTSPRecorderCoreInfo in this build: the hub cannot exist"; \
    }                                                                                   \
  } while (false)
