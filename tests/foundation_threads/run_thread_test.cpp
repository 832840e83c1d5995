// The worker-thread base and the locks.
#include <gtest/gtest.h>

#include <atomic>

#include "foundation/locks.h"
#include "foundation/run_thread.h"
#include "tests/foundation_threads/fakes.h"

namespace {

// Counts its runs; ends on its own unless told to run until stopped.
class CountingJob : public RunThread {
 public:
  std::atomic<int> runs{0};
  std::atomic<bool> untilStopped{true};
  // Set only when Run leaves its loop with the running flag cleared, which tells a stopped run
  // from one that ended by itself.
  std::atomic<bool> sawStop{false};
  // When false, Run skips SignalStarted, so StartAndWait has nothing to wake it. This is a plain
  // bool, so change it only while no worker is active.
  bool signal = true;
  DWORD Run() override {
    ++runs;
    if (signal) SignalStarted();
    while (untilStopped && IsRunning()) Sleep(1);
    if (!IsRunning()) sawStop = true;
    return 0;
  }
  // Run uses the members of this class, so the worker has to end before they are destroyed;
  // leaving the stop to the base destructor would be too late.
  ~CountingJob() override { Stop(); }
};

TEST(RunThread, StartOnAnActiveJobReturnsFalseAndStartsNothing) {
  CountingJob job;
  ASSERT_TRUE(job.Start());
  EXPECT_TRUE(job.IsActive());
  EXPECT_TRUE(job.IsRunning());
  EXPECT_FALSE(job.Start());
  job.Stop();
  EXPECT_EQ(job.runs.load(), 1);
  EXPECT_TRUE(job.sawStop.load()) << "Stop returns only after Run has seen the cleared flag and ended";
  EXPECT_FALSE(job.IsActive());
  EXPECT_FALSE(job.IsRunning());
}

TEST(RunThread, StopOnAnIdleJobDoesNothing) {
  CountingJob job;
  job.Stop();
  EXPECT_FALSE(job.IsActive());
  EXPECT_FALSE(job.IsRunning());
  EXPECT_EQ(job.runs.load(), 0);
  EXPECT_TRUE(job.Start()) << "still usable afterwards";
}

TEST(RunThread, AnEndedThreadIsNotActiveAndStartRunsItAgain) {
  CountingJob job;
  // Has to be cleared before Start: Run then skips its loop and returns 0 at once.
  job.untilStopped = false;
  ASSERT_TRUE(job.Start());
  ASSERT_TRUE(WaitUntilIdle(job));
  EXPECT_TRUE(job.IsRunning()) << "the flag stays set until Stop";
  ASSERT_TRUE(job.Start());
  ASSERT_TRUE(WaitUntilIdle(job));
  EXPECT_EQ(job.runs.load(), 2);
}

TEST(RunThread, BaseRunSleepsUntilStopped) {
  RunThread job;
  ASSERT_TRUE(job.StartAndWait(5000)) << "the base Run signals the started event";
  // Longer than one 100 ms look at the flag, so the thread has to get through at least one of them
  // and still be active.
  Sleep(150);
  EXPECT_TRUE(job.IsActive());
  ULONGLONG before = GetTickCount64();
  job.Stop();
  EXPECT_LT(GetTickCount64() - before, 2000u) << "the base Run looks at the flag every 100 ms";
  EXPECT_FALSE(job.IsActive());
}

TEST(RunThread, StartAndWaitTimesOutWhenRunNeverSignals) {
  CountingJob job;
  job.signal = false;
  ULONGLONG before = GetTickCount64();
  EXPECT_FALSE(job.StartAndWait(100));
  // The bound is 80 rather than 100 because GetTickCount64 advances in coarse steps of some 10 to
  // 16 ms.
  EXPECT_GE(GetTickCount64() - before, 80u);
  EXPECT_TRUE(job.IsActive()) << "a time-out does not stop the thread";
  EXPECT_FALSE(job.StartAndWait(100)) << "the thread is still active";
  // Stop comes before the write to signal, as Run reads that field without a lock.
  job.Stop();
  job.signal = true;
  EXPECT_TRUE(job.StartAndWait(5000)) << "the started event was cleaned up after the time-out";
}

TEST(Locks, AutoCriticalSectionHoldsForItsScopeAndAcceptsNull) {
  CMyCriticalSection section;
  struct Probe {
    CMyCriticalSection* section;
    BOOL entered = FALSE;
  } probe{&section};
  // The attempt needs a second thread, since the owner of a critical section can always enter it
  // again. Waiting for that thread before reading probe.entered keeps the plain field free of a
  // race.
  auto otherThreadCanEnter = [&] {
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          auto* pr = static_cast<Probe*>(p);
          pr->entered = TryEnterCriticalSection(pr->section->Get());
          if (pr->entered) pr->section->Leave();
          return 0;
        },
        &probe, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return probe.entered != FALSE;
  };
  {
    CAutoCriticalSection outer(&section);
    {
      CAutoCriticalSection inner(&section);  // recursive on the same thread
      EXPECT_FALSE(otherThreadCanEnter());
    }
    // The inner scope has left once, but the outer entry still counts, so the section stays owned.
    EXPECT_FALSE(otherThreadCanEnter());
  }
  EXPECT_TRUE(otherThreadCanEnter());
  { CAutoCriticalSection none(static_cast<CMyCriticalSection*>(nullptr)); }
}

}  // namespace
