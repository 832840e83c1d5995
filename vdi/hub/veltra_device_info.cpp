/*
 * Creates the device-information objects as aggregated parts of the hub, hands out their
 * interfaces and runs operations on the whole device. FinalConstruct takes the device context from
 * the enclosing configuration object, then fills two vectors: m_objects, the created objects by
 * base interface, and m_interfaces, the known identifiers with their table rows. QueryVDIInterface
 * goes through both to reach an object. Refresh, Flush and Reset send one device call and then
 * refresh the cached objects through the same lookup.
 */
#include "vdi/hub/veltra_device_info.h"

#include <new>

#include "foundation/trace_return.h"
#include "plugins/plugin_controller.h"
#include "vdi/hub/hub_class.h"
#include "vdi/hub/hub_tables.h"

VT_TRACE_CLASS("CVTSPVeltraDeviceInfo", "");

namespace {

using vt::com::com_ptr;
using vt::com::same_guid;
using vt::vdi::hub::kInterfaceTable;
using vt::vdi::hub::kObjectTable;
using vt::vdi::hub::kRefreshOrder;

// Appends to a vector; false (and nothing appended) when it cannot grow.
template <class V, class... A>
bool Append(V& vector, A&&... args) noexcept {
  // The function is noexcept, so an exception that got past this block would end the process.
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
  // The configuration reference is local and goes at return; a lasting reference to the outer
  // object would form a cycle that keeps both alive. Only the raw context pointer stays.
  VT_RETURN_IF_FAILED_MSG(controlling_unknown()->QueryInterface(IID_IVTSPDVRConfiguration, configuration.put_void()),
                          ": QueryInterface Error");
  ULONG* context = nullptr;
  configuration->GetServiceProviderCtrl(&context);
  m_pServiceProvider = reinterpret_cast<CDeviceContext*>(context);

  // Room for every row at once (a vector that cannot get it grows row by row, and a
  // row that finds no room is dropped as before).
  try {
    m_objects.reserve(std::size(kObjectTable));
    m_interfaces.reserve(std::size(kInterfaceTable));
  } catch (...) {
  }

  // The VDI objects' controlling unknown: this hub's own (delegating) IUnknown.
  IUnknown* outer = static_cast<IVTSPVeltraDeviceInfo2*>(this);
  for (size_t row = 0; row < std::size(kObjectTable); ++row) {
    const auto& entry = kObjectTable[row];
    com_ptr<IUnknown> object;
    // COM allows only IID_IUnknown when creating with an outer unknown. The pointer is the
    // object's own, non-delegating IUnknown, so the cache's reference controls the object's life.
    const HRESULT hr = CoCreateInstance(entry.clsid, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void());
    if (FAILED(hr) || !object) {
      TraceInfo(" * NG OBJECT %s", entry.traceName);
      // Only the core object is required. Another object that fails is left out of the cache, and
      // later queries for its interfaces answer E_NOINTERFACE.
      VT_RETURN_IF(row == 0, E_NOINTERFACE);
      continue;
    }
    TraceInfo("OK OBJECT %s", entry.traceName);
    Append(m_objects, entry.cacheKey, std::move(object));
  }

  // The row is stored beside its identifier, so a dropped entry does not shift the rows of the
  // others.
  for (size_t row = 0; row < std::size(kInterfaceTable); ++row) Append(m_interfaces, kInterfaceTable[row].iid, row);
  return S_OK;
}

void CVTSPVeltraDeviceInfo::FinalRelease() noexcept {
  // With the index emptied first, a QueryVDIInterface call made while the objects go away finds no
  // row. The objects then go in reverse order of creation, the core object last.
  m_interfaces.clear();
  // Releasing the cache destroys the VDI objects; nothing is written back.
  while (!m_objects.empty()) m_objects.pop_back();
  m_objects.shrink_to_fit();
}

// ---- identity --------------------------------------------------------------------------

HRESULT CVTSPVeltraDeviceInfo::QueryInterface(REFIID riid, void** ppv) noexcept {
  VT_TRACE_AS("OuterQueryInterface");
  const HRESULT hr = base::QueryInterface(riid, ppv);
  return is_aggregated() ? VT_TRACED(hr, ": OuterQueryInterface Error") : hr;
}

HRESULT CVTSPVeltraDeviceInfo::QueryInterfaceFallback(REFIID, void**) noexcept {
  VT_TRACE_AS("InternalQueryInterface");
  return VT_TRACED(E_NOINTERFACE, ": InternalQueryInterface Error");
}

// ---- the VDI objects ---------------------------------------------------------------------

size_t CVTSPVeltraDeviceInfo::FindRow(REFIID riid) const noexcept {
  for (const auto& [iid, row] : m_interfaces)
    if (same_guid(iid, riid)) return row;
  return 0;
}

// The pointer is borrowed from the cache: no reference is added, so the caller must not release
// it.
IUnknown* CVTSPVeltraDeviceInfo::FindObject(REFIID base) const noexcept {
  for (const auto& [key, object] : m_objects)
    if (same_guid(key, base)) return object.get();
  return nullptr;
}

HRESULT CVTSPVeltraDeviceInfo::QueryVDIInterface(REFIID riid, void** ppObject) noexcept {
  VT_RETURN_IF(ppObject == nullptr, E_POINTER);
  *ppObject = nullptr;
  const size_t row = FindRow(riid);
  // For IVTSPBasicPlaybackSetting4 the index gives row 62, whose base IVTSPBasicPlaybackSetting is
  // the key of the cached object; that object is then asked for version 4. The hub's own
  // interfaces (rows 1 and 2) have no cached object and end in E_NOINTERFACE.
  IUnknown* object = row != 0 && row < m_interfaces.size() ? FindObject(kInterfaceTable[row].base) : nullptr;
  VT_RETURN_IF(object == nullptr, E_NOINTERFACE);
  return VT_TRACED(object->QueryInterface(riid, ppObject), ": QueryInterface Error");
}

// A step whose object is absent is traced and skipped, but the first Refresh that fails ends the
// walk with its code, and the steps after it are not run.
HRESULT CVTSPVeltraDeviceInfo::RefreshDeviceInformation() noexcept {
  for (const auto& step : kRefreshOrder) {
    void* object = nullptr;
    if (QueryVDIInterface(step.base, &object) != S_OK) {
      VT_FAIL(E_NOINTERFACE);
      if (object != nullptr) step.release(object);
      continue;
    }
    // The step casts the void pointer to its base interface, which is why it must come from a
    // query for step.base. It is released before the result is tested, so both paths drop the
    // reference.
    const HRESULT hr = step.refresh(object);
    step.release(object);
    if (FAILED(VT_TRACED(hr, ": Refresh Error"))) {
      VT_TRACE_AS("RefreshAllInterface");
      return VT_TRACED(hr, ": Error");
    }
  }
  return S_OK;
}

// ---- device-wide operations --------------------------------------------------------------

HRESULT CVTSPVeltraDeviceInfo::DeviceWide(DWORD mode, const char* operation) noexcept {
  VT_TRACE_AS(operation);
  VT_RETURN_IF_FAILED_MSG(
      Plugin([&](const CDeviceContext& c) { return c.VDI_VeltraDeviceInfo(static_cast<uint32_t>(mode)); }),
      ": VDI_VeltraDeviceInfo Error");
  return RefreshDeviceInformation();
}

HRESULT CVTSPVeltraDeviceInfo::Refresh() noexcept { return DeviceWide(VDI_MODE_REFRESH, "Refresh"); }
HRESULT CVTSPVeltraDeviceInfo::Flush() noexcept { return DeviceWide(VDI_MODE_FLUSH, "Flush"); }
HRESULT CVTSPVeltraDeviceInfo::Reset() noexcept { return DeviceWide(VDI_MODE_RESET, "Reset"); }

HRESULT CVTSPVeltraDeviceInfo::get_Version(ULONG* pVal) noexcept {
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  // The caller's value is the starting value of the call. On failure *pVal stays as it was and the
  // answer is S_FALSE, which SUCCEEDED accepts, so callers must compare with S_OK.
  uint32_t version = static_cast<uint32_t>(*pVal);
  const HRESULT hr = Plugin([&](const CDeviceContext& c) { return c.VDI_GetVeltraDeviceInfoVersion(&version); });
  VT_RETURN_IF(FAILED(hr), S_FALSE);
  *pVal = version;
  return S_OK;
}

// Hands out the raw context pointer, cast to the interface's type, without adding a reference;
// FinalConstruct casts such a pointer back.
HRESULT CVTSPVeltraDeviceInfo::GetServiceProviderCtrl(ULONG** pServiceProvider) noexcept {
  VT_RETURN_IF(pServiceProvider == nullptr, E_POINTER);
  *pServiceProvider = reinterpret_cast<ULONG*>(m_pServiceProvider);
  return S_OK;
}

namespace vt::vdi {
// An outer unknown is needed because FinalConstruct asks it for the configuration interface.
HRESULT CreateVeltraDeviceInfo(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  return com::create_aggregate_only<CVTSPVeltraDeviceInfo>(outer, riid, ppv);
}
}  // namespace vt::vdi
