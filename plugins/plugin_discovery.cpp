/*
 * Turns registry settings into a folder and an optional file name, searches that folder, and hands
 * a loader and controller pair for each accepted module to the owner. InitializeEnumuration reads
 * the settings and ends in InitializeDllEnumuration, which can also be called directly with a
 * folder and file. Both are exception barriers around the private methods that do the work. The
 * owner builds its device array once, after the search has ended and only if it took at least one
 * pair.
 */
#include "plugins/plugin_discovery.h"

#include <new>

#include "foundation/reg_operation.h"
#include "foundation/trace_return.h"

using namespace vt::plugin;

VT_TRACE_CLASS("CVTSPEnumDevice", "()");

namespace {

// String values are read into buffers of MAX_PATH characters, terminator
// included. A longer value cannot be a usable folder or file name (a search
// pattern has at most MAX_PATH characters): it counts as missing, with a line that
// names it.
constexpr DWORD kStringValueBytes = MAX_PATH * sizeof(WCHAR);

std::unique_ptr<CRegOperation> OpenKey(HKEY root) {
  try {
    return std::make_unique<CRegOperation>(true, root, kPluginKey);
  } catch (...) {  // RegStatus when the key cannot be opened
    return nullptr;
  }
}

// Any status other than RegStatusOk yields the fallback, so callers cannot tell a missing value
// from an unreadable one.
DWORD ReadDword(CRegOperation& key, LPCWSTR name, DWORD fallback) {
  DWORD value = 0;
  return key.QueryDWORD(name, &value) == RegStatusOk ? value : fallback;
}

VtString ReadString(CRegOperation& key, LPCWSTR name, LPCWSTR fallback) {
  VT_TRACE_AS("InitializeEnumuration()");
  WCHAR buffer[MAX_PATH] = {};
  const RegStatus status = key.QueryString(name, buffer, kStringValueBytes);
  if (status == RegStatusValueTooLarge)
    VT_TRACE_LINE(": \"%s\" is longer than %d characters : ignored", VtToUtf8(name).c_str(), MAX_PATH - 1);
  if (status != RegStatusOk) return fallback;
  // A registry string can be stored without its terminator, so one that fills the buffer would
  // otherwise be read past the end.
  buffer[MAX_PATH - 1] = 0;
  return buffer;
}

// folder + separator + name, or empty when the result does not fit MAX_PATH
// characters with its terminator.
VtString JoinPath(LPCWSTR folder, LPCWSTR name) {
  VtString path = folder;
  path += VT_PATH_SEPARATOR;
  path += name;
  // With MAX_PATH at 260, a path of 259 characters is kept and one of 260 is cleared, since the
  // terminator needs the last place.
  if (path.size() >= MAX_PATH) path.clear();
  return path;
}

// The comparison is case-sensitive and looks only at the start: "vtadcomct" passes, "VTADCOM" does
// not.
bool HasPluginPrefix(const WCHAR* name) {
  const VtStringView prefix(kPluginPrefix);
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (name[i] != prefix[i]) return false;  // also stops at the name's terminator
  return true;
}

// Closes a directory search.
struct SearchHandle {
  HANDLE handle;
  ~SearchHandle() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};

}  // namespace

HRESULT CPluginDiscovery::InitializeEnumuration() {
  try {
    return Enumerate();
  } catch (...) {  // std::bad_alloc: nothing may unwind into the enumerator
    return E_OUTOFMEMORY;
  }
}

HRESULT CPluginDiscovery::InitializeDllEnumuration(LPCWSTR folder, LPCWSTR file) {
  try {
    return EnumerateFolder(folder, file);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CPluginDiscovery::Enumerate() {
  VT_TRACE_AS("InitializeEnumuration()");
  HKEY root = HKEY_LOCAL_MACHINE;
  if (auto user = OpenKey(HKEY_CURRENT_USER); user && ReadDword(*user, W("CurrentUser"), 0) != 0)
    root = HKEY_CURRENT_USER;

  auto key = OpenKey(root);
  if (!key) {
    TraceInfo("No dll path");
    return VT_TRACED(InitializeDllEnumuration(m_defaultFolder, nullptr), "InitializeDllEnumuration() 3 : failed");
  }

  VtString file;
  if (ReadDword(*key, W("AutoSelect"), 1) != 0) {
    if (GetSystemMetrics(SM_REMOTESESSION) != 0) {
      TraceInfo("Auto Select Remoto Session");
      file = kRemoteSessionPlugin;
    } else {
      TraceInfo("Auto Select Local Session");
      file = kLocalSessionPlugin;
    }
  } else {
    const DWORD pluginEnable = ReadDword(*key, W("PluginEnable"), 0);
    TraceInfo("PluginEnable");
    if (pluginEnable != 0) file = ReadString(*key, W("DefaultFile"), kLocalSessionPlugin);
  }

  const VtString folder = ReadString(*key, W("PluginPath"), m_defaultFolder);
  key.reset();

  // An empty name, left by PluginEnable 0 or read from an empty DefaultFile, selects every module
  // with the prefix.
  if (!file.empty())
    return VT_TRACED(InitializeDllEnumuration(folder.c_str(), file.c_str()), "InitializeDllEnumuration() 2 : failed");
  return VT_TRACED(InitializeDllEnumuration(folder.c_str(), nullptr), "InitializeDllEnumuration() 1 : failed");
}

HRESULT CPluginDiscovery::EnumerateFolder(LPCWSTR folder, LPCWSTR file) {
  VT_TRACE_AS("InitializeDllEnumuration()");
  const VtString pattern = JoinPath(folder, file != nullptr ? file : W("*") VT_MODULE_SUFFIX);
  WIN32_FIND_DATAW entry;
  // An empty pattern skips the search and takes the same E_HANDLE exit as a search that finds
  // nothing.
  SearchHandle search{pattern.empty() ? INVALID_HANDLE_VALUE : FindFirstFileW(pattern.c_str(), &entry)};
  VT_RETURN_IF(search.handle == INVALID_HANDLE_VALUE, E_HANDLE);

  int created = 0;
  do {
    // In this do-while loop, continue still evaluates the condition, so a skipped entry moves on
    // to the next file.
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    if (!HasPluginPrefix(entry.cFileName)) continue;
    const VtString path = JoinPath(folder, entry.cFileName);
    if (path.empty()) continue;

    // Declared before the controller, which keeps a raw pointer to it, so that on an early exit
    // the controller is destroyed first.
    std::unique_ptr<CServiceProviderDllLoader> loader;
    std::unique_ptr<CServiceProviderCtrl> controller;
    try {
      loader = std::make_unique<CServiceProviderDllLoader>(path.c_str());
      controller = std::make_unique<CServiceProviderCtrl>(loader.get());
    } catch (...) {  // E_LOADLIB_FAIL: the loader refused the file (and wrote why)
      continue;
    }
    if (SUCCEEDED(m_owner.AddPlugin(std::move(loader), std::move(controller)))) ++created;
  } while (FindNextFileW(search.handle, &entry));
  // The search ends before the owner initialises its plug-ins; resetting the handle keeps the
  // destructor from closing it twice.
  FindClose(search.handle);
  search.handle = INVALID_HANDLE_VALUE;

  if (created == 0) {
    TraceInfo("There aren't any Plug-In dll.");
    return E_LOADLIB_FAIL;
  }
  // A failure here is traced but not returned: one accepted plug-in is enough for S_OK.
  VT_TRACED(m_owner.InitializeDeviceArray(), ": InitializeDeviceArray : failed");
  return S_OK;
}
