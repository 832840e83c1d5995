// Objects that outlive the enumerator: devices and function objects a client still
// holds after the root's final release, a removed device a client still holds,
// a plug-in call in progress while the root goes, and a client that lets go of
// the root inside a notification.
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "core_test_support.h"
#include "gate_plugin.h"

namespace vtcore {
namespace {

using vttest::DeviceRecord;

constexpr ULONG kHandle = 0x21;

class LifetimeTest : public CoreTest {
 protected:
  // Waits (a little) until the predicate holds.
  template <class Predicate>
  static bool Eventually(Predicate done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }
};

// What a held device answers once its plug-in is gone.
struct HeldCall {
  const char* name;
  std::function<HRESULT(IVTSPDevice*)> call;
  HRESULT expected;
};
const HeldCall kHeldCalls[] = {
    {"Manufacture", [](IVTSPDevice* d) { vt::unique_bstr s; return d->get_Manufacture(s.put()); },
     E_UNSUPPORTED_FUNCTION},
    {"SerialNumber", [](IVTSPDevice* d) { vt::unique_bstr s; return d->get_SerialNumber(s.put()); },
     E_UNSUPPORTED_FUNCTION},
    {"AdminSerialNumber",
     [](IVTSPDevice* d) { vt::unique_bstr s; return d->get_AdminSerialNumber(s.put()); },
     S_FALSE},
    {"status", [](IVTSPDevice* d) { ULONG v = 0; return d->get_status(&v); }, E_UNSUPPORTED_FUNCTION},
    {"VenderID", [](IVTSPDevice* d) { ULONG v = 0; return d->get_VenderID(&v); }, E_UNSUPPORTED_FUNCTION},
    {"put_Mode", [](IVTSPDevice* d) { return d->put_Mode(2); }, E_UNSUPPORTED_FUNCTION},
    {"VersionSub", [](IVTSPDevice* d) { ULONG v = 9; HRESULT hr = d->get_VersionSub(&v); return v == 0 ? hr : E_FAIL; },
     S_OK},
    {"InnerHandle", [](IVTSPDevice* d) { ULONG v = 0; HRESULT hr = d->get_InnerHandle(&v); return v == kHandle ? hr : E_FAIL; },
     S_OK},
    {"DeviceHandle", [](IVTSPDevice* d) { ULONG v = 0; HRESULT hr = d->get_DeviceHandle(&v); return v == 0x201 ? hr : E_FAIL; },
     S_OK},
    {"QueryFunctionInterface",
     [](IVTSPDevice* d) {
       com_ptr<IUnknown> o;
       return d->QueryFunctionInterface(IID_IVTSPStorageOperation, o.put_void());
     },
     S_OK},
};

TEST_F(LifetimeTest, HeldObjectsAnswerUnsupportedOnceThePlugInIsUnloaded) {
  vttest::PluginControl& plugin = AddPlugin("vtadcom_a");
  plugin.AddDevice(DeviceRecord(kHandle, VTSP_SUPPORT_STORAGE | VTSP_SUPPORT_AUDIO_CONTROL));
  com_ptr<IVTSPDevice> device = Device(0x201);
  com_ptr<IUnknown> storage;
  ASSERT_EQ(device->QueryFunctionInterface(IID_IVTSPStorageOperation, storage.put_void()), S_OK);

  ReleaseRoot();
  EXPECT_EQ(plugin.CallCount("VTSP_Terminate"), 1u);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);  // the device and its function objects are still held
  plugins_.clear();                     // the plug-in module is unloaded now

  for (const HeldCall& held : kHeldCalls) EXPECT_EQ(held.call(device.get()), held.expected) << held.name;

  // The failure is written as for a missing export (while a root has the log on).
  AddPlugin("vtadcom_b");
  ASSERT_NE(Root(), nullptr);
  for (const HeldCall& held : kHeldCalls) EXPECT_EQ(held.call(device.get()), held.expected) << held.name;
  EXPECT_EQ(LogCount("CServiceProviderDllLoader::RH_GetManufacturer : E_UNSUPPORTED_FUNCTION"), 1);
  EXPECT_EQ(LogCount("CVTSPDevice::get_Manufacture() : Error 0xffffffff"), 1);
  EXPECT_EQ(LogCount("CVTSPDevice::get_AdminSerialNumber() : S_FALSE"), 1);

  ReleaseRoot();
  device = nullptr;
  EXPECT_EQ(fake_->Live("IVTSPStorageOperation"), 1);
  storage = nullptr;
  EXPECT_EQ(fake_->Live("IVTSPStorageOperation"), 0);
  EXPECT_EQ(fake_->Live("IVTSPAudioControl"), 0);
  EXPECT_EQ(CanUnloadSoon(), S_OK);
}

TEST_F(LifetimeTest, ARemovedDeviceReachesThePlugInWithAnUnknownHandle) {
  vttest::PluginControl& plugin = AddPlugin("vtadcom_a");
  plugin.AddDevice(DeviceRecord(kHandle));
  com_ptr<IVTSPDevice> device = Device(0x201);
  plugin.DepartDevice(kHandle, 0, true);
  ULONG count = 9;
  ASSERT_EQ(Root()->get_DeviceCount(&count), S_OK);
  ASSERT_EQ(count, 0u);

  const uint32_t calls = plugin.CallCount("VTSP_RH_GetStatus");
  ULONG status = 0;
  EXPECT_EQ(device->get_status(&status), vttest::kNoDevice);
  EXPECT_EQ(plugin.CallCount("VTSP_RH_GetStatus"), calls + 1);
  vttest::Call call{};
  ASSERT_TRUE(plugin.LastCall("VTSP_RH_GetStatus", &call));
  EXPECT_EQ(call.handle, kHandle);
  EXPECT_EQ(InnerHandleOf(device.get()), kHandle);
}

TEST_F(LifetimeTest, TheRootWaitsForAPlugInCallInProgress) {
  const fs::path gatePath = root_ / "plugins" / ("vtadcom_gate" + VtToUtf8(VT_MODULE_SUFFIX));
  fs::copy_file(VT_GATE_PLUGIN_PATH, gatePath);
  HMODULE gateModule = LoadLibraryW(vttest::FromPath(gatePath).c_str());
  ASSERT_NE(gateModule, nullptr);
  vtgate::Control& gate = *Export<vtgate::ControlEntry>(gateModule, vtgate::kControlEntryName)();
  gate.Reset();

  com_ptr<IVTSPDevice> device = Device(0x201);
  gate.Close();
  constexpr HRESULT kPending = static_cast<HRESULT>(0x8000000A);
  std::atomic<HRESULT> callResult{kPending};
  std::string name;
  std::thread caller([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    vt::unique_bstr text;
    callResult = device->get_Manufacture(text.put());
    name = Text(text.get());
    CoUninitialize();
  });
  ASSERT_TRUE(gate.WaitUntilHeld(5000));

  std::atomic<bool> released{false};
  std::thread releaser([&] {
    root_object_ = nullptr;
    released = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(released);
  EXPECT_EQ(gate.TerminateCalls(), 0u);
  EXPECT_EQ(callResult, kPending);

  gate.Open();
  caller.join();
  releaser.join();
  EXPECT_EQ(callResult, S_OK);
  EXPECT_EQ(name, "Gate");
  EXPECT_EQ(gate.TerminateCalls(), 1u);
  EXPECT_EQ(gate.CallsInsideAtTerminate(), 0u);

  // Later calls no longer reach the plug-in.
  BSTR text = nullptr;
  EXPECT_EQ(device->get_Manufacture(&text), E_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(gate.ManufacturerCalls(), 1u);
  device = nullptr;
  EXPECT_EQ(CanUnloadSoon(), S_OK);
  FreeLibrary(gateModule);
}

TEST_F(LifetimeTest, AClientMayLetGoOfTheRootInItsSink) {
  vttest::PluginControl& plugin = AddPlugin("vtadcom_a");
  plugin.AddDevice(DeviceRecord(kHandle, VTSP_SUPPORT_STORAGE));
  Root();
  com_ptr<IVTServiceProvider> last = std::move(root_object_);
  Sink().SetHook([&](const RecordingSink::Call&) { last = nullptr; });
  plugin.Fire({false, 1800, kHandle, 0, 0}, true);  // on the plug-in's thread
  EXPECT_EQ(last, nullptr);
  EXPECT_TRUE(Eventually([&] { return plugin.CallCount("VTSP_Terminate") == 1; }));
  EXPECT_EQ(CanUnloadSoon(), S_OK);
  EXPECT_EQ(fake_->Live("IVTSPStorageOperation"), 0);
}

TEST_F(LifetimeTest, AClientMayLetGoOfTheRootInASinkCalledDuringItsOwnPlugInCall) {
  vttest::PluginControl& plugin = AddPlugin("vtadcom_a");
  plugin.AddDevice(DeviceRecord(kHandle));
  com_ptr<IVTSPDevice> device = Device(0x201);
  com_ptr<IVTServiceProvider> last = std::move(root_object_);
  Sink().SetHook([&](const RecordingSink::Call&) { last = nullptr; });
  // The report comes on the calling thread, inside VTSP_RH_GetStatus.
  plugin.FireDuring("VTSP_RH_GetStatus", {false, 1800, kHandle, 0, 0}, false);
  ULONG status = 0;
  EXPECT_EQ(device->get_status(&status), S_OK);
  EXPECT_EQ(last, nullptr);
  // The plug-in is shut down once the call has left it.
  EXPECT_TRUE(Eventually([&] { return plugin.CallCount("VTSP_Terminate") == 1; }));
  EXPECT_EQ(device->get_status(&status), E_UNSUPPORTED_FUNCTION);
  device = nullptr;
  EXPECT_EQ(CanUnloadSoon(), S_OK);
}

// A plug-in may call back late: from threads its VTSP_Terminate does not wait for,
// or through the callbacks it kept from VTSP_Initialize once the root is gone.
// Such reports are dropped; under AddressSanitizer none reads a freed controller.
TEST_F(LifetimeTest, LateReportsOfAPlugInAreDropped) {
  vttest::PluginControl& plugin = AddPlugin("vtadcom_a");
  plugin.AddDevice(DeviceRecord(kHandle));
  ASSERT_NE(Root(), nullptr);
  // (Fields of the packed record are copied out before use.)
  const VTSP_INIT_RECORD init = plugin.InitRecord();
  const VTSP_STATUS_CALLBACK status = init.pfnStatus;
  const VTSP_ERROR_CALLBACK error = init.pfnError;
  void* const statusContext = init.pStatusContext;
  void* const errorContext = init.pErrorContext;
  ASSERT_NE(status, nullptr);
  ASSERT_NE(error, nullptr);
  plugin.FireDuring("VTSP_Terminate", {false, 1800, kHandle, 0, 0}, true);
  plugin.FireDuring("VTSP_Terminate", {true, 0x80001111u, kHandle, 2, 0}, true);
  const std::size_t heard = Sink().Calls().size();

  ReleaseRoot();
  EXPECT_EQ(plugin.CallCount("VTSP_Terminate"), 1u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(status(statusContext, 1800, kHandle, 0, 0), 0);
    EXPECT_EQ(error(errorContext, 0x80001111u, kHandle, 2), 0);
  }
  plugin.WaitIdle();
  EXPECT_EQ(Sink().Calls().size(), heard);
  EXPECT_EQ(CanUnloadSoon(), S_OK);

  // A new root is not reached by the old registration either.
  ASSERT_NE(Root(), nullptr);
  const std::size_t again = Sink().Calls().size();
  EXPECT_EQ(status(statusContext, 1800, kHandle, 0, 0), 0);
  EXPECT_EQ(Sink().Calls().size(), again);
}

}  // namespace
}  // namespace vtcore
