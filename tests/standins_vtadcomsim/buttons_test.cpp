// Button and accelerator registrations of the virtual recorder: events raised
// by the control table and the text commands reach the registration of their
// device on the plug-in's event thread, in order, and end with the
// registration, the device's removal and VTSP_Terminate.
#include <mutex>

#include "sim_fixture.h"
#include "standins/vtadcomsim/buttons.h"

namespace simtest {
namespace {

// One delivered callback, for buttons and accelerators alike. Equality leaves out the thread, so
// expected lists can give an empty id there; tests that care about the thread compare it
// separately.
struct Received {
  uintptr_t context;
  uint32_t v1, v2, v3, v4;
  std::thread::id thread;
  bool operator==(const Received& o) const {
    return context == o.context && v1 == o.v1 && v2 == o.v2 && v3 == o.v3 && v4 == o.v4;
  }
};

class Buttons : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Start();
    type_ = ProcAs<VTSP_PFN_HID_GetButtonType>(module_, "VTSP_HID_GetButtonType");
    enable_ = ProcAs<VTSP_PFN_HID_EnableButtonNotification>(module_, "VTSP_HID_EnableButtonNotification");
    disable_ = ProcAs<VTSP_PFN_HID_DisableButtonNotification>(module_, "VTSP_HID_DisableButtonNotification");
    accel_ = ProcAs<VTSP_PFN_LVM_SetAcceleratorCallback>(module_, "VTSP_LVM_SetAcceleratorCallback");
    ASSERT_TRUE(type_ && enable_ && disable_ && accel_);
    recorder_ = HandleOf("DR7501042");
    mic_ = HandleOf("LM500815");
  }

  // Runs on the plug-in's event thread. The context is a test number and not an object, so the
  // fixture is found through current_. The hook runs before the mutex is taken, so it can call
  // back into the plug-in without holding it, and before the event is stored.
  static VTSP_RESULT VTSP_CALL OnButton(void* context, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4) {
    Buttons* self = current_;
    if (self->inside_) self->inside_(v1);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->buttons_.push_back({reinterpret_cast<uintptr_t>(context), v1, v2, v3, v4, std::this_thread::get_id()});
    return 0;
  }
  // The 16-bit first parameter is widened into v1, and v4, which accelerators do not have, is
  // stored as 0.
  static VTSP_RESULT VTSP_CALL OnAccelerator(void* context, uint16_t p1, uint32_t p2, uint32_t p3) {
    std::lock_guard<std::mutex> lock(current_->mutex_);
    current_->accelerators_.push_back({reinterpret_cast<uintptr_t>(context), p1, p2, p3, 0, std::this_thread::get_id()});
    return 0;
  }

  // Registers OnButton with a number as context that comes back in v-order events as their
  // sender's mark. The record is a local and gone when this returns, so the plug-in must not keep
  // a pointer to it.
  int32_t Enable(uint32_t h, uintptr_t context, uint32_t option = 0) {
    VTSP_BUTTON_NOTIFY_RECORD r{VTSP_BUTTON_NOTIFY_RECORD_SIZE, option, &OnButton, reinterpret_cast<void*>(context)};
    return enable_(h, &r);
  }
  // With on set to false the record carries neither callback nor context, which is the form that
  // unregisters. The context has to be cleared too, because one without a callback is refused.
  int32_t SetAccelerator(uint32_t h, uintptr_t context, bool on = true) {
    VTSP_ACCELERATOR_RECORD r{VTSP_ACCELERATOR_RECORD_SIZE, 0, on ? &OnAccelerator : nullptr,
                              on ? reinterpret_cast<void*>(context) : nullptr};
    return accel_(h, &r);
  }
  // Gives back the answer text, which starts with ok or error, and drops the result code. Answers
  // are limited to the 1024 bytes of the buffer.
  std::string Command(const std::string& line) {
    char text[1024] = "";
    api_.control->Command(line.c_str(), text, sizeof text, nullptr);
    return text;
  }
  // Returns a copy made under the lock, since the event thread may still be adding entries.
  std::vector<Received> Got() {
    std::lock_guard<std::mutex> lock(mutex_);
    return buttons_;
  }

  // The callbacks are static and reach the test through this pointer. It is set in the
  // constructor, before SetUp can register anything, and allows one live fixture at a time.
  static inline Buttons* current_ = nullptr;
  Buttons() { current_ = this; }
  ~Buttons() override { current_ = nullptr; }

  VTSP_PFN_HID_GetButtonType type_ = nullptr;
  VTSP_PFN_HID_EnableButtonNotification enable_ = nullptr;
  VTSP_PFN_HID_DisableButtonNotification disable_ = nullptr;
  VTSP_PFN_LVM_SetAcceleratorCallback accel_ = nullptr;
  uint32_t recorder_ = 0, mic_ = 0;
  // Read on the event thread without a lock, so a test must change it just while no event is
  // pending: before raising one or after WaitIdle.
  std::function<void(uint32_t)> inside_;
  std::mutex mutex_;
  std::vector<Received> buttons_, accelerators_;
};

TEST_F(Buttons, PressesReachTheDevicesRegistrationInOrderOnTheEventThread) {
  // Different contexts for the two devices show which registration received an event.
  ASSERT_EQ(Enable(mic_, 0x51), VTSIM_S_OK);
  ASSERT_EQ(Enable(recorder_, 0x52), VTSIM_S_OK);
  EXPECT_EQ(Command("press LM500815 RECORD").substr(0, 2), "ok");
  EXPECT_EQ(Command("press DR7501042 PLAY").substr(0, 2), "ok");
  EXPECT_EQ(Command("press LM500815 RECORD --release").substr(0, 2), "ok");
  EXPECT_EQ(Command("event LM500815 5 0x10002 7 2"), "ok " + std::to_string(mic_) + " 1");
  EXPECT_EQ(Command("event LM500815 0 1 2 3").substr(0, 2), "ok") << "value 1 of 0 is the component's to drop";
  // The last argument is a repeat count, and v3 goes up by one with each repeat: 100, 101 and 102
  // in the list below.
  ASSERT_EQ(api_.control->Button(mic_, 9, 8, 100, 0, 3), VTSIM_S_OK);
  WaitIdle();
  // In the press rows the high half of v2 matches the button type read at the end and the low half
  // matches v1: 0x20001 is button 1 on the microphone of type 2, 0x10002 is button 2 on the
  // recorder of type 1. A press ends in 2, its release in 0. Values given to the event command
  // pass through unchanged.
  const std::vector<Received> expected = {
      {0x51, 1, 0x20001, 0, 2, {}},   {0x52, 2, 0x10002, 0, 2, {}},   {0x51, 1, 0x20001, 0, 0, {}},
      {0x51, 5, 0x10002, 7, 2, {}},   {0x51, 0, 1, 2, 3, {}},         {0x51, 9, 8, 100, 0, {}},
      {0x51, 9, 8, 101, 0, {}},       {0x51, 9, 8, 102, 0, {}},
  };
  const auto got = Got();
  EXPECT_EQ(got, expected);
  for (const auto& r : got) EXPECT_NE(r.thread, std::this_thread::get_id());
  // Preset to a value neither device has, so a call that writes nothing fails the check.
  uint32_t type = 9;
  EXPECT_EQ(type_(mic_, &type), VTSIM_S_OK);
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(type_(recorder_, &type), VTSIM_S_OK);
  EXPECT_EQ(type, 1u);
}

// Contexts and v1 use the same number, so a delivered pair shows both the event and the
// registration that took it. Of 1 to 6, event 3 falls after the disable and 5 after the detach,
// which leaves 1, 2, 4 and 6.
TEST_F(Buttons, ARegistrationEndsWithDisableReplacementRemovalAndTerminate) {
  ASSERT_EQ(Enable(mic_, 1), VTSIM_S_OK);
  ASSERT_EQ(api_.control->Button(mic_, 1, 0, 0, 0, 1), VTSIM_S_OK);
  // Lets the event reach the first registration before it is replaced; otherwise it might be
  // delivered to the second.
  WaitIdle();
  ASSERT_EQ(Enable(mic_, 2), VTSIM_S_OK);  // replaces the first
  ASSERT_EQ(api_.control->Button(mic_, 2, 0, 0, 0, 1), VTSIM_S_OK);
  WaitIdle();
  ASSERT_EQ(disable_(mic_), VTSIM_S_OK);
  // Raising an event on an attached device succeeds even with no registration; it is merely not
  // delivered.
  ASSERT_EQ(api_.control->Button(mic_, 3, 0, 0, 0, 1), VTSIM_S_OK);
  WaitIdle();
  ASSERT_EQ(Enable(mic_, 4), VTSIM_S_OK);
  // Raised before the detach: delivered; the removal ends the registration.
  ASSERT_EQ(api_.control->Button(mic_, 4, 0, 0, 0, 1), VTSIM_S_OK);
  // There is no WaitIdle before this, so event 4 may still be queued when the device goes and must
  // be delivered all the same.
  ASSERT_EQ(api_.control->Detach(mic_), VTSIM_S_OK);
  EXPECT_EQ(api_.control->Button(mic_, 5, 0, 0, 0, 1), VTSIM_E_NO_DEVICE);
  WaitIdle();
  ASSERT_EQ(Enable(recorder_, 6), VTSIM_S_OK);
  ASSERT_EQ(api_.control->Button(recorder_, 6, 0, 0, 0, 1), VTSIM_S_OK);
  WaitIdle();
  // Terminate: a queued burst is not delivered afterwards.
  ASSERT_EQ(api_.control->Button(recorder_, 7, 0, 0, 0, 1000), VTSIM_S_OK);
  api_.Terminate();
  // Terminate was called directly here, so the fixture's flag has to be brought in line by hand.
  initialized_ = false;
  // Some of the 1000 events may have been delivered before Terminate, so the count is noted rather
  // than predicted. The pause after it gives a late callback time to show up.
  const size_t atTerminate = Got().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto got = Got();
  EXPECT_EQ(got.size(), atTerminate) << "nothing after VTSP_Terminate returned";
  // Needed before the resize, which would pad a shorter list with zeroed entries instead of
  // cutting off the burst.
  ASSERT_GE(got.size(), 4u);
  got.resize(4);
  const std::vector<Received> expected = {{1, 1, 0, 0, 0, {}}, {2, 2, 0, 0, 0, {}}, {4, 4, 0, 0, 0, {}},
                                          {6, 6, 0, 0, 0, {}}};
  EXPECT_EQ(got, expected);
}

TEST_F(Buttons, ACallbackMayChangeRegistrationsWithoutWaitingForItself) {
  ASSERT_EQ(Enable(mic_, 1), VTSIM_S_OK);
  // Event 1 ends its own registration from inside the callback. If event 2 were delivered after
  // all, the hook would register again and the event would appear in the list. A disable that
  // waited for running callbacks would hang here.
  inside_ = [&](uint32_t v1) {
    if (v1 == 1) disable_(mic_);
    if (v1 == 2) Enable(mic_, 3);
  };
  ASSERT_EQ(api_.control->Button(mic_, 1, 0, 0, 0, 1), VTSIM_S_OK);
  ASSERT_EQ(api_.control->Button(mic_, 2, 0, 0, 0, 1), VTSIM_S_OK);  // no registration: dropped
  WaitIdle();
  inside_ = nullptr;
  // Event 1 is listed although its registration was already gone when it was stored, because
  // OnButton runs the hook first.
  const std::vector<Received> expected = {{1, 1, 0, 0, 0, {}}};
  EXPECT_EQ(Got(), expected);
}

TEST_F(Buttons, AcceleratorEventsAndTheirUnregisterRecord) {
  ASSERT_EQ(SetAccelerator(mic_, 0x77), VTSIM_S_OK);
  // 0xFFFF is the largest value the 16-bit first parameter can hold. The count of 2 raises the
  // last parameter from 3 to 4 on the second event.
  EXPECT_EQ(Command("accelerator LM500815 0xFFFF 2 3 --count 2").substr(0, 2), "ok");
  WaitIdle();
  ASSERT_EQ(SetAccelerator(mic_, 0, false), VTSIM_S_OK);
  // Accepted, since the device is still attached, but absent from the expected list because the
  // registration has ended.
  ASSERT_EQ(api_.control->Accelerator(mic_, 1, 1, 1, 1), VTSIM_S_OK);
  WaitIdle();
  std::lock_guard<std::mutex> lock(mutex_);
  const std::vector<Received> expected = {{0x77, 0xFFFF, 2, 3, 0, {}}, {0x77, 0xFFFF, 2, 4, 0, {}}};
  EXPECT_EQ(accelerators_, expected);
}

TEST_F(Buttons, RegistrationsRefuseWhatTheyCannotUse) {
  // The callback is valid here, so the size is what gets this record refused; the next one has the
  // right size and lacks the callback.
  VTSP_BUTTON_NOTIFY_RECORD shortRecord{16, 0, &OnButton, nullptr};
  VTSP_BUTTON_NOTIFY_RECORD noCallback{VTSP_BUTTON_NOTIFY_RECORD_SIZE, 0, nullptr, nullptr};
  VTSP_ACCELERATOR_RECORD contextOnly{VTSP_ACCELERATOR_RECORD_SIZE, 0, nullptr, reinterpret_cast<void*>(1)};
  uint32_t type = 0;
  // The calls run while the array is being filled, in the order listed, and the loop below merely
  // compares their stored results.
  struct Case {
    const char* what;
    int32_t result, expected;
  } cases[] = {
      {"enable with no record", enable_(mic_, nullptr), VTSIM_E_POINTER},
      {"enable with a short record", enable_(mic_, &shortRecord), VTSIM_E_INVALIDARG},
      {"enable with no callback", enable_(mic_, &noCallback), VTSIM_E_POINTER},
      {"enable for an unknown device", Enable(0xDEAD, 1), VTSIM_E_NO_DEVICE},
      {"button type into null", type_(mic_, nullptr), VTSIM_E_POINTER},
      {"accelerator on a recorder", SetAccelerator(recorder_, 1), VTSIM_E_NOT_SUPPORTED},
      {"accelerator with a context but no callback", accel_(mic_, &contextOnly), VTSIM_E_POINTER},
      {"accelerator with no record", accel_(mic_, nullptr), VTSIM_E_POINTER},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  EXPECT_EQ(type_(mic_, &type), VTSIM_S_OK);

  // Answers are compared as prefixes, which is why the first one can stop in the middle of the
  // button list. 0x10000 is one more than 16 bits can hold, and a count of 0 is one below the
  // permitted range.
  struct Line {
    const char* command;
    const char* answer;
  } lines[] = {
      {"press LM500815 INDEX", "error LM500815 has no button \"INDEX\" (buttons: RECORD PLAY STOP FF REW INSERT"},
      {"press LM500815 NOPE", "error LM500815 has no button \"NOPE\""},
      {"press LM500815", "error usage: press DEVICE BUTTON [--release] [--count N]"},
      {"press NOBODY PLAY", "error no device \"NOBODY\""},
      {"event LM500815 1 2 3", "error usage: event DEVICE V1 V2 V3 V4 [--count N]"},
      {"event LM500815 1 2 3 x", "error V4 must be a number, found \"x\""},
      {"event LM500815 1 2 3 4 --count 0", "error --count needs a number from 1 to 1000000"},
      {"event LM500815 1 2 3 4 --release", "error unknown option --release"},
      {"accelerator DR7501042 1 2 3", "error DR7501042 has no microphone configuration"},
      {"accelerator LM500815 0x10000 2 3", "error P1 is a 16-bit value (0 to 0xFFFF), found \"0x10000\""},
  };
  for (const auto& l : lines) EXPECT_EQ(Command(l.command).substr(0, std::strlen(l.answer)), l.answer) << l.command;
}

}  // namespace
}  // namespace simtest
