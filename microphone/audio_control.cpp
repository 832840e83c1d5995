/*
 * Exposes one device's microphone and LED settings as COM properties, passing each call on to the
 * plug-in through a bound device context. DeviceInitialize binds the context and FinalRelease
 * gives its reference back. The property methods check their arguments where a limit is set, then
 * hand a lambda with the plug-in call to Get or Put, which share the binding check, the mapping of
 * results and the tracing. Since the range checks come before Get or Put, a value out of range
 * answers E_INVALIDARG even on an unbound object.
 */
#include "microphone/audio_control.h"

#include <cstdint>

#include "foundation/result_codes.h"
#include "foundation/trace_return.h"
#include "microphone/device_binding.h"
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

}  // namespace

// The exchange leaves null behind, so the reference is released once; an object that was never
// bound has nothing to release.
void CVTSPAudioControl::FinalRelease() noexcept {
  if (CDeviceContext* context = m_pServiceProvider.exchange(nullptr)) context->Release();
}

HRESULT CVTSPAudioControl::DeviceInitialize(ULONG* pObject) noexcept {
  return vt::microphone::BindDeviceContext(m_pServiceProvider, pObject, VT_TRACE_SITE);
}

// ---- the members: check, call the plug-in with the inner handle, trace a failure ---------
//
// Getters clear the client's variable before anything can fail; the value is the one
// the plug-in left, and for LvRecLED and LvInsertLED 0 when the plug-in failed.

template <class Call>
HRESULT CVTSPAudioControl::Get(const vt::trace_site& at, ULONG* pVal, bool zeroOnFailure, Call call) noexcept {
  // A null pVal answers E_POINTER even when no context is bound.
  if (pVal == nullptr) return vt::trace_return(at, "E_POINTER", E_POINTER);
  *pVal = 0;
  // No extra reference is taken for the call; the object's own lasts until FinalRelease.
  const CDeviceContext* c = m_pServiceProvider.load();
  if (c == nullptr) return vt::trace_return(at, "E_BAD_STATUS", E_BAD_STATUS);
  // Starts at 0, so the client reads 0 if the plug-in succeeds without writing a value.
  uint32_t value = 0;
  // A positive result such as S_FALSE (1) reaches the client as S_OK.
  const HRESULT hr = Outcome(call(*c, &value));
  *pVal = FAILED(hr) && zeroOnFailure ? 0 : value;
  return vt::traced(hr, at, ": Error");
}

template <class Call>
HRESULT CVTSPAudioControl::Put(const vt::trace_site& at, Call call) noexcept {
  const CDeviceContext* c = m_pServiceProvider.load();
  if (c == nullptr) return vt::trace_return(at, "E_BAD_STATUS", E_BAD_STATUS);
  return vt::traced(Outcome(call(*c)), at, ": Error");
}

using Context = const CDeviceContext&;

HRESULT CVTSPAudioControl::get_MicSense(ULONG* pVal) noexcept {
  return Get(VT_TRACE_SITE, pVal, false, [](Context c, uint32_t* v) { return c.ACL_GetMicSense(v); });
}

HRESULT CVTSPAudioControl::put_MicSense(ULONG newVal) noexcept {
  VT_RETURN_IF(newVal > kMaxMicSense, E_INVALIDARG);
  return Put(VT_TRACE_SITE, [=](Context c) { return c.ACL_SetMicSense(uint32_t{newVal}); });
}

HRESULT CVTSPAudioControl::get_LEDCtrlMode(ULONG* pVal) noexcept {
  return Get(VT_TRACE_SITE, pVal, false, [](Context c, uint32_t* v) { return c.ACL_GetLEDCtrlMode(v); });
}

// There is no range check here: the value goes to the plug-in as it is, and the plug-in's result
// decides.
HRESULT CVTSPAudioControl::put_LEDCtrlMode(ULONG newVal) noexcept {
  return Put(VT_TRACE_SITE, [=](Context c) { return c.ACL_SetLEDCtrlMode(uint32_t{newVal}); });
}

HRESULT CVTSPAudioControl::get_LEDSwitch(ULONG* pVal) noexcept {
  return Get(VT_TRACE_SITE, pVal, false, [](Context c, uint32_t* v) { return c.ACL_GetLEDSwitchStatus(v); });
}

HRESULT CVTSPAudioControl::put_LEDSwitch(ULONG newVal) noexcept {
  return Put(VT_TRACE_SITE, [=](Context c) { return c.ACL_SetLEDSwitchStatus(uint32_t{newVal}); });
}

HRESULT CVTSPAudioControl::get_LvRecLED(ULONG Color, ULONG* pVal) noexcept {
  VT_TRACE_AS("get_LvRecLED");
  // Cleared here as well as in Get, because the colour check can return before Get is reached.
  if (pVal != nullptr) *pVal = 0;
  VT_RETURN_IF(Color > kMaxRecLedColour, E_INVALIDARG);
  return Get(VT_TRACE_SITE, pVal, true,
             [=](Context c, uint32_t* v) { return c.ACL_GetLvRecLEDSwitch(uint32_t{Color}, v); });
}

HRESULT CVTSPAudioControl::put_LvRecLED(ULONG Color, ULONG newVal) noexcept {
  VT_TRACE_AS("put_LvRecLED");
  // The numbered trace lines tell the two refusals apart. With Color 3 and newVal 4 only the first
  // is traced.
  if (Color > kMaxRecLedColour) {
    VT_TRACE_LINE(": E_INVALIDARG 1");
    return E_INVALIDARG;
  }
  if (newVal > kMaxLedState) {
    VT_TRACE_LINE(": E_INVALIDARG 2");
    return E_INVALIDARG;
  }
  return Put(VT_TRACE_SITE, [=](Context c) { return c.ACL_SetLvRecLEDSwitch(uint32_t{Color}, uint32_t{newVal}); });
}

// Passes true for zeroOnFailure: if the plug-in writes 2 and then fails, the client gets 0, where
// get_MicSense would hand back the 2.
HRESULT CVTSPAudioControl::get_LvInsertLED(ULONG* pVal) noexcept {
  VT_TRACE_AS("get_LvInsertLED");
  return Get(VT_TRACE_SITE, pVal, true, [](Context c, uint32_t* v) { return c.ACL_GetLvInsertLEDSwitch(v); });
}

HRESULT CVTSPAudioControl::put_LvInsertLED(ULONG newVal) noexcept {
  VT_TRACE_AS("put_LvInsertLED");
  VT_RETURN_IF(newVal > kMaxLedState, E_INVALIDARG);
  return Put(VT_TRACE_SITE, [=](Context c) { return c.ACL_SetLvInsertLEDSwitch(uint32_t{newVal}); });
}

namespace vt::microphone {
HRESULT CreateAudioControl(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  return com::create_instance<CVTSPAudioControl>(outer, riid, ppv);
}
}  // namespace vt::microphone
