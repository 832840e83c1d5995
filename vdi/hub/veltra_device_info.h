// CVTSPVeltraDeviceInfo: the device-information hub of one recorder-configuration
// object.
//
// Created aggregated into CVTSPDVRConfiguration, it creates every device-information
// (VDI) object of the object table (hub_tables.h) aggregated into itself, in table
// order, and keeps the ones that could be created for its whole life. Clients reach
// them by interface identifier through QueryVDIInterface; device-wide Refresh,
// Flush and Reset notify the plug-in and then make every cached object re-read its
// records in the refresh order of the tables.
//
// Identity: the hub's interfaces delegate to the recorder-configuration object, and
// so do those of every VDI object (whose controlling unknown is the hub's): one
// reference count for all. Querying the hub's interfaces for another interface
// therefore asks the recorder-configuration object, which does not answer the hub's
// or the VDI objects' interfaces: those come only from QueryVeltraDeviceInfoEx and
// QueryVDIInterface.
#pragma once

#include <utility>
#include <vector>

#include "foundation/result_codes.h"
#include "platform/win32.h"
#include "server/com/com_ptr.h"
#include "server/com/object.h"
#include "server/interfaces/vtadsp.h"

class CDeviceContext;

class CVTSPVeltraDeviceInfo : public vt::com::object<CVTSPVeltraDeviceInfo, IVTSPVeltraDeviceInfo2> {
 public:
  using coclass = vt::idl::VTSPVeltraDeviceInfo;
  using base = vt::com::object<CVTSPVeltraDeviceInfo, IVTSPVeltraDeviceInfo2>;

  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;
  HRESULT QueryInterfaceFallback(REFIID riid, void** ppv) noexcept;

  // IUnknown: the delegating query, traced when the controlling unknown refuses.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override;

  // IVTSPVeltraDeviceInfo
  HRESULT STDMETHODCALLTYPE QueryVDIInterface(REFIID riid, void** ppObject) noexcept override;
  HRESULT STDMETHODCALLTYPE Refresh() noexcept override;
  HRESULT STDMETHODCALLTYPE Reset() noexcept override;
  HRESULT STDMETHODCALLTYPE get_Version(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE GetServiceProviderCtrl(ULONG** pServiceProvider) noexcept override;
  // IVTSPVeltraDeviceInfo2
  HRESULT STDMETHODCALLTYPE Flush() noexcept override;

 private:
  // The device-wide call with a mode, then RefreshDeviceInformation.
  HRESULT DeviceWide(DWORD mode, const char* operation) noexcept;
  // Every cached object re-reads its records, in the refresh order.
  HRESULT RefreshDeviceInformation() noexcept;
  // The cached object under a base interface, or null.
  IUnknown* FindObject(REFIID base) const noexcept;
  // The interface table row of an interface identifier, 0 when it has none.
  size_t FindRow(REFIID riid) const noexcept;

  template <class Call>
  HRESULT Plugin(Call call) const noexcept {
    return m_pServiceProvider != nullptr ? call(*m_pServiceProvider) : E_UNSUPPORTED_FUNCTION;
  }

  CDeviceContext* m_pServiceProvider = nullptr;  // borrowed from the recorder-configuration object
  // (base interface, the object's non-delegating unknown), in creation order.
  std::vector<std::pair<IID, vt::com::com_ptr<IUnknown>>> m_objects;
  // (interface identifier, row of the interface table), in row order.
  std::vector<std::pair<IID, size_t>> m_interfaces;
};
