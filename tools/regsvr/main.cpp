// vtregsvr [/u] [/s] MODULE
//
// Loads MODULE by its full path and calls its DllRegisterServer (or, with /u,
// DllUnregisterServer), as regsvr32 does. Prints the result code; /s prints
// nothing on success (failures are always reported on standard error).
// Exit status: 0 success, 1 the registration function returned a failure code,
// 2 bad arguments, or the module could not be loaded or lacks the function.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32.h"

#ifdef _WIN32
#  include <shellapi.h>
#endif

namespace {

using RegistrationFunction = HRESULT(STDAPICALLTYPE*)();

int Usage() {
  std::fprintf(stderr,
               "usage: vtregsvr [/u] [/s] MODULE\n"
               "  /u  unregister: call DllUnregisterServer instead of DllRegisterServer\n"
               "  /s  silent: print nothing when the call succeeds\n");
  return 2;
}

// The arguments after the program name, as UTF-16.
std::vector<VtString> Arguments(int argc, char** argv) {
  std::vector<VtString> args;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  if (LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.emplace_back(list[i]);
    LocalFree(list);
  }
#else
  for (int i = 1; i < argc; ++i) args.push_back(VtFromUtf8(argv[i]));
#endif
  return args;
}

bool IsOption(const VtString& arg, WCHAR letter) {
  return arg.size() == 2 && (arg[0] == W('/') || arg[0] == W('-')) &&
         (arg[1] == letter || arg[1] == static_cast<WCHAR>(letter - W('a') + W('A')));
}

VtString FullPath(const VtString& path) {
  std::error_code ec;
#ifdef _WIN32
  const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(path), ec);
  return ec ? path : VtString(full.lexically_normal().wstring());
#else
  const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(VtToUtf8(path)), ec);
  return ec ? path : VtFromUtf8(full.lexically_normal().string());
#endif
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  VtString module;
  for (const VtString& arg : Arguments(argc, argv)) {
    if (IsOption(arg, W('u'))) {
      unregister = true;
    } else if (IsOption(arg, W('s'))) {
      silent = true;
    } else if (!arg.empty() && (arg[0] == W('/') || arg[0] == W('-')) && arg.size() == 2) {
      return Usage();
    } else if (module.empty()) {
      module = arg;
    } else {
      return Usage();
    }
  }
  if (module.empty()) return Usage();

  const VtString path = FullPath(module);
  const std::string shown = VtToUtf8(path);
  const char* function = unregister ? "DllUnregisterServer" : "DllRegisterServer";

  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HMODULE handle = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!handle) {
    std::fprintf(stderr, "vtregsvr: cannot load %s (error %lu)\n", shown.c_str(),
                 static_cast<unsigned long>(GetLastError()));
    if (SUCCEEDED(init)) CoUninitialize();
    return 2;
  }
  auto call = reinterpret_cast<RegistrationFunction>(reinterpret_cast<void*>(GetProcAddress(handle, function)));
  int status = 0;
  if (!call) {
    std::fprintf(stderr, "vtregsvr: %s does not export %s\n", shown.c_str(), function);
    status = 2;
  } else {
    const HRESULT hr = call();
    if (FAILED(hr)) {
      std::fprintf(stderr, "vtregsvr: %s in %s failed: 0x%08lx\n", function, shown.c_str(),
                   static_cast<unsigned long>(static_cast<uint32_t>(hr)));
      status = 1;
    } else if (!silent) {
      std::printf("vtregsvr: %s in %s succeeded: 0x%08lx\n", function, shown.c_str(),
                  static_cast<unsigned long>(static_cast<uint32_t>(hr)));
    }
  }
  FreeLibrary(handle);
  if (SUCCEEDED(init)) CoUninitialize();
  return status;
}
