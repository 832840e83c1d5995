/*
 * Runs an object's Run method on a thread of its own and ends it by cooperation: Stop clears a
 * flag that the job must poll, then waits. StartAndWait adds a temporary event by which the job
 * reports that it is up. Start, StartAndWait and Stop change the thread handle without a lock, so
 * one controlling thread should make these calls.
 */
#include "foundation/run_thread.h"

#include "foundation/apartment_wait.h"

namespace {
thread_local RunThread* t_current = nullptr;
}  // namespace

RunThread::RunThread() = default;

RunThread* RunThread::Current() { return t_current; }

RunThread::~RunThread() { Stop(); }

// Catches whatever Run throws, since an exception leaving a thread function would end the process.
// The non-zero exit code lets StartAndWait see the failure.
DWORD WINAPI RunThread::ThreadEntry(LPVOID self) {
  t_current = static_cast<RunThread*>(self);
  try {
    return static_cast<RunThread*>(self)->Run();
  } catch (...) {
    return static_cast<DWORD>(E_FAIL);
  }
}

DWORD RunThread::Run() {
  SignalStarted();
  while (IsRunning()) Sleep(100);
  return 0;
}

void RunThread::SignalStarted() {
  CAutoCriticalSection lock(&m_startedLock);
  if (m_hStartedEvent) SetEvent(m_hStartedEvent);
}

bool RunThread::IsActive() const {
  if (!m_hThread) return false;
  DWORD exitCode = 0;
  // STILL_ACTIVE is the ordinary number 259, so Run must not return it: an ended thread would look
  // alive.
  return GetExitCodeThread(m_hThread, &exitCode) && exitCode == STILL_ACTIVE;
}

bool RunThread::Start() {
  if (m_hThread) {
    if (IsActive()) return false;
    CloseHandle(m_hThread);  // the previous run has ended
    m_hThread = nullptr;
  }
  HANDLE thread = CreateThread(nullptr, 0, ThreadEntry, this, CREATE_SUSPENDED, nullptr);
  if (!thread) return false;
  m_hThread = thread;
  // Set before the thread resumes; otherwise Run could find the flag cleared and end at once.
  m_running.store(1);
  ResumeThread(thread);
  return true;
}

bool RunThread::StartAndWait(DWORD timeoutMs) {
  HANDLE started;
  {
    CAutoCriticalSection lock(&m_startedLock);
    if (m_hStartedEvent) return false;
    m_hStartedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_hStartedEvent) return false;
    started = m_hStartedEvent;
  }
  bool result = Start();
  if (result) {
    // A time-out does not end the thread: it keeps running until Stop. A job that ends without
    // signalling also uses up the whole time-out.
    if (WaitForSingleObject(started, timeoutMs) != WAIT_OBJECT_0) {
      result = false;
    } else {
      DWORD exitCode = 0;
      if (GetExitCodeThread(m_hThread, &exitCode) && exitCode != STILL_ACTIVE && exitCode != 0) result = false;
    }
  }
  {
    CAutoCriticalSection lock(&m_startedLock);
    CloseHandle(m_hStartedEvent);
    m_hStartedEvent = nullptr;
  }
  return result;
}

void RunThread::Stop() {
  if (!m_hThread) return;
  m_running.store(0);
  // The job may be calling a client's sink that needs this thread (a message sent
  // to a window of this apartment): a single-threaded apartment goes on
  // dispatching while it waits.
  WaitDispatching(m_hThread, INFINITE);
  CloseHandle(m_hThread);
  m_hThread = nullptr;
}
