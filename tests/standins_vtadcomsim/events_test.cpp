// Events on the plug-in's own thread through the callbacks of VTSP_Initialize,
// driven by the in-process control table and by the control channel.
#include <chrono>
#include <fstream>

#include "sim_fixture.h"

#ifndef _WIN32
#  include <sys/socket.h>
#  include <sys/un.h>
#  include <unistd.h>
#endif

namespace simtest {
namespace {

using Events = SimTest;

TEST_F(Events, ArrivalAndRemovalComeFromThePluginThreadAndMayCallBack) {
  Configure(fs::path());
  Start();
  // As the component does: on an arrival ask for the device's information, on a
  // removal test whether it still answers, from inside the callback.
  std::atomic<int32_t> infoResult{1}, statusResult{1};
  std::atomic<uint32_t> infoHandle{0};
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
  ASSERT_TRUE(callbacks_.WaitFor(1));
  EXPECT_EQ(Enumerate().size(), 1u) << "listed by the time the arrival is reported";
  ASSERT_EQ(api_.control->Detach(h), VTSIM_S_OK);
  ASSERT_TRUE(callbacks_.WaitFor(2));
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
  EXPECT_EQ(api_.control->Changed(0xDEAD, 1), VTSIM_E_NO_DEVICE);
  WaitIdle();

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
  callbacks_.onStatus = [](const Recorded&) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  for (int i = 0; i < 200; ++i) ASSERT_EQ(api_.control->Notify(h, 0x700, i, nullptr), VTSIM_S_OK);
  ASSERT_EQ(api_.Terminate(), VTSIM_S_OK);
  initialized_ = false;
  const size_t delivered = callbacks_.Calls().size();
  EXPECT_LT(delivered, 200u) << "the queue is dropped";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(callbacks_.Calls().size(), delivered);
  uint32_t value = 0;
  EXPECT_EQ(api_.RH_GetStatus(h, &value), VTSIM_E_NOT_INITIALIZED);
}

TEST_F(Events, BrokenProfileAttachIsAnsweredAndReported) {
  Start();
  const fs::path broken = dir_ / "broken.json";
  Json j = SmallRecorder("NEW");
  j["state"]["jobNumber"] = "many";
  WriteText(broken, j.dump());
  uint32_t h = 0;
  char message[512];
  ASSERT_EQ(api_.control->Attach(broken.string().c_str(), &h, message, sizeof message), VTSIM_E_BAD_PROFILE);
  EXPECT_EQ(std::string(message).rfind(broken.string() + ": state.jobNumber: expected a whole number", 0), 0u)
      << message;
  char tiny[8];
  EXPECT_EQ(api_.control->Attach(broken.string().c_str(), &h, tiny, sizeof tiny), VTSIM_E_BAD_PROFILE);
  EXPECT_EQ(std::string(tiny), std::string(message).substr(0, 7)) << "cut to the buffer";
  WaitIdle();
  auto calls = callbacks_.Calls();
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
  const std::string hs = std::to_string(h);
  const std::pair<std::string, std::string> rows[] = {
      {"ping", "ok vtadcomsim 1"},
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
    EXPECT_EQ(length, std::string(text).size());
  }
  WaitIdle();
  auto calls = callbacks_.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].text, VTSP_PackText8("HI THER"));

  char text[4096];
  ASSERT_EQ(api_.control->Command("list", text, sizeof text, nullptr), VTSIM_S_OK);
  EXPECT_EQ(std::string(text), "ok 2 " + std::to_string(HandleOf("DR7501042")) + ":DR7501042 " + hs + ":LM500815");
  ASSERT_EQ(api_.control->Command("state LM500815", text, sizeof text, nullptr), VTSIM_S_OK);
  Json state = Json::parse(std::string(text).substr(3));
  EXPECT_EQ(state["identity"]["product"], "LM-50 Dictation Microphone");
  EXPECT_EQ(state["handle"], h);
}

// ---- the control channel ----------------------------------------------------------

// A client of the channel: one connection, one answer line per command.
class ChannelClient {
 public:
  explicit ChannelClient(const std::string& path) {
#ifdef _WIN32
    // The pipe serves one client at a time: wait while it is busy.
    VtString w = VtFromUtf8(path);
    for (int attempt = 0; attempt < 100 && pipe_ == INVALID_HANDLE_VALUE; ++attempt) {
      pipe_ = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (pipe_ == INVALID_HANDLE_VALUE) Sleep(20);
    }
#else
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
#endif
  }
  ~ChannelClient() { Close(); }
  void Close() {
#ifdef _WIN32
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
#else
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
#endif
  }
  bool connected() const {
#ifdef _WIN32
    return pipe_ != INVALID_HANDLE_VALUE;
#else
    return fd_ >= 0;
#endif
  }
  void Send(const std::string& text) {
#ifdef _WIN32
    DWORD n = 0;
    WriteFile(pipe_, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
#else
    ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
#endif
  }
  std::string ReadLine() {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      char chunk[4096];
#ifdef _WIN32
      DWORD n = 0;
      if (!ReadFile(pipe_, chunk, sizeof chunk, &n, nullptr) || n == 0) return "<closed>";
#else
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return "<closed>";
#endif
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
#ifndef _WIN32
  // Ends what this client sends; answers can still be read.
  void CloseWrite() { ::shutdown(fd_, SHUT_WR); }
#endif
  std::string Ask(const std::string& line) {
    Send(line + "\n");
    return ReadLine();
  }

 private:
#ifdef _WIN32
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
  std::string buffer_;
};

TEST_F(Events, ControlChannelRoundTrip) {
  Configure(fs::path());
  Start();
  char path[512];
  ASSERT_EQ(api_.control->ControlPath(path, sizeof path, nullptr), VTSIM_S_OK) << path;
  EXPECT_EQ(std::string(path), control_);

  ChannelClient client(control_);
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.Ask("ping"), "ok vtadcomsim 1");
  const std::string attached = client.Ask("attach " + RecorderProfile().string());
  ASSERT_EQ(attached.rfind("ok ", 0), 0u) << attached;
  const uint32_t h = HandleOf("DR7501042");
  EXPECT_EQ(attached, "ok " + std::to_string(h) + " DR7501042");
  EXPECT_EQ(client.Ask("list"), "ok 1 " + std::to_string(h) + ":DR7501042");
  // Several commands in one write, one ending in CR LF.
  client.Send("changed DR7501042 0x100\r\nerror DR7501042 5\n");
  EXPECT_EQ(client.ReadLine(), "ok " + std::to_string(h));
  EXPECT_EQ(client.ReadLine(), "ok " + std::to_string(h));
  const std::string state = client.Ask("state DR7501042");
  ASSERT_EQ(state.rfind("ok {", 0), 0u) << state;
  EXPECT_EQ(Json::parse(state.substr(3))["userId"], "DRSMITH");
  EXPECT_EQ(client.Ask("detach DR7501042"), "ok " + std::to_string(h) + " DR7501042");
  EXPECT_EQ(client.Ask("detach DR7501042"), "error no device \"DR7501042\"");

  const fs::path broken = dir_ / "broken.json";
  WriteText(broken, R"({"identity": {"manufacturer": true}, "support": []})");
  const std::string refused = client.Ask("attach " + broken.string());
  EXPECT_EQ(refused, "error " + broken.string() + ": identity.manufacturer: expected a string, found true or false");
  const std::string problems = client.Ask("problems");
  ASSERT_EQ(problems.rfind("ok [", 0), 0u) << problems;
  EXPECT_EQ(Json::parse(problems.substr(3)).at(0), refused.substr(6));
  client.Close();

  WaitIdle();
  auto calls = callbacks_.Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].code, VTSP_NOTIFY_DEVICE_ARRIVED);
  EXPECT_EQ(calls[1].code, VTSP_NOTIFY_DEVICE_INFO_CHANGED);
  EXPECT_EQ(calls[1].parameter, 0x10100u);
  EXPECT_TRUE(calls[2].error);
  EXPECT_EQ(calls[2].code, 5u);
  EXPECT_EQ(calls[3].code, VTSP_NOTIFY_DEVICE_REMOVED);
  EXPECT_EQ(calls[4].code, VTSIM_ERROR_PROFILE);

  // The channel goes on serving after a client leaves, and a last command
  // without its newline is answered too (the end of input stands for it).
#ifndef _WIN32
  {
    ChannelClient second(control_);
    ASSERT_TRUE(second.connected());
    second.Send("ping");
    second.CloseWrite();
    EXPECT_EQ(second.ReadLine(), "ok vtadcomsim 1");
    EXPECT_EQ(second.ReadLine(), "<closed>");
  }
#endif
  ChannelClient third(control_);
  ASSERT_TRUE(third.connected());
  EXPECT_EQ(third.Ask("ping"), "ok vtadcomsim 1");
}

TEST_F(Events, ChannelCanBeTurnedOff) {
  const std::string off;
  SetRegistryValue(W("ControlPath"), &off);
  Start();
  char reason[256];
  EXPECT_EQ(api_.control->ControlPath(reason, sizeof reason, nullptr), VTSIM_E_NOT_SUPPORTED);
  EXPECT_NE(std::string(reason).find("turned off"), std::string::npos) << reason;
}

#ifdef _WIN32
TEST_F(Events, PipeServedBySomebodyElseIsLeftAlone) {
  VtString name = VtFromUtf8(control_);
  HANDLE other = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                  nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  Start();
  char path[512];
  EXPECT_EQ(api_.control->ControlPath(path, sizeof path, nullptr), VTSIM_E_NOT_SUPPORTED);
  EXPECT_NE(std::string(path).find("another process already serves"), std::string::npos) << path;
  EXPECT_EQ(Enumerate().size(), 2u) << "the devices work without the channel";
  Stop();
  CloseHandle(other);

  // Once the name is free again the next start serves it.
  Start();
  EXPECT_EQ(api_.control->ControlPath(path, sizeof path, nullptr), VTSIM_S_OK) << path;
  EXPECT_EQ(ChannelClient(control_).Ask("ping"), "ok vtadcomsim 1");
}
#else
TEST_F(Events, StaleSocketIsReplacedAndALiveOneIsLeftAlone) {
  // A socket file left behind by a process that ended.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", control_.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  Start();
  char path[512];
  EXPECT_EQ(api_.control->ControlPath(path, sizeof path, nullptr), VTSIM_S_OK) << path;
  EXPECT_EQ(ChannelClient(control_).Ask("ping"), "ok vtadcomsim 1");
  Stop();
  EXPECT_FALSE(fs::exists(control_)) << "the socket is removed at VTSP_Terminate";

  // Somebody else serves the path: the plug-in runs without a channel.
  int live = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(live, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(live, 1), 0);
  Start();
  EXPECT_EQ(api_.control->ControlPath(path, sizeof path, nullptr), VTSIM_E_NOT_SUPPORTED);
  EXPECT_NE(std::string(path).find("another process already serves"), std::string::npos) << path;
  EXPECT_EQ(Enumerate().size(), 2u) << "the devices work without the channel";
  Stop();
  EXPECT_TRUE(fs::exists(control_)) << "another server's socket stays";
  ::close(live);
}
#endif

}  // namespace
}  // namespace simtest
