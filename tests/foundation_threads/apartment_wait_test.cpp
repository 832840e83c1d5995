// Waiting for another thread from a client thread: the dispatching wait, the
// dispatching condition and RunThread's Stop in every kind of apartment, and (on
// Windows, where threads have message queues) a job or a notifier that sends to a
// window of the thread waiting for it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/apartment_wait.h"
#include "foundation/run_thread.h"

namespace {

// The apartments a client thread may be in; -1: it never entered one.
constexpr int kApartments[] = {-1, COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED};

// Runs `body` on a new thread that first enters `apartment`.
void InApartment(int apartment, const std::function<void()>& body) {
  struct Call {
    int apartment;
    const std::function<void()>* body;
  } call{apartment, &body};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        const auto* c = static_cast<const Call*>(p);
        const bool entered = c->apartment >= 0 && SUCCEEDED(CoInitializeEx(nullptr, static_cast<DWORD>(c->apartment)));
        EXPECT_EQ(entered, c->apartment >= 0);
        (*c->body)();
        if (entered) CoUninitialize();
        return 0;
      },
      &call, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

TEST(WaitDispatching, AnswersAsThePlainWaitInEveryApartment) {
  for (const int apartment : kApartments) {
    SCOPED_TRACE(apartment);
    InApartment(apartment, [] {
      HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      EXPECT_EQ(WaitDispatching(event, 20), WAIT_TIMEOUT);
      SetEvent(event);
      EXPECT_EQ(WaitDispatching(event, INFINITE), WAIT_OBJECT_0);
      EXPECT_EQ(WaitDispatching(event, 0), WAIT_TIMEOUT) << "the wait took the auto-reset event's signal";
      CloseHandle(event);
      EXPECT_EQ(WaitDispatching(nullptr, 0), WAIT_FAILED);

      std::atomic<bool> ended{false};
      HANDLE thread = CreateThread(
          nullptr, 0,
          [](LPVOID p) -> DWORD {
            Sleep(30);
            static_cast<std::atomic<bool>*>(p)->store(true);
            return 0;
          },
          &ended, 0, nullptr);
      EXPECT_EQ(WaitDispatching(thread, INFINITE), WAIT_OBJECT_0);
      EXPECT_TRUE(ended.load()) << "returned before the thread ended";
      CloseHandle(thread);
    });
  }
}

// Runs until told to stop, then takes a little time to end.
class LingeringJob : public RunThread {
 public:
  std::atomic<bool> ended{false};
  DWORD Run() override {
    SignalStarted();
    while (IsRunning()) Sleep(1);
    Sleep(30);
    ended = true;
    return 0;
  }
  ~LingeringJob() override { Stop(); }
};

TEST(RunThread, StopWaitsForTheJobToEndInEveryApartment) {
  for (const int apartment : kApartments) {
    SCOPED_TRACE(apartment);
    InApartment(apartment, [] {
      LingeringJob job;
      ASSERT_TRUE(job.StartAndWait(5000));
      job.Stop();
      EXPECT_TRUE(job.ended.load()) << "Stop returned while the job still ran";
      EXPECT_FALSE(job.IsActive());
    });
  }
}

// Two waiters for different states of one value: each returns when its own state
// is reached, the second is not woken for good by the first change.
TEST(DispatchingCondition, EachWaiterReturnsOnceItsStateIsReached) {
  for (const int apartment : kApartments) {
    SCOPED_TRACE(apartment);
    std::mutex mutex;
    DispatchingCondition condition;
    int value = 0;
    std::atomic<int> returned[3] = {0, 0, 0};
    auto waiter = [&](int wanted) {
      return [&, wanted] {
        std::unique_lock<std::mutex> lock(mutex);
        condition.Wait(lock, [&] { return value >= wanted; });
        EXPECT_GE(value, wanted);
        returned[wanted] = value;
      };
    };
    auto change = [&](int to) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        value = to;
      }
      condition.NotifyAll();
    };
    InApartment(apartment, waiter(0));  // already there: returns at once
    EXPECT_EQ(returned[0].load(), 0);
    std::thread first([&] { InApartment(apartment, waiter(1)); });
    std::thread second([&] { InApartment(apartment, waiter(2)); });
    change(1);
    first.join();
    EXPECT_EQ(returned[1].load(), 1);
    EXPECT_EQ(returned[2].load(), 0) << "returned before its state was reached";
    change(2);
    second.join();
    EXPECT_EQ(returned[2].load(), 2);
  }
}

#ifdef _WIN32
constexpr UINT kJobMessage = WM_APP + 7;
std::atomic<int> g_jobMessages{0};

LRESULT CALLBACK JobWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kJobMessage) {
    ++g_jobMessages;
    return 42;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Runs `body` on a client thread of a single-threaded apartment that owns a hidden
// window, and answers how many messages that window received. A body whose wait
// does not dispatch never returns: after 30 s the process ends with a failure
// rather than hang.
int InSingleThreadedApartmentWithWindow(const std::function<void(HWND)>& body) {
  g_jobMessages = 0;
  struct Call {
    const std::function<void(HWND)>* body;
    int messages = -1;
  } call{&body};
  HANDLE client = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* c = static_cast<Call*>(p);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = JobWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"foundation_threads_job_window";
        RegisterClassW(&windowClass);  // again on a later call: the class exists
        HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      windowClass.hInstance, nullptr);
        EXPECT_NE(window, nullptr);
        if (window) {
          (*c->body)(window);
          DestroyWindow(window);
        }
        c->messages = g_jobMessages;
        CoUninitialize();
        return 0;
      },
      &call, 0, nullptr);
  EXPECT_NE(client, nullptr);
  if (!client) return -1;
  if (WaitForSingleObject(client, 30000) != WAIT_OBJECT_0) {
    std::printf("FAIL: a wait in a single-threaded apartment did not return within 30 s\n");
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
  }
  CloseHandle(client);
  return call.messages;
}

// Sends one message to a window of the thread that started it, as a job calling a
// client's sink may do, then runs until stopped.
class SendingJob : public RunThread {
 public:
  HWND window = nullptr;
  HANDLE sending = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<LRESULT> answer{0};
  DWORD Run() override {
    SetEvent(sending);
    answer = SendMessageW(window, kJobMessage, 0, 0);
    while (IsRunning()) Sleep(1);
    return 0;
  }
  ~SendingJob() override {
    Stop();
    CloseHandle(sending);
  }
};

// The job is inside SendMessage to a window of the thread that stops it: Stop
// dispatches the message while it waits.
TEST(RunThread, StopInASingleThreadedApartmentDispatchesWhatTheJobSends) {
  LRESULT answer = 0;
  const int messages = InSingleThreadedApartmentWithWindow([&](HWND window) {
    SendingJob job;
    job.window = window;
    ASSERT_TRUE(job.Start());
    WaitForSingleObject(job.sending, 10000);  // plain: nothing is dispatched yet
    job.Stop();
    answer = job.answer;
  });
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(answer, 42) << "the job's SendMessage came back with the window's answer";
}

// The notifying thread sends to the waiter's window before it changes the state.
TEST(DispatchingCondition, AWaitInASingleThreadedApartmentDispatchesWhatTheNotifierSends) {
  const int messages = InSingleThreadedApartmentWithWindow([](HWND window) {
    std::mutex mutex;
    DispatchingCondition condition;
    bool done = false;
    struct Notifier {
      HWND window;
      std::mutex* mutex;
      DispatchingCondition* condition;
      bool* done;
    } notifier{window, &mutex, &condition, &done};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          auto* n = static_cast<Notifier*>(p);
          SendMessageW(n->window, kJobMessage, 0, 0);
          {
            std::lock_guard<std::mutex> lock(*n->mutex);
            *n->done = true;
          }
          n->condition->NotifyAll();
          return 0;
        },
        &notifier, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    std::unique_lock<std::mutex> lock(mutex);
    condition.Wait(lock, [&] { return done; });
    lock.unlock();
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  });
  EXPECT_EQ(messages, 1);
}
#endif

}  // namespace
