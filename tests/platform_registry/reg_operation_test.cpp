// CRegOperation: opening keys and the statuses of its queries. Runs against the
// platform's registry: a temporary registry folder on Linux, a scratch key of the
// current user on Windows (in the process's private registry).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/reg_operation.h"
#include "platform/win32.h"
#include "tests/platform_registry/temp_registry.h"
#ifdef _WIN32
#  include "tests/support/private_registry.h"
#endif

namespace {

const WCHAR kScratch[] = W("Software\\VeltraTests\\RegOperation");

class RegOperationTest : public ::testing::Test {
 protected:
#ifdef _WIN32
  // Cases run as processes side by side; each needs the scratch key to itself.
  void SetUp() override { vttest::UsePrivateRegistry(); }
#endif
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kScratch); }

  void SetRaw(LPCWSTR name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kScratch, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void SetString(LPCWSTR name, const VtString& text) {
    SetRaw(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  }

#ifndef _WIN32
  TempRegistryRoot reg_;
#endif
};

TEST_F(RegOperationTest, ReadOnlyOpenOfAMissingKeyThrowsStatusOne) {
  try {
    CRegOperation reg(true, HKEY_CURRENT_USER, kScratch);
    FAIL() << "no exception";
  } catch (RegStatus status) {
    EXPECT_EQ(status, 1);
  }
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kScratch, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegOperationTest, ReadWriteCreatesTheKey) {
  { CRegOperation reg(false, HKEY_CURRENT_USER, kScratch); }
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kScratch, 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  CRegOperation reg(true, HKEY_CURRENT_USER, kScratch);  // now opens
  DWORD value = 0;
  EXPECT_EQ(reg.QueryDWORD(W("Absent"), &value), 2);
}

TEST_F(RegOperationTest, QueryStatuses) {
  const DWORD level = 3;
  SetRaw(W("Level"), REG_DWORD, &level, sizeof level);
  const BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  SetRaw(W("Eight"), REG_BINARY, eight, sizeof eight);
  SetString(W("Name"), W("vtadcom"));

  CRegOperation reg(true, HKEY_CURRENT_USER, kScratch);
  DWORD value = 99;
  EXPECT_EQ(reg.QueryDWORD(W("Level"), &value), 0);
  EXPECT_EQ(value, 3u);
  value = 99;
  EXPECT_EQ(reg.QueryDWORD(W("Eight"), &value), 3);  // 8 bytes do not fit in 4
  EXPECT_EQ(value, 99u);
  EXPECT_EQ(reg.QueryDWORD(W("Missing"), &value), 2);

  // the stored type is not compared with the expected one
  BYTE buffer[8] = {};
  EXPECT_EQ(reg.QueryValue(W("Eight"), buffer, REG_SZ, sizeof buffer), 0);
  EXPECT_EQ(buffer[7], 8);
  EXPECT_EQ(reg.QueryValue(W("Level"), buffer, REG_SZ, sizeof buffer), 0);
  EXPECT_EQ(buffer[0], 3);

  WCHAR text[260] = {};
  EXPECT_EQ(reg.QueryString(W("Name"), text, sizeof text), 0);
  EXPECT_EQ(VtString(text), W("vtadcom"));
}

// A 260-character buffer (as plug-in discovery passes, 260 as its byte maximum):
// 129 characters and the terminator fit, 130 count as missing.
TEST_F(RegOperationTest, StringLengthAgainstA260ByteMaximum) {
  struct Case {
    size_t chars;
    RegStatus status;
  };
  for (const Case c : {Case{0, RegStatusOk}, Case{129, RegStatusOk}, Case{130, RegStatusValueTooLarge},
                       Case{259, RegStatusValueTooLarge}}) {
    SetString(W("Plugin"), VtString(c.chars, W('p')));
    CRegOperation reg(true, HKEY_CURRENT_USER, kScratch);
    WCHAR buffer[MAX_PATH];
    std::fill(std::begin(buffer), std::end(buffer), W('#'));
    EXPECT_EQ(reg.QueryString(W("Plugin"), buffer, 260), c.status) << c.chars << " characters";
    if (c.status == RegStatusOk) {
      EXPECT_EQ(VtString(buffer), VtString(c.chars, W('p')));
    } else {
      EXPECT_EQ(buffer[0], W('#'));  // nothing was read
    }
  }
}

// The registry accepts strings stored without their terminator; the reader must
// still hand back a terminated string, or report that it does not fit.
TEST_F(RegOperationTest, StringStoredWithoutTerminatorIsTerminated) {
  const VtString abc = W("abc");
  SetRaw(W("Short"), REG_SZ, abc.c_str(), 6);
  const VtString full(130, W('f'));
  SetRaw(W("Full"), REG_SZ, full.c_str(), 260);

  CRegOperation reg(true, HKEY_CURRENT_USER, kScratch);
  WCHAR buffer[MAX_PATH];
  std::fill(std::begin(buffer), std::end(buffer), W('#'));
  EXPECT_EQ(reg.QueryString(W("Short"), buffer, 260), 0);
  EXPECT_EQ(VtString(buffer), abc);
  std::fill(std::begin(buffer), std::end(buffer), W('#'));
  EXPECT_EQ(reg.QueryString(W("Full"), buffer, 260), 3);  // 260 bytes leave no room for the terminator
}

}  // namespace
