// CVTSPEnumDevice: everything the component knows about connected devices. It
// owns the loaded plug-ins (loaders and controllers) and one device object per
// device under a public device identifier, offers clients a cursor over the
// devices and a lookup by identifier, and keeps the device set current when the
// plug-ins report arrivals and removals (device_notifications.cpp).
//
// It exists only aggregated into the service-provider root, whose
// IVTServiceProvider it uses to raise client notifications (without holding a
// reference: the root owns the enumerator). The root hands that interface over
// while it creates the enumerator (RootHandOff), so that construction never calls
// the outer unknown: when the root is itself aggregated, that is a client's
// object that does not hold the root yet.
//
// Shut-down (final release). Clients may still hold device objects and function
// objects; their device contexts are detached from the controllers before the
// plug-ins are terminated, and detaching waits for the plug-in calls in progress,
// so that no call runs into a terminated or unloaded plug-in. Notifications in
// progress are waited for as well; reports that arrive once shut-down has begun
// are dropped. When the final release happens on a thread that is itself inside
// one of this enumerator's notifications, or inside a plug-in call (a client that
// lets go of the root in its sink or progress callback), the plug-ins are shut
// down by a thread of their own once that thread has left them.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "foundation/locks.h"
#include "plugins/plugin_discovery.h"
#include "server/com/object.h"
#include "server/interfaces/vtadsp.h"

class CVTSPEnumDevice final : public vt::com::object<CVTSPEnumDevice, IVTSPEnumDevice>,
                              private IPluginDiscoveryOwner {
 public:
  using coclass = vt::idl::VTSPEnumDevice;

  // The first identifiers handed out are one above these.
  static constexpr ULONG kFirstDeviceId = 0x200;
  static constexpr ULONG kFirstVirtualId = 0xA0000100;
  // Param2 of an arrival that could not be added, and the "no notification"
  // marker of a removal.
  static constexpr ULONG kNoDevice = 0xFFFFFFFF;

  CVTSPEnumDevice();
  ~CVTSPEnumDevice() override;
  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IVTSPEnumDevice ----
  HRESULT STDMETHODCALLTYPE Next(IVTSPDevice** ppObject) noexcept override;
  HRESULT STDMETHODCALLTYPE Current(IVTSPDevice** ppObject) noexcept override;
  HRESULT STDMETHODCALLTYPE Skip(LONG celt) noexcept override;
  HRESULT STDMETHODCALLTYPE Reset() noexcept override;
  HRESULT STDMETHODCALLTYPE get_DeviceCount(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE GetDevice(ULONG DeviceId, IUnknown** ppObject) noexcept override;

  // ---- notification entry points (the callback table given to every controller) ----
  static HRESULT OnInnerStatusNotify(void* context, DWORD pluginIndex, DWORD code, DWORD innerHandle,
                                     DWORD parameter, ULONGLONG text) noexcept;
  static HRESULT OnInnerErrorStatusNotify(void* context, DWORD pluginIndex, DWORD code, DWORD innerHandle,
                                          DWORD parameter) noexcept;

  // Held by the root's FinalConstruct around the creation of its enumerator: the
  // enumerator created on this thread with `controlling` as its outer unknown
  // takes `root` from here. Without one (an enumerator aggregated by another
  // object), the enumerator asks its outer unknown.
  class RootHandOff {
   public:
    RootHandOff(IUnknown* controlling, IVTServiceProvider* root) noexcept;
    ~RootHandOff();
    RootHandOff(const RootHandOff&) = delete;
    RootHandOff& operator=(const RootHandOff&) = delete;
    static IVTServiceProvider* Find(IUnknown* controlling) noexcept;

   private:
    IUnknown* m_controlling;
    IVTServiceProvider* m_root;
    RootHandOff* m_outer;
  };

  // What the callbacks' context points at: it outlives the enumerator for as long
  // as a plug-in may still report (see Shut-down above).
  struct NotifyRelay;
  // The loaded plug-ins and device objects once the enumerator lets them go.
  struct Remains;
  // The trace texts of one place that creates device objects.
  struct DeviceTraces {
    const char* method;  // "CbAddDevice()": the method the lines name
    const char* create;
    const char* query;
    const char* initialize;
  };

 private:
  struct DeviceEntry {
    ULONG id;
    vt::com::com_ptr<IVTSPDevice> device;
  };
  using DeviceMap = std::vector<DeviceEntry>;  // insertion order

  // ---- IPluginDiscoveryOwner ----
  HRESULT AddPlugin(std::unique_ptr<CServiceProviderDllLoader> loader,
                    std::unique_ptr<CServiceProviderCtrl> controller) override;
  HRESULT InitializeDeviceArray() override;

  HRESULT GetCurrentDevice(IVTSPDevice** ppObject);
  // The device object under an identifier (the GetDevice rule), or null.
  vt::com::com_ptr<IVTSPDevice> FindDevice(ULONG id);
  static ULONG NextId(const DeviceMap& map, ULONG& last, bool& wrapped);
  // Creates a device object, gives it a new identifier (of the virtual devices
  // map for a plug-in's internal device) and its device context, and appends it
  // to the map. A device object that cannot be created or lacks IVTSPDevice is
  // absent (its code is returned); one that refuses DeviceInitialize is added.
  HRESULT AddDeviceObject(CDeviceContext* context, bool virtualDevice, const DeviceTraces& traces, ULONG* id);

  // ---- notification jobs (device_notifications.cpp) ----
  HRESULT InnerStatusNotifyJob(DWORD pluginIndex, DWORD code, DWORD innerHandle, DWORD parameter, ULONGLONG text);
  HRESULT InnerErrorStatusNotifyJob(DWORD pluginIndex, DWORD code, DWORD innerHandle, DWORD parameter);
  HRESULT CbAddDevice(DWORD pluginIndex, DWORD innerHandle, ULONG* identifier);
  HRESULT CbRemoveDevice(DWORD pluginIndex, DWORD innerHandle, ULONG* identifier, DWORD* parameter);
  HRESULT CbReplaceDeviceId(DWORD innerHandle, ULONG* identifier);
  CServiceProviderCtrl* Controller(DWORD pluginIndex) const;

  CMyCriticalSection m_lock;  // the enumerator lock
  IVTServiceProvider* m_pIVTServiceProvider = nullptr;  // the root; no reference
  std::vector<std::unique_ptr<CServiceProviderDllLoader>> m_arDllLoader;
  std::vector<std::unique_ptr<CServiceProviderCtrl>> m_arManufactureArray;  // position = plug-in index
  // Controllers that refused Initialize: out of the array, but kept until the
  // plug-ins are unloaded because the plug-in may know them as callback context.
  std::vector<std::unique_ptr<CServiceProviderCtrl>> m_refused;
  DeviceMap m_devices;
  DeviceMap m_virtualDevices;
  ULONG m_lastDeviceId = kFirstDeviceId;
  LONG m_cursor = 0;
  ULONG m_lastVirtualId = kFirstVirtualId;
  // The counters have wrapped round: a number may be in use again.
  bool m_deviceIdsWrapped = false;
  bool m_virtualIdsWrapped = false;
  std::shared_ptr<NotifyRelay> m_relay;
};
