// vtsp sim: drives the virtual recorder. Its devices are shared by every process
// that loads the plug-in (through its state folder), so this process loads the
// plug-in itself and acts through its control table; a running application or
// `vtsp watch` sees the result as arrival, removal and change notifications.
#include <cstdlib>
#include <filesystem>

#include "cli/cli.h"
#include "plugins/include/vtsp_plugin.h"
#include "standins/vtadcomsim/vtadcomsim_control.h"

namespace vtsp {
namespace {

const char kSimUsage[] =
    "usage: vtsp sim attach PROFILE       attach a device played from a profile file\n"
    "       vtsp sim detach DEVICE        detach it (DEVICE: serial number or plug-in handle)\n"
    "       vtsp sim changed DEVICE CODE  report \"device information changed\" (CODE: object code, e.g. 0x301)\n"
    "       vtsp sim error DEVICE CODE    report an error\n"
    "       vtsp sim card DEVICE inserted|removed|protected|full\n"
    "                                     the card status; removed, no file on the card can be reached\n"
    "       vtsp sim list                 the virtual recorder's devices\n"
    "       vtsp sim problems             what the virtual recorder refused (profiles, state files)\n"
    "       vtsp sim fail DEVICE EXPORT [MODE] CODE [--entry N] [--times N] [--delay MS] [--detach]\n"
    "                                     make calls of one plug-in export of a device fail with CODE\n"
    "                                     (a number or a name such as E_WRITE_FAULT), in every process,\n"
    "                                     N times or until cleared; MODE (refresh, reset, flush, get,\n"
    "                                     set) narrows a device-information export to one mode;\n"
    "                                     --delay MS alone makes a slow device; --detach detaches the\n"
    "                                     device during the call; EXPORT * means every export;\n"
    "                                     --entry N narrows an entry export to entry number N\n"
    "       vtsp sim press DEVICE BUTTON [--release] [--count N]\n"
    "                                     press (or release) a button: RECORD, PLAY, STOP, FF, REW, ...\n"
    "       vtsp sim event DEVICE V1 V2 V3 V4 [--count N]\n"
    "                                     a button event with these four values\n"
    "       vtsp sim accelerator DEVICE P1 P2 P3 [--count N]\n"
    "                                     an accelerator event of a microphone (P1 16-bit)\n"
    "                                     --count N raises N events at once, the third value counting up\n"
    "       vtsp sim fail --clear [DEVICE] clear the failures (of DEVICE)\n"
    "       vtsp sim fail --list          the failures in force\n"
    "       vtsp sim calls on|off|clear   the call log of the device-information exports, one line a\n"
    "                                     call in calls.log of the state folder (HANDLE EXPORT MODE\n"
    "                                     ENTRY RESULT PAYLOAD); on and clear start it afresh\n"
    "       vtsp sim record DEVICE [--seconds N | --from FILE.wav] [--author ID] [--worktype ID]\n"
    "                      [--job N] [--priority N]\n"
    "                                     a new recording on the device's volume (DS0001.DSS, ...),\n"
    "                                     announced to every process as changed device information\n"
    "       vtsp sim setup [--plugins DIR] [--profiles DIR]\n"
    "                                     make the virtual recorder this user's device plug-in\n"
    "Every process that loads the plug-in sees the same devices: no process needs to be running.\n";

std::string ProgramFolder() {
  WCHAR self[1024] = {};
  const DWORD n = GetModuleFileNameW(nullptr, self, 1024);
  return std::filesystem::path(VtToUtf8(VtStringView(self, n))).parent_path().string();
}

std::string ModuleName() { return std::string("vtadcomsim") + VtToUtf8(VT_MODULE_SUFFIX); }

// The plug-in module: the one of the configured plug-in folder, else the one
// built beside this program.
std::string ModulePath() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string configured = RegistryText(HKEY_CURRENT_USER, W("Software\\Veltra\\RecorderHub"), W("PluginPath"));
  if (!configured.empty() && fs::exists(fs::u8path(configured) / ModuleName(), ec))
    return (fs::u8path(configured) / ModuleName()).string();
  return (fs::path(ProgramFolder()) / ".." / "standins" / "plugins" / ModuleName()).lexically_normal().string();
}

template <typename F>
F ProcAs(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The plug-in loaded into this process, its control table and its life cycle.
struct SimModule {
  HMODULE module = nullptr;
  const VTSIM_CONTROL* control = nullptr;
  VTSP_PFN_Initialize initialize = nullptr;
  VTSP_PFN_Terminate terminate = nullptr;
  std::string path, error;

  SimModule() {
    path = ModulePath();
    module = LoadLibraryW(VtFromUtf8(path).c_str());
    if (!module) {
      error = path + " cannot be loaded; `vtsp sim setup` makes the virtual recorder this user's device plug-in";
      return;
    }
    auto get = ProcAs<VTSIM_PFN_GetControl>(module, VTSIM_GET_CONTROL_EXPORT);
    initialize = ProcAs<VTSP_PFN_Initialize>(module, "VTSP_Initialize");
    terminate = ProcAs<VTSP_PFN_Terminate>(module, "VTSP_Terminate");
    control = get ? get() : nullptr;
    if (!control || !initialize || !terminate || control->version < VTSIM_CONTROL_VERSION)
      error = path + " is not a virtual recorder plug-in of this version";
  }
  ~SimModule() {
    if (module) FreeLibrary(module);
  }
  bool ok() const { return error.empty(); }
};

}  // namespace

// Runs one command line in this process's instance of the plug-in and returns
// the answer line ("" when the plug-in cannot be loaded; *where then tells why).
std::string SimExchange(const std::string& command, std::string* where) {
  SimModule sim;
  *where = sim.ok() ? sim.path : sim.error;
  if (!sim.ok()) return {};
  VTSP_INIT_RECORD record{};
  record.dwSize = VTSP_INIT_RECORD_SIZE;  // no callbacks: this process only acts
  const int32_t r = sim.initialize(&record);
  if (r < 0) {
    *where = sim.path + ": VTSP_Initialize failed: " + ResultText(r);
    return {};
  }
  // Once: a command acts. Room for the longest answer (a device's state).
  std::string answer(1u << 20, '\0');
  uint32_t length = 0;
  sim.control->Command(command.c_str(), answer.data(), static_cast<uint32_t>(answer.size()), &length);
  answer.resize(std::min<size_t>(length, answer.size() - 1));
  sim.terminate();
  return answer;
}

// The virtual recorder's problems, as the plug-in instance the component loaded
// into this process knows them; none when this process never initialised it.
std::vector<std::string> SimProblems() {
  std::vector<std::string> problems;
  SimModule sim;
  if (!sim.ok()) return problems;
  std::string answer(1u << 20, '\0');
  uint32_t length = 0;
  if (sim.control->Command("problems", answer.data(), static_cast<uint32_t>(answer.size()), &length) < 0)
    return problems;
  answer.resize(std::min<size_t>(length, answer.size() - 1));
  const Json list = Json::parse(answer.substr(std::min<size_t>(3, answer.size())), nullptr, false);
  if (!list.is_array()) return problems;
  for (const auto& p : list)
    if (p.is_string()) problems.push_back(p.get<std::string>());
  return problems;
}

namespace {

// Points this user's plug-in configuration at the virtual recorder: the
// component loads only vtadcomsim from the plug-in folder, and the plug-in plays
// the profiles of the profile folder. By default the build tree's plug-in folder
// and the source tree's profiles, or for an installed vtsp the installed ones.
int Setup(const Options& o) {
  namespace fs = std::filesystem;
  const std::string module = ModuleName();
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
      return UsageError("unknown sim setup argument " + a, kSimUsage);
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
  vt::unique_hkey hub, sim;
  LSTATUS st = RegCreateKeyExW(HKEY_CURRENT_USER, W("Software\\Veltra\\RecorderHub"), 0, nullptr, 0, KEY_ALL_ACCESS,
                               nullptr, hub.put(), nullptr);
  if (st == ERROR_SUCCESS) {
    for (LSTATUS r : {SetRegistryValue(hub.get(), W("CurrentUser"), 1u), SetRegistryValue(hub.get(), W("AutoSelect"), 0u),
                      SetRegistryValue(hub.get(), W("PluginEnable"), 1u),
                      SetRegistryValue(hub.get(), W("DefaultFile"), VtFromUtf8(module)),
                      SetRegistryValue(hub.get(), W("PluginPath"), VtFromUtf8(plugins))})
      if (st == ERROR_SUCCESS) st = r;
  }
  if (st == ERROR_SUCCESS)
    st = RegCreateKeyExW(HKEY_CURRENT_USER, W("Software\\Veltra\\VirtualRecorder"), 0, nullptr, 0, KEY_ALL_ACCESS,
                         nullptr, sim.put(), nullptr);
  if (st == ERROR_SUCCESS) st = SetRegistryValue(sim.get(), W("ProfilePath"), VtFromUtf8(profiles));
  if (st != ERROR_SUCCESS) return FailWriting("writing the plug-in configuration", HRESULT_FROM_WIN32(st));
  if (o.json)
    std::printf("%s\n", Json{{"plugins", plugins}, {"plugin", module}, {"profiles", profiles}}.dump(2).c_str());
  else
    std::printf("plug-in %s from %s\nprofiles from %s\n", module.c_str(), plugins.c_str(), profiles.c_str());
  return kOk;
}

}  // namespace

int CmdSim(const Options& o) {
  if (o.help) return std::printf("%s", kSimUsage), kOk;
  if (o.args.empty()) return UsageError("sim needs a subcommand", kSimUsage);
  const std::string& sub = o.args[0];
  if (sub == "setup") return Setup(o);
  std::string command;
  if (sub == "fail" || sub == "press" || sub == "event" || sub == "accelerator") {
    // Their own grammar (options included); the plug-in checks it.
    command = sub;
    if (sub == "fail" && o.args.size() == 2 && o.args[1] == "--list") command = "failures";
    else
      for (size_t i = 1; i < o.args.size(); ++i) command += " " + o.args[i];
    if (o.args.size() < 2)
      return UsageError(sub == "fail" ? "sim fail needs DEVICE EXPORT CODE, --clear or --list"
                                      : "sim " + sub + " needs a DEVICE and values",
                        kSimUsage);
  } else if (sub == "record") {
    if (o.args.size() < 2) return UsageError("sim record needs DEVICE", kSimUsage);
    command = "record";
    for (size_t i = 1; i < o.args.size(); ++i) {
      std::string arg = o.args[i];
      // The plug-in may be used by processes with other working folders: the WAV file's full path.
      if (i > 1 && o.args[i - 1] == "--from") arg = std::filesystem::absolute(arg).lexically_normal().string();
      command += " " + arg;
    }
  } else {
    const size_t want = sub == "attach" || sub == "detach" || sub == "calls" ? 2
                        : sub == "changed" || sub == "error" || sub == "card" ? 3
                        : sub == "list" || sub == "problems"                  ? 1
                                                                              : 0;
    if (want == 0) return UsageError("unknown sim subcommand '" + sub + "'", kSimUsage);
    if (o.args.size() != want) return UsageError("wrong number of arguments for sim " + sub, kSimUsage);
    command = sub;
    for (size_t i = 1; i < o.args.size(); ++i) {
      std::string arg = o.args[i];
      // The plug-in may be used by processes with other working folders: the profile's full path.
      if (sub == "attach") arg = std::filesystem::absolute(arg).lexically_normal().string();
      command += " " + arg;
    }
  }
  std::string where;
  const std::string answer = SimExchange(command, &where);
  if (answer.empty()) {
    std::fprintf(stderr, "vtsp: the virtual recorder cannot be reached: %s\n", where.c_str());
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
