// Events on the plug-in's own thread through the callbacks of VTSP_Initialize,
// driven by the in-process control table and its text commands.
#include <chrono>
#include <fstream>

#include "sim_fixture.h"


namespace simtest {
namespace {

using Events = SimTest;

TEST_F(Events, ArrivalAndRemovalComeFromThePluginThreadAndMayCallBack) {
  // With an empty path the simulator starts without devices, so the one attached below accounts
  // for the single arrival and the single entry in the list.
  Configure(fs::path());
  Start();
  // As the component does: on an arrival ask for the device's information, on a
  // removal test whether it still answers, from inside the callback.
  std::atomic<int32_t> infoResult{1}, statusResult{1};
  std::atomic<uint32_t> infoHandle{0};
  // Set before the attach, so the arrival cannot be reported before the hook is in place.
  callbacks_.onStatus = [&](const Recorded& r) {
    VTSP_DEVICE_INFO info;
    uint32_t status = 0;
    if (r.code == VTSP_NOTIFY_DEVICE_ARRIVED) {
      infoResult = api_.GetDeviceInfo(r.handle, &info);
      infoHandle = info.dwInnerHandle;
    }
    if (r.code == VTSP_NOTIFY_DEVICE_REMOVED) statusResult = api_.RH_GetStatus(r.handle, &status);
  };
  const uint32_t h = Attach(RecorderProfile());
  // The detach waits for the arrival to be reported, because the callback asks for the device's
  // information while it is still attached.
  ASSERT_TRUE(callbacks_.WaitFor(1));
  EXPECT_EQ(Enumerate().size(), 1u) << "listed by the time the arrival is reported";
  ASSERT_EQ(api_.control->Detach(h), VTSIM_S_OK);
  ASSERT_TRUE(callbacks_.WaitFor(2));
  // Lets the removal callback finish before its stored result is read.
  WaitIdle();

  auto calls = callbacks_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].error);
  EXPECT_EQ(calls[0].code, VTSP_NOTIFY_DEVICE_ARRIVED);
  EXPECT_EQ(calls[0].handle, h);
  EXPECT_EQ(calls[0].text, 0u);
  EXPECT_EQ(calls[1].code, VTSP_NOTIFY_DEVICE_REMOVED);
  EXPECT_EQ(calls[1].handle, h);
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
  EXPECT_EQ(calls[0].thread, calls[1].thread) << "one event thread";
  EXPECT_EQ(infoResult.load(), VTSIM_S_OK);
  EXPECT_EQ(infoHandle.load(), h);
  EXPECT_EQ(statusResult.load(), VTSIM_E_NO_DEVICE) << "a removed device no longer answers";
  EXPECT_TRUE(Enumerate().empty());
}

TEST_F(Events, ChangedErrorAndOtherReportsKeepTheirOrder) {
  Start();
  const uint32_t h = HandleOf("DR7501042");
  ASSERT_EQ(api_.control->Changed(h, 0x301), VTSIM_S_OK);
  ASSERT_EQ(api_.control->Changed(h, 0x20005), VTSIM_S_OK);
  ASSERT_EQ(api_.control->Error(h, 0x80040001u, 9), VTSIM_S_OK);
  ASSERT_EQ(api_.control->Notify(h, 0x700, 3, "AB"), VTSIM_S_OK);
  ASSERT_EQ(api_.control->Notify(h, 0x701, 0, "TOO LONG A TEXT"), VTSIM_S_OK);
  // An unknown handle is refused at once and must leave no report behind, which the count of five
  // below confirms.
  EXPECT_EQ(api_.control->Changed(0xDEAD, 1), VTSIM_E_NO_DEVICE);
  WaitIdle();

  // The code 0x301 arrives as 0x10301, with a 1 in the high half where none was given, while
  // 0x20005 already has a high half and stays as it is. Text is packed with the first character in
  // the lowest byte, so AB becomes 0x4241, and longer text is cut to seven characters.
  struct Expected {
    bool error;
    uint32_t code, parameter;
    uint64_t text;
  } expected[] = {
      {false, VTSP_NOTIFY_DEVICE_INFO_CHANGED, 0x10301, 0},
      {false, VTSP_NOTIFY_DEVICE_INFO_CHANGED, 0x20005, 0},
      {true, 0x80040001u, 9, 0},
      {false, 0x700, 3, 0x4241},
      {false, 0x701, 0, VTSP_PackText8("TOO LON")},
  };
  auto calls = callbacks_.Calls();
  // Has to be fatal, since the loop uses the same index for both lists.
  ASSERT_EQ(calls.size(), std::size(expected));
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].error, expected[i].error);
    EXPECT_EQ(calls[i].code, expected[i].code);
    EXPECT_EQ(calls[i].handle, h);
    EXPECT_EQ(calls[i].parameter, expected[i].parameter);
    EXPECT_EQ(calls[i].text, expected[i].text);
  }
}

TEST_F(Events, NoCallbackAfterTerminateReturns) {
  Start();
  const uint32_t h = HandleOf("DR7501042");
  // The first callback returns only once VTSP_Terminate has begun (the exports
  // answer "not initialised"): the other 199 are queued then, and dropped.
  std::atomic<bool> entered{false};
  // Holds the event thread until the exports refuse calls. Terminate must therefore refuse them
  // before it waits for the running callback; the other order would hang this test.
  callbacks_.onStatus = [&](const Recorded&) {
    entered = true;
    uint32_t status = 0;
    while (api_.RH_GetStatus(h, &status) != VTSIM_E_NOT_INITIALIZED) std::this_thread::yield();
  };
  for (int i = 0; i < 200; ++i) ASSERT_EQ(api_.control->Notify(h, 0x700, i, nullptr), VTSIM_S_OK);
  // Waits at least five seconds before giving up. Terminating before the first callback has begun
  // could drop all 200 events and prove nothing about a running one.
  for (int i = 0; i < 5000 && !entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(entered) << "the first event was never delivered";
  ASSERT_EQ(api_.Terminate(), VTSIM_S_OK);
  initialized_ = false;
  // The one call is the callback that was already running when Terminate began.
  EXPECT_EQ(callbacks_.Calls().size(), 1u) << "the queue is dropped";
  uint32_t value = 0;
  EXPECT_EQ(api_.RH_GetStatus(h, &value), VTSIM_E_NOT_INITIALIZED);
}

TEST_F(Events, BrokenProfileAttachIsAnsweredAndReported) {
  Start();
  const fs::path broken = dir_ / "broken.json";
  Json j = SmallRecorder("NEW");
  // A text where a whole number belongs, so the profile is readable JSON and fails on this one
  // field.
  j["state"]["jobNumber"] = "many";
  WriteText(broken, j.dump());
  uint32_t h = 0;
  char message[512];
  ASSERT_EQ(api_.control->Attach(broken.string().c_str(), &h, message, sizeof message), VTSIM_E_BAD_PROFILE);
  // Searching from position 0 and expecting 0 tests for a prefix: first the file, then the path of
  // the field inside it.
  EXPECT_EQ(std::string(message).rfind(broken.string() + ": state.jobNumber: expected a whole number", 0), 0u)
      << message;
  // Eight bytes hold seven characters and the terminator, so the message must be cut and still be
  // terminated.
  char tiny[8];
  EXPECT_EQ(api_.control->Attach(broken.string().c_str(), &h, tiny, sizeof tiny), VTSIM_E_BAD_PROFILE);
  EXPECT_EQ(std::string(tiny), std::string(message).substr(0, 7)) << "cut to the buffer";
  WaitIdle();
  auto calls = callbacks_.Calls();
  // One report for each of the two refused attaches so far; the third attempt comes after this
  // check.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].error);
  EXPECT_EQ(calls[0].code, VTSIM_ERROR_PROFILE);
  EXPECT_EQ(calls[1].parameter, 2u);
  EXPECT_EQ(Enumerate().size(), 2u) << "the other devices stay";

  // The same profile under an attached serial number is refused as well.
  EXPECT_EQ(api_.control->Attach(RecorderProfile().string().c_str(), &h, message, sizeof message),
            VTSIM_E_BAD_PROFILE);
  EXPECT_NE(std::string(message).find("already attached"), std::string::npos) << message;
}

// The text protocol, in process.
TEST_F(Events, CommandsAnswerOkOrError) {
  Start();
  const uint32_t h = HandleOf("LM500815");
  // Commands take a device by name or by its handle in decimal, and answer with the handle.
  const std::string hs = std::to_string(h);
  // Pairs a command line with the start of its answer. Whether that answer starts with ok also
  // decides which result code is expected, so a row needs no third column.
  const std::pair<std::string, std::string> rows[] = {
      {"ping", "ok vtadcomsim " + std::to_string(VTSIM_CONTROL_VERSION)},
      {"", "error empty command"},
      {"frobnicate", "error unknown command \"frobnicate\""},
      {"attach", "error usage: attach PATH"},
      {"changed LM500815", "error usage: changed DEVICE CODE"},
      {"changed LM500815 lots", "error CODE must be a number, found \"lots\""},
      {"changed LM500815 1 2", "error usage: changed DEVICE CODE"},
      {"changed NOBODY 1", "error no device \"NOBODY\""},
      {"changed LM500815 0x301", "ok " + hs},
      {"changed " + hs + " 1", "ok " + hs},  // by handle
      {"error LM500815 0x80004005 7", "ok " + hs},
      {"error LM500815 5 6 extra", "error usage: error DEVICE CODE [PARAM]"},
      {"notify LM500815 0x700 1 HI THERE", "ok " + hs},
      {"notify LM500815 0x700 x", "error PARAM must be a number, found \"x\""},
      {"state", "error usage: state DEVICE"},
      {"detach", "error usage: detach DEVICE"},
  };
  for (const auto& [line, answer] : rows) {
    char text[512];
    uint32_t length = 0;
    int32_t r = api_.control->Command(line.c_str(), text, sizeof text, &length);
    EXPECT_EQ(std::string(text).substr(0, answer.size()), answer) << line;
    EXPECT_EQ(r, answer.rfind("ok", 0) == 0 ? VTSIM_S_OK : VTSIM_E_FAIL) << line;
    // The reported length leaves out the terminator.
    EXPECT_EQ(length, std::string(text).size());
  }
  WaitIdle();
  auto calls = callbacks_.Calls();
  // Two changed lines, one error and one notify were accepted; the refused lines must not raise an
  // event. The notify came last, so it is entry 3, and its text keeps the blank and is cut to
  // seven characters.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].text, VTSP_PackText8("HI THER"));

  char text[4096];
  ASSERT_EQ(api_.control->Command("list", text, sizeof text, nullptr), VTSIM_S_OK);
  // The answer gives the number of devices and then a handle and name for each. No length is asked
  // for here, so null is passed for it.
  EXPECT_EQ(std::string(text), "ok 2 " + std::to_string(HandleOf("DR7501042")) + ":DR7501042 " + hs + ":LM500815");
  ASSERT_EQ(api_.control->Command("state LM500815", text, sizeof text, nullptr), VTSIM_S_OK);
  // Skips the ok and the blank after it; what remains is the JSON state of the device.
  Json state = Json::parse(std::string(text).substr(3));
  EXPECT_EQ(state["identity"]["product"], "LM-50 Dictation Microphone");
  EXPECT_EQ(state["handle"], h);
}

}  // namespace
}  // namespace simtest
