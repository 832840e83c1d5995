// Device change notifications: every row of what the client receives, the text
// field, the order of effects (the device set is updated before the client is
// told), and reports that come at awkward moments.
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "core_test_support.h"

namespace vtcore {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vttest::DeviceRecord;
using vttest::Notification;

constexpr ULONG kArrived = 1725, kRemoved = 1726;

class NotificationTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    a_ = &AddPlugin("vtadcom_a");
    b_ = &AddPlugin("vtadcom_b");
  }
  void Start() { ASSERT_NE(Root(), nullptr); }
  ULONG Count() {
    ULONG count = 0;
    EXPECT_EQ(Root()->get_DeviceCount(&count), S_OK);
    return count;
  }
  vttest::PluginControl* a_ = nullptr;
  vttest::PluginControl* b_ = nullptr;
};

TEST_F(NotificationTest, AnArrivalIsListedBeforeTheClientHearsOfIt) {
  a_->AddDevice(DeviceRecord(1));
  Start();
  // What the client finds while it is being told.
  ULONG countSeen = 0, handleSeen = 0;
  HRESULT lookup = E_FAIL;
  Sink().SetHook([&](const RecordingSink::Call& c) {
    countSeen = Count();
    com_ptr<IVTSPDevice> device;
    lookup = Root()->GetDevice(c.id, device.put());
    if (device) handleSeen = InnerHandleOf(device.get());
  });
  a_->ArriveDevice(DeviceRecord(2, VTSP_SUPPORT_BUTTONS), 0x77, 0, true);
  EXPECT_THAT(Sink().Calls(), ElementsAre(Notify(kArrived, 0x202, 0x77)));
  EXPECT_EQ(countSeen, 2u);
  EXPECT_EQ(lookup, S_OK);
  EXPECT_EQ(handleSeen, 2u);
  // Function objects exist by the time the client is told.
  EXPECT_EQ(fake_->Live("IVTSPHIDOperation"), 1);
  EXPECT_EQ(LogCount("CVTSPEnumDevice::InnerStatusNotifyJob : 0x00000000, 0x000006bd, 0x00000002, 0x00000077"), 1);
}

TEST_F(NotificationTest, TheClientIsCalledUnderTheServiceProviderLockOnly) {
  a_->AddDevice(DeviceRecord(1));
  Start();
  com_ptr<IVTSPEnumDevice> enumerator;
  ASSERT_EQ(Root()->EnumDevices(enumerator.put()), S_OK);
  std::atomic<bool> counted{false}, advised{false};
  bool countedDuringDelivery = false, advisedDuringDelivery = true;
  std::thread counter, adviser;
  Sink().SetHook([&](const RecordingSink::Call&) {
    // Another thread gets the enumerator lock while the client is being told...
    counter = std::thread([&] {
      ULONG count = 0;
      enumerator->get_DeviceCount(&count);
      counted = true;
    });
    // ... but not the service-provider lock: Advise waits for the delivery.
    adviser = std::thread([&] {
      ULONG cookie = 0;
      Root()->Advise(sink_.get(), &cookie);
      advised = true;
    });
    for (int i = 0; i < 500 && !counted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    countedDuringDelivery = counted;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    advisedDuringDelivery = advised;
  });
  a_->ArriveDevice(DeviceRecord(2), 0, 0, true);
  counter.join();
  adviser.join();
  EXPECT_TRUE(countedDuringDelivery);
  EXPECT_FALSE(advisedDuringDelivery);
  EXPECT_TRUE(advised);
}

TEST_F(NotificationTest, TheTextFieldReachesOnlyOnDeviceNotifyString) {
  Start();
  struct Row {
    ULONGLONG field;
    std::string text;
  };
  const Row rows[] = {
      {VTSP_PackText8("AB"), "AB"},
      {VTSP_PackText8("1234567"), "1234567"},
      {0x4847464544434241ull, "ABCDEFGH"},  // no zero byte: eight characters, nothing beyond
      {0x0000000000420041ull, "A"},         // ends at the first zero byte
  };
  ULONG handle = 10;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::size_t before = Sink().Calls().size();
    a_->ArriveDevice(DeviceRecord(handle), 0x55, row.field, true);
    const auto calls = Sink().Calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), String(kArrived, 0x201 + (handle - 10), row.text));
    ++handle;
  }
  // With text, other codes too.
  a_->Fire({false, 1800, 10, 9, VTSP_PackText8("xy")}, true);
  EXPECT_EQ(Sink().Calls().back(), String(1800, 0x201, "xy"));
}

TEST_F(NotificationTest, ArrivalsThatCannotBeAddedAreNotAnnounced) {
  a_->AddDevice(DeviceRecord(1));
  Start();
  // The plug-in has no device information for the handle (the device left again).
  a_->Fire({false, kArrived, 0x44, 3, 0}, true);
  a_->Fire({false, kRemoved, 0x44, 0, 0}, true);
  EXPECT_THAT(Sink().Calls(), IsEmpty());
  EXPECT_EQ(LogCount("CServiceProviderCtrl::AddDevice : GetDeviceInfo Error 0x8007048f"), 1);
  EXPECT_EQ(Count(), 1u);
}

TEST_F(NotificationTest, AReportWithAPlugInIndexOutsideTheArrayAddsNothing) {
  // The plug-in accepted VTSP_Initialize, so it knows the callbacks, but its
  // controller left the array.
  a_->SetResult("VTSP_PrepareDeviceEnumration", static_cast<int32_t>(0x80004005));
  b_->AddDevice(DeviceRecord(2));
  Start();
  ASSERT_TRUE(a_->IsInitialized());
  b_->Fire({false, 1800, 2, 0, 0}, true);  // index 0 is now plug-in b's
  EXPECT_THAT(Sink().Calls(), ElementsAre(Notify(1800, 0x201, 0)));
  // Plug-in a's reports carry index 0 too: they reach plug-in b's controller.
  a_->AddDevice(DeviceRecord(9));
  a_->Fire({false, kArrived, 9, 0, 0}, true);
  EXPECT_THAT(Sink().Calls(), ElementsAre(Notify(1800, 0x201, 0)));  // the arrival of no device is not announced
  EXPECT_EQ(Count(), 1u);
}

TEST_F(NotificationTest, AnIndexThatNamesNoControllerIsRefused) {
  a_->SetResult("VTSP_PrepareDeviceEnumration", static_cast<int32_t>(0x80004005));
  b_->SetResult("VTSP_PrepareDeviceEnumration", static_cast<int32_t>(0x80004005));
  Start();  // no controller is left
  b_->AddDevice(DeviceRecord(9));
  b_->Fire({false, kArrived, 9, 4, 0}, true);
  b_->Fire({false, kRemoved, 9, 4, 0}, true);
  EXPECT_THAT(Sink().Calls(), IsEmpty());
  EXPECT_EQ(LogCount("CVTSPEnumDevice::CbAddDevice() : E_INVALIDARG"), 1);
  EXPECT_EQ(LogCount("CVTSPEnumDevice::InnerStatusNotifyJob() CbAddDevice() : failed 0x80070057"), 1);
  EXPECT_EQ(LogCount("CVTSPEnumDevice::InnerStatusNotifyJob() CbRemoveDevice() : failed 0x80070057"), 1);
}

TEST_F(NotificationTest, AnArrivalOfAListedDeviceRebuildsItsFunctionObjects) {
  a_->AddDevice(DeviceRecord(1, VTSP_SUPPORT_RECORDER_CONFIGURATION));
  Start();
  com_ptr<IVTSPDevice> device = Device(0x201);
  EXPECT_EQ(SupportOf(device.get()), 1u);
  // The device now offers audio control instead of recorder configuration.
  a_->RemoveDevice(1);
  a_->AddDevice(DeviceRecord(1, VTSP_SUPPORT_AUDIO_CONTROL));
  a_->Fire({false, kArrived, 1, 6, 0}, true);
  EXPECT_THAT(Sink().Calls(), ElementsAre(Notify(kArrived, 0x201, 6)));
  EXPECT_EQ(SupportOf(device.get()), 0u);
  EXPECT_EQ(fake_->Live("IVTSPDVRConfiguration"), 0);
  EXPECT_EQ(fake_->Live("IVTSPAudioControl"), 1);
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(LogCount("CVTSPEnumDevice::CbAddDevice() : E_ALREADY_EXIST"), 1);
  EXPECT_EQ(LogCount("CVTSPEnumDevice::InnerStatusNotifyJob() CbAddDevice() : failed 0x8005001b"), 1);
}

TEST_F(NotificationTest, ADeviceWhoseObjectCannotBeCreatedIsAbsent) {
  a_->AddDevice(DeviceRecord(1));
  // The device class answers from a module that does not serve it.
  vttest::SetString(HKEY_CLASSES_ROOT, (W("CLSID\\") + GuidText(CLSID_VTSPDevice) + W("\\InprocServer32")).c_str(),
                    nullptr, VtFromUtf8(VT_FAKE_FUNCTIONS_PATH));
  Start();
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(LogCount("CVTSPEnumDevice::InitializeDeviceArray() CoCreateInstance() : failed 0x80040111"), 1);
  a_->ArriveDevice(DeviceRecord(2), 5, 0, true);
  EXPECT_EQ(LogCount("CVTSPEnumDevice::CbAddDevice() CoCreateInstance() : failed 0x80040111"), 1);
  EXPECT_EQ(LogCount("CVTSPEnumDevice::InnerStatusNotifyJob() CbAddDevice() : failed 0x80040111"), 1);
  // The plug-in's controller keeps both devices: reports about them find no identifier.
  a_->Fire({false, 1800, 1, 6, 0}, true);
  a_->Fire({false, kArrived, 2, 7, 0}, true);  // already known to the controller
  a_->DepartDevice(2, 8, true);                // no device object: nothing is delivered
  EXPECT_THAT(Sink().Calls(), ElementsAre(Notify(1800, 0, 6), Notify(kArrived, 0, 7)));
  EXPECT_EQ(Count(), 0u);
}

TEST_F(NotificationTest, ARemovalDeliversTheIdentifierAndSupportInformation) {
  a_->AddDevice(DeviceRecord(1));
  a_->AddDevice(DeviceRecord(2, VTSP_SUPPORT_BUTTONS | VTSP_SUPPORT_RECORDER_CONFIGURATION));
  Start();
  HRESULT lookup = S_OK;
  ULONG countSeen = 0;
  Sink().SetHook([&](const RecordingSink::Call& c) {
    com_ptr<IVTSPDevice> device;
    lookup = Root()->GetDevice(c.id, device.put());
    countSeen = Count();
  });
  a_->DepartDevice(2, 0x99, true);
  EXPECT_THAT(Sink().Calls(), ElementsAre(Notify(kRemoved, 0x202, 3)));
  EXPECT_EQ(lookup, E_NOINTERFACE);
  EXPECT_EQ(countSeen, 1u);
  com_ptr<IVTSPDevice> gone;
  EXPECT_EQ(Root()->GetDevice(0x202, gone.put()), E_NOINTERFACE);
  // The enumerator let its device object (and with it the function objects) go.
  EXPECT_EQ(fake_->Live("IVTSPHIDOperation"), 0);

  // Identifiers keep counting upward.
  Sink().SetHook(nullptr);
  a_->ArriveDevice(DeviceRecord(2), 0, 0, true);
  EXPECT_EQ(Sink().Calls().back(), Notify(kArrived, 0x203, 0));
}

TEST_F(NotificationTest, ARemovalOfADeviceThatStillAnswersKeepsIt) {
  a_->AddDevice(DeviceRecord(1, VTSP_SUPPORT_STORAGE));
  Start();
  a_->Fire({false, kRemoved, 1, 0x42, 0}, true);  // the plug-in still lists it
  EXPECT_THAT(Sink().Calls(), ElementsAre(Notify(kRemoved, 0x201, 0x42)));
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(LogCount("CVTSPEnumDevice::InnerStatusNotifyJob() CbRemoveDevice() : failed 0x8005001b"), 1);
  EXPECT_EQ(fake_->Live("IVTSPStorageOperation"), 1);
}

TEST_F(NotificationTest, RemovalsOfDevicesWithoutDeviceObjectAreNotDelivered) {
  a_->AddDevice(DeviceRecord(1));
  Start();
  a_->Fire({false, kRemoved, 0x66, 1, 0}, true);  // never known
  a_->DepartDevice(1, 0, true);
  a_->DepartDevice(1, 0, true);  // a second time: already gone
  EXPECT_THAT(Sink().Calls(), ElementsAre(Notify(kRemoved, 0x201, 0)));
}

TEST_F(NotificationTest, OtherCodesAndErrorsMapTheHandleOrGiveZero) {
  a_->AddDevice(DeviceRecord(1));
  b_->AddDevice(DeviceRecord(2));
  Start();
  struct Row {
    Notification report;
    vttest::PluginControl* from;
    RecordingSink::Call expected;
  };
  const Row rows[] = {
      {{false, 1800, 1, 5, 0}, a_, Notify(1800, 0x201, 5)},
      {{false, 1800, 2, 6, 0}, a_, Notify(1800, 0x202, 6)},  // mapped by handle, whichever plug-in reports
      {{false, 1800, 7, 7, 0}, b_, Notify(1800, 0, 7)},
      {{false, 1729, 2, 0x00010001, 0}, b_, Notify(1729, 0x202, 0x00010001)},
      {{true, 0x80001111, 1, 8, 0}, a_, Error(0x80001111, 0x201, 8)},
      {{true, 0x80002222, 9, 9, 0}, b_, Error(0x80002222, 0, 9)},
  };
  for (const Row& row : rows) {
    row.from->Fire(row.report, true);
    EXPECT_EQ(Sink().Calls().back(), row.expected);
  }
  EXPECT_EQ(Sink().Calls().size(), std::size(rows));
  EXPECT_EQ(LogCount("CVTSPEnumDevice::InnerErrorStatusNotifyJob : 0x00000001, 0x80002222, 0x00000009, 0x00000009"),
            1);
}

TEST_F(NotificationTest, TwoDevicesWithOneInnerHandleMapToTheFirstListed) {
  a_->AddDevice(DeviceRecord(4));
  b_->AddDevice(DeviceRecord(4));
  Start();
  b_->Fire({true, 0x80003333, 4, 1, 0}, true);
  a_->Fire({false, 1800, 4, 2, 0}, true);
  EXPECT_THAT(Sink().Calls(), ElementsAre(Error(0x80003333, 0x201, 1), Notify(1800, 0x201, 2)));
  // A removal reported by the second plug-in removes the first listed device.
  b_->DepartDevice(4, 0, true);
  EXPECT_EQ(Sink().Calls().back(), Notify(kRemoved, 0x201, 0));
  EXPECT_EQ(InnerHandleOf(Device(0x202).get()), 4u);
}

TEST_F(NotificationTest, AReportDuringInitializeRunsOn) {
  a_->AddDevice(DeviceRecord(1));
  a_->FireDuring("VTSP_EnumDeviceInfo", {false, 1800, 1, 3, 0}, false);  // on the creating thread
  b_->AddDevice(DeviceRecord(2));
  b_->FireDuring("VTSP_PrepareDeviceEnumration", {false, kArrived, 2, 0, 0}, true);  // on a thread of its own
  com_ptr<IVTServiceProvider> root;
  ASSERT_EQ(CreateRoot(root), S_OK);
  for (auto& plugin : plugins_) (*plugin)->WaitIdle();
  EXPECT_EQ(LogCount("CVTSPEnumDevice::InnerStatusNotifyJob : 0x00000000, 0x00000708, 0x00000001, 0x00000003"), 1);
  EXPECT_EQ(LogCount("CVTSPEnumDevice::InnerStatusNotifyJob : 0x00000001, 0x000006bd, 0x00000002, 0x00000000"), 1);
  ULONG count = 0;
  EXPECT_EQ(root->get_DeviceCount(&count), S_OK);
  EXPECT_EQ(count, 2u);
}

TEST_F(NotificationTest, ASinkMayUnAdviseItselfWhileBeingCalled) {
  a_->AddDevice(DeviceRecord(1));
  Start();
  int calls = 0;
  sink_->SetHook([&](const RecordingSink::Call&) {
    if (++calls == 1) Root()->UnAdvise(0);  // drops the root's reference while the call runs
  });
  sink_ = nullptr;  // only the root holds the sink now
  a_->Fire({false, 1800, 1, 1, 0}, true);
  a_->Fire({false, 1800, 1, 2, 0}, true);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vtcore
