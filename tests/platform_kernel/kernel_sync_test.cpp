// Threads, events, waits, critical sections, the last error and time.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/win32.h"

namespace {

// Runs real threads against events, waits and critical sections, then checks clock and date
// conversion. ThreadProbe is the record shared with a probe thread: the test fills in the event
// and exit code before starting it, and the thread reports its id and start. Objects passed to
// threads live on the test's stack, so a test must wait for its threads to finish with them before
// it returns. Finite waits keep most failures from hanging the run.
struct ThreadProbe {
  HANDLE go = nullptr;  // the thread waits for it before it returns
  std::atomic<int> started{0};
  DWORD seenThreadId = 0;
  DWORD exitCode = 0;
};

// The id is stored before started is set, so whoever sees started as 1 can rely on the id. Without
// a go event the thread ends at once with the requested exit code.
DWORD WINAPI ProbeThread(LPVOID parameter) {
  auto* probe = static_cast<ThreadProbe*>(parameter);
  probe->seenThreadId = GetCurrentThreadId();
  probe->started = 1;
  if (probe->go) WaitForSingleObject(probe->go, INFINITE);
  return probe->exitCode;
}

DWORD WINAPI LastErrorThread(LPVOID parameter) {
  SetLastError(7);
  *static_cast<DWORD*>(parameter) = GetLastError();
  return 0;
}

// The new thread sets 7 while this one holds 5. Each must read back its own value, which also
// requires that creating the thread and waiting for it leave the caller's error alone.
TEST(KernelThreads, LastErrorBelongsToEachThread) {
  SetLastError(5);
  DWORD seen = 0;
  HANDLE thread = CreateThread(nullptr, 0, LastErrorThread, &seen, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(seen, 7u);
  EXPECT_EQ(GetLastError(), 5u);
  CloseHandle(thread);
}

TEST(KernelThreads, SuspendedThreadRunsOnlyAfterResumeAndReportsItsExitCode) {
  ThreadProbe probe;
  probe.exitCode = 42;
  DWORD threadId = 0;
  HANDLE thread = CreateThread(nullptr, 0, ProbeThread, &probe, CREATE_SUSPENDED, &threadId);
  ASSERT_NE(thread, nullptr);

  // A thread that ignored CREATE_SUSPENDED would normally finish within these 50 ms, because the
  // probe has no event to wait for.
  EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
  EXPECT_EQ(probe.started.load(), 0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  // GetExitCodeThread succeeds on an unfinished thread as well and then returns STILL_ACTIVE, so a
  // success alone does not mean that the thread has ended.
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));

  EXPECT_EQ(ResumeThread(thread), 1u);  // the previous suspend count
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(probe.started.load(), 1);
  EXPECT_EQ(probe.seenThreadId, threadId);
  EXPECT_NE(threadId, GetCurrentThreadId());
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  // The thread has ended and is no longer suspended, so its previous suspend count is 0.
  EXPECT_EQ(ResumeThread(thread), 0u);
  EXPECT_TRUE(CloseHandle(thread));
}

// The handle is closed while the thread is held at the go event. With no handle left to wait on,
// the done event is the only proof that the thread carried on.
TEST(KernelThreads, ClosingTheHandleOfARunningThreadLetsItFinish) {
  ThreadProbe probe;
  probe.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Work {
    ThreadProbe* probe;
    HANDLE done;
  } work{&probe, done};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* w = static_cast<Work*>(p);
        ProbeThread(w->probe);
        // The thread's last use of the shared data; once done is signalled, the test may close the
        // events and leave its stack frame.
        SetEvent(w->done);
        return 0;
      },
      &work, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(CloseHandle(thread));
  SetEvent(probe.go);
  EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
  CloseHandle(probe.go);
  CloseHandle(done);
}

TEST(KernelHandles, AClosedHandleIsRefused) {
  // Created signalled, so a wait that still reached the old event would return WAIT_OBJECT_0 and
  // not pass for a refusal.
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(SetEvent(event));
}

TEST(KernelEvents, AutoResetEventReleasesOneWaitPerSignal) {
  // The second argument selects auto-reset and the third starts the event signalled, so the first
  // wait succeeds and consumes the signal.
  HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  SetEvent(event);
  SetEvent(event);  // signalling twice still releases a single wait
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

// Here a successful wait changes nothing, so two waits in a row succeed and only ResetEvent ends
// the signalled state.
TEST(KernelEvents, ManualResetEventStaysSignalledUntilReset) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ResetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(KernelWaits, TimeOutTakesAboutTheRequestedTime) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ULONGLONG before = GetTickCount64();
  EXPECT_EQ(WaitForSingleObject(event, 120), WAIT_TIMEOUT);
  // Unsigned, but the tick count does not run backwards, so the difference is the time passed. The
  // upper limit is generous to allow for a busy machine.
  ULONGLONG elapsed = GetTickCount64() - before;
  EXPECT_GE(elapsed, 100u);  // tick granularity on Windows is about 16 ms
  EXPECT_LT(elapsed, 3000u);
  CloseHandle(event);
}

TEST(KernelWaits, WaitWakesWhenAnotherThreadSignals) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        // The delay makes it likely that the main thread is already blocked when the signal comes.
        // If it is not, the auto-reset event keeps the signal and the wait still succeeds.
        Sleep(50);
        SetEvent(static_cast<HANDLE>(p));
        return 0;
      },
      event, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  // The thread must have left SetEvent before the event is closed.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(event);
}

TEST(KernelWaits, WaitForAnyReportsTheFirstSignalledObject) {
  HANDLE events[3] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, TRUE, nullptr),
                      CreateEventW(nullptr, FALSE, TRUE, nullptr)};
  // Objects 1 and 2 are both signalled and the lowest index wins. Only the reported event is
  // reset, which is why 2 is still available to the next wait.
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);  // 1 was reset by the first wait
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
  for (HANDLE e : events) CloseHandle(e);
}

TEST(KernelWaits, WaitForAllNeedsEveryObjectAndTakesThemTogether) {
  HANDLE events[2] = {CreateEventW(nullptr, FALSE, TRUE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 30), WAIT_TIMEOUT);
  // A failed wait-all must not have consumed the signalled auto-reset event.
  EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0);
  SetEvent(events[0]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_OBJECT_0);
  // The successful wait-all reset both auto-reset events, so neither has a signal left.
  EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_TIMEOUT);
  for (HANDLE e : events) CloseHandle(e);
}

// Mixes two kinds of object in one wait. The event never is not signalled at all, so the second
// wait can be satisfied only by the thread ending, index 1.
TEST(KernelWaits, AThreadAndAnEventCanBeWaitedForTogether) {
  ThreadProbe probe;
  probe.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, ProbeThread, &probe, 0, nullptr);
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE both[2] = {never, thread};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20), WAIT_TIMEOUT);
  SetEvent(probe.go);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 5000), WAIT_OBJECT_0 + 1);
  CloseHandle(thread);
  CloseHandle(never);
  CloseHandle(probe.go);
}

TEST(KernelCriticalSections, AreRecursiveAndExcludeOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // the owner may enter again
  struct Shared {
    CRITICAL_SECTION* cs;
    // Starts as TRUE, so the first expected FALSE can come only from the other thread's attempt.
    BOOL entered;
  } shared{&cs, TRUE};
  // The attempt needs a thread of its own, since the owner would be let in again. Waiting for that
  // thread before returning makes it valid to read shared.entered.
  auto tryFromOtherThread = [&] {
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          auto* s = static_cast<Shared*>(p);
          s->entered = TryEnterCriticalSection(s->cs);
          // A section must be left by the thread that entered it, so a successful attempt is
          // undone here before the thread ends.
          if (s->entered) LeaveCriticalSection(s->cs);
          return 0;
        },
        &shared, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return shared.entered;
  };
  EXPECT_FALSE(tryFromOtherThread());
  LeaveCriticalSection(&cs);
  // Two entries need two leaves: after the first one the count drops from 2 to 1 and others stay
  // locked out.
  EXPECT_FALSE(tryFromOtherThread()) << "still held once";
  LeaveCriticalSection(&cs);
  EXPECT_TRUE(tryFromOtherThread());
  DeleteCriticalSection(&cs);
}

TEST(KernelCriticalSections, SerialiseUpdatesFromManyThreads) {
  struct Shared {
    CRITICAL_SECTION cs;
    long counter = 0;
  } shared;
  InitializeCriticalSection(&shared.cs);
  std::vector<HANDLE> threads;
  for (int i = 0; i < 4; ++i) {
    threads.push_back(CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          auto* s = static_cast<Shared*>(p);
          for (int n = 0; n < 20000; ++n) {
            EnterCriticalSection(&s->cs);
            // Reading and writing are separate steps, so without the section two threads could
            // read the same value and lose an increment.
            long value = s->counter;
            s->counter = value + 1;
            LeaveCriticalSection(&s->cs);
          }
          return 0;
        },
        &shared, 0, nullptr));
  }
  // Waits for all threads before the counter is read. Four threads with 20000 rounds each must
  // give exactly 80000.
  EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(shared.counter, 80000);
  for (HANDLE t : threads) CloseHandle(t);
  DeleteCriticalSection(&shared.cs);
}

TEST(KernelTime, TickCountAdvancesWithSleep) {
  // The count follows the sleep, but may show it late: Wine's count is a shared value the
  // wine server updates on its own timer, which a loaded machine delays (once 19 ms after a
  // 60 ms sleep). So the test asks that the count catches up, within two seconds of more
  // short sleeps, and that both widths agree.
  ULONGLONG before = GetTickCount64();
  DWORD before32 = GetTickCount();
  Sleep(60);
  // At most 200 further sleeps of 10 ms, the two seconds mentioned above.
  for (int i = 0; i < 200 && GetTickCount64() - before < 45u; ++i) Sleep(10);
  EXPECT_GE(GetTickCount64() - before, 45u);
  // Subtracting as DWORD stays right when the 32-bit count wraps: from 0xFFFFFFF0 to 0x20 is 48.
  EXPECT_GE(static_cast<DWORD>(GetTickCount() - before32), 45u);
}

// A FILETIME value in units of 100 ns since 1601 and the UTC calendar fields it must produce. Days
// of the week count from 0 for Sunday.
struct FileTimeCase {
  ULONGLONG value;
  WORD year, month, day, dayOfWeek, hour, minute, second, ms;
};

TEST(KernelTime, FileTimeToSystemTimeCountsFrom1601) {
  const FileTimeCase cases[] = {
      {0ull, 1601, 1, 1, 1, 0, 0, 0, 0},                         // a Monday
      {116444736000000000ull, 1970, 1, 1, 4, 0, 0, 0, 0},        // the Unix epoch, a Thursday
      {125963012967890000ull, 2000, 2, 29, 2, 12, 34, 56, 789},  // leap day, a Tuesday
      {125911583999990000ull, 1999, 12, 31, 5, 23, 59, 59, 999},
  };
  for (const FileTimeCase& c : cases) {
    // The 64-bit value is split into two halves: the first cast keeps the low 32 bits and the
    // shift brings down the high ones.
    FILETIME ft{static_cast<DWORD>(c.value), static_cast<DWORD>(c.value >> 32)};
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st)) << c.value;
    EXPECT_EQ(st.wYear, c.year) << c.value;
    EXPECT_EQ(st.wMonth, c.month) << c.value;
    EXPECT_EQ(st.wDay, c.day) << c.value;
    EXPECT_EQ(st.wDayOfWeek, c.dayOfWeek) << c.value;
    EXPECT_EQ(st.wHour, c.hour) << c.value;
    EXPECT_EQ(st.wMinute, c.minute) << c.value;
    EXPECT_EQ(st.wSecond, c.second) << c.value;
    EXPECT_EQ(st.wMilliseconds, c.ms) << c.value;
  }
  // The top bit of the high half is set, which makes the value 2^63; the conversion must refuse it
  // and not return a date.
  FILETIME tooLarge{0, 0x80000000u};
  SYSTEMTIME st{};
  EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &st));
}

}  // namespace
