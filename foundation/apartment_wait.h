// Waiting for another thread from a thread that the other thread may need.
//
// A client thread that lives in a single-threaded apartment owns windows and
// objects that other threads reach only through it: a message sent to one of its
// windows, or a call through a proxy into its apartment, waits until that thread
// dispatches it. A worker or a plug-in's notification thread that calls a client's
// sink may be doing just that; if the client thread then waits for it with a plain
// wait, neither ever goes on. Every wait of a client thread for such a thread goes
// through WaitDispatching or a DispatchingCondition.
#pragma once

#include <mutex>

#include "platform/win32.h"

// Waits up to `timeoutMs` (INFINITE: without limit) for `handle`. A thread of a
// single-threaded apartment dispatches what is sent to it meanwhile (through
// CoWaitForMultipleHandles); any other thread, also one that never entered an
// apartment, waits plainly. WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED (with the
// thread's last error set), as WaitForSingleObject answers.
DWORD WaitDispatching(HANDLE handle, DWORD timeoutMs);

// A condition variable whose waits dispatch as WaitDispatching does. State that a
// waiter's predicate reads changes under the waiter's mutex; NotifyAll comes after
// the change (with or without that mutex held). Each waiter waits on an event of
// its own, so a notification is never lost to another waiter.
class DispatchingCondition {
 public:
  DispatchingCondition() = default;
  DispatchingCondition(const DispatchingCondition&) = delete;
  DispatchingCondition& operator=(const DispatchingCondition&) = delete;

  // Wakes every thread waiting now to look at its predicate again.
  void NotifyAll() noexcept;

  // Returns once `done()` holds; `lock` is held whenever `done` is called and is
  // released while the thread waits.
  template <class Predicate>
  void Wait(std::unique_lock<std::mutex>& lock, Predicate done) {
    if (done()) return;
    Waiter self;
    Link(self);
    while (!done()) {
      if (self.event) ResetEvent(self.event);  // under `lock`: a change after this sets it again
      lock.unlock();
      if (self.event)
        WaitDispatching(self.event, INFINITE);
      else
        Sleep(1);  // no event could be made: look again soon
      lock.lock();
    }
    Unlink(self);
  }

 private:
  struct Waiter {
    Waiter();
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    HANDLE event;
    Waiter* previous = nullptr;
    Waiter* next = nullptr;
  };
  void Link(Waiter& waiter) noexcept;
  void Unlink(Waiter& waiter) noexcept;

  std::mutex m_waitersLock;
  Waiter* m_waiters = nullptr;
};
