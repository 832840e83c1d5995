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
#include <type_traits>
#include <utility>

#include "platform/win32.h"

namespace vt {

namespace detail {

// One handle of type T, released with Close()(handle) exactly once: on destruction
// and on reset. reset() returns what Close returns (nothing for void).
template <class T, class Close>
class unique_handle {
 public:
  unique_handle() noexcept = default;
  // Adopts a handle (null is allowed).
  explicit unique_handle(T handle) noexcept : h_(handle) {}
  unique_handle(unique_handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  unique_handle& operator=(unique_handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.h_, nullptr));
    return *this;
  }
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;
  ~unique_handle() { reset(); }

  T get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != nullptr; }
  // For an out parameter: releases what is held and gives the address to fill.
  T* put() noexcept {
    reset();
    return &h_;
  }
  // Releases what is held and adopts `handle` (resetting to the held handle keeps it).
  auto reset(T handle = nullptr) noexcept {
    T old = std::exchange(h_, handle);
    using Result = decltype(Close()(old));
    if constexpr (std::is_void_v<Result>) {
      if (old && old != handle) Close()(old);
    } else {
      return old && old != handle ? Close()(old) : Result{};
    }
  }
  void attach(T handle) noexcept { reset(handle); }
  // Gives up ownership without releasing: the caller releases what it receives.
  [[nodiscard]] T detach() noexcept { return std::exchange(h_, nullptr); }
  // The address of the held handle, not released first: for a call that replaces
  // it in place (SysReAllocString, an [in, out] BSTR* or SAFEARRAY**).
  T* addressof() noexcept { return &h_; }

 protected:
  T h_ = nullptr;
};

struct free_bstr {
  void operator()(BSTR text) const noexcept { SysFreeString(text); }
};
struct destroy_safearray {
  HRESULT operator()(SAFEARRAY* array) const noexcept { return SafeArrayDestroy(array); }
};
struct close_hkey {
  LSTATUS operator()(HKEY key) const noexcept { return RegCloseKey(key); }
};

}  // namespace detail

// One BSTR (SysAllocString family), freed with SysFreeString.
class unique_bstr : public detail::unique_handle<BSTR, detail::free_bstr> {
 public:
  using unique_handle::unique_handle;
  // A literal is not a BSTR (it has no length prefix and must not be freed): use
  // copy_of. Without this a literal would bind to the adopting constructor.
  template <size_t N>
  unique_bstr(const OLECHAR (&)[N]) = delete;

  // A new BSTR of a zero-terminated text (null for a null text, or when no memory
  // is left).
  static unique_bstr copy_of(const OLECHAR* text) noexcept { return unique_bstr(text ? SysAllocString(text) : nullptr); }
  // A new BSTR of the characters of a view (embedded zeros kept).
  static unique_bstr copy_of(VtStringView text) noexcept {
    return unique_bstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
  }

  // The characters (embedded zeros kept); empty for a null BSTR.
  UINT length() const noexcept { return h_ ? SysStringLen(h_) : 0; }
  VtStringView view() const noexcept { return h_ ? VtStringView(h_, SysStringLen(h_)) : VtStringView(); }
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

// One SAFEARRAY, destroyed with SafeArrayDestroy (elements included). reset()
// returns its result: a locked array fails with DISP_E_ARRAYISLOCKED and is then no
// longer held.
using unique_safearray = detail::unique_handle<SAFEARRAY*, detail::destroy_safearray>;

// One open registry key, closed with RegCloseKey.
using unique_hkey = detail::unique_handle<HKEY, detail::close_hkey>;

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
