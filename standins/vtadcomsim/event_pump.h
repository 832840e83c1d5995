// The plug-in's own event thread: status and error reports, button events and
// accelerator events are queued by whoever raises them and delivered, in order,
// through the callbacks of VTSP_Initialize and the button and accelerator
// registrations of each device. No lock of the plug-in is held while a
// callback runs. The queue has no limit: nothing raised is dropped, except the
// events of a device nobody registered for when they are delivered.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "plugins/include/vtsp_plugin.h"

namespace vtsim {

struct Event {
  // Button: code value 1, parameter value 2, text (value 3 << 32) | value 4.
  // Accelerator: code the 16-bit first value, parameter the second, text the third.
  enum class Kind { Status, Error, Button, Accelerator } kind;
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

  // The registrations of one device in this process (null: none). An event is
  // delivered to the registration in force when its turn comes; one already
  // under way when the registration changes still completes (a callback may
  // change registrations itself, so the change never waits for it). The
  // registrations of a device end when its removal is delivered, and all of
  // them at Start and Stop.
  void SetButtonTarget(uint32_t handle, const VTSP_BUTTON_NOTIFY_RECORD* record);
  void SetAcceleratorTarget(uint32_t handle, const VTSP_ACCELERATOR_RECORD* record);
  // The option word of the device's button registration, if there is one.
  std::optional<uint32_t> ButtonOption(uint32_t handle);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<Event> queue_;
  bool stop_ = false;
  bool delivering_ = false;
  VTSP_INIT_RECORD callbacks_{};
  std::map<uint32_t, VTSP_BUTTON_NOTIFY_RECORD> buttons_;
  std::map<uint32_t, VTSP_ACCELERATOR_RECORD> accelerators_;
  std::function<void(const Event&)> leave_;
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace vtsim
