/*
 * Keeps the module's lock count and serves type information from the type library in the module's
 * own file. The first request loads that library under a once flag, and the outcome, good or bad,
 * is kept for later requests. Type-information lookups borrow a counted reference to it and
 * release it before returning.
 */
#include "server/com/module.h"

#include <atomic>
#include <mutex>

namespace vt::com {
namespace {

std::atomic<LONG> g_lock_count{0};
const char g_module_anchor = 0;  // an address inside this module

struct type_library_holder {
  ITypeLib* library = nullptr;
  HRESULT status = E_FAIL;
  ~type_library_holder() {
    if (library) library->Release();
  }
};

type_library_holder& loaded_type_library() {
  static type_library_holder holder;
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr DWORD capacity = 4096;
    WCHAR path[capacity] = {};
    DWORD length = GetModuleFileNameW(VtModuleFromAddress(&g_module_anchor), path, capacity);
    // GetModuleFileNameW returns the buffer size when it truncates, so 4096 means a cut-off path
    // and 4095 is the longest length accepted.
    if (length == 0 || length >= capacity) {
      holder.status = TYPE_E_CANTLOADLIBRARY;
      return;
    }
    holder.status = LoadTypeLibEx(path, REGKIND_NONE, &holder.library);
    if (FAILED(holder.status)) holder.library = nullptr;
  });
  return holder;
}

}  // namespace

void ModuleLock() noexcept { g_lock_count.fetch_add(1, std::memory_order_relaxed); }
// Release ordering here pairs with the acquire load in ModuleLockCount: a thread that reads 0 also
// sees the writes made before the unlocks.
void ModuleUnlock() noexcept { g_lock_count.fetch_sub(1, std::memory_order_acq_rel); }
LONG ModuleLockCount() noexcept { return g_lock_count.load(std::memory_order_acquire); }

HRESULT module_type_library(ITypeLib** library) noexcept {
  if (!library) return E_POINTER;
  *library = nullptr;
  try {
    type_library_holder& holder = loaded_type_library();
    if (!holder.library) return FAILED(holder.status) ? holder.status : TYPE_E_CANTLOADLIBRARY;
    // The holder keeps its own reference, so the caller must release this one.
    holder.library->AddRef();
    *library = holder.library;
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT module_type_info(const GUID& guid, ITypeInfo** info) noexcept {
  if (!info) return E_POINTER;
  *info = nullptr;
  ITypeLib* library = nullptr;
  HRESULT hr = module_type_library(&library);
  if (FAILED(hr)) return hr;
#ifdef _WIN32
  hr = library->GetTypeInfoOfGuid(guid, info);
#else
  (void)guid;
  hr = TYPE_E_ELEMENTNOTFOUND;  // no type library ever loads here
#endif
  library->Release();
  return hr;
}

HRESULT type_info_count(UINT* count) noexcept {
  if (!count) return E_POINTER;
  ITypeLib* library = nullptr;
  *count = SUCCEEDED(module_type_library(&library)) ? 1 : 0;
  if (library) library->Release();
  return S_OK;
}

HRESULT type_info(const IID& iid, UINT index, ITypeInfo** info) noexcept {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  return module_type_info(iid, info);
}

}  // namespace vt::com
