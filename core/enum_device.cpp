#include "core/enum_device.h"

#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "core/core_classes.h"
#include "core/notify_relay.h"
#include "foundation/result_codes.h"
#include "foundation/trace_return.h"
#include "foundation/vector_room.h"
#include "server/com/module_lock.h"

using vt::com::com_ptr;
using vt::com::guarded;
using vt::ReserveOneMore;

// ---- notification bookkeeping -------------------------------------------------------------

VT_TRACE_CLASS("CVTSPEnumDevice", "()");

namespace {
thread_local vt::core::JobScope* t_innermostJob = nullptr;
}  // namespace

vt::core::JobScope::JobScope(CVTSPEnumDevice::NotifyRelay& relay)
    : m_relay(relay), m_keep(relay.shared_from_this()), m_outer(t_innermostJob) {
  // Counted before `closed` is read (JobScope::Open), and the final release sets
  // `closed` before it reads the count: either the job sees `closed`, or the
  // final release waits for it.
  m_relay.active.fetch_add(1, std::memory_order_seq_cst);
  t_innermostJob = this;
}

vt::core::JobScope::~JobScope() {
  t_innermostJob = m_outer;
  m_relay.active.fetch_sub(1, std::memory_order_seq_cst);
  m_relay.active.notify_all();  // m_keep holds the relay until here
}

int CVTSPEnumDevice::NotifyRelay::JobsOnThisThread() const {
  int n = 0;
  for (const vt::core::JobScope* job = t_innermostJob; job != nullptr; job = job->m_outer)
    n += &job->m_relay == this ? 1 : 0;
  return n;
}

void CVTSPEnumDevice::NotifyRelay::WaitForJobs(int allowed) {
  for (int n = active.load(std::memory_order_seq_cst); n > allowed; n = active.load(std::memory_order_seq_cst))
    active.wait(n, std::memory_order_seq_cst);
}

// ---- shut-down ---------------------------------------------------------------------------

struct CVTSPEnumDevice::Remains {
  std::vector<std::unique_ptr<CServiceProviderDllLoader>> loaders;
  std::vector<std::unique_ptr<CServiceProviderCtrl>> controllers;
  std::vector<std::unique_ptr<CServiceProviderCtrl>> refused;
  DeviceMap devices;
  DeviceMap virtualDevices;
  std::shared_ptr<NotifyRelay> relay;

  // Terminates the controllers (which detach every device context first), waits
  // for the notifications still in progress, deletes the controllers, unloads the
  // plug-ins and lets the device objects go.
  void TearDown() noexcept {
    for (auto& controller : controllers) controller->Terminate();
    relay->WaitForJobs(0);
    controllers.clear();
    refused.clear();
    for (auto& loader : loaders) loader->Unload();
    loaders.clear();
    devices.clear();
    virtualDevices.clear();
  }

  // Keeps everything as it is, for ever: the plug-ins stay loaded.
  void Abandon() noexcept {
    for (auto& loader : loaders) (void)loader.release();
    for (auto& controller : controllers) (void)controller.release();
    for (auto& controller : refused) (void)controller.release();
    for (auto& e : devices) (void)e.device.detach();
    for (auto& e : virtualDevices) (void)e.device.detach();
    (void)new (std::nothrow) std::shared_ptr<NotifyRelay>(relay);  // never freed
  }
};

CVTSPEnumDevice::CVTSPEnumDevice() : m_relay(std::make_shared<NotifyRelay>(this)) {}

CVTSPEnumDevice::~CVTSPEnumDevice() = default;

void CVTSPEnumDevice::FinalRelease() noexcept {
  m_relay->closed.store(true, std::memory_order_seq_cst);
  // Jobs of other threads that came in before may still use this object.
  const int own = m_relay->JobsOnThisThread();
  m_relay->WaitForJobs(own);

  Remains remains{std::move(m_arDllLoader), std::move(m_arManufactureArray), std::move(m_refused),
                  std::move(m_devices),     std::move(m_virtualDevices),     m_relay};
  if (own == 0 && CDeviceContext::CallsOnThisThread() == 0) {
    remains.TearDown();
    return;
  }

  // This thread is inside one of this enumerator's notifications or inside a
  // plug-in call: terminating the plug-ins here would wait for this very thread.
  // A thread of its own does it once this thread has left (the module stays
  // loaded meanwhile).
  auto* later = new (std::nothrow) Remains(std::move(remains));
  if (later == nullptr) {
    VT_FAIL(E_OUTOFMEMORY);
    remains.Abandon();
    return;
  }
  vt::com::ModuleLock();
  try {
    std::thread([later] {
      later->TearDown();
      delete later;
      vt::com::ModuleUnlock();
    }).detach();
  } catch (const std::system_error&) {
    VT_TRACED(E_WIN32_ERR, ": failed");
    vt::com::ModuleUnlock();
    later->Abandon();
    delete later;
  }
}

// ---- construction ------------------------------------------------------------------------

namespace {
thread_local CVTSPEnumDevice::RootHandOff* t_rootHandOff = nullptr;
}  // namespace

CVTSPEnumDevice::RootHandOff::RootHandOff(IUnknown* controlling, IVTServiceProvider* root) noexcept
    : m_controlling(controlling), m_root(root), m_outer(t_rootHandOff) {
  t_rootHandOff = this;
}

CVTSPEnumDevice::RootHandOff::~RootHandOff() { t_rootHandOff = m_outer; }

IVTServiceProvider* CVTSPEnumDevice::RootHandOff::Find(IUnknown* controlling) noexcept {
  for (const RootHandOff* h = t_rootHandOff; h != nullptr; h = h->m_outer)
    if (h->m_controlling == controlling) return h->m_root;
  return nullptr;
}

HRESULT CVTSPEnumDevice::FinalConstruct() noexcept {
  if (IVTServiceProvider* handedOver = RootHandOff::Find(controlling_unknown())) {
    m_pIVTServiceProvider = handedOver;
  } else {
    com_ptr<IVTServiceProvider> root;
    controlling_unknown()->QueryInterface(IID_IVTServiceProvider, root.put_void());
    VT_RETURN_IF(!root, E_NOINTERFACE);
    m_pIVTServiceProvider = root.get();  // the root owns this object: no reference is kept
  }
  CAutoCriticalSection lock(&m_lock);
  CPluginDiscovery discovery(*this);
  VT_RETURN_IF_FAILED_MSG(discovery.InitializeEnumuration(), "InitializeEnumuration() : failed");
  return S_OK;
}

HRESULT CVTSPEnumDevice::AddPlugin(std::unique_ptr<CServiceProviderDllLoader> loader,
                                   std::unique_ptr<CServiceProviderCtrl> controller) {
  CAutoCriticalSection lock(&m_lock);
  return guarded([&] {
    ReserveOneMore(m_arDllLoader);
    ReserveOneMore(m_arManufactureArray);
    // Room to keep the controller should it refuse Initialize: made before the
    // plug-in knows it, so keeping a refused controller can never fail.
    if (m_refused.capacity() < m_arManufactureArray.size() + 1) m_refused.reserve(m_arManufactureArray.capacity());
    m_arDllLoader.push_back(std::move(loader));
    m_arManufactureArray.push_back(std::move(controller));
    return S_OK;
  });
}

// Identifiers are handed out in ascending order, so none in the map is above the
// last one until the counter wraps round; only from then on can the next number
// be taken, and only then is the map searched.
ULONG CVTSPEnumDevice::NextId(const DeviceMap& map, ULONG& last, bool& wrapped) {
  auto taken = [&map](ULONG id) {
    for (const DeviceEntry& e : map)
      if (e.id == id) return true;
    return false;
  };
  do {
    if (++last == 0) wrapped = true;
  } while (wrapped && taken(last));
  return last;
}

namespace {

constexpr CVTSPEnumDevice::DeviceTraces kStartupDevice = {
    "InitializeDeviceArray()", "CoCreateInstance() : failed", "pUnknown->QueryInterface() : failed",
    "pDevice->DeviceInitialize() : failed"};
constexpr CVTSPEnumDevice::DeviceTraces kStartupVirtualDevice = {
    "InitializeDeviceArray()", "CoCreateInstance() : failed", "pUnknown->QueryInterface() : failed",
    "pVirtualDevice->DeviceInitialize() : failed"};

}  // namespace

HRESULT CVTSPEnumDevice::AddDeviceObject(CDeviceContext* context, bool virtualDevice, const DeviceTraces& traces,
                                         ULONG* id) {
  VT_TRACE_AS(traces.method);
  CAutoCriticalSection lock(&m_lock);
  com_ptr<IUnknown> unknown;
  HRESULT hr = CoCreateInstance(CLSID_VTSPDevice, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, unknown.put_void());
  if (FAILED(hr) || !unknown) return VT_TRACED(SUCCEEDED(hr) ? E_FAIL : hr, traces.create);
  com_ptr<IVTSPDevice> device;
  hr = unknown->QueryInterface(IID_IVTSPDevice, device.put_void());
  if (FAILED(hr) || !device) return VT_TRACED(SUCCEEDED(hr) ? E_NOINTERFACE : hr, traces.query);
  DeviceMap& map = virtualDevice ? m_virtualDevices : m_devices;
  return guarded([&] {
    ReserveOneMore(map);
    const ULONG newId = virtualDevice ? NextId(map, m_lastVirtualId, m_virtualIdsWrapped)
                                      : NextId(map, m_lastDeviceId, m_deviceIdsWrapped);
    const HRESULT init = device->DeviceInitialize(newId, reinterpret_cast<ULONG*>(context));
    VT_TRACED(init, traces.initialize);
    map.push_back({newId, std::move(device)});
    if (id != nullptr) *id = newId;
    return S_OK;
  });
}

HRESULT CVTSPEnumDevice::InitializeDeviceArray() {
  CAutoCriticalSection lock(&m_lock);
  const VtPluginCallbacks table{sizeof(VtPluginCallbacks), &CVTSPEnumDevice::OnInnerStatusNotify,
                                &CVTSPEnumDevice::OnInnerErrorStatusNotify, m_relay.get(), m_relay.get()};
  for (std::size_t i = 0; i < m_arManufactureArray.size();) {
    CServiceProviderCtrl* controller = m_arManufactureArray[i].get();
    const HRESULT hr = controller->Initialize(static_cast<DWORD>(i), &table);
    if (FAILED(hr)) {
      const HRESULT kept = guarded([&] {
        m_refused.push_back(std::move(m_arManufactureArray[i]));
        return S_OK;
      });
      if (FAILED(kept)) (void)m_arManufactureArray[i].release();  // still known to the plug-in: never freed
      m_arManufactureArray.erase(m_arManufactureArray.begin() + static_cast<std::ptrdiff_t>(i));
      VT_TRACED(hr, "m_arManufactureArray[i]->Initialize() : failed");
      continue;  // with the controller that moved into position i
    }
    for (int j = 0; j < controller->GetCount(); ++j) {
      CDeviceContext* context = controller->FindDevice(static_cast<DWORD>(j), false);
      if (context == nullptr) continue;
      AddDeviceObject(context, false, kStartupDevice, nullptr);
    }
    if (CDeviceContext* internal = controller->GetInternalDevice())
      AddDeviceObject(internal, true, kStartupVirtualDevice, nullptr);
    ++i;
  }
  return S_OK;
}

// ---- IVTSPEnumDevice ---------------------------------------------------------------------

HRESULT CVTSPEnumDevice::GetCurrentDevice(IVTSPDevice** ppObject) {
  CAutoCriticalSection lock(&m_lock);
  if (m_devices.empty()) {
    *ppObject = nullptr;
    VT_TRACE_LINE("1 : E_NOINTERFACE");
    return E_NOINTERFACE;
  }
  const LONG last = static_cast<LONG>(m_devices.size() - 1);
  if (m_cursor > last || m_cursor < 0) {
    m_cursor = m_cursor < 0 ? 0 : last;
    return VT_FAIL(E_NOMORE_DEVICE);  // the out-pointer is left as it was
  }
  const DeviceEntry& entry = m_devices[static_cast<std::size_t>(m_cursor)];
  if (!entry.device) {
    *ppObject = nullptr;
    VT_TRACE_LINE("2 : E_NOINTERFACE");
    return E_NOINTERFACE;
  }
  return VT_TRACED(entry.device->QueryInterface(IID_IVTSPDevice, reinterpret_cast<void**>(ppObject)),
                   "pUnknown->QueryInterface() : failed");
}

HRESULT CVTSPEnumDevice::Next(IVTSPDevice** ppObject) noexcept {
  VT_RETURN_IF(ppObject == nullptr, E_POINTER);
  CAutoCriticalSection lock(&m_lock);
  VT_RETURN_IF_FAILED_MSG(GetCurrentDevice(ppObject), "GetCurrentDevice() : failed");
  Skip(1);
  return S_OK;
}

HRESULT CVTSPEnumDevice::Current(IVTSPDevice** ppObject) noexcept {
  VT_RETURN_IF(ppObject == nullptr, E_POINTER);
  CAutoCriticalSection lock(&m_lock);
  return VT_TRACED(GetCurrentDevice(ppObject), "GetCurrentDevice() : failed");
}

HRESULT CVTSPEnumDevice::Skip(LONG celt) noexcept {
  CAutoCriticalSection lock(&m_lock);
  // No bounds check (the next fetch clamps); the sum wraps instead of overflowing.
  m_cursor = static_cast<LONG>(static_cast<uint32_t>(m_cursor) + static_cast<uint32_t>(celt));
  return S_OK;
}

HRESULT CVTSPEnumDevice::Reset() noexcept {
  CAutoCriticalSection lock(&m_lock);
  m_cursor = 0;
  return S_OK;
}

HRESULT CVTSPEnumDevice::get_DeviceCount(ULONG* pVal) noexcept {
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  CAutoCriticalSection lock(&m_lock);
  *pVal = static_cast<ULONG>(m_devices.size());
  return S_OK;
}

com_ptr<IVTSPDevice> CVTSPEnumDevice::FindDevice(ULONG id) {
  CAutoCriticalSection lock(&m_lock);
  const DeviceMap& map =
      (id < kFirstVirtualId || m_lastDeviceId >= kFirstVirtualId) ? m_devices : m_virtualDevices;
  for (const DeviceEntry& e : map)
    if (e.id == id) return e.device;
  return nullptr;
}

HRESULT CVTSPEnumDevice::GetDevice(ULONG DeviceId, IUnknown** ppObject) noexcept {
  VT_RETURN_IF(ppObject == nullptr, E_POINTER);
  *ppObject = nullptr;
  CAutoCriticalSection lock(&m_lock);
  const bool ordinary = DeviceId < kFirstVirtualId || m_lastDeviceId >= kFirstVirtualId;
  com_ptr<IVTSPDevice> device = FindDevice(DeviceId);
  if (!device) return E_NOINTERFACE;
  const HRESULT hr = device->QueryInterface(IID_IVTSPDevice, reinterpret_cast<void**>(ppObject));
  return ordinary ? VT_TRACED(hr, "pUnknown->QueryInterface() : failed") : hr;
}

namespace vt::core {

HRESULT CreateEnumDevice(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  return vt::com::create_aggregate_only<CVTSPEnumDevice>(outer, riid, ppv);
}

}  // namespace vt::core
