// The plug-in's own event thread: status and error reports are queued by
// whoever raises them and delivered, in order, through the callbacks of
// VTSP_Initialize. No lock of the plug-in is held while a callback runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "plugins/include/vtsp_plugin.h"

namespace vtsim {

struct Event {
  enum class Kind { Status, Error } kind;
  uint32_t code;
  uint32_t handle;
  uint32_t parameter;
  uint64_t text;  // status reports only
  // A removal raised by another process: the device leaves this process's set
  // just before the removal is delivered, so that the arrival delivered before it
  // finds the device still answering.
  bool leaveFirst = false;
};

class EventPump {
 public:
  EventPump() = default;
  ~EventPump() { Stop(); }
  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;

  // `leave` runs on the event thread before a leaveFirst event is delivered.
  void Start(const VTSP_INIT_RECORD& callbacks, std::function<void(const Event&)> leave = nullptr);
  // Ends the thread after the callback in progress; queued events are dropped.
  void Stop();
  // Drops the queued events and delivers no more, without waiting for the thread
  // (Stop joins it later).
  void Halt();
  void Post(const Event& event);
  // True when everything posted so far was delivered within the timeout.
  bool WaitIdle(uint32_t timeoutMilliseconds);
  bool OnEventThread() const { return std::this_thread::get_id() == threadId_; }

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<Event> queue_;
  bool stop_ = false;
  bool delivering_ = false;
  VTSP_INIT_RECORD callbacks_{};
  std::function<void(const Event&)> leave_;
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace vtsim
