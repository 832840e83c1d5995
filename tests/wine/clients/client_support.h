// Pieces every Windows client of this folder shares. The clients are written as an
// application vendor would write them: the Windows SDK, the generated interface
// header, the SDK's value holders and the public registry settings, nothing of the
// component's own code.
#pragma once

// The SDK's holders first: they bring in the Windows headers in the order they need.
#include "platform/holders.h"

#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "server/interfaces/vtadsp.h"

namespace client {

// The result codes a client of this object model compares with.
inline constexpr HRESULT kNoMoreDevice = static_cast<HRESULT>(0x80050009);  // E_NOMORE_DEVICE

// One reference to an interface, released on destruction.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : m_p(p) {}  // takes over a reference
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      m_p = other.m_p;
      other.m_p = nullptr;
    }
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (m_p) m_p->Release();
    m_p = nullptr;
  }
  T** put() {
    reset();
    return &m_p;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  template <class U>
  HRESULT query(REFIID iid, Ref<U>& out) const {
    return m_p ? m_p->QueryInterface(iid, out.put_void()) : E_POINTER;
  }

 private:
  T* m_p = nullptr;
};

// IUnknown and IDispatch of a sink that lives on the stack, implementing
// `Interface` (identified by *Iid): it counts its references (the component holds
// some while it may call it) and supports no automation.
template <class Interface, const IID* Iid>
class StackSink : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, *Iid)) {
      *ppv = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  // The client's own reference is the first one.
  ULONG References() const { return m_refs; }

 private:
  std::atomic<ULONG> m_refs{1};
};

// A BSTR held by the SDK's holder, readable as UTF-8 for printing.
class Bstr : public vt::unique_bstr {
 public:
  Bstr() = default;
  explicit Bstr(const wchar_t* text) : unique_bstr(copy_of(text)) {}
  // UTF-8 for printing; "(null)" for a null BSTR.
  std::string utf8() const {
    if (!get()) return "(null)";
    const int n = WideCharToMultiByte(CP_UTF8, 0, get(), static_cast<int>(length()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, get(), static_cast<int>(length()), out.data(), n, nullptr, nullptr);
    return out;
  }
};

inline std::string Hex(unsigned long value, int digits = 8) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*lX", digits, value);
  return text;
}

inline std::string Utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

inline std::wstring Wide(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  return out;
}

// Counts checks and failures; every failure is printed as "FAIL: ...".
class Checks {
 public:
  explicit Checks(const char* program) : m_program(program) {}

  bool that(bool condition, const char* format, ...) {
    ++m_count;
    if (condition) return true;
    ++m_failed;
    std::va_list args;
    va_start(args, format);
    std::fputs("FAIL: ", stdout);
    std::vprintf(format, args);
    std::fputs("\n", stdout);
    va_end(args);
    std::fflush(stdout);
    return false;
  }
  // hr == expected, printed with both codes when not.
  bool result(HRESULT hr, HRESULT expected, const char* what) {
    return that(hr == expected, "%s returned 0x%08lX, expected 0x%08lX", what, static_cast<unsigned long>(hr),
                static_cast<unsigned long>(expected));
  }
  bool ok(HRESULT hr, const char* what) { return result(hr, S_OK, what); }

  // The summary, and the sentinel line the test requires after it; the exit status.
  int finish() {
    std::printf("%s: %d of %d checks passed\n", m_program, m_count - m_failed, m_count);
    if (m_failed == 0) std::printf("VT-CLIENT-OK\n");
    std::fflush(stdout);
    return m_failed == 0 ? 0 : 1;
  }

 private:
  const char* m_program;
  int m_count = 0;
  int m_failed = 0;
};

// HKEY_CURRENT_USER "Software\Veltra\VirtualRecorder" "StatePath": the folder where the
// virtual recorder keeps what clients write, read when the component starts its
// plug-ins (at the creation of the root object). The other plug-in settings are
// written once for all clients by setup.sh.
inline LSTATUS SetStatePath(const std::wstring& folder) {
  CreateDirectoryW(folder.c_str(), nullptr);
  HKEY key = nullptr;
  LSTATUS st = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Veltra\\VirtualRecorder", 0, nullptr, 0, KEY_SET_VALUE,
                               nullptr, &key, nullptr);
  if (st != ERROR_SUCCESS) return st;
  st = RegSetValueExW(key, L"StatePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                      static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return st;
}

inline constexpr const wchar_t* kRootProgId = L"VeltraServiceProvider.VTServiceProvide";

// The root object as an application creates it: its CLSID from the ProgID, then
// CoCreateInstance for an in-process server.
inline HRESULT CreateRoot(Ref<IVTServiceProvider>& root) {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(kRootProgId, &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IVTServiceProvider, root.put_void());
}

}  // namespace client
