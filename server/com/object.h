// The base of every COM class of the component: a class lists its interfaces and
// writes only its behaviour.
//
//   class CVTSPDevice : public vt::com::object<CVTSPDevice, IVTSPDevice2> {
//    public:
//     using coclass = vt::idl::VTSPDevice;        // for IProvideClassInfo (optional)
//     HRESULT FinalConstruct() noexcept;          // optional hooks
//     void FinalRelease() noexcept;
//     HRESULT STDMETHODCALLTYPE get_VenderID(USHORT* pVal) override;
//     ...
//   };
//   vt::com::create_instance<CVTSPDevice>(outer, riid, ppv);     // class factory
//   vt::com::com_ptr<CVTSPDevice> device;
//   vt::com::make(device);                                        // internal use
//
// object<D, I...> gives D:
// - IUnknown, delegating to the outer unknown when D is aggregated, and the
//   non-delegating inner unknown that the outer holds (QueryInterface for IID_IUnknown
//   on the inner gives the inner itself; aggregation asks for nothing else);
// - QueryInterface from the list: each listed interface and every interface it
//   derives from, IDispatch (the first listed interface, the default), and
//   IProvideClassInfo; then D::QueryInterfaceFallback (an outer object forwards its
//   aggregated inner objects' interfaces there);
// - IDispatch from the generated tables of the default interface, including its
//   inherited members;
// - one module lock for as long as the object lives;
// - FinalConstruct (after construction, with the outer unknown known; a failure
//   destroys the object) and FinalRelease (before deletion, also after a failed
//   FinalConstruct).
// List the most derived interface of each chain only (IVTSPDevice2, not also IVTSPDevice).
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "server/com/com_ptr.h"
#include "server/com/dispatch.h"
#include "server/com/guard.h"
#include "server/com/module.h"
#include "server/com/traits.h"

namespace vt::com {

namespace detail {

struct no_class_info {};

template <class First, class... Rest>
struct first_of {
  using type = First;
};

// Walks I and its bases up to IDispatch/IUnknown.
template <class I, class Top>
bool query_chain(Top* top, REFIID riid, void** ppv) noexcept {
  if constexpr (std::is_same_v<I, IUnknown> || std::is_same_v<I, IDispatch>) {
    return false;
  } else {
    if (same_guid(riid, iid_of<I>)) {
      I* p = static_cast<I*>(top);
      p->AddRef();
      *ppv = p;
      return true;
    }
    return query_chain<typename interface_traits<I>::base>(top, riid, ppv);
  }
}

struct factory;

}  // namespace detail

template <class D, class... I>
class object : public I...,
               public std::conditional_t<derives_from_dispatch<typename detail::first_of<I...>::type>(),
                                         IProvideClassInfo, detail::no_class_info> {
  static_assert(sizeof...(I) > 0, "a class implements at least one interface");

 public:
  using default_interface = typename detail::first_of<I...>::type;
  static constexpr bool is_dual = derives_from_dispatch<default_interface>();

  // ---- IUnknown (delegating) ----
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept {
    return m_outer ? m_outer->QueryInterface(riid, ppv) : nd_query(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept { return m_outer ? m_outer->AddRef() : nd_add_ref(); }
  ULONG STDMETHODCALLTYPE Release() noexcept { return m_outer ? m_outer->Release() : nd_release(); }

  // ---- IDispatch (dual default interface) ----
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) noexcept { return type_info_count(pctinfo); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) noexcept {
    return type_info(iid_of<default_interface>, iTInfo, ppTInfo);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID,
                                          DISPID* rgDispId) noexcept {
    return get_ids_of_names(*interface_traits<default_interface>::dispatch, rgszNames, cNames, rgDispId);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) noexcept {
    const dispatch_table& table = *interface_traits<default_interface>::dispatch;
    if (is_direct(table, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo))
      return direct_call(table, static_cast<unsigned>(dispIdMember) - static_cast<unsigned>(table.index_base),
                         default_dispatch(), pVarResult);
    // (the same parameters in the same places: a plain jump)
    return invoke_general(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  }

  // ---- IProvideClassInfo ----
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) noexcept {
    if constexpr (requires { D::coclass::clsid; }) {
      return module_type_info(D::coclass::clsid, ppTI);
    } else {
      if (!ppTI) return E_POINTER;
      *ppTI = nullptr;
      return E_NOTIMPL;
    }
  }

  // ---- hooks (D hides the ones it needs) ----
  HRESULT FinalConstruct() noexcept { return S_OK; }
  void FinalRelease() noexcept {}
  // Called by QueryInterface for an IID the list does not name; *ppv is null. On
  // success it stores an added reference.
  HRESULT QueryInterfaceFallback(REFIID, void**) noexcept { return E_NOINTERFACE; }

 protected:
  object() noexcept {
    m_inner.m_owner = this;
    ModuleLock();
  }
  virtual ~object() { ModuleUnlock(); }
  object(const object&) = delete;
  object& operator=(const object&) = delete;

  // The unknown that controls this object's life: the outer one when aggregated.
  // An object that aggregates others passes it as their outer unknown.
  IUnknown* controlling_unknown() noexcept { return m_outer ? m_outer : static_cast<IUnknown*>(&m_inner); }
  bool is_aggregated() const noexcept { return m_outer != nullptr; }

 private:
  friend struct detail::factory;

  IDispatch* default_dispatch() noexcept { return static_cast<default_interface*>(this); }

  // Invoke's general path, out of line with Invoke's own parameters: Invoke reaches
  // it with a plain jump.
  [[gnu::noipa]] HRESULT invoke_general(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result,
                                           EXCEPINFO* excep, UINT* arg_err) noexcept {
    return invoke(*interface_traits<default_interface>::dispatch, default_dispatch(), id, flags, dp, result, excep,
                  arg_err);
  }

  // ---- the non-delegating unknown ----
  HRESULT nd_query(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (same_guid(riid, iid_of<IUnknown>)) {
      m_inner.AddRef();
      *ppv = static_cast<IUnknown*>(&m_inner);
      return S_OK;
    }
    if constexpr (is_dual) {
      if (same_guid(riid, iid_of<IDispatch>)) {
        IDispatch* p = default_dispatch();
        p->AddRef();
        *ppv = p;
        return S_OK;
      }
      if (same_guid(riid, iid_of<IProvideClassInfo>)) {
        IProvideClassInfo* p = this;
        p->AddRef();
        *ppv = p;
        return S_OK;
      }
    }
    if ((detail::query_chain<I>(static_cast<I*>(this), riid, ppv) || ...)) return S_OK;
    return static_cast<D*>(this)->QueryInterfaceFallback(riid, ppv);
  }
  ULONG nd_add_ref() noexcept { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG nd_release() noexcept {
    ULONG remaining = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0) {
      m_refs.store(1, std::memory_order_relaxed);  // a stray AddRef/Release pair in FinalRelease is harmless
      D* self = static_cast<D*>(this);
      self->FinalRelease();
      delete self;
    }
    return remaining;
  }

  struct inner_unknown final : IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override {
      return m_owner->nd_query(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return m_owner->nd_add_ref(); }
    ULONG STDMETHODCALLTYPE Release() noexcept override { return m_owner->nd_release(); }
    object* m_owner = nullptr;
  };

  inner_unknown m_inner;
  IUnknown* m_outer = nullptr;
  std::atomic<ULONG> m_refs{1};  // the creator's reference
};

namespace detail {

struct factory {
  // A new T with one reference and FinalConstruct done, or a failure.
  template <class T, class... A>
  static HRESULT construct(IUnknown* outer, T*& result, A&&... args) noexcept {
    result = nullptr;
    T* p = nullptr;
    HRESULT hr = guarded([&] {
      p = new T(std::forward<A>(args)...);
      return S_OK;
    });
    if (FAILED(hr)) return hr;
    p->m_outer = outer;
    hr = guarded([&] { return p->FinalConstruct(); });
    if (FAILED(hr)) {
      p->nd_release();
      return hr;
    }
    result = p;
    return S_OK;
  }

  template <class T, class... A>
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv, A&&... args) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && !same_guid(riid, iid_of<IUnknown>)) return CLASS_E_NOAGGREGATION;
    T* p = nullptr;
    HRESULT hr = construct(outer, p, std::forward<A>(args)...);
    if (FAILED(hr)) return hr;
    hr = p->nd_query(riid, ppv);
    p->nd_release();
    return hr;
  }
};

}  // namespace detail

// IClassFactory::CreateInstance for T: standalone (outer null) or aggregated (outer
// given, riid must be IID_IUnknown: the caller receives the inner unknown).
template <class T, class... A>
HRESULT create_instance(IUnknown* outer, REFIID riid, void** ppv, A&&... args) noexcept {
  return detail::factory::create<T>(outer, riid, ppv, std::forward<A>(args)...);
}

// For a class that exists only inside an aggregate: without an outer unknown the
// out-pointer is cleared and the answer is E_FAIL.
template <class T, class... A>
HRESULT create_aggregate_only(IUnknown* outer, REFIID riid, void** ppv, A&&... args) noexcept {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!outer) return E_FAIL;
  return detail::factory::create<T>(outer, riid, ppv, std::forward<A>(args)...);
}

// A standalone object for the component's own use.
template <class T, class... A>
HRESULT make(com_ptr<T>& result, A&&... args) noexcept {
  result = nullptr;
  T* p = nullptr;
  HRESULT hr = detail::factory::construct(nullptr, p, std::forward<A>(args)...);
  if (SUCCEEDED(hr)) result.attach(p);
  return hr;
}

}  // namespace vt::com
