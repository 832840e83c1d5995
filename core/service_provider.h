// CVTServiceProvider: the object a client creates first. Its construction starts
// the diagnostic log and creates the device enumerator aggregated into itself (so
// the module must be registered: the enumerator is created through
// CoCreateInstance). It gives the client the enumerator, the device count and
// devices by identifier, holds the client's one notification sink, and delivers
// the enumerator's device notifications to it, refreshing the affected
// device-information object first.
#pragma once

#include "foundation/locks.h"
#include "server/com/object.h"
#include "server/interfaces/vtadsp.h"

class CVTServiceProvider final : public vt::com::object<CVTServiceProvider, IVTServiceProvider> {
 public:
  using coclass = vt::idl::VTServiceProvider;

  // Cookie handed out by Advise when the low 32 bits of the sink's address are 0
  // (a registration must never look like the refused one, whose cookie is 0).
  static constexpr ULONG kSubstituteCookie = 1;
  static constexpr ULONG kRevision = 100;

  CVTServiceProvider() = default;
  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IVTServiceProvider ----
  HRESULT STDMETHODCALLTYPE EnumDevices(IVTSPEnumDevice** ppObject) noexcept override;
  HRESULT STDMETHODCALLTYPE get_DeviceCount(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE GetDevice(ULONG DeviceHandle, IVTSPDevice** ppObject) noexcept override;
  HRESULT STDMETHODCALLTYPE Advise(IVTSPDeviceNotification* pUnk, ULONG* pdw) noexcept override;
  HRESULT STDMETHODCALLTYPE UnAdvise(ULONG dw) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Revision(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE RaiseDeviceNotify(ULONG Param1, ULONG Param2, ULONG Param3) noexcept override;
  HRESULT STDMETHODCALLTYPE RaiseDeviceNotifyString(ULONG Param1, ULONG Param2, BSTR Param3) noexcept override;
  HRESULT STDMETHODCALLTYPE RaiseDeviceErrorNotify(ULONG Param1, ULONG Param2, ULONG Param3) noexcept override;

 private:
  void RefreshVdiData(ULONG deviceId, ULONG code);

  CMyCriticalSection m_lock;  // the service-provider lock
  vt::com::com_ptr<IUnknown> m_pIVTSPEnumDevice;  // the enumerator's inner unknown
  vt::com::com_ptr<IVTSPDeviceNotification> m_sink;
  bool m_closing = false;  // final release has begun: notifications are dropped
};
