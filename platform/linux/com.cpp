// The in-process COM runtime of the Linux platform layer: initialisation per
// thread, class activation through the registry, ProgIDs, type libraries.
//
// A class resolves as COM resolves it: the default value of
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 names the module; the module is
// loaded once per process and asked through its exported DllGetClassObject.
// Resolutions are cached per CLSID until the registry changes.
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/linux/com.h"
#include "platform/linux/kernel.h"
#include "platform/linux/registry.h"
#include "platform/linux/registry_store.h"
#include "platform/vtplat.h"

extern "C" {
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IProvideClassInfo = {0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
}

namespace {

// ---- initialisation ------------------------------------------------------------------

// Threads initialised in the multithreaded apartment. While there is one, every
// thread of the process belongs to it implicitly, as on Windows.
std::atomic<long> g_mtaThreads{0};

struct ThreadApartment {
  ULONG count = 0;
  bool multithreaded = false;
  ~ThreadApartment() {
    if (count > 0 && multithreaded) --g_mtaThreads;
  }
};
thread_local ThreadApartment t_apartment;

bool Initialized() { return t_apartment.count > 0 || g_mtaThreads.load() > 0; }

// ---- class resolution ------------------------------------------------------------------

using GuidKey = std::array<uint8_t, sizeof(GUID)>;

GuidKey KeyOf(REFGUID g) {
  GuidKey k;
  std::memcpy(k.data(), &g, sizeof(GUID));
  return k;
}

struct GuidHash {
  size_t operator()(const GuidKey& k) const noexcept {
    uint64_t a, b;
    std::memcpy(&a, k.data(), 8);
    std::memcpy(&b, k.data() + 8, 8);
    return static_cast<size_t>(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};

VtString GuidText(REFGUID g) {
  WCHAR text[40];
  const int n = StringFromGUID2(g, text, 40);
  return n > 0 ? VtString(text, static_cast<size_t>(n - 1)) : VtString();
}

// The default value of HKEY_CLASSES_ROOT\path as a string (REG_SZ or
// REG_EXPAND_SZ, environment references expanded).
bool ReadClassesString(const VtString& path, VtString* out) {
  struct Key {
    HKEY handle = nullptr;
    ~Key() {
      if (handle) RegCloseKey(handle);
    }
  } key;  // closed on every path, also when an allocation below fails
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key.handle) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  bool ok = RegQueryValueExW(key.handle, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ);
  std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 1, 0);
  if (ok) {
    ok = RegQueryValueExW(key.handle, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) ==
         ERROR_SUCCESS;
  }
  if (!ok) return false;
  VtString text(buffer.data());  // up to the first terminator
  if (type == REG_EXPAND_SZ) {
    VtString expanded;
    size_t i = 0;
    while (i < text.size()) {
      const size_t close = text[i] == u'%' ? text.find(u'%', i + 1) : VtString::npos;
      if (close == VtString::npos) {
        expanded.push_back(text[i++]);
        continue;
      }
      const std::string name = VtToUtf8(VtStringView(text).substr(i + 1, close - i - 1));
      if (const char* value = name.empty() ? nullptr : std::getenv(name.c_str())) {
        expanded += VtFromUtf8(value);
      } else {
        expanded.append(text, i, close - i + 1);  // unknown names stay as written
      }
      i = close + 1;
    }
    text = std::move(expanded);
  }
  *out = std::move(text);
  return true;
}

template <typename F>
F Export(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct Module {
  VtString path;
  HMODULE handle = nullptr;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  LPFNCANUNLOADNOW canUnloadNow = nullptr;
  // DllGetClassObject calls in progress: the module must stay. Raised under the
  // runtime's lock, lowered without it (a module is unloaded, under the lock, only
  // when it is 0).
  std::atomic<int> calls{0};
};

class Runtime {
 public:
  // The module serving a class, loaded if need be; *module has its call count
  // raised (Done lowers it).
  HRESULT Resolve(REFCLSID clsid, Module** module) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const uint64_t generation = VtRegistryGeneration();
    if (generation != generation_) {
      cache_.clear();
      generation_ = generation;
    }
    const GuidKey key = KeyOf(clsid);
    if (auto it = cache_.find(key); it != cache_.end()) {
      ++it->second->calls;
      *module = it->second;
      return S_OK;
    }
    VtString path;
    if (!ReadClassesString(VtString(W("CLSID\\")) + GuidText(clsid) + W("\\InprocServer32"), &path) ||
        path.empty())
      return REGDB_E_CLASSNOTREG;
    Module* m = FindByPath(path);
    if (!m) {
      const HRESULT hr = Load(path, &m);
      if (FAILED(hr)) return hr;
    }
    cache_[key] = m;
    ++m->calls;
    *module = m;
    return S_OK;
  }

  void Done(Module* module) { module->calls.fetch_sub(1, std::memory_order_release); }

  void FreeUnused() {
    std::vector<HMODULE> unload;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      for (auto it = modules_.begin(); it != modules_.end();) {
        Module* m = it->get();
        if (m->calls.load(std::memory_order_acquire) == 0 && m->canUnloadNow && m->canUnloadNow() == S_OK) {
          for (auto c = cache_.begin(); c != cache_.end();) c = c->second == m ? cache_.erase(c) : std::next(c);
          unload.push_back(m->handle);
          it = modules_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (HMODULE h : unload) FreeLibrary(h);
  }

 private:
  Module* FindByPath(const VtString& path) {
    for (auto& m : modules_)
      if (m->path == path) return m.get();
    return nullptr;
  }

  HRESULT Load(const VtString& path, Module** out) {
    const HMODULE handle = LoadLibraryW(path.c_str());
    if (!handle) return CO_E_DLLNOTFOUND;
    for (auto& m : modules_) {
      if (m->handle == handle) {  // the same module under another name
        FreeLibrary(handle);
        *out = m.get();
        return S_OK;
      }
    }
    auto getClassObject = Export<LPFNGETCLASSOBJECT>(handle, "DllGetClassObject");
    if (!getClassObject) {
      FreeLibrary(handle);
      return CO_E_ERRORINDLL;
    }
    try {
      auto m = std::make_unique<Module>();
      m->path = path;
      m->handle = handle;
      m->getClassObject = getClassObject;
      m->canUnloadNow = Export<LPFNCANUNLOADNOW>(handle, "DllCanUnloadNow");
      modules_.push_back(std::move(m));
    } catch (...) {
      FreeLibrary(handle);  // no record of the module: no reference kept either
      throw;
    }
    *out = modules_.back().get();
    return S_OK;
  }

  // Recursive: loading a module runs its initialisers, which may use COM.
  std::recursive_mutex mutex_;
  std::vector<std::unique_ptr<Module>> modules_;
  std::unordered_map<GuidKey, Module*, GuidHash> cache_;
  uint64_t generation_ = 0;
};

// Never destroyed: loaded modules stay until the process ends.
Runtime& TheRuntime() {
  static Runtime* runtime = new Runtime();
  return *runtime;
}

// The API answers a result code, never an exception: an allocation that fails
// inside the runtime (its tables, the registry reads) becomes E_OUTOFMEMORY.
template <class F>
HRESULT Guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace

extern "C" {

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved) return E_INVALIDARG;
  const bool multithreaded = (dwCoInit & COINIT_APARTMENTTHREADED) == 0;
  ThreadApartment& apt = t_apartment;
  if (apt.count > 0) {
    if (apt.multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
    ++apt.count;
    return S_FALSE;
  }
  apt.count = 1;
  apt.multithreaded = multithreaded;
  if (multithreaded) ++g_mtaThreads;
  return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize(void) {
  ThreadApartment& apt = t_apartment;
  if (apt.count == 0) return;
  if (--apt.count == 0 && apt.multithreaded) --g_mtaThreads;
}

HRESULT CoWaitForMultipleHandles(DWORD dwFlags, DWORD dwTimeout, ULONG cHandles, LPHANDLE pHandles,
                                 LPDWORD lpdwindex) {
  constexpr DWORD kKnownFlags = COWAIT_WAITALL | COWAIT_ALERTABLE | COWAIT_INPUTAVAILABLE | COWAIT_DISPATCH_CALLS |
                                COWAIT_DISPATCH_WINDOW_MESSAGES;
  if (pHandles == nullptr || lpdwindex == nullptr || (dwFlags & ~kKnownFlags) != 0) return E_INVALIDARG;
  if (cHandles == 0) return RPC_E_NO_SYNC;
  const DWORD result = WaitForMultipleObjects(cHandles, pHandles, (dwFlags & COWAIT_WAITALL) != 0, dwTimeout);
  if (result == WAIT_TIMEOUT) return RPC_S_CALLPENDING;
  if (result == WAIT_FAILED) {
    const DWORD error = GetLastError();
    return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  *lpdwindex = result;
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!Initialized()) return CO_E_NOTINITIALIZED;
  if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  Module* module = nullptr;
  HRESULT hr = Guarded([&] { return TheRuntime().Resolve(rclsid, &module); });
  if (FAILED(hr)) return hr;
  hr = module->getClassObject(rclsid, riid, ppv);
  TheRuntime().Done(module);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return E_NOINTERFACE;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

void CoFreeUnusedLibraries(void) {
  Guarded([] {
    TheRuntime().FreeUnused();
    return S_OK;
  });
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  if (lpszProgID[0] == u'{') return CLSIDFromString(lpszProgID, lpclsid);
  return Guarded([&] {
    VtString text;
    if (!ReadClassesString(VtString(lpszProgID) + W("\\CLSID"), &text)) return CO_E_CLASSSTRING;
    return SUCCEEDED(CLSIDFromString(text.c_str(), lpclsid)) ? S_OK : CO_E_CLASSSTRING;
  });
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
  if (!lplpszProgID) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  return Guarded([&] {
    VtString text;
    if (!ReadClassesString(VtString(W("CLSID\\")) + GuidText(clsid) + W("\\ProgID"), &text))
      return REGDB_E_CLASSNOTREG;
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    *lplpszProgID = copy;
    return S_OK;
  });
}

HRESULT LoadTypeLib(LPCOLESTR, ITypeLib** pptlib) {
  if (pptlib) *pptlib = nullptr;
  return TYPE_E_CANTLOADLIBRARY;
}

HRESULT LoadTypeLibEx(LPCOLESTR, REGKIND, ITypeLib** pptlib) {
  if (pptlib) *pptlib = nullptr;
  return TYPE_E_CANTLOADLIBRARY;
}

}  // extern "C"
