/*
 * Reads and writes the settings of one bound device through its CDeviceContext, for two COM
 * classes that share this template. Plain numbers pass through GetValue and PutValue, map queries
 * through GetMap and versions through GetVersion; the remaining settings repeat the same pattern
 * of check, call, trace and return. DeviceInitialize has to bind the context before a setting can
 * reach the device. Accelerator sinks take another path: Advise hands the client's sink to the
 * registration of the context, and UnAdvise or the final release takes it out again.
 */
#include "microphone/livemic_configuration.h"

#include <cstdint>
#include <new>
#include <span>

#include "foundation/result_codes.h"
#include "foundation/text.h"
#include "foundation/trace.h"
#include "microphone/device_binding.h"
#include "microphone/microphone_classes.h"
#include "plugins/plugin_controller.h"

namespace vt::microphone {
namespace {

using enum LineStyle;

// The values the object sends, at most.
constexpr ULONG kMaxBeepSound = 3;
constexpr ULONG kMaxOnOff = 1;  // click suppression, trackball, volume control, power mode
constexpr ULONG kMaxTrackBallSensitivity = 4;
constexpr BYTE kMaxButton = 25;          // ButtonList 0 to 25; CustomButtonID put 1 to 25
// Counted in bytes, not characters: in a double-byte code page, eight two-byte characters already
// fill the limit.
constexpr size_t kUserIdLimit = 16;      // ANSI bytes (thread code page)
// Without the terminator; the buffers are one element longer, 256 in all.
constexpr uint32_t kTextCapacity = 255;  // the user-ID buffer the plug-in may fill

// A plug-in result as the object's: zero or positive is S_OK, a failure unchanged.
HRESULT Outcome(HRESULT hr) { return FAILED(hr) ? hr : S_OK; }

using Ctx = const CDeviceContext&;

// Shared by FinalRelease and UnAdvise so that both trace the same text. The member text carries
// its own parentheses, since the Whole style adds none.
constexpr MemberLine kUnadviseLine{"Unadvise() m_pServiceProvider->LVM_SetAcceleratorCallback()", Whole, nullptr};

}  // namespace

template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::FinalConstruct() noexcept {
  try {
    // Made once here, because Advise and UnAdvise use the pointer without testing it. The
    // allocation may throw, and an exception leaving this noexcept method would end the process.
    m_pSPAcceleratorNotification = std::make_shared<AcceleratorSink>(D::kClassName);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Destroyed with a sink registered: the registration ends first (the plug-in
// unregistered when this was the device's last sink, running deliveries waited
// for), then the context goes.
template <class D, class I>
void CLivemicConfiguration<D, I>::FinalRelease() noexcept {
  // Null when FinalConstruct ran out of memory; there is then no registration to end.
  if (m_pSPAcceleratorNotification) {
    if (auto registration = m_pSPAcceleratorNotification->Registration()) {
      bool removed = false;
      const HRESULT hr = registration->Remove(m_pSPAcceleratorNotification, &removed);
      // A failure is only traced: the release can't be refused, and the context reference below
      // must be dropped in either case.
      if (FAILED(hr))
        Failed(kUnadviseLine, hr);
    }
  }
  // Gives back the reference that BindDeviceContext acquired. The exchange empties the slot first,
  // so the pointer isn't left there after its reference is gone.
  if (CDeviceContext* context = m_pServiceProvider.exchange(nullptr)) context->Release();
}

// ---- trace lines ----------------------------------------------------------------------------

template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::Failed(const MemberLine& at, HRESULT hr, bool check) noexcept {
  const unsigned code = static_cast<unsigned>(hr);
  // The code comes back unchanged, so a caller can trace and return in one statement. `check`
  // marks an argument refused by this object before the plug-in was called; only Step and Plain
  // word that differently.
  switch (at.style) {
    case Whole:
      TraceError("%s::%s : failed 0x%08x", D::kClassName, at.member, code);
      break;
    case Step:
      if (check)
        TraceError("%s() : E_INVALIDARG", at.step);
      else
        TraceError("%s() : failed 0x%08x", at.step, code);
      // Step writes two lines, the inner step first and then the member. For put_BeepSound(4) they
      // are "PutBeepSound() : E_INVALIDARG" and, after the class name, "put_BeepSound()
      // PutBeepSound() : failed 0x80070057".
      TraceError("%s::%s() %s() : failed 0x%08x", D::kClassName, at.member, at.step, code);
      break;
    case Outer:
      TraceError("%s::%s() : failed 0x%08x", D::kClassName, at.member, code);
      break;
    case Plain:
      if (check)
        TraceError("%s::%s : E_INVALIDARG", D::kClassName, at.member);
      else
        TraceError("%s::%s : Error 0x%08x", D::kClassName, at.member, code);
      break;
  }
  return hr;
}

template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::Refused(const MemberLine& at, const char* name, HRESULT code) noexcept {
  // Prints the code by name instead of as a number. Plain members go without parentheses: a null
  // pointer gives "get_TrackBall : E_POINTER" but "get_BeepSound() : E_POINTER", each after the
  // class name.
  TraceError("%s::%s%s : %s", D::kClassName, at.member, at.style == Plain ? "" : "()", name);
  return code;
}

// The # operator takes the argument before macro expansion, so the trace shows the spelling
// E_POINTER and not its numeric value.
#define VT_LVM_REFUSE(at, code) Refused(at, #code, code)

// ---- binding --------------------------------------------------------------------------------

template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::DeviceInitialize(ULONG* pObject) noexcept {
  // The trace site is built by hand so that the line names the concrete class D rather than this
  // shared template.
  return BindDeviceContext(m_pServiceProvider, pObject, trace_site{D::kClassName, "DeviceInitialize", "()"});
}

// ---- numbers --------------------------------------------------------------------------------

template <class D, class I>
template <class Call>
HRESULT CLivemicConfiguration<D, I>::GetValue(const MemberLine& at, ULONG* pVal, Call call) noexcept {
  // Tested before anything is written; from here on the caller's value is 0 unless the whole call
  // succeeds.
  if (pVal == nullptr) return VT_LVM_REFUSE(at, E_POINTER);
  *pVal = 0;
  const CDeviceContext* c = Context();
  if (c == nullptr) return VT_LVM_REFUSE(at, E_BAD_STATUS);
  // The plug-in writes to a local, so whatever it leaves there on a failure never reaches the
  // caller.
  uint32_t value = 0;
  const HRESULT hr = Outcome(call(*c, &value));
  if (FAILED(hr)) return Failed(at, hr);
  *pVal = value;
  return S_OK;
}

template <class D, class I>
template <class Call>
HRESULT CLivemicConfiguration<D, I>::PutValue(const MemberLine& at, ULONG newVal, ULONG max, Call call) noexcept {
  const CDeviceContext* c = Context();
  // Comes before the range check, so an unbound object answers E_BAD_STATUS even for a value out
  // of range.
  if (c == nullptr) return VT_LVM_REFUSE(at, E_BAD_STATUS);
  // The value is unsigned, so one upper bound is enough: with a maximum of 3, 3 is sent and 4 is
  // refused, and a client's -1 arrives as 0xFFFFFFFF and is refused too.
  if (newVal > max) return Failed(at, E_INVALIDARG, true);
  const HRESULT hr = Outcome(call(*c, static_cast<uint32_t>(newVal)));
  return FAILED(hr) ? Failed(at, hr) : S_OK;
}

template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::get_BeepSound(ULONG* pVal) noexcept {
  // The step name differs from the member name because a Step failure traces both.
  return GetValue({"get_BeepSound", Step, "GetBeepSound"}, pVal,
                  [](Ctx c, uint32_t* v) { return c.LVM_GetBeepSound(v); });
}
template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::put_BeepSound(ULONG newVal) noexcept {
  return PutValue({"put_BeepSound", Step, "PutBeepSound"}, newVal, kMaxBeepSound,
                  [](Ctx c, uint32_t v) { return c.LVM_SetBeepSound(v); });
}
template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::get_ButtonClickSuppression(ULONG* pVal) noexcept {
  return GetValue({"get_ButtonClickSuppression", Step, "GetButtonClickSuppression"}, pVal,
                  [](Ctx c, uint32_t* v) { return c.LVM_GetButtonClickSuppression(v); });
}
template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::put_ButtonClickSuppression(ULONG newVal) noexcept {
  return PutValue({"put_ButtonClickSuppression", Step, "PutButtonClickSuppression"}, newVal, kMaxOnOff,
                  [](Ctx c, uint32_t v) { return c.LVM_SetButtonClickSuppression(v); });
}
template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::get_TrackBall(ULONG* pVal) noexcept {
  // Plain has no inner step, hence the null third field; Failed doesn't read it for this style.
  return GetValue({"get_TrackBall", Plain, nullptr}, pVal, [](Ctx c, uint32_t* v) { return c.LVM_GetTrackBall(v); });
}
template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::put_TrackBall(ULONG newVal) noexcept {
  return PutValue({"put_TrackBall", Plain, nullptr}, newVal, kMaxOnOff,
                  [](Ctx c, uint32_t v) { return c.LVM_SetTrackBall(v); });
}
template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::get_TrackBallSensitivity(ULONG* pVal) noexcept {
  return GetValue({"get_TrackBallSensitivity", Plain, nullptr}, pVal,
                  [](Ctx c, uint32_t* v) { return c.LVM_GetTrackBallSensitivity(v); });
}
template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::put_TrackBallSensitivity(ULONG newVal) noexcept {
  // Five settings, 0 to 4, unlike the on/off values around it.
  return PutValue({"put_TrackBallSensitivity", Plain, nullptr}, newVal, kMaxTrackBallSensitivity,
                  [](Ctx c, uint32_t v) { return c.LVM_SetTrackBallSensitivity(v); });
}
template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::get_VolumeControl(ULONG* pVal) noexcept {
  return GetValue({"get_VolumeControl", Plain, nullptr}, pVal,
                  [](Ctx c, uint32_t* v) { return c.LVM_GetVolumeControl(v); });
}
template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::put_VolumeControl(ULONG newVal) noexcept {
  return PutValue({"put_VolumeControl", Plain, nullptr}, newVal, kMaxOnOff,
                  [](Ctx c, uint32_t v) { return c.LVM_SetVolumeControl(v); });
}
template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::get_PowerMode(ULONG* pVal) noexcept {
  return GetValue({"get_PowerMode", Plain, nullptr}, pVal, [](Ctx c, uint32_t* v) { return c.LVM_GetPowerMode(v); });
}
template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::put_PowerMode(ULONG newVal) noexcept {
  return PutValue({"put_PowerMode", Plain, nullptr}, newVal, kMaxOnOff,
                  [](Ctx c, uint32_t v) { return c.LVM_SetPowerMode(v); });
}

// ---- user ID ----------------------------------------------------------------------------------

template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::get_UserID(BSTR* pVal) noexcept {
  const MemberLine at{"get_UserID", Step, "GetUserID"};
  if (pVal == nullptr) return VT_LVM_REFUSE(at, E_POINTER);
  *pVal = nullptr;
  const CDeviceContext* c = Context();
  if (c == nullptr) return VT_LVM_REFUSE(at, E_BAD_STATUS);
  // Zeroed, and one element longer than the capacity given to the plug-in, so there is room for a
  // terminator even after a full 255 characters.
  WCHAR buffer[kTextCapacity + 1] = {};
  uint32_t unused = 0;
  // The result skips Outcome because hr is overwritten by the conversion below; a positive code
  // can't reach the caller from here. The reported length isn't used, as the terminator ends the
  // text.
  HRESULT hr = c->LVM_GetUserID(static_cast<VTSP_WCHAR*>(buffer), kTextCapacity, &unused);
  buffer[kTextCapacity] = 0;  // the text ends in the buffer whatever the plug-in left there
  if (FAILED(hr)) return Failed(at, hr);
  // The caller's pointer was set to null above, so it holds no stale string if the conversion
  // fails. On success the new BSTR belongs to the caller, as usual for COM out parameters.
  hr = VtIdentityToBstr(std::span<const WCHAR>(buffer, kTextCapacity + 1), pVal);
  return FAILED(hr) ? Failed(at, hr) : S_OK;
}

template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::put_UserID(BSTR newVal) noexcept {
  const MemberLine at{"put_UserID", Step, "PutUserID"};
  const CDeviceContext* c = Context();
  if (c == nullptr) return VT_LVM_REFUSE(at, E_BAD_STATUS);
  size_t bytes = 0;
  // The limit applies to the ANSI form although the wide text is what gets sent, so the length has
  // to be measured by conversion and can't be taken from the BSTR.
  HRESULT hr = VtAnsiByteLength(newVal, &bytes);
  if (FAILED(hr)) return Failed(at, hr);
  // Sixteen ASCII letters pass and seventeen are refused. This must stay ahead of the copy, so
  // that a text over the limit is neither copied nor sent.
  if (bytes > kUserIdLimit) return Failed(at, E_INVALIDARG, true);
  WCHAR buffer[kTextCapacity + 1];
  const uint32_t length = VtCopyToWideBuffer(newVal, buffer);
  hr = Outcome(c->LVM_SetUserID(static_cast<const VTSP_WCHAR*>(buffer), length));
  return FAILED(hr) ? Failed(at, hr) : S_OK;
}

// ---- buttons --------------------------------------------------------------------------------

template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::get_ButtonList(BYTE ButtonID, BYTE* pVal) noexcept {
  const MemberLine at{"get_ButtonList", Step, "GetButtonList"};
  if (pVal == nullptr) return VT_LVM_REFUSE(at, E_POINTER);
  *pVal = 0;
  const CDeviceContext* c = Context();
  if (c == nullptr) return VT_LVM_REFUSE(at, E_BAD_STATUS);
  // Button 0 is accepted here, while put_CustomButtonID refuses it; 26 is the first refused
  // number.
  if (ButtonID > kMaxButton) return Failed(at, E_INVALIDARG, true);
  uint8_t value = 0;
  const HRESULT hr = Outcome(c->LVM_GetButtonSupportInf(uint8_t{ButtonID}, &value));
  if (FAILED(hr)) return Failed(at, hr);
  *pVal = value;
  return S_OK;
}

template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::get_CustomButtonID(BYTE ButtonID, BYTE* pVal) noexcept {
  const MemberLine at{"get_CustomButtonID", Step, "GetCustomButtonID"};
  if (pVal == nullptr) return VT_LVM_REFUSE(at, E_POINTER);
  *pVal = 0;
  const CDeviceContext* c = Context();
  if (c == nullptr) return VT_LVM_REFUSE(at, E_BAD_STATUS);
  uint8_t value = 0;
  // ButtonID isn't range-checked here: any byte goes to the plug-in, and a failure comes back with
  // its own code.
  const HRESULT hr = Outcome(c->LVM_GetCustomButtonID(uint8_t{ButtonID}, &value, static_cast<void*>(nullptr)));
  if (FAILED(hr)) return Failed(at, hr);
  *pVal = value;
  return S_OK;
}

template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::put_CustomButtonID(BYTE ButtonID, BYTE newVal) noexcept {
  const MemberLine at{"put_CustomButtonID", Step, "PutCustomButtonID"};
  const CDeviceContext* c = Context();
  if (c == nullptr) return VT_LVM_REFUSE(at, E_BAD_STATUS);
  // Zero must be refused: ResetButtonCustomize makes this same plug-in call with 0, 0, 0, so
  // put_CustomButtonID(0, 0) would otherwise reset the customisation. The new value itself isn't
  // checked.
  if (ButtonID < 1 || ButtonID > kMaxButton) return Failed(at, E_INVALIDARG, true);
  const HRESULT hr = Outcome(c->LVM_SetCustomButtonID(uint8_t{ButtonID}, uint8_t{newVal}, uint8_t{0}));
  return FAILED(hr) ? Failed(at, hr) : S_OK;
}

template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::ResetButtonCustomize() noexcept {
  const MemberLine at{"ResetButtonCustomize", Outer, nullptr};
  const CDeviceContext* c = Context();
  if (c == nullptr) return VT_LVM_REFUSE(at, E_BAD_STATUS);
  // Button 0 is the reset request here, not a button.
  const HRESULT hr = Outcome(c->LVM_SetCustomButtonID(uint8_t{0}, uint8_t{0}, uint8_t{0}));
  return FAILED(hr) ? Failed(at, hr) : S_OK;
}

template <class D, class I>
template <class Call>
HRESULT CLivemicConfiguration<D, I>::GetMap(const MemberLine& at, VARIANT* out, ULONG argMax, ULONG* pCount,
                                            Call call) noexcept {
  // Both outputs are cleared before either is tested, so a call with one null pointer still leaves
  // the other one empty. VariantInit doesn't free earlier contents; a caller has to pass a VARIANT
  // that owns nothing.
  if (out != nullptr) VariantInit(out);
  if (pCount != nullptr) *pCount = 0;
  if (out == nullptr || pCount == nullptr) return VT_LVM_REFUSE(at, E_POINTER);
  const CDeviceContext* c = Context();
  if (c == nullptr) return VT_LVM_REFUSE(at, E_BAD_STATUS);
  ULONG count = 0;
  // The plug-in fills the caller's VARIANT directly but the count through a local. After a failure
  // the count is therefore 0, and the VARIANT holds whatever the plug-in left in it.
  const HRESULT hr = Outcome(call(*c, out, argMax, &count));
  if (FAILED(hr)) return Failed(at, hr);
  *pCount = count;
  return S_OK;
}

template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::GetCustomizableButtons(VARIANT* pButtons, ULONG argMax, ULONG* pCount) noexcept {
  // The lambda only picks the plug-in query; checks, clearing and tracing are the same for both
  // maps.
  return GetMap({"GetCustomizableButtons", Outer, nullptr}, pButtons, argMax, pCount,
                [](Ctx c, VARIANT* v, ULONG max, ULONG* n) { return c.LVM_GetCustomizableButtonMap(v, max, n); });
}

template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::GetSupportFunctions(VARIANT* pFunctions, ULONG argMax, ULONG* pCount) noexcept {
  return GetMap({"GetSupportFunctions", Outer, nullptr}, pFunctions, argMax, pCount,
                [](Ctx c, VARIANT* v, ULONG max, ULONG* n) { return c.LVM_GetSupportFunctionMap(v, max, n); });
}

// ---- accelerators -----------------------------------------------------------------------------

template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::SetAcceleratorTable(HACCEL hAccel, HWND hWnd) noexcept {
  const MemberLine at{"SetAcceleratorTable", Step, "_SetAcceleratorTable"};
  const CDeviceContext* c = Context();
  if (c == nullptr) return VT_LVM_REFUSE(at, E_BAD_STATUS);
  // Both handles are forwarded as they come, null included; judging them is left to the plug-in.
  const HRESULT hr =
      Outcome(c->LVM_SetAcceleratorTable(static_cast<void*>(hAccel), static_cast<void*>(hWnd)));
  return FAILED(hr) ? Failed(at, hr) : S_OK;
}

template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::Advise(IVTSPAcceleratorNotification* pUnk, ULONG* pdw) noexcept {
  const MemberLine at{"Advise", Outer, nullptr};
  if (pdw == nullptr) return VT_LVM_REFUSE(at, E_POINTER);
  *pdw = 0;
  // Follows the clearing of the cookie, so a call with a null sink still leaves 0 there.
  if (pUnk == nullptr) return VT_LVM_REFUSE(at, E_POINTER);
  CDeviceContext* c = m_pServiceProvider.load();
  if (c == nullptr) return VT_LVM_REFUSE(at, E_BAD_STATUS);
  // The registration is looked up by device context, not kept by this object. An empty result is
  // answered as lack of memory.
  const std::shared_ptr<AcceleratorRegistration> registration = AcceleratorRegistration::Of(c);
  if (!registration) return VT_LVM_REFUSE(at, E_OUTOFMEMORY);
  bool taken = false;
  const HRESULT hr = registration->Add(m_pSPAcceleratorNotification, pUnk, &taken);
  // `taken` and hr are separate answers. A sink that wasn't taken gives E_OUTOFMEMORY or, whatever
  // else hr says, E_INVALIDARG with the class's own refusal line.
  if (!taken) {
    if (hr == E_OUTOFMEMORY) return VT_LVM_REFUSE(at, E_OUTOFMEMORY);
    TraceError("%s", D::kAdviseRefusedLine);
    return E_INVALIDARG;
  }
  *pdw = static_cast<ULONG>(reinterpret_cast<uintptr_t>(pUnk) & 0xFFFFFFFFu);
  // The sink was taken even if hr is a failure, so the client gets its cookie together with the
  // error. The cookie is the low half of the sink's address: 0x000001F4A0B0C0D0 gives 0xA0B0C0D0.
  if (FAILED(hr)) Failed({"Advise() m_pServiceProvider->LVM_SetAcceleratorCallback()", Whole, nullptr}, hr);
  return hr;
}

// Any cookie removes the registered sink.
template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::UnAdvise(ULONG) noexcept {
  const std::shared_ptr<AcceleratorRegistration> registration = m_pSPAcceleratorNotification->Registration();
  // Having nothing to remove counts as success. The device context isn't consulted, so this path
  // doesn't answer E_BAD_STATUS as the other members do.
  if (!registration) return S_OK;
  bool removed = false;
  const HRESULT hr = registration->Remove(m_pSPAcceleratorNotification, &removed);
  if (FAILED(hr)) Failed(kUnadviseLine, hr);
  return hr;
}

// ---- firmware versions ----------------------------------------------------------------------

template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::GetVersion(const MemberLine& at, ULONG* pVal, bool subCpu) noexcept {
  if (pVal == nullptr) return VT_LVM_REFUSE(at, E_POINTER);
  *pVal = 0;
  // Decided at compile time for each class. Where D doesn't read firmware, the refusal comes
  // without a context check, so bound and unbound objects answer alike.
  if constexpr (!D::kReadsFirmware) {
    (void)subCpu;
    return VT_LVM_REFUSE(at, E_FUNCTION_NOT_SUPPORTED);
  } else {
    const CDeviceContext* c = Context();
    if (c == nullptr) return VT_LVM_REFUSE(at, E_BAD_STATUS);
    uint32_t firmware = 0, subCpuVersion = 0;
    // One plug-in call delivers both versions and `subCpu` picks the one returned, so reading both
    // properties asks the device context twice.
    const HRESULT hr = Outcome(c->LVM_GetFirmVersion(&firmware, &subCpuVersion));
    if (FAILED(hr)) return Failed(at, hr);
    *pVal = subCpu ? subCpuVersion : firmware;
    return S_OK;
  }
}

template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::get_FirmVersion(ULONG* pVal) noexcept {
  return GetVersion({"get_FirmVersion", Step, "GetFirmwareVersion"}, pVal, false);
}

template <class D, class I>
HRESULT CLivemicConfiguration<D, I>::get_SubCpuVersion(ULONG* pVal) noexcept {
  // The step is named GetFirmwareVersion here as well, because both properties rest on the same
  // call.
  return GetVersion({"get_SubCpuVersion", Step, "GetFirmwareVersion"}, pVal, true);
}

#undef VT_LVM_REFUSE

// The member definitions are in this source file, so other files can link only against the
// instantiations listed here. A further class built on the template needs its own line, or its
// members stay undefined.
template class CLivemicConfiguration<CVTSPLivemicConfiguration, IVTSPLivemicConfiguration2>;
template class CLivemicConfiguration<CVTSPLivemicConfigurationEx, IVTSPLivemicConfigurationEx2>;

// The aggregation and interface arguments go on unchanged, and the HRESULT of create_instance is
// returned as it is.
HRESULT CreateLivemicConfiguration(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  return com::create_instance<CVTSPLivemicConfiguration>(outer, riid, ppv);
}

HRESULT CreateLivemicConfigurationEx(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  return com::create_instance<CVTSPLivemicConfigurationEx>(outer, riid, ppv);
}

}  // namespace vt::microphone
