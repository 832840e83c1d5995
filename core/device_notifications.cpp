// Device change notifications: the plug-ins' reports turned into changes of the
// enumerator's device set and into calls on the client's sink.
//
// Everything runs synchronously on the reporting plug-in's thread. The device set
// is updated under the enumerator lock; the client is notified after that lock is
// released, through the root (which holds the service-provider lock for the
// delivery). After the call to the root a job touches nothing of the enumerator:
// a client may let go of the root in its sink, and the enumerator may be gone
// when the call returns.
#include <cstdint>

#include "core/enum_device.h"
#include "core/notify_relay.h"
#include "foundation/result_codes.h"
#include "foundation/text.h"
#include "foundation/trace_return.h"
#include "platform/holders.h"

using vt::com::com_ptr;

VT_TRACE_CLASS("CVTSPEnumDevice", "()");

namespace {

// COM (multithreaded) on the plug-in's thread for the length of a device-set
// update, in which device objects and their function objects are created.
class ComScope {
 public:
  ComScope() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() { End(); }
  void End() {
    if (SUCCEEDED(m_hr)) CoUninitialize();
    m_hr = E_FAIL;
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT m_hr;
};

// The status report's eight-byte text field: the bytes in order, lowest first; a
// field without a zero byte ends after its eighth byte.
HRESULT TextFieldToBstr(ULONGLONG field, BSTR* text) {
  char bytes[8];
  for (unsigned i = 0; i < 8; ++i) bytes[i] = static_cast<char>((field >> (8 * i)) & 0xFF);
  return VtAnsiFieldToBstr(std::span<const char>(bytes, sizeof bytes), text);
}

}  // namespace

HRESULT CVTSPEnumDevice::OnInnerStatusNotify(void* context, DWORD pluginIndex, DWORD code, DWORD innerHandle,
                                             DWORD parameter, ULONGLONG text) noexcept {
  auto* relay = static_cast<NotifyRelay*>(context);
  if (relay == nullptr) return S_OK;
  VT_TRACE_AS("OnInnerStatusNotify()");
  return vt::com::guarded([&] {
    vt::core::JobScope job(*relay);
    if (!job.Open()) return S_OK;  // shutting down: the report is dropped
    return VT_TRACED(relay->enumerator->InnerStatusNotifyJob(pluginIndex, code, innerHandle, parameter, text),
                     "pSpEnumDev->InnerStatusNotifyJob() : failed");
  });
}

HRESULT CVTSPEnumDevice::OnInnerErrorStatusNotify(void* context, DWORD pluginIndex, DWORD code, DWORD innerHandle,
                                                  DWORD parameter) noexcept {
  auto* relay = static_cast<NotifyRelay*>(context);
  if (relay == nullptr) return S_OK;
  VT_TRACE_AS("OnInnerErrorStatusNotify()");
  return vt::com::guarded([&] {
    vt::core::JobScope job(*relay);
    if (!job.Open()) return S_OK;
    return VT_TRACED(relay->enumerator->InnerErrorStatusNotifyJob(pluginIndex, code, innerHandle, parameter),
                     "pSpEnumDev->InnerErrorStatusNotifyJob() : failed");
  });
}

HRESULT CVTSPEnumDevice::InnerStatusNotifyJob(DWORD pluginIndex, DWORD code, DWORD innerHandle, DWORD parameter,
                                              ULONGLONG text) {
  TraceInfo("CVTSPEnumDevice::InnerStatusNotifyJob : 0x%08x, 0x%08x, 0x%08x, 0x%08x", static_cast<unsigned>(pluginIndex),
            static_cast<unsigned>(code), static_cast<unsigned>(innerHandle), static_cast<unsigned>(parameter));
  ULONG identifier = 0;
  {
    ComScope com;
    switch (code) {
      case VTSP_NOTIFY_DEVICE_ARRIVED:
        VT_TRACED(CbAddDevice(pluginIndex, innerHandle, &identifier), "CbAddDevice() : failed");
        // A device that could not be added (it left before its information was read)
        // is not announced: its removal will not be, and the client would hold an
        // arrival of no device.
        if (identifier == kNoDevice) return S_OK;
        break;
      case VTSP_NOTIFY_DEVICE_REMOVED:
        VT_TRACED(CbRemoveDevice(pluginIndex, innerHandle, &identifier, &parameter), "CbRemoveDevice() : failed");
        if (identifier == kNoDevice) return S_OK;  // nothing to tell
        break;
      default:
        VT_TRACED(CbReplaceDeviceId(innerHandle, &identifier), "CbReplaceDeviceId() : failed");
        break;
    }
  }

  // The enumerator lock is free again; from here on only the root is called.
  IVTServiceProvider* root = m_pIVTServiceProvider;
  if (text != 0) {
    vt::unique_bstr bstr;
    HRESULT hr = TextFieldToBstr(text, bstr.put());
    if (SUCCEEDED(hr)) hr = root->RaiseDeviceNotifyString(code, identifier, bstr.get());
    VT_TRACED(hr, "m_pIVTServiceProvider->RaiseDeviceNotifyString() : failed");
  } else {
    VT_TRACED(root->RaiseDeviceNotify(code, identifier, parameter), "m_pIVTServiceProvider->RaiseDeviceNotify() : failed");
  }
  return S_OK;
}

HRESULT CVTSPEnumDevice::InnerErrorStatusNotifyJob(DWORD pluginIndex, DWORD code, DWORD innerHandle,
                                                   DWORD parameter) {
  TraceInfo("CVTSPEnumDevice::InnerErrorStatusNotifyJob : 0x%08x, 0x%08x, 0x%08x, 0x%08x",
            static_cast<unsigned>(pluginIndex), static_cast<unsigned>(code), static_cast<unsigned>(innerHandle),
            static_cast<unsigned>(parameter));
  ULONG identifier = 0;
  CbReplaceDeviceId(innerHandle, &identifier);
  IVTServiceProvider* root = m_pIVTServiceProvider;
  VT_TRACED(root->RaiseDeviceErrorNotify(code, identifier, parameter),
            "m_pIVTServiceProvider->RaiseDeviceErrorNotify() : failed");
  return S_OK;
}

CServiceProviderCtrl* CVTSPEnumDevice::Controller(DWORD pluginIndex) const {
  return pluginIndex < m_arManufactureArray.size() ? m_arManufactureArray[pluginIndex].get() : nullptr;
}

HRESULT CVTSPEnumDevice::CbReplaceDeviceId(DWORD innerHandle, ULONG* identifier) {
  CAutoCriticalSection lock(&m_lock);
  *identifier = 0;
  for (const DeviceEntry& entry : m_devices) {
    ULONG handle = 0;
    if (FAILED(VT_TRACED(entry.device->get_InnerHandle(&handle), "pObject->get_InnerHandle() : failed"))) continue;
    if (handle == innerHandle) {
      *identifier = entry.id;
      break;
    }
  }
  return S_OK;
}

HRESULT CVTSPEnumDevice::CbAddDevice(DWORD pluginIndex, DWORD innerHandle, ULONG* identifier) {
  CAutoCriticalSection lock(&m_lock);
  *identifier = kNoDevice;
  CServiceProviderCtrl* controller = Controller(pluginIndex);
  VT_RETURN_IF(controller == nullptr, E_INVALIDARG);

  if (controller->FindDevice(innerHandle, true) != nullptr) {
    // Already present: its function set may have changed.
    CbReplaceDeviceId(innerHandle, identifier);
    if (com_ptr<IVTSPDevice> device = FindDevice(*identifier)) device->RestructDevice();
    return VT_FAIL(E_ALREADY_EXIST);
  }

  controller->AddDevice(innerHandle);  // a failure is written by the controller
  CDeviceContext* context = controller->FindDevice(innerHandle, true);
  if (context == nullptr) return S_OK;

  static constexpr DeviceTraces kArrivedDevice = {"CbAddDevice()", "CoCreateInstance() : failed",
                                                  "pUnknown->QueryInterface() : failed",
                                                  "pDevice->DeviceInitialize() : failed"};
  return AddDeviceObject(context, false, kArrivedDevice, identifier);
}

HRESULT CVTSPEnumDevice::CbRemoveDevice(DWORD pluginIndex, DWORD innerHandle, ULONG* identifier, DWORD* parameter) {
  CAutoCriticalSection lock(&m_lock);
  *identifier = kNoDevice;
  CServiceProviderCtrl* controller = Controller(pluginIndex);
  if (controller == nullptr) return E_INVALIDARG;

  if (CDeviceContext* context = controller->FindDevice(innerHandle, true)) {
    uint32_t status = 0;
    if (SUCCEEDED(context->RH_GetStatus(&status))) {
      // The device still answers: it stays, with its function objects rebuilt.
      VT_TRACED(CbReplaceDeviceId(innerHandle, identifier), "CbReplaceDeviceId() : failed");
      com_ptr<IUnknown> found;
      VT_TRACED(GetDevice(*identifier, found.put()), "GetDevice() : failed");
      if (found)
        VT_TRACED(static_cast<IVTSPDevice*>(found.get())->RestructDevice(), "pDevice->RestructDevice() : failed");
      return E_ALREADY_EXIST;
    }
  }

  for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
    ULONG handle = 0;
    if (FAILED(it->device->get_InnerHandle(&handle)) || handle != innerHandle) continue;
    *identifier = it->id;
    ULONG support = 0;
    if (SUCCEEDED(VT_TRACED(it->device->get_InnerSupportInf(&support), "pObject->get_InnerSupportInf() : failed")))
      *parameter = support;
    com_ptr<IVTSPDevice> leaving = std::move(it->device);
    m_devices.erase(it);
    break;  // `leaving` lets the enumerator's reference go
  }
  if (*identifier != kNoDevice) controller->RemoveDevice(innerHandle);
  return S_OK;
}
