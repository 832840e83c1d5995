// The device object: identity through the plug-in, the mode and its range, the
// function-object cache with its alias table, RestructDevice, and the hidden
// DeviceInitialize that takes only a live device context of the component.
#include <gmock/gmock.h>

#include "core_test_support.h"

namespace vtcore {
namespace {

using ::testing::ElementsAre;
using vttest::DeviceRecord;

// The high bit makes this a failing HRESULT. The trace tables below spell the code out as
// 0x80001234, so a new value has to be changed there and in the tests' own trace lines too.
constexpr int32_t kRefused = static_cast<int32_t>(0x80001234);
// The plug-in's own handle for the device. It is unlike the component's id 0x201, so a check on a
// recorded call shows which of the two numbers was passed on.
constexpr ULONG kHandle = 0x33;

// Builds on CoreTest with two ways to get a device: Start goes through a plug-in and the root
// object, Standalone creates the bare class.
class DeviceTest : public CoreTest {
 protected:
  // One plug-in with one device of the given support bits.
  com_ptr<IVTSPDevice> Start(ULONG support = 0, const char* variant = "vtadcom_test_full") {
    // The plug-in and its device must be in place before Device, whose first call to Root creates
    // the root object. The id 0x201 does not contain the plug-in's handle 0x33: it belongs to the
    // first device of the first plug-in. The record's 0x5150 comes back through get_VersionSub.
    plugin_ = &AddPlugin("vtadcom_a", variant);
    plugin_->AddDevice(DeviceRecord(kHandle, support, 0x5150));
    return Device(0x201);
  }
  // A device of our own, not initialised.
  static com_ptr<IVTSPDevice> Standalone() {
    // Created by class id without touching the root object, so the device has no id, context or
    // plug-in until a test calls DeviceInitialize on it.
    com_ptr<IVTSPDevice> device;
    EXPECT_EQ(CoCreateInstance(CLSID_VTSPDevice, nullptr, CLSCTX_INPROC_SERVER, IID_IVTSPDevice, device.put_void()),
              S_OK);
    return device;
  }
  static ULONG* ContextOf(IVTSPDevice* device) {
    // Preset to a non-null value, so that a null answer proves the device wrote it. The result is
    // a plain pointer; this helper takes no reference to keep the context alive.
    ULONG* context = reinterpret_cast<ULONG*>(0x1);
    EXPECT_EQ(device->GetServiceProviderCtrl(&context), S_OK);
    return context;
  }
  // Set by Start or by the test itself, and null in tests that keep a local reference instead. The
  // fixture's plugins_ list owns the plug-in, so the pointer must not be used after TearDown.
  vttest::PluginControl* plugin_ = nullptr;
};

using TextGetter = HRESULT (STDMETHODCALLTYPE IVTSPDevice::*)(BSTR*);
using NumberGetter = HRESULT (STDMETHODCALLTYPE IVTSPDevice::*)(ULONG*);

// One text property: its getter, the export behind it, and what a failed call must trace.
struct TextRow {
  const char* name;
  TextGetter get;
  const char* exportName;
  uint32_t entry;       // the serial-number kind
  const char* failure;  // the trace line of a failed call
};
// SerialNumber and AdminSerialNumber share one export and differ only in the kind passed to it, 0
// or 1. The admin getter is also the one that turns a failure into S_FALSE, which the tests
// recognise by entry being 1.
const TextRow kTextRows[] = {
    {"Manufacture", &IVTSPDevice::get_Manufacture, "VTSP_RH_GetManufacturer", 0,
     "CVTSPDevice::get_Manufacture() : Error 0x80001234"},
    {"Product", &IVTSPDevice::get_Product, "VTSP_RH_GetProduct", 0, "CVTSPDevice::get_Product() : Error 0x80001234"},
    {"SerialNumber", &IVTSPDevice::get_SerialNumber, "VTSP_RH_GetSerialNumber", 0,
     "CVTSPDevice::get_SerialNumber() : Error 0x80001234"},
    {"AdminSerialNumber", &IVTSPDevice::get_AdminSerialNumber, "VTSP_RH_GetSerialNumber", 1,
     "CVTSPDevice::get_AdminSerialNumber() : S_FALSE"},
};

// The same idea for numeric properties; no kind is needed because each row has an export of its
// own.
struct NumberRow {
  const char* name;
  NumberGetter get;
  const char* exportName;
  const char* failure;
};
// The trace texts are looked up as spelled, irregularities included: Version is traced without
// parentheses, and status appears as get_Status.
const NumberRow kNumberRows[] = {
    {"VenderID", &IVTSPDevice::get_VenderID, "VTSP_RH_GetVendorID", "CVTSPDevice::get_VenderID() : Error 0x80001234"},
    {"ProductID", &IVTSPDevice::get_ProductID, "VTSP_RH_GetProductID",
     "CVTSPDevice::get_ProductID() : Error 0x80001234"},
    {"Version", &IVTSPDevice::get_Version, "VTSP_RH_GetVersion", "CVTSPDevice::get_Version : Error 0x80001234"},
    {"status", &IVTSPDevice::get_status, "VTSP_RH_GetStatus", "CVTSPDevice::get_Status() : Error 0x80001234"},
    {"Mode", &IVTSPDevice::get_Mode, "VTSP_RH_GetMode", "CVTSPDevice::get_Mode() : Error 0x80001234"},
    {"SupportMode", &IVTSPDevice::get_SupportMode, "VTSP_RH_GetSupportMode",
     "CVTSPDevice::get_SupportMode() : Error 0x80001234"},
    {"DeviceType", &IVTSPDevice::get_DeviceType, "VTSP_RH_GetDeviceType",
     "CVTSPDevice::get_DeviceType() : Error 0x80001234"},
};

TEST_F(DeviceTest, IdentityTextsLoseTrailingSpacesOnly) {
  com_ptr<IVTSPDevice> device = Start();
  // Leading and inner spaces must survive: " Vel  tra  " becomes " Vel  tra". A text made of
  // spaces alone shrinks to nothing but still counts as a successful answer.
  const std::pair<const char16_t*, std::string> texts[] = {
      {u"Veltra   ", "Veltra"}, {u"  Veltra", "  Veltra"}, {u" Vel  tra  ", " Vel  tra"}, {u"   ", ""}, {u"", ""}};
  for (const TextRow& row : kTextRows) {
    for (const auto& [stored, expected] : texts) {
      SCOPED_TRACE(std::string(row.name) + " \"" + VtToUtf8(reinterpret_cast<const WCHAR*>(stored)) + "\"");
      plugin_->SetText(row.exportName, kHandle, row.entry, reinterpret_cast<const VTSP_WCHAR*>(stored));
      vt::unique_bstr value;
      EXPECT_EQ((device.get()->*row.get)(value.put()), S_OK);
      // Checked apart from the text because COM code often treats a null BSTR as an empty string;
      // here success has to hand out a real, if empty, BSTR.
      EXPECT_NE(value.get(), nullptr);
      EXPECT_EQ(Text(value.get()), expected);
    }
    vttest::Call call{};
    ASSERT_TRUE(plugin_->LastCall(row.exportName, &call));
    EXPECT_EQ(call.handle, kHandle);
    // (kind,) buffer, capacity 255, length
    EXPECT_EQ(call.args[call.argCount - 2], 255u) << row.name;
    if (std::string(row.exportName) == "VTSP_RH_GetSerialNumber") {
      EXPECT_EQ(call.args[0], row.entry);
    }
  }
}

TEST_F(DeviceTest, AFailedTextGetterGivesANullTextAndThePlugInsCode) {
  com_ptr<IVTSPDevice> device = Start();
  for (const TextRow& row : kTextRows) {
    SCOPED_TRACE(row.name);
    // A text is stored although the call will fail, so a null result comes from the failure and
    // not from a lack of data.
    plugin_->SetText(row.exportName, kHandle, row.entry, reinterpret_cast<const VTSP_WCHAR*>(u"x"));
    plugin_->SetResult(row.exportName, kRefused);
    // The preset non-null pointer shows that the getter itself clears the output on failure. It is
    // not a real BSTR and must not be freed, hence the raw variable instead of unique_bstr.
    BSTR value = reinterpret_cast<BSTR>(0x1);
    const HRESULT expected = row.entry == 1 ? S_FALSE : kRefused;  // AdminSerialNumber reports S_FALSE
    EXPECT_EQ((device.get()->*row.get)(&value), expected);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(LogCount(row.failure), 1);
    plugin_->ClearResult(row.exportName);
  }
}

TEST_F(DeviceTest, NumericGettersPassThePlugInsValueOrCode) {
  com_ptr<IVTSPDevice> device = Start();
  ULONG value = 0;
  for (const NumberRow& row : kNumberRows) {
    SCOPED_TRACE(row.name);
    // The value varies with the first letter of the row's name: ProductID stores 0xCAFE0050, 'P'
    // being 0x50. VenderID and Version share a letter and so a value. The set high bit also covers
    // the full 32-bit range.
    plugin_->SetValue(row.exportName, kHandle, 0, 0, 0xCAFE0000u + static_cast<uint32_t>(row.name[0]));
    EXPECT_EQ((device.get()->*row.get)(&value), S_OK);
    EXPECT_EQ(value, 0xCAFE0000u + static_cast<ULONG>(row.name[0]));
    plugin_->SetResult(row.exportName, kRefused);
    // Unlike the text getters, which null their output on failure, the numeric getters leave the
    // caller's variable alone, so this pattern must still be there afterwards.
    value = 0xA5A5A5A5u;
    EXPECT_EQ((device.get()->*row.get)(&value), kRefused);
    EXPECT_EQ(value, 0xA5A5A5A5u);  // as the plug-in left it
    EXPECT_EQ(LogCount(row.failure), 1);
    plugin_->ClearResult(row.exportName);
  }
}

TEST_F(DeviceTest, MissingExportsAnswerUnsupported) {
  // This plug-in variant lacks the exports behind both tables, so the getters have nothing to
  // call. They must answer with a code instead of failing to load the plug-in.
  com_ptr<IVTSPDevice> device = Start(0, "vtadcom_test_required");
  for (const NumberRow& row : kNumberRows) {
    ULONG value = 0;
    EXPECT_EQ((device.get()->*row.get)(&value), E_UNSUPPORTED_FUNCTION) << row.name;
  }
  for (const TextRow& row : kTextRows) {
    BSTR value = nullptr;
    EXPECT_EQ((device.get()->*row.get)(&value), row.entry == 1 ? S_FALSE : E_UNSUPPORTED_FUNCTION) << row.name;
    EXPECT_EQ(value, nullptr);
  }
  // VersionSub is the exception: it reports success and overwrites the 7 with 0 when the plug-in
  // cannot supply a value.
  ULONG sub = 7;
  EXPECT_EQ(device->get_VersionSub(&sub), S_OK);
  EXPECT_EQ(sub, 0u);
  // Mode 2 is within the accepted range, so the refusal comes from the absent export. The trace
  // prints E_UNSUPPORTED_FUNCTION as 0xffffffff.
  EXPECT_EQ(device->put_Mode(2), E_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(LogCount("CVTSPDevice::put_Mode() : Error 0xffffffff"), 1);
}

TEST_F(DeviceTest, ModeOutsideOneToFourNeverReachesThePlugIn) {
  com_ptr<IVTSPDevice> device = Start();
  // The values just outside each end of the range, and the largest ULONG. The call count below has
  // to be read before the valid modes run, since those do reach the plug-in.
  for (ULONG mode : {0u, 5u, 0xFFFFFFFFu}) EXPECT_EQ(device->put_Mode(mode), E_INVALIDARG) << mode;
  EXPECT_EQ(plugin_->CallCount("VTSP_ChangeMode"), 0u);
  EXPECT_EQ(LogCount("CVTSPDevice::put_Mode() : E_INVALIDARG"), 3);
  for (ULONG mode = 1; mode <= 4; ++mode) {
    EXPECT_EQ(device->put_Mode(mode), S_OK);
    vttest::Call call{};
    ASSERT_TRUE(plugin_->LastCall("VTSP_ChangeMode", &call));
    EXPECT_EQ(call.handle, kHandle);
    EXPECT_EQ(call.args[0], mode);
  }
  // A refusal by the plug-in for a valid mode is passed back unchanged and traced with its code,
  // unlike the range check, which traces E_INVALIDARG.
  plugin_->SetResult("VTSP_ChangeMode", kRefused);
  EXPECT_EQ(device->put_Mode(3), kRefused);
  EXPECT_EQ(LogCount("CVTSPDevice::put_Mode() : Error 0x80001234"), 1);
}

TEST_F(DeviceTest, HandlesVersionSubAndTheDeviceContext) {
  // The storage bit is needed for the last check: it makes the device create a function object,
  // which then receives the context.
  com_ptr<IVTSPDevice> device = Start(VTSP_SUPPORT_STORAGE);
  ULONG value = 0;
  EXPECT_EQ(device->get_DeviceHandle(&value), S_OK);
  EXPECT_EQ(value, 0x201u);
  EXPECT_EQ(device->get_InnerHandle(&value), S_OK);
  EXPECT_EQ(value, kHandle);
  EXPECT_EQ(device->get_VersionSub(&value), S_OK);
  EXPECT_EQ(value, 0x5150u);
  // VersionSub asks for a fresh record preset to size 68 and zeroes.
  vttest::Call call{};
  ASSERT_TRUE(plugin_->LastCall("VTSP_GetDeviceInfo", &call));
  EXPECT_EQ(call.args[0], 68u);
  EXPECT_EQ(call.args[1], 1u);
  // A failed query is hidden from the client: the answer stays S_OK and the earlier 0x5150 gives
  // way to 0.
  plugin_->SetResult("VTSP_GetDeviceInfo", kRefused);
  EXPECT_EQ(device->get_VersionSub(&value), S_OK);
  EXPECT_EQ(value, 0u);

  // The context the device hands out is the one its function objects received.
  ULONG* context = ContextOf(device.get());
  EXPECT_NE(context, nullptr);
  EXPECT_EQ(fake_->LastContext("IVTSPStorageOperation"), context);
}

TEST_F(DeviceTest, SupportBitsZeroGiveNoFunctionObject) {
  com_ptr<IVTSPDevice> device = Start(0);
  EXPECT_EQ(SupportOf(device.get()), 0u);
  // Main and later interfaces are mixed, and the last two are ones the device itself has as a COM
  // object. They are refused as well, because this method answers only from the function-object
  // cache.
  const IID* asked[] = {&IID_IVTSPStorageOperation, &IID_IVTSPStorageOperation4, &IID_IVTSPHIDOperation,
                        &IID_IVTSPDVRConfiguration, &IID_IVTSPDVRConfiguration4, &IID_IVTSPLivemicConfiguration,
                        &IID_IVTSPLivemicConfigurationEx2, &IID_IVTSPAudioControl, &IID_IVTSPAudioControl2,
                        &IID_IVTSPDevice, &IID_IUnknown};
  for (const IID* iid : asked) {
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(device->QueryFunctionInterface(*iid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(LogCount("CVTSPDevice::QueryFunctionInterface() : E_NOINTERFACE"), static_cast<int>(std::size(asked)));
  // Nothing was even created, so the refusals above do not come from objects that were made and
  // then rejected.
  for (const FunctionClassRow& row : kFunctionClasses) EXPECT_EQ(fake_->Created(row.name), 0) << row.name;
}

TEST_F(DeviceTest, SupportBitsAllSetGiveSixFunctionObjects) {
  com_ptr<IVTSPDevice> device = Start(0x1F);
  // The value is not an echo of the plug-in's bits: 0x1F gives 3. The RestructDevice test shows 1
  // with the two configuration bits and storage, 2 with buttons alone, and 0 with storage and
  // audio control.
  EXPECT_EQ(SupportOf(device.get()), 3u);
  ULONG* context = ContextOf(device.get());
  for (const FunctionClassRow& row : kFunctionClasses) {
    SCOPED_TRACE(row.name);
    // Counted before the query below, so the objects must already exist once the device is
    // initialised and are not created on demand.
    EXPECT_EQ(fake_->Created(row.name), 1);
    EXPECT_EQ(fake_->LastContext(row.name), context);
    com_ptr<IUnknown> object;
    ASSERT_EQ(device->QueryFunctionInterface(*row.iid, object.put_void()), S_OK);
    EXPECT_NE(object, nullptr);
  }
}

TEST_F(DeviceTest, LaterInterfacesAreLookedUpUnderTheirFamily) {
  com_ptr<IVTSPDevice> device = Start(0x1F);
  // A requested later interface, the fake class expected to serve it, and that class's main
  // interface.
  struct Row {
    const IID* requested;
    const char* family;
    const IID* main;
  };
  const Row rows[] = {
      {&IID_IVTSPDVRConfiguration2, "IVTSPDVRConfiguration", &IID_IVTSPDVRConfiguration},
      {&IID_IVTSPDVRConfiguration3, "IVTSPDVRConfiguration", &IID_IVTSPDVRConfiguration},
      {&IID_IVTSPDVRConfiguration4, "IVTSPDVRConfiguration", &IID_IVTSPDVRConfiguration},
      {&IID_IVTSPStorageOperation2, "IVTSPStorageOperation", &IID_IVTSPStorageOperation},
      {&IID_IVTSPStorageOperation3, "IVTSPStorageOperation", &IID_IVTSPStorageOperation},
      {&IID_IVTSPStorageOperation4, "IVTSPStorageOperation", &IID_IVTSPStorageOperation},
      {&IID_IVTSPStorageOperation5, "IVTSPStorageOperation", &IID_IVTSPStorageOperation},
      {&IID_IVTSPStorageOperation6, "IVTSPStorageOperation", &IID_IVTSPStorageOperation},
      {&IID_IVTSPAudioControl2, "IVTSPAudioControl", &IID_IVTSPAudioControl},
      {&IID_IVTSPLivemicConfiguration2, "IVTSPLivemicConfiguration", &IID_IVTSPLivemicConfiguration},
      {&IID_IVTSPLivemicConfigurationEx2, "IVTSPLivemicConfigurationEx", &IID_IVTSPLivemicConfigurationEx},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(VtToUtf8(GuidText(*row.requested)));
    // The later interface is queried first and the recorded request checked at once, because the
    // query for the main interface goes to the same family and would replace it.
    com_ptr<IUnknown> later, main;
    ASSERT_EQ(device->QueryFunctionInterface(*row.requested, later.put_void()), S_OK);
    // The cached object was asked for exactly the requested interface.
    EXPECT_TRUE(IsEqualIID(fake_->LastFamilyQuery(row.family), *row.requested));
    ASSERT_EQ(device->QueryFunctionInterface(*row.main, main.put_void()), S_OK);
    EXPECT_EQ(later.get(), main.get());  // the fakes answer with themselves
  }
  // An interface the cached object lacks: its own answer.
  com_ptr<IUnknown> none;
  EXPECT_EQ(device->QueryFunctionInterface(IID_IVTSPBasicPlaybackSetting, none.put_void()), E_NOINTERFACE);
}

TEST_F(DeviceTest, AFunctionObjectThatFailsIsAbsentAndTheDeviceCarriesOn) {
  // One way for the HID object to fail, and the trace lines it must add. Failures while creating
  // the object are traced twice, by InitializeInterface and by its caller; a refused
  // DeviceInitialize is traced by the caller alone.
  struct Scenario {
    const char* name;
    std::function<void(vtfake::Control&)> arrange;
    std::vector<std::string> lines;
  };
  const Scenario scenarios[] = {
      {"class not available",
       [](vtfake::Control& f) { f.SetCreateResult("IVTSPHIDOperation", CLASS_E_CLASSNOTAVAILABLE); },
       {"CVTSPDevice::InitializeInterface() CoCreateInstance() : faield 0x80040111",
        "CVTSPDevice::DeviceInitialize() InitializeInterface() IVTSPHIDOperation : failed 0x80040111"}},
      {"no main interface", [](vtfake::Control& f) { f.SetOffersMainInterface("IVTSPHIDOperation", false); },
       {"CVTSPDevice::InitializeInterface() : E_FAIL",
        "CVTSPDevice::DeviceInitialize() InitializeInterface() IVTSPHIDOperation : failed 0x80004005"}},
      {"DeviceInitialize refused",
       [](vtfake::Control& f) { f.SetInitializeResult("IVTSPHIDOperation", static_cast<HRESULT>(0x80001234)); },
       {"CVTSPDevice::DeviceInitialize() InitializeInterface() IVTSPHIDOperation : failed 0x80001234"}},
  };
  ULONG handle = 1;
  plugin_ = &AddPlugin("vtadcom_a");
  // The root exists before any device does, so each device here is announced to a running
  // component instead of being found at start.
  Root();
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    // Clears the failure arranged by the previous scenario, which would otherwise still apply to
    // this one.
    fake_->Reset();
    s.arrange(*fake_);
    // The log grows through the whole test, so each scenario compares counts before and after the
    // arrival.
    std::vector<int> before;
    for (const std::string& line : s.lines) before.push_back(LogCount(line));
    plugin_->ArriveDevice(DeviceRecord(handle, 0x1F), 0, 0, true);
    // Ids keep counting after a departure: handles 1, 2 and 3 are found at 0x201, 0x202 and 0x203,
    // which is why handle moves on each round.
    com_ptr<IVTSPDevice> device = Device(0x200 + handle);
    for (std::size_t i = 0; i < s.lines.size(); ++i) EXPECT_EQ(LogCount(s.lines[i]) - before[i], 1) << s.lines[i];
    com_ptr<IUnknown> object;
    EXPECT_EQ(device->QueryFunctionInterface(IID_IVTSPHIDOperation, object.put_void()), E_NOINTERFACE);
    // In the last scenario the object was created and then refused to initialise, so it must have
    // been released again, not merely left out of the cache.
    EXPECT_EQ(fake_->Live("IVTSPHIDOperation"), 0);
    // The other groups are there, and the button bit still counts.
    EXPECT_EQ(device->QueryFunctionInterface(IID_IVTSPAudioControl, object.put_void()), S_OK);
    EXPECT_EQ(SupportOf(device.get()), 3u);
    plugin_->DepartDevice(handle, 0, true);
    ++handle;
  }
}

TEST_F(DeviceTest, RestructDeviceDropsAndAddsGroups) {
  com_ptr<IVTSPDevice> device =
      Start(VTSP_SUPPORT_RECORDER_CONFIGURATION | VTSP_SUPPORT_MICROPHONE_CONFIGURATION | VTSP_SUPPORT_STORAGE);
  EXPECT_EQ(SupportOf(device.get()), 1u);
  com_ptr<IUnknown> storage, kept;
  ASSERT_EQ(device->QueryFunctionInterface(IID_IVTSPStorageOperation, storage.put_void()), S_OK);
  com_ptr<IUnknown> configuration;
  ASSERT_EQ(device->QueryFunctionInterface(IID_IVTSPDVRConfiguration, configuration.put_void()), S_OK);

  // Swaps the record under the same handle, so RestructDevice finds different support bits for the
  // device it already knows. Storage is in both sets, the configuration groups only in the old
  // one, audio control only in the new one.
  plugin_->RemoveDevice(kHandle);
  plugin_->AddDevice(DeviceRecord(kHandle, VTSP_SUPPORT_STORAGE | VTSP_SUPPORT_AUDIO_CONTROL));
  EXPECT_EQ(device->RestructDevice(), S_OK);

  EXPECT_EQ(SupportOf(device.get()), 0u);
  com_ptr<IUnknown> object;
  for (const IID* gone : {&IID_IVTSPDVRConfiguration, &IID_IVTSPLivemicConfiguration, &IID_IVTSPLivemicConfigurationEx})
    EXPECT_EQ(device->QueryFunctionInterface(*gone, object.put_void()), E_NOINTERFACE);
  // Nobody outside the device held these two, so dropping them from the cache destroys them.
  EXPECT_EQ(fake_->Live("IVTSPLivemicConfiguration"), 0);
  EXPECT_EQ(fake_->Live("IVTSPLivemicConfigurationEx"), 0);
  // A client that held the removed object keeps it.
  EXPECT_EQ(fake_->Live("IVTSPDVRConfiguration"), 1);
  configuration = nullptr;
  EXPECT_EQ(fake_->Live("IVTSPDVRConfiguration"), 0);
  // The storage object stays the same object; audio control is new.
  ASSERT_EQ(device->QueryFunctionInterface(IID_IVTSPStorageOperation, kept.put_void()), S_OK);
  // The same address and a creation count of 1 show that a group present before and after is left
  // in place, not rebuilt.
  EXPECT_EQ(kept.get(), storage.get());
  EXPECT_EQ(fake_->Created("IVTSPStorageOperation"), 1);
  EXPECT_EQ(device->QueryFunctionInterface(IID_IVTSPAudioControl2, object.put_void()), S_OK);
  // Gives up the audio control reference, so that the later check for no live audio control object
  // depends on the device alone.
  object = nullptr;

  // Failures name RestructDevice.
  plugin_->RemoveDevice(kHandle);
  plugin_->AddDevice(DeviceRecord(kHandle, VTSP_SUPPORT_BUTTONS));
  fake_->SetCreateResult("IVTSPHIDOperation", E_OUTOFMEMORY);
  // A group that cannot be created does not fail the call. The button bit still shows in the
  // support value, 2, although its object is missing.
  EXPECT_EQ(device->RestructDevice(), S_OK);
  EXPECT_EQ(LogCount("CVTSPDevice::RestructDevice() InitializeInterface() IVTSPHIDOperation : failed 0x8007000e"), 1);
  EXPECT_EQ(SupportOf(device.get()), 2u);
  EXPECT_EQ(fake_->Live("IVTSPAudioControl"), 0);
  EXPECT_EQ(fake_->Live("IVTSPStorageOperation"), 1);  // we still hold it
}

TEST_F(DeviceTest, ASecondDeviceInitializeChangesNothing) {
  vttest::PluginControl& plugin = AddPlugin("vtadcom_a");
  plugin.AddDevice(DeviceRecord(1));
  plugin.AddDevice(DeviceRecord(2));
  com_ptr<IVTSPDevice> first = Device(0x201), second = Device(0x202);
  ULONG* firstContext = ContextOf(first.get());
  // The repeated call reports success but takes neither the new id 0x999 nor the other device's
  // context, although that context is a live one.
  EXPECT_EQ(first->DeviceInitialize(0x999, ContextOf(second.get())), S_OK);
  EXPECT_EQ(ContextOf(first.get()), firstContext);
  EXPECT_EQ(IdOf(first.get()), 0x201u);
  EXPECT_EQ(InnerHandleOf(first.get()), 1u);
}

TEST_F(DeviceTest, DeviceInitializeTakesOnlyALiveContextOfTheComponent) {
  vttest::PluginControl& plugin = AddPlugin("vtadcom_a");
  plugin.AddDevice(DeviceRecord(1));
  plugin.SetText("VTSP_RH_GetManufacturer", 1, 0, reinterpret_cast<const VTSP_WCHAR*>(u"Veltra"));
  com_ptr<IVTSPDevice> listed = Device(0x201);

  ULONG local = 0x201;
  const vt::unique_bstr text = vt::unique_bstr::copy_of(W("context"));
  std::vector<ULONG> block(32, 0);
  // A null pointer, a stack variable, a BSTR, a zeroed heap block, another object of the
  // component, and an address one ULONG past a real context. The last one shows that being close
  // to a valid context is not enough.
  ULONG* const bogus[] = {nullptr, &local, reinterpret_cast<ULONG*>(text.get()), block.data(),
                          reinterpret_cast<ULONG*>(listed.get()), ContextOf(listed.get()) + 1};
  for (ULONG* candidate : bogus) {
    // A new device for each candidate, because once a device is initialised, a further call
    // returns S_OK without looking like a refusal.
    com_ptr<IVTSPDevice> device = Standalone();
    EXPECT_EQ(device->DeviceInitialize(0x555, candidate), E_INVALIDARG);
    EXPECT_EQ(ContextOf(device.get()), nullptr);
    vt::unique_bstr name;
    EXPECT_EQ(device->get_Manufacture(name.put()), E_UNSUPPORTED_FUNCTION);
    EXPECT_EQ(name.get(), nullptr);
  }
  EXPECT_EQ(LogCount("CVTSPDevice::DeviceInitialize() : E_INVALIDARG"), static_cast<int>(std::size(bogus)));
  // Has to be checked before the accepted case below, which does call this export.
  EXPECT_EQ(plugin.CallCount("VTSP_RH_GetManufacturer"), 0u);

  // A live context of the component is taken.
  com_ptr<IVTSPDevice> device = Standalone();
  // The id comes from the caller's argument, while the plug-in and its handle come from the
  // context. So the device reports 0x555 yet reads the manufacturer stored for handle 1.
  EXPECT_EQ(device->DeviceInitialize(0x555, ContextOf(listed.get())), S_OK);
  vt::unique_bstr name;
  EXPECT_EQ(device->get_Manufacture(name.put()), S_OK);
  EXPECT_EQ(Text(name.get()), "Veltra");
  EXPECT_EQ(IdOf(device.get()), 0x555u);
}

TEST_F(DeviceTest, AContextThatNoLongerExistsIsRefused) {
  vttest::PluginControl& plugin = AddPlugin("vtadcom_a");
  plugin.AddDevice(DeviceRecord(1));
  // The temporary device is released at the end of this statement, leaving only the address. The
  // test passes it on but does not read through it.
  ULONG* context = ContextOf(Device(0x201).get());
  ReleaseRoot();  // the controller lets the context go; no device holds it any more
  // The shut-down may finish on another thread, so the address is tried only once the component
  // reports that no object is left. The fixture still holds the module, so it stays loaded.
  EXPECT_EQ(CanUnloadSoon(), S_OK);
  com_ptr<IVTSPDevice> device = Standalone();
  EXPECT_EQ(device->DeviceInitialize(0x201, context), E_INVALIDARG);
}

TEST_F(DeviceTest, AnUninitialisedDeviceHasNoPlugIn) {
  // A plug-in is available, which shows that a device does not attach to one without being given a
  // context.
  AddPlugin("vtadcom_a");
  com_ptr<IVTSPDevice> device = Standalone();
  for (const NumberRow& row : kNumberRows) {
    ULONG value = 7;
    EXPECT_EQ((device.get()->*row.get)(&value), E_UNSUPPORTED_FUNCTION) << row.name;
  }
  for (const TextRow& row : kTextRows) {
    BSTR value = nullptr;
    EXPECT_EQ((device.get()->*row.get)(&value), row.entry == 1 ? S_FALSE : E_UNSUPPORTED_FUNCTION) << row.name;
  }
  ULONG value = 7;
  EXPECT_EQ(device->get_InnerHandle(&value), E_UNSUPPORTED_FUNCTION);
  // Here the output is zeroed although the call fails, unlike the numeric getters of the table.
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(device->get_VersionSub(&value), S_OK);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(device->get_DeviceHandle(&value), S_OK);
  EXPECT_EQ(value, 0u);
  // Mode 1 is valid, so the answer reflects the missing plug-in and not the range check.
  EXPECT_EQ(device->put_Mode(1), E_UNSUPPORTED_FUNCTION);
  // With no plug-in there is nothing to rebuild, and the call still succeeds, leaving the
  // function-object cache empty.
  EXPECT_EQ(device->RestructDevice(), S_OK);
  void* object = nullptr;
  EXPECT_EQ(device->QueryFunctionInterface(IID_IVTSPStorageOperation, &object), E_NOINTERFACE);
}

}  // namespace
}  // namespace vtcore
