#include "plugins/plugin_controller.h"

#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>

#include "foundation/trace.h"
#include "foundation/vector_room.h"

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

// Every context made by CDeviceContext::Create and not yet destroyed.
std::mutex g_liveMutex;
std::unordered_set<const CDeviceContext*>& LiveContexts() {
  static auto* live = new std::unordered_set<const CDeviceContext*>();  // outlives every static destructor
  return *live;
}

// Calls through device contexts in progress on this thread.
thread_local unsigned t_callsOnThread = 0;

}  // namespace

namespace vt::plugin::testing {
void FailContextAllocation(int after) { g_contextFault.store(after); }
void FailArrayGrowth(int after) { g_arrayFault.store(after); }
}  // namespace vt::plugin::testing

// ---- CServiceProviderCtrl ------------------------------------------------------------

CServiceProviderCtrl::CServiceProviderCtrl(CServiceProviderDllLoader* loader) : m_loader(loader) {}

CServiceProviderCtrl::~CServiceProviderCtrl() { ReleaseContexts(); }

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

  m_pluginIndex = pluginIndex;
  if (callbacks != nullptr)
    m_callbacks = *callbacks;
  else
    m_callbacks = VtPluginCallbacks{};

  VTSP_INIT_RECORD init{};
  init.dwSize = VTSP_INIT_RECORD_SIZE;
  init.pfnStatus = &CServiceProviderCtrl::StatusRelay;
  init.pfnError = &CServiceProviderCtrl::ErrorRelay;
  init.pStatusContext = this;
  init.pErrorContext = this;
  HRESULT hr = m_loader->Initialize(&init);
  if (FAILED(hr)) {
    TraceError("CServiceProviderCtrl::Initialize : Initialize Error 0x%08x", static_cast<unsigned>(hr));
    return hr;
  }

  uint32_t reserved = 0;
  hr = m_loader->PrepareDeviceEnumration(&reserved);
  if (FAILED(hr)) {
    TraceError("CServiceProviderCtrl::Initialize : PrepareDeviceEnumration Error 0x%08x", static_cast<unsigned>(hr));
    return hr;
  }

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
    if (context == nullptr) {
      TraceError("CServiceProviderCtrl::Initialize : E_MEMORY_ALLOCATE_ERROR");
      return E_MEMORY_ALLOCATE_ERROR;
    }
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
    if (!kept) {
      TraceError("CServiceProviderCtrl::Initialize : E_MEMORY_ALLOCATE_ERROR");
      return E_MEMORY_ALLOCATE_ERROR;
    }
    m_internalDevice = context;
  }
  return S_OK;
}

HRESULT CServiceProviderCtrl::AddDevice(DWORD innerHandle) {
  VTSP_DEVICE_INFO record;
  std::memset(&record, 0, sizeof record);
  const HRESULT hr = m_loader->GetDeviceInfo(static_cast<uint32_t>(innerHandle), &record);
  if (FAILED(hr)) {
    TraceError("CServiceProviderCtrl::AddDevice : GetDeviceInfo Error 0x%08x", static_cast<unsigned>(hr));
    return hr;
  }
  CDeviceContext* context = MakeContext(record);
  if (context == nullptr || !Append(context)) {
    TraceError("CServiceProviderCtrl::AddDevice : E_MEMORY_ALLOCATE_ERROR");
    return E_MEMORY_ALLOCATE_ERROR;
  }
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

HRESULT CServiceProviderCtrl::SetProgressSink(CProgressSink sink) {
  std::lock_guard<std::mutex> guard(m_sinkMutex);
  m_progressSink = sink;
  return S_OK;
}

void CServiceProviderCtrl::Terminate() {
  // No call through a context may run into the plug-in once it is shut down.
  for (CDeviceContext* context : m_made) context->Detach();
  m_internalDevice = nullptr;
  m_loader->Terminate();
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
  auto* self = static_cast<CServiceProviderCtrl*>(context);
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
  auto* self = static_cast<CServiceProviderCtrl*>(context);
  if (self == nullptr || self->m_callbacks.pfnError == nullptr) return 0;
  try {
    self->m_callbacks.pfnError(self->m_callbacks.pErrorContext, self->m_pluginIndex, code, innerHandle, parameter);
  } catch (...) {
  }
  return 0;
}

VTSP_RESULT VTSP_CALL CServiceProviderCtrl::ProgressRelay(uint64_t value, uint64_t limit, void* context) {
  auto* self = static_cast<CServiceProviderCtrl*>(context);
  if (self == nullptr) return VTSP_PROGRESS_CONTINUE;
  CProgressSink sink;
  {
    std::lock_guard<std::mutex> guard(self->m_sinkMutex);
    sink = self->m_progressSink;
  }
  if (!sink) return VTSP_PROGRESS_CONTINUE;

  HRESULT hr = E_FAIL;
  try {
    hr = sink.OnProgressNotify(value, limit);
  } catch (...) {
  }
  const bool stop = FAILED(hr);
  if (stop || value == limit) {
    // Forget the sink, unless a later conversion has replaced it meanwhile.
    std::lock_guard<std::mutex> guard(self->m_sinkMutex);
    if (self->m_progressSink == sink) self->m_progressSink = CProgressSink();
  }
  return stop ? VTSP_PROGRESS_STOP : VTSP_PROGRESS_CONTINUE;
}

// ---- CDeviceContext ------------------------------------------------------------------

CDeviceContext::CDeviceContext(CServiceProviderCtrl* controller, const VTSP_DEVICE_INFO& record)
    : m_controller(controller), m_record(record), m_innerHandle(record.dwInnerHandle) {}

CDeviceContext* CDeviceContext::Create(CServiceProviderCtrl* controller, const VTSP_DEVICE_INFO& record) {
  auto* context = new (std::nothrow) CDeviceContext(controller, record);
  if (context == nullptr) return nullptr;
  try {
    std::lock_guard<std::mutex> guard(g_liveMutex);
    LiveContexts().insert(context);
  } catch (...) {  // std::bad_alloc
    delete context;
    return nullptr;
  }
  return context;
}

void CDeviceContext::Destroy() {
  {
    std::lock_guard<std::mutex> guard(g_liveMutex);
    LiveContexts().erase(this);
  }
  delete this;
}

CDeviceContext* CDeviceContext::AcquireLive(const void* candidate) {
  if (candidate == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(g_liveMutex);
  const auto& live = LiveContexts();
  auto it = live.find(static_cast<const CDeviceContext*>(candidate));
  if (it == live.end()) return nullptr;
  auto* context = const_cast<CDeviceContext*>(*it);
  // A context whose last reference has just gone is about to be destroyed: it is
  // not brought back.
  ULONG refs = context->m_refs.load(std::memory_order_relaxed);
  do {
    if (refs == 0) return nullptr;
  } while (!context->m_refs.compare_exchange_weak(refs, refs + 1, std::memory_order_acq_rel));
  return context;
}

unsigned CDeviceContext::CallsOnThisThread() { return t_callsOnThread; }

CDeviceContext::CallHold::CallHold(const CDeviceContext& context) : m_context(context) {
  // Counted before the controller is read, and Detach clears the controller before
  // it reads the count: either this call sees no controller, or Detach sees the call.
  m_context.m_calls.fetch_add(1, std::memory_order_seq_cst);
  ++t_callsOnThread;
  m_controller = m_context.m_controller.load(std::memory_order_seq_cst);
}

CDeviceContext::CallHold::~CallHold() {
  --t_callsOnThread;
  if (m_context.m_calls.fetch_sub(1, std::memory_order_seq_cst) == 1) m_context.m_calls.notify_all();
}

void CDeviceContext::Detach() {
  m_controller.store(nullptr, std::memory_order_seq_cst);
  for (unsigned calls = m_calls.load(std::memory_order_seq_cst); calls != 0;
       calls = m_calls.load(std::memory_order_seq_cst))
    m_calls.wait(calls, std::memory_order_seq_cst);
}

DWORD CDeviceContext::GetVersionSub() const {
  VTSP_DEVICE_INFO record;
  std::memset(&record, 0, sizeof record);
  record.dwSize = VTSP_DEVICE_INFO_SIZE;
  if (FAILED(GetDeviceInfo(&record))) return 0;
  return record.dwVersionSub;
}

DWORD CDeviceContext::GetSupportFunction() const {
  VTSP_DEVICE_INFO record;
  std::memset(&record, 0, sizeof record);
  if (FAILED(GetDeviceInfo(&record))) return 0;
  return record.dwSupport;
}

HRESULT CDeviceContext::FD_ConvertFile(DWORD file, LPCWSTR newFileName, DWORD newAudioFormat, DWORD failIfExists,
                                       CProgressSink progress) const {
  CallHold hold(*this);  // the controller stays while its progress sink is in use
  CServiceProviderCtrl* controller = hold.Controller();
  if (controller == nullptr || !progress)
    return FD_ConvertFile(file, newFileName, newAudioFormat, failIfExists, nullptr, nullptr);
  controller->SetProgressSink(progress);
  return FD_ConvertFile(file, newFileName, newAudioFormat, failIfExists, &CServiceProviderCtrl::ProgressRelay,
                        static_cast<void*>(controller));
}

HRESULT CDeviceContext::FD_ConvertFileAndSeparateVerbal(DWORD file, LPCWSTR dictationFileName,
                                                        LPCWSTR verbalCommentFileName, DWORD newAudioFormat,
                                                        DWORD failIfExists, CProgressSink progress) const {
  CallHold hold(*this);
  CServiceProviderCtrl* controller = hold.Controller();
  if (controller == nullptr || !progress)
    return FD_ConvertFileAndSeparateVerbal(file, dictationFileName, verbalCommentFileName, newAudioFormat,
                                           failIfExists, nullptr, nullptr);
  controller->SetProgressSink(progress);
  return FD_ConvertFileAndSeparateVerbal(file, dictationFileName, verbalCommentFileName, newAudioFormat, failIfExists,
                                         &CServiceProviderCtrl::ProgressRelay, static_cast<void*>(controller));
}
