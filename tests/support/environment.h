// A test's own surroundings: a fresh temporary folder holding its registry
// (registry/) and the component's trace log (log/), paths between the platform's
// wide text and std::filesystem, environment variables, and registry writers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "platform/holders.h"
#include "platform/win32.h"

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

// Sets a variable of this process's environment; null removes it.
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

// Sets (or, with nullopt, removes) an environment variable for one scope; the
// value before is restored at its end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    SetEnv(name, value ? value->c_str() : nullptr);
  }
  ~ScopedEnv() { SetEnv(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Registry values, the key created when missing. A failure fails the test.
inline void SetDword(HKEY root, LPCWSTR key, LPCWSTR name, DWORD value) {
  vt::unique_hkey h;
  ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, h.put(), nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(h.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS);
}
inline void SetString(HKEY root, LPCWSTR key, LPCWSTR name, const VtString& value) {
  vt::unique_hkey h;
  ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, h.put(), nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(h.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
}
// The same under HKEY_CURRENT_USER.
inline void SetDword(LPCWSTR key, LPCWSTR name, DWORD value) { SetDword(HKEY_CURRENT_USER, key, name, value); }
inline void SetString(LPCWSTR key, LPCWSTR name, const VtString& value) {
  SetString(HKEY_CURRENT_USER, key, name, value);
}

// The trace level "information" (Level 4): every line, not only the errors.
inline constexpr DWORD kLogInformation = 4;

inline constexpr const WCHAR* kLoggingKey = W("Software\\Veltra\\ScribeDeskPro\\Logging");
inline constexpr const WCHAR* kHubLoggingKey = W("Software\\Veltra\\ScribeDeskPro\\Logging\\RecorderHub");
inline constexpr const WCHAR* kHubKey = W("Software\\Veltra\\RecorderHub");

// Makes `*folder` a fresh temporary folder named after `prefix` with registry/ and
// log/ in it, points the registry root setting at registry/ (on Windows the
// process's private registry, emptied of what an earlier test left), and turns
// the component's trace log on into log/ (at `level` when one is given).
inline void OpenTestFolder(const std::string& prefix, fs::path* folder, std::optional<DWORD> level = std::nullopt) {
  static std::mt19937_64 rng{std::random_device{}()};
  *folder = fs::temp_directory_path() / (prefix + "-" + std::to_string(rng()));
  fs::create_directories(*folder / "registry");
  fs::create_directories(*folder / "log");
  SetEnv("VTSP_REGISTRY_ROOT", (*folder / "registry").string().c_str());
#ifdef _WIN32
  UsePrivateRegistry();
  RegDeleteTreeW(HKEY_CURRENT_USER, W("Software\\Veltra"));
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, W("Software\\Veltra\\RecorderHub"));
#endif
  SetString(kLoggingKey, W("OutputPath"), FromPath(*folder / "log"));
  SetDword(kHubLoggingKey, W("EnableLogging"), 1);
  if (level) SetDword(kHubLoggingKey, W("Level"), *level);
}

// Forgets the registry root setting and removes the folder.
inline void CloseTestFolder(const fs::path& folder) {
  SetEnv("VTSP_REGISTRY_ROOT", nullptr);
  std::error_code ec;
  if (!folder.empty()) fs::remove_all(folder, ec);
}

}  // namespace vttest
