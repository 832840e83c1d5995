// Module loading: by name and by ordinal, module file names, load failures.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
#include "tests/platform_kernel/temp_folder.h"

namespace {

// Loads a real test module and checks how its exports, file name and addresses are resolved. The
// path helpers find the module beside the running executable, and the KernelModules fixture loads
// it before each test and frees it afterwards. Tests of refused loads use a temporary folder
// instead and need no module.
typedef INT_PTR (*IntFunction)(void);

// The length returned leaves out the terminator, so it can size the string directly. A failed call
// returns 0 and gives an empty string.
VtString ModuleFileName(HMODULE module) {
  WCHAR buffer[4096];
  DWORD length = GetModuleFileNameW(module, buffer, 4096);
  return VtString(buffer, length);
}

// Keeps the trailing separator so a file name can be appended directly: "/a/b" gives "/a/". A path
// without a separator gives an empty string.
VtString FolderOf(const VtString& path) {
  size_t separator = path.find_last_of(W("/\\"));
  return separator == VtString::npos ? VtString() : path.substr(0, separator + 1);
}

// The test module lies beside the test executable.
VtString TestModulePath() {
  return FolderOf(ModuleFileName(nullptr)) + W("vt_ordinal_module") + VT_MODULE_SUFFIX;
}

class KernelModules : public ::testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryW(TestModulePath().c_str());
    ASSERT_NE(module, nullptr) << VtToUtf8(TestModulePath()) << " error " << GetLastError();
  }
  void TearDown() override {
    // googletest calls TearDown even after a fatal failure in SetUp, so the module may still be
    // null.
    if (module) {
      EXPECT_TRUE(FreeLibrary(module));
    }
  }
  HMODULE module = nullptr;
};

TEST_F(KernelModules, ExportsAreFoundByNameAndByOrdinal) {
  auto named = reinterpret_cast<IntFunction>(GetProcAddress(module, "VtOrdinalNamed"));
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named(), 1);
  // MAKEINTRESOURCEA carries the ordinal in the pointer value itself. Ordinal 1 and the name must
  // lead to the same address.
  EXPECT_EQ(reinterpret_cast<IntFunction>(GetProcAddress(module, MAKEINTRESOURCEA(1))), named);

  auto sixth = reinterpret_cast<IntFunction>(GetProcAddress(module, MAKEINTRESOURCEA(6)));
  ASSERT_NE(sixth, nullptr);
  EXPECT_EQ(sixth(), 6);
}

TEST_F(KernelModules, MissingExportsAreProcNotFound) {
  const struct {
    const char* what;
    LPCSTR name;
  } cases[] = {
      {"ordinal 6 has no name", "VtOrdinalHidden"},
      {"unknown name", "VtNoSuchExport"},
      {"unknown ordinal", MAKEINTRESOURCEA(7)},
      {"a dependency's function is not the module's export", "malloc"},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    // The message prints c.what, because c.name may be an ordinal and not a readable string.
    EXPECT_EQ(GetProcAddress(module, c.name), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << c.what;
  }
}

TEST_F(KernelModules, ModuleNamesAndAddresses) {
  VtString path = ModuleFileName(module);
  VtString expected = VtString(W("vt_ordinal_module")) + VT_MODULE_SUFFIX;
  ASSERT_GE(path.size(), expected.size());
  // Only the end of the path is compared, so the spelling of the folder does not matter.
  EXPECT_EQ(VtToUtf8(path.substr(path.size() - expected.size())), VtToUtf8(expected));

  FARPROC proc = GetProcAddress(module, "VtOrdinalNamed");
  EXPECT_EQ(VtModuleFromAddress(reinterpret_cast<const void*>(proc)), module);
  // The address of a function in this test stands for the executable, so its module must have the
  // same file name as the null module.
  HMODULE self = VtModuleFromAddress(reinterpret_cast<const void*>(&ModuleFileName));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(VtToUtf8(ModuleFileName(self)), VtToUtf8(ModuleFileName(nullptr)));
  EXPECT_EQ(GetProcAddress(self, MAKEINTRESOURCEA(1)), nullptr) << "the executable has no ordinal exports";

  // A buffer too small: the size comes back with ERROR_INSUFFICIENT_BUFFER. (Windows
  // also terminates the cut name, Wine does not, so that is not checked here.)
  WCHAR small[5];
  // A cut name returns the buffer size, 5, which holds four characters and the terminator. The
  // four characters are compared below.
  EXPECT_EQ(GetModuleFileNameW(module, small, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(VtToUtf8(VtString(small, 4)), VtToUtf8(path.substr(0, 4)));
#ifndef _WIN32
  EXPECT_EQ(small[4], 0) << "this platform terminates a cut name, as Windows does";
#endif
}

// A file that is absent and a file that is present but not loadable must give different errors, so
// a caller can tell a wrong path from a wrong file.
TEST(KernelModuleLoading, MissingFileAndNonModuleAreRefused) {
  TempFolder temp;
  ASSERT_FALSE(temp.Path().empty());
  VtString missing = temp / (VtString(W("missing")) + VT_MODULE_SUFFIX);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(missing.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  VtString text = temp / (VtString(W("notamodule")) + VT_MODULE_SUFFIX);
  ASSERT_TRUE(TempFolder::WriteFile(text, std::string("this is not a module\n") + std::string(4096, 'x')));
  SetLastError(0);
  EXPECT_EQ(LoadLibraryExW(text.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
}

TEST(KernelProcess, IdentifiersAreStable) {
  EXPECT_NE(GetCurrentProcessId(), 0u);
  EXPECT_EQ(GetCurrentProcessId(), GetCurrentProcessId());
  EXPECT_NE(GetCurrentThreadId(), 0u);
}

}  // namespace
