// vtsp: command-line client of the VeltraServiceProvider component. It uses the
// component only through the public object model, as an application would.
#include <cstring>
#include <string>

#include "cli/cli.h"

namespace {

const char kUsage[] =
    "usage: vtsp [--json] <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  register [--unregister] [MODULE]   register the component's classes (as regsvr32)\n"
    "  list                               one line per connected device\n"
    "  info DEVICE                        everything the device object reports\n"
    "  watch                              print device notifications until interrupted\n"
    "  sim attach PROFILE | detach DEVICE | changed DEVICE CODE | error DEVICE CODE\n"
    "                                     drive the virtual recorder\n"
    "  config DEVICE [get [NAME] | set NAME VALUE]\n"
    "                                     the recorder configuration (user ID, clock, ...)\n"
    "  settings DEVICE [OBJECT | set OBJECT.PROPERTY=VALUE ... [--set|--flush]]\n"
    "                                     the device-information settings\n"
    "  capabilities DEVICE                the device's capability descriptors\n"
    "  files DEVICE [VOLUME[/FOLDER] | get NAME [DEST] | put FILE NAME | rm | mv | df]\n"
    "                                     the recorder's volumes and files\n"
    "  version                            the component's version and registry location\n"
    "\n"
    "DEVICE is a device identifier (0x201) or a serial number. --json prints one JSON\n"
    "document. 'vtsp <command> --help' describes a command. Exit status: 0 success,\n"
    "1 a call failed (its result code is printed), 2 bad usage.\n";

std::string RegistryLocation() {
#ifdef _WIN32
  return "the Windows registry";
#else
  if (const char* root = std::getenv("VTSP_REGISTRY_ROOT"); root && *root) return root;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/veltra/registry";
  const char* home = std::getenv("HOME");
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

}  // namespace

int main(int argc, char** argv) {
  vtsp::Options o;
  std::string command;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--json") o.json = true;
    else if (a == "--help" || a == "-h") o.help = true;
    else if (command.empty()) command = a;
    else o.args.push_back(a);
  }
  if (command.empty() || command == "help") {
    std::fputs(kUsage, command.empty() && !o.help ? stderr : stdout);
    return command.empty() && !o.help ? vtsp::kBadUsage : vtsp::kOk;
  }
  struct Command {
    const char* name;
    int (*run)(const vtsp::Options&);
  };
  static const Command kCommands[] = {
      {"register", vtsp::CmdRegister}, {"list", vtsp::CmdList}, {"info", vtsp::CmdInfo},
      {"watch", vtsp::CmdWatch},       {"sim", vtsp::CmdSim},   {"version", CmdVersion},
      {"config", vtsp::CmdConfig},     {"settings", vtsp::CmdSettings},
      {"capabilities", vtsp::CmdCapabilities}, {"files", vtsp::CmdFiles},
  };
  for (const Command& c : kCommands) {
    if (command != c.name) continue;
    if (o.help && command == "version") return std::printf("usage: vtsp version [--json]\n"), vtsp::kOk;
    if (command == "version" && !o.args.empty())
      return vtsp::UsageError("version takes no arguments", "usage: vtsp version [--json]\n");
    if (command == "register" || command == "version") return c.run(o);
    // Commands that talk to the component need COM on this thread.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int rc = c.run(o);
    CoUninitialize();
    return rc;
  }
  std::fprintf(stderr, "vtsp: unknown command '%s'\n%s", command.c_str(), kUsage);
  return vtsp::kBadUsage;
}
