// A tiny in-process server for the tests of the COM runtime: one class
// (CLSID_TestCounter, ITestCounter) that refuses aggregation, and the four
// exports of an in-process server. Setting VT_TEST_REGISTER_FAIL=1 makes
// DllRegisterServer fail.
#include <atomic>
#include <cstdlib>

#include "platform/win32.h"
#include "tests/platform_com/test_com.h"

#ifdef _WIN32
// An in-process COM server that keeps the module's whole lifetime in one counter, g_locks. A
// client enters through DllGetClassObject, receives the static Factory, and has it create Counter
// objects. Live counters, references on the factory and LockServer calls all feed the same count,
// and DllCanUnloadNow answers from it. Registration writes the class and its ProgID under
// HKEY_CLASSES_ROOT, and unregistration removes those two trees again.
#  define TEST_EXPORT extern "C" __declspec(dllexport)
#else
#  define TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Atomic because clients may create and release objects on several threads. One live Counter plus
// one factory reference makes 2, and the module may be unloaded only at 0.
std::atomic<long> g_locks{0};

class Counter : public ITestCounter {
 public:
  // Construction and destruction, not AddRef and Release, move the module count, so a counter
  // weighs 1 however many references it has.
  Counter() { ++g_locks; }
  virtual ~Counter() { --g_locks; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITestCounter) {
      *ppv = static_cast<ITestCounter*>(this);
      // The caller receives its own reference and must release it. On failure the out pointer is
      // nulled and no reference is taken.
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The decremented value is kept in a local because refs_ is gone once the object deletes
    // itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Add(LONG amount, LONG* total) override {
    if (!total) return E_POINTER;
    *total = (sum_ += amount);
    return S_OK;
  }

 private:
  // Starts at 1, the creator's reference, which CreateInstance gives up after its query.
  std::atomic<ULONG> refs_{1};
  LONG sum_ = 0;
};

class Factory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // A static object: each reference held by a client keeps the module loaded.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++g_locks); }
  // Nothing is deleted here, since g_factory is static. The result is the module-wide count, so it
  // also includes live counters and server locks.
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--g_locks); }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The out pointer is already null at this point, so a refused aggregation leaves the caller
    // nothing to release.
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* counter = new Counter();
    // The new object holds 1 reference and a successful query makes it 2, so the Release below
    // leaves the client's 1. If the interface is unknown, the same Release reaches 0 and deletes
    // the object.
    const HRESULT hr = counter->QueryInterface(riid, ppv);
    counter->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) ++g_locks;
    else --g_locks;
    return S_OK;
  }
};

Factory g_factory;

// A GUID in braces takes 38 characters plus the terminator, so 40 is enough.
VtString GuidText(REFGUID g) {
  WCHAR text[40];
  StringFromGUID2(g, text, 40);
  return text;
}

// Creates or opens the key and sets its default value, then optionally one named value. When name
// is given, named must point to a string, because it is dereferenced without a check.
LSTATUS SetDefault(const VtString& path, const VtString& value, const WCHAR* name = nullptr,
                   const VtString* named = nullptr) {
  HKEY key = nullptr;
  LSTATUS st = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (st != ERROR_SUCCESS) return st;
  // REG_SZ sizes are in bytes and include the terminator: "both" is stored as 5 * sizeof(WCHAR)
  // bytes.
  st = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  if (st == ERROR_SUCCESS && name)
    st = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(named->c_str()),
                        static_cast<DWORD>((named->size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  return st;
}

}  // namespace

TEST_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // CLSID_TestMissing ends here too, which lets a test meet a class the module does not serve.
  if (clsid != CLSID_TestCounter) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

TEST_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() { return g_locks == 0 ? S_OK : S_FALSE; }

TEST_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
  // Checked before any registry access, so the forced failure writes nothing. Only the first
  // character counts.
  if (const char* fail = std::getenv("VT_TEST_REGISTER_FAIL"); fail && fail[0] == '1') return SELFREG_E_CLASS;
  WCHAR path[MAX_PATH];
  // The module is found from the address of this very function. A null module would give the path
  // of the host executable instead.
  const DWORD n = GetModuleFileNameW(VtModuleFromAddress(reinterpret_cast<const void*>(&DllRegisterServer)), path,
                                     MAX_PATH);
  // A result that fills the buffer means the path was cut, and a cut path must not be registered.
  if (n == 0 || n >= MAX_PATH) return E_FAIL;
  const VtString clsid = GuidText(CLSID_TestCounter);
  const VtString progId = W("VtTest.Counter.1");
  const VtString both = W("both");
  const VtString key = VtString(W("CLSID\\")) + clsid;
  LSTATUS st = SetDefault(key, W("Test Counter"));
  // Each step runs only if the one before succeeded, so st keeps the first error.
  if (st == ERROR_SUCCESS) st = SetDefault(key + W("\\InprocServer32"), path, W("ThreadingModel"), &both);
  if (st == ERROR_SUCCESS) st = SetDefault(key + W("\\ProgID"), progId);
  if (st == ERROR_SUCCESS) st = SetDefault(progId, W("Test Counter"));
  if (st == ERROR_SUCCESS) st = SetDefault(progId + W("\\CLSID"), clsid);
  return st == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(st);
}

TEST_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
  const VtString key = VtString(W("CLSID\\")) + GuidText(CLSID_TestCounter);
  for (const VtString& path : {key, VtString(W("VtTest.Counter.1"))}) {
    const LSTATUS st = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    // A key that is already absent counts as removed, so unregistering twice, or after a
    // registration that stopped halfway, still succeeds.
    if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(st);
  }
  return S_OK;
}
