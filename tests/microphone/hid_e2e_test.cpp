// Button events of the virtual recorder's devices, made by `vtsp sim` in a
// process of its own, reach this process's sinks through the component: in
// order, mapped for each sink kind, a burst once each; and the failures asked for
// with `vtsp sim fail` come back as results and trace lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e_fixture.h"
#include "tests/microphone/button_sinks.h"

namespace vte2e {
namespace {

using vttest::ButtonCall;
using vttest::ClassicSink;
using vttest::ExtendedSink;

class ButtonEvents : public E2eTest {
 protected:
  com_ptr<IVTSPHIDOperation> Hid(const char* serial) {
    com_ptr<IVTSPDevice> device = DeviceBySerial(root_.get(), serial);
    com_ptr<IVTSPHIDOperation> hid;
    EXPECT_TRUE(device) << serial;
    if (device) {
      EXPECT_EQ(device->QueryFunctionInterface(IID_IVTSPHIDOperation, hid.put_void()), S_OK);
    }
    return hid;
  }
  // `vtsp sim ARGS` in a process of its own; its exit status.
  static int Sim(const std::string& args) {
    const std::string command = std::string("'") + VTSP_PATH + "' sim " + args + " >/dev/null";
    return std::system(command.c_str());
  }
  void Settle() { ASSERT_EQ(control_->WaitIdle(20000), VTSIM_S_OK); }
};

TEST_F(ButtonEvents, PressesOfAnotherProcessReachBothSinkKindsInOrderAndABurstOnceEach) {
  Connect();
  com_ptr<IVTSPHIDOperation> mic = Hid(kMicrophoneSerial), recorder = Hid(kRecorderSerial);
  ASSERT_TRUE(mic && recorder);
  com_ptr<ExtendedSink> extended;
  com_ptr<ClassicSink> classic;
  ASSERT_EQ(vt::com::make(extended), S_OK);
  ASSERT_EQ(vt::com::make(classic), S_OK);
  ULONG micCookie = 0, recorderCookie = 0;
  ASSERT_EQ(mic->AdviseEx(extended.get(), &micCookie, 0), S_OK);
  ASSERT_EQ(recorder->Advise(classic.get(), &recorderCookie, 0), S_OK);
  ULONG type = 0;
  EXPECT_EQ(mic->get_ButtonType(&type), S_OK);
  EXPECT_EQ(type, 2u) << "the LM-50 profile's button type";

  ASSERT_EQ(Sim("press LM500815 RECORD"), 0);
  ASSERT_EQ(Sim("press DR7501042 PLAY"), 0);
  ASSERT_EQ(Sim("press DR7501042 PLAY --release"), 0);
  ASSERT_EQ(Sim("press LM500815 RECORD --release"), 0);
  ASSERT_EQ(Sim("event LM500815 7 0x30004 0 2 --count 10000"), 0);
  ASSERT_EQ(Sim("event DR7501042 5 0x10002 7 2"), 0);
  ASSERT_TRUE(extended->WaitFor(10002));
  ASSERT_TRUE(classic->WaitFor(3));
  Settle();

  const auto micCalls = extended->Calls();
  ASSERT_EQ(micCalls.size(), 10002u);
  EXPECT_EQ(micCalls[0], (ButtonCall{1, 0x20001, 0, 2})) << "RECORD pressed, the four values as sent";
  EXPECT_EQ(micCalls[1], (ButtonCall{1, 0x20001, 0, 0})) << "RECORD released";
  size_t wrong = 0;
  for (uint32_t i = 0; i < 10000; ++i) wrong += micCalls[2 + i] == ButtonCall{7, 0x30004, i, 2} ? 0 : 1;
  EXPECT_EQ(wrong, 0u) << "the burst: each event once, in order";
  // Classic: value 1, the low word of value 2, 1 when bit 1 of value 4 is set else 2.
  EXPECT_EQ(classic->Calls(), (std::vector<ButtonCall>{{2, 2, 1, 0}, {2, 2, 2, 0}, {5, 2, 1, 0}}));

  ASSERT_EQ(mic->UnAdvise(micCookie), S_OK);
  ASSERT_EQ(recorder->UnAdvise(recorderCookie), S_OK);
  ASSERT_EQ(Sim("press LM500815 PLAY"), 0);
  Settle();
  EXPECT_EQ(extended->Calls().back(), vttest::kExtendedEnd) << "nothing after the end event";
  EXPECT_EQ(extended->Count(), 10003u);
}

// One failure of the plug-in per row, asked for by `vtsp sim fail`: the result the
// client sees and the line the component writes.
struct FailureRow {
  const char* name;
  const char* fail;  // `vtsp sim fail` arguments after the device
  HRESULT result;    // of the member below
  const char* line;
  HRESULT (*act)(IVTSPHIDOperation* hid, IVTSPDctButtonNotification* sink);
};

const FailureRow kFailures[] = {
    {"enable refused", "HID_EnableButtonNotification E_ACCESS_DENIED --times 1", static_cast<HRESULT>(0x80070005),
     "CVTSPHIDOperation::StartButtonNotify : HID_EnableButtonNotification Error 0x80070005",
     [](IVTSPHIDOperation* hid, IVTSPDctButtonNotification* sink) {
       ULONG cookie = 0;
       const HRESULT hr = hid->AdviseEx(sink, &cookie, 0);
       hid->UnAdvise(cookie);  // the refused registration is still the object's
       return hr;
     }},
    {"button type refused", "HID_GetButtonType E_FAIL --times 1", S_FALSE, "CVTSPHIDOperation::get_ButtonType : S_FALSE",
     [](IVTSPHIDOperation* hid, IVTSPDctButtonNotification*) {
       ULONG type = 7;
       const HRESULT hr = hid->get_ButtonType(&type);
       return type == 0 ? hr : E_UNEXPECTED;
     }},
    {"disable refused", "HID_DisableButtonNotification E_WRITE_FAULT --times 1", S_OK,
     "CVTSPHIDOperation::Unadvise : HID_DisableButtonNotification Error 0x8007001d",
     [](IVTSPHIDOperation* hid, IVTSPDctButtonNotification* sink) {
       ULONG cookie = 0;
       if (FAILED(hid->AdviseEx(sink, &cookie, 0))) return E_UNEXPECTED;
       return hid->UnAdvise(cookie);
     }},
    {"device detached while enabling", "HID_EnableButtonNotification --detach", static_cast<HRESULT>(0x8007048F),
     "CVTSPHIDOperation::StartButtonNotify : HID_EnableButtonNotification Error 0x8007048f",
     [](IVTSPHIDOperation* hid, IVTSPDctButtonNotification* sink) {
       ULONG cookie = 0;
       const HRESULT hr = hid->AdviseEx(sink, &cookie, 0);
       hid->UnAdvise(cookie);
       return hr;
     }},
};

TEST_F(ButtonEvents, FailuresOfThePluginComeBackAsResultsAndLines) {
  for (const FailureRow& row : kFailures) {
    SCOPED_TRACE(row.name);
    Connect();
    com_ptr<IVTSPHIDOperation> mic = Hid(kMicrophoneSerial);
    ASSERT_TRUE(mic);
    com_ptr<ExtendedSink> sink;
    ASSERT_EQ(vt::com::make(sink), S_OK);
    ASSERT_EQ(Sim(std::string("fail LM500815 ") + row.fail), 0);
    EXPECT_EQ(row.act(mic.get(), sink.get()), row.result);
    EXPECT_TRUE(LogHas(vttest::Error(row.line))) << row.line;
    ASSERT_EQ(Sim("fail --clear"), 0);
    mic = nullptr;
    Disconnect();
    // A detached device comes back for the next row.
    std::error_code ec;
    fs::remove(dir_ / "state" / "devices.json", ec);
  }
}

// The device leaves while a burst is being delivered: every event raised before the
// detach arrives, nothing after, and the UnAdvise that follows still ends the
// registration (the plug-in no longer knows the device).
TEST_F(ButtonEvents, TheDeviceRemovedWhileEventsFlow) {
  Connect();
  com_ptr<IVTSPHIDOperation> mic = Hid(kMicrophoneSerial);
  ASSERT_TRUE(mic);
  com_ptr<ExtendedSink> sink;
  ASSERT_EQ(vt::com::make(sink), S_OK);
  ULONG cookie = 0;
  ASSERT_EQ(mic->AdviseEx(sink.get(), &cookie, 0), S_OK);
  ASSERT_EQ(Sim("event LM500815 3 0 0 2 --count 5000"), 0);
  ASSERT_EQ(Sim("detach LM500815"), 0);
  Settle();
  EXPECT_EQ(sink->Count(), 5000u);
  EXPECT_EQ(mic->UnAdvise(cookie), S_OK);
  EXPECT_TRUE(LogHas(vttest::Error("CVTSPHIDOperation::Unadvise : HID_DisableButtonNotification Error 0x8007048f")));
  EXPECT_EQ(sink->Calls().back(), vttest::kExtendedEnd);
  EXPECT_EQ(sink->Count(), 5001u);
}

}  // namespace
}  // namespace vte2e
