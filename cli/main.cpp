// vtsp: command-line client of the VeltraServiceProvider component. It uses the
// component only through the public object model, as an application would.
#include <cstring>
#include <string>

#include "cli/cli.h"

#ifdef _WIN32
#  include <shellapi.h>
#endif

namespace {

// Turns a command line into one call of a command function and that function's result into the
// exit status. The platform's main gathers the arguments as UTF-8 and stops at the first that does
// not convert. Run then takes out the global flags, treats the first remaining word as the command
// and looks it up in a table of function pointers. COM is initialised around the call, except for
// register and version, which run without it. On Windows a console's output code page is switched
// before Run and put back by an exit handler.
const char kUsage[] =
    "usage: vtsp [--json] <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  register [--unregister] [MODULE]   register the component's classes (as regsvr32)\n"
    "  list                               one line per connected device\n"
    "  info DEVICE                        everything the device object reports\n"
    "  watch                              print device notifications, button and accelerator events until interrupted\n"
    "  sim attach PROFILE                 attach a virtual device played from a profile file\n"
    "  sim detach DEVICE                  detach a virtual device\n"
    "  sim changed DEVICE CODE            report \"device information changed\"\n"
    "  sim error DEVICE CODE              report an error\n"
    "  sim card DEVICE inserted|removed|protected|full  change the card of a virtual recorder\n"
    "  sim list                           the virtual recorder's devices\n"
    "  sim problems                       what the virtual recorder refused, and why\n"
    "  sim press DEVICE BUTTON [--release] [--count N]\n"
    "                                     press or release a button of a virtual device\n"
    "  sim event DEVICE V1 V2 V3 V4 [--count N]\n"
    "                                     a button event with these four values\n"
    "  sim accelerator DEVICE P1 P2 P3 [--count N]\n"
    "                                     an accelerator event of a virtual microphone\n"
    "  sim fail DEVICE EXPORT [MODE] CODE [--entry N] [--times N] [--delay MS] [--detach] | --clear | --list\n"
    "                                     make a plug-in export of a virtual device fail\n"
    "  sim calls on|off|clear             the virtual recorder's log of device-information calls\n"
    "  sim record DEVICE [--seconds N | --from FILE.wav] [--author ID ...]\n"
    "                                     a new recording on a virtual recorder's volume\n"
    "  sim setup [--plugins DIR] [--profiles DIR]\n"
    "                                     make the virtual recorder this user's device plug-in\n"
    "  config DEVICE [get [NAME] | set NAME VALUE]\n"
    "                                     the recorder configuration (user ID, clock, ...)\n"
    "  settings DEVICE [OBJECT | set OBJECT.PROPERTY=VALUE ...]\n"
    "                                     the device-information settings\n"
    "  capabilities DEVICE                the device's capability descriptors\n"
    "  files DEVICE [VOLUME[/FOLDER] | get NAME [DEST] | put FILE NAME | rm | mv | df]\n"
    "                                     the recorder's volumes and files\n"
    "  mic DEVICE [get [NAME] | set NAME VALUE]\n"
    "                                     a microphone's configuration, sensitivity and LEDs\n"
    "  dss create OUT.dss | info FILE | set FILE FIELD=VALUE ... | convert FILE OUT.wav\n"
    "                                     DSS dictation files: make one, show or change its header\n"
    "  version                            the component's version and registry location\n"
    "\n"
    "DEVICE is a device identifier (0x201) or a serial number; id:N and serial:TEXT\n"
    "say which. --json prints one JSON document; a value the device does not have is\n"
    "null there. 'vtsp <command> --help' describes a command. Exit status: 0 success,\n"
    "1 a call failed (its result code is printed by name and meaning), 2 bad usage.\n";

// The first variable that is set and not empty decides, so an empty VTSP_REGISTRY_ROOT counts as
// unset. With XDG_CONFIG_HOME=/tmp/c the result is /tmp/c/veltra/registry. CmdVersion only prints
// the text; changing it here moves no registry.
std::string RegistryLocation() {
#ifdef _WIN32
  return "the Windows registry";
#else
  if (const char* root = std::getenv("VTSP_REGISTRY_ROOT"); root && *root) return root;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/veltra/registry";
  const char* home = std::getenv("HOME");
  // A missing HOME must become an empty string, because std::string cannot be built from a null
  // pointer; the result is then /.config/veltra/registry.
  return std::string(home ? home : "") + "/.config/veltra/registry";
#endif
}

int CmdVersion(const vtsp::Options& o) {
  if (o.json)
    std::printf("%s\n",
                vtsp::Json{{"version", VT_VERSION}, {"registry", RegistryLocation()}}.dump(2).c_str());
  else
    std::printf("VeltraServiceProvider %s\nregistry: %s\n", VT_VERSION, RegistryLocation().c_str());
  return vtsp::kOk;
}

// The program proper, on the arguments as UTF-8 (without the program's name).
int Run(const std::vector<std::string>& args) {
  vtsp::Options o;
  std::string command;
  // Both flags are recognised at any position and never reach o.args, so 'sim --json list' gives
  // the command sim, the one argument list and json set. An unknown option ahead of the command is
  // taken as the command itself and ends at the unknown-command message.
  for (const std::string& a : args) {
    if (a == "--json") o.json = true;
    else if (a == "--help" || a == "-h") o.help = true;
    else if (command.empty()) command = a;
    else o.args.push_back(a);
  }
  if (command.empty() || command == "help") {
    // Help that was asked for goes to standard output with kOk; a call without a command gets the
    // same text on standard error with kBadUsage.
    std::fputs(kUsage, command.empty() && !o.help ? stderr : stdout);
    return command.empty() && !o.help ? vtsp::kBadUsage : vtsp::kOk;
  }
  struct Command {
    const char* name;
    int (*run)(const vtsp::Options&);
  };
  // A new command needs a row here and its lines in kUsage; it runs with COM initialised unless it
  // is exempted below.
  static const Command kCommands[] = {
      {"register", vtsp::CmdRegister}, {"list", vtsp::CmdList}, {"info", vtsp::CmdInfo},
      {"watch", vtsp::CmdWatch},       {"sim", vtsp::CmdSim},   {"version", CmdVersion},
      {"config", vtsp::CmdConfig},     {"settings", vtsp::CmdSettings},
      {"capabilities", vtsp::CmdCapabilities}, {"files", vtsp::CmdFiles}, {"mic", vtsp::CmdMic},
      {"dss", vtsp::CmdDss},
  };
  for (const Command& c : kCommands) {
    if (command != c.name) continue;
    // CmdVersion looks at neither o.help nor o.args, so both are dealt with here; the other
    // commands receive them unchanged.
    if (o.help && command == "version") return std::printf("usage: vtsp version [--json]\n"), vtsp::kOk;
    if (command == "version" && !o.args.empty())
      return vtsp::UsageError("version takes no arguments", "usage: vtsp version [--json]\n");
    if (command == "register" || command == "version") return c.run(o);
    // Commands that talk to the component need COM on this thread.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The result is held so that CoUninitialize runs after the command has returned and its local
    // interface pointers are released. A command must therefore keep no interface pointer in
    // static storage.
    const int rc = c.run(o);
    CoUninitialize();
    return rc;
  }
  std::fprintf(stderr, "vtsp: unknown command '%s'\n%s", vtsp::Cut(command).c_str(), kUsage);
  return vtsp::kBadUsage;
}

// index counts from 1, as the program's name is argument 0, and includes the global flags. Both
// versions of main return this before calling Run, which is what makes 'nothing was done' true.
int RefuseArgument(size_t index, const std::string& shown, size_t at) {
  std::fprintf(stderr,
               "vtsp: argument %zu is not valid UTF-8 text (from byte %zu): '%s'; nothing was done. Give the "
               "text in UTF-8, for example with a UTF-8 locale in the terminal.\n",
               index, at, shown.c_str());
  return vtsp::kBadUsage;
}

}  // namespace

#ifdef _WIN32
namespace {
// Global because std::atexit takes a plain function pointer, so the handler's lambda cannot
// capture the saved value.
UINT g_consoleCodePage = 0;
}

// The arguments come as UTF-16 from the command line itself (the ANSI argv of
// main would have lost what the code page cannot hold); output is UTF-8, and a
// console is switched to UTF-8 for the run.
int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return vtsp::Fail("reading the command line", HRESULT_FROM_WIN32(GetLastError()));
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a;
    size_t at = 0;
    if (!VtToUtf8Exact(argv[i], &a, &at)) {
      // Copied before LocalFree, since argv[i] points into the block being freed.
      const std::string shown = vtsp::Cut(VtToUtf8(argv[i]));
      LocalFree(argv);
      return RefuseArgument(static_cast<size_t>(i), shown, at);
    }
    args.push_back(std::move(a));
  }
  LocalFree(argv);
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, so with both outputs redirected the code
  // page stays as it is. One console among them is enough for the switch.
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) || GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
    g_consoleCodePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    std::atexit([] { SetConsoleOutputCP(g_consoleCodePage); });
  }
  return Run(args);
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    VtString unused;
    size_t at = 0;
    // The conversion serves as a check only: its result is dropped and the original bytes go on to
    // Run.
    if (!VtFromUtf8Exact(a, &unused, &at)) return RefuseArgument(static_cast<size_t>(i), vtsp::Cut(a), at);
    args.push_back(std::move(a));
  }
  return Run(args);
}
#endif
