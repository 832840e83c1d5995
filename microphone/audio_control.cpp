#include "microphone/audio_control.h"

#include <cstdint>

#include "foundation/result_codes.h"
#include "foundation/trace_return.h"
#include "microphone/microphone_classes.h"
#include "plugins/plugin_controller.h"

VT_TRACE_CLASS("CVTSPAudioControl", "()");

namespace {

// The highest microphone sensitivity step, LED state and record-LED colour the
// object sends.
constexpr ULONG kMaxMicSense = 3;
constexpr ULONG kMaxLedState = 3;
constexpr ULONG kMaxRecLedColour = 2;

// A plug-in result as the object's: zero or positive is S_OK, a failure unchanged.
HRESULT Outcome(HRESULT hr) { return FAILED(hr) ? hr : S_OK; }

// A getter's plug-in call into the client's variable: the value as the plug-in left it.
template <class Call>
HRESULT Into(ULONG* pVal, Call call) {
  uint32_t value = 0;
  const HRESULT hr = Outcome(call(&value));
  *pVal = value;
  return hr;
}

}  // namespace

void CVTSPAudioControl::FinalRelease() noexcept {
  if (CDeviceContext* context = m_pServiceProvider.exchange(nullptr)) context->Release();
}

HRESULT CVTSPAudioControl::DeviceInitialize(ULONG* pObject) noexcept {
  VT_RETURN_IF(m_pServiceProvider.load() != nullptr, S_FALSE);
  CDeviceContext* context = CDeviceContext::AcquireLive(pObject);
  VT_RETURN_IF(context == nullptr, E_INVALIDARG);
  CDeviceContext* expected = nullptr;
  if (!m_pServiceProvider.compare_exchange_strong(expected, context)) {
    context->Release();  // a racing call bound the object first
    return VT_FAIL(S_FALSE);
  }
  return S_OK;
}

// ---- the members: check, call the plug-in with the inner handle, trace a failure ---------
//
// Getters clear the client's variable before anything can fail and hand it to the
// plug-in; LvRecLED and LvInsertLED give 0 again when the plug-in fails.

HRESULT CVTSPAudioControl::get_MicSense(ULONG* pVal) noexcept {
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  *pVal = 0;
  CDeviceContext* c = m_pServiceProvider.load();
  VT_RETURN_IF(c == nullptr, E_BAD_STATUS);
  return VT_TRACED(Into(pVal, [c](uint32_t* v) { return c->ACL_GetMicSense(v); }), ": Error");
}

HRESULT CVTSPAudioControl::put_MicSense(ULONG newVal) noexcept {
  VT_RETURN_IF(newVal > kMaxMicSense, E_INVALIDARG);
  CDeviceContext* c = m_pServiceProvider.load();
  VT_RETURN_IF(c == nullptr, E_BAD_STATUS);
  return VT_TRACED(Outcome(c->ACL_SetMicSense(uint32_t{newVal})), ": Error");
}

HRESULT CVTSPAudioControl::get_LEDCtrlMode(ULONG* pVal) noexcept {
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  *pVal = 0;
  CDeviceContext* c = m_pServiceProvider.load();
  VT_RETURN_IF(c == nullptr, E_BAD_STATUS);
  return VT_TRACED(Into(pVal, [c](uint32_t* v) { return c->ACL_GetLEDCtrlMode(v); }), ": Error");
}

HRESULT CVTSPAudioControl::put_LEDCtrlMode(ULONG newVal) noexcept {
  CDeviceContext* c = m_pServiceProvider.load();
  VT_RETURN_IF(c == nullptr, E_BAD_STATUS);
  return VT_TRACED(Outcome(c->ACL_SetLEDCtrlMode(uint32_t{newVal})), ": Error");
}

HRESULT CVTSPAudioControl::get_LEDSwitch(ULONG* pVal) noexcept {
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  *pVal = 0;
  CDeviceContext* c = m_pServiceProvider.load();
  VT_RETURN_IF(c == nullptr, E_BAD_STATUS);
  return VT_TRACED(Into(pVal, [c](uint32_t* v) { return c->ACL_GetLEDSwitchStatus(v); }), ": Error");
}

HRESULT CVTSPAudioControl::put_LEDSwitch(ULONG newVal) noexcept {
  CDeviceContext* c = m_pServiceProvider.load();
  VT_RETURN_IF(c == nullptr, E_BAD_STATUS);
  return VT_TRACED(Outcome(c->ACL_SetLEDSwitchStatus(uint32_t{newVal})), ": Error");
}

HRESULT CVTSPAudioControl::get_LvRecLED(ULONG Color, ULONG* pVal) noexcept {
  VT_TRACE_AS("get_LvRecLED");
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  *pVal = 0;
  VT_RETURN_IF(Color > kMaxRecLedColour, E_INVALIDARG);
  CDeviceContext* c = m_pServiceProvider.load();
  VT_RETURN_IF(c == nullptr, E_BAD_STATUS);
  const HRESULT hr = Into(pVal, [c, Color](uint32_t* v) { return c->ACL_GetLvRecLEDSwitch(uint32_t{Color}, v); });
  if (FAILED(hr)) *pVal = 0;
  return VT_TRACED(hr, ": Error");
}

HRESULT CVTSPAudioControl::put_LvRecLED(ULONG Color, ULONG newVal) noexcept {
  VT_TRACE_AS("put_LvRecLED");
  if (Color > kMaxRecLedColour) {
    VT_TRACE_LINE(": E_INVALIDARG 1");
    return E_INVALIDARG;
  }
  if (newVal > kMaxLedState) {
    VT_TRACE_LINE(": E_INVALIDARG 2");
    return E_INVALIDARG;
  }
  CDeviceContext* c = m_pServiceProvider.load();
  VT_RETURN_IF(c == nullptr, E_BAD_STATUS);
  return VT_TRACED(Outcome(c->ACL_SetLvRecLEDSwitch(uint32_t{Color}, uint32_t{newVal})), ": Error");
}

HRESULT CVTSPAudioControl::get_LvInsertLED(ULONG* pVal) noexcept {
  VT_TRACE_AS("get_LvInsertLED");
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  *pVal = 0;
  CDeviceContext* c = m_pServiceProvider.load();
  VT_RETURN_IF(c == nullptr, E_BAD_STATUS);
  const HRESULT hr = Into(pVal, [c](uint32_t* v) { return c->ACL_GetLvInsertLEDSwitch(v); });
  if (FAILED(hr)) *pVal = 0;
  return VT_TRACED(hr, ": Error");
}

HRESULT CVTSPAudioControl::put_LvInsertLED(ULONG newVal) noexcept {
  VT_TRACE_AS("put_LvInsertLED");
  VT_RETURN_IF(newVal > kMaxLedState, E_INVALIDARG);
  CDeviceContext* c = m_pServiceProvider.load();
  VT_RETURN_IF(c == nullptr, E_BAD_STATUS);
  return VT_TRACED(Outcome(c->ACL_SetLvInsertLEDSwitch(uint32_t{newVal})), ": Error");
}

namespace vt::microphone {
HRESULT CreateAudioControl(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  return com::create_instance<CVTSPAudioControl>(outer, riid, ppv);
}
}  // namespace vt::microphone
