/*
 * Tracks which device contexts are alive, so that an untyped pointer becomes a counted reference
 * only while its object exists. Create enters a new object in a mutex-guarded set, AcquireLive
 * looks a pointer up there and raises its count, and Destroy removes the object before freeing it.
 * Detach clears the controller pointer and waits for the call count to reach zero. The remaining
 * methods build on GetDeviceInfo and on the callback forms of the file conversions.
 */
#include "plugins/device_context.h"

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "plugins/plugin_controller.h"

namespace {

// Every context made by CDeviceContext::Create and not yet destroyed.
std::mutex g_liveMutex;
// Callers hold g_liveMutex for as long as they use the returned set.
std::unordered_set<const CDeviceContext*>& LiveContexts() {
  static auto* live = new std::unordered_set<const CDeviceContext*>();  // outlives every static destructor
  return *live;
}

}  // namespace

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
    // An object that could not be registered would be invisible to AcquireLive, so creation fails
    // as a whole.
    delete context;
    return nullptr;
  }
  return context;
}

void CDeviceContext::Destroy() {
  {
    // The inner block releases the mutex before the delete, so the destructor runs without it.
    std::lock_guard<std::mutex> guard(g_liveMutex);
    LiveContexts().erase(this);
  }
  delete this;
}

CDeviceContext* CDeviceContext::AcquireLive(const void* candidate) {
  if (candidate == nullptr) return nullptr;
  // The candidate is compared by address only and not dereferenced until found. Holding the lock
  // through the increment keeps Destroy from freeing the object in between.
  std::lock_guard<std::mutex> guard(g_liveMutex);
  const auto& live = LiveContexts();
  auto it = live.find(static_cast<const CDeviceContext*>(candidate));
  if (it == live.end()) return nullptr;
  auto* context = const_cast<CDeviceContext*>(*it);
  // A context whose last reference has just gone is about to be destroyed: it is
  // not brought back.
  ULONG refs = context->m_refs.load(std::memory_order_relaxed);
  // A failed exchange reloads refs, so the zero test is repeated against the current count.
  do {
    if (refs == 0) return nullptr;
  } while (!context->m_refs.compare_exchange_weak(refs, refs + 1, std::memory_order_acq_rel));
  return context;
}

unsigned CDeviceContext::CallsOnThisThread() { return t_callsOnThread; }

void CDeviceContext::Detach() {
  // The pointer is cleared before the count is first read. Each wait ends when the count changes,
  // perhaps only from 2 to 1, hence the loop.
  m_controller.store(nullptr, std::memory_order_seq_cst);
  for (unsigned calls = m_calls.load(std::memory_order_seq_cst); calls != 0;
       calls = m_calls.load(std::memory_order_seq_cst))
    m_calls.wait(calls, std::memory_order_seq_cst);
}

DWORD CDeviceContext::GetVersionSub() const {
  VTSP_DEVICE_INFO record;
  std::memset(&record, 0, sizeof record);
  record.dwSize = VTSP_DEVICE_INFO_SIZE;
  // A failed query also yields 0, which callers cannot tell from a reported 0.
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
  if (!progress) return FD_ConvertFile(file, newFileName, newAudioFormat, failIfExists, nullptr, nullptr);
  // Owns the sink on this stack frame, so its context is valid only until the conversion call
  // returns.
  CServiceProviderCtrl::ProgressCall call(std::move(progress));
  if (call.Context() == nullptr) return E_OUTOFMEMORY;
  return FD_ConvertFile(file, newFileName, newAudioFormat, failIfExists, &CServiceProviderCtrl::ProgressRelay,
                        call.Context());
}

HRESULT CDeviceContext::FD_ConvertFileAndSeparateVerbal(DWORD file, LPCWSTR dictationFileName,
                                                        LPCWSTR verbalCommentFileName, DWORD newAudioFormat,
                                                        DWORD failIfExists, CProgressSink progress) const {
  if (!progress)
    return FD_ConvertFileAndSeparateVerbal(file, dictationFileName, verbalCommentFileName, newAudioFormat,
                                           failIfExists, nullptr, nullptr);
  CServiceProviderCtrl::ProgressCall call(std::move(progress));
  // Checked before the conversion starts, so running out of memory here leaves no files half
  // written.
  if (call.Context() == nullptr) return E_OUTOFMEMORY;
  return FD_ConvertFileAndSeparateVerbal(file, dictationFileName, verbalCommentFileName, newAudioFormat, failIfExists,
                                         &CServiceProviderCtrl::ProgressRelay, call.Context());
}
