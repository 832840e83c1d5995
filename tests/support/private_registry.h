// A registry of the test process's own on Windows.
//
// On Linux every test process names its own registry folder (VTSP_REGISTRY_ROOT).
// On Windows the registry belongs to the machine (under Wine, to the prefix), so
// test processes that CTest runs side by side would read, overwrite and delete
// each other's settings. UsePrivateRegistry() maps HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE of this process, and of every module it loads, to two fresh
// keys under the real HKEY_CURRENT_USER (RegOverridePredefKey, which affects the
// calling process only) and deletes them again when the process ends. Call it
// before the first registry access of the process; later calls do nothing.
// HKEY_CLASSES_ROOT keeps its machine-wide view. System libraries that read
// HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE through the registry functions see the
// empty private keys as well: it suits test processes that need no system
// settings from there.
#pragma once

#ifdef _WIN32
#  include <cstdio>
#  include <cstdlib>
#  include <string>

#  include "platform/win32.h"

namespace vttest {

class PrivateRegistry {
 public:
  static void Use() { static PrivateRegistry registry; }

  PrivateRegistry(const PrivateRegistry&) = delete;
  PrivateRegistry& operator=(const PrivateRegistry&) = delete;

 private:
  PrivateRegistry()
      : base_(L"Software\\VeltraTests\\PrivateRegistry\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(GetTickCount64())) {
    // Both keys are made under the real HKEY_CURRENT_USER before either mapping changes.
    HKEY user = Create(L"\\CurrentUser");
    HKEY machine = Create(L"\\LocalMachine");
    Map(HKEY_CURRENT_USER, user, "HKEY_CURRENT_USER");
    Map(HKEY_LOCAL_MACHINE, machine, "HKEY_LOCAL_MACHINE");
  }
  ~PrivateRegistry() {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
  }

  HKEY Create(const wchar_t* leaf) const {
    const std::wstring name = base_ + leaf;
    HKEY key = nullptr;
    const LONG status =
        RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) Fail("RegCreateKeyExW", status);
    return key;
  }
  static void Map(HKEY predefined, HKEY key, const char* what) {
    const LONG status = RegOverridePredefKey(predefined, key);
    if (status != ERROR_SUCCESS) Fail(what, status);
    RegCloseKey(key);  // the mapping holds its own reference
  }
  // Without its own registry the process would disturb its neighbours: stop.
  [[noreturn]] static void Fail(const char* what, LONG status) {
    std::fprintf(stderr, "private test registry: %s failed with error %ld\n", what, static_cast<long>(status));
    std::abort();
  }

  std::wstring base_;
};

inline void UsePrivateRegistry() { PrivateRegistry::Use(); }

}  // namespace vttest
#endif
