// CVTSPAudioControl: microphone sensitivity and the LEDs of one device.
//
// Every value goes to or comes from the device plug-in's VTSP_ACL_ exports through
// the device context that DeviceInitialize binds (a live context of this module,
// held with a reference of its own); the object checks ranges before sending and
// keeps no copy. Before DeviceInitialize every member answers E_BAD_STATUS without
// calling the plug-in.
#pragma once

#include <atomic>

#include "foundation/trace_return.h"
#include "platform/win32.h"
#include "server/com/object.h"
#include "server/interfaces/vtadsp.h"

class CDeviceContext;

class CVTSPAudioControl : public vt::com::object<CVTSPAudioControl, IVTSPAudioControl2> {
 public:
  void FinalRelease() noexcept;

  // IVTSPAudioControl
  HRESULT STDMETHODCALLTYPE get_MicSense(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_MicSense(ULONG newVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_LEDCtrlMode(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_LEDCtrlMode(ULONG newVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_LEDSwitch(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_LEDSwitch(ULONG newVal) noexcept override;
  HRESULT STDMETHODCALLTYPE DeviceInitialize(ULONG* pObject) noexcept override;
  // IVTSPAudioControl2
  HRESULT STDMETHODCALLTYPE get_LvRecLED(ULONG Color, ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_LvRecLED(ULONG Color, ULONG newVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_LvInsertLED(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_LvInsertLED(ULONG newVal) noexcept override;

 private:
  // A getter's and a setter's call through the bound context, their failures traced
  // as the member's (`at`).
  template <class Call>
  HRESULT Get(const vt::trace_site& at, ULONG* pVal, bool zeroOnFailure, Call call) noexcept;
  template <class Call>
  HRESULT Put(const vt::trace_site& at, Call call) noexcept;

  // Set once by DeviceInitialize (one reference of its own); null before.
  std::atomic<CDeviceContext*> m_pServiceProvider{nullptr};
};
