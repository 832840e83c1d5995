// vtsp register: what regsvr32 does for the component (or another module).
#include <filesystem>

#include "cli/cli.h"

namespace vtsp {
namespace {

// The component next to this program, in the build tree's server folder, or in the
// module folder of an installed tree.
VtString DefaultModule() {
  WCHAR self[1024] = {};
  const DWORD n = GetModuleFileNameW(nullptr, self, 1024);
  // When the call fails n is 0, so dir is empty and the module is looked for relative to the
  // current folder.
  VtString dir(self, n);
  const size_t slash = dir.find_last_of(W("/\\"));
  // The slash is kept, so a name can be appended directly: /opt/bin/vtsp gives /opt/bin/.
  dir = slash == VtString::npos ? VtString() : dir.substr(0, slash + 1);
  const VtString name = VtString(W("vtadsp")) + VT_MODULE_SUFFIX;
  const std::string module_dir = VtToUtf8(dir) + VT_INSTALLED_MODULEDIR;
  // lexically_normal folds '..' by text alone, without looking at the disk.
  const VtString installed =
      VtFromUtf8((std::filesystem::path(module_dir).lexically_normal() / VtToUtf8(name)).string());
  for (const VtString& candidate :
       {dir + name, dir + W("..") + VT_PATH_SEPARATOR + W("server") + VT_PATH_SEPARATOR + name, installed}) {
    if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
  }
  // Nothing was found: the path beside the program is returned all the same, so that the load
  // error in CmdRegister names it.
  return dir + name;
}

}  // namespace

// Loads the module, calls its DllRegisterServer or DllUnregisterServer and unloads it. An empty
// MODULE argument counts as none given and leads to DefaultModule.
int CmdRegister(const Options& o) {
  static const char kUsage[] =
      "usage: vtsp register [--unregister] [MODULE]\n"
      "  registers (or unregisters) the component's classes, as regsvr32 does;\n"
      "  MODULE defaults to the vtadsp module installed beside vtsp\n";
  if (o.help) return std::printf("%s", kUsage), kOk;
  bool unregister = false;
  std::string module;
  for (const std::string& a : o.args) {
    if (a == "--unregister" || a == "-u") unregister = true;
    else if (!a.empty() && a[0] == '-') return UsageError("unknown option " + a, kUsage);
    else if (module.empty()) module = a;
    else return UsageError("register takes one MODULE", kUsage);
  }
  const VtString path = module.empty() ? DefaultModule() : VtFromUtf8(module);
  const std::string shown = VtToUtf8(path);
  // The flag makes Windows look for the module's own dependencies in the module's folder instead
  // of this program's.
  HMODULE handle = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!handle) return Fail("loading " + shown, HRESULT_FROM_WIN32(GetLastError()));
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto fn = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void (*)()>(GetProcAddress(handle, entry)));
  if (!fn) {
    FreeLibrary(handle);
    std::fprintf(stderr, "vtsp: %s has no %s\n", shown.c_str(), entry);
    return kCallFailed;
  }
  // fn points into the module, so FreeLibrary may only follow the call; hr is a plain value and
  // outlives it.
  const HRESULT hr = fn();
  FreeLibrary(handle);
  if (FAILED(hr)) return FailWriting(std::string(entry) + " of " + shown, hr);
  if (o.json)
    std::printf("%s\n", Json{{"module", shown}, {"registered", !unregister}}.dump(2).c_str());
  else
    std::printf("%s %s\n", unregister ? "unregistered" : "registered", shown.c_str());
  return kOk;
}

}  // namespace vtsp
