// Owning holders for the handles of OLE Automation and the registry, and a scoped
// critical-section lock: each frees what it holds exactly once, on destruction or
// on reset, so that no code path frees a BSTR, VARIANT, SAFEARRAY or key by hand.
//
//   vt::unique_bstr name;
//   VT_RETURN_IF_FAILED(device->get_Name(name.put()));   // frees any previous text
//   Print(name.view());                                   // freed at scope end
//
// Header-only, over the platform's Windows names alone (no component code), so
// that the component, the command line, the tests and client programs of the SDK
// share one set. Moves transfer ownership; copies are not allowed (use
// unique_bstr::copy_of / unique_variant::copy_from for a second owner).
//
// The component's own named classes stay as they are: CAutoCriticalSection and
// CRegOperation (foundation/) remain the lock and registry reader of its objects;
// section_lock and unique_hkey are the general holders for code outside them.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/win32.h"

namespace vt {

// One BSTR (SysAllocString family), freed with SysFreeString.
class unique_bstr {
 public:
  unique_bstr() noexcept = default;
  // Adopts a BSTR (null is allowed).
  explicit unique_bstr(BSTR text) noexcept : b_(text) {}
  // A literal is not a BSTR (it has no length prefix and must not be freed): use
  // copy_of. Without this a literal would bind to the BSTR constructor above.
  template <size_t N>
  unique_bstr(const OLECHAR (&)[N]) = delete;
  unique_bstr(unique_bstr&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
  unique_bstr& operator=(unique_bstr&& other) noexcept {
    if (this != &other) attach(std::exchange(other.b_, nullptr));
    return *this;
  }
  unique_bstr(const unique_bstr&) = delete;
  unique_bstr& operator=(const unique_bstr&) = delete;
  ~unique_bstr() { reset(); }

  // A new BSTR of a zero-terminated text (null for a null text, or when no memory
  // is left).
  static unique_bstr copy_of(const OLECHAR* text) noexcept { return unique_bstr(text ? SysAllocString(text) : nullptr); }
  // A new BSTR of the characters of a view (embedded zeros kept).
  static unique_bstr copy_of(VtStringView text) noexcept {
    return unique_bstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
  }

  BSTR get() const noexcept { return b_; }
  explicit operator bool() const noexcept { return b_ != nullptr; }
  // The characters (embedded zeros kept); empty for a null BSTR.
  UINT length() const noexcept { return b_ ? SysStringLen(b_) : 0; }
  VtStringView view() const noexcept { return b_ ? VtStringView(b_, SysStringLen(b_)) : VtStringView(); }

  // For an out parameter: frees what is held and gives the address to fill.
  BSTR* put() noexcept {
    reset();
    return &b_;
  }
  // The address of the held BSTR, not freed first: for a call that replaces it in
  // place (SysReAllocString, an [in, out] BSTR*).
  BSTR* addressof() noexcept { return &b_; }
  // Frees what is held; adopts `text` (null leaves the holder empty).
  void reset(BSTR text = nullptr) noexcept {
    BSTR old = std::exchange(b_, text);
    if (old && old != text) SysFreeString(old);
  }
  void attach(BSTR text) noexcept { reset(text); }
  // Gives up ownership without freeing: the caller frees what it receives.
  [[nodiscard]] BSTR detach() noexcept { return std::exchange(b_, nullptr); }

 private:
  BSTR b_ = nullptr;
};

// A VARIANT that is VariantInit'ed on construction and VariantClear'ed on
// destruction and reset. It is a VARIANT, so `&value` passes it where a VARIANT*
// is asked; put() clears it first, for an out parameter that expects an empty one.
struct unique_variant : VARIANT {
  unique_variant() noexcept { VariantInit(this); }
  // Adopts the contents of `value` (which the caller no longer clears).
  explicit unique_variant(const VARIANT& value) noexcept : VARIANT(value) {}
  unique_variant(unique_variant&& other) noexcept : VARIANT(other.detach()) {}
  unique_variant& operator=(unique_variant&& other) noexcept {
    if (this != &other) attach(other.detach());
    return *this;
  }
  unique_variant(const unique_variant&) = delete;
  unique_variant& operator=(const unique_variant&) = delete;
  ~unique_variant() { VariantClear(this); }

  // A deep copy of `value` (VariantCopy) into *out, which is cleared first.
  static HRESULT copy_from(const VARIANT& value, unique_variant* out) noexcept {
    out->reset();
    return VariantCopy(out, const_cast<VARIANT*>(&value));
  }

  VARIANT* get() noexcept { return this; }
  const VARIANT* get() const noexcept { return this; }
  VARIANT* put() noexcept {
    reset();
    return this;
  }
  // Clears the value (VT_EMPTY afterwards); the result of VariantClear, which
  // fails for a locked array (the value is then left as it was).
  HRESULT reset() noexcept { return VariantClear(this); }
  // Clears the value, then adopts `value`.
  void attach(const VARIANT& value) noexcept {
    VariantClear(this);
    std::memcpy(static_cast<VARIANT*>(this), &value, sizeof(VARIANT));
  }
  // Gives up the contents without clearing them; the holder is VT_EMPTY after.
  [[nodiscard]] VARIANT detach() noexcept {
    VARIANT out;
    std::memcpy(&out, static_cast<VARIANT*>(this), sizeof(VARIANT));
    VariantInit(this);
    return out;
  }
};

// One SAFEARRAY, destroyed with SafeArrayDestroy (elements included).
class unique_safearray {
 public:
  unique_safearray() noexcept = default;
  explicit unique_safearray(SAFEARRAY* array) noexcept : a_(array) {}
  unique_safearray(unique_safearray&& other) noexcept : a_(std::exchange(other.a_, nullptr)) {}
  unique_safearray& operator=(unique_safearray&& other) noexcept {
    if (this != &other) attach(std::exchange(other.a_, nullptr));
    return *this;
  }
  unique_safearray(const unique_safearray&) = delete;
  unique_safearray& operator=(const unique_safearray&) = delete;
  ~unique_safearray() { reset(); }

  SAFEARRAY* get() const noexcept { return a_; }
  explicit operator bool() const noexcept { return a_ != nullptr; }
  SAFEARRAY** put() noexcept {
    reset();
    return &a_;
  }
  // Destroys what is held and adopts `array`; the result of SafeArrayDestroy
  // (a locked array fails with DISP_E_ARRAYISLOCKED and is then no longer held).
  HRESULT reset(SAFEARRAY* array = nullptr) noexcept {
    SAFEARRAY* old = std::exchange(a_, array);
    return old && old != array ? SafeArrayDestroy(old) : S_OK;
  }
  void attach(SAFEARRAY* array) noexcept { reset(array); }
  [[nodiscard]] SAFEARRAY* detach() noexcept { return std::exchange(a_, nullptr); }

 private:
  SAFEARRAY* a_ = nullptr;
};

// One open registry key, closed with RegCloseKey.
class unique_hkey {
 public:
  unique_hkey() noexcept = default;
  explicit unique_hkey(HKEY key) noexcept : k_(key) {}
  unique_hkey(unique_hkey&& other) noexcept : k_(std::exchange(other.k_, nullptr)) {}
  unique_hkey& operator=(unique_hkey&& other) noexcept {
    if (this != &other) attach(std::exchange(other.k_, nullptr));
    return *this;
  }
  unique_hkey(const unique_hkey&) = delete;
  unique_hkey& operator=(const unique_hkey&) = delete;
  ~unique_hkey() { reset(); }

  HKEY get() const noexcept { return k_; }
  explicit operator bool() const noexcept { return k_ != nullptr; }
  HKEY* put() noexcept {
    reset();
    return &k_;
  }
  void reset(HKEY key = nullptr) noexcept {
    HKEY old = std::exchange(k_, key);
    if (old && old != key) RegCloseKey(old);
  }
  void attach(HKEY key) noexcept { reset(key); }
  [[nodiscard]] HKEY detach() noexcept { return std::exchange(k_, nullptr); }

 private:
  HKEY k_ = nullptr;
};

// Enters a critical section for the holder's scope (nothing for null), so that
// every return path and every unwinding leaves it.
class section_lock {
 public:
  explicit section_lock(CRITICAL_SECTION* section) noexcept : s_(section) {
    if (s_) EnterCriticalSection(s_);
  }
  section_lock(const section_lock&) = delete;
  section_lock& operator=(const section_lock&) = delete;
  ~section_lock() {
    if (s_) LeaveCriticalSection(s_);
  }

 private:
  CRITICAL_SECTION* s_;
};

}  // namespace vt
