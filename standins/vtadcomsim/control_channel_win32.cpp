// The control channel on Windows: a byte-mode named pipe, one client at a time,
// local clients only.
#ifdef _WIN32

#  include <thread>

#  include "platform/win32.h"
#  include "standins/vtadcomsim/control_channel.h"
#  include "standins/vtadcomsim/sim_text.h"

namespace vtsim {
namespace {

constexpr DWORD kClientTimeoutMs = 10000;

// Call it before another Win32 call on this thread, since GetLastError holds just the latest code.
std::string LastError(const char* what) { return std::string(what) + ": error " + std::to_string(GetLastError()); }

// wchar_t is 16 bits wide on Windows, so the UTF-16 units, surrogate pairs included, copy over one
// to one.
std::wstring Wide(const std::string& utf8) {
  std::u16string u = Utf8ToUtf16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string DefaultPath() {
  wchar_t user[257];
  DWORD size = 257;
  // On success `size` counts the terminating null: a three-letter name gives 4, and size - 1 = 3
  // units are kept. A failed call or an empty name falls back to "user".
  std::string name = GetUserNameW(user, &size) && size > 1
                         ? Utf16ToUtf8(std::u16string(user, user + size - 1))
                         : std::string("user");
  return "\\\\.\\pipe\\vtadcomsim-" + name;
}

// Serves its clients one after another on thread_, where handler_ runs too, and owns the three
// handles. Both events are manual-reset: stop_ stays signalled once set, so later waits end as
// well, while io_ is shared by all operations and reset before each, which allows one operation in
// flight at a time.
class PipeChannel : public ControlChannel {
 public:
  PipeChannel(std::string path, HANDLE pipe, HANDLE stop, Handler handler)
      : pipe_(pipe), stop_(stop), handler_(std::move(handler)) {
    path_ = std::move(path);
    io_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Started last, when the handles and handler_ that Run uses are in place.
    thread_ = std::thread([this] { Run(); });
  }
  ~PipeChannel() override {
    // The order matters: stop_ ends a wait in Finish, the join waits out a running handler_, and
    // only then is no handle in use any more.
    SetEvent(stop_);
    thread_.join();
    CloseHandle(pipe_);
    CloseHandle(stop_);
    CloseHandle(io_);
  }

 private:
  // Waits for an overlapped operation; false when stopping, on timeout or failure.
  bool Finish(OVERLAPPED& ov, BOOL started, DWORD timeout, DWORD* transferred) {
    // A client that connects just before ConnectNamedPipe is called makes it fail with
    // ERROR_PIPE_CONNECTED, which counts as a connection.
    if (!started && GetLastError() != ERROR_IO_PENDING) return GetLastError() == ERROR_PIPE_CONNECTED;
    // The lowest signalled index is returned, so with io_ first a completed operation still counts
    // when stop_ is set too.
    HANDLE waits[2] = {io_, stop_};
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, timeout);
    if (w != WAIT_OBJECT_0) {
      CancelIo(pipe_);
      DWORD ignored = 0;
      GetOverlappedResult(pipe_, &ov, &ignored, TRUE);  // the operation has ended before `ov` goes
      return false;
    }
    DWORD n = 0;
    if (!GetOverlappedResult(pipe_, &ov, &n, FALSE)) return false;
    if (transferred) *transferred = n;
    return true;
  }

  bool Stopping() { return WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0; }

  void Run() {
    while (!Stopping()) {
      OVERLAPPED ov = {};
      ov.hEvent = io_;
      ResetEvent(io_);
      // Waiting for a client has no time limit; a connected one gets kClientTimeoutMs for each
      // read or write.
      if (Finish(ov, ConnectNamedPipe(pipe_, &ov), INFINITE, nullptr)) Serve();
      // The single instance is reused, and it accepts the next client only after being
      // disconnected.
      DisconnectNamedPipe(pipe_);
    }
  }

  bool Send(const std::string& text) {
    OVERLAPPED ov = {};
    ov.hEvent = io_;
    ResetEvent(io_);
    DWORD n = 0;
    return Finish(ov, WriteFile(pipe_, text.data(), static_cast<DWORD>(text.size()), nullptr, &ov), kClientTimeoutMs,
                  &n) &&
           n == text.size();
  }

  bool Answer(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Send(handler_(line) + "\n");
  }

  void Serve() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      OVERLAPPED ov = {};
      ov.hEvent = io_;
      ResetEvent(io_);
      DWORD n = 0;
      if (!Finish(ov, ReadFile(pipe_, chunk, sizeof chunk, nullptr, &ov), kClientTimeoutMs, &n) || n == 0) {
        // A rest without a newline is answered as a last line when reading ends, unless the
        // channel is stopping.
        if (!buffer.empty() && !Stopping()) Answer(buffer);
        return;
      }
      buffer.append(chunk, n);
      size_t newline;
      // One read can bring several lines or part of one: with two newlines in the buffer, two
      // lines are answered and the rest waits for the next read.
      while ((newline = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, newline);
        buffer.erase(0, newline + 1);
        if (!Answer(line)) return;
      }
      // Complete lines are already taken out, so this bounds the unfinished rest.
      if (buffer.size() > kMaxCommandLine) {
        Send("error command line longer than " + std::to_string(kMaxCommandLine) + " bytes\n");
        return;
      }
    }
  }

  HANDLE pipe_, stop_, io_ = nullptr;
  Handler handler_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ControlChannel> ControlChannel::Start(const std::string& requested, Handler handler,
                                                      std::string& error) {
  const std::string path = requested.empty() ? DefaultPath() : requested;
  HANDLE pipe = CreateNamedPipeW(Wide(path).c_str(),
                                 PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096,
                                 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    // A pipe of that name exists: Windows documents ERROR_ACCESS_DENIED for a
    // first instance that is not the first; Wine reports that the one instance
    // allowed is taken (ERROR_PIPE_BUSY). Either way somebody else serves it.
    const DWORD code = GetLastError();
    error = code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY
                ? "another process already serves " + path
                : LastError(("cannot create the pipe " + path).c_str());
    return nullptr;
  }
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop) {
    // The message comes first because CloseHandle may replace the last error.
    error = LastError("CreateEvent");
    CloseHandle(pipe);
    return nullptr;
  }
  // From here the channel owns `pipe` and `stop` and closes them in its destructor.
  return std::make_unique<PipeChannel>(path, pipe, stop, std::move(handler));
}

}  // namespace vtsim

#endif  // _WIN32
