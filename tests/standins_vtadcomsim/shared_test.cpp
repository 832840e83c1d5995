// One device for every process: writes of several processes at once, events and
// presence across processes, failures on demand, the state folder's leftovers.
// The other processes are this test program again, running Shared.Child.
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "sim_fixture.h"

namespace simtest {
namespace {

class Shared : public SimTest {
 protected:
  VTSP_PFN_VDI_ENTRY16 Author() { return ProcAs<VTSP_PFN_VDI_ENTRY16>(module_, "VTSP_VDI_AuthorIDInfoRecord"); }
  std::string AuthorId(uint32_t h, uint16_t entry) {
    VTSP_WCHAR text[264];
    EXPECT_EQ(Author()(h, VDI_MODE_GET, entry, text), VTSIM_S_OK);
    return Utf8(text);
  }
  std::string UserId(uint32_t h) {
    VTSP_WCHAR buffer[256];
    uint32_t length = 0;
    EXPECT_EQ(api_.DVR_GetUserID(h, buffer, 255, &length), VTSIM_S_OK);
    return Utf8(buffer);
  }
  std::string Command(const std::string& line) {
    char text[2048] = "";
    api_.control->Command(line.c_str(), text, sizeof text, nullptr);
    return text;
  }

  // The state folder's change counter as the file holds it (Linux).
  uint64_t ChangeCounter() {
    uint64_t value = 0;
    std::ifstream in(stateRoot_ / "changes", std::ios::binary);
    in.read(reinterpret_cast<char*>(&value), sizeof value);
    return value;
  }

  // This program as another process doing `action` (Shared.Child) on this
  // test's state folder; its exit status.
  int RunChild(const std::string& action) {
    WCHAR self[1024];
    EXPECT_GT(GetModuleFileNameW(nullptr, self, 1024), 0u);
    const std::string exe = VtToUtf8(self);
    const std::string request = stateRoot_.string() + "|" + BundledProfiles().string() + "|" + action;
#ifdef _WIN32
    const std::string command = "set \"VTSIM_CHILD=" + request + "\" && \"" + exe + "\" --gtest_filter=Shared.Child";
#else
    const std::string command = "VTSIM_CHILD='" + request + "' '" + exe + "' --gtest_filter=Shared.Child >/dev/null";
#endif
    return std::system(command.c_str());
  }
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t begin = 0;
  for (;;) {
    size_t end = text.find(separator, begin);
    out.push_back(text.substr(begin, end - begin));
    if (end == std::string::npos) return out;
    begin = end + 1;
  }
}

// The other process: "STATE|PROFILES|ACTION". ACTION "write N" writes author ID
// entry N twenty times; anything else is text commands separated by ";", each of
// which must answer "ok".
TEST_F(Shared, Child) {
  const char* request = std::getenv("VTSIM_CHILD");
  if (!request || !*request) GTEST_SKIP() << "run by the other tests of Shared";
  const auto parts = Split(request, '|');
  ASSERT_EQ(parts.size(), 3u) << request;
  SetRegistryValue(W("StatePath"), &parts[0]);
  Configure(parts[1]);
  Start();
  const std::string& action = parts[2];
  if (action.rfind("write ", 0) == 0) {
    const uint16_t entry = static_cast<uint16_t>(std::stoi(action.substr(6)));
    const uint32_t h = HandleOf("DR7501042");
    for (int v = 0; v < 20; ++v)
      ASSERT_EQ(Author()(h, VDI_MODE_FLUSH, entry, T("W" + std::to_string(entry) + "-" + std::to_string(v)).data()),
                VTSIM_S_OK);
    if (entry == 0) {
      ASSERT_EQ(api_.DVR_SetUserID(h, T("CHILD").data(), 5), VTSIM_S_OK);
    }
    return;
  }
  for (const auto& line : Split(action, ';')) {
    const std::string answer = Command(line);
    EXPECT_EQ(answer.substr(0, 2), "ok") << line << ": " << answer;
  }
}

TEST_F(Shared, WritersInSeveralProcessesLoseNothing) {
  Start();
  const uint32_t h = HandleOf("DR7501042");
  std::vector<std::thread> children;
  std::vector<int> status(5, -1);
  for (int i = 0; i < 5; ++i) children.emplace_back([&, i] { status[i] = RunChild("write " + std::to_string(i)); });
  // This process writes too, meanwhile: a property none of the others writes.
  int failed = 0;  // no ASSERT while the children run: they are joined first
  for (int v = 0; v < 20; ++v) failed += api_.DVR_SetJobNumber(h, 100 + v) == VTSIM_S_OK ? 0 : 1;
  for (auto& c : children) c.join();
  EXPECT_EQ(failed, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(status[i], 0) << "child " << i;
  for (uint16_t i = 0; i < 5; ++i) EXPECT_EQ(AuthorId(h, i), "W" + std::to_string(i) + "-19");
  EXPECT_EQ(UserId(h), "CHILD");
  uint32_t job = 0;
  EXPECT_EQ(api_.DVR_GetJobNumber(h, &job), VTSIM_S_OK);
  EXPECT_EQ(job, 119u);
}

// Every write of another process moves the state folder's change counter, which
// is what makes this process look at the files again: without it, a write made
// within the last look's interval would go unseen.
TEST_F(Shared, WritesOfAnotherProcessMoveTheChangeCounter) {
#ifdef _WIN32
  GTEST_SKIP() << "every call compares the files on Windows";
#endif
  Start();
  const uint32_t h = HandleOf("DR7501042");
  auto counter = [&] { return ChangeCounter(); };
  const struct {
    const char* what;
    std::string action;
  } writes[] = {
      {"a state write", "write 3"},
      {"a failure asked for", "fail DR7501042 DVR_SetUserID E_WRITE_FAULT"},
      {"failures cleared", "fail --clear DR7501042"},
  };
  for (const auto& w : writes) {
    const uint64_t before = counter();
    ASSERT_EQ(RunChild(w.action), 0) << w.what;
    EXPECT_GT(counter(), before) << w.what;
  }
  EXPECT_EQ(AuthorId(h, 3), "W3-19");
  const uint64_t before = counter();
  EXPECT_EQ(api_.DVR_SetJobNumber(h, 7), VTSIM_S_OK);
  EXPECT_EQ(counter(), before + 1) << "a write of this process moves it too";
}

// A write that leaves the state as the file holds it saves nothing (no new file,
// no counter move) and still succeeds; a new value is saved again.
TEST_F(Shared, TheSameValueWrittenAgainIsNotSavedAgain) {
#ifdef _WIN32
  GTEST_SKIP() << "the change counter exists on Linux only";
#endif
  Start();
  const uint32_t h = HandleOf("DR7501042");
  ASSERT_EQ(api_.DVR_SetJobNumber(h, 42), VTSIM_S_OK);
  ASSERT_EQ(Author()(h, VDI_MODE_FLUSH, 2, T("SAME").data()), VTSIM_S_OK);
  const uint64_t saved = ChangeCounter();
  EXPECT_EQ(api_.DVR_SetJobNumber(h, 42), VTSIM_S_OK);
  EXPECT_EQ(Author()(h, VDI_MODE_FLUSH, 2, T("SAME").data()), VTSIM_S_OK);
  EXPECT_EQ(ChangeCounter(), saved);
  EXPECT_EQ(AuthorId(h, 2), "SAME");
  EXPECT_EQ(api_.DVR_SetJobNumber(h, 43), VTSIM_S_OK);
  EXPECT_EQ(ChangeCounter(), saved + 1);
  Stop();
  Start();
  uint32_t job = 0;
  EXPECT_EQ(api_.DVR_GetJobNumber(HandleOf("DR7501042"), &job), VTSIM_S_OK);
  EXPECT_EQ(job, 43u);
  EXPECT_EQ(AuthorId(HandleOf("DR7501042"), 2), "SAME");
}

TEST_F(Shared, EventsOfAnotherProcessReachThisOneInOrder) {
  Start();
  const uint32_t recorder = HandleOf("DR7501042");
  const uint32_t microphone = HandleOf("LM500815");
  ASSERT_EQ(RunChild("detach LM500815;changed DR7501042 0x301;error DR7501042 0x42 7;attach " +
                     MicrophoneProfile().string()),
            0);
  WaitIdle();  // includes what the journal holds so far
  const auto calls = callbacks_.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(std::make_tuple(calls[0].error, calls[0].code, calls[0].handle),
            std::make_tuple(false, VTSP_NOTIFY_DEVICE_REMOVED, microphone));
  EXPECT_EQ(std::make_tuple(calls[1].code, calls[1].handle, calls[1].parameter),
            std::make_tuple(VTSP_NOTIFY_DEVICE_INFO_CHANGED, recorder, 0x10301u));
  EXPECT_EQ(std::make_tuple(calls[2].error, calls[2].code, calls[2].parameter), std::make_tuple(true, 0x42u, 7u));
  const uint32_t again = HandleOf("LM500815");
  EXPECT_GT(again, microphone) << "the returning device has a new handle, the same in every process";
  EXPECT_EQ(std::make_tuple(calls[3].code, calls[3].handle), std::make_tuple(VTSP_NOTIFY_DEVICE_ARRIVED, again));
  EXPECT_EQ(ReadU16(api_.RH_GetProduct, again), "LM-50 Dictation Microphone");
  uint32_t status = 0;
  EXPECT_EQ(api_.RH_GetStatus(microphone, &status), VTSIM_E_NO_DEVICE);
}

struct ButtonEvent {
  uint32_t v1, v2, v3, v4;
  bool operator==(const ButtonEvent&) const = default;
};
std::mutex g_buttonMutex;
std::vector<ButtonEvent> g_buttons;
VTSP_RESULT VTSP_CALL RecordButton(void*, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4) {
  std::lock_guard<std::mutex> lock(g_buttonMutex);
  g_buttons.push_back({v1, v2, v3, v4});
  return 0;
}

TEST_F(Shared, ButtonEventsOfAnotherProcessReachThisOnesRegistrationOnceEachInOrder) {
  Start();
  const uint32_t mic = HandleOf("LM500815");
  auto enable = ProcAs<VTSP_PFN_HID_EnableButtonNotification>(module_, "VTSP_HID_EnableButtonNotification");
  ASSERT_NE(enable, nullptr);
  VTSP_BUTTON_NOTIFY_RECORD record{VTSP_BUTTON_NOTIFY_RECORD_SIZE, 0x10000, &RecordButton, nullptr};
  ASSERT_EQ(enable(mic, &record), VTSIM_S_OK);
  g_buttons.clear();
  ASSERT_EQ(RunChild("press LM500815 PLAY;event LM500815 7 0x30004 0 2 --count 10000;press LM500815 PLAY --release"),
            0);
  WaitIdle();
  std::lock_guard<std::mutex> lock(g_buttonMutex);
  ASSERT_EQ(g_buttons.size(), 10002u);
  EXPECT_EQ(g_buttons.front(), (ButtonEvent{2, 0x20002, 0, 2}));
  size_t wrong = 0;
  for (uint32_t i = 0; i < 10000; ++i) wrong += g_buttons[1 + i] == ButtonEvent{7, 0x30004, i, 2} ? 0 : 1;
  EXPECT_EQ(wrong, 0u) << "the burst's events, once each, in order";
  EXPECT_EQ(g_buttons.back(), (ButtonEvent{2, 0x20002, 0, 0}));
}

TEST_F(Shared, PresenceOutlivesTheProcessThatChangedIt) {
  ASSERT_EQ(RunChild("detach LM500815"), 0);  // with no other process running
  Start();
  const auto devices = Enumerate();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].dwInnerHandle, HandleOf("DR7501042"));
  // A second detach is refused in every process.
  EXPECT_EQ(Command("detach LM500815"), "error no device \"LM500815\" is attached (attached: DR7501042 (" +
                                            std::to_string(HandleOf("DR7501042")) + "))");
}

TEST_F(Shared, LeftoversOfKilledWritersAreSwept) {
  const fs::path device = stateRoot_ / "DR7501042";
  for (const fs::path& f : {device / "state.json.tmp-99999-0", stateRoot_ / "devices.json.tmp-99999-3"})
    WriteText(f, "{\"half\":");
  WriteText(device / "state.jsonx", "kept");  // not a leftover
  Start();
  EXPECT_FALSE(fs::exists(device / "state.json.tmp-99999-0"));
  EXPECT_FALSE(fs::exists(stateRoot_ / "devices.json.tmp-99999-3"));
  EXPECT_TRUE(fs::exists(device / "state.jsonx"));
}

// ---- failures on demand ------------------------------------------------------------

struct FailCase {
  const char* command;  // after "fail DR7501042 "
  const char* answer;   // the start of the answer
};

TEST_F(Shared, FailRequestsAreCheckedAndDescribed) {
  Start();
  const FailCase rows[] = {
      {"DVR_SetUserID E_WRITE_FAULT --times 2", "ok DR7501042 VTSP_DVR_SetUserID fails with 0x8007001D, 2 more times"},
      {"VTSP_VDI_BasicPlaybackSetting flush 0x80004005", "ok DR7501042 VTSP_VDI_BasicPlaybackSetting mode 3 fails"},
      {"* --delay 5", "ok DR7501042 * succeeds after 5 ms, until cleared"},
      {"DVR_GetUserID --detach", "ok DR7501042 VTSP_DVR_GetUserID detaches the device"},
      {"DVR_NoSuchExport E_FAIL", "error the plug-in has no export VTSP_DVR_NoSuchExport"},
      {"DVR_SetUserID 7", "error CODE must be a failure code"},
      {"DVR_SetUserID lots", "error CODE must be a number or a name"},
      {"VTSP_VDI_BasicPlaybackSetting 9 E_FAIL", "error MODE must be"},
      {"DVR_SetUserID", "error a failure needs a failure code"},
      {"DVR_SetUserID E_FAIL --times 0", "error --times needs a number above 0"},
      {"DVR_SetUserID E_FAIL --bogus", "error unknown option --bogus"},
  };
  for (const auto& row : rows) {
    const std::string answer = Command(std::string("fail DR7501042 ") + row.command);
    EXPECT_EQ(answer.substr(0, std::strlen(row.answer)), row.answer) << row.command << " -> " << answer;
  }
  EXPECT_EQ(Command("fail NOBODY DVR_SetUserID E_FAIL").substr(0, 42), "error no device NOBODY is attached (attach");
  EXPECT_EQ(Command("fail --clear LM500815"), "ok 0 failures cleared (of LM500815)");
  EXPECT_EQ(Command("fail --clear"), "ok 4 failures cleared") << "the four accepted above";
  EXPECT_EQ(Command("failures"), "ok []");
}

TEST_F(Shared, FailuresPlayOutInEveryProcess) {
  Start();
  const uint32_t h = HandleOf("DR7501042");
  // Asked for by another process; counted over every process.
  ASSERT_EQ(RunChild("fail DR7501042 DVR_SetUserID E_WRITE_FAULT --times 2"), 0);
  EXPECT_EQ(api_.DVR_SetUserID(h, T("ONE").data(), 3), VTSIM_E_WRITE_FAULT);
  EXPECT_EQ(api_.DVR_SetUserID(h, T("TWO").data(), 3), VTSIM_E_WRITE_FAULT);
  EXPECT_EQ(api_.DVR_SetUserID(h, T("THREE").data(), 5), VTSIM_S_OK) << "two calls failed, then no more";
  EXPECT_EQ(UserId(h), "THREE");

  // One mode of a device-information export only; other exports and devices untouched.
  ASSERT_EQ(Command("fail DR7501042 VDI_BasicPlaybackSetting flush E_FAIL").substr(0, 2), "ok");
  auto playback = ProcAs<VTSP_PFN_VDI_RECORD>(module_, "VTSP_VDI_BasicPlaybackSetting");
  uint8_t r[28] = {28};
  EXPECT_EQ(playback(h, VDI_MODE_GET, r), VTSIM_S_OK);
  EXPECT_EQ(playback(h, VDI_MODE_FLUSH, r), VTSIM_E_FAIL);
  EXPECT_EQ(playback(h, VDI_MODE_FLUSH, r), VTSIM_E_FAIL) << "until cleared";
  ASSERT_EQ(RunChild("fail --clear DR7501042"), 0);
  EXPECT_EQ(playback(h, VDI_MODE_FLUSH, r), VTSIM_S_OK);

  // A device that goes away in the middle of a call: the call fails and the
  // removal is raised.
  const uint32_t microphone = HandleOf("LM500815");
  ASSERT_EQ(Command("fail LM500815 RH_GetStatus --detach --delay 20").substr(0, 2), "ok");
  uint32_t status = 0;
  EXPECT_EQ(api_.RH_GetStatus(microphone, &status), VTSIM_E_NO_DEVICE);
  WaitIdle();
  const auto calls = callbacks_.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(std::make_tuple(calls.back().code, calls.back().handle),
            std::make_tuple(VTSP_NOTIFY_DEVICE_REMOVED, microphone));
  Stop();
  Start();
  EXPECT_EQ(Enumerate().size(), 1u) << "gone for every process";
}

}  // namespace
}  // namespace simtest
