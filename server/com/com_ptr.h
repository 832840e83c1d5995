// An owning interface pointer: one reference for as long as it holds the pointer.
// Works with interfaces (IID from interface_traits) and with classes built on
// vt::com::object (whose QueryInterface/AddRef/Release it calls directly).
#pragma once

#include <cstddef>
#include <utility>

#include "server/com/traits.h"

namespace vt::com {

template <class T>
class com_ptr {
 public:
  com_ptr() noexcept = default;
  com_ptr(std::nullptr_t) noexcept {}
  // Adds a reference (use attach() to adopt one).
  explicit com_ptr(T* p) noexcept : p_(p) { add_ref(); }
  com_ptr(const com_ptr& other) noexcept : p_(other.p_) { add_ref(); }
  com_ptr(com_ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  com_ptr(const com_ptr<U>& other) noexcept : p_(other.get()) {
    add_ref();
  }
  ~com_ptr() { release(); }

  com_ptr& operator=(const com_ptr& other) noexcept {
    if (p_ != other.p_) {
      T* old = p_;
      p_ = other.p_;
      add_ref();
      if (old) old->Release();
    }
    return *this;
  }
  com_ptr& operator=(com_ptr&& other) noexcept {
    if (this != &other) {
      release();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  com_ptr& operator=(std::nullptr_t) noexcept {
    release();
    return *this;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // For an out parameter: releases what is held and gives the address to fill.
  T** put() noexcept {
    release();
    return &p_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

  // Adopts a reference / gives up the held one without releasing it.
  void attach(T* p) noexcept {
    release();
    p_ = p;
  }
  [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }
  void reset() noexcept { release(); }

  // Hands an added reference to an out parameter.
  HRESULT copy_to(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = p_;
    add_ref();
    return S_OK;
  }
  template <com_interface U>
  HRESULT copy_to(U** out) const noexcept {
    return query(iid_of<U>, reinterpret_cast<void**>(out));
  }

  // QueryInterface for U; empty when the object lacks it.
  template <com_interface U>
  com_ptr<U> try_as() const noexcept {
    com_ptr<U> result;
    if (p_) p_->QueryInterface(iid_of<U>, result.put_void());
    return result;
  }
  template <com_interface U>
  HRESULT as(com_ptr<U>& result) const noexcept {
    return query(iid_of<U>, result.put_void());
  }
  HRESULT query(REFIID iid, void** out) const noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    return p_ ? p_->QueryInterface(iid, out) : E_POINTER;
  }

  friend bool operator==(const com_ptr& a, const com_ptr& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const com_ptr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

 private:
  void add_ref() const noexcept {
    if (p_) p_->AddRef();
  }
  void release() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* p_ = nullptr;
};

// Adopts a reference that a creation function handed over.
template <class T>
com_ptr<T> adopt(T* p) noexcept {
  com_ptr<T> result;
  result.attach(p);
  return result;
}

}  // namespace vt::com
