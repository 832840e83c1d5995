// Shared pieces of the plug-in suites: a fixture with its own temporary folder,
// registry root and log file, registry writers, and the trace lines read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "foundation/trace.h"
#include "foundation/trace_testing.h"
#include "platform/win32.h"
#include "vt_test_plugin_host.h"

#ifdef _WIN32
#  include "tests/support/private_registry.h"
#endif

namespace vttest {

namespace fs = std::filesystem;

inline fs::path ToPath(const VtString& s) {
#ifdef _WIN32
  return fs::path(std::wstring(s.begin(), s.end()));
#else
  return fs::path(VtToUtf8(s));
#endif
}

inline VtString FromPath(const fs::path& p) {
#ifdef _WIN32
  const std::wstring w = p.wstring();
  return VtString(w.begin(), w.end());
#else
  return VtFromUtf8(p.string());
#endif
}

inline void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

inline void SetDword(HKEY root, LPCWSTR key, LPCWSTR name, DWORD value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

inline void SetString(HKEY root, LPCWSTR key, LPCWSTR name, const VtString& value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

// One line of the log file: its level tag ("[INFO]", "[ERROR]") and message.
struct LogLine {
  std::string tag;
  std::string message;
  bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& line, std::ostream* os) { *os << line.tag << " " << line.message; }

// A test with its own temporary folder, registry root and log file (trace on at
// information level, read back through Log()).
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::mt19937_64 rng{std::random_device{}()};
    root_ = fs::temp_directory_path() / ("vt-plugins-" + std::to_string(rng()));
    fs::create_directories(root_ / "registry");
    fs::create_directories(root_ / "log");
    SetEnv("VTSP_REGISTRY_ROOT", (root_ / "registry").string().c_str());
#ifdef _WIN32
    // The process's own registry: forget what an earlier test of this process left.
    UsePrivateRegistry();
    RegDeleteTreeW(HKEY_CURRENT_USER, W("Software\\Veltra"));
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, W("Software\\Veltra\\RecorderHub"));
#endif
    SetString(HKEY_CURRENT_USER, W("Software\\Veltra\\ScribeDeskPro\\Logging"), W("OutputPath"),
              FromPath(root_ / "log"));
    SetDword(HKEY_CURRENT_USER, W("Software\\Veltra\\ScribeDeskPro\\Logging\\RecorderHub"), W("EnableLogging"), 1);
    InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  }

  void TearDown() override {
    TerminateLog();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The trace lines written since SetUp.
  std::vector<LogLine> Log() const {
    std::ifstream in(ToPath(VtTraceLogFilePath()), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<LogLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      start = end + 2;
      // date, time, tag, [process id], message
      std::vector<std::string> fields;
      std::size_t from = 0;
      for (int i = 0; i < 4; ++i) {
        const std::size_t tab = line.find('\t', from);
        if (tab == std::string::npos) break;
        fields.push_back(line.substr(from, tab - from));
        from = tab + 1;
      }
      if (fields.size() == 4 && fields[3].size() == 10 && fields[3].front() == '[')
        lines.push_back(LogLine{fields[2], line.substr(from)});
    }
    return lines;
  }

  // How many lines carry exactly this message (any level).
  int LogCount(const std::string& message) const {
    int n = 0;
    for (const auto& line : Log()) n += line.message == message ? 1 : 0;
    return n;
  }

  fs::path root_;
};

inline LogLine Info(const std::string& message) { return LogLine{"[INFO]", message}; }
inline LogLine Error(const std::string& message) { return LogLine{"[ERROR]", message}; }

}  // namespace vttest
