// A client of the component, as an application is one: the module registered into
// a temporary registry, one test plug-in variant chosen as the only device plug-in,
// the trace log on at information level and read back, and the module's own
// DllCanUnloadNow at hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "server/com/com_ptr.h"
#include "server/interfaces/vtadsp.h"
#include "vt_test_plugin_host.h"

namespace vtrobust {

namespace fs = std::filesystem;
using vt::com::com_ptr;

inline std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(hr));
  return text;
}

struct LogLine {
  std::string tag;  // "[INFO]", "[ERROR]"
  std::string message;
  bool operator==(const LogLine&) const = default;
};
inline void PrintTo(const LogLine& line, std::ostream* os) { *os << line.tag << " " << line.message; }
inline LogLine Info(std::string m) { return {"[INFO]", std::move(m)}; }
inline LogLine Error(std::string m) { return {"[ERROR]", std::move(m)}; }

// Where a plug-in variant's module file is: the test plug-ins of tests/testplugins,
// or a variant built beside this suite.
inline VtString VariantPath(const std::string& variant) {
  if (variant.rfind("vtadcom_test_", 0) == 0 && variant != "vtadcom_test_sparse")
    return vttest::TestPluginPath(variant.c_str());
  return VtFromUtf8(std::string(VT_ROBUSTNESS_PLUGIN_DIR) + "/" + variant) + VT_MODULE_SUFFIX;
}

class ClientTest : public ::testing::Test {
 protected:
  // Registry, log, the plug-in variant as the only plug-in, the module registered.
  void Prepare(const std::string& variant) {
    static std::mt19937_64 rng{std::random_device{}()};
    m_root = fs::temp_directory_path() / ("vt-robust-" + std::to_string(rng()));
    fs::create_directories(m_root / "registry");
    fs::create_directories(m_root / "log");
    setenv("VTSP_REGISTRY_ROOT", (m_root / "registry").c_str(), 1);

    SetString(W("Software\\Veltra\\ScribeDeskPro\\Logging"), W("OutputPath"), VtFromUtf8((m_root / "log").string()));
    SetDword(W("Software\\Veltra\\ScribeDeskPro\\Logging\\RecorderHub"), W("EnableLogging"), 1);
    SetDword(W("Software\\Veltra\\ScribeDeskPro\\Logging\\RecorderHub"), W("Level"), 4);  // information
    const VtString path = VariantPath(variant);
    const size_t cut = path.find_last_of(u'/');
    const WCHAR* hub = W("Software\\Veltra\\RecorderHub");
    SetDword(hub, W("CurrentUser"), 1);
    SetDword(hub, W("AutoSelect"), 0);
    SetDword(hub, W("PluginEnable"), 1);
    SetString(hub, W("DefaultFile"), path.substr(cut + 1));
    SetString(hub, W("PluginPath"), path.substr(0, cut));

    m_module = LoadLibraryW(VtFromUtf8(VT_MODULE_PATH).c_str());
    ASSERT_NE(m_module, nullptr);
    auto registerServer = Export<HRESULT (*)()>("DllRegisterServer");
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
    m_canUnloadNow = Export<HRESULT (*)()>("DllCanUnloadNow");
    ASSERT_NE(m_canUnloadNow, nullptr);

    m_plugin = std::make_unique<vttest::TestPlugin>(path);
    ASSERT_TRUE(*m_plugin) << VtToUtf8(path);
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
    m_comInitialized = true;
  }

  void TearDown() override {
    ReleaseClientObjects();
    m_plugin.reset();
    if (m_comInitialized) CoUninitialize();
    if (m_module != nullptr) FreeLibrary(m_module);
    unsetenv("VTSP_REGISTRY_ROOT");
    std::error_code ec;
    if (!m_root.empty()) fs::remove_all(m_root, ec);
  }

  // A fixture that holds client objects drops them here (before the module goes).
  virtual void ReleaseClientObjects() {}

  vttest::PluginControl& Plugin() { return **m_plugin; }
  HRESULT CanUnloadNow() const { return m_canUnloadNow(); }

  template <class Fn>
  Fn Export(const char* name) const {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(m_module, name)));
  }

  // ---- the component's trace ----------------------------------------------------------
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
  // The lines written since `mark` (a size of Log()).
  std::vector<LogLine> LogSince(size_t mark) const {
    std::vector<LogLine> all = Log();
    return std::vector<LogLine>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end());
  }

  static void SetDword(const WCHAR* key, const WCHAR* name, DWORD value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(h);
  }
  static void SetString(const WCHAR* key, const WCHAR* name, const VtString& value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(h);
  }

  fs::path m_root;
  HMODULE m_module = nullptr;
  HRESULT (*m_canUnloadNow)() = nullptr;
  std::unique_ptr<vttest::TestPlugin> m_plugin;
  bool m_comInitialized = false;
};

// A record of `size` bytes with its dwSize, zero elsewhere; bytes set by offset.
inline std::vector<uint8_t> VdiRecord(uint32_t size, std::initializer_list<std::pair<uint32_t, uint8_t>> bytes = {}) {
  std::vector<uint8_t> r(size, 0);
  for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(size >> (8 * i));
  r[4] = 0x37;  // dwVersion 311
  r[5] = 0x01;
  for (const auto& [offset, value] : bytes) r[offset] = value;
  return r;
}

}  // namespace vtrobust
