// vtsp sim: drives the virtual recorder through its control channel (a Unix
// domain socket on Linux, a named pipe on Windows), served by whichever process
// has the plug-in loaded (an application, or `vtsp watch`).
#include <cstdlib>
#include <filesystem>

#include "cli/cli.h"

#ifndef _WIN32
#  include <sys/socket.h>
#  include <sys/stat.h>
#  include <sys/time.h>
#  include <sys/un.h>
#  include <unistd.h>
#endif

namespace vtsp {
namespace {

const char kUsage[] =
    "usage: vtsp sim attach PROFILE       attach a device played from a profile file\n"
    "       vtsp sim detach DEVICE        detach it (DEVICE: serial number or plug-in handle)\n"
    "       vtsp sim changed DEVICE CODE  report \"device information changed\" (CODE: object code, e.g. 0x301)\n"
    "       vtsp sim error DEVICE CODE    report an error\n"
    "       vtsp sim list                 the virtual recorder's devices\n"
    "       vtsp sim setup [--plugins DIR] [--profiles DIR]\n"
    "                                     make the virtual recorder this user's device plug-in\n"
    "The channel is served by a process that has the component running (for example\n"
    "`vtsp watch`); HKCU \"Software\\Veltra\\VirtualRecorder\" \"ControlPath\" names another one.\n";

std::string ConfiguredPath() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, W("Software\\Veltra\\VirtualRecorder"), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return {};
  WCHAR value[1024] = {};
  DWORD size = sizeof(value) - sizeof(WCHAR), type = 0;
  const bool ok = RegQueryValueExW(key, W("ControlPath"), nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                      ERROR_SUCCESS &&
                  type == REG_SZ;
  RegCloseKey(key);
  return ok ? VtToUtf8(value) + "\n" : std::string();  // "\n" marks "configured", even when empty
}

}  // namespace

// Sends one command line and returns the answer line ("" when the channel cannot be reached).
std::string SimExchange(const std::string& command, std::string* where) {
  std::string path = ConfiguredPath();
  const bool configured = !path.empty();
  if (configured) path.pop_back();
#ifdef _WIN32
  if (!configured) {
    WCHAR user[256] = {};
    DWORD n = 256;
    GetUserNameW(user, &n);
    path = "\\\\.\\pipe\\vtadcomsim-" + VtToUtf8(user);
  }
  *where = path;
  if (path.empty()) return {};
  HANDLE pipe = CreateFileW(VtFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return {};
  const std::string line = command + "\n";
  DWORD done = 0;
  std::string answer;
  if (WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), &done, nullptr)) {
    char c;
    while (ReadFile(pipe, &c, 1, &done, nullptr) && done == 1 && c != '\n') answer += c;
  }
  CloseHandle(pipe);
#else
  if (!configured) {
    // The plug-in's own rule: the runtime folder when it is an absolute path to a
    // folder, else its private folder in /tmp.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    path = runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)
               ? std::string(runtime) + "/vtadcomsim.sock"
               : "/tmp/vtadcomsim-" + std::to_string(getuid()) + "/vtadcomsim.sock";
  }
  *where = path;
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return {};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  // A server that hangs is reported as one that does not answer.
  const timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    const std::string line = command + "\n";
    if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
      char c;
      while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
    }
  }
  close(fd);
#endif
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer;
}

std::vector<std::string> SimProblems() {
  std::string where;
  const std::string answer = SimExchange("problems", &where);
  std::vector<std::string> problems;
  if (answer.rfind("ok ", 0) != 0) return problems;
  const Json list = Json::parse(answer.substr(3), nullptr, false);
  if (!list.is_array()) return problems;
  for (const auto& p : list)
    if (p.is_string()) problems.push_back(p.get<std::string>());
  return problems;
}

namespace {

LSTATUS SetValue(HKEY key, const WCHAR* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}
LSTATUS SetValue(HKEY key, const WCHAR* name, const VtString& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

std::string ProgramFolder() {
  WCHAR self[1024] = {};
  const DWORD n = GetModuleFileNameW(nullptr, self, 1024);
  return std::filesystem::path(VtToUtf8(VtStringView(self, n))).parent_path().string();
}

// Points this user's plug-in configuration at the virtual recorder: the
// component loads only vtadcomsim from the plug-in folder, and the plug-in plays
// the profiles of the profile folder. By default the build tree's plug-in folder
// and the source tree's profiles, or for an installed vtsp the installed ones.
int Setup(const Options& o) {
  namespace fs = std::filesystem;
  const std::string module = std::string("vtadcomsim") + VtToUtf8(VT_MODULE_SUFFIX);
  std::string plugins = ProgramFolder() + "/../standins/plugins";
  std::string profiles = VTSIM_PROFILES_DIR;
  const std::string installed = ProgramFolder() + "/" + VT_INSTALLED_PLUGINDIR;
  if (!fs::exists(fs::path(plugins) / module) && fs::exists(fs::path(installed) / module)) {
    plugins = installed;
    profiles = ProgramFolder() + "/" + VT_INSTALLED_PROFILEDIR;
  }
  for (size_t i = 1; i < o.args.size(); ++i) {
    const std::string& a = o.args[i];
    if ((a == "--plugins" || a == "--profiles") && i + 1 < o.args.size())
      (a == "--plugins" ? plugins : profiles) = o.args[++i];
    else
      return UsageError("unknown sim setup argument " + a, kUsage);
  }
  std::error_code ec;
  plugins = fs::weakly_canonical(plugins, ec).make_preferred().string();
  profiles = fs::weakly_canonical(profiles, ec).make_preferred().string();
  if (!fs::exists(fs::path(plugins) / module)) {
    std::fprintf(stderr, "vtsp: %s is not in %s (use --plugins DIR)\n", module.c_str(), plugins.c_str());
    return kCallFailed;
  }
  // The component searches "FOLDER/NAME" only when it fits MAX_PATH characters.
  if (const size_t chars = VtFromUtf8(plugins).size() + 1 + module.size(); chars >= MAX_PATH) {
    std::fprintf(stderr,
                 "vtsp: the plug-in path %s%c%s is %zu characters long, more than the %d the component searches; "
                 "copy %s to a shorter folder and give it with --plugins DIR\n",
                 Cut(plugins).c_str(), VtToUtf8(VT_PATH_SEPARATOR)[0], module.c_str(), chars, MAX_PATH - 1,
                 module.c_str());
    return kCallFailed;
  }
  HKEY hub = nullptr, sim = nullptr;
  LSTATUS st = RegCreateKeyExW(HKEY_CURRENT_USER, W("Software\\Veltra\\RecorderHub"), 0, nullptr, 0, KEY_ALL_ACCESS,
                               nullptr, &hub, nullptr);
  if (st == ERROR_SUCCESS) {
    for (LSTATUS r : {SetValue(hub, W("CurrentUser"), 1u), SetValue(hub, W("AutoSelect"), 0u),
                      SetValue(hub, W("PluginEnable"), 1u), SetValue(hub, W("DefaultFile"), VtFromUtf8(module)),
                      SetValue(hub, W("PluginPath"), VtFromUtf8(plugins))})
      if (st == ERROR_SUCCESS) st = r;
    RegCloseKey(hub);
  }
  if (st == ERROR_SUCCESS)
    st = RegCreateKeyExW(HKEY_CURRENT_USER, W("Software\\Veltra\\VirtualRecorder"), 0, nullptr, 0, KEY_ALL_ACCESS,
                         nullptr, &sim, nullptr);
  if (st == ERROR_SUCCESS) {
    st = SetValue(sim, W("ProfilePath"), VtFromUtf8(profiles));
    RegCloseKey(sim);
  }
  if (st != ERROR_SUCCESS) return FailWriting("writing the plug-in configuration", HRESULT_FROM_WIN32(st));
  if (o.json)
    std::printf("%s\n", Json{{"plugins", plugins}, {"plugin", module}, {"profiles", profiles}}.dump(2).c_str());
  else
    std::printf("plug-in %s from %s\nprofiles from %s\n", module.c_str(), plugins.c_str(), profiles.c_str());
  return kOk;
}

}  // namespace

int CmdSim(const Options& o) {
  if (o.help) return std::printf("%s", kUsage), kOk;
  if (o.args.empty()) return UsageError("sim needs a subcommand", kUsage);
  const std::string& sub = o.args[0];
  if (sub == "setup") return Setup(o);
  const size_t want = sub == "attach" || sub == "detach" ? 2 : sub == "changed" || sub == "error" ? 3
                      : sub == "list" || sub == "problems"                                      ? 1
                                                                                                : 0;
  if (want == 0) return UsageError("unknown sim subcommand '" + sub + "'", kUsage);
  if (o.args.size() != want) return UsageError("wrong number of arguments for sim " + sub, kUsage);
  std::string command = sub;
  for (size_t i = 1; i < o.args.size(); ++i) {
    std::string arg = o.args[i];
    // The serving process has another working folder: send the profile's full path.
    if (sub == "attach") arg = std::filesystem::absolute(arg).lexically_normal().string();
    command += " " + arg;
  }
  std::string where;
  const std::string answer = SimExchange(command, &where);
  if (answer.empty()) {
    std::fprintf(stderr,
                 "vtsp: the virtual recorder's control channel %s does not answer; is a process with the component "
                 "running (for example `vtsp watch`)?\n",
                 where.c_str());
    return kCallFailed;
  }
  // "ok REST" or "error REASON".
  const bool ok = answer == "ok" || answer.rfind("ok ", 0) == 0;
  const size_t prefix = ok ? 2 : answer.rfind("error", 0) == 0 ? 5 : 0;
  std::string rest = answer.substr(prefix);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  if (ok && sub == "problems") {
    const Json list = Json::parse(rest, nullptr, false);
    if (o.json) {
      std::printf("%s\n", Json{{"problems", list.is_array() ? list : Json::array()}}.dump(2).c_str());
    } else if (!list.is_array() || list.empty()) {
      std::printf("no problems\n");
    } else {
      for (const auto& p : list) std::printf("%s\n", p.is_string() ? p.get<std::string>().c_str() : p.dump().c_str());
    }
    return kOk;
  }
  if (o.json)
    std::printf("%s\n", Json{{"ok", ok}, {"answer", rest}}.dump(2).c_str());
  else if (ok)
    std::printf("%s\n", rest.c_str());
  else
    std::fprintf(stderr, "vtsp: sim %s: %s\n", sub.c_str(), rest.c_str());
  return ok ? kOk : kCallFailed;
}

}  // namespace vtsp
