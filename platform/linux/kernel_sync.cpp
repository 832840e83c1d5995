// Critical sections, threads, events and waits of the Linux platform layer.
//
// Threads and events are waitable objects. Their signal state lives under one
// process-wide wait lock with one condition variable: every change of a signal
// state wakes every waiter, which then re-checks its own objects. That keeps
// WaitForMultipleObjects (any or all) exact and simple.
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/linux/kernel_internal.h"

using namespace vtkernel;

namespace {

// Upper bound on the handles in one wait: WaitForMultipleObjects accepts 1 to 64 and refuses 0 or
// 65 with ERROR_INVALID_PARAMETER.
constexpr DWORD kMaximumWaitObjects = 64;

// The mutex is allocated once and never destroyed, so detached threads still running while the
// process exits can go on locking it.
std::mutex& WaitLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::condition_variable& WaitChanged() {
  static std::condition_variable* cv = new std::condition_variable;
  return *cv;
}

// A waitable object; its state is guarded by WaitLock().
class Waitable : public KernelObject {
 public:
  using KernelObject::KernelObject;
  // Call with WaitLock() held. It only reads the state, so a wait can test several objects before
  // it consumes any of them through Acquire().
  virtual bool Signalled() const = 0;
  // Called when a wait is satisfied by this object (an auto-reset event resets).
  virtual void Acquire() {}
};

class EventObject : public Waitable {
 public:
  EventObject(bool manualReset, bool signalled)
      : Waitable(ObjectKind::Event), m_manualReset(manualReset), m_signalled(signalled) {}
  bool Signalled() const override { return m_signalled; }
  // An auto-reset event goes back to unsignalled under the same lock that saw it signalled, so one
  // Set(true) releases at most one waiter. A manual-reset event stays set until ResetEvent.
  void Acquire() override {
    if (!m_manualReset) m_signalled = false;
  }
  void Set(bool signalled) { m_signalled = signalled; }

 private:
  const bool m_manualReset;
  bool m_signalled;
};

// Shared by the creator, the running thread and any waits through shared_ptr. The routine and
// parameter are fixed before the thread starts; the remaining fields change under WaitLock().
class ThreadObject : public Waitable {
 public:
  ThreadObject(LPTHREAD_START_ROUTINE routine, LPVOID parameter, bool suspended)
      : Waitable(ObjectKind::Thread), m_routine(routine), m_parameter(parameter), m_suspendCount(suspended ? 1 : 0) {}
  bool Signalled() const override { return m_ended; }

  LPTHREAD_START_ROUTINE m_routine;
  LPVOID m_parameter;
  // The routine starts only once this reaches 0. It begins at 1 for CREATE_SUSPENDED and at 0
  // otherwise.
  DWORD m_suspendCount;
  DWORD m_threadId = 0;
  // Tells CreateThread that m_threadId has been filled in, which happens even while the thread is
  // still suspended.
  bool m_idKnown = false;
  bool m_ended = false;
  DWORD m_exitCode = STILL_ACTIVE;
};

void* ThreadMain(void* argument) {
  // The thread holds its own reference: the object lives until the thread has ended
  // and its last handle is closed, whichever comes last.
  std::shared_ptr<ThreadObject> self(std::move(*static_cast<std::shared_ptr<ThreadObject>*>(argument)));
  // The heap cell only carried the reference across pthread_create; it has been moved from and is
  // freed here, on the new thread.
  delete static_cast<std::shared_ptr<ThreadObject>*>(argument);
  {
    std::unique_lock<std::mutex> lock(WaitLock());
    self->m_threadId = GetCurrentThreadId();
    self->m_idKnown = true;
    WaitChanged().notify_all();
    // The id is published before this wait; otherwise CreateThread with CREATE_SUSPENDED and an id
    // pointer would block until somebody resumed the thread.
    WaitChanged().wait(lock, [&] { return self->m_suspendCount == 0; });
  }
  // Runs without WaitLock(), so the routine can itself set events, wait or create threads.
  DWORD exitCode = self->m_routine(self->m_parameter);
  {
    std::lock_guard<std::mutex> lock(WaitLock());
    // Exit code and end flag change under one lock, so whoever sees the thread signalled also
    // reads its final exit code.
    self->m_exitCode = exitCode;
    self->m_ended = true;
  }
  WaitChanged().notify_all();
  return nullptr;
}

// The objects of a wait, held for its whole duration.
bool CollectWaitables(DWORD count, const HANDLE* handles, std::vector<std::shared_ptr<Waitable>>& objects) {
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    std::shared_ptr<KernelObject> object = LookupHandle(handles[i]);
    if (!object || (object->Kind() != ObjectKind::Thread && object->Kind() != ObjectKind::Event)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    // The downcast is valid because the kind was just checked, and both accepted kinds derive from
    // Waitable. File and find handles are refused above.
    objects.push_back(std::static_pointer_cast<Waitable>(object));
  }
  return true;
}

// Waits under WaitLock() until `ready` returns a result other than WAIT_TIMEOUT or the
// time runs out.
template <class Ready>
DWORD WaitUntilReady(DWORD milliseconds, Ready ready) {
  std::unique_lock<std::mutex> lock(WaitLock());
  // `ready` may consume an auto-reset event when it succeeds, so a result other than WAIT_TIMEOUT
  // must be returned and not evaluated again. With a timeout of 0 this single check is the whole
  // wait.
  DWORD result = ready();
  if (result != WAIT_TIMEOUT || milliseconds == 0) return result;
  if (milliseconds == INFINITE) {
    while ((result = ready()) == WAIT_TIMEOUT) WaitChanged().wait(lock);
    return result;
  }
  // The deadline is fixed once: wake-ups caused by unrelated objects do not lengthen the wait, and
  // the steady clock ignores changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while ((result = ready()) == WAIT_TIMEOUT) {
    // One last check with the lock held again, so a signal that arrived just as time ran out still
    // counts.
    if (WaitChanged().wait_until(lock, deadline) == std::cv_status::timeout) return ready();
  }
  return result;
}

}  // namespace

extern "C" {

// ---- critical sections ------------------------------------------------------------
void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Recursive, so the owning thread can enter again without deadlock; it must leave once for every
  // successful enter.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(&cs->mutex); }
void EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(&cs->mutex); }
void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(&cs->mutex); }
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return pthread_mutex_trylock(&cs->mutex) == 0 ? TRUE : FALSE; }

// ---- threads ----------------------------------------------------------------------
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId) {
  (void)lpThreadAttributes;
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread =
      std::make_shared<ThreadObject>(lpStartAddress, lpParameter, (dwCreationFlags & CREATE_SUSPENDED) != 0);

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (dwStackSize != 0) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    size_t size = dwStackSize < minimum ? minimum : dwStackSize;
    // Rounds up to whole pages: with 4096-byte pages, 20000 becomes 24095 / 4096 = 5 pages, or
    // 20480 bytes.
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attributes, size);
  }
  auto* argument = new std::shared_ptr<ThreadObject>(thread);
  pthread_t id;
  int error = pthread_create(&id, &attributes, ThreadMain, argument);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    // ThreadMain never ran, so the reference cell still belongs to this function.
    delete argument;
    SetLastError(error == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : Win32ErrorFromErrno(error));
    return nullptr;
  }
  if (lpThreadId) {
    std::unique_lock<std::mutex> lock(WaitLock());
    // The id is known only to the new thread itself, so wait until it has stored it.
    WaitChanged().wait(lock, [&] { return thread->m_idKnown; });
    *lpThreadId = thread->m_threadId;
  }
  return InsertHandle(thread);
}

DWORD ResumeThread(HANDLE hThread) {
  auto thread = LookupHandleOf<ThreadObject>(hThread, ObjectKind::Thread);
  if (!thread) return static_cast<DWORD>(-1);
  DWORD previous;
  {
    std::lock_guard<std::mutex> lock(WaitLock());
    previous = thread->m_suspendCount;
    if (thread->m_suspendCount > 0) --thread->m_suspendCount;
  }
  // Only the step from 1 to 0 lets the thread start; a previous count of 0 changes nothing.
  if (previous == 1) WaitChanged().notify_all();
  return previous;
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto thread = LookupHandleOf<ThreadObject>(hThread, ObjectKind::Thread);
  if (!thread) return FALSE;
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Until the thread ends this yields STILL_ACTIVE, and the call still succeeds.
  std::lock_guard<std::mutex> lock(WaitLock());
  *lpExitCode = thread->m_exitCode;
  return TRUE;
}

// ---- events and waits -------------------------------------------------------------
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  (void)lpEventAttributes;
  (void)lpName;  // names are not shared on this platform: each call makes a new event
  return InsertHandle(std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE));
}

BOOL SetEvent(HANDLE hEvent) {
  auto event = LookupHandleOf<EventObject>(hEvent, ObjectKind::Event);
  if (!event) return FALSE;
  {
    std::lock_guard<std::mutex> lock(WaitLock());
    event->Set(true);
  }
  // Everyone is woken because the waiters share one condition variable; those whose objects are
  // not ready go back to sleep.
  WaitChanged().notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  auto event = LookupHandleOf<EventObject>(hEvent, ObjectKind::Event);
  if (!event) return FALSE;
  // No notification is needed, since clearing an event cannot complete a wait.
  std::lock_guard<std::mutex> lock(WaitLock());
  event->Set(false);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > kMaximumWaitObjects || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<Waitable>> objects;
  if (!CollectWaitables(nCount, lpHandles, objects)) return WAIT_FAILED;
  if (bWaitAll) {
    // Compares objects, not handle values. Duplicates are refused only for a wait on all; a wait
    // on any accepts them.
    for (DWORD i = 0; i < nCount; ++i)
      for (DWORD j = i + 1; j < nCount; ++j)
        if (objects[i] == objects[j]) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
  }
  DWORD result = WaitUntilReady(dwMilliseconds, [&]() -> DWORD {
    if (bWaitAll) {
      // All objects are tested before the first Acquire(), so an auto-reset event is not consumed
      // while another object is still unsignalled.
      for (const auto& object : objects)
        if (!object->Signalled()) return WAIT_TIMEOUT;
      for (const auto& object : objects) object->Acquire();
      return WAIT_OBJECT_0;
    }
    // The lowest signalled index wins and only that object is acquired. If events 1 and 2 of three
    // are set, the result is WAIT_OBJECT_0 + 1 and event 2 stays set.
    for (DWORD i = 0; i < nCount; ++i) {
      if (objects[i]->Signalled()) {
        objects[i]->Acquire();
        return WAIT_OBJECT_0 + i;
      }
    }
    return WAIT_TIMEOUT;
  });
  return result;
}

}  // extern "C"
