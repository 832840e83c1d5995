#include "foundation/apartment_wait.h"

DWORD WaitDispatching(HANDLE handle, DWORD timeoutMs) {
  DWORD index = 0;
  const HRESULT hr = CoWaitForMultipleHandles(COWAIT_DEFAULT, timeoutMs, 1, &handle, &index);
  if (hr == S_OK) return index;
  if (hr == RPC_S_CALLPENDING) return WAIT_TIMEOUT;
  // Refused before any wait: a thread outside COM (CO_E_NOTINITIALIZED on some
  // systems) or a handle COM does not take. The plain wait answers for it.
  return WaitForSingleObject(handle, timeoutMs);
}

DispatchingCondition::Waiter::Waiter() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

DispatchingCondition::Waiter::~Waiter() {
  if (event) CloseHandle(event);
}

void DispatchingCondition::NotifyAll() noexcept {
  std::lock_guard<std::mutex> lock(m_waitersLock);
  for (Waiter* w = m_waiters; w != nullptr; w = w->next)
    if (w->event) SetEvent(w->event);
}

void DispatchingCondition::Link(Waiter& waiter) noexcept {
  std::lock_guard<std::mutex> lock(m_waitersLock);
  waiter.next = m_waiters;
  if (m_waiters) m_waiters->previous = &waiter;
  m_waiters = &waiter;
}

void DispatchingCondition::Unlink(Waiter& waiter) noexcept {
  std::lock_guard<std::mutex> lock(m_waitersLock);
  if (waiter.previous)
    waiter.previous->next = waiter.next;
  else
    m_waiters = waiter.next;
  if (waiter.next) waiter.next->previous = waiter.previous;
}
