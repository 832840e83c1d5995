// vtsp: command-line client of the VeltraServiceProvider component.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32.h"

namespace {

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

int Usage(FILE* out) {
  std::fprintf(out,
               "usage: vtsp <command> [options]\n"
               "\n"
               "commands:\n"
               "  version     print the component's version and where its registry lives\n"
               "  help        print this help\n");
  return out == stderr ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(stderr);
  const std::string cmd = argv[1];
  if (cmd == "help" || cmd == "--help" || cmd == "-h") return Usage(stdout);
  if (cmd == "version" || cmd == "--version") {
    std::printf("VeltraServiceProvider %s\nregistry: %s\n", VT_VERSION, RegistryLocation().c_str());
    return 0;
  }
  std::fprintf(stderr, "vtsp: unknown command '%s'\n", cmd.c_str());
  return Usage(stderr);
}
