// Second process of the registry batch test: writes "child" = 7 under
// HKCU\Software\Batch and exits 0 when it then sees both values of the batch
// ("first" = 1, "second" = 2), else 1.
#include "platform/win32.h"

int main() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, W("Software\\Batch"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return 1;
  const DWORD seven = 7;
  bool ok = RegSetValueExW(key, W("child"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), 4) == ERROR_SUCCESS;
  for (const auto& [name, expected] : {std::pair{W("first"), 1u}, std::pair{W("second"), 2u}}) {
    DWORD value = 0, size = 4;
    ok = ok && RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
         value == expected;
  }
  RegCloseKey(key);
  return ok ? 0 : 1;
}
