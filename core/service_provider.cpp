#include "core/service_provider.h"

#include <cstdint>

#include "core/core_classes.h"
#include "core/enum_device.h"
#include "foundation/result_codes.h"
#include "foundation/trace_return.h"

using vt::com::com_ptr;
using vt::com::iid_of;

VT_TRACE_CLASS("CVTServiceProvider", "()");

namespace {

// The device-information object that a code of the refresh table names: asked
// from the hub and, when it exists, refreshed. Failures here are not written.
template <class I>
void RefreshObject(IVTSPVeltraDeviceInfo* hub) {
  com_ptr<I> object;
  if (FAILED(hub->QueryVDIInterface(iid_of<I>, object.put_void())) || !object) return;
  object->Refresh();
}

struct RefreshRow {
  ULONG code;  // low 16 bits of Param3
  void (*refresh)(IVTSPVeltraDeviceInfo* hub);
};

// 0x100 (the hub itself) is handled apart; a code not listed refreshes nothing.
const RefreshRow kRefreshTable[] = {
    {0x201, &RefreshObject<IVTSPGeneralMenuInfo>},
    {0x202, &RefreshObject<IVTSPAlarmPlaybackInfo>},
    {0x203, &RefreshObject<IVTSPVoiceGuidanceInfo>},
    {0x204, &RefreshObject<IVTSPVoicePlaybackInfo>},
    {0x205, &RefreshObject<IVTSPVoiceRecordInfo>},
    {0x206, &RefreshObject<IVTSPVoiceDispInfo>},
    {0x207, &RefreshObject<IVTSPTimerRecordingInfo>},
    {0x208, &RefreshObject<IVTSPMusicPlaybackInfo>},
    {0x209, &RefreshObject<IVTSPMusicDispPlayInfo>},
    {0x20A, &RefreshObject<IVTSPCommentTableInfo>},
    {0x20B, &RefreshObject<IVTSPFolderTableInfo>},
    {0x20C, &RefreshObject<IVTSPJobDatabaseInfo>},
    {0x20D, &RefreshObject<IVTSPAuthorIDTable>},
    {0x20E, &RefreshObject<IVTSPWorktypeIDTable>},
    {0x20F, &RefreshObject<IVTSPOptionItemIDTable>},
    {0x210, &RefreshObject<IVTSPPlaybackSceneSetting>},
    {0x211, &RefreshObject<IVTSPRecordingSceneSetting>},
    {0x301, &RefreshObject<IVTSPBasicGeneralSetting>},
    {0x302, &RefreshObject<IVTSPBasicPlaybackSetting>},
    {0x303, &RefreshObject<IVTSPBasicRecordingSetting>},
    {0x304, &RefreshObject<IVTSPBasicDisplaySetting>},
    {0x305, &RefreshObject<IVTSPAdvancedGeneralSetting>},
    {0x306, &RefreshObject<IVTSPSecuritySetting>},
    {0x307, &RefreshObject<IVTSPDictationSetting>},
    {0x308, &RefreshObject<IVTSPWorktypeList>},
    {0x309, &RefreshObject<IVTSPAuthorProfileList>},
    {0x30A, &RefreshObject<IVTSPFolderPropertyList>},
    {0x30B, &RefreshObject<IVTSPFunctionButtonSetting>},
    {0x30C, &RefreshObject<IVTSPFootPedalSetting>},
    {0x30E, &RefreshObject<IVTSPAdvancedDisplaySetting>},
    {0x501, &RefreshObject<IVTSPFunctionCustomizeInfo>},
    {0x502, &RefreshObject<IVTSPCustomizeButtonInfo>},
    {0x503, &RefreshObject<IVTSPFootPedalOperation>},
    {0x504, &RefreshObject<IVTSPOptionItemNameTable>},
    {0x505, &RefreshObject<IVTSPGreetingMessageTable>},
};

constexpr ULONG kDeviceInfoChanged = 1729;
constexpr ULONG kRefreshHub = 0x100;

}  // namespace

// ---- life cycle ----------------------------------------------------------------------------

HRESULT CVTServiceProvider::FinalConstruct() noexcept {
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  com_ptr<IUnknown> enumerator;
  HRESULT hr;
  {
    const CVTSPEnumDevice::RootHandOff handOff(controlling_unknown(), this);
    hr = CoCreateInstance(CLSID_VTSPEnumDevice, controlling_unknown(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                          enumerator.put_void());
  }
  VT_RETURN_IF_FAILED_MSG(hr, "CoCreateInstance() : failed");
  CAutoCriticalSection lock(&m_lock);  // notifications may already be arriving
  m_pIVTSPEnumDevice = std::move(enumerator);
  return S_OK;
}

void CVTServiceProvider::FinalRelease() noexcept {
  com_ptr<IVTSPDeviceNotification> sink;
  com_ptr<IUnknown> enumerator;
  {
    // Waits for a delivery in progress; later ones find the root closing.
    CAutoCriticalSection lock(&m_lock);
    m_closing = true;
    sink = std::move(m_sink);
    enumerator = std::move(m_pIVTSPEnumDevice);
  }
  sink = nullptr;        // UnAdvise
  enumerator = nullptr;  // terminates and unloads the plug-ins
  TerminateLog();
}

// ---- the enumerator ---------------------------------------------------------------------------

HRESULT CVTServiceProvider::EnumDevices(IVTSPEnumDevice** ppObject) noexcept {
  VT_RETURN_IF(ppObject == nullptr, E_POINTER);
  *ppObject = nullptr;
  VT_RETURN_IF(!m_pIVTSPEnumDevice, E_NOINTERFACE);
  return VT_TRACED(m_pIVTSPEnumDevice->QueryInterface(IID_IVTSPEnumDevice, reinterpret_cast<void**>(ppObject)),
                   "m_pIVTSPEnumDevice->QueryInterface() : failed");
}

HRESULT CVTServiceProvider::get_DeviceCount(ULONG* pVal) noexcept {
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  *pVal = 0;
  com_ptr<IVTSPEnumDevice> enumerator;
  VT_RETURN_IF_FAILED_MSG(m_pIVTSPEnumDevice ? m_pIVTSPEnumDevice.as(enumerator) : E_NOINTERFACE,
                          "m_pIVTSPEnumDevice->QueryInterfac() : failed");
  return enumerator->get_DeviceCount(pVal);
}

HRESULT CVTServiceProvider::GetDevice(ULONG DeviceHandle, IVTSPDevice** ppObject) noexcept {
  VT_RETURN_IF(ppObject == nullptr, E_POINTER);
  *ppObject = nullptr;
  com_ptr<IVTSPEnumDevice> enumerator;
  VT_RETURN_IF_FAILED_MSG(m_pIVTSPEnumDevice ? m_pIVTSPEnumDevice.as(enumerator) : E_NOINTERFACE,
                          "m_pIVTSPEnumDevice->QueryInterface() : failed");
  // The enumerator hands out the device's IVTSPDevice (typed as IUnknown).
  IUnknown* device = nullptr;
  const HRESULT hr = enumerator->GetDevice(DeviceHandle, &device);
  *ppObject = static_cast<IVTSPDevice*>(device);
  return hr;
}

// ---- the sink ------------------------------------------------------------------------------

HRESULT CVTServiceProvider::Advise(IVTSPDeviceNotification* pUnk, ULONG* pdw) noexcept {
  VT_RETURN_IF(pdw == nullptr, E_POINTER);
  CAutoCriticalSection lock(&m_lock);
  *pdw = 0;
  if (m_sink || pUnk == nullptr) return S_OK;  // one sink at a time; a second one is refused silently
  m_sink = com_ptr<IVTSPDeviceNotification>(pUnk);
  const ULONG cookie = static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(pUnk) & 0xFFFFFFFFu);
  *pdw = cookie != 0 ? cookie : kSubstituteCookie;
  return S_OK;
}

HRESULT CVTServiceProvider::UnAdvise(ULONG) noexcept {
  com_ptr<IVTSPDeviceNotification> sink;
  {
    CAutoCriticalSection lock(&m_lock);
    sink = std::move(m_sink);
  }
  return S_OK;  // the reference goes with `sink`, outside the lock
}

HRESULT CVTServiceProvider::get_Revision(ULONG* pVal) noexcept {
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  *pVal = kRevision;
  return S_OK;
}

// ---- notifications -------------------------------------------------------------------------
//
// A delivery to the sink holds a reference to this object (the sink may let go
// of the last client reference) and to the sink (it may UnAdvise itself) for its
// length. The reference to this object is declared before the lock, so it goes
// after the lock is left; it is taken only when there is a sink, so that a report
// during construction (no sink yet) never calls an outer unknown that does not
// hold this object yet.

HRESULT CVTServiceProvider::RaiseDeviceNotify(ULONG Param1, ULONG Param2, ULONG Param3) noexcept {
  com_ptr<IVTServiceProvider> self;
  CAutoCriticalSection lock(&m_lock);
  if (m_closing) return S_OK;
  if (Param1 == kDeviceInfoChanged && (Param3 >> 16) == 1 && (Param3 & 0xFF00) != 0)
    RefreshVdiData(Param2, Param3 & 0xFFFF);
  if (const com_ptr<IVTSPDeviceNotification> sink = m_sink) {
    self = com_ptr<IVTServiceProvider>(this);
    sink->OnDeviceNotify(Param1, Param2, Param3);
  }
  return S_OK;
}

HRESULT CVTServiceProvider::RaiseDeviceNotifyString(ULONG Param1, ULONG Param2, BSTR Param3) noexcept {
  com_ptr<IVTServiceProvider> self;
  CAutoCriticalSection lock(&m_lock);
  if (m_closing) return S_OK;
  if (const com_ptr<IVTSPDeviceNotification> sink = m_sink) {
    self = com_ptr<IVTServiceProvider>(this);
    sink->OnDeviceNotifyString(Param1, Param2, Param3);
  }
  return S_OK;
}

HRESULT CVTServiceProvider::RaiseDeviceErrorNotify(ULONG Param1, ULONG Param2, ULONG Param3) noexcept {
  com_ptr<IVTServiceProvider> self;
  CAutoCriticalSection lock(&m_lock);
  if (m_closing) return S_OK;
  if (const com_ptr<IVTSPDeviceNotification> sink = m_sink) {
    self = com_ptr<IVTServiceProvider>(this);
    sink->OnDeviceErrorNotify(Param1, Param2, Param3);
  }
  return S_OK;
}

void CVTServiceProvider::RefreshVdiData(ULONG deviceId, ULONG code) {
  com_ptr<IVTSPDevice> device;
  if (FAILED(GetDevice(deviceId, device.put())) || !device) return VT_TRACE_LINE("GetDevice() : failed");
  com_ptr<IVTSPDVRConfiguration> configuration;
  HRESULT hr = device->QueryFunctionInterface(IID_IVTSPDVRConfiguration, configuration.put_void());
  if (FAILED(hr) || !configuration)
    return VT_TRACE_LINE("QueryFunctionInterface() : failed 0x%08x", static_cast<unsigned>(hr));
  com_ptr<IVTSPVeltraDeviceInfo> hub;
  hr = configuration->QueryVeltraDeviceInfo(hub.put());
  if (FAILED(hr) || !hub) return VT_TRACE_LINE("QueryVeltraDeviceInfo() : failed 0x%08x", static_cast<unsigned>(hr));
  if (code == kRefreshHub) {
    VT_TRACED(hub->Refresh(), "Refresh() : failed");
    return;
  }
  for (const RefreshRow& row : kRefreshTable) {
    if (row.code != code) continue;
    row.refresh(hub.get());
    return;
  }
}

namespace vt::core {

HRESULT CreateServiceProvider(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  return vt::com::create_instance<CVTServiceProvider>(outer, riid, ppv);
}

}  // namespace vt::core
