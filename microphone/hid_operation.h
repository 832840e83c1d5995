// CVTSPHIDOperation: the button type of one device and the events of its
// hardware buttons, forwarded to the one sink a client registered (classic
// IVTSPButtonNotification or extended IVTSPDctButtonNotification).
//
// The plug-in calls back on a thread of its own. Its callback context is not the
// object's address but the number of a ButtonChannel (below): the callback finds
// the channel by that number, and holds it (and the sink it calls, with a
// reference of its own) for the length of the call, so that neither an UnAdvise
// from inside the sink, nor the object's last Release there or on another thread,
// frees what the call uses. Registration changes (Advise, AdviseEx, UnAdvise and
// the plug-in's enable and disable) are serialised by the registration lock; the
// event path takes only the channel's sink lock, and never holds it while it calls
// the client. Once UnAdvise or the final Release returns, the old sink is called
// no more: they wait for calls of it running on other threads.
//
// Before DeviceInitialize every member answers E_BAD_STATUS without calling the
// plug-in.
#pragma once

#include <atomic>
#include <memory>

#include "foundation/locks.h"
#include "platform/win32.h"
#include "server/com/object.h"
#include "server/interfaces/vtadsp.h"

class CDeviceContext;

namespace vt::microphone {
class ButtonChannel;
}

class CVTSPHIDOperation : public vt::com::object<CVTSPHIDOperation, IVTSPHIDOperation> {
 public:
  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  HRESULT STDMETHODCALLTYPE Advise(IVTSPButtonNotification* pUnk, ULONG* pdw, ULONG ulOption) noexcept override;
  HRESULT STDMETHODCALLTYPE UnAdvise(ULONG dw) noexcept override;
  HRESULT STDMETHODCALLTYPE get_ButtonType(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE AdviseEx(IVTSPDctButtonNotification* pUnk, ULONG* pdw, ULONG ulOption) noexcept override;
  HRESULT STDMETHODCALLTYPE DeviceInitialize(ULONG* pObject) noexcept override;

 private:
  // Registers a sink (one of the two) under the registration lock and enables
  // the plug-in's notification; the result of Advise or AdviseEx.
  HRESULT Register(IVTSPButtonNotification* classic, IVTSPDctButtonNotification* extended, ULONG* pdw,
                   ULONG ulOption) noexcept;
  // VTSP_HID_EnableButtonNotification with the option word.
  HRESULT StartButtonNotify(DWORD option) noexcept;
  // VTSP_HID_DisableButtonNotification; a failure is traced as UnAdvise's.
  void StopButtonNotify() noexcept;

  // Set once by DeviceInitialize (one reference of its own); null before.
  std::atomic<CDeviceContext*> m_pServiceProvider{nullptr};
  CMyCriticalSection m_registration;
  std::shared_ptr<vt::microphone::ButtonChannel> m_channel;
};
