// CServiceProviderDllLoader against the test plug-in modules.
#include <gmock/gmock.h>

#include <cstring>
#include <memory>

#include "plugins/plugin_loader.h"
#include "tests/support/plugin_fixture.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using vt::plugin::kExportTable;
using vt::plugin::kSlotCount;
using vt::plugin::Slot;
using vttest::Error;
using vttest::Info;
using vttest::TestPlugin;
using vttest::TestPluginPath;

// Device handle used by the tests below. The forwarding test registers a device under it and
// expects to find it again in the recorded call.
constexpr uint32_t H = 0x41;

// The inherited SetUp opens a log in a new folder for each test, so the exact comparisons of Log()
// see only what was written since then.
class LoaderTest : public vttest::PluginTest {
 protected:
  // The loader, or null when it refused the file (E_LOADLIB_FAIL).
  static std::unique_ptr<CServiceProviderDllLoader> Load(const VtString& path) {
    try {
      // The constructor reports a refusal by throwing an HRESULT, which becomes a null pointer
      // here. An exception of another type is not caught and fails the test.
      return std::make_unique<CServiceProviderDllLoader>(path.c_str());
    } catch (HRESULT hr) {
      // This has to be EXPECT: a fatal assertion returns without a value, which does not compile
      // in a function that returns a pointer.
      EXPECT_EQ(hr, E_LOADLIB_FAIL);
      return nullptr;
    }
  }
};

TEST_F(LoaderTest, FullPluginBindsEveryExportOfTheTable) {
  const VtString path = TestPluginPath("vtadcom_test_full");
  auto loader = Load(path);
  ASSERT_TRUE(loader);
  EXPECT_TRUE(loader->IsLoaded());
  EXPECT_EQ(VtString(loader->GetPath()), path);
  // Every row's name (or ordinal) matches an export of the interface header.
  for (std::size_t i = 0; i < kSlotCount; ++i)
    EXPECT_NE(loader->GetEntry(static_cast<Slot>(i)), nullptr) << kExportTable[i].exportName;

  const std::string name = VtToUtf8(path);
  // ElementsAre matches the whole log, so a successful load writes this one line and nothing else.
  EXPECT_THAT(Log(), ElementsAre(Info("Plug-In : " + name)));
}

#ifndef _WIN32
// (On Windows the debug output goes to a debugger, not to a stream a test can read.)
TEST_F(LoaderTest, AcceptedPluginIsNamedOnTheDebugOutput) {
  vttest::SetEnv("VTSP_DEBUG_OUTPUT", "1");
  ::testing::internal::CaptureStderr();
  auto loader = Load(TestPluginPath("vtadcom_test_full"));
  // Ending the capture and unsetting the variable come before the first assertion, because
  // ASSERT_TRUE returns early and would leave both in effect for later tests.
  const std::string output = ::testing::internal::GetCapturedStderr();
  vttest::SetEnv("VTSP_DEBUG_OUTPUT", nullptr);
  ASSERT_TRUE(loader);
  // The trailing newline is part of the search, so a line that goes on after the path does not
  // match.
  EXPECT_NE(output.find("Plug-In : " + VtToUtf8(TestPluginPath("vtadcom_test_full")) + "\n"), std::string::npos)
      << output;
}
#endif

TEST_F(LoaderTest, RequiredExportsAloneLoadAndEveryOtherCallIsUnsupported) {
  // Opens the same module file as the loader, so the call count read at the end covers calls made
  // through the loader.
  TestPlugin plugin(TestPluginPath("vtadcom_test_required"));
  ASSERT_TRUE(plugin);
  auto loader = Load(TestPluginPath("vtadcom_test_required"));
  ASSERT_TRUE(loader);

  WCHAR buffer[255];
  // Both out-values start at 7 so that a write by an unsupported call, even of 0, shows up in the
  // checks after the calls.
  uint32_t length = 7, value = 7;
  VTSP_DEVICE_INFO record{};
  // This call differs from the rest: it answers -1 (all bits set) instead of
  // E_UNSUPPORTED_FUNCTION, yet its log line below still names E_UNSUPPORTED_FUNCTION.
  EXPECT_EQ(loader->RH_GetManufacturer(H, buffer, 255u, &length), static_cast<HRESULT>(0xFFFFFFFF));
  EXPECT_EQ(loader->RH_GetVendorID(H, &value), E_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(loader->GetDeviceInfo(H, &record), E_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(loader->GetInternalDeviceInfo(&record), E_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(loader->DVR_SetDateAndTime(H, 1.5), E_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(loader->VDI_BasicPlaybackSetting(H, VDI_MODE_GET, &record), E_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(loader->FD_Initialize(H), E_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(loader->FD_SelectDssFile(H, W("a.dss"), &value), E_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(loader->FD_CloseHandle(H, 1u), E_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(loader->FD_DssGetAuthorID(H, 1u, buffer), E_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(loader->FD_ConvertFile(H, 1u, W("a.wav"), 0u, 0u, nullptr, nullptr), E_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(plugin->CallCount(nullptr), 0u);

  // The FD_ calls from FD_CloseHandle on stay silent.
  const std::string path = VtToUtf8(TestPluginPath("vtadcom_test_required"));
  // Order counts here. The eleven calls above leave eight lines after the load line, since
  // FD_CloseHandle, FD_DssGetAuthorID and FD_ConvertFile log nothing.
  EXPECT_THAT(Log(), ElementsAre(Info("Plug-In : " + path),
                                 Info("CServiceProviderDllLoader::RH_GetManufacturer : E_UNSUPPORTED_FUNCTION"),
                                 Info("CServiceProviderDllLoader::RH_GetVendorID : E_UNSUPPORTED_FUNCTION"),
                                 Info("CServiceProviderDllLoader::GetDeviceInfo : E_UNSUPPORTED_FUNCTION"),
                                 Info("CServiceProviderDllLoader::GetInternalDeviceInfo : E_UNSUPPORTED_FUNCTION"),
                                 Info("CServiceProviderDllLoader::DVR_SetDateAndTime : E_UNSUPPORTED_FUNCTION"),
                                 Info("CServiceProviderDllLoader::VDI_BasicPlaybackSetting : E_UNSUPPORTED_FUNCTION"),
                                 Info("CServiceProviderDllLoader::FD_Initialize : E_UNSUPPORTED_FUNCTION"),
                                 Info("CServiceProviderDllLoader::FD_SelectDssFile : E_UNSUPPORTED_FUNCTION")));
}

TEST_F(LoaderTest, UnloadedLoaderAnswersUnsupported) {
  TestPlugin plugin(TestPluginPath("vtadcom_test_full"));
  auto loader = Load(TestPluginPath("vtadcom_test_full"));
  ASSERT_TRUE(loader);
  // The loader object outlives its module: after Unload its methods may still be called and must
  // answer by themselves, without reaching the plug-in.
  loader->Unload();
  EXPECT_FALSE(loader->IsLoaded());
  uint32_t reserved = 0;
  EXPECT_EQ(loader->PrepareDeviceEnumration(&reserved), E_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(loader->FD_Uninitialize(H), E_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(plugin->CallCount(nullptr), 0u);
  EXPECT_EQ(LogCount("CServiceProviderDllLoader::PrepareDeviceEnumration : E_UNSUPPORTED_FUNCTION"), 1);
  EXPECT_EQ(LogCount("CServiceProviderDllLoader::FD_Uninitialize : E_UNSUPPORTED_FUNCTION"), 1);
}

// Files the loader refuses, each with the constructor's line and no "Plug-In" line.
TEST_F(LoaderTest, RefusesWhatIsNotALoadablePlugin) {
  const std::string suffix = VtToUtf8(VT_MODULE_SUFFIX);
  const fs::path text = root_ / ("vtadcom_text" + suffix);
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before the loader tries it.
  std::ofstream(text) << "not a module\n";
  fs::create_directories(root_ / "folder");

  struct Case {
    const char* what;
    VtString path;
  };
  const Case cases[] = {
      {"without VTSP_Terminate", TestPluginPath("vtadcom_test_noterminate")},
      {"a text file", vttest::FromPath(text)},
      {"a missing file", vttest::FromPath(root_ / ("vtadcom_missing" + suffix))},
      {"a folder", vttest::FromPath(root_ / "folder")},
      {"an empty path", VtString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Load(c.path));
  }
  // One identical line for each case, five in all. The comparison covers tag and message, so a
  // line at another level would fail it too.
  std::vector<vttest::LogLine> expected(std::size(cases),
                                        Error("CServiceProviderDllLoader::CServiceProviderDllLoader : E_LOADLIB_FAIL"));
  EXPECT_EQ(Log(), expected);
}

TEST_F(LoaderTest, RefusesARelativePathEvenWhenTheFileIsThere) {
  const fs::path folder = vttest::ToPath(vttest::TestPluginFolder());
  const fs::path previous = fs::current_path();
  // With the plug-in folder as the current one, both relative names lead to an existing module, so
  // the refusal can only be due to the form of the path.
  fs::current_path(folder);
  auto loader = Load(W("vtadcom_test_full") VT_MODULE_SUFFIX);
  // This path contains a separator but is still relative, so looking for a separator alone would
  // not be enough to refuse it.
  auto dotted = Load(VtString(W(".")) + VT_PATH_SEPARATOR + W("vtadcom_test_full") VT_MODULE_SUFFIX);
  // The current folder belongs to the whole process and must be put back for the tests that
  // follow.
  fs::current_path(previous);
  EXPECT_FALSE(loader);
  EXPECT_FALSE(dotted);
  EXPECT_EQ(LogCount("CServiceProviderDllLoader::CServiceProviderDllLoader : E_LOADLIB_FAIL"), 2);
}

// The internal-device export is bound by ordinal 6 only.
TEST_F(LoaderTest, InternalDeviceExportComesFromOrdinalSixOnly) {
  struct Case {
    const char* variant;
    bool bound;
  };
  for (const Case c : {Case{"vtadcom_test_full", true}, Case{"vtadcom_test_ordinal6", true},
                       Case{"vtadcom_test_ordinal7", false}}) {
    SCOPED_TRACE(c.variant);
    TestPlugin plugin(TestPluginPath(c.variant));
    ASSERT_TRUE(plugin);
    // The record has nonzero fields, so the byte comparison below cannot succeed on a zeroed
    // record that nobody filled.
    const VTSP_DEVICE_INFO internal = vttest::DeviceRecord(0x77, 0x1F, 3);
    plugin->SetInternalDevice(&internal);
    auto loader = Load(TestPluginPath(c.variant));
    ASSERT_TRUE(loader);
    // The slot must be null exactly when the variant is expected to be unbound, which is what
    // makes the loader answer for itself below.
    EXPECT_EQ(loader->GetEntry(Slot::GetInternalDeviceInfo) != nullptr, c.bound);

    VTSP_DEVICE_INFO record{};
    const HRESULT hr = loader->GetInternalDeviceInfo(&record);
    if (c.bound) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(std::memcmp(&record, &internal, sizeof record), 0);
      EXPECT_EQ(plugin->CallCount("GetInternalDeviceInfo"), 1u);
    } else {
      EXPECT_EQ(hr, E_UNSUPPORTED_FUNCTION);
      EXPECT_EQ(plugin->CallCount("GetInternalDeviceInfo"), 0u);
    }
  }
}

TEST_F(LoaderTest, CallMethodsForwardArgumentsAndResultsUnchanged) {
  TestPlugin plugin(TestPluginPath("vtadcom_test_full"));
  plugin->AddDevice(vttest::DeviceRecord(H));
  auto loader = Load(TestPluginPath("vtadcom_test_full"));
  ASSERT_TRUE(loader);
  vttest::Call call;

  // The DATE travels as a floating-point argument.
  EXPECT_EQ(loader->DVR_SetDateAndTime(H, 41234.5625), S_OK);
  ASSERT_TRUE(plugin->LastCall("VTSP_DVR_SetDateAndTime", &call));
  EXPECT_EQ(call.handle, H);
  EXPECT_TRUE(call.hasReal);
  // 41234.5625 has an exact binary form (.5625 is 9/16), so plain equality is right; a detour
  // through float or an integer would change it.
  EXPECT_EQ(call.real, 41234.5625);
  // Neither the handle nor the floating-point value is counted here; each has its own field in the
  // recorded call.
  EXPECT_EQ(call.argCount, 0u);

  // Several arguments of several widths, in order; out-values as the plug-in wrote them.
  plugin->SetText("VTSP_DVR_GetFolderName", H, 3, W("Folder C"));
  WCHAR buffer[255] = {};
  uint32_t length = 0;
  EXPECT_EQ(loader->DVR_GetFolderName(H, 0u, static_cast<uint8_t>(3), buffer, 255u, &length), S_OK);
  EXPECT_EQ(VtString(buffer), W("Folder C"));
  // The length is in characters without the terminator: "Folder C" gives 8.
  EXPECT_EQ(length, 8u);
  ASSERT_TRUE(plugin->LastCall("VTSP_DVR_GetFolderName", &call));
  // The five are 0, 3, the buffer, 255 and the address of length, with the handle again kept
  // apart.
  EXPECT_EQ(call.argCount, 5u);
  EXPECT_EQ(call.args[0], 0u);
  EXPECT_EQ(call.args[1], 3u);
  // The plug-in gets the caller's own buffer address, not that of an intermediate copy.
  EXPECT_EQ(call.args[2], reinterpret_cast<uintptr_t>(buffer));
  EXPECT_EQ(call.args[3], 255u);

  EXPECT_EQ(loader->VDI_FolderTableInfoRecord(H, VDI_MODE_REFRESH, static_cast<uint16_t>(0x1234), nullptr), S_OK);
  ASSERT_TRUE(plugin->LastCall("VTSP_VDI_FolderTableInfoRecord", &call));
  EXPECT_EQ(call.args[0], VDI_MODE_REFRESH);
  // The two bytes differ and are both nonzero, so a cut to 8 bits would show as 0x34.
  EXPECT_EQ(call.args[1], 0x1234u);

  // Results: any value, negative or positive, comes back as the plug-in gave it.
  for (int32_t result : {static_cast<int32_t>(0x80001234u), 1, 0x7FFFFFFF, -1}) {
    // The values cover a failure code, a success other than S_OK, the largest positive value and
    // -1.
    plugin->SetResult("VTSP_RH_GetStatus", result);
    uint32_t status = 0;
    EXPECT_EQ(loader->RH_GetStatus(H, &status), result);
  }
  // Shows that the results above came from the plug-in and not from the loader's own answer for an
  // unbound export.
  EXPECT_THAT(Log(), Not(Contains(Info("CServiceProviderDllLoader::RH_GetStatus : E_UNSUPPORTED_FUNCTION"))));
}

}  // namespace
