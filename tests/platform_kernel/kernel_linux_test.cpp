// What the Linux platform layer decides for itself: the documents folder, remote
// sessions, debug output, the system description and the absent version resources.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <time.h>

#include <fstream>
#include <optional>
#include <string>

#include "platform/win32.h"
#include "tests/platform_kernel/temp_folder.h"
#include "tests/support/environment.h"

namespace {

using EnvOverride = vttest::ScopedEnv;

// Checks the choices that the Linux layer takes from its surroundings: environment variables, the
// user-dirs.dirs file, the time zone and the os-release file. Tests replace the variables through
// scoped overrides, so the nesting of the blocks decides which setting a check sees.
// DocumentsFolder condenses a folder query to a string, with "<failed>" in place of an error code.
std::string DocumentsFolder() {
  WCHAR path[MAX_PATH] = {W('?')};
  HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path);
  return SUCCEEDED(hr) ? VtToUtf8(path) : "<failed>";
}

// Walks through the sources of the folder from weakest to strongest: the default under HOME, the
// entry in user-dirs.dirs, then the XDG_DOCUMENTS_DIR variable.
TEST(KernelLinux, DocumentsFolderFollowsXdg) {
  TempFolder temp;
  std::string config = VtToUtf8(temp.Path());
  EnvOverride home("HOME", std::string("/home/tester"));
  EnvOverride configHome("XDG_CONFIG_HOME", config);
  {
    EnvOverride documents("XDG_DOCUMENTS_DIR", std::nullopt);
    EXPECT_EQ(DocumentsFolder(), "/home/tester/Documents") << "no user-dirs.dirs";
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the next lookup reads the file. The second write truncates the file and so replaces all the
    // entries.
    std::ofstream(config + "/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                 "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                 "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n";
    EXPECT_EQ(DocumentsFolder(), "/home/tester/Papiere");
    std::ofstream(config + "/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/data/docs/\"\n";
    EXPECT_EQ(DocumentsFolder(), "/data/docs") << "absolute entry, trailing separator dropped";
  }
  EnvOverride documents("XDG_DOCUMENTS_DIR", std::string("/srv/documents"));
  EXPECT_EQ(DocumentsFolder(), "/srv/documents") << "the variable comes before the file";

  WCHAR path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7E, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
}

TEST(KernelLinux, RemoteSessionMeansSshUnlessOverridden) {
  // All three SSH variables are cleared first, so the result is the same when the tests themselves
  // run over SSH.
  EnvOverride connection("SSH_CONNECTION", std::nullopt);
  EnvOverride client("SSH_CLIENT", std::nullopt);
  EnvOverride tty("SSH_TTY", std::nullopt);
  {
    EnvOverride setting("VTSP_REMOTE_SESSION", std::nullopt);
    EXPECT_EQ(GetSystemMetrics(SM_REMOTESESSION), 0);
    EnvOverride ssh("SSH_CONNECTION", std::string("10.0.0.1 5022 10.0.0.2 22"));
    EXPECT_NE(GetSystemMetrics(SM_REMOTESESSION), 0);
    // The SSH variable is still set here, so this shows that "0" overrides it. The last check
    // shows the reverse: "1" reports a remote session with no SSH variable set.
    EnvOverride off("VTSP_REMOTE_SESSION", std::string("0"));
    EXPECT_EQ(GetSystemMetrics(SM_REMOTESESSION), 0);
  }
  EnvOverride on("VTSP_REMOTE_SESSION", std::string("1"));
  EXPECT_NE(GetSystemMetrics(SM_REMOTESESSION), 0);
}

TEST(KernelLinux, DebugOutputGoesToStandardErrorOnlyWhenAsked) {
  {
    EnvOverride quiet("VTSP_DEBUG_OUTPUT", std::nullopt);
    testing::internal::CaptureStderr();
    OutputDebugStringW(W("hidden"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  EnvOverride loud("VTSP_DEBUG_OUTPUT", std::string("1"));
  testing::internal::CaptureStderr();
  OutputDebugStringW(W("Gr\u00fc\u00dfe"));
  OutputDebugStringW(W("second\n"));
  // A line break is added only where the text lacks one: the first string gains it and "second\n"
  // is not doubled. The literal is split before "e" because the hex escape would otherwise take
  // that letter as another digit.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Gr\xc3\xbc\xc3\x9f" "e\nsecond\n");
}

TEST(KernelLinux, OsDescriptionNamesTheSystemAndKernel) {
  struct utsname uts;
  ASSERT_EQ(uname(&uts), 0);
  std::string description = VtOsDescription();
  EXPECT_NE(description.find(std::string(uts.sysname) + " " + uts.release + " " + uts.machine), std::string::npos)
      << description;
  std::ifstream osRelease("/etc/os-release");
  std::string line;
  while (std::getline(osRelease, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // "PRETTY_NAME=" has 12 characters, and the quotes around the value are removed next. If the
    // file or the line is absent, the loop checks nothing.
    std::string name = line.substr(12);
    if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
    EXPECT_EQ(description.rfind(name + " (", 0), 0u) << description;
  }
}

TEST(KernelLinux, LocalTimesAddTheCurrentZoneBias) {
  {
    EnvOverride zone("TZ", std::string("EST5"));  // five hours west of UTC, no daylight saving
    // The C library rereads TZ here; changing the variable alone may not reach the conversions.
    tzset();
    const ULONGLONG utc = 125963012967890000ull;  // 2000-02-29 12:34:56.789 UTC
    FILETIME in{static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)}, out{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&in, &out));
    ULONGLONG local = (static_cast<ULONGLONG>(out.dwHighDateTime) << 32) | out.dwLowDateTime;
    // FILETIME counts units of 100 ns, so five hours are 5 * 3600 * 10000000 = 180000000000.
    EXPECT_EQ(utc - local, 5ull * 3600 * 10000000);
    FILETIME early{0, 0};
    EXPECT_FALSE(FileTimeToLocalFileTime(&early, &out)) << "before 1601 in local time";

    SYSTEMTIME before{}, localNow{}, after{};
    GetSystemTime(&before);
    GetLocalTime(&localNow);
    GetSystemTime(&after);
    // Skipped if the hour changed between the two UTC readings, since the local reading could
    // belong to either. At 02:00 UTC the local hour is 21, and (2 + 24 - 21) % 24 = 5.
    if (before.wHour == after.wHour) {
      EXPECT_EQ((before.wHour + 24 - localNow.wHour) % 24, 5);
    }
  }
  // Runs after the override has ended, so later tests in this process get their own zone back.
  tzset();
}

TEST(KernelLinux, VersionResourcesAreAbsent) {
  // Preset to 99 to show that the call writes 0 even though it finds no version data.
  DWORD handle = 99;
  EXPECT_EQ(GetFileVersionInfoSizeW(W("/proc/self/exe"), &handle), 0u);
  EXPECT_EQ(handle, 0u);
  char block[16];
  EXPECT_FALSE(GetFileVersionInfoW(W("/proc/self/exe"), 0, sizeof block, block));
}

}  // namespace
