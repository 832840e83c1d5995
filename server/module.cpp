// The in-process server's four exports and its class objects.
#include <atomic>
#include <mutex>
#include <optional>

#include "foundation/trace.h"
#include "server/class_table.h"
#include "server/com/module_lock.h"
#include "server/registrar.h"

namespace vt::server {
namespace {

// The class object of one class-table entry: a standard class factory that lives
// as long as the module. The module keeps one reference of its own; every
// reference a client holds also holds the module, so the module is not unloaded
// while a client can still call the factory.
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(const ClassEntry& entry) : entry_(entry) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    const ULONG refs = ++refs_;
    if (refs > 1) vt::com::ModuleLock();
    return refs;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG refs = --refs_;
    if (refs >= 1) vt::com::ModuleUnlock();
    return refs;
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!entry_.create) return CLASS_E_CLASSNOTAVAILABLE;
    try {
      return entry_.create(outer, riid, ppv);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      vt::com::ModuleLock();
    else
      vt::com::ModuleUnlock();
    return S_OK;
  }

 private:
  const ClassEntry& entry_;
  std::atomic<ULONG> refs_{1};
};

std::mutex g_factoryLock;

ClassFactory* FactoryFor(const ClassEntry& entry) {
  // The class objects live in the module's own storage: they go when the module is
  // unloaded (which DllCanUnloadNow allows only while no client holds one).
  // Once created, a class object is found without the lock (every
  // CoCreateInstance of the component asks).
  static std::optional<ClassFactory> factories[64];
  static std::atomic<ClassFactory*> created[64];
  const auto table = ClassTable();
  const size_t index = static_cast<size_t>(&entry - table.data());
  if (ClassFactory* factory = created[index].load(std::memory_order_acquire)) return factory;
  std::lock_guard<std::mutex> guard(g_factoryLock);
  if (!factories[index]) factories[index].emplace(entry);
  created[index].store(&*factories[index], std::memory_order_release);
  return &*factories[index];
}

VtString ModulePath() {
  WCHAR path[MAX_PATH * 4] = {};
  const DWORD n = GetModuleFileNameW(VtModuleFromAddress(reinterpret_cast<const void*>(&ModulePath)), path,
                                     static_cast<DWORD>(sizeof(path) / sizeof(path[0])));
  return VtString(path, n);
}

}  // namespace
}  // namespace vt::server

using namespace vt::server;

#ifdef _WIN32
#  define VT_EXPORT extern "C"
#else
#  define VT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

VT_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  const ClassEntry* entry = FindClass(rclsid);
  if (!entry) return CLASS_E_CLASSNOTAVAILABLE;
  try {
    return FactoryFor(*entry)->QueryInterface(riid, ppv);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

VT_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow(void) { return vt::com::ModuleLockCount() == 0 ? S_OK : S_FALSE; }

VT_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer(void) {
  try {
    return RegisterServer(ModulePath());
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

VT_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer(void) {
  try {
    return UnregisterServer(ModulePath());
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}
