// CVTSPLivemicConfiguration and CVTSPLivemicConfigurationEx: the configuration a
// direct-recording microphone keeps itself (user ID, beep, click suppression,
// button assignments, trackball, volume control, power mode, firmware versions) and
// its accelerator events.
//
// The two classes behave alike (CLivemicConfiguration below) except for the
// firmware versions, which only the Ex class reads from the device, and the texts
// of a few trace lines. Every value goes to or comes from the plug-in's VTSP_LVM_
// exports through the device context that DeviceInitialize binds (a live context
// of this module, held with a reference of its own); values are checked before they
// are sent, and nothing is kept. Before DeviceInitialize every member answers
// E_BAD_STATUS without calling the plug-in. Getters clear their outputs first and
// answer E_POINTER for a null one.
//
// Accelerator events: the device's one registration with the plug-in is shared by
// both objects (microphone/accelerator_registration.h).
#pragma once

#include <atomic>
#include <memory>

#include "microphone/accelerator_registration.h"
#include "platform/win32.h"
#include "server/com/object.h"
#include "server/interfaces/vtadsp.h"

class CDeviceContext;

namespace vt::microphone {

// How a member's failure reads in the trace.
enum class LineStyle {
  Step,   // "<Step>() : failed 0x.." then "<class>::<member>() <Step>() : failed 0x.."
  Outer,  // "<class>::<member>() : failed 0x.."
  Plain,  // "<class>::<member> : Error 0x.."
  Whole,  // "<class>::<member> : failed 0x..", the member text naming the step too
};
struct MemberLine {
  const char* member;  // "put_BeepSound"
  LineStyle style;
  const char* step;  // Step style: "PutBeepSound"
};

// D names itself: kClassName, kAdviseRefusedLine (the whole line of a second
// Advise), kReadsFirmware.
template <class D, class Default>
class CLivemicConfiguration : public vt::com::object<D, Default> {
 public:
  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // IVTSPLivemicConfiguration
  HRESULT STDMETHODCALLTYPE get_UserID(BSTR* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_UserID(BSTR newVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_BeepSound(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_BeepSound(ULONG newVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_ButtonClickSuppression(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_ButtonClickSuppression(ULONG newVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_ButtonList(BYTE ButtonID, BYTE* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_CustomButtonID(BYTE ButtonID, BYTE* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_CustomButtonID(BYTE ButtonID, BYTE newVal) noexcept override;
  HRESULT STDMETHODCALLTYPE SetAcceleratorTable(HACCEL hAccel, HWND hWnd) noexcept override;
  HRESULT STDMETHODCALLTYPE DeviceInitialize(ULONG* pObject) noexcept override;
  HRESULT STDMETHODCALLTYPE Advise(IVTSPAcceleratorNotification* pUnk, ULONG* pdw) noexcept override;
  HRESULT STDMETHODCALLTYPE UnAdvise(ULONG dw) noexcept override;
  // IVTSPLivemicConfiguration2 / IVTSPLivemicConfigurationEx
  HRESULT STDMETHODCALLTYPE get_FirmVersion(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_SubCpuVersion(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE ResetButtonCustomize() noexcept override;
  // IVTSPLivemicConfiguration2 / IVTSPLivemicConfigurationEx2
  HRESULT STDMETHODCALLTYPE GetCustomizableButtons(VARIANT* pButtons, ULONG argMax, ULONG* pCount) noexcept override;
  HRESULT STDMETHODCALLTYPE GetSupportFunctions(VARIANT* pFunctions, ULONG argMax, ULONG* pCount) noexcept override;
  HRESULT STDMETHODCALLTYPE get_TrackBall(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_TrackBall(ULONG newVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_TrackBallSensitivity(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_TrackBallSensitivity(ULONG newVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_VolumeControl(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_VolumeControl(ULONG newVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_PowerMode(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_PowerMode(ULONG newVal) noexcept override;

 private:
  // The member's failure line(s) for a failed call (`check`: a refused argument).
  static HRESULT Failed(const MemberLine& at, HRESULT hr, bool check = false) noexcept;
  // "<class>::<member>() : <name>" (Plain style without "()").
  static HRESULT Refused(const MemberLine& at, const char* name, HRESULT code) noexcept;
  // The bound context, or null (then the member answers E_BAD_STATUS).
  const CDeviceContext* Context() const noexcept { return m_pServiceProvider.load(); }
  // A number from the plug-in: `call(context, &value)`.
  template <class Call>
  HRESULT GetValue(const MemberLine& at, ULONG* pVal, Call call) noexcept;
  // A number to the plug-in once it is at most `max`.
  template <class Call>
  HRESULT PutValue(const MemberLine& at, ULONG newVal, ULONG max, Call call) noexcept;
  // A map (button or function codes) of `size` bytes.
  template <class Call>
  HRESULT GetMap(const MemberLine& at, VARIANT* out, ULONG argMax, ULONG* pCount, Call call) noexcept;
  // Both firmware versions; `subCpu` chooses which one the member gives.
  HRESULT GetVersion(const MemberLine& at, ULONG* pVal, bool subCpu) noexcept;

  // Set once by DeviceInitialize (one reference of its own); null before.
  std::atomic<CDeviceContext*> m_pServiceProvider{nullptr};
  // The accelerator sink, as the device's shared registration sees it.
  std::shared_ptr<AcceleratorSink> m_pSPAcceleratorNotification;
};

}  // namespace vt::microphone

class CVTSPLivemicConfiguration
    : public vt::microphone::CLivemicConfiguration<CVTSPLivemicConfiguration, IVTSPLivemicConfiguration2> {
 public:
  static constexpr const char* kClassName = "CVTSPLivemicConfiguration";
  static constexpr const char* kAdviseRefusedLine = "CVTSPLivemicConfiguration() : E_INVALIDARG";
  static constexpr bool kReadsFirmware = false;
};

class CVTSPLivemicConfigurationEx
    : public vt::microphone::CLivemicConfiguration<CVTSPLivemicConfigurationEx, IVTSPLivemicConfigurationEx2> {
 public:
  static constexpr const char* kClassName = "CVTSPLivemicConfigurationEx";
  static constexpr const char* kAdviseRefusedLine = "CVTSPLivemicConfigurationEx::Advise() : E_INVALIDARG";
  static constexpr bool kReadsFirmware = true;
};
