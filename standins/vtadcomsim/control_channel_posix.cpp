// The control channel on Linux: a Unix domain stream socket of mode 0600.
#ifndef _WIN32

#  include <errno.h>
#  include <fcntl.h>
#  include <poll.h>
#  include <sys/socket.h>
#  include <sys/stat.h>
#  include <sys/un.h>
#  include <unistd.h>

#  include <chrono>
#  include <cstdlib>
#  include <cstring>
#  include <thread>
#  include <vector>

#  include "standins/vtadcomsim/control_channel.h"

namespace vtsim {
namespace {

constexpr int kClientTimeoutMs = 60000;
constexpr size_t kMaxClients = 32;

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Returns an empty string, with the reason in error, when no usable folder is found. A relative or
// missing XDG_RUNTIME_DIR is passed over in favour of the folder in /tmp.
std::string DefaultPath(std::string& error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
    return std::string(runtime) + "/vtadcomsim.sock";
  // A private folder in /tmp: made by us, owned by us, reachable by nobody else.
  const std::string folder = "/tmp/vtadcomsim-" + std::to_string(::getuid());
  // A folder left from an earlier run is fine here; the check below decides whether it may be
  // used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = Errno(("cannot create " + folder).c_str());
    return std::string();
  }
  // lstat does not follow a symbolic link, so a link planted under this name is refused. Any group
  // or other permission bit fails too: 0755 & 077 is 055, not 0.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0) {
    error = folder + " is not a private folder of this user (mode 0700)";
    return std::string();
  }
  return folder + "/vtadcomsim.sock";
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating null, so a length equal to the size of sun_path is
  // already too long.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool SendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL makes a vanished client an error return instead of a SIGPIPE, which would by
    // default end the process. A send may take only part of the text, so the loop goes on from
    // done.
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Owns the listener, both ends of the wake pipe and the serving thread. The client list is local
// to Run, so only that thread touches it and no lock is needed; the handler is called on that
// thread as well.
class SocketChannel : public ControlChannel {
 public:
  SocketChannel(std::string path, int listener, int wakeRead, int wakeWrite, ino_t inode, Handler handler)
      : listener_(listener), wakeRead_(wakeRead), wakeWrite_(wakeWrite), inode_(inode), handler_(std::move(handler)) {
    path_ = std::move(path);
    // Started last, when path_ and the members Run uses are already set.
    thread_ = std::thread([this] { Run(); });
  }

  ~SocketChannel() override {
    char byte = 1;
    // The byte must get through despite a signal, since the join below waits for Run to see it.
    while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
    // The descriptors are closed only after the join, because Run polls them until it returns. A
    // command in progress is finished first.
    thread_.join();
    // Remove the socket only if it is still ours (not one a later server made).
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inode_) ::unlink(path_.c_str());
    ::close(listener_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
  }

 private:
  // One connection: the bytes received but not yet ended by a newline, and the time of the last
  // activity, which the idle check reads.
  struct Client {
    int fd;
    std::string buffer;
    std::chrono::steady_clock::time_point lastActive;
  };

  // One thread serves every connection; a client that stays silent for a minute
  // is dropped.
  void Run() {
    std::vector<Client> clients;
    for (;;) {
      // Rebuilt on every pass: slot 0 is the wake pipe, slot 1 the listener, and client i sits in
      // slot i + 2.
      std::vector<pollfd> fds = {{wakeRead_, POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
      // The one-second limit lets the idle check run even when nothing arrives.
      int n = ::poll(fds.data(), fds.size(), 1000);
      if (n < 0 && errno != EINTR) break;
      if (n > 0 && fds[0].revents) break;  // stopping
      const auto now = std::chrono::steady_clock::now();
      // Marks clients to drop rather than erasing them at once, so that indexes into clients and
      // fds keep matching during the loop.
      std::vector<bool> done(clients.size(), false);
      for (size_t i = 0; n > 0 && i < clients.size(); ++i) {
        if (fds[i + 2].revents) {
          clients[i].lastActive = now;
          done[i] = !Receive(clients[i]);
        }
      }
      for (size_t i = 0; i < clients.size(); ++i)
        if (now - clients[i].lastActive > std::chrono::milliseconds(kClientTimeoutMs)) done[i] = true;
      // Goes backwards so that an erase shifts only entries already handled, and done[i] still
      // belongs to clients[i].
      for (size_t i = clients.size(); i-- > 0;) {
        if (!done[i]) continue;
        ::close(clients[i].fd);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
      }
      // New clients are added after the loops above, because they have no slot in this pass's fds.
      if (n > 0 && fds[1].revents) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          // A connection over the limit is accepted and closed at once; left in the queue, it
          // would keep the listener readable and poll would return without waiting.
          if (clients.size() < kMaxClients) clients.push_back(Client{fd, std::string(), now});
          else ::close(fd);
        }
      }
    }
    for (const Client& c : clients) ::close(c.fd);
  }

  // Reads what a client sent and answers its complete lines; false when the
  // connection is to be closed.
  bool Receive(Client& c) {
    char chunk[4096];
    // Reads once per wake-up, so one busy client cannot hold the thread; poll reports any
    // remaining bytes again. MSG_DONTWAIT keeps a false wake-up from blocking the other clients.
    ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      // a last command without its newline still counts
      if (!c.buffer.empty()) Answer(c.fd, c.buffer);
      return false;
    }
    c.buffer.append(chunk, static_cast<size_t>(n));
    size_t newline;
    // One read may carry several commands or part of one: "a\nb" answers a and keeps b for the
    // next read.
    while ((newline = c.buffer.find('\n')) != std::string::npos) {
      std::string line = c.buffer.substr(0, newline);
      c.buffer.erase(0, newline + 1);
      if (!Answer(c.fd, line)) return false;
    }
    // What remains has no newline yet, so this bounds how much an unfinished line can make the
    // buffer grow.
    if (c.buffer.size() > kMaxCommandLine) {
      SendAll(c.fd, "error command line longer than " + std::to_string(kMaxCommandLine) + " bytes\n");
      return false;
    }
    return true;
  }

  bool Answer(int fd, std::string line) {
    // Accepts lines ended by CR LF as well; only one CR is taken off.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return SendAll(fd, handler_(line) + "\n");
  }

  int listener_, wakeRead_, wakeWrite_;
  ino_t inode_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ControlChannel> ControlChannel::Start(const std::string& requested, Handler handler,
                                                      std::string& error) {
  std::string path = requested.empty() ? DefaultPath(error) : requested;
  if (path.empty()) return nullptr;
  sockaddr_un address;
  if (!FillAddress(path, address)) {
    error = "the socket path " + path + " is longer than " + std::to_string(sizeof address.sun_path - 1) + " bytes";
    return nullptr;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = Errno("socket");
    return nullptr;
  }
  // Callers build the reason before this closes the socket, so errno still describes the failed
  // call.
  auto fail = [&](std::string reason) -> std::unique_ptr<ControlChannel> {
    error = std::move(reason);
    ::close(fd);
    return nullptr;
  };
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Only an address in use leads on to the stale-file check; any other bind error is final.
    if (errno != EADDRINUSE) return fail(Errno(("cannot bind " + path).c_str()));
    // Someone's socket file: live server, or left behind by a process that ended?
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A connect succeeds only while a process is listening, so a success means the socket file
    // must be left alone.
    bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) ::close(probe);
    if (live) return fail("another process already serves " + path);
    struct stat st;
    // Keeps an ordinary file that happens to have this name from being deleted.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return fail(path + " exists and is not a socket");
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return fail(Errno(("cannot bind " + path).c_str()));
  }
  ::chmod(path.c_str(), 0600);
  if (::listen(fd, 8) != 0) return fail(Errno("listen"));
  struct stat st;
  // The inode noted here lets the destructor tell this socket file from a later one at the same
  // path.
  if (::lstat(path.c_str(), &st) != 0) return fail(Errno(("cannot find " + path).c_str()));
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return fail(Errno("pipe"));
  // From here the channel owns the listener and both pipe ends, and its destructor closes them.
  return std::make_unique<SocketChannel>(path, fd, wake[0], wake[1], st.st_ino, std::move(handler));
}

}  // namespace vtsim

#endif  // !_WIN32
