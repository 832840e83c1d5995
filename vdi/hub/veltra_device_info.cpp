#include "vdi/hub/veltra_device_info.h"

#include <new>

#include "foundation/trace.h"
#include "plugins/plugin_controller.h"
#include "vdi/hub/hub_class.h"
#include "vdi/hub/hub_tables.h"

namespace {

using vt::com::com_ptr;
using vt::com::same_guid;
using vt::vdi::hub::kInterfaceTable;
using vt::vdi::hub::kObjectTable;
using vt::vdi::hub::kRefreshOrder;

unsigned Hex(HRESULT hr) { return static_cast<unsigned>(hr); }

// Appends to a vector; false (and nothing appended) when it cannot grow.
template <class V, class... A>
bool Append(V& vector, A&&... args) noexcept {
  try {
    vector.emplace_back(std::forward<A>(args)...);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// ---- life ------------------------------------------------------------------------------

HRESULT CVTSPVeltraDeviceInfo::FinalConstruct() noexcept {
  // The hub lives only inside a recorder-configuration object, which leads to the device.
  com_ptr<IVTSPDVRConfiguration> configuration;
  HRESULT hr = controlling_unknown()->QueryInterface(IID_IVTSPDVRConfiguration, configuration.put_void());
  if (FAILED(hr)) {
    TraceError("CVTSPVeltraDeviceInfo::FinalConstruct : QueryInterface Error 0x%08x", Hex(hr));
    return hr;
  }
  ULONG* context = nullptr;
  configuration->GetServiceProviderCtrl(&context);
  m_pServiceProvider = reinterpret_cast<CDeviceContext*>(context);

  // The VDI objects' controlling unknown: this hub's own (delegating) IUnknown.
  IUnknown* outer = static_cast<IVTSPVeltraDeviceInfo2*>(this);
  for (size_t row = 0; row < std::size(kObjectTable); ++row) {
    const auto& entry = kObjectTable[row];
    com_ptr<IUnknown> object;
    hr = CoCreateInstance(entry.clsid, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void());
    if (FAILED(hr) || !object) {
      TraceInfo(" * NG OBJECT %s", entry.traceName);
      if (row == 0) {
        TraceError("CVTSPVeltraDeviceInfo::FinalConstruct : E_NOINTERFACE");
        return E_NOINTERFACE;
      }
      continue;
    }
    TraceInfo("OK OBJECT %s", entry.traceName);
    Append(m_objects, entry.cacheKey, std::move(object));
  }

  for (size_t row = 0; row < std::size(kInterfaceTable); ++row) Append(m_interfaces, kInterfaceTable[row].iid, row);
  return S_OK;
}

void CVTSPVeltraDeviceInfo::FinalRelease() noexcept {
  m_interfaces.clear();
  // Releasing the cache destroys the VDI objects; nothing is written back.
  while (!m_objects.empty()) m_objects.pop_back();
  m_objects.shrink_to_fit();
}

// ---- identity --------------------------------------------------------------------------

HRESULT CVTSPVeltraDeviceInfo::QueryInterface(REFIID riid, void** ppv) noexcept {
  const HRESULT hr = base::QueryInterface(riid, ppv);
  if (FAILED(hr) && is_aggregated())
    TraceError("CVTSPVeltraDeviceInfo::OuterQueryInterface : OuterQueryInterface Error 0x%08x", Hex(hr));
  return hr;
}

HRESULT CVTSPVeltraDeviceInfo::QueryInterfaceFallback(REFIID, void**) noexcept {
  TraceError("CVTSPVeltraDeviceInfo::InternalQueryInterface : InternalQueryInterface Error 0x%08x", Hex(E_NOINTERFACE));
  return E_NOINTERFACE;
}

// ---- the VDI objects ---------------------------------------------------------------------

size_t CVTSPVeltraDeviceInfo::FindRow(REFIID riid) const noexcept {
  for (const auto& [iid, row] : m_interfaces)
    if (same_guid(iid, riid)) return row;
  return 0;
}

IUnknown* CVTSPVeltraDeviceInfo::FindObject(REFIID base) const noexcept {
  for (const auto& [key, object] : m_objects)
    if (same_guid(key, base)) return object.get();
  return nullptr;
}

HRESULT CVTSPVeltraDeviceInfo::QueryVDIInterface(REFIID riid, void** ppObject) noexcept {
  if (ppObject == nullptr) {
    TraceError("CVTSPVeltraDeviceInfo::QueryVDIInterface : E_POINTER");
    return E_POINTER;
  }
  *ppObject = nullptr;
  const size_t row = FindRow(riid);
  IUnknown* object = row != 0 && row < m_interfaces.size() ? FindObject(kInterfaceTable[row].base) : nullptr;
  if (object == nullptr) {
    TraceError("CVTSPVeltraDeviceInfo::QueryVDIInterface : E_NOINTERFACE");
    return E_NOINTERFACE;
  }
  const HRESULT hr = object->QueryInterface(riid, ppObject);
  if (FAILED(hr)) TraceError("CVTSPVeltraDeviceInfo::QueryVDIInterface : QueryInterface Error 0x%08x", Hex(hr));
  return hr;
}

HRESULT CVTSPVeltraDeviceInfo::RefreshDeviceInformation() noexcept {
  for (const auto& step : kRefreshOrder) {
    void* object = nullptr;
    if (QueryVDIInterface(step.base, &object) != S_OK) {
      TraceError("CVTSPVeltraDeviceInfo::RefreshDeviceInformation : E_NOINTERFACE");
      if (object != nullptr) step.release(object);
      continue;
    }
    const HRESULT hr = step.refresh(object);
    step.release(object);
    if (FAILED(hr)) {
      TraceError("CVTSPVeltraDeviceInfo::RefreshDeviceInformation : Refresh Error 0x%08x", Hex(hr));
      TraceError("CVTSPVeltraDeviceInfo::RefreshAllInterface : Error 0x%08x", Hex(hr));
      return hr;
    }
  }
  return S_OK;
}

// ---- device-wide operations --------------------------------------------------------------

HRESULT CVTSPVeltraDeviceInfo::DeviceWide(DWORD mode, const char* operation) noexcept {
  const HRESULT hr =
      Plugin([&](const CDeviceContext& c) { return c.VDI_VeltraDeviceInfo(static_cast<uint32_t>(mode)); });
  if (FAILED(hr)) {
    TraceError("CVTSPVeltraDeviceInfo::%s : VDI_VeltraDeviceInfo Error 0x%08x", operation, Hex(hr));
    return hr;
  }
  return RefreshDeviceInformation();
}

HRESULT CVTSPVeltraDeviceInfo::Refresh() noexcept { return DeviceWide(VDI_MODE_REFRESH, "Refresh"); }
HRESULT CVTSPVeltraDeviceInfo::Flush() noexcept { return DeviceWide(VDI_MODE_FLUSH, "Flush"); }
HRESULT CVTSPVeltraDeviceInfo::Reset() noexcept { return DeviceWide(VDI_MODE_RESET, "Reset"); }

HRESULT CVTSPVeltraDeviceInfo::get_Version(ULONG* pVal) noexcept {
  if (pVal == nullptr) {
    TraceError("CVTSPVeltraDeviceInfo::get_Version : E_POINTER");
    return E_POINTER;
  }
  uint32_t version = static_cast<uint32_t>(*pVal);
  const HRESULT hr = Plugin([&](const CDeviceContext& c) { return c.VDI_GetVeltraDeviceInfoVersion(&version); });
  if (FAILED(hr)) {
    TraceError("CVTSPVeltraDeviceInfo::get_Version : S_FALSE");
    return S_FALSE;
  }
  *pVal = version;
  return S_OK;
}

HRESULT CVTSPVeltraDeviceInfo::GetServiceProviderCtrl(ULONG** pServiceProvider) noexcept {
  if (pServiceProvider == nullptr) {
    TraceError("CVTSPVeltraDeviceInfo::GetServiceProviderCtrl : E_POINTER");
    return E_POINTER;
  }
  *pServiceProvider = reinterpret_cast<ULONG*>(m_pServiceProvider);
  return S_OK;
}

namespace vt::vdi {
HRESULT CreateVeltraDeviceInfo(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  return com::create_aggregate_only<CVTSPVeltraDeviceInfo>(outer, riid, ppv);
}
}  // namespace vt::vdi
