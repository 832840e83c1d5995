/*
 * Implements the COM object for one device: identity and mode calls go to a shared device context,
 * and further abilities are handed out as separate function objects. DeviceInitialize has to come
 * first; it takes a reference to the context and creates the function objects that the context's
 * support bits ask for. QueryFunctionInterface then serves callers from that list, and
 * RestructDevice brings the list into line with changed bits. The list is used under m_lock, while
 * the context pointer, device id and support value are atomics that getters read without it.
 */
#include "core/device.h"

#include <cstdint>
#include <iterator>

#include "foundation/result_codes.h"
#include "foundation/text.h"
#include "foundation/trace_return.h"

using vt::com::com_ptr;
using vt::com::iid_of;
using vt::com::same_guid;

VT_TRACE_CLASS("CVTSPDevice", "()");

namespace {

// A device without a device context has no plug-in behind it and answers as a
// device whose plug-in is gone.
constexpr HRESULT kNoPlugin = E_UNSUPPORTED_FUNCTION;

// Calls the hidden DeviceInitialize of a function object through its main interface.
template <class I>
HRESULT InitializeAs(IUnknown* object, ULONG* context) {
  VT_TRACE_AS("InitializeInterface()");
  com_ptr<I> typed;
  // The result is not looked at, because an empty pointer already tells of the refusal, which is
  // reported as E_FAIL whatever the original code was.
  object->QueryInterface(iid_of<I>, typed.put_void());
  VT_RETURN_IF(!typed, E_FAIL);
  return typed->DeviceInitialize(context);
}

// Bundles what is needed to create one function object. The template fixes the interface type
// inside the InitializeAs instance, so the code walking the table can treat all classes alike
// through IUnknown. The interface id also serves as the cache key.
template <class I>
constexpr CVTSPDevice::FunctionClass Class(const CLSID& clsid) {
  return {&clsid, &iid_of<I>, vt::com::interface_traits<I>::name, &InitializeAs<I>};
}

// The support bits and the function objects they create, in creation order.
struct FunctionGroup {
  DWORD supportBit;  // of the device-information record
  ULONG supportInf;  // what the group adds to InnerSupportInf
  CVTSPDevice::FunctionClass classes[2];
  unsigned count;
};

// One bit can create several objects, as the microphone row does. With the button and recorder
// configuration bits set, InnerSupportInf becomes 2 | 1 = 3; with storage alone it stays 0.
const FunctionGroup kGroups[] = {
    {VTSP_SUPPORT_STORAGE, 0, {Class<IVTSPStorageOperation>(CLSID_VTSPStorageOperation)}, 1},
    {VTSP_SUPPORT_BUTTONS, 2, {Class<IVTSPHIDOperation>(CLSID_VTSPHIDOperation)}, 1},
    {VTSP_SUPPORT_RECORDER_CONFIGURATION, 1, {Class<IVTSPDVRConfiguration>(CLSID_VTSPDVRConfiguration)}, 1},
    {VTSP_SUPPORT_MICROPHONE_CONFIGURATION,
     0,
     {Class<IVTSPLivemicConfiguration>(CLSID_VTSPLivemicConfiguration),
      Class<IVTSPLivemicConfigurationEx>(CLSID_VTSPLivemicConfigurationEx)},
     2},
    {VTSP_SUPPORT_AUDIO_CONTROL, 0, {Class<IVTSPAudioControl>(CLSID_VTSPAudioControl)}, 1},
};

// QueryFunctionInterface: the requested interface -> the cache key looked up.
struct Alias {
  const IID* requested;
  const IID* key;
};
// All versions of an interface are served by one object, cached under the first version: a request
// for IVTSPStorageOperation4 looks up IVTSPStorageOperation. A later version without a row here
// would be looked up under its own id and not be found.
const Alias kAliases[] = {
    {&iid_of<IVTSPDVRConfiguration2>, &iid_of<IVTSPDVRConfiguration>},
    {&iid_of<IVTSPDVRConfiguration3>, &iid_of<IVTSPDVRConfiguration>},
    {&iid_of<IVTSPDVRConfiguration4>, &iid_of<IVTSPDVRConfiguration>},
    {&iid_of<IVTSPStorageOperation2>, &iid_of<IVTSPStorageOperation>},
    {&iid_of<IVTSPStorageOperation3>, &iid_of<IVTSPStorageOperation>},
    {&iid_of<IVTSPStorageOperation4>, &iid_of<IVTSPStorageOperation>},
    {&iid_of<IVTSPStorageOperation5>, &iid_of<IVTSPStorageOperation>},
    {&iid_of<IVTSPStorageOperation6>, &iid_of<IVTSPStorageOperation>},
    {&iid_of<IVTSPAudioControl2>, &iid_of<IVTSPAudioControl>},
    {&iid_of<IVTSPLivemicConfiguration2>, &iid_of<IVTSPLivemicConfiguration>},
    {&iid_of<IVTSPLivemicConfigurationEx2>, &iid_of<IVTSPLivemicConfigurationEx>},
};

// The result may refer to the caller's own argument, so it must not outlive it.
const IID& CacheKey(REFIID requested) {
  for (const Alias& alias : kAliases)
    if (same_guid(*alias.requested, requested)) return *alias.key;
  return requested;
}

// Identity texts: buffers of VTSP_TEXT_CAPACITY characters (one more, kept zero,
// ends a text the plug-in did not terminate).
struct TextBuffer {
  WCHAR chars[VTSP_TEXT_CAPACITY + 1] = {};
  uint32_t length = 0;
};

}  // namespace

void CVTSPDevice::FinalRelease() noexcept {
  // The function objects were initialised with the context's address, so they are let go before
  // this device gives up its reference to it.
  m_functionObjects.clear();
  // The exchange leaves null behind, so the reference is given back once only.
  if (CDeviceContext* context = m_context.exchange(nullptr)) context->Release();
}

// ---- identity ---------------------------------------------------------------------------

template <class Read>
HRESULT CVTSPDevice::ReadText(BSTR* pVal, const char* method, Read read) noexcept {
  VT_TRACE_AS(method);
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  *pVal = nullptr;
  CDeviceContext* context = Context();
  TextBuffer buffer;
  HRESULT hr = context != nullptr ? read(*context, buffer) : kNoPlugin;
  // The converter gets the whole capacity, so the length reported by the plug-in plays no part in
  // the result. The extra zero character lies outside the span.
  if (SUCCEEDED(hr)) hr = VtIdentityToBstr(std::span<const WCHAR>(buffer.chars, VTSP_TEXT_CAPACITY), pVal);
  return VT_TRACED(hr, ": Error");
}

// The plug-in writes to a local uint32_t, which is copied back on failure too. A caller that
// passes in 7 while there is no context gets 7 back along with E_UNSUPPORTED_FUNCTION, so the
// variable must be initialised before the call.
template <class Read>
HRESULT CVTSPDevice::ReadNumber(ULONG* pVal, const char* method, Read read) noexcept {
  VT_TRACE_AS(method);
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  CDeviceContext* context = Context();
  // Not cleared: on failure the value stays as the plug-in left it.
  uint32_t value = static_cast<uint32_t>(*pVal);
  const HRESULT hr = context != nullptr ? read(*context, &value) : kNoPlugin;
  *pVal = value;
  return VT_TRACED(hr, ": Error");
}

HRESULT CVTSPDevice::get_Manufacture(BSTR* pVal) noexcept {
  return ReadText(pVal, "get_Manufacture()", [](const CDeviceContext& c, TextBuffer& b) {
    return c.RH_GetManufacturer(b.chars, VTSP_TEXT_CAPACITY, &b.length);
  });
}

HRESULT CVTSPDevice::get_Product(BSTR* pVal) noexcept {
  return ReadText(pVal, "get_Product()", [](const CDeviceContext& c, TextBuffer& b) {
    return c.RH_GetProduct(b.chars, VTSP_TEXT_CAPACITY, &b.length);
  });
}

HRESULT CVTSPDevice::get_SerialNumber(BSTR* pVal) noexcept {
  return ReadText(pVal, "get_SerialNumber()", [](const CDeviceContext& c, TextBuffer& b) {
    return c.RH_GetSerialNumber(uint32_t{VTSP_SERIAL_NUMBER}, b.chars, VTSP_TEXT_CAPACITY, &b.length);
  });
}

HRESULT CVTSPDevice::get_AdminSerialNumber(BSTR* pVal) noexcept {
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  *pVal = nullptr;
  CDeviceContext* context = Context();
  TextBuffer buffer;
  HRESULT hr = context != nullptr ? context->RH_GetSerialNumber(uint32_t{VTSP_ADMIN_SERIAL_NUMBER}, buffer.chars,
                                                                VTSP_TEXT_CAPACITY, &buffer.length)
                                  : kNoPlugin;
  if (SUCCEEDED(hr)) hr = VtIdentityToBstr(std::span<const WCHAR>(buffer.chars, VTSP_TEXT_CAPACITY), pVal);
  // Any failure, a missing context included, turns into S_FALSE, which SUCCEEDED accepts. Callers
  // have to compare with S_OK to know that they got a serial number.
  VT_RETURN_IF(FAILED(hr), S_FALSE);
  return hr;
}

HRESULT CVTSPDevice::get_VenderID(ULONG* pVal) noexcept {
  return ReadNumber(pVal, "get_VenderID()",
                    [](const CDeviceContext& c, uint32_t* v) { return c.RH_GetVendorID(v); });
}

HRESULT CVTSPDevice::get_ProductID(ULONG* pVal) noexcept {
  return ReadNumber(pVal, "get_ProductID()",
                    [](const CDeviceContext& c, uint32_t* v) { return c.RH_GetProductID(v); });
}

HRESULT CVTSPDevice::get_Version(ULONG* pVal) noexcept {
  return ReadNumber(pVal, "get_Version",
                    [](const CDeviceContext& c, uint32_t* v) { return c.RH_GetVersion(v); });
}

HRESULT CVTSPDevice::get_status(ULONG* pVal) noexcept {
  return ReadNumber(pVal, "get_Status()",
                    [](const CDeviceContext& c, uint32_t* v) { return c.RH_GetStatus(v); });
}

HRESULT CVTSPDevice::get_Mode(ULONG* pVal) noexcept {
  return ReadNumber(pVal, "get_Mode()",
                    [](const CDeviceContext& c, uint32_t* v) { return c.RH_GetMode(v); });
}

HRESULT CVTSPDevice::get_SupportMode(ULONG* pVal) noexcept {
  return ReadNumber(pVal, "get_SupportMode()",
                    [](const CDeviceContext& c, uint32_t* v) { return c.RH_GetSupportMode(v); });
}

HRESULT CVTSPDevice::get_DeviceType(ULONG* pVal) noexcept {
  return ReadNumber(pVal, "get_DeviceType()",
                    [](const CDeviceContext& c, uint32_t* v) { return c.RH_GetDeviceType(v); });
}

HRESULT CVTSPDevice::put_Mode(ULONG newVal) noexcept {
  // Both limits are allowed values. The range is checked before the context, so a bad mode gives
  // E_INVALIDARG even on a device not yet initialised.
  VT_RETURN_IF(newVal < VTSP_MODE_MIN || newVal > VTSP_MODE_MAX, E_INVALIDARG);
  CDeviceContext* context = Context();
  return VT_TRACED(context != nullptr ? context->ChangeMode(static_cast<uint32_t>(newVal)) : kNoPlugin, ": Error");
}

// Without a context this reports 0 and S_OK, unlike the other version getter, so the result code
// does not tell whether a device stands behind the value.
HRESULT CVTSPDevice::get_VersionSub(ULONG* pVal) noexcept {
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  CDeviceContext* context = Context();
  *pVal = context != nullptr ? context->GetVersionSub() : 0;
  return S_OK;
}

// ---- handles -----------------------------------------------------------------------------

HRESULT CVTSPDevice::GetServiceProviderCtrl(ULONG** pServiceProvider) noexcept {
  // The address is handed out without a reference, and before DeviceInitialize it is null, still
  // with S_OK.
  VT_RETURN_IF(pServiceProvider == nullptr, E_POINTER);
  *pServiceProvider = reinterpret_cast<ULONG*>(Context());
  return S_OK;
}

HRESULT CVTSPDevice::get_DeviceHandle(ULONG* pVal) noexcept {
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  *pVal = m_deviceId.load(std::memory_order_relaxed);
  return S_OK;
}

HRESULT CVTSPDevice::get_InnerHandle(ULONG* pVal) noexcept {
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  CDeviceContext* context = Context();
  if (context == nullptr) {
    *pVal = 0;
    return VT_FAIL(E_UNSUPPORTED_FUNCTION);  // kNoPlugin
  }
  *pVal = context->GetInnerHandle();
  return S_OK;
}

HRESULT CVTSPDevice::get_InnerSupportInf(ULONG* pVal) noexcept {
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  *pVal = m_supportInf.load(std::memory_order_relaxed);
  return S_OK;
}

// ---- initialisation and function objects -------------------------------------------------

HRESULT CVTSPDevice::DeviceInitialize(ULONG DeviceIndex, ULONG* pServiceProvider) noexcept {
  CAutoCriticalSection lock(&m_lock);
  // The first successful call wins: after DeviceInitialize(1, a), a call with (2, b) returns S_OK
  // but leaves id 1 and context a in place.
  if (Context() != nullptr) return S_OK;
  // The pointer comes from the caller as a plain address: only a live context of
  // this component is taken (with a reference of this device's own).
  CDeviceContext* context = CDeviceContext::AcquireLive(pServiceProvider);
  VT_RETURN_IF(context == nullptr, E_INVALIDARG);
  // Stored ahead of the context, whose release store publishes it: a thread that sees the context
  // through an acquire load sees the id as well.
  m_deviceId.store(DeviceIndex, std::memory_order_relaxed);
  m_context.store(context, std::memory_order_release);
  // Failures of single function objects are only traced, so the device counts as initialised even
  // if some are absent.
  BuildFunctionObjects("DeviceInitialize()", false);
  return S_OK;
}

// Picks up changed support bits: objects whose bit is now clear are dropped, existing ones are
// kept, and missing ones are created, including those that failed earlier. Before DeviceInitialize
// it does nothing.
HRESULT CVTSPDevice::RestructDevice() noexcept {
  CAutoCriticalSection lock(&m_lock);
  if (Context() == nullptr) return S_OK;
  BuildFunctionObjects("RestructDevice()", true);
  return S_OK;
}

// The caller must hold m_lock and have set the context, which is used here without a check.
void CVTSPDevice::BuildFunctionObjects(const char* method, bool dropClear) {
  VT_TRACE_AS(method);
  const DWORD support = Context()->GetSupportFunction();
  // Readers do not take the lock. They see 0 during the rebuild and then the complete value, never
  // a partly gathered one, because the bits are collected in a local.
  m_supportInf.store(0, std::memory_order_relaxed);
  ULONG supportInf = 0;
  for (const FunctionGroup& group : kGroups) {
    const bool present = (support & group.supportBit) != 0;
    for (unsigned i = 0; i < group.count; ++i) {
      const FunctionClass& cls = group.classes[i];
      if (present) {
        const HRESULT hr = InitializeInterface(cls);
        if (FAILED(hr)) VT_TRACE_LINE("InitializeInterface() %s : failed 0x%08x", cls.name, static_cast<unsigned>(hr));
      } else if (dropClear) {
        RemoveFunctionObject(*cls.key);
      }
    }
    // Follows the support bit and not the outcome, so a group counts even if creating its object
    // failed.
    if (present) supportInf |= group.supportInf;
  }
  m_supportInf.store(supportInf, std::memory_order_relaxed);
}

HRESULT CVTSPDevice::InitializeInterface(const FunctionClass& cls) {
  // An object that already exists is kept as it is, so a rebuild does not disturb clients using
  // it.
  if (FindFunctionObject(*cls.key) != nullptr) return S_OK;
  com_ptr<IUnknown> object;
  HRESULT hr = CoCreateInstance(*cls.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void());
  // A success code without an object is treated as a failure too, as the next step would call
  // through a null pointer.
  if (FAILED(hr) || !object) {
    return VT_TRACED(SUCCEEDED(hr) ? E_FAIL : hr, "CoCreateInstance() : faield");
  }
  hr = cls.initialize(object.get(), reinterpret_cast<ULONG*>(Context()));
  if (SUCCEEDED(hr)) {
    // Adding to the list may allocate and throw, and the public methods above are noexcept, so an
    // exception must not get past this point. An object that failed to initialise is never listed
    // and is released on return.
    return vt::com::guarded([&] {
      m_functionObjects.emplace_back(*cls.key, std::move(object));
      return hr;
    });
  }
  return hr;
}

// Returns a borrowed pointer without AddRef, good only while m_lock is held and the entry stays in
// the list.
IUnknown* CVTSPDevice::FindFunctionObject(const IID& key) const {
  for (const auto& [iid, object] : m_functionObjects)
    if (same_guid(iid, key)) return object.get();
  return nullptr;
}

void CVTSPDevice::RemoveFunctionObject(const IID& key) {
  for (auto it = m_functionObjects.begin(); it != m_functionObjects.end(); ++it) {
    if (!same_guid(it->first, key)) continue;
    // Moved out before the erase, so that a last release, which can run the object's destructor,
    // happens when the list is already consistent. The erase invalidates the iterator, hence the
    // immediate return.
    com_ptr<IUnknown> released = std::move(it->second);
    m_functionObjects.erase(it);
    return;  // the reference goes when `released` does
  }
}

HRESULT CVTSPDevice::QueryFunctionInterface(REFIID riid, void** ppObject) noexcept {
  VT_RETURN_IF(ppObject == nullptr, E_POINTER);
  *ppObject = nullptr;
  // Held until QueryInterface has added the caller's reference; otherwise RestructDevice could
  // drop the object in between.
  CAutoCriticalSection lock(&m_lock);
  IUnknown* object = FindFunctionObject(CacheKey(riid));
  VT_RETURN_IF(object == nullptr, E_NOINTERFACE);
  // Asks for the original riid, not the cache key, so a client requesting IVTSPDVRConfiguration3
  // gets that version, or the object's own refusal if it does not support it.
  return object->QueryInterface(riid, ppObject);
}

namespace vt::core {

HRESULT CreateDevice(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  return vt::com::create_instance<CVTSPDevice>(outer, riid, ppv);
}

}  // namespace vt::core
