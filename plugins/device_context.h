// The device context: one per device of a loaded plug-in, made and listed by the
// plug-in's controller (plugins/plugin_controller.h).
//
// CDeviceContext is what IVTSPDevice::GetServiceProviderCtrl hands out and every
// function object keeps: it leads to the controller and its loader and holds the
// device's inner handle and device-information record. Its forwarders take an
// export's arguments without the inner handle and pass the handle first.
//
// Lifetime of a device context: reference-counted. The controller holds one
// reference to every context it made until Terminate (or its destruction); a
// holder that keeps a context beyond that (a device object a client still holds)
// takes its own with AddRef and gives it back with Release. Terminate detaches
// every context from the controller before it shuts the plug-in down: the
// forwarders of a detached context reach no plug-in and answer
// E_UNSUPPORTED_FUNCTION, as for an unloaded library.
//
// Calls in flight: every forwarder holds the context for the length of its
// plug-in call, and Detach waits until no call through the context is in
// progress, so that no call runs into a plug-in that is being terminated or
// unloaded. Detach must therefore not run on a thread that is itself inside a
// call through that context (CallsOnThisThread tells).
//
// A context pointer that arrives from outside (the hidden DeviceInitialize
// methods take it as a plain address that any client can pass) is looked up
// with AcquireLive before use: only a context that this module made and that
// still exists is accepted.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "plugins/plugin_loader.h"

class CServiceProviderCtrl;

// A counted reference to a client's progress interface: any object with
// HRESULT OnProgressNotify(ULONGLONG value, ULONGLONG limit) and AddRef/Release
// (IVTSPFileProgressNotification). Null when the client gave none. Each copy holds
// a reference of its own.
class CProgressSink {
 public:
  CProgressSink() = default;
  CProgressSink(std::nullptr_t) {}
  template <class Sink>
  CProgressSink(Sink* sink) : m_object(sink), m_ops(sink != nullptr ? &OpsOf<Sink> : nullptr) {
    if (m_ops) m_ops->addRef(m_object);
  }
  CProgressSink(const CProgressSink& other) : m_object(other.m_object), m_ops(other.m_ops) {
    if (m_ops) m_ops->addRef(m_object);
  }
  CProgressSink& operator=(const CProgressSink& other) {
    CProgressSink copy(other);
    std::swap(m_object, copy.m_object);
    std::swap(m_ops, copy.m_ops);
    return *this;
  }
  ~CProgressSink() {
    if (m_ops) m_ops->release(m_object);
  }

  explicit operator bool() const { return m_object != nullptr; }
  bool operator==(const CProgressSink& other) const { return m_object == other.m_object; }
  HRESULT OnProgressNotify(ULONGLONG value, ULONGLONG limit) const { return m_ops->notify(m_object, value, limit); }

 private:
  struct Ops {
    HRESULT (*notify)(void*, ULONGLONG, ULONGLONG);
    void (*addRef)(void*);
    void (*release)(void*);
  };
  template <class Sink>
  static constexpr Ops OpsOf = {
      [](void* o, ULONGLONG value, ULONGLONG limit) { return static_cast<Sink*>(o)->OnProgressNotify(value, limit); },
      [](void* o) { static_cast<Sink*>(o)->AddRef(); }, [](void* o) { static_cast<Sink*>(o)->Release(); }};
  void* m_object = nullptr;
  const Ops* m_ops = nullptr;
};

class CDeviceContext {
 public:
  // A new context with one reference (the caller's), or null without memory.
  static CDeviceContext* Create(CServiceProviderCtrl* controller, const VTSP_DEVICE_INFO& record);
  CDeviceContext(const CDeviceContext&) = delete;
  CDeviceContext& operator=(const CDeviceContext&) = delete;

  // The context at that address with a reference for the caller, when the address
  // is that of a context made by Create that has not been destroyed; else null.
  static CDeviceContext* AcquireLive(const void* candidate);
  // The number of calls through device contexts (any) in progress on this thread.
  static unsigned CallsOnThisThread();

  void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy();
  }

  // The controller, or null once the controller has terminated.
  CServiceProviderCtrl* GetController() const { return m_controller.load(std::memory_order_seq_cst); }
  CServiceProviderDllLoader* GetLoader() const;
  // The record as it was when the context was made.
  const VTSP_DEVICE_INFO& GetRecord() const { return m_record; }
  DWORD GetInnerHandle() const { return m_innerHandle; }
  // Cuts the context from its controller and waits until the calls through it
  // that are in progress have returned.
  void Detach();

  // One forwarder per per-device export of the table: ctx->RH_GetVendorID(&value)
  // calls VTSP_RH_GetVendorID(inner handle, &value).
#define VT_FORWARDER_Traced(name) VT_FORWARDER(name)
#define VT_FORWARDER_Silent(name) VT_FORWARDER(name)
#define VT_FORWARDER_Unused(name)
#define VT_FORWARDER(name)                                                                      \
  template <class... Args>                                                                      \
    requires(vt::plugin::TakesInnerHandle<VTSP_PFN_##name>::value &&                            \
             std::is_invocable_r_v<VTSP_RESULT, VTSP_PFN_##name, uint32_t, Args...>)            \
  HRESULT name(Args&&... args) const {                                                          \
    return Forward<vt::plugin::Slot::name>(std::forward<Args>(args)...);                        \
  }
#define VT_DECLARE_FORWARDER(name, requirement, binding, stage, missing) VT_FORWARDER_##missing(name)
  VT_PLUGIN_EXPORTS(VT_DECLARE_FORWARDER)
#undef VT_DECLARE_FORWARDER
#undef VT_FORWARDER
#undef VT_FORWARDER_Unused
#undef VT_FORWARDER_Silent
#undef VT_FORWARDER_Traced

  // The forwarders that do more than forward.

  // VersionSub of a fresh device-information record (preset: size 68, rest zero);
  // 0 when VTSP_GetDeviceInfo fails.
  DWORD GetVersionSub() const;
  // Support bits of a fresh device-information record; 0 when VTSP_GetDeviceInfo fails.
  DWORD GetSupportFunction() const;

  // The microphone's button map (32 bytes) and function map (64 bytes) as a
  // VT_ARRAY|VT_UI1 VARIANT of that many bytes, and the record's count, cut to
  // the map's size when the plug-in reports more. argMax below 32 (64):
  // E_INVALIDARG. On failure *count is 0.
  HRESULT LVM_GetCustomizableButtonMap(VARIANT* buttons, ULONG argMax, ULONG* count) const;
  HRESULT LVM_GetSupportFunctionMap(VARIANT* functions, ULONG argMax, ULONG* count) const;

  // The DSS list readers: room for max elements is given to the plug-in; when it
  // answers zero with a non-zero count the elements come back as VARIANT arrays
  // (index marks and verbal-comment starts and ends: VT_ARRAY|VT_UI4 of max
  // elements; option-item names and IDs: VT_ARRAY|VT_BSTR of count elements).
  // Otherwise the VARIANTs stay empty and the plug-in's result is returned.
  HRESULT FD_DssGetIndexMarkList(DWORD file, VARIANT* marks, ULONG* count, USHORT max) const;
  HRESULT FD_DssGetVerbalCommentList(DWORD file, VARIANT* starts, VARIANT* ends, ULONG* count, USHORT max) const;
  HRESULT FD_DssGetOptionItemList(DWORD file, VARIANT* names, VARIANT* ids, ULONG* count, USHORT max) const;

  // The conversions: with a progress sink, the plug-in gets the progress relay and
  // a context of this call alone, which holds a reference to the sink until the
  // call returns (two conversions at once never reach each other's sink); without,
  // the plug-in gets no callback.
  HRESULT FD_ConvertFile(DWORD file, LPCWSTR newFileName, DWORD newAudioFormat, DWORD failIfExists,
                         CProgressSink progress) const;
  HRESULT FD_ConvertFileAndSeparateVerbal(DWORD file, LPCWSTR dictationFileName, LPCWSTR verbalCommentFileName,
                                          DWORD newAudioFormat, DWORD failIfExists, CProgressSink progress) const;

 private:
  CDeviceContext(CServiceProviderCtrl* controller, const VTSP_DEVICE_INFO& record);
  ~CDeviceContext() = default;
  void Destroy();

  // A call through the context in progress: while one exists, Detach waits.
  class CallHold {
   public:
    explicit CallHold(const CDeviceContext& context) : m_context(context) {
      // Counted before the controller is read, and Detach clears the controller
      // before it reads the count: either this call sees no controller, or Detach
      // sees the call.
      m_context.m_calls.fetch_add(1, std::memory_order_seq_cst);
      ++t_callsOnThread;
      m_controller = m_context.m_controller.load(std::memory_order_seq_cst);
    }
    ~CallHold() {
      --t_callsOnThread;
      // Only Detach waits, and it clears the controller before it reads the count:
      // the last call out that still sees a controller left before Detach read the
      // count, and nobody waits for it.
      if (m_context.m_calls.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
          m_context.m_controller.load(std::memory_order_seq_cst) == nullptr)
        m_context.m_calls.notify_all();
    }
    CallHold(const CallHold&) = delete;
    CallHold& operator=(const CallHold&) = delete;
    // The controller, or null when the context is detached.
    CServiceProviderCtrl* Controller() const { return m_controller; }

   private:
    const CDeviceContext& m_context;
    CServiceProviderCtrl* m_controller;
  };

  template <vt::plugin::Slot S, class... Args>
  HRESULT Forward(Args&&... args) const {
    CallHold hold(*this);
    if (hold.Controller() == nullptr) return CServiceProviderDllLoader::Unsupported(S);
    return LoaderOf(hold.Controller())->Call<S>(static_cast<uint32_t>(m_innerHandle), std::forward<Args>(args)...);
  }
  static CServiceProviderDllLoader* LoaderOf(CServiceProviderCtrl* controller);

  // Calls through device contexts (any) in progress on this thread: touched twice
  // on every plug-in call, where the initial-exec model makes each access one
  // instruction instead of a call into the dynamic loader.
#if defined(__ELF__)
  [[gnu::tls_model("initial-exec")]]
#endif
  static inline thread_local unsigned t_callsOnThread = 0;

  std::atomic<CServiceProviderCtrl*> m_controller;
  VTSP_DEVICE_INFO m_record;
  DWORD m_innerHandle;
  std::atomic<ULONG> m_refs{1};
  mutable std::atomic<unsigned> m_calls{0};  // calls in progress (CallHold)
};
