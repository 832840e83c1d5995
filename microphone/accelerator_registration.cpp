/*
 * Fans a device's single accelerator callback out to several client sinks. Of finds or makes the
 * registration for a device context, Add attaches a sink and sets the plug-in callback if none is
 * accepted yet, and Remove undoes this and waits for running deliveries. An event enters at
 * OnAcceleratorNotify, which turns the context number into a registration, and passes through
 * Notify to each sink's Deliver. The global maps hold weak references; a registration and its
 * attached sinks keep each other alive until Detach breaks that cycle.
 */
#include "microphone/accelerator_registration.h"

#include <map>
#include <new>

#include "foundation/trace.h"
#include "plugins/include/vtsp_plugin.h"
#include "plugins/plugin_controller.h"

namespace vt::microphone {
namespace {

// The live registrations: by device context (what Of looks up) and by the number
// the plug-in holds as callback context (what an event looks up).
struct Entry {
  std::weak_ptr<AcceleratorRegistration> registration;
  uintptr_t id;
};
std::mutex g_mutex;
std::map<const CDeviceContext*, Entry> g_byContext;
std::map<uintptr_t, std::weak_ptr<AcceleratorRegistration>> g_byId;
uintptr_t g_nextId = 1;

// The deliveries this thread is running, innermost first (nested ones when a sink's
// call leads to another event): a sink's own thread never waits for itself. The
// entries live on the delivering frames' stacks.
struct Delivery {
  const AcceleratorSink* sink;
  const Delivery* outer;
};
thread_local const Delivery* t_delivering = nullptr;

// Counts nested deliveries too: if a sink's notification leads to a second event for the same sink
// on this thread, the result is 2.
unsigned DeliveringOnThisThread(const AcceleratorSink* sink) {
  unsigned n = 0;
  for (const Delivery* d = t_delivering; d != nullptr; d = d->outer) n += d->sink == sink ? 1 : 0;
  return n;
}

}  // namespace

// ---- one object's sink -------------------------------------------------------------------

std::shared_ptr<AcceleratorRegistration> AcceleratorSink::Registration() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_registration;
}

bool AcceleratorSink::Attach(IVTSPAcceleratorNotification* sink, std::shared_ptr<AcceleratorRegistration> registration) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_sink) return false;
  m_sink = com_ptr<IVTSPAcceleratorNotification>(sink);
  m_registration = std::move(registration);
  return true;
}

com_ptr<IVTSPAcceleratorNotification> AcceleratorSink::Detach() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_registration.reset();
  return std::exchange(m_sink, nullptr);
}

void AcceleratorSink::WaitForDeliveries() {
  const unsigned own = DeliveringOnThisThread(this);
  std::unique_lock<std::mutex> lock(m_mutex);
  // Waiting for zero would hang a sink that removes itself from inside its own notification. With
  // that delivery and one on another thread running, m_delivering is 2 and own is 1, so the wait
  // ends when the other one returns.
  m_idle.Wait(lock, [&] { return m_delivering <= own; });
}

HRESULT AcceleratorSink::Deliver(USHORT param1, ULONG param2, ULONG param3) noexcept {
  com_ptr<IVTSPAcceleratorNotification> sink;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_sink) return S_OK;
    sink = m_sink;
    // Counted under the same lock as the check of m_sink: a Detach that comes later is followed by
    // a wait that sees this delivery, and one that came earlier leaves no sink to call.
    ++m_delivering;
  }
  const Delivery delivery{this, t_delivering};
  t_delivering = &delivery;
  const HRESULT hr = sink->OnAcceleratorNotify(param1, param2, param3);
  t_delivering = delivery.outer;
  if (FAILED(hr))
    TraceError("%s::AcceleratorNotifyJob() m_pSPAcceleratorNotification->OnAcceleratorNotify() : failed 0x%08x",
               m_className, static_cast<unsigned>(hr));
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_delivering;
  }
  m_idle.NotifyAll();
  return hr;
}

// ---- the device's registration -----------------------------------------------------------

AcceleratorRegistration::AcceleratorRegistration(CDeviceContext* context, uintptr_t id)
    : m_context(context), m_id(id) {
  m_context->AddRef();
}

AcceleratorRegistration::~AcceleratorRegistration() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // If this is number 1 and Of found it expired before this lock was taken, g_byContext already
    // holds number 2, and only the g_byId entry is this object's to remove.
    g_byId.erase(m_id);
    // A registration made for the same device meanwhile stays.
    if (auto it = g_byContext.find(m_context); it != g_byContext.end() && it->second.id == m_id) g_byContext.erase(it);
  }
  // Outside g_mutex, so that whatever the last release sets off does not run under it.
  m_context->Release();
}

std::shared_ptr<AcceleratorRegistration> AcceleratorRegistration::Of(CDeviceContext* context) noexcept {
  try {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A context seen for the first time gets an empty Entry here; its weak pointer locks to null
    // like an expired one, so both cases make a new registration.
    Entry& entry = g_byContext[context];
    if (auto existing = entry.registration.lock()) return existing;
    const uintptr_t id = g_nextId++;
    std::shared_ptr<AcceleratorRegistration> made(new AcceleratorRegistration(context, id));
    entry = Entry{made, id};
    g_byId[id] = made;
    return made;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

HRESULT AcceleratorRegistration::Add(const std::shared_ptr<AcceleratorSink>& holder, IVTSPAcceleratorNotification* sink,
                                     bool* taken) noexcept {
  try {
    std::lock_guard<std::recursive_mutex> registration(m_registrationLock);
    {
      std::lock_guard<std::mutex> list(m_listLock);
      m_sinks.reserve(m_sinks.size() + 1);  // the push below cannot fail once the sink is attached
    }
    *taken = holder->Attach(sink, shared_from_this());
    if (!*taken) return E_INVALIDARG;
    {
      std::lock_guard<std::mutex> list(m_listLock);
      m_sinks.push_back(holder);
    }
    if (m_registered) return S_OK;
    VTSP_ACCELERATOR_RECORD record{};
    record.dwSize = VTSP_ACCELERATOR_RECORD_SIZE;
    record.pfnCallback = &AcceleratorRegistration::OnAcceleratorNotify;
    record.pContext = reinterpret_cast<void*>(m_id);
    const HRESULT hr = m_context->LVM_SetAcceleratorCallback(&record);
    m_registered = SUCCEEDED(hr);
    return hr;
  } catch (const std::bad_alloc&) {
    *taken = false;
    return E_OUTOFMEMORY;
  }
}

// The caller must hold its own reference to this registration, because Detach drops the holder's
// and the members are still used afterwards.
HRESULT AcceleratorRegistration::Remove(const std::shared_ptr<AcceleratorSink>& holder, bool* removed) noexcept {
  com_ptr<IVTSPAcceleratorNotification> sink;  // released last, after the wait
  HRESULT hr = S_OK;
  {
    std::lock_guard<std::recursive_mutex> registration(m_registrationLock);
    sink = holder->Detach();
    *removed = static_cast<bool>(sink);
    if (!sink) return S_OK;
    bool last = false;
    {
      std::lock_guard<std::mutex> list(m_listLock);
      std::erase(m_sinks, holder);
      last = m_sinks.empty();
    }
    if (last) {
      VTSP_ACCELERATOR_RECORD record{};
      record.dwSize = VTSP_ACCELERATOR_RECORD_SIZE;
      hr = m_context->LVM_SetAcceleratorCallback(&record);
      m_registered = false;  // whatever the plug-in answered: its events find no sink
    }
  }
  // Waits without the registration lock: a notification running on another thread may itself call
  // Advise or UnAdvise, which need that lock, and each side would then wait for the other.
  holder->WaitForDeliveries();
  return hr;
}

HRESULT AcceleratorRegistration::Notify(USHORT param1, ULONG param2, ULONG param3) noexcept {
  std::vector<std::shared_ptr<AcceleratorSink>> sinks;
  try {
    std::lock_guard<std::mutex> list(m_listLock);
    // The sinks are called from this copy, without the list lock. It keeps the holders alive; one
    // removed meanwhile is still visited, but its Deliver finds no sink and returns S_OK.
    sinks = m_sinks;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  HRESULT answer = S_OK;
  for (const auto& sink : sinks) {
    const HRESULT hr = sink->Deliver(param1, param2, param3);
    if (FAILED(hr)) {
      TraceError("%s::OnAcceleratorNotify() pSpLvecConfig->AcceleratorNotifyJob() : failed 0x%08x", sink->m_className,
                 static_cast<unsigned>(hr));
      // Later sinks still get the event. Answers of S_OK, E_FAIL and E_INVALIDARG, in that order,
      // give E_FAIL.
      if (SUCCEEDED(answer)) answer = hr;
    }
  }
  return answer;
}

VTSP_RESULT VTSP_CALL AcceleratorRegistration::OnAcceleratorNotify(void* context, uint16_t param1, uint32_t param2,
                                                                   uint32_t param3) noexcept {
  std::shared_ptr<AcceleratorRegistration> registration;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_byId.find(reinterpret_cast<uintptr_t>(context));
    if (it == g_byId.end()) return S_OK;  // gone: the event has no receiver
    // The reference outlives this block on purpose: dropping the last one runs the destructor,
    // which takes g_mutex itself.
    registration = it->second.lock();
  }
  if (!registration) return S_OK;
  return registration->Notify(param1, param2, param3);
}

}  // namespace vt::microphone
