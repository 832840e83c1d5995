// CVTSPDVRConfiguration: the recorder-configuration function object of a device.
//
// Its direct properties go straight to the plug-in's DVR_ exports through the
// device context; it owns the device-information hub (CVTSPVeltraDeviceInfo),
// created aggregated into it when DeviceInitialize binds it to the device, and
// hands the hub out through QueryVeltraDeviceInfo / QueryVeltraDeviceInfoEx. The
// hub and every device-information object find the device context through this
// object's GetServiceProviderCtrl.
//
// The device context: DeviceInitialize receives it as an unsigned long pointer
// (the object model's form of a CDeviceContext*) and accepts it only when it is a
// live context of this module (CDeviceContext::AcquireLive). The object keeps that
// reference for as long as it lives, so a client that keeps this object beyond its
// device never reaches a freed context; once the plug-in has gone the context
// answers E_UNSUPPORTED_FUNCTION. An object that was never bound behaves the same
// way: every plug-in call answers E_UNSUPPORTED_FUNCTION (getters then report
// S_FALSE) and there is no hub.
#pragma once

#include "foundation/result_codes.h"
#include "platform/win32.h"
#include "server/com/com_ptr.h"
#include "server/com/object.h"
#include "server/interfaces/vtadsp.h"

class CDeviceContext;

class CVTSPDVRConfiguration : public vt::com::object<CVTSPDVRConfiguration, IVTSPDVRConfiguration4> {
 public:
  using coclass = vt::idl::VTSPDVRConfiguration;

  // Folder limits before DeviceInitialize derives them from the recorder's records.
  static constexpr BYTE kDefaultFolderCount = 20;
  static constexpr ULONG kDefaultFolderNameLimit = 12;
  // Longest user ID accepted, in bytes of the calling thread's ANSI code page.
  static constexpr size_t kUserIdLimit = 16;

  void FinalRelease() noexcept;

  // IVTSPDVRConfiguration
  HRESULT STDMETHODCALLTYPE get_UserID(BSTR* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_UserID(BSTR newVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_SerialID(BSTR* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_FolderName(BYTE bFolder, BSTR* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_FolderName(BYTE bFolder, BSTR newVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_DateAndTime(DATE newVal) noexcept override;
  HRESULT STDMETHODCALLTYPE QueryVeltraDeviceInfo(IVTSPVeltraDeviceInfo** ppObject) noexcept override;
  HRESULT STDMETHODCALLTYPE GetServiceProviderCtrl(ULONG** pServiceProvider) noexcept override;
  HRESULT STDMETHODCALLTYPE DeviceInitialize(ULONG* pObject) noexcept override;
  HRESULT STDMETHODCALLTYPE get_JobNumber(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_JobNumber(ULONG newVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_DownloadProgress(BYTE newVal) noexcept override;
  // IVTSPDVRConfiguration2
  HRESULT STDMETHODCALLTYPE QueryVeltraDeviceInfoEx(REFIID riid, void** ppObject) noexcept override;
  // IVTSPDVRConfiguration3
  HRESULT STDMETHODCALLTYPE get_FolderNameEx(BYTE bVolume, BYTE bFolder, BSTR* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_FolderNameEx(BYTE bVolume, BYTE bFolder, BSTR newVal) noexcept override;
  // IVTSPDVRConfiguration4
  HRESULT STDMETHODCALLTYPE get_ContrastOffset(BYTE* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_ContrastOffset(BYTE newVal) noexcept override;

 private:
  // Derives m_FolderCount and m_FolderNameLimit from the core and basic general records.
  void ReadFolderLimits() noexcept;
  HRESULT GetFolderName(DWORD volume, BYTE folder, BSTR* pVal) noexcept;
  HRESULT PutFolderName(DWORD volume, BYTE folder, BSTR newVal) noexcept;
  HRESULT QueryHub(REFIID riid, void** ppObject) noexcept;
  // A plug-in call through the device context; E_UNSUPPORTED_FUNCTION while unbound.
  template <class Call>
  HRESULT Plugin(Call call) const noexcept {
    return m_pServiceProvider != nullptr ? call(*m_pServiceProvider) : E_UNSUPPORTED_FUNCTION;
  }

  CDeviceContext* m_pServiceProvider = nullptr;         // one reference of its own once bound
  vt::com::com_ptr<IUnknown> m_pIVTSPVetlraDeviceInfo;  // the hub's non-delegating unknown
  BYTE m_FolderCount = kDefaultFolderCount;
  ULONG m_FolderNameLimit = kDefaultFolderNameLimit;
};
