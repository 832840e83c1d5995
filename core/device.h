// CVTSPDevice: one connected recorder or microphone. It reports the device's
// identity through the plug-in, switches its mode, and creates, caches and hands
// out the device's function objects according to the plug-in's support bits.
//
// The device keeps one reference to its device context (CDeviceContext) from
// DeviceInitialize until its final release, so that a device a client still holds
// after the device left, or after the enumerator is gone, never points at freed
// memory: its calls then reach the plug-in with an unknown handle, or answer
// E_UNSUPPORTED_FUNCTION once the plug-in has been shut down.
#pragma once

#include <atomic>
#include <utility>
#include <vector>

#include "foundation/locks.h"
#include "plugins/plugin_controller.h"
#include "server/com/object.h"
#include "server/interfaces/vtadsp.h"

class CVTSPDevice final : public vt::com::object<CVTSPDevice, IVTSPDevice> {
 public:
  using coclass = vt::idl::VTSPDevice;

  CVTSPDevice() = default;
  void FinalRelease() noexcept;

  // ---- IVTSPDevice ----
  HRESULT STDMETHODCALLTYPE QueryFunctionInterface(REFIID riid, void** ppObject) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Manufacture(BSTR* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Product(BSTR* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_VenderID(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_ProductID(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_SerialNumber(BSTR* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Version(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_status(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Mode(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_Mode(ULONG newVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_SupportMode(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_DeviceType(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE DeviceInitialize(ULONG DeviceIndex, ULONG* pServiceProvider) noexcept override;
  HRESULT STDMETHODCALLTYPE GetServiceProviderCtrl(ULONG** pServiceProvider) noexcept override;
  HRESULT STDMETHODCALLTYPE get_DeviceHandle(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_InnerHandle(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE RestructDevice() noexcept override;
  HRESULT STDMETHODCALLTYPE get_AdminSerialNumber(BSTR* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_InnerSupportInf(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_VersionSub(ULONG* pVal) noexcept override;

  // One class of function object: its class, its main interface (the cache key),
  // and the call of its hidden DeviceInitialize through that interface.
  struct FunctionClass {
    const CLSID* clsid;
    const IID* key;
    const char* name;  // "IVTSPStorageOperation"
    HRESULT (*initialize)(IUnknown* object, ULONG* context);
  };

 private:
  CDeviceContext* Context() const { return m_context.load(std::memory_order_acquire); }
  // Builds (or keeps) the function objects of every set support bit and drops
  // those of the clear ones (dropClear). method names the caller in trace lines.
  void BuildFunctionObjects(const char* method, bool dropClear);
  HRESULT InitializeInterface(const FunctionClass& cls);
  void RemoveFunctionObject(const IID& key);
  IUnknown* FindFunctionObject(const IID& key) const;

  // The plug-in's identity text (getter of Manufacture, Product, SerialNumber ...).
  template <class Read>
  HRESULT ReadText(BSTR* pVal, const char* method, Read read) noexcept;
  template <class Read>
  HRESULT ReadNumber(ULONG* pVal, const char* method, Read read) noexcept;

  CMyCriticalSection m_lock;  // the device lock
  std::atomic<CDeviceContext*> m_context{nullptr};  // one reference, set once
  std::atomic<ULONG> m_deviceId{0};
  std::atomic<ULONG> m_supportInf{0};
  std::vector<std::pair<IID, vt::com::com_ptr<IUnknown>>> m_functionObjects;  // under m_lock
};
