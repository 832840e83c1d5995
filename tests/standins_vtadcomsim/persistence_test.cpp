// What a client writes stays on the device: across VTSP_Terminate and unloading
// the module, detach and re-attach, and a new process; saved atomically.
#include <cstdlib>
#include <fstream>

#include "sim_fixture.h"


namespace simtest {
namespace {

// WriteEverything and ExpectEverything form a pair around whatever a test does in between: a value
// added to one needs its check in the other. The small readers take the handle each time because
// it can change after a restart or a new attach.
class Persistence : public SimTest {
 protected:
  std::string UserId(uint32_t h) {
    VTSP_WCHAR buffer[256];
    uint32_t length = 0;
    EXPECT_EQ(api_.DVR_GetUserID(h, buffer, 255, &length), VTSIM_S_OK);
    return Utf8(buffer);
  }
  std::string Folder(uint32_t h, uint32_t volume, uint8_t folder) {
    VTSP_WCHAR buffer[256];
    uint32_t length = 0;
    EXPECT_EQ(api_.DVR_GetFolderName(h, volume, folder, buffer, 255, &length), VTSIM_S_OK);
    return Utf8(buffer);
  }
  // The job number and contrast offset getters have the same signature as RH_GetMode, so one
  // pointer type serves them all.
  uint32_t Value(VTSP_PFN_RH_GetMode getter, uint32_t h) {
    uint32_t v = 0;
    EXPECT_EQ(getter(h, &v), VTSIM_S_OK);
    return v;
  }
  // The export is looked up on each call and not kept, because Stop unloads the module and a saved
  // pointer would then be invalid.
  VTSP_PFN_VDI_RECORD Playback() {
    return ProcAs<VTSP_PFN_VDI_RECORD>(module_, "VTSP_VDI_BasicPlaybackSetting");
  }
  VTSP_PFN_VDI_ENTRY16 Author() {
    return ProcAs<VTSP_PFN_VDI_ENTRY16>(module_, "VTSP_VDI_AuthorIDInfoRecord");
  }
  // The first byte gives the record's length, 28, and the volume is the byte at offset 8.
  uint8_t Volume(uint32_t h) {
    uint8_t r[28] = {28};
    EXPECT_EQ(Playback()(h, VDI_MODE_GET, r), VTSIM_S_OK);
    return r[8];
  }
  std::string AuthorId(uint32_t h, uint16_t entry) {
    VTSP_WCHAR text[264];
    EXPECT_EQ(Author()(h, VDI_MODE_GET, entry, text), VTSIM_S_OK);
    return Utf8(text);
  }

  // Changes every kind of value a client can write.
  void WriteEverything(uint32_t h) {
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on and
    // fails again in ExpectEverything.
    ASSERT_EQ(api_.DVR_SetUserID(h, T("PERSIST").data(), 7), VTSIM_S_OK);
    ASSERT_EQ(api_.DVR_SetFolderName(h, 1, 1, T("Kept").data(), 4), VTSIM_S_OK);
    ASSERT_EQ(api_.DVR_SetJobNumber(h, 4711), VTSIM_S_OK);
    ASSERT_EQ(api_.DVR_SetContrastOffset(h, 253), VTSIM_S_OK);
    ASSERT_EQ(api_.DVR_SetDateAndTime(h, 45306.5), VTSIM_S_OK);
    ASSERT_EQ(api_.ChangeMode(h, 3), VTSIM_S_OK);
    uint8_t r[28] = {28};
    // The record is read first so that only byte 8 changes and the other bytes go back with the
    // values they had.
    ASSERT_EQ(Playback()(h, VDI_MODE_GET, r), VTSIM_S_OK);
    r[8] = 27;
    ASSERT_EQ(Playback()(h, VDI_MODE_FLUSH, r), VTSIM_S_OK);
    ASSERT_EQ(Author()(h, VDI_MODE_FLUSH, 1, T("DRWHO").data()), VTSIM_S_OK);
  }
  void ExpectEverything(uint32_t h) {
    EXPECT_EQ(UserId(h), "PERSIST");
    EXPECT_EQ(Folder(h, 1, 1), "Kept");
    // Folder 0 of the card and author entry 0 are neighbours of written values; they must keep the
    // profile's texts.
    EXPECT_EQ(Folder(h, 1, 0), "Card A");
    EXPECT_EQ(Value(api_.DVR_GetJobNumber, h), 4711u);
    EXPECT_EQ(Value(api_.DVR_GetContrastOffset, h), 253u);
    EXPECT_EQ(Value(api_.RH_GetMode, h), 3u);
    EXPECT_EQ(StateOf(h)["clock"], 45306.5);
    EXPECT_EQ(Volume(h), 27);
    EXPECT_EQ(AuthorId(h, 1), "DRWHO");
    EXPECT_EQ(AuthorId(h, 0), "DRSMITH");
  }
  fs::path DeviceFolder() { return stateRoot_ / "DR7501042"; }
};

TEST_F(Persistence, WritesSurviveUnloadingTheModule) {
  Start();
  WriteEverything(HandleOf("DR7501042"));
  Stop();  // VTSP_Terminate and FreeLibrary
  Start();
  ExpectEverything(HandleOf("DR7501042"));

  // The state file is whole JSON and no temporary file is left behind (beside
  // it only the writers' lock file).
  size_t files = 0;
  // Folders such as the one for the volumes are passed over; only regular files count.
  for (const auto& entry : fs::directory_iterator(DeviceFolder())) {
    if (entry.is_regular_file() && entry.path().filename() != "lock") {
      ++files;
      EXPECT_EQ(entry.path().filename(), "state.json");
    }
  }
  EXPECT_EQ(files, 1u);
  std::ifstream in(DeviceFolder() / "state.json");
  // Parsing throws on a cut-off file, which fails the test.
  Json state = Json::parse(in);
  EXPECT_EQ(state["userId"], "PERSIST");
  // Only the two records a client wrote are stored: the playback setting and author entry 1.
  EXPECT_EQ(state["vdi"].size(), 2u);
}

TEST_F(Persistence, ValuesNoClientWroteFollowTheProfile) {
  const fs::path profile = dir_ / "recorder.json";
  // The test works on its own copy of the profile, since it has to change it between two runs.
  std::ifstream in(RecorderProfile());
  Json j = Json::parse(in);
  WriteText(profile, j.dump());
  Configure(profile);
  Start();
  uint32_t h = HandleOf("DR7501042");
  ASSERT_EQ(api_.DVR_SetUserID(h, T("MINE").data(), 4), VTSIM_S_OK);
  Stop();

  // The user ID was written by a client and the job number was not. Changing both in the profile
  // shows that the choice is made value by value: "MINE" stays, while the job number becomes 77.
  j["state"]["jobNumber"] = 77;
  j["state"]["userId"] = "PROFILE";
  WriteText(profile, j.dump());
  Start();
  h = HandleOf("DR7501042");
  EXPECT_EQ(UserId(h), "MINE");
  EXPECT_EQ(Value(api_.DVR_GetJobNumber, h), 77u);
}

TEST_F(Persistence, WritesSurviveDetachAndReattach) {
  // The recorder is brought in by Attach alone, so that it can be detached and attached again
  // while the plug-in keeps running.
  Configure(fs::path());
  Start();
  uint32_t h = Attach(RecorderProfile());
  WriteEverything(h);
  ASSERT_EQ(api_.control->Detach(h), VTSIM_S_OK);
  uint32_t value = 0;
  EXPECT_EQ(api_.RH_GetStatus(h, &value), VTSIM_E_NO_DEVICE);
  const uint32_t again = Attach(RecorderProfile());
  EXPECT_NE(again, h) << "a returning device gets a new handle";
  ExpectEverything(again);
}

TEST_F(Persistence, ResetForgetsTheSavedRecords) {
  Start();
  uint32_t h = HandleOf("DR7501042");
  WriteEverything(h);
  // The reset undoes the volume, 27 back to 18, and the author, "DRWHO" back to "DRJONES". The
  // restart that follows shows that the reset itself was saved and not only applied in memory.
  ASSERT_EQ(api_.VDI_VeltraDeviceInfo(h, VDI_MODE_RESET), VTSIM_S_OK);
  Stop();
  Start();
  h = HandleOf("DR7501042");
  EXPECT_EQ(Volume(h), 18);
  EXPECT_EQ(AuthorId(h, 1), "DRJONES");
  EXPECT_EQ(UserId(h), "PERSIST") << "the device-information reset keeps the recorder's own values";
}

// A state file replaced by hand (no writer of the virtual recorder announced it)
// is read at the latest when a refresh asks for the device again. Writes of
// other processes are seen at the next call (Shared).
TEST_F(Persistence, AStateFileReplacedByHandIsReadAtARefresh) {
  Start();
  const uint32_t h = HandleOf("DR7501042");
  WriteEverything(h);
  EXPECT_EQ(UserId(h), "PERSIST");  // this process has compared the file since its writes
  std::ifstream in(DeviceFolder() / "state.json");
  Json state = Json::parse(in);
  // The file is closed before the rename below, because Windows may refuse to replace a file that
  // is still open.
  in.close();
  // The part after # is the entry number, so this is the record that AuthorId(h, 1) reads.
  state["vdi"]["AuthorIDInfoRecord#1"] = "4f0055005400";  // "OUT" in UTF-16LE
  const fs::path next = DeviceFolder() / "state.json.next";
  // The new text goes to a second file that is then renamed, so the plug-in can never see a
  // half-written state file.
  WriteText(next, state.dump());
  fs::rename(next, DeviceFolder() / "state.json");
  ASSERT_EQ(api_.VDI_VeltraDeviceInfo(h, VDI_MODE_REFRESH), VTSIM_S_OK);
  EXPECT_EQ(AuthorId(h, 1), "OUT");
  EXPECT_EQ(UserId(h), "PERSIST");
}

TEST_F(Persistence, BrokenStateFileIsSetAsideAndReported) {
  // This is valid JSON with a wrong type, so the problem is found when the value is read and not
  // by the parser.
  WriteText(DeviceFolder() / "state.json", R"({"userId": 12})");
  Start();
  const uint32_t h = HandleOf("DR7501042");
  EXPECT_EQ(UserId(h), "DRSMITH") << "the device starts from its profile";
  EXPECT_TRUE(fs::exists(DeviceFolder() / "state.json.bad"));
  EXPECT_NE(Problems().find("state.json: userId: expected a string, found a whole number"), std::string::npos)
      << Problems();
  // Waiting first lets pending callbacks arrive; otherwise the count below could be taken too
  // early.
  WaitIdle();
  auto calls = callbacks_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].error);
  EXPECT_EQ(calls[0].code, VTSIM_ERROR_PROFILE);
  EXPECT_EQ(calls[0].handle, h) << "the device is named";
}

TEST_F(Persistence, AFailedSaveLeavesTheValueAsItWas) {
  Start();
  const uint32_t h = HandleOf("DR7501042");
  // A folder where the state file belongs: the new file cannot take its place.
  fs::create_directories(DeviceFolder() / "state.json" / "in-the-way");
  EXPECT_EQ(api_.DVR_SetUserID(h, T("LOST").data(), 4), VTSIM_E_WRITE_FAULT);
  EXPECT_EQ(api_.DVR_SetJobNumber(h, 9), VTSIM_E_WRITE_FAULT);
  // Both setters failed to save, so the values in memory must be the old ones too: a client never
  // reads back something that would be gone after a restart.
  EXPECT_EQ(UserId(h), "DRSMITH");
  EXPECT_EQ(Value(api_.DVR_GetJobNumber, h), 1u);
  // state.json is a folder in this test and is not counted, so any regular file besides the lock
  // must be a leftover.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(DeviceFolder()))
    entries += entry.is_regular_file() && entry.path().filename() != "lock" ? 1 : 0;
  EXPECT_EQ(entries, 0u) << "no temporary file is left behind";
}

// The child half of WritesSurviveANewProcess; skipped unless that test runs it.
TEST_F(Persistence, ChildProcessWrites) {
  // The variable carries the parent's state folder and also tells this test that it is running as
  // the child.
  const char* state = std::getenv("VTSIM_CHILD_STATE");
  if (!state) GTEST_SKIP() << "run by WritesSurviveANewProcess";
  const std::string root = state;
  // The path must be set before Start, so that the child saves into the parent's folder, where the
  // parent then looks for the values.
  SetRegistryValue(W("StatePath"), &root);
  Configure(RecorderProfile());
  Start();
  WriteEverything(HandleOf("DR7501042"));
}

TEST_F(Persistence, WritesSurviveANewProcess) {
  WCHAR self[1024];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, 1024), 0u);
  const std::string exe = VtToUtf8(self);
#ifdef _WIN32
  _putenv_s("VTSIM_CHILD_STATE", stateRoot_.string().c_str());
  // cmd removes the outermost pair of quotes from the command, so a second pair is needed to keep
  // the one around the program's path.
  const std::string command = "\"\"" + exe + "\" --gtest_filter=Persistence.ChildProcessWrites\"";
#else
  ::setenv("VTSIM_CHILD_STATE", stateRoot_.string().c_str(), 1);
  const std::string command = "'" + exe + "' --gtest_filter=Persistence.ChildProcessWrites >/dev/null";
#endif
  // The filter limits the child to ChildProcessWrites, so it does not start this test again. A
  // child that skipped its test would also return 0, but the values checked at the end would then
  // be absent.
  const int status = std::system(command.c_str());
#ifdef _WIN32
  // An empty value removes the variable on Windows. This is done before the status is checked, so
  // that even after a failure ChildProcessWrites is still skipped in this process.
  _putenv_s("VTSIM_CHILD_STATE", "");
#else
  ::unsetenv("VTSIM_CHILD_STATE");
#endif
  ASSERT_EQ(status, 0) << command;
  // The parent starts its plug-in only after the child has ended, so every value it finds was read
  // from the saved state.
  Configure(RecorderProfile());
  Start();
  ExpectEverything(HandleOf("DR7501042"));
}

}  // namespace
}  // namespace simtest
