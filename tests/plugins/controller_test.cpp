// CServiceProviderCtrl and its device contexts against the test plug-ins.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "plugins/plugin_controller.h"
#include "tests/support/plugin_fixture.h"

namespace {

using ::testing::ElementsAre;
using vttest::Call;
using vttest::DeviceRecord;
using vttest::Error;
using vttest::Info;
using vttest::kNoDevice;
using vttest::TestPlugin;
using vttest::TestPluginPath;

// The top bit is set, so this counts as a failing HRESULT. The expected log lines spell out the
// same digits, so the two must change together.
constexpr HRESULT kRefused = static_cast<HRESULT>(0x80041234u);

// What the enumerator's callbacks received.
struct Received {
  // The context pointer as it arrived; Recorder puts its own address there.
  void* context;
  DWORD pluginIndex, code, handle, parameter;
  ULONGLONG text;
  bool error;
  // Tells a report relayed on the test's own thread from one that came on a plug-in thread.
  std::thread::id thread;
};

// Collects the reports in order of arrival. The static callbacks find their recorder through the
// context pointer, and a mutex guards the list because plug-in threads add to it while the test
// may be reading.
class Recorder {
 public:
  static HRESULT Status(void* context, DWORD index, DWORD code, DWORD handle, DWORD parameter, ULONGLONG text) {
    static_cast<Recorder*>(context)->Add({context, index, code, handle, parameter, text, false,
                                          std::this_thread::get_id()});
    return S_OK;
  }
  static HRESULT Failure(void* context, DWORD index, DWORD code, DWORD handle, DWORD parameter) {
    static_cast<Recorder*>(context)->Add({context, index, code, handle, parameter, 0, true,
                                          std::this_thread::get_id()});
    return S_OK;
  }
  // Both contexts are this recorder, so status and error reports end up in one list and differ
  // only by the error flag. The recorder must outlive any report sent through the table.
  VtPluginCallbacks Table() { return VtPluginCallbacks{40, &Status, &Failure, this, this}; }
  // Returns a copy made under the lock, so the caller can walk it while further reports arrive.
  std::vector<Received> Seen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }

 private:
  void Add(const Received& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.push_back(r);
  }
  std::mutex m_mutex;
  std::vector<Received> m_seen;
};

// A client progress interface that answers failure from the nth call on.
struct ProgressSink {
  // The counter only counts: the sink lives on the test's stack and reaching zero deletes nothing.
  ULONG AddRef() { return static_cast<ULONG>(++refs); }
  ULONG Release() { return static_cast<ULONG>(--refs); }
  HRESULT OnProgressNotify(ULONGLONG value, ULONGLONG limit) {
    EXPECT_GT(refs, 0) << "the relay reached a sink it holds no reference to";
    calls.push_back({value, limit});
    // The call is stored before the comparison, so failFrom counts from 1. With failFrom 2 the
    // first call sees size 1 and answers S_OK, the second sees size 2 and answers E_FAIL. Zero
    // means no failure at all.
    return static_cast<int>(calls.size()) >= failFrom && failFrom > 0 ? E_FAIL : S_OK;
  }
  int failFrom = 0;
  int refs = 0;  // references the component holds
  std::vector<std::pair<ULONGLONG, ULONGLONG>> calls;
};

// Holds the three layers a test works on: a direct handle on the test plug-in for scripting and
// inspecting it, a loader for the same library, and the controller under test on top. A test must
// call Open before it uses P(), Handles() or CallNames(), since these dereference the pointers
// unchecked.
class ControllerTest : public vttest::PluginTest {
 protected:
  void Open(const char* variant) {
    plugin_ = std::make_unique<TestPlugin>(TestPluginPath(variant));
    // A fatal assertion here leaves Open only; the calling test carries on.
    ASSERT_TRUE(*plugin_);
    loader_ = std::make_unique<CServiceProviderDllLoader>(TestPluginPath(variant).c_str());
    ctrl_ = std::make_unique<CServiceProviderCtrl>(loader_.get());
  }
  void TearDown() override {
    // The injected failures are set through free functions, not through a fixture object, so they
    // are reset here to keep them from reaching the next test.
    vt::plugin::testing::FailContextAllocation(-1);
    vt::plugin::testing::FailArrayGrowth(-1);
    // Pending plug-in work ends before the objects its callbacks lead to are destroyed. The
    // pointer is null when a test did not get as far as Open.
    if (plugin_) (*plugin_)->WaitIdle();
    // The controller was given a raw pointer to the loader, so it goes before the loader.
    ctrl_.reset();
    loader_.reset();
    plugin_.reset();
    PluginTest::TearDown();
  }
  vttest::PluginControl& P() { return **plugin_; }
  // Reads the list by position: with false as the second argument FindDevice takes an index, with
  // true a device handle.
  std::vector<DWORD> Handles() {
    std::vector<DWORD> handles;
    for (int i = 0; i < ctrl_->GetCount(); ++i) handles.push_back(ctrl_->FindDevice(i, false)->GetInnerHandle());
    return handles;
  }
  std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    Call call;
    // GetCall answers false past the last recorded call, which ends the loop.
    for (uint32_t i = 0; P().GetCall(i, &call); ++i) names.push_back(call.name);
    return names;
  }

  std::unique_ptr<TestPlugin> plugin_;
  std::unique_ptr<CServiceProviderDllLoader> loader_;
  std::unique_ptr<CServiceProviderCtrl> ctrl_;
  Recorder recorder_;
};

TEST_F(ControllerTest, InitializeRegistersTheRelaysAndListsDevicesInOrder) {
  Open("vtadcom_test_full");
  // The handles are out of numeric order, so a sorted list would fail the test. The mask gives
  // support bits 0x10, 0x10 and 0 for 0x30, 0x10 and 0x20.
  for (uint32_t h : {0x30u, 0x10u, 0x20u}) P().AddDevice(DeviceRecord(h, h & 0x1F));
  auto table = recorder_.Table();
  ASSERT_EQ(ctrl_->Initialize(2, &table), S_OK);

  EXPECT_EQ(ctrl_->GetCount(), 3);
  EXPECT_EQ(Handles(), (std::vector<DWORD>{0x30, 0x10, 0x20}));
  EXPECT_EQ(ctrl_->GetPluginIndex(), 2u);
  EXPECT_EQ(ctrl_->GetInternalDevice(), nullptr);
  for (int i = 0; i < 3; ++i) {
    CDeviceContext* ctx = ctrl_->FindDevice(i, false);
    const VTSP_DEVICE_INFO expected = DeviceRecord(ctx->GetInnerHandle(), ctx->GetInnerHandle() & 0x1F);
    // Compares the whole record byte by byte, so fields without an expectation of their own are
    // covered too.
    EXPECT_EQ(std::memcmp(&ctx->GetRecord(), &expected, sizeof expected), 0);
    EXPECT_EQ(ctx->GetController(), ctrl_.get());
    EXPECT_EQ(ctx->GetLoader(), loader_.get());
  }

  // (Fields of packed records are copied out before they are compared.)
  const VTSP_INIT_RECORD init = P().InitRecord();
  const uint32_t size = init.dwSize;
  const VTSP_STATUS_CALLBACK status = init.pfnStatus;
  const VTSP_ERROR_CALLBACK error = init.pfnError;
  void* const statusContext = init.pStatusContext;
  void* const errorContext = init.pErrorContext;
  EXPECT_EQ(size, 36u);
  EXPECT_EQ(status, &CServiceProviderCtrl::StatusRelay);
  EXPECT_EQ(error, &CServiceProviderCtrl::ErrorRelay);
  // The context is the controller's relay token, the same for both relays.
  EXPECT_NE(statusContext, nullptr);
  EXPECT_EQ(statusContext, ctrl_->RelayContext());
  EXPECT_EQ(errorContext, ctrl_->RelayContext());
  Call prepare;
  ASSERT_TRUE(P().LastCall("VTSP_PrepareDeviceEnumration", &prepare));
  EXPECT_EQ(prepare.args[0], 0u);  // the out-value preset to 0
  // Three devices take four enumeration calls, because the listing goes on until the plug-in
  // refuses. The internal device is asked for only after that.
  EXPECT_THAT(CallNames(), ElementsAre("VTSP_Initialize", "VTSP_PrepareDeviceEnumration", "VTSP_EnumDeviceInfo",
                                       "VTSP_EnumDeviceInfo", "VTSP_EnumDeviceInfo", "VTSP_EnumDeviceInfo",
                                       "GetInternalDeviceInfo"));
}

TEST_F(ControllerTest, SecondInitializeTerminatesThePluginFirst) {
  Open("vtadcom_test_full");
  P().AddDevice(DeviceRecord(1));
  auto table = recorder_.Table();
  ASSERT_EQ(ctrl_->Initialize(0, &table), S_OK);
  P().AddDevice(DeviceRecord(2));
  // A null name counts calls of every kind, so the count is also the index of the next call to be
  // recorded.
  const uint32_t before = P().CallCount(nullptr);
  ASSERT_EQ(ctrl_->Initialize(1, &table), S_OK);

  Call first, second;
  ASSERT_TRUE(P().GetCall(before, &first));
  ASSERT_TRUE(P().GetCall(before + 1, &second));
  EXPECT_STREQ(first.name, "VTSP_Terminate");
  EXPECT_STREQ(second.name, "VTSP_Initialize");
  EXPECT_EQ(P().CallCount("VTSP_Terminate"), 1u);
  // The list is made afresh.
  EXPECT_EQ(Handles(), (std::vector<DWORD>{1, 2}));
  EXPECT_EQ(ctrl_->GetPluginIndex(), 1u);
}

TEST_F(ControllerTest, RefusedInitializeOrPreparationReturnsThePluginsCode) {
  struct Case {
    const char* exportName;
    const char* line;
  };
  for (const Case c : {Case{"VTSP_Initialize", "CServiceProviderCtrl::Initialize : Initialize Error 0x80041234"},
                       Case{"VTSP_PrepareDeviceEnumration",
                            "CServiceProviderCtrl::Initialize : PrepareDeviceEnumration Error 0x80041234"}}) {
    SCOPED_TRACE(c.exportName);
    // Each case opens a new plug-in handle, loader and controller.
    Open("vtadcom_test_full");
    P().AddDevice(DeviceRecord(1));
    P().SetResult(c.exportName, kRefused);
    auto table = recorder_.Table();
    EXPECT_EQ(ctrl_->Initialize(0, &table), kRefused);
    EXPECT_EQ(ctrl_->GetCount(), 0);
    // A refusal at either step ends Initialize before the first device is asked for.
    EXPECT_EQ(P().CallCount("VTSP_EnumDeviceInfo"), 0u);
    // The lines of the two cases differ, so each must appear exactly once even if both cases share
    // a log.
    EXPECT_EQ(LogCount(c.line), 1);
  }
}

TEST_F(ControllerTest, InternalDeviceAloneGivesCountZeroAndOneInternalContext) {
  Open("vtadcom_test_full");
  const VTSP_DEVICE_INFO internal = DeviceRecord(0x99, 0x04, 7);
  P().SetInternalDevice(&internal);
  P().AddDevice(DeviceRecord(1));
  // A refused enumeration call means the end of the list, not a failure: Initialize still answers
  // S_OK and goes on to the internal device.
  P().SetResult("VTSP_EnumDeviceInfo", kRefused);  // fails at once
  auto table = recorder_.Table();
  ASSERT_EQ(ctrl_->Initialize(0, &table), S_OK);
  EXPECT_EQ(ctrl_->GetCount(), 0);
  ASSERT_NE(ctrl_->GetInternalDevice(), nullptr);
  EXPECT_EQ(ctrl_->GetInternalDevice()->GetInnerHandle(), 0x99u);
  EXPECT_EQ(std::memcmp(&ctrl_->GetInternalDevice()->GetRecord(), &internal, sizeof internal), 0);
  // The lookup by handle covers the list alone; the internal device is reachable only through
  // GetInternalDevice.
  EXPECT_EQ(ctrl_->FindDevice(0x99, true), nullptr);  // not among the listed devices
}

TEST_F(ControllerTest, InternalDeviceIsTakenFromOrdinalSixOnly) {
  Open("vtadcom_test_ordinal7");
  const VTSP_DEVICE_INFO internal = DeviceRecord(0x99);
  P().SetInternalDevice(&internal);
  auto table = recorder_.Table();
  ASSERT_EQ(ctrl_->Initialize(0, &table), S_OK);
  // The plug-in does have an internal device to offer here, so the null result comes from the
  // lookup of the export and not from missing data.
  EXPECT_EQ(ctrl_->GetInternalDevice(), nullptr);
  EXPECT_EQ(P().CallCount("GetInternalDeviceInfo"), 0u);
}

TEST_F(ControllerTest, AddFindAndRemoveDevices) {
  Open("vtadcom_test_full");
  P().AddDevice(DeviceRecord(1));
  P().AddDevice(DeviceRecord(2));
  auto table = recorder_.Table();
  ASSERT_EQ(ctrl_->Initialize(0, &table), S_OK);
  // Kept to tell contexts apart by address, since two entries will soon share handle 2.
  CDeviceContext* first2 = ctrl_->FindDevice(2, true);
  ASSERT_NE(first2, nullptr);

  P().AddDevice(DeviceRecord(3, 0x10));
  // The device was added to the plug-in after the listing, so its record has to be fetched by
  // handle.
  EXPECT_EQ(ctrl_->AddDevice(3), S_OK);
  const uint32_t support = ctrl_->FindDevice(3, true)->GetRecord().dwSupport;
  EXPECT_EQ(support, 0x10u);
  // A handle already present: a second entry, behind the first.
  EXPECT_EQ(ctrl_->AddDevice(2), S_OK);
  EXPECT_EQ(Handles(), (std::vector<DWORD>{1, 2, 3, 2}));
  EXPECT_EQ(ctrl_->FindDevice(2, true), first2);
  // Index 3 holds the second entry for handle 2, which has a context of its own.
  EXPECT_NE(ctrl_->FindDevice(3, false), first2);

  // By index: 0..count-1 only.
  EXPECT_EQ(ctrl_->FindDevice(0, false)->GetInnerHandle(), 1u);
  // There are four entries, so index 4 is the first one out of range.
  EXPECT_EQ(ctrl_->FindDevice(4, false), nullptr);
  // As a DWORD this is 0xFFFFFFFF. A signed comparison with the count alone would let it through
  // as -1.
  EXPECT_EQ(ctrl_->FindDevice(static_cast<DWORD>(-1), false), nullptr);
  EXPECT_EQ(ctrl_->FindDevice(0x55, true), nullptr);

  // Unknown handle: nothing changes.
  EXPECT_EQ(ctrl_->RemoveDevice(0x55), S_OK);
  EXPECT_EQ(Handles(), (std::vector<DWORD>{1, 2, 3, 2}));
  // The first entry goes; later ones move down; the context itself stays usable.
  EXPECT_EQ(ctrl_->RemoveDevice(2), S_OK);
  EXPECT_EQ(Handles(), (std::vector<DWORD>{1, 3, 2}));
  // Handle 2 is still found, but now through the second entry.
  EXPECT_NE(ctrl_->FindDevice(2, true), first2);
  uint32_t status = 0;
  // The value is set for handle 2, so reading 5 through the removed context shows that it still
  // forwards its own handle.
  P().SetValue("VTSP_RH_GetStatus", 2, 0, 0, 5);
  EXPECT_EQ(first2->RH_GetStatus(&status), S_OK);
  EXPECT_EQ(status, 5u);
}

TEST_F(ControllerTest, AddDeviceFailureChangesNothing) {
  Open("vtadcom_test_full");
  auto table = recorder_.Table();
  ASSERT_EQ(ctrl_->Initialize(0, &table), S_OK);
  // The plug-in's code comes back unchanged, and the log line below shows it in hexadecimal.
  EXPECT_EQ(ctrl_->AddDevice(0x44), kNoDevice);  // the plug-in does not know it
  EXPECT_EQ(ctrl_->GetCount(), 0);
  // ElementsAre matches the complete log: the line from opening the library, one error and nothing
  // else.
  EXPECT_THAT(Log(), ElementsAre(Info("Plug-In : " + VtToUtf8(TestPluginPath("vtadcom_test_full"))),
                                 Error("CServiceProviderCtrl::AddDevice : GetDeviceInfo Error 0x8007048f")));
}

TEST_F(ControllerTest, AddDeviceWithoutGetDeviceInfoIsUnsupported) {
  Open("vtadcom_test_required");
  auto table = recorder_.Table();
  ASSERT_EQ(ctrl_->Initialize(0, &table), S_OK);
  // This plug-in variant leads to E_UNSUPPORTED_FUNCTION from the loader, and AddDevice hands that
  // code on.
  EXPECT_EQ(ctrl_->AddDevice(1), E_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(ctrl_->GetCount(), 0);
  EXPECT_EQ(LogCount("CServiceProviderDllLoader::GetDeviceInfo : E_UNSUPPORTED_FUNCTION"), 1);
  // The failure is logged twice, by the loader and by the controller; here E_UNSUPPORTED_FUNCTION
  // prints as 0xffffffff.
  EXPECT_EQ(LogCount("CServiceProviderCtrl::AddDevice : GetDeviceInfo Error 0xffffffff"), 1);
}

TEST_F(ControllerTest, ListingSurvivesAnArrayThatCannotGrow) {
  Open("vtadcom_test_full");
  for (uint32_t h : {1u, 2u, 3u}) P().AddDevice(DeviceRecord(h));
  // The argument counts from 0: the growth for device 1 succeeds, the one for device 2 fails and
  // the one for device 3 succeeds again.
  vt::plugin::testing::FailArrayGrowth(1);  // the second device
  auto table = recorder_.Table();
  ASSERT_EQ(ctrl_->Initialize(0, &table), S_OK);
  EXPECT_EQ(Handles(), (std::vector<DWORD>{1, 3}));
  // Losing device 2 does not cut the listing short: three devices and the closing refusal make
  // four calls.
  EXPECT_EQ(P().CallCount("VTSP_EnumDeviceInfo"), 4u);
}

TEST_F(ControllerTest, ContextAllocationFailureEndsInitialize) {
  Open("vtadcom_test_full");
  for (uint32_t h : {1u, 2u}) P().AddDevice(DeviceRecord(h));
  // Also counted from 0, so device 1 gets its context and device 2 does not.
  vt::plugin::testing::FailContextAllocation(1);
  auto table = recorder_.Table();
  EXPECT_EQ(ctrl_->Initialize(0, &table), E_MEMORY_ALLOCATE_ERROR);
  // Unlike a failed array growth, this ends Initialize with an error, yet the entry made before it
  // stays listed.
  EXPECT_EQ(Handles(), (std::vector<DWORD>{1}));
  EXPECT_EQ(LogCount("CServiceProviderCtrl::Initialize : E_MEMORY_ALLOCATE_ERROR"), 1);
}

TEST_F(ControllerTest, RelaysReachTheCallbacksFromThePluginsThreads) {
  Open("vtadcom_test_full");
  P().AddDevice(DeviceRecord(7));
  auto table = recorder_.Table();
  ASSERT_EQ(ctrl_->Initialize(3, &table), S_OK);

  // The last argument makes Fire wait for the relay, so its return value is the relay's answer and
  // the order of the reports is fixed.
  EXPECT_EQ(P().Fire({false, 1729, 7, 0x10005, VTSP_PackText8("ab")}, true), 0);
  EXPECT_EQ(P().Fire({true, 0x80001111u, 7, 9, 0}, true), 0);
  P().ArriveDevice(DeviceRecord(8), 0x22, 0, false);
  // The arrival is not waited for by its own call, so the third report is certain only once the
  // plug-in is idle.
  P().WaitIdle();

  const auto seen = recorder_.Seen();
  ASSERT_EQ(seen.size(), 3u);
  for (const Received& r : seen) {
    EXPECT_EQ(r.context, &recorder_);
    // The plug-in's report carries no index; the controller adds the one given to Initialize.
    EXPECT_EQ(r.pluginIndex, 3u);
    EXPECT_NE(r.thread, std::this_thread::get_id());
  }
  EXPECT_FALSE(seen[0].error);
  EXPECT_EQ(seen[0].code, 1729u);
  EXPECT_EQ(seen[0].handle, 7u);
  EXPECT_EQ(seen[0].parameter, 0x10005u);
  // The text is packed from the low byte up: 'a' is 0x61 and 'b' is 0x62, which gives 0x6261.
  EXPECT_EQ(seen[0].text, 0x6261u);
  EXPECT_TRUE(seen[1].error);
  EXPECT_EQ(seen[1].code, 0x80001111u);
  EXPECT_EQ(seen[1].parameter, 9u);
  // A device arrival reaches the enumerator as an ordinary status report, with the new handle and
  // the given parameter.
  EXPECT_EQ(seen[2].code, 1725u);
  EXPECT_EQ(seen[2].handle, 8u);
  EXPECT_EQ(seen[2].parameter, 0x22u);
}

// A report the plug-in sends inside a call of the controller, on the calling
// thread (the enumerator's lock is recursive for exactly this case).
TEST_F(ControllerTest, ReportDuringListingIsRelayedAtOnce) {
  Open("vtadcom_test_full");
  P().AddDevice(DeviceRecord(7));
  // Arms one report for the enumeration call. The listing makes two such calls, one for the device
  // and one that ends it, but a single report is expected.
  P().FireDuring("VTSP_EnumDeviceInfo", {false, 1725, 7, 1, 0}, false);
  auto table = recorder_.Table();
  ASSERT_EQ(ctrl_->Initialize(4, &table), S_OK);
  const auto seen = recorder_.Seen();
  ASSERT_EQ(seen.size(), 1u);
  // The same thread shows that the report was relayed inside Initialize and not handed to another
  // thread.
  EXPECT_EQ(seen[0].thread, std::this_thread::get_id());
  EXPECT_EQ(seen[0].pluginIndex, 4u);
  EXPECT_EQ(seen[0].code, 1725u);
  // A report in the middle of the listing neither drops the device nor lists it twice.
  EXPECT_EQ(ctrl_->GetCount(), 1);
}

// The button and accelerator channels of the test plug-in, which the function
// objects' suites drive, reach a registered callback from the plug-in's thread.
TEST_F(ControllerTest, TestPluginDeliversButtonAndAcceleratorEvents) {
  Open("vtadcom_test_full");
  P().AddDevice(DeviceRecord(3));
  auto table = recorder_.Table();
  ASSERT_EQ(ctrl_->Initialize(0, &table), S_OK);
  CDeviceContext* ctx = ctrl_->FindDevice(3, true);

  struct Events {
    std::vector<uint32_t> values;
    std::thread::id thread;
  } events;
  // Both channels share one events object, so the order across them can be checked as a single
  // list.
  VTSP_BUTTON_NOTIFY_RECORD buttons{24, 0x10000, nullptr, &events};
  buttons.pfnCallback = [](void* context, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4) -> VTSP_RESULT {
    auto* e = static_cast<Events*>(context);
    e->values.insert(e->values.end(), {v1, v2, v3, v4});
    e->thread = std::this_thread::get_id();
    return 0;
  };
  VTSP_ACCELERATOR_RECORD accelerator{24, 0, nullptr, &events};
  accelerator.pfnCallback = [](void* context, uint16_t p1, uint32_t p2, uint32_t p3) -> VTSP_RESULT {
    static_cast<Events*>(context)->values.insert(static_cast<Events*>(context)->values.end(), {p1, p2, p3});
    // A value other than 0 shows that the callback's own answer travels back through the plug-in.
    return 7;
  };
  ASSERT_EQ(ctx->HID_EnableButtonNotification(&buttons), S_OK);
  ASSERT_EQ(ctx->LVM_SetAcceleratorCallback(&accelerator), S_OK);
  // Waiting for the callback lets the test read events afterwards without a lock.
  EXPECT_EQ(P().FireButton(3, 1, 2, 3, 4, true), 0);
  EXPECT_NE(events.thread, std::this_thread::get_id());
  EXPECT_EQ(P().FireAccelerator(3, 0xFFFF, 5, 6, true), 7);
  EXPECT_EQ(events.values, (std::vector<uint32_t>{1, 2, 3, 4, 0xFFFF, 5, 6}));

  ASSERT_EQ(ctx->HID_DisableButtonNotification(), S_OK);
  // With the notification disabled there is no callback left for this device, so the plug-in's
  // answer changes from 0.
  EXPECT_EQ(P().FireButton(3, 1, 2, 3, 4, true), kNoDevice);
}

// The plug-in may keep its callbacks and call them at any time: a report after
// VTSP_Terminate, or after the controller is gone (a new controller may live at its
// address), is dropped; one in progress holds the controller's destruction.
TEST_F(ControllerTest, LateReportsAreDropped) {
  Open("vtadcom_test_full");
  P().AddDevice(DeviceRecord(7));
  auto table = recorder_.Table();
  ASSERT_EQ(ctrl_->Initialize(0, &table), S_OK);
  // Copies the relay pointers and tokens, as a plug-in could, so the test can call them at moments
  // of its own choosing.
  const VTSP_INIT_RECORD init = P().InitRecord();
  const VTSP_STATUS_CALLBACK status = init.pfnStatus;
  const VTSP_ERROR_CALLBACK error = init.pfnError;
  void* const statusContext = init.pStatusContext;
  void* const errorContext = init.pErrorContext;
  // Shows first that the copied relay works while the controller is active; otherwise the dropped
  // reports below would prove nothing.
  ASSERT_EQ(status(statusContext, 1725, 7, 0, 0), 0);
  ASSERT_EQ(recorder_.Seen().size(), 1u);

  ctrl_->Terminate();
  // A dropped report is still answered with 0, so the plug-in sees no error.
  EXPECT_EQ(status(statusContext, 1726, 7, 0, 0), 0);
  EXPECT_EQ(error(errorContext, 0x80001111u, 7, 0), 0);
  ctrl_.reset();
  ctrl_ = std::make_unique<CServiceProviderCtrl>(loader_.get());
  // The new controller is active with the same recorder, so an old token that wrongly led to it
  // would add an entry.
  ASSERT_EQ(ctrl_->Initialize(1, &table), S_OK);
  EXPECT_EQ(status(statusContext, 1727, 7, 0, 0), 0);
  EXPECT_EQ(error(errorContext, 0x80002222u, 7, 0), 0);
  // The progress relay gets a token that belongs to no running conversion and must tell the
  // plug-in to carry on.
  EXPECT_EQ(CServiceProviderCtrl::ProgressRelay(1, 2, statusContext), VTSP_PROGRESS_CONTINUE);
  const auto seen = recorder_.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, 1725u);

  // A report in progress on the plug-in's thread while the controller goes.
  struct Blocking {
    static HRESULT Status(void* context, DWORD, DWORD, DWORD, DWORD, ULONGLONG) {
      auto* self = static_cast<Blocking*>(context);
      self->entered.release();
      self->proceed.acquire();
      // The destruction has begun and must still be waiting for this report.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Read at the very end of the report: if destruction had not waited, destroyed would already
      // be true.
      self->destroyedDuringReport = self->destroyed.load();
      return S_OK;
    }
    std::binary_semaphore entered{0}, proceed{0};
    std::atomic<bool> destroyed{false};
    // Starts as true, so the test fails if the callback does not get as far as storing its result.
    bool destroyedDuringReport = true;
  } blocking;
  VtPluginCallbacks blockingTable{40, &Blocking::Status, nullptr, &blocking, nullptr};
  ASSERT_EQ(ctrl_->Initialize(2, &blockingTable), S_OK);
  // Not waited for: the callback blocks until the destroyer thread lets it go, so waiting here
  // would hang the test.
  EXPECT_EQ(P().Fire({false, 1725, 7, 0, 0}, false), 0);
  // Makes sure the report is inside the callback before destruction starts.
  blocking.entered.acquire();
  std::thread destroyer([&] {
    // Must come before the reset, which waits for the report to finish; in the other order each
    // would wait for the other.
    blocking.proceed.release();
    ctrl_.reset();
    blocking.destroyed = true;
  });
  destroyer.join();
  // The callback uses the local blocking object, so the plug-in must be done with it before the
  // test reads the result and returns.
  P().WaitIdle();
  EXPECT_FALSE(blocking.destroyedDuringReport);
}

TEST_F(ControllerTest, RelaysWithoutCallbacksAnswerZero) {
  Open("vtadcom_test_full");
  VtPluginCallbacks empty{40, nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(ctrl_->Initialize(0, &empty), S_OK);
  // The relays are registered even though the table is empty, and they answer 0 when there is no
  // callback to pass a report to.
  EXPECT_EQ(P().Fire({false, 1725, 1, 0, 0}, true), 0);
  EXPECT_EQ(P().Fire({true, 1, 1, 0, 0}, true), 0);
  // Without callbacks a second Initialize has nothing to terminate.
  ASSERT_EQ(ctrl_->Initialize(0, &empty), S_OK);
  EXPECT_EQ(P().CallCount("VTSP_Terminate"), 0u);
}

TEST_F(ControllerTest, ProgressRelayForwardsUntilTheSinkFails) {
  Open("vtadcom_test_full");
  P().AddDevice(DeviceRecord(1));
  auto table = recorder_.Table();
  ASSERT_EQ(ctrl_->Initialize(0, &table), S_OK);
  CDeviceContext* ctx = ctrl_->FindDevice(1, true);

  const uint64_t script[] = {10, 20, 30};
  // Three progress values against a limit of 100, reported by the next conversion.
  P().SetProgressScript(script, 3, 100);
  ProgressSink sink;
  sink.failFrom = 2;
  // The sink's failure only stops the progress reports; the conversion's result is still the
  // plug-in's own.
  EXPECT_EQ(ctx->FD_ConvertFile(5, W("out.wav"), 1, 0, &sink), S_OK);
  int32_t answers[8];
  // Two answers, not three: the plug-in ends the script at the stop answer, so 30 is not reported.
  ASSERT_EQ(P().ProgressAnswers(answers, 8), 2u);
  EXPECT_EQ(answers[0], 0);
  EXPECT_EQ(answers[1], 1);  // stop
  EXPECT_EQ(sink.calls, (std::vector<std::pair<ULONGLONG, ULONGLONG>>{{10, 100}, {20, 100}}));

  Call call;
  ASSERT_TRUE(P().LastCall("VTSP_FD_ConvertFile", &call));
  EXPECT_EQ(call.args[0], 5u);
  // Arguments 4 and 5 are the progress callback and its context.
  EXPECT_EQ(call.args[4], reinterpret_cast<uintptr_t>(&CServiceProviderCtrl::ProgressRelay));
  // The context is the call's own: another conversion gets another one.
  EXPECT_NE(call.args[5], 0u);
  EXPECT_EQ(sink.refs, 0);  // the reference lasted for the call alone
  ProgressSink other;
  // The same script cut to its first value, so the second sink is called once.
  P().SetProgressScript(script, 1, 100);
  EXPECT_EQ(ctx->FD_ConvertFile(5, W("other.wav"), 1, 0, &other), S_OK);
  Call second;
  ASSERT_TRUE(P().LastCall("VTSP_FD_ConvertFile", &second));
  // Separate contexts keep a late report of one conversion from reaching the sink of another.
  EXPECT_NE(second.args[5], call.args[5]);
  EXPECT_EQ(other.calls.size(), 1u);

  // A report after the call reaches nobody.
  EXPECT_EQ(CServiceProviderCtrl::ProgressRelay(30, 100, reinterpret_cast<void*>(call.args[5])), 0);
  // The count is still two, so the late value 30 was not forwarded.
  EXPECT_EQ(sink.calls.size(), 2u);
}

TEST_F(ControllerTest, ProgressEndsWhenValueReachesLimit) {
  Open("vtadcom_test_full");
  P().AddDevice(DeviceRecord(1));
  auto table = recorder_.Table();
  ASSERT_EQ(ctrl_->Initialize(0, &table), S_OK);
  CDeviceContext* ctx = ctrl_->FindDevice(1, true);

  // The limit is reported twice to show what happens after the end has been reached.
  const uint64_t script[] = {50, 100, 100};
  P().SetProgressScript(script, 3, 100);
  ProgressSink sink;
  EXPECT_EQ(ctx->FD_ConvertFileAndSeparateVerbal(5, W("d.wav"), W("v.wav"), 1, 1, &sink), S_OK);
  int32_t answers[8];
  ASSERT_EQ(P().ProgressAnswers(answers, 8), 3u);
  EXPECT_EQ(answers[0], 0);
  EXPECT_EQ(answers[1], 0);
  // The third report is answered with continue but not passed on, so the sink sees two calls
  // against three answers.
  EXPECT_EQ(answers[2], 0);
  EXPECT_EQ(sink.calls, (std::vector<std::pair<ULONGLONG, ULONGLONG>>{{50, 100}, {100, 100}}));

  // Without a client interface the plug-in gets no callback.
  EXPECT_EQ(ctx->FD_ConvertFile(5, W("out.wav"), 1, 0, nullptr), S_OK);
  Call call;
  ASSERT_TRUE(P().LastCall("VTSP_FD_ConvertFile", &call));
  EXPECT_EQ(call.args[4], 0u);
  EXPECT_EQ(call.args[5], 0u);
  // The answers belong to the latest conversion only; the three from before are gone.
  EXPECT_EQ(P().ProgressAnswers(answers, 8), 0u);
}

TEST_F(ControllerTest, ContextForwardersPassTheInnerHandleFirst) {
  Open("vtadcom_test_full");
  P().AddDevice(DeviceRecord(0x51, 0x1B, 0x0305));
  // The value is tied to handle 0x51, so reading it back shows that the context passed its own
  // handle.
  P().SetValue("VTSP_RH_GetVendorID", 0x51, 0, 0, 0x07B4);
  auto table = recorder_.Table();
  ASSERT_EQ(ctrl_->Initialize(0, &table), S_OK);
  CDeviceContext* ctx = ctrl_->FindDevice(0x51, true);

  uint32_t vendor = 0;
  EXPECT_EQ(ctx->RH_GetVendorID(&vendor), S_OK);
  EXPECT_EQ(vendor, 0x07B4u);
  EXPECT_EQ(ctx->DVR_SetDateAndTime(40000.25), S_OK);
  Call call;
  ASSERT_TRUE(P().LastCall("VTSP_DVR_SetDateAndTime", &call));
  EXPECT_EQ(call.handle, 0x51u);
  // 40000.25 has an exact binary form, so plain equality is enough.
  EXPECT_EQ(call.real, 40000.25);

  // VersionSub: a record preset to size 68 and zeroes; support bits: a plain buffer.
  EXPECT_EQ(ctx->GetVersionSub(), 0x0305u);
  ASSERT_TRUE(P().LastCall("VTSP_GetDeviceInfo", &call));
  EXPECT_EQ(call.handle, 0x51u);
  EXPECT_EQ(call.args[0], 68u);
  EXPECT_EQ(call.args[1], 1u);
  EXPECT_EQ(ctx->GetSupportFunction(), 0x1Bu);
  ASSERT_TRUE(P().LastCall("VTSP_GetDeviceInfo", &call));
  // The size field reads 0 here, against 68 for the version query, which tells the two kinds of
  // buffer apart.
  EXPECT_EQ(call.args[0], 0u);

  P().SetResult("VTSP_GetDeviceInfo", kRefused);
  // Both getters return the value itself, so a refused query shows up as 0 and cannot be told from
  // a real 0.
  EXPECT_EQ(ctx->GetVersionSub(), 0u);
  EXPECT_EQ(ctx->GetSupportFunction(), 0u);
}

TEST_F(ControllerTest, TerminateDetachesEveryContext) {
  Open("vtadcom_test_full");
  P().AddDevice(DeviceRecord(1));
  P().AddDevice(DeviceRecord(2));
  const VTSP_DEVICE_INFO internal = DeviceRecord(0x90);
  P().SetInternalDevice(&internal);
  auto table = recorder_.Table();
  ASSERT_EQ(ctrl_->Initialize(0, &table), S_OK);

  // A holder (a device object) keeps its contexts beyond the controller.
  CDeviceContext* listed = ctrl_->FindDevice(1, true);
  CDeviceContext* removed = ctrl_->FindDevice(2, true);
  CDeviceContext* virtualDevice = ctrl_->GetInternalDevice();
  // Without these references the contexts could go with the controller, and the checks below would
  // read freed memory.
  for (CDeviceContext* ctx : {listed, removed, virtualDevice}) ctx->AddRef();
  // Takes this context off the list, so Terminate has to detach one that FindDevice no longer
  // finds.
  ctrl_->RemoveDevice(2);

  ctrl_->Terminate();
  EXPECT_EQ(P().CallCount("VTSP_Terminate"), 1u);
  EXPECT_EQ(ctrl_->GetCount(), 0);
  EXPECT_EQ(ctrl_->GetInternalDevice(), nullptr);
  // The controller and the loader both go, while the plug-in handle stays open so that its call
  // count can still be read.
  ctrl_.reset();
  loader_.reset();

  const uint32_t calls = P().CallCount(nullptr);
  for (CDeviceContext* ctx : {listed, removed, virtualDevice}) {
    // The pointer back to the controller is cleared, so a holder can tell that its context is
    // detached.
    EXPECT_EQ(ctx->GetController(), nullptr);
    uint32_t status = 0;
    EXPECT_EQ(ctx->RH_GetStatus(&status), E_UNSUPPORTED_FUNCTION);
    EXPECT_EQ(ctx->GetVersionSub(), 0u);
    // Gives back the reference taken above; the context must not be used after this.
    ctx->Release();
  }
  // An unchanged total shows that the detached contexts answered without reaching the plug-in.
  EXPECT_EQ(P().CallCount(nullptr), calls);
  // One line for each of the three contexts, logged although the loader object is already gone.
  EXPECT_EQ(LogCount("CServiceProviderDllLoader::RH_GetStatus : E_UNSUPPORTED_FUNCTION"), 3);
}

}  // namespace
