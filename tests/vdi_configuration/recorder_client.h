// A client of the component as an application is one: the module registered into a
// temporary registry, the test plug-in chosen as the only device plug-in, and the
// object model walked from the root to a recorder's configuration object and its
// device-information hub. The plug-in is scripted through its control interface
// (vt_test_plugin_control.h); what the component traced is read back from its log
// file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"
#include "plugins/include/vtsp_vdi_records.h"
#include "server/com/com_ptr.h"
#include "server/interfaces/vtadsp.h"
#include "vt_test_plugin_host.h"

namespace vttest {

namespace fs = std::filesystem;
using vt::com::com_ptr;

inline constexpr uint32_t kRecorderHandle = 7;
inline constexpr uint32_t kSupportRecorderConfiguration = 4;  // support bit 2
inline constexpr int32_t kPluginFailure = static_cast<int32_t>(0x80041234u);

inline std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(hr));
  return text;
}

inline VtString Wide(std::u16string_view text) { return VtString(text.begin(), text.end()); }

// Owns a BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::u16string_view text)
      : m_text(SysAllocStringLen(Wide(text).c_str(), static_cast<UINT>(text.size()))) {}
  ~Bstr() { SysFreeString(m_text); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return m_text; }
  BSTR* put() {
    SysFreeString(m_text);
    m_text = nullptr;
    return &m_text;
  }
  std::u16string text() const { return m_text ? std::u16string(m_text, m_text + SysStringLen(m_text)) : u""; }

 private:
  BSTR m_text = nullptr;
};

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

struct LogLine {
  std::string tag;  // "[INFO]", "[ERROR]"
  std::string message;
};

class RecorderClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::mt19937_64 rng{std::random_device{}()};
    m_root = fs::temp_directory_path() / ("vt-recorder-" + std::to_string(rng()));
    fs::create_directories(m_root / "registry");
    fs::create_directories(m_root / "log");
    setenv("VTSP_REGISTRY_ROOT", (m_root / "registry").c_str(), 1);

    SetString(W("Software\\Veltra\\ScribeDeskPro\\Logging"), W("OutputPath"), VtFromUtf8((m_root / "log").string()));
    SetDword(W("Software\\Veltra\\ScribeDeskPro\\Logging\\RecorderHub"), W("EnableLogging"), 1);
    // The test plug-in is the only plug-in.
    const WCHAR* hub = W("Software\\Veltra\\RecorderHub");
    SetDword(hub, W("CurrentUser"), 1);
    SetDword(hub, W("AutoSelect"), 0);
    SetDword(hub, W("PluginEnable"), 1);
    SetString(hub, W("DefaultFile"), VtFromUtf8(PluginVariant()) + VT_MODULE_SUFFIX);
    SetString(hub, W("PluginPath"), TestPluginFolder());

    m_module = LoadLibraryW(VtFromUtf8(VT_MODULE_PATH).c_str());
    ASSERT_NE(m_module, nullptr);
    auto registerServer =
        reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(m_module, "DllRegisterServer")));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);

    m_plugin = std::make_unique<TestPlugin>(TestPluginPath(PluginVariant()));
    ASSERT_TRUE(*m_plugin);
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
    m_comInitialized = true;
  }

  void TearDown() override {
    Disconnect();
    m_plugin.reset();
    if (m_comInitialized) CoUninitialize();
    if (m_module != nullptr) FreeLibrary(m_module);
    unsetenv("VTSP_REGISTRY_ROOT");
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }

  // The test plug-in module the component loads (tests/testplugins variants).
  virtual const char* PluginVariant() const { return "vtadcom_test_full"; }
  PluginControl& Plugin() { return **m_plugin; }

  // A recorder with the recorder-configuration support bit, and its records.
  void AddRecorder(uint32_t support = kSupportRecorderConfiguration) {
    Plugin().AddDevice(DeviceRecord(kRecorderHandle, support));
  }
  void SetRecord(const char* exportName, const Record& record) {
    Plugin().SetRecord(exportName, kAnyHandle, 0, record.bytes().data(), static_cast<uint32_t>(record.bytes().size()));
  }

  // Root, first device, its configuration object (IVTSPDVRConfiguration4).
  void Connect() {
    ASSERT_EQ(CoCreateInstance(CLSID_VTServiceProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IVTServiceProvider,
                               m_provider.put_void()),
              S_OK);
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

  // The hub through QueryVeltraDeviceInfoEx, as IVTSPVeltraDeviceInfo2; empty when
  // there is none.
  com_ptr<IVTSPVeltraDeviceInfo2> Hub() {
    com_ptr<IVTSPVeltraDeviceInfo2> hub;
    m_config->QueryVeltraDeviceInfoEx(IID_IVTSPVeltraDeviceInfo2, hub.put_void());
    return hub;
  }

  // Whether the module can create the class at all (a class that is not part of the
  // build answers CLASS_E_CLASSNOTAVAILABLE). The hub cannot exist without
  // CVTSPRecorderCoreInfo.
  static bool ClassBuilt(REFCLSID clsid) {
    IUnknown* object = nullptr;
    const HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object));
    if (object != nullptr) object->Release();
    return hr != CLASS_E_CLASSNOTAVAILABLE && hr != REGDB_E_CLASSNOTREG;
  }

  // ---- the component's log ------------------------------------------------------------
  std::vector<LogLine> Log() const {
    std::vector<LogLine> lines;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_root / "log", ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (size_t start = 0; start < text.size();) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 2;
        // date, time, level tag, [process id], message
        std::vector<std::string> fields;
        size_t from = 0;
        for (int i = 0; i < 4; ++i) {
          const size_t tab = line.find('\t', from);
          if (tab == std::string::npos) break;
          fields.push_back(line.substr(from, tab - from));
          from = tab + 1;
        }
        if (fields.size() == 4 && fields[3].size() == 10 && fields[3].front() == '[')
          lines.push_back(LogLine{fields[2], line.substr(from)});
      }
    }
    return lines;
  }
  // The messages of the lines that begin with prefix, in order.
  std::vector<std::string> LogStarting(std::string_view prefix, const char* tag = nullptr) const {
    std::vector<std::string> out;
    for (const auto& line : Log())
      if (std::string_view(line.message).substr(0, prefix.size()) == prefix && (tag == nullptr || line.tag == tag))
        out.push_back(line.message);
    return out;
  }
  int LogCount(std::string_view message) const {
    int n = 0;
    for (const auto& line : Log()) n += line.message == message ? 1 : 0;
    return n;
  }
  // The lines written from mark on (mark: LogSize() before the action).
  size_t LogSize() const { return Log().size(); }
  std::vector<std::string> LogSince(size_t mark) const {
    std::vector<std::string> out;
    const auto lines = Log();
    for (size_t i = mark; i < lines.size(); ++i) out.push_back(lines[i].message);
    return out;
  }

  // ---- the plug-in's call log ---------------------------------------------------------------
  // The calls (names) from sequence number `from` on.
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

  com_ptr<IVTServiceProvider> m_provider;
  com_ptr<IVTSPDevice> m_device;
  com_ptr<IVTSPDVRConfiguration4> m_config;

 private:
  static void SetDword(const WCHAR* key, const WCHAR* name, DWORD value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(h);
  }
  static void SetString(const WCHAR* key, const WCHAR* name, const VtString& value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(h);
  }

  fs::path m_root;
  HMODULE m_module = nullptr;
  std::unique_ptr<TestPlugin> m_plugin;
  bool m_comInitialized = false;
};

}  // namespace vttest

// In a test: the hub, or the test is skipped when the build has no
// CVTSPRecorderCoreInfo (and fails when it has one and still no hub came).
#define VT_REQUIRE_HUB(hub)                                                             \
  do {                                                                                  \
    if (!(hub)) {                                                                       \
      if (::vttest::RecorderClientTest::ClassBuilt(CLSID_VTSPRecorderCoreInfo))         \
        FAIL() << "CVTSPRecorderCoreInfo is built but the hub was not created";         \
      else                                                                              \
        GTEST_SKIP() << "no CVTSPRecorderCoreInfo in this build: the hub cannot exist"; \
    }                                                                                   \
  } while (false)
