#include "plugins/plugin_controller.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "foundation/trace_return.h"
#include "foundation/vector_room.h"

VT_TRACE_CLASS("CServiceProviderCtrl", "");

namespace {

std::atomic<int> g_contextFault{-1};
std::atomic<int> g_arrayFault{-1};

// True when the injected fault of this kind is due now.
bool FaultDue(std::atomic<int>& fault) {
  int n = fault.load();
  while (n >= 0) {
    if (fault.compare_exchange_weak(n, n - 1)) return n == 0;
  }
  return false;
}

// The armed relay tokens and their controllers. A token is never used twice, so a
// report from a plug-in that outlived its controller finds nothing, even when a
// new controller lives at the old one's address.
std::mutex g_relayMutex;
std::condition_variable g_relayDone;  // a report left (with g_relayMutex)
uintptr_t g_lastRelayToken = 0;       // with g_relayMutex
std::unordered_map<uintptr_t, CServiceProviderCtrl*>& ArmedRelays() {
  static auto* armed = new std::unordered_map<uintptr_t, CServiceProviderCtrl*>();  // outlives every static destructor
  return *armed;
}

}  // namespace

// One report of the plug-in in progress: it holds the controller of an armed
// token until it ends. Disarming waits for every report in progress, except those
// running on the disarming thread itself: these are cut from their controller.
class CServiceProviderCtrl::RelayCall {
 public:
  explicit RelayCall(void* context) : m_outer(t_innermost) {
    std::lock_guard<std::mutex> guard(g_relayMutex);
    const auto& armed = ArmedRelays();
    const auto it = armed.find(reinterpret_cast<uintptr_t>(context));
    if (it == armed.end()) return;
    m_controller = it->second;
    ++m_controller->m_relayCalls;
    t_innermost = this;
  }
  ~RelayCall() {
    if (t_innermost != this) return;  // never counted
    t_innermost = m_outer;
    if (m_controller == nullptr) return;  // cut off by its own thread's DisarmRelays
    std::lock_guard<std::mutex> guard(g_relayMutex);
    --m_controller->m_relayCalls;
    g_relayDone.notify_all();
  }
  RelayCall(const RelayCall&) = delete;
  RelayCall& operator=(const RelayCall&) = delete;

  // The controller, or null when the report is dropped (or its controller has
  // been disarmed by this very thread meanwhile; only this thread changes it).
  CServiceProviderCtrl* Controller() const { return m_controller; }

  // With g_relayMutex held: cuts this thread's reports from the controller.
  static void CutOnThisThread(CServiceProviderCtrl* controller) {
    for (RelayCall* call = t_innermost; call != nullptr; call = call->m_outer) {
      if (call->m_controller != controller) continue;
      call->m_controller = nullptr;
      --controller->m_relayCalls;
    }
  }

 private:
  static thread_local RelayCall* t_innermost;
  CServiceProviderCtrl* m_controller = nullptr;
  RelayCall* const m_outer;
};

thread_local CServiceProviderCtrl::RelayCall* CServiceProviderCtrl::RelayCall::t_innermost = nullptr;

bool CServiceProviderCtrl::ArmRelays() {
  DisarmRelays();
  std::lock_guard<std::mutex> guard(g_relayMutex);
  try {
    ArmedRelays().emplace(++g_lastRelayToken, this);
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_relayToken.store(g_lastRelayToken, std::memory_order_release);
  return true;
}

void CServiceProviderCtrl::DisarmRelays() {
  const uintptr_t token = m_relayToken.exchange(0, std::memory_order_acq_rel);
  if (token == 0) return;
  std::unique_lock<std::mutex> lock(g_relayMutex);
  ArmedRelays().erase(token);
  RelayCall::CutOnThisThread(this);
  g_relayDone.wait(lock, [this] { return m_relayCalls == 0; });
}

namespace vt::plugin::testing {
void FailContextAllocation(int after) { g_contextFault.store(after); }
void FailArrayGrowth(int after) { g_arrayFault.store(after); }
}  // namespace vt::plugin::testing

// ---- CServiceProviderCtrl ------------------------------------------------------------

CServiceProviderCtrl::CServiceProviderCtrl(CServiceProviderDllLoader* loader) : m_loader(loader) {}

CServiceProviderCtrl::~CServiceProviderCtrl() {
  DisarmRelays();
  ReleaseContexts();
}

CDeviceContext* CServiceProviderCtrl::MakeContext(const VTSP_DEVICE_INFO& record) {
  if (FaultDue(g_contextFault)) return nullptr;
  return CDeviceContext::Create(this, record);
}

bool CServiceProviderCtrl::Append(CDeviceContext* context) {
  try {
    if (FaultDue(g_arrayFault)) throw std::bad_alloc();
    vt::ReserveOneMore(m_handles);
    vt::ReserveOneMore(m_contexts);
    vt::ReserveOneMore(m_made);
  } catch (const std::bad_alloc&) {
    context->Release();
    return false;
  }
  m_handles.push_back(context->GetInnerHandle());
  m_contexts.push_back(context);
  m_made.push_back(context);
  m_count = static_cast<int>(m_contexts.size());
  return true;
}

HRESULT CServiceProviderCtrl::Initialize(DWORD pluginIndex, const VtPluginCallbacks* callbacks) {
  if (m_callbacks.pfnStatus != nullptr || m_callbacks.pfnError != nullptr) m_loader->Terminate();
  // Reports of an earlier registration are no longer relayed, and none is in
  // progress while the callbacks change.
  DisarmRelays();

  m_pluginIndex = pluginIndex;
  if (callbacks != nullptr)
    m_callbacks = *callbacks;
  else
    m_callbacks = VtPluginCallbacks{};
  VT_RETURN_IF(!ArmRelays(), E_MEMORY_ALLOCATE_ERROR);

  VTSP_INIT_RECORD init{};
  init.dwSize = VTSP_INIT_RECORD_SIZE;
  init.pfnStatus = &CServiceProviderCtrl::StatusRelay;
  init.pfnError = &CServiceProviderCtrl::ErrorRelay;
  init.pStatusContext = RelayContext();
  init.pErrorContext = RelayContext();
  VT_RETURN_IF_FAILED_MSG(m_loader->Initialize(&init), ": Initialize Error");

  uint32_t reserved = 0;
  VT_RETURN_IF_FAILED_MSG(m_loader->PrepareDeviceEnumration(&reserved), ": PrepareDeviceEnumration Error");

  m_handles.clear();
  m_handles.shrink_to_fit();
  m_contexts.clear();
  m_contexts.shrink_to_fit();
  m_count = 0;

  VTSP_DEVICE_INFO record;
  for (;;) {
    std::memset(&record, 0, sizeof record);
    if (FAILED(m_loader->EnumDeviceInfo(&record))) break;
    CDeviceContext* context = MakeContext(record);
    VT_RETURN_IF(context == nullptr, E_MEMORY_ALLOCATE_ERROR);
    Append(context);  // a context that cannot be listed is dropped
  }

  std::memset(&record, 0, sizeof record);
  if (SUCCEEDED(m_loader->GetInternalDeviceInfo(&record))) {
    CDeviceContext* context = MakeContext(record);
    bool kept = false;
    if (context != nullptr) {
      try {
        m_made.push_back(context);
        kept = true;
      } catch (const std::bad_alloc&) {
        context->Release();
      }
    }
    VT_RETURN_IF(!kept, E_MEMORY_ALLOCATE_ERROR);
    m_internalDevice = context;
  }
  return S_OK;
}

HRESULT CServiceProviderCtrl::AddDevice(DWORD innerHandle) {
  VTSP_DEVICE_INFO record;
  std::memset(&record, 0, sizeof record);
  const HRESULT hr = m_loader->GetDeviceInfo(static_cast<uint32_t>(innerHandle), &record);
  VT_RETURN_IF_FAILED_MSG(hr, ": GetDeviceInfo Error");
  CDeviceContext* context = MakeContext(record);
  VT_RETURN_IF(context == nullptr || !Append(context), E_MEMORY_ALLOCATE_ERROR);
  return hr;
}

CDeviceContext* CServiceProviderCtrl::FindDevice(DWORD key, bool byHandle) const {
  if (byHandle) {
    for (int i = 0; i < m_count; ++i)
      if (m_handles[i] == key) return m_contexts[i];
    return nullptr;
  }
  const LONG index = static_cast<LONG>(key);
  if (index < 0 || index >= m_count) return nullptr;
  return m_contexts[index];
}

HRESULT CServiceProviderCtrl::RemoveDevice(DWORD innerHandle) {
  for (int i = 0; i < m_count; ++i) {
    if (m_handles[i] != innerHandle) continue;
    m_handles.erase(m_handles.begin() + i);
    m_contexts.erase(m_contexts.begin() + i);
    m_count = static_cast<int>(m_contexts.size());
    break;
  }
  return S_OK;
}

void CServiceProviderCtrl::Terminate() {
  // No call through a context may run into the plug-in once it is shut down.
  for (CDeviceContext* context : m_made) context->Detach();
  m_internalDevice = nullptr;
  m_loader->Terminate();
  // A report the plug-in sends from now on (from a thread its VTSP_Terminate did
  // not wait for, or through callbacks it kept) is dropped.
  DisarmRelays();
  m_handles.clear();
  m_handles.shrink_to_fit();
  m_contexts.clear();
  m_contexts.shrink_to_fit();
  m_count = 0;
  ReleaseContexts();
}

void CServiceProviderCtrl::ReleaseContexts() {
  for (CDeviceContext* context : m_made) {
    context->Detach();
    context->Release();
  }
  m_made.clear();
  m_internalDevice = nullptr;
}

VTSP_RESULT VTSP_CALL CServiceProviderCtrl::StatusRelay(void* context, uint32_t code, uint32_t innerHandle,
                                                       uint32_t parameter, uint64_t text) {
  RelayCall call(context);
  const CServiceProviderCtrl* self = call.Controller();
  if (self == nullptr || self->m_callbacks.pfnStatus == nullptr) return 0;
  try {
    self->m_callbacks.pfnStatus(self->m_callbacks.pStatusContext, self->m_pluginIndex, code, innerHandle, parameter,
                                text);
  } catch (...) {
    // Nothing may unwind into the plug-in's frames.
  }
  return 0;
}

VTSP_RESULT VTSP_CALL CServiceProviderCtrl::ErrorRelay(void* context, uint32_t code, uint32_t innerHandle,
                                                      uint32_t parameter) {
  RelayCall call(context);
  const CServiceProviderCtrl* self = call.Controller();
  if (self == nullptr || self->m_callbacks.pfnError == nullptr) return 0;
  try {
    self->m_callbacks.pfnError(self->m_callbacks.pErrorContext, self->m_pluginIndex, code, innerHandle, parameter);
  } catch (...) {
  }
  return 0;
}

namespace {

// The conversions in progress with a sink: token -> the sink of that call.
struct ProgressState {
  std::mutex mutex;
  CProgressSink sink;  // null once forgotten
};
struct ProgressTable {
  std::mutex mutex;
  uintptr_t next = 1;
  std::map<uintptr_t, std::shared_ptr<ProgressState>> calls;
};
ProgressTable& Progresses() {
  static auto* table = new ProgressTable;  // lives as long as plug-in threads may report
  return *table;
}

}  // namespace

CServiceProviderCtrl::ProgressCall::ProgressCall(CProgressSink sink) {
  try {
    auto state = std::make_shared<ProgressState>();
    state->sink = std::move(sink);
    ProgressTable& table = Progresses();
    std::lock_guard<std::mutex> guard(table.mutex);
    m_token = table.next++;
    table.calls.emplace(m_token, std::move(state));
  } catch (...) {
    m_token = 0;
  }
}

CServiceProviderCtrl::ProgressCall::~ProgressCall() {
  if (m_token == 0) return;
  std::shared_ptr<ProgressState> state;  // released outside the table's lock
  ProgressTable& table = Progresses();
  std::lock_guard<std::mutex> guard(table.mutex);
  auto it = table.calls.find(m_token);
  if (it != table.calls.end()) {
    state = std::move(it->second);
    table.calls.erase(it);
  }
}

VTSP_RESULT VTSP_CALL CServiceProviderCtrl::ProgressRelay(uint64_t value, uint64_t limit, void* context) {
  std::shared_ptr<ProgressState> state;
  {
    ProgressTable& table = Progresses();
    std::lock_guard<std::mutex> guard(table.mutex);
    auto it = table.calls.find(reinterpret_cast<uintptr_t>(context));
    if (it != table.calls.end()) state = it->second;
  }
  if (!state) return VTSP_PROGRESS_CONTINUE;
  CProgressSink sink;  // a reference of its own while the client is called
  {
    std::lock_guard<std::mutex> guard(state->mutex);
    sink = state->sink;
  }
  if (!sink) return VTSP_PROGRESS_CONTINUE;

  HRESULT hr = E_FAIL;
  try {
    hr = sink.OnProgressNotify(value, limit);
  } catch (...) {
  }
  const bool stop = FAILED(hr);
  if (stop || value == limit) {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->sink = CProgressSink();  // no further report reaches the client
  }
  return stop ? VTSP_PROGRESS_STOP : VTSP_PROGRESS_CONTINUE;
}
