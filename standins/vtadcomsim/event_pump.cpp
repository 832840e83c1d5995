/*
 * Delivers a device's events to client callbacks on a thread of its own, so that whoever posts an
 * event does not run client code. Post queues, and Run takes one event at a time, picks the
 * callback under mutex_ and calls it with the mutex released. The same mutex guards the queue, the
 * registrations and the stop_ and delivering_ flags. Start comes first, as events posted without a
 * running thread are dropped.
 */
#include "standins/vtadcomsim/event_pump.h"

#include <chrono>

namespace vtsim {

void EventPump::Start(const VTSP_INIT_RECORD& callbacks, std::function<void(const Event&)> leave) {
  Stop();
  // Held to the end of Start. Run takes the same mutex first, so no event is delivered before
  // threadId_ is set.
  std::lock_guard<std::mutex> lock(mutex_);
  callbacks_ = callbacks;
  leave_ = std::move(leave);
  stop_ = false;
  queue_.clear();
  buttons_.clear();
  accelerators_.clear();
  thread_ = std::thread([this] { Run(); });
  threadId_ = thread_.get_id();
}

// Drops events still queued, then waits for a callback in progress. The mutex is released before
// the join because Run needs it to finish.
void EventPump::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    queue_.clear();
    buttons_.clear();
    accelerators_.clear();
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

// Stops delivery without waiting for the thread, which stays joinable; a later Stop still has to
// collect it.
void EventPump::Halt() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    queue_.clear();
    buttons_.clear();
    accelerators_.clear();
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

void EventPump::SetButtonTarget(uint32_t handle, const VTSP_BUTTON_NOTIFY_RECORD* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The record is copied, so the caller's may go, but what its pContext points to must stay valid.
  // Null ends the registration.
  if (record) buttons_[handle] = *record;
  else buttons_.erase(handle);
}

void EventPump::SetAcceleratorTarget(uint32_t handle, const VTSP_ACCELERATOR_RECORD* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (record) accelerators_[handle] = *record;
  else accelerators_.erase(handle);
}

std::optional<uint32_t> EventPump::ButtonOption(uint32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = buttons_.find(handle);
  if (it == buttons_.end()) return std::nullopt;
  return it->second.dwOption;
}

bool EventPump::WaitIdle(uint32_t timeoutMilliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A stopped pump counts as idle, so waiters are released on Stop and Halt instead of running
  // into their timeout.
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
    // The event has already left the queue; without this flag WaitIdle would report idle while its
    // callback still runs.
    delivering_ = true;
    const VTSP_INIT_RECORD cb = callbacks_;
    VTSP_BUTTON_NOTIFY_RECORD button{};
    VTSP_ACCELERATOR_RECORD accelerator{};
    if (e.kind == Event::Kind::Button) {
      // Looked up at delivery, not at posting: an event whose registration has gone meanwhile
      // keeps the empty record and is dropped below.
      if (auto it = buttons_.find(e.handle); it != buttons_.end()) button = it->second;
    } else if (e.kind == Event::Kind::Accelerator) {
      if (auto it = accelerators_.find(e.handle); it != accelerators_.end()) accelerator = it->second;
    } else if (e.kind == Event::Kind::Status && e.code == VTSP_NOTIFY_DEVICE_REMOVED) {
      // Done before the callback runs, so a registration it makes for the same handle is not
      // erased afterwards.
      buttons_.erase(e.handle);  // the device is gone: so are its registrations
      accelerators_.erase(e.handle);
    }
    // Callbacks may call Post, Stop or the Set methods, which take this mutex and would deadlock
    // if it were still held.
    lock.unlock();
    if (e.leaveFirst && leave_) leave_(e);
    switch (e.kind) {
      case Event::Kind::Status:
        if (cb.pfnStatus) cb.pfnStatus(cb.pStatusContext, e.code, e.handle, e.parameter, e.text);
        break;
      case Event::Kind::Error:
        if (cb.pfnError) cb.pfnError(cb.pErrorContext, e.code, e.handle, e.parameter);
        break;
      case Event::Kind::Button:
        if (button.pfnCallback)
          button.pfnCallback(button.pContext, e.code, e.parameter, static_cast<uint32_t>(e.text >> 32),
                             static_cast<uint32_t>(e.text));
        break;
      case Event::Kind::Accelerator:
        if (accelerator.pfnCallback)
          accelerator.pfnCallback(accelerator.pContext, static_cast<uint16_t>(e.code), e.parameter,
                                  static_cast<uint32_t>(e.text));
        break;
    }
    lock.lock();
    delivering_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  delivering_ = false;
  idle_.notify_all();
}

}  // namespace vtsim
