// A worker thread base class: Start runs the object's Run on a new thread, Stop
// clears the running flag (which the job polls) and waits for the thread to end.
#pragma once

#include <atomic>

#include "foundation/locks.h"
#include "platform/win32.h"

class RunThread {
 public:
  RunThread();

  // The thread's body. The base signals the started event, then sleeps in steps of
  // 100 ms while the running flag is set; returns 0.
  virtual DWORD Run();
  // False when a thread is still active or cannot be created; otherwise the thread
  // is created suspended, the running flag set, the thread resumed: true.
  virtual bool Start();
  // Start, then wait up to `timeoutMs` for Run to signal that it is up. False when
  // another StartAndWait is in progress, Start fails, the wait times out, or the
  // thread has already ended with a non-zero exit code.
  virtual bool StartAndWait(DWORD timeoutMs);
  // Clears the running flag, waits without limit for the thread to end and closes
  // its handle. Nothing happens without a thread. A caller in a single-threaded
  // apartment dispatches what is sent to it while it waits (WaitDispatching), so a
  // job inside a sink that needs the caller's thread can finish. Never called on
  // the job's own thread.
  virtual void Stop();
  // Clears the running flag without waiting: the job stops at its next poll.
  void RequestStop() { m_running.store(0); }
  // Stop.
  virtual ~RunThread();

  RunThread(const RunThread&) = delete;
  RunThread& operator=(const RunThread&) = delete;

  // The job whose thread calls this; null on any other thread.
  static RunThread* Current();

  // A thread exists and has not ended (its exit code is STILL_ACTIVE).
  bool IsActive() const;
  // The running flag: set by Start, cleared by Stop. A job that finds it cleared stops.
  bool IsRunning() const { return m_running.load() != 0; }

 protected:
  // Signals the started event of a StartAndWait in progress, if there is one.
  void SignalStarted();

 private:
  static DWORD WINAPI ThreadEntry(LPVOID self);

  HANDLE m_hThread = nullptr;
  std::atomic<LONG> m_running{0};
  // The started event exists only during StartAndWait; the lock keeps the thread from
  // signalling it while StartAndWait closes it after a time-out.
  CMyCriticalSection m_startedLock;
  HANDLE m_hStartedEvent = nullptr;
};
