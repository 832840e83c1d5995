// CServiceProviderCtrl drives one loaded plug-in: it registers the relays of the
// device enumerator's callbacks with the plug-in, lists the plug-in's devices and
// keeps one device context (CDeviceContext) per device.
//
// Each device context (CDeviceContext, plugins/device_context.h) leads back to its
// controller and the controller's loader.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "plugins/device_context.h"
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
  // The progress relay of a device-side conversion; its context is that of one
  // ProgressCall (below), never the controller.
  static VTSP_RESULT VTSP_CALL ProgressRelay(uint64_t value, uint64_t limit, void* context);

  // One conversion's progress, from the call into the plug-in to its return: the
  // client's sink, referenced for this call alone, behind a context token. Once the
  // call is over, a report with its token reaches nobody and is answered "continue".
  class ProgressCall {
   public:
    explicit ProgressCall(CProgressSink sink);
    ~ProgressCall();
    ProgressCall(const ProgressCall&) = delete;
    ProgressCall& operator=(const ProgressCall&) = delete;
    // The context for the plug-in; null when the call could not be registered.
    void* Context() const { return reinterpret_cast<void*>(m_token); }

   private:
    uintptr_t m_token = 0;
  };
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
