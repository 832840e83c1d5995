/*
 * Opens a device plug-in module and resolves its exports into the entry points that the header's
 * call methods go through. The constructor runs Load, which checks the path, loads the module and
 * binds in two passes, with the check for required exports between them. Unload resets the shared
 * m_module and m_entries, after which calls are answered by Unsupported.
 */
#include "plugins/plugin_loader.h"

#include "foundation/trace_return.h"

using vt::plugin::kExportTable;
using vt::plugin::kSlotCount;
using vt::plugin::Missing;
using vt::plugin::Proc;
using vt::plugin::Requirement;
using vt::plugin::Slot;
using vt::plugin::Stage;

VT_TRACE_CLASS("CServiceProviderDllLoader", "");

namespace {

// Only a fully qualified path is ever handed to the system loader, so that no
// search of the current folder or the library path can substitute another file.
bool IsAbsolutePath(LPCWSTR path) {
#ifdef _WIN32
  // A separator must follow the colon: "C:\x.dll" passes, while "C:x.dll" depends on the drive's
  // current folder and is refused.
  const bool drive = ((path[0] >= W('A') && path[0] <= W('Z')) || (path[0] >= W('a') && path[0] <= W('z'))) &&
                     path[1] == W(':') && (path[2] == W('\\') || path[2] == W('/'));
  const bool unc = path[0] == W('\\') && path[1] == W('\\');
  return drive || unc;
#else
  return path[0] == W('/');
#endif
}

bool FitsPathBuffer(LPCWSTR path) {
  // The terminator must lie within the first MAX_PATH units, so with 260 the longest accepted path
  // has 259 characters.
  for (std::size_t i = 0; i < MAX_PATH; ++i)
    if (path[i] == 0) return true;
  return false;
}

HMODULE LoadModule(LPCWSTR path) {
  // The module's own dependencies come from its folder and the system folders
  // only, never from the process's current folder.
  const DWORD flags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
#ifdef _WIN32
  DWORD previousMode = 0;
  // The mode is changed for this thread only, so that a failed load returns null without a system
  // error box.
  const bool modeSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode) != 0;
  HMODULE module = LoadLibraryExW(path, nullptr, flags);
  if (modeSet) SetThreadErrorMode(previousMode, nullptr);
  return module;
#else
  return LoadLibraryExW(path, nullptr, flags);
#endif
}

}  // namespace

CServiceProviderDllLoader::CServiceProviderDllLoader(LPCWSTR path) {
  bool loaded = false;
  try {
    loaded = Load(path);
  } catch (...) {  // no memory for the trace text: refused like any other failure
  }
  // A constructor that throws gets no destructor call, so the module has to be freed here.
  if (!loaded) {
    Unload();
    throw VT_FAIL(E_LOADLIB_FAIL);
  }
  std::size_t i = 0;
  for (; i + 1 < MAX_PATH && path[i] != 0; ++i) m_path[i] = path[i];
  m_path[i] = 0;
}

CServiceProviderDllLoader::~CServiceProviderDllLoader() { Unload(); }

bool CServiceProviderDllLoader::Load(LPCWSTR path) {
  if (path == nullptr || !FitsPathBuffer(path) || !IsAbsolutePath(path)) return false;

  m_module = LoadModule(path);
  if (m_module == nullptr) return false;

  Bind(Stage::Lifecycle);
  // Later rows are still null at this point, so a Required row has to belong to the Lifecycle
  // stage, or every module would be refused.
  for (std::size_t i = 0; i < kSlotCount; ++i)
    if (kExportTable[i].requirement == Requirement::Required && m_entries[i] == nullptr) return false;

  const std::string name = VtToUtf8(path);
  TraceDebug("Plug-In : %s\n", name.c_str());
  TraceInfo("Plug-In : %s", name.c_str());

  Bind(Stage::Later);
  return true;
}

void CServiceProviderDllLoader::Bind(Stage stage) {
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    const auto& row = kExportTable[i];
    if (row.stage != stage) continue;
    const LPCSTR symbol = row.ordinal != vt::plugin::ByName ? MAKEINTRESOURCEA(row.ordinal) : row.exportName;
    m_entries[i] = reinterpret_cast<Proc>(GetProcAddress(m_module, symbol));
  }
}

void CServiceProviderDllLoader::Unload() {
  if (m_module != nullptr) FreeLibrary(m_module);
  m_module = nullptr;
  // The addresses point into the module just released. With m_module null as well, the destructor
  // can follow an explicit Unload without freeing twice.
  for (auto& entry : m_entries) entry = nullptr;
}

HRESULT CServiceProviderDllLoader::Unsupported(Slot slot) {
  const auto& row = kExportTable[static_cast<std::size_t>(slot)];
  if (row.missing == Missing::Traced)
    TraceInfo("CServiceProviderDllLoader::%s : E_UNSUPPORTED_FUNCTION", row.methodName);
  return E_UNSUPPORTED_FUNCTION;
}
