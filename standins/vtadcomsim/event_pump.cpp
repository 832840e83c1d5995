#include "standins/vtadcomsim/event_pump.h"

#include <chrono>

namespace vtsim {

void EventPump::Start(const VTSP_INIT_RECORD& callbacks, std::function<void(const Event&)> leave) {
  Stop();
  std::lock_guard<std::mutex> lock(mutex_);
  callbacks_ = callbacks;
  leave_ = std::move(leave);
  stop_ = false;
  queue_.clear();
  thread_ = std::thread([this] { Run(); });
  threadId_ = thread_.get_id();
}

void EventPump::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  idle_.notify_all();
  if (!thread_.joinable()) return;
  if (OnEventThread()) {
    thread_.detach();  // VTSP_Terminate from inside a callback: the thread ends when it returns
  } else {
    thread_.join();
  }
  threadId_ = std::thread::id();
}

void EventPump::Halt() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  idle_.notify_all();
}

void EventPump::Post(const Event& event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ || !thread_.joinable()) return;
    queue_.push_back(event);
  }
  wake_.notify_one();
}

bool EventPump::WaitIdle(uint32_t timeoutMilliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto done = [this] { return stop_ || (queue_.empty() && !delivering_); };
  if (OnEventThread()) return queue_.size() == 0;  // waiting for itself would never end
  return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds), done);
}

void EventPump::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) break;
    Event e = queue_.front();
    queue_.pop_front();
    delivering_ = true;
    const VTSP_INIT_RECORD cb = callbacks_;
    lock.unlock();
    if (e.leaveFirst && leave_) leave_(e);
    if (e.kind == Event::Kind::Status) {
      if (cb.pfnStatus) cb.pfnStatus(cb.pStatusContext, e.code, e.handle, e.parameter, e.text);
    } else {
      if (cb.pfnError) cb.pfnError(cb.pErrorContext, e.code, e.handle, e.parameter);
    }
    lock.lock();
    delivering_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  delivering_ = false;
  idle_.notify_all();
}

}  // namespace vtsim
