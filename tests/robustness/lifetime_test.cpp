// Reference counts and leaks on the common client paths: create the root, walk the
// devices, reach every function object, the hub and every device-information
// object, use them, and let everything go in different orders. Whatever the order,
// the module's lock count returns to 0 (DllCanUnloadNow answers S_OK) and, under
// LeakSanitizer, nothing is left allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/client_fixture.h"
#include "foundation/result_codes.h"
#include "server/com/object.h"

namespace vtrobust {
namespace {

using namespace vttest;

constexpr uint32_t kRecorder = 7;  // every function group
constexpr uint32_t kPlain = 9;     // no function object

// A client's sink.
class Sink : public vt::com::object<Sink, IVTSPDeviceNotification> {
 public:
  HRESULT STDMETHODCALLTYPE OnDeviceNotify(ULONG, ULONG, ULONG) noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceNotifyString(ULONG, ULONG, BSTR) noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceErrorNotify(ULONG, ULONG, ULONG) noexcept override { return S_OK; }
};

// Everything a client collects on the walk.
struct Held {
  com_ptr<IVTServiceProvider> root;
  com_ptr<IVTSPEnumDevice> enumerator;
  std::vector<com_ptr<IVTSPDevice>> devices;
  std::vector<com_ptr<IUnknown>> functions;  // every interface QueryFunctionInterface gave
  com_ptr<IVTSPDVRConfiguration4> config;
  com_ptr<IVTSPVeltraDeviceInfo2> hub;
  std::vector<com_ptr<IUnknown>> vdi;        // every interface QueryVDIInterface gave
  com_ptr<Sink> sink;
};

class Lifetime : public ClientTest {
 protected:
  void SetUp() override {
    Prepare("vtadcom_test_full", kLogInformation);
    if (HasFatalFailure()) return;
    Plugin().AddDevice(vttest::DeviceRecord(kRecorder, 0x1F));
    Plugin().AddDevice(vttest::DeviceRecord(kPlain, 0));
    const auto core = VdiRecord(122, {{12, 5}});
    Plugin().SetRecord("VTSP_VDI_RecordCoreInfo", vttest::kAnyHandle, 0, core.data(),
                       static_cast<uint32_t>(core.size()));
    Plugin().SetText("VTSP_RH_GetManufacturer", vttest::kAnyHandle, 0, W("Veltra   "));
  }
  void ReleaseClientObjects() override { m_held = Held{}; }

  // The walk of a client that looks at everything.
  void Walk(Held& h) {
    ASSERT_EQ(CoCreateInstance(CLSID_VTServiceProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IVTServiceProvider,
                               h.root.put_void()),
              S_OK);
    ASSERT_EQ(vt::com::make(h.sink), S_OK);
    ULONG cookie = 0;
    ASSERT_EQ(h.root->Advise(h.sink.get(), &cookie), S_OK);
    ASSERT_NE(cookie, 0u);

    ASSERT_EQ(h.root->EnumDevices(h.enumerator.put()), S_OK);
    ASSERT_EQ(h.enumerator->Reset(), S_OK);
    for (;;) {
      com_ptr<IVTSPDevice> device;
      const HRESULT hr = h.enumerator->Next(device.put());
      if (hr == E_NOMORE_DEVICE) break;
      ASSERT_EQ(hr, S_OK);
      h.devices.push_back(device);
      if (h.devices.size() > 8) FAIL() << "the walk does not end";
    }
    ASSERT_EQ(h.devices.size(), 2u);

    for (auto& device : h.devices) {
      vt::unique_bstr text;
      for (auto get : {&IVTSPDevice::get_Manufacture, &IVTSPDevice::get_Product, &IVTSPDevice::get_SerialNumber,
                       &IVTSPDevice::get_AdminSerialNumber})
        ((*device).*get)(text.put());
      ULONG id = 0;
      ASSERT_EQ(device->get_DeviceHandle(&id), S_OK);
      com_ptr<IVTSPDevice> again;
      ASSERT_EQ(h.root->GetDevice(id, again.put()), S_OK);
      EXPECT_EQ(again.get(), device.get()) << "one device object per device";

      // Every dual interface of the object model through QueryFunctionInterface: the
      // ones the device has are kept.
      for (const auto& entry : vt::idl::vtadsp_interfaces) {
        com_ptr<IUnknown> object;
        if (SUCCEEDED(device->QueryFunctionInterface(*entry.iid, object.put_void())) && object)
          h.functions.push_back(object);
      }
      if (!h.config) device->QueryFunctionInterface(IID_IVTSPDVRConfiguration4, h.config.put_void());
    }
    ASSERT_TRUE(h.config) << "the recorder has a recorder configuration";

    com_ptr<IVTSPVeltraDeviceInfo> hub1;
    ASSERT_EQ(h.config->QueryVeltraDeviceInfo(hub1.put()), S_OK);
    ASSERT_EQ(h.config->QueryVeltraDeviceInfoEx(IID_IVTSPVeltraDeviceInfo2, h.hub.put_void()), S_OK);
    for (const auto& entry : vt::idl::vtadsp_interfaces) {
      com_ptr<IUnknown> object;
      if (SUCCEEDED(h.hub->QueryVDIInterface(*entry.iid, object.put_void())) && object) h.vdi.push_back(object);
    }
    EXPECT_GE(h.vdi.size(), 10u) << "the hub hands out its device-information objects";
    EXPECT_EQ(h.hub->Refresh(), S_OK);
    EXPECT_EQ(h.hub->Flush(), S_OK);
  }

  Held m_held;
};

TEST_F(Lifetime, ModuleIsIdleBeforeAndAfterTheWalk) {
  EXPECT_EQ(CanUnloadNow(), S_OK) << "nothing created yet";
  Walk(m_held);
  if (HasFatalFailure()) return;
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  EXPECT_EQ(m_held.root->UnAdvise(0), S_OK);
  m_held = Held{};
  EXPECT_EQ(CanUnloadNow(), S_OK) << "an object of the walk is still alive";
  EXPECT_FALSE(Plugin().IsInitialized()) << "the plug-in was not terminated";
}

// The device-information objects and the hub are aggregated into the recorder
// configuration: one reference count for all of them.
TEST_F(Lifetime, AggregatedObjectsShareTheConfigurationsCount) {
  Walk(m_held);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(m_held.vdi.empty());
  IUnknown* vdi = m_held.vdi.front().get();
  const ULONG a = vdi->AddRef();
  const ULONG b = m_held.config->AddRef();
  const ULONG c = m_held.hub->AddRef();
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b + 1);
  EXPECT_EQ(m_held.hub->Release(), b);
  EXPECT_EQ(m_held.config->Release(), a);
  EXPECT_EQ(vdi->Release(), a - 1);
}

// Whatever a client lets go first, the rest stays usable and the module ends idle.
struct Order {
  const char* name;
  std::vector<int> steps;  // indices into the kinds of Release below
};
enum Kind { kRoot, kEnumerator, kDevices, kFunctions, kConfig, kHub, kVdi, kSink, kKinds };

void Drop(Held& h, int kind) {
  switch (kind) {
    case kRoot: h.root = nullptr; break;
    case kEnumerator: h.enumerator = nullptr; break;
    case kDevices: h.devices.clear(); break;
    case kFunctions: h.functions.clear(); break;
    case kConfig: h.config = nullptr; break;
    case kHub: h.hub = nullptr; break;
    case kVdi: h.vdi.clear(); break;
    case kSink: h.sink = nullptr; break;
  }
}

// Calls on what is still held after a release: they may fail (the plug-in may be
// gone) but must answer.
void Use(Held& h) {
  ULONG value = 0;
  if (h.enumerator) h.enumerator->get_DeviceCount(&value);
  for (auto& d : h.devices) d->get_VenderID(&value);
  if (h.config) h.config->get_JobNumber(&value);
  if (h.hub) h.hub->get_Version(&value);
  for (auto& v : h.vdi) {
    com_ptr<IDispatch> dispatch;
    v->QueryInterface(IID_IDispatch, dispatch.put_void());
    if (dispatch) {
      UINT count = 0;
      dispatch->GetTypeInfoCount(&count);
    }
  }
}

class ReleaseOrder : public Lifetime, public ::testing::WithParamInterface<Order> {};

TEST_P(ReleaseOrder, EndsIdle) {
  Walk(m_held);
  if (HasFatalFailure()) return;
  for (int step : GetParam().steps) {
    Drop(m_held, step);
    Use(m_held);
    // The enumerator is aggregated into the root: the two go together.
    if (!m_held.root && !m_held.enumerator) {
      EXPECT_FALSE(Plugin().IsInitialized()) << "the root's final release terminates the plug-ins";
    }
  }
  m_held = Held{};
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

const Order kOrders[] = {
    {"RootFirst", {kRoot, kEnumerator, kDevices, kFunctions, kConfig, kHub, kVdi, kSink}},
    {"DeviceInformationLast", {kRoot, kEnumerator, kDevices, kFunctions, kConfig, kHub, kSink, kVdi}},
    {"HubLast", {kVdi, kConfig, kRoot, kDevices, kFunctions, kEnumerator, kSink, kHub}},
    {"RootLast", {kVdi, kHub, kConfig, kFunctions, kDevices, kEnumerator, kSink, kRoot}},
    {"SinkBeforeRoot", {kSink, kDevices, kRoot, kEnumerator, kFunctions, kVdi, kHub, kConfig}},
};

INSTANTIATE_TEST_SUITE_P(Orders, ReleaseOrder, ::testing::ValuesIn(kOrders),
                         [](const ::testing::TestParamInfo<Order>& p) { return std::string(p.param.name); });

// Root objects created and released one after another, with a client that keeps
// nothing: the lock count is back at 0 after each.
TEST_F(Lifetime, RepeatedRootsLeaveNothing) {
  for (int i = 0; i < 5; ++i) {
    Held h;
    Walk(h);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace vtrobust
