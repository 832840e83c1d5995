// A registry batch: changes are visible in the process at once, reach the hive file
// once, at the end, and other processes never see half of them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/win32.h"
#include "temp_registry.h"

namespace {

LSTATUS SetDword(const WCHAR* name, DWORD value) {
  HKEY key = nullptr;
  LSTATUS st = RegCreateKeyExW(HKEY_CURRENT_USER, W("Software\\Batch"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                               nullptr);
  if (st != ERROR_SUCCESS) return st;
  st = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(key);
  return st;
}

bool GetDword(const WCHAR* name, DWORD* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, W("Software\\Batch"), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = sizeof(*value);
  const bool ok = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

TEST(RegistryBatch, ChangesReachTheFileOnceAtTheEnd) {
  TempRegistryRoot registry;
  ASSERT_EQ(SetDword(W("before"), 1), ERROR_SUCCESS);
  const std::string before = registry.Read("HKCU.reg");
  {
    VtRegistryBatch batch;
    for (DWORD i = 0; i < 50; ++i)
      ASSERT_EQ(SetDword(VtFromUtf8("v" + std::to_string(i)).c_str(), i), ERROR_SUCCESS);
    DWORD value = 0;
    ASSERT_TRUE(GetDword(W("v49"), &value));  // visible in the process at once
    EXPECT_EQ(value, 49u);
    EXPECT_EQ(registry.Read("HKCU.reg"), before);  // the file still holds the old content
    EXPECT_EQ(batch.Commit(), ERROR_SUCCESS);
  }
  const std::string after = registry.Read("HKCU.reg");
  EXPECT_NE(after.find("\"v49\"=dword:00000031"), std::string::npos) << after;
  EXPECT_NE(after.find("\"before\"=dword:00000001"), std::string::npos);
}

TEST(RegistryBatch, AnotherProcessWaitsForTheWholeBatch) {
  TempRegistryRoot registry;
  ASSERT_EQ(SetDword(W("seed"), 1), ERROR_SUCCESS);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  VtRegistryBatch batch;
  ASSERT_EQ(SetDword(W("first"), 1), ERROR_SUCCESS);
  // A separate program (not a fork, which would share the batch's lock): its write
  // must wait for the batch, and once it gets in it sees all of the batch.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c = 1;
    (void)!write(ready[1], &c, 1);
    execl(VT_BATCH_CHILD, VT_BATCH_CHILD, static_cast<char*>(nullptr));
    _exit(2);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  usleep(200 * 1000);
  ASSERT_EQ(SetDword(W("second"), 2), ERROR_SUCCESS);
  ASSERT_EQ(batch.Commit(), ERROR_SUCCESS);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  DWORD value = 0;
  EXPECT_TRUE(GetDword(W("child"), &value));
  EXPECT_EQ(value, 7u);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
