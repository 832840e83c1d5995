// CServiceProviderCtrl drives one loaded plug-in: it registers the relays of the
// device enumerator's callbacks with the plug-in, lists the plug-in's devices and
// keeps one device context (CDeviceContext) per device.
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

// The enumerator's notification entry points as the controller calls them; the
// plug-in index is the controller's position in the enumerator's controller array.
using VtInnerStatusNotify = HRESULT (*)(void* context, DWORD pluginIndex, DWORD code, DWORD innerHandle,
                                        DWORD parameter, ULONGLONG text);
using VtInnerErrorNotify = HRESULT (*)(void* context, DWORD pluginIndex, DWORD code, DWORD innerHandle,
                                       DWORD parameter);

// Five 64-bit entries, copied by CServiceProviderCtrl::Initialize.
struct VtPluginCallbacks {
  ULONGLONG cbSize;  // 40
  VtInnerStatusNotify pfnStatus;
  VtInnerErrorNotify pfnError;
  void* pStatusContext;
  void* pErrorContext;
};
static_assert(sizeof(VtPluginCallbacks) == 40);

// A borrowed reference to a client's progress interface: any object with
// HRESULT OnProgressNotify(ULONGLONG value, ULONGLONG limit)
// (IVTSPFileProgressNotification). Null when the client gave none.
class CProgressSink {
 public:
  CProgressSink() = default;
  CProgressSink(std::nullptr_t) {}
  template <class Sink>
  CProgressSink(Sink* sink) : m_object(sink), m_notify(sink != nullptr ? &Notify<Sink> : nullptr) {}

  explicit operator bool() const { return m_object != nullptr; }
  bool operator==(const CProgressSink& other) const { return m_object == other.m_object; }
  HRESULT OnProgressNotify(ULONGLONG value, ULONGLONG limit) const { return m_notify(m_object, value, limit); }

 private:
  template <class Sink>
  static HRESULT Notify(void* object, ULONGLONG value, ULONGLONG limit) {
    return static_cast<Sink*>(object)->OnProgressNotify(value, limit);
  }
  void* m_object = nullptr;
  HRESULT (*m_notify)(void*, ULONGLONG, ULONGLONG) = nullptr;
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
  // VT_ARRAY|VT_UI1 VARIANT of that many bytes, and the record's count. argMax
  // below 32 (64): E_INVALIDARG. On failure *count is 0.
  HRESULT LVM_GetCustomizableButtonMap(VARIANT* buttons, ULONG argMax, ULONG* count) const;
  HRESULT LVM_GetSupportFunctionMap(VARIANT* functions, ULONG argMax, ULONG* count) const;

  // The DSS list readers: room for max elements is given to the plug-in; when it
  // answers zero with a non-zero count the elements come back as VARIANT arrays
  // (index marks and verbal-comment starts and ends: VT_ARRAY|VT_UI4 of max
  // elements; option-item names and IDs: VT_ARRAY|VT_BSTR of count elements).
  // Otherwise the VARIANTs stay empty and the plug-in's result is returned.
  HRESULT FD_DssGetIndexMarkList(DWORD file, VARIANT* marks, USHORT* count, USHORT max) const;
  HRESULT FD_DssGetVerbalCommentList(DWORD file, VARIANT* starts, VARIANT* ends, USHORT* count, USHORT max) const;
  HRESULT FD_DssGetOptionItemList(DWORD file, VARIANT* names, VARIANT* ids, USHORT* count, USHORT max) const;

  // The conversions: with a progress sink, it becomes the controller's progress
  // sink and the plug-in gets the controller's progress relay; without, the
  // plug-in gets no callback.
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
    explicit CallHold(const CDeviceContext& context);
    ~CallHold();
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

  std::atomic<CServiceProviderCtrl*> m_controller;
  VTSP_DEVICE_INFO m_record;
  DWORD m_innerHandle;
  std::atomic<ULONG> m_refs{1};
  mutable std::atomic<unsigned> m_calls{0};  // calls in progress (CallHold)
};

class CServiceProviderCtrl {
 public:
  explicit CServiceProviderCtrl(CServiceProviderDllLoader* loader);
  ~CServiceProviderCtrl();
  CServiceProviderCtrl(const CServiceProviderCtrl&) = delete;
  CServiceProviderCtrl& operator=(const CServiceProviderCtrl&) = delete;

  // Registers the relays with the plug-in and lists its devices.
  HRESULT Initialize(DWORD pluginIndex, const VtPluginCallbacks* callbacks);
  // Asks the plug-in for the device's record and appends a context for it.
  HRESULT AddDevice(DWORD innerHandle);
  // byHandle: the first context with that inner handle; else the context at
  // position key. Null when there is none.
  CDeviceContext* FindDevice(DWORD key, bool byHandle) const;
  // Forgets the first entry with that inner handle (the context stays valid).
  HRESULT RemoveDevice(DWORD innerHandle);
  CDeviceContext* GetInternalDevice() const { return m_internalDevice; }
  HRESULT SetProgressSink(CProgressSink sink);
  // Detaches every context it made (waiting for calls in progress through them),
  // destroys the internal device, calls VTSP_Terminate and empties the controller.
  void Terminate();

  CServiceProviderDllLoader* GetLoader() const { return m_loader; }
  DWORD GetPluginIndex() const { return m_pluginIndex; }
  int GetCount() const { return m_count; }

  // The relays the plug-in calls (from its own threads, at any time: also during
  // VTSP_Terminate and after it). Their context is the controller's relay token
  // (RelayContext), not its address: a report whose token has been disarmed
  // (Terminate, a second Initialize, destruction) is dropped, and disarming waits
  // for the reports in progress, so a late report never reads a freed controller.
  static VTSP_RESULT VTSP_CALL StatusRelay(void* context, uint32_t code, uint32_t innerHandle, uint32_t parameter,
                                           uint64_t text);
  static VTSP_RESULT VTSP_CALL ErrorRelay(void* context, uint32_t code, uint32_t innerHandle, uint32_t parameter);
  static VTSP_RESULT VTSP_CALL ProgressRelay(uint64_t value, uint64_t limit, void* context);
  // The context the relays are given with; null while none is armed.
  void* RelayContext() const { return reinterpret_cast<void*>(m_relayToken.load(std::memory_order_acquire)); }

 private:
  class RelayCall;
  CDeviceContext* MakeContext(const VTSP_DEVICE_INFO& record);
  bool Append(CDeviceContext* context);
  void ReleaseContexts();
  bool ArmRelays();
  void DisarmRelays();

  CServiceProviderDllLoader* m_loader;
  std::atomic<uintptr_t> m_relayToken{0};  // 0: no relay armed
  unsigned m_relayCalls = 0;               // reports in progress; guarded by the relay table's mutex
  VtPluginCallbacks m_callbacks{};
  DWORD m_pluginIndex = 0;
  mutable std::mutex m_sinkMutex;  // guards m_progressSink only; never held while calling out
  CProgressSink m_progressSink;
  CDeviceContext* m_internalDevice = nullptr;
  std::vector<DWORD> m_handles;
  std::vector<CDeviceContext*> m_contexts;
  int m_count = 0;
  // Every context made (listed, removed or internal), one reference each.
  std::vector<CDeviceContext*> m_made;
};

namespace vt::plugin::testing {
// Allocation faults for tests: n >= 0 makes the allocation that follows n
// successful ones fail, once; -1 (the default) injects nothing.
void FailContextAllocation(int after);
void FailArrayGrowth(int after);
}  // namespace vt::plugin::testing

inline CServiceProviderDllLoader* CDeviceContext::LoaderOf(CServiceProviderCtrl* controller) {
  return controller->GetLoader();
}

inline CServiceProviderDllLoader* CDeviceContext::GetLoader() const {
  CServiceProviderCtrl* controller = GetController();
  return controller != nullptr ? controller->GetLoader() : nullptr;
}
