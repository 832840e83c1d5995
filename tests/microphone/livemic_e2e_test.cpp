// The microphone configuration of the virtual recorder's LM-50: the profile's values
// come back through both objects, what a client sets is kept with the device (a
// new root reads it back), and each export failing on demand (`sim fail`, here
// through the control table of the plug-in instance the component loaded) gives the
// object's result and its trace line.
#include <gmock/gmock.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>
#include <map>
#include <string>

#include "e2e_fixture.h"
#include "platform/holders.h"

namespace vte2e {
namespace {

// Every number and map of the Ex object, by member.
std::map<std::string, ULONG> ReadMicrophone(IVTSPLivemicConfigurationEx2* m) {
  std::map<std::string, ULONG> v;
  auto number = [&](const std::string& name, auto get) {
    ULONG x = 0;
    EXPECT_EQ(get(&x), S_OK) << name;
    v[name] = x;
  };
  number("BeepSound", [&](ULONG* x) { return m->get_BeepSound(x); });
  number("ButtonClickSuppression", [&](ULONG* x) { return m->get_ButtonClickSuppression(x); });
  number("TrackBall", [&](ULONG* x) { return m->get_TrackBall(x); });
  number("TrackBallSensitivity", [&](ULONG* x) { return m->get_TrackBallSensitivity(x); });
  number("VolumeControl", [&](ULONG* x) { return m->get_VolumeControl(x); });
  number("PowerMode", [&](ULONG* x) { return m->get_PowerMode(x); });
  number("FirmVersion", [&](ULONG* x) { return m->get_FirmVersion(x); });
  number("SubCpuVersion", [&](ULONG* x) { return m->get_SubCpuVersion(x); });
  for (BYTE button : {1, 9, 12}) {
    auto byte = [&](HRESULT (STDMETHODCALLTYPE IVTSPLivemicConfiguration::*get)(BYTE, BYTE*)) {
      return [=](ULONG* x) {
        BYTE b = 0;
        const HRESULT hr = (m->*get)(button, &b);
        *x = b;
        return hr;
      };
    };
    number("CustomButtonID" + std::to_string(button), byte(&IVTSPLivemicConfiguration::get_CustomButtonID));
    number("ButtonList" + std::to_string(button), byte(&IVTSPLivemicConfiguration::get_ButtonList));
  }
  vt::unique_variant map;
  number("CustomizableButtons", [&](ULONG* x) { return m->GetCustomizableButtons(&map, 32, x); });
  if (map.vt == (VT_ARRAY | VT_UI1)) v["CustomizableButtons[0]"] = static_cast<const BYTE*>(map.parray->pvData)[0];
  vt::unique_variant functions;  // an out-parameter: a fresh VARIANT (the callee does not free one)
  number("SupportFunctions", [&](ULONG* x) { return m->GetSupportFunctions(&functions, 64, x); });
  return v;
}

std::string UserId(IVTSPLivemicConfiguration* m) {
  vt::unique_bstr id;
  EXPECT_EQ(m->get_UserID(id.put()), S_OK);
  return Utf8(id.get());
}

class MicrophoneConfiguration : public E2eTest {
 protected:
  void Open() {
    com_ptr<IVTSPDevice> microphone = DeviceBySerial(root_.get(), kMicrophoneSerial);
    ASSERT_TRUE(microphone);
    ASSERT_EQ(microphone->QueryFunctionInterface(IID_IVTSPLivemicConfigurationEx2, ex_.put_void()), S_OK);
    ASSERT_EQ(microphone->QueryFunctionInterface(IID_IVTSPLivemicConfiguration2, plain_.put_void()), S_OK);
  }
  void Close() {
    ex_ = nullptr;
    plain_ = nullptr;
  }
  void TearDown() override {
    Close();
    E2eTest::TearDown();
  }
  com_ptr<IVTSPLivemicConfigurationEx2> ex_;
  com_ptr<IVTSPLivemicConfiguration2> plain_;
};

TEST_F(MicrophoneConfiguration, ValuesSetThroughOneRootAreReadByTheNext) {
  Connect();
  Open();
  const std::map<std::string, ULONG> factory{
      {"BeepSound", 1},        {"ButtonClickSuppression", 0},   {"TrackBall", 1},
      {"TrackBallSensitivity", 2}, {"VolumeControl", 1},         {"PowerMode", 0},
      {"FirmVersion", 0x00020104}, {"SubCpuVersion", 0x00010002}, {"CustomButtonID1", 1},
      {"ButtonList1", 1},      {"CustomButtonID9", 16},         {"ButtonList9", 3},
      {"CustomButtonID12", 19}, {"ButtonList12", 3},            {"CustomizableButtons", 4},
      {"CustomizableButtons[0]", 9}, {"SupportFunctions", 17}};
  EXPECT_EQ(ReadMicrophone(ex_.get()), factory);
  EXPECT_EQ(UserId(plain_.get()), "DRSMITH");

  EXPECT_EQ(plain_->put_BeepSound(3), S_OK);
  EXPECT_EQ(ex_->put_ButtonClickSuppression(1), S_OK);
  EXPECT_EQ(plain_->put_TrackBall(0), S_OK);
  EXPECT_EQ(ex_->put_TrackBallSensitivity(4), S_OK);
  EXPECT_EQ(plain_->put_VolumeControl(0), S_OK);
  EXPECT_EQ(ex_->put_PowerMode(1), S_OK);
  EXPECT_EQ(ex_->put_CustomButtonID(9, 33), S_OK);
  EXPECT_EQ(plain_->put_UserID(vt::unique_bstr::copy_of(W("DRJONES")).get()), S_OK);
  std::map<std::string, ULONG> written = factory;
  written["BeepSound"] = 3;
  written["ButtonClickSuppression"] = 1;
  written["TrackBall"] = 0;
  written["TrackBallSensitivity"] = 4;
  written["VolumeControl"] = 0;
  written["PowerMode"] = 1;
  written["CustomButtonID9"] = 33;
  EXPECT_EQ(ReadMicrophone(ex_.get()), written);
  // a value the component lets through but the device refuses changes nothing
  EXPECT_EQ(plain_->put_CustomButtonID(1, 200), S_OK);
  EXPECT_EQ(ex_->put_BeepSound(4), E_INVALIDARG);
  written["CustomButtonID1"] = 200;

  // A new root: the plug-in was terminated and unloaded in between.
  Close();
  Disconnect();
  Connect();
  Open();
  EXPECT_EQ(ReadMicrophone(ex_.get()), written);
  EXPECT_EQ(UserId(ex_.get()), "DRJONES");

  // ResetButtonCustomize: every button back to the profile's function
  EXPECT_EQ(ex_->ResetButtonCustomize(), S_OK);
  written["CustomButtonID1"] = 1;
  written["CustomButtonID9"] = 16;
  EXPECT_EQ(ReadMicrophone(ex_.get()), written);
}

// The recorder's profile has no microphone bit: neither object.
TEST_F(MicrophoneConfiguration, TheRecorderHasNone) {
  Connect();
  com_ptr<IVTSPDevice> recorder = DeviceBySerial(root_.get(), kRecorderSerial);
  ASSERT_TRUE(recorder);
  com_ptr<IUnknown> none;
  EXPECT_EQ(recorder->QueryFunctionInterface(IID_IVTSPLivemicConfiguration2, none.put_void()), E_NOINTERFACE);
  EXPECT_EQ(recorder->QueryFunctionInterface(IID_IVTSPLivemicConfigurationEx2, none.put_void()), E_NOINTERFACE);
}

// ---- failures on demand ------------------------------------------------------------------

struct FailRow {
  const char* exportName;
  int32_t code;
  std::function<HRESULT(IVTSPLivemicConfigurationEx2*)> call;
  std::vector<std::string> lines;  // what the component writes, in order ("{hr}": the code)
};

std::string Filled(std::string line, int32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(code));
  if (size_t at = line.find("{hr}"); at != std::string::npos) line.replace(at, 4, hex);
  return line;
}

const std::vector<FailRow>& FailRows() {
  static const std::vector<FailRow> rows = {
      {"VTSP_LVM_GetUserID", VTSIM_E_FAIL,
       [](IVTSPLivemicConfigurationEx2* m) {
         vt::unique_bstr id;
         const HRESULT hr = m->get_UserID(id.put());
         return hr == S_OK || id.get() == nullptr ? hr : E_UNEXPECTED;  // a failure hands out no text
       },
       {"GetUserID() : failed {hr}", "CVTSPLivemicConfigurationEx::get_UserID() GetUserID() : failed {hr}"}},
      {"VTSP_LVM_SetUserID", VTSIM_E_WRITE_FAULT,
       [](IVTSPLivemicConfigurationEx2* m) { return m->put_UserID(vt::unique_bstr::copy_of(W("DRFAIL")).get()); },
       {"PutUserID() : failed {hr}", "CVTSPLivemicConfigurationEx::put_UserID() PutUserID() : failed {hr}"}},
      {"VTSP_LVM_SetBeepSound", VTSIM_E_TIMEOUT, [](IVTSPLivemicConfigurationEx2* m) { return m->put_BeepSound(2); },
       {"PutBeepSound() : failed {hr}", "CVTSPLivemicConfigurationEx::put_BeepSound() PutBeepSound() : failed {hr}"}},
      {"VTSP_LVM_GetButtonSupportInf", VTSIM_E_NO_DEVICE,
       [](IVTSPLivemicConfigurationEx2* m) {
         BYTE b = 9;
         const HRESULT hr = m->get_ButtonList(3, &b);
         return FAILED(hr) && b != 0 ? E_UNEXPECTED : hr;  // a failure gives 0
       },
       {"GetButtonList() : failed {hr}", "CVTSPLivemicConfigurationEx::get_ButtonList() GetButtonList() : failed {hr}"}},
      {"VTSP_LVM_SetCustomButtonID", VTSIM_E_ACCESS_DENIED,
       [](IVTSPLivemicConfigurationEx2* m) { return m->ResetButtonCustomize(); },
       {"CVTSPLivemicConfigurationEx::ResetButtonCustomize() : failed {hr}"}},
      {"VTSP_LVM_GetTrackBall", VTSIM_E_FAIL,
       [](IVTSPLivemicConfigurationEx2* m) {
         ULONG v = 9;
         const HRESULT hr = m->get_TrackBall(&v);
         return FAILED(hr) && v != 0 ? E_UNEXPECTED : hr;
       },
       {"CVTSPLivemicConfigurationEx::get_TrackBall : Error {hr}"}},
      {"VTSP_LVM_SetPowerMode", VTSIM_E_WRITE_FAULT, [](IVTSPLivemicConfigurationEx2* m) { return m->put_PowerMode(1); },
       {"CVTSPLivemicConfigurationEx::put_PowerMode : Error {hr}"}},
      {"VTSP_LVM_GetFirmVersion", VTSIM_E_NOT_SUPPORTED,
       [](IVTSPLivemicConfigurationEx2* m) {
         ULONG v = 0;
         return m->get_FirmVersion(&v);
       },
       {"GetFirmwareVersion() : failed {hr}",
        "CVTSPLivemicConfigurationEx::get_FirmVersion() GetFirmwareVersion() : failed {hr}"}},
      {"VTSP_LVM_GetCustomizableButtons", VTSIM_E_FAIL,
       [](IVTSPLivemicConfigurationEx2* m) {
         vt::unique_variant map;
         ULONG count = 9;
         const HRESULT hr = m->GetCustomizableButtons(&map, 32, &count);
         return FAILED(hr) && (count != 0 || map.vt != VT_EMPTY) ? E_UNEXPECTED : hr;
       },
       {"CVTSPLivemicConfigurationEx::GetCustomizableButtons() : failed {hr}"}},
      {"VTSP_LVM_SetAcceleratorTable", VTSIM_E_FAIL,
       [](IVTSPLivemicConfigurationEx2* m) { return m->SetAcceleratorTable(nullptr, nullptr); },
       {"_SetAcceleratorTable() : failed {hr}",
        "CVTSPLivemicConfigurationEx::SetAcceleratorTable() _SetAcceleratorTable() : failed {hr}"}},
  };
  return rows;
}

TEST_F(MicrophoneConfiguration, EachFailureOfTheDeviceIsAnsweredAndTraced) {
  Connect();
  Open();
  for (const FailRow& row : FailRows()) {
    SCOPED_TRACE(row.exportName);
    VTSIM_FAILURE f{};
    f.cbSize = sizeof f;
    f.serialNumber = kMicrophoneSerial;
    f.exportName = row.exportName;
    f.code = row.code;
    f.times = 1;
    char message[256] = {};
    ASSERT_EQ(control_->Fail(&f, message, sizeof message), VTSIM_S_OK) << message;
    const size_t mark = LogSize();
    EXPECT_EQ(row.call(ex_.get()), static_cast<HRESULT>(row.code));
    std::vector<std::string> wanted;
    for (const std::string& line : row.lines) wanted.push_back(Filled(line, row.code));
    EXPECT_EQ(MessagesSince(mark), wanted);
    // Once only (--times 1): the same call now reaches the device.
    EXPECT_EQ(row.call(ex_.get()), S_OK);
  }
}

// ---- accelerators ------------------------------------------------------------------------

// Records every event; WaitFor waits (without a time limit of its own: the suite's
// timeout ends a test that never gets them) until `count` have come.
class AcceleratorSink final : public vt::com::object<AcceleratorSink, IVTSPAcceleratorNotification> {
 public:
  struct Event {
    USHORT p1;
    ULONG p2, p3;
    bool operator==(const Event&) const = default;
  };
  HRESULT STDMETHODCALLTYPE OnAcceleratorNotify(USHORT p1, ULONG p2, ULONG p3) noexcept override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back({p1, p2, p3});
    m_changed.notify_all();
    return S_OK;
  }
  std::vector<Event> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_events.size() >= count; });
    return m_events;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
};

// Connected, with a sink of its own advised on each of the LM-50's two objects.
class MicrophoneAccelerators : public MicrophoneConfiguration {
 protected:
  void AdviseBoth(com_ptr<AcceleratorSink>& first, com_ptr<AcceleratorSink>& second) {
    Connect();
    Open();
    ASSERT_EQ(vt::com::make(first), S_OK);
    ASSERT_EQ(vt::com::make(second), S_OK);
    ULONG cookie = 0;
    ASSERT_EQ(plain_->Advise(first.get(), &cookie), S_OK);
    ASSERT_EQ(ex_->Advise(second.get(), &cookie), S_OK);
  }
};

// `vtsp sim ARGS` in a process of its own; its exit status.
int Sim(const std::string& args) {
  const std::string command = std::string("'") + VTSP_PATH + "' sim " + args + " >/dev/null";
  return std::system(command.c_str());
}

// Accelerator events raised by another process reach the sinks of both objects,
// in order, each once; one object's UnAdvise leaves the other's events flowing.
TEST_F(MicrophoneAccelerators, OfAnotherProcessReachBothObjectsSinks) {
  com_ptr<AcceleratorSink> first, second;
  AdviseBoth(first, second);
  if (HasFatalFailure()) return;

  constexpr uint32_t kBurst = 2000;
  ASSERT_EQ(Sim("accelerator LM500815 0x4142 7 0 --count " + std::to_string(kBurst)), 0);
  for (const auto& sink : {first, second}) {
    const std::vector<AcceleratorSink::Event> got = sink->WaitFor(kBurst);
    ASSERT_EQ(got.size(), kBurst);
    size_t wrong = 0;
    for (uint32_t i = 0; i < kBurst; ++i) wrong += got[i] == AcceleratorSink::Event{0x4142, 7, i} ? 0 : 1;
    EXPECT_EQ(wrong, 0u) << "each event once, in order, the values unchanged";
  }

  ASSERT_EQ(plain_->UnAdvise(0), S_OK);
  ASSERT_EQ(Sim("accelerator LM500815 1 2 3"), 0);
  EXPECT_EQ(second->WaitFor(kBurst + 1).back(), (AcceleratorSink::Event{1, 2, 3}));
  ASSERT_EQ(control_->WaitIdle(20000), VTSIM_S_OK);
  EXPECT_EQ(first->WaitFor(0).size(), kBurst) << "nothing after its UnAdvise";
  ASSERT_EQ(ex_->UnAdvise(0), S_OK);
}

// The microphone leaves while a burst is being delivered: the sinks got a part of
// it, in order and each once; the UnAdvise that drops the registration reaches a
// device that is gone and says so; nothing is left registered.
TEST_F(MicrophoneAccelerators, DeviceLeavingWhileEventsFlow) {
  com_ptr<AcceleratorSink> first, second;
  AdviseBoth(first, second);
  if (HasFatalFailure()) return;
  ASSERT_EQ(control_->Accelerator(microphoneHandle_, 9, 8, 0, 5000), VTSIM_S_OK);
  ASSERT_EQ(control_->Detach(microphoneHandle_), VTSIM_S_OK);
  ASSERT_EQ(control_->WaitIdle(20000), VTSIM_S_OK);
  for (const auto& sink : {first, second}) {
    const std::vector<AcceleratorSink::Event> got = sink->WaitFor(0);
    size_t wrong = 0;
    for (uint32_t i = 0; i < got.size(); ++i) wrong += got[i] == AcceleratorSink::Event{9, 8, i} ? 0 : 1;
    EXPECT_EQ(wrong, 0u) << "a part of the burst, in order";
  }
  EXPECT_EQ(plain_->UnAdvise(0), S_OK);  // the other object still holds the registration
  EXPECT_EQ(ex_->UnAdvise(0), static_cast<HRESULT>(VTSIM_E_NO_DEVICE));
  EXPECT_EQ(LogCount("CVTSPLivemicConfigurationEx::Unadvise() m_pServiceProvider->LVM_SetAcceleratorCallback() : "
                     "failed 0x8007048f"),
            1);
  for (const auto& sink : {first, second}) {
    IVTSPAcceleratorNotification* p = sink.get();
    p->AddRef();
    EXPECT_EQ(p->Release(), 2u) << "the test's and the loop's references only";
  }
}

}  // namespace
}  // namespace vte2e
