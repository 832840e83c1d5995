// The audio-control object as a client sees it: root -> device ->
// QueryFunctionInterface(IVTSPAudioControl2) against the scripted test plug-in.
#include <gmock/gmock.h>

#include <string>

#include "foundation/result_codes.h"
#include "tests/support/client_fixture.h"

namespace {

using vttest::Call;
using vttest::com_ptr;
using vttest::Hex;
using vttest::kAnyHandle;
using vttest::kPluginFailure;
using vttest::kRecorderHandle;

constexpr uint32_t kSupportAudioControl = 16;  // support bit 4

// SetUp only scripts the plug-in's device; each test connects by itself, so a test can still
// change the devices before the root exists.
class AudioControlTest : public vttest::ClientTest {
 protected:
  void SetUp() override {
    Prepare("vtadcom_test_full");
    // A fatal assertion leaves only the function it stands in, so the caller has to check before
    // it goes on.
    if (HasFatalFailure()) return;
    Plugin().AddDevice(vttest::DeviceRecord(kRecorderHandle, kSupportAudioControl));
  }
  // Walks from root to device to audio-control object and leaves all three in members. It asserts
  // inside, so after a failure m_audio may be null.
  void Connect() {
    OpenFirstDevice(m_provider, m_device);
    if (HasFatalFailure()) return;
    ASSERT_EQ(m_device->QueryFunctionInterface(IID_IVTSPAudioControl2, m_audio.put_void()), S_OK);
    ASSERT_TRUE(m_audio);
  }
  // Releases in the reverse of the order in which Connect obtained them: object, device, root.
  void ReleaseClientObjects() override {
    m_audio = nullptr;
    m_device = nullptr;
    m_provider = nullptr;
  }
  uint32_t Calls(const char* exportName) { return Plugin().CallCount(exportName); }

  com_ptr<IVTServiceProvider> m_provider;
  com_ptr<IVTSPDevice> m_device;
  com_ptr<IVTSPAudioControl2> m_audio;
};

// ---- the ten members ------------------------------------------------------------------

// One member: how a client calls it (a getter's value comes back through *out, a
// setter sends `value`), the export behind it, and its line for a plug-in failure.
// LvRecLED is called for colour 1.
struct Member {
  const char* name;
  bool getter;
  // One signature serves getters and setters, each ignoring the argument it does not need. The
  // lambdas in the table capture nothing, so they convert to plain function pointers.
  HRESULT (*call)(IVTSPAudioControl2* a, ULONG value, ULONG* out);
  const char* exportName;
  const char* failureLine;  // followed by the code as 0x%08x
  ULONG value;              // a value in range
};

// Not zero, so a colour lost on the way to the plug-in cannot pass for the right one.
constexpr ULONG kColour = 1;

// For a getter the last column is what the plug-in is told to answer, for a setter what the client
// sends. Names become test names, so they must be unique and hold only letters, digits or
// underscores. The log texts are compared literally: the LvRecLED and LvInsertLED lines have no
// "()" after the member.
const Member kMembers[] = {
    {"GetMicSense", true, [](IVTSPAudioControl2* a, ULONG, ULONG* o) { return a->get_MicSense(o); },
     "VTSP_ACL_GetMicSense", "CVTSPAudioControl::get_MicSense() : Error ", 2},
    {"PutMicSense", false, [](IVTSPAudioControl2* a, ULONG v, ULONG*) { return a->put_MicSense(v); },
     "VTSP_ACL_SetMicSense", "CVTSPAudioControl::put_MicSense() : Error ", 3},
    {"GetLEDCtrlMode", true, [](IVTSPAudioControl2* a, ULONG, ULONG* o) { return a->get_LEDCtrlMode(o); },
     "VTSP_ACL_GetLEDCtrlMode", "CVTSPAudioControl::get_LEDCtrlMode() : Error ", 7},
    {"PutLEDCtrlMode", false, [](IVTSPAudioControl2* a, ULONG v, ULONG*) { return a->put_LEDCtrlMode(v); },
     "VTSP_ACL_SetLEDCtrlMode", "CVTSPAudioControl::put_LEDCtrlMode() : Error ", 0xFFFFFFFFu},  // no range
    {"GetLEDSwitch", true, [](IVTSPAudioControl2* a, ULONG, ULONG* o) { return a->get_LEDSwitch(o); },
     "VTSP_ACL_GetLEDSwitchStatus", "CVTSPAudioControl::get_LEDSwitch() : Error ", 1},
    {"PutLEDSwitch", false, [](IVTSPAudioControl2* a, ULONG v, ULONG*) { return a->put_LEDSwitch(v); },
     "VTSP_ACL_SetLEDSwitchStatus", "CVTSPAudioControl::put_LEDSwitch() : Error ", 1000},  // no range
    {"GetLvRecLED", true, [](IVTSPAudioControl2* a, ULONG, ULONG* o) { return a->get_LvRecLED(kColour, o); },
     "VTSP_ACL_GetLvRecLEDSwitch", "CVTSPAudioControl::get_LvRecLED : Error ", 3},
    {"PutLvRecLED", false, [](IVTSPAudioControl2* a, ULONG v, ULONG*) { return a->put_LvRecLED(kColour, v); },
     "VTSP_ACL_SetLvRecLEDSwitch", "CVTSPAudioControl::put_LvRecLED : Error ", 3},
    {"GetLvInsertLED", true, [](IVTSPAudioControl2* a, ULONG, ULONG* o) { return a->get_LvInsertLED(o); },
     "VTSP_ACL_GetLvInsertLEDSwitch", "CVTSPAudioControl::get_LvInsertLED : Error ", 2},
    {"PutLvInsertLED", false, [](IVTSPAudioControl2* a, ULONG v, ULONG*) { return a->put_LvInsertLED(v); },
     "VTSP_ACL_SetLvInsertLEDSwitch", "CVTSPAudioControl::put_LvInsertLED : Error ", 3},
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it a failure
// would show the parameter as raw bytes.
void PrintTo(const Member& m, std::ostream* os) { *os << m.name; }

// True for the getter and the setter that take a colour; "LvInsertLED" does not contain the
// searched text.
bool IsRecLed(const Member& m) { return std::string(m.exportName).find("LvRecLED") != std::string::npos; }

class MemberTest : public AudioControlTest, public ::testing::WithParamInterface<Member> {};

// The value reaches the plug-in (inner handle first, the colour before the value) or
// comes back from it; a positive plug-in result is S_OK.
TEST_P(MemberTest, ValueReachesThePluginWithTheInnerHandle) {
  const Member& m = GetParam();
  Connect();
  // The scripted answer is stored under the colour for LvRecLED and under 0 for the other getters.
  const uint32_t entry = IsRecLed(m) ? kColour : 0;
  if (m.getter) Plugin().SetValue(m.exportName, kAnyHandle, entry, 0, m.value);
  Plugin().SetResult(m.exportName, 1);  // a positive result after the work
  // A value no row uses, so a getter that never writes its output is noticed.
  ULONG out = 0xDEADBEEF;
  EXPECT_EQ(m.call(m_audio.get(), m.value, &out), S_OK);

  Call c{};
  // The recorded call is checked with a fatal assertion, since c holds nothing useful if there was
  // none.
  ASSERT_TRUE(Plugin().LastCall(m.exportName, &c));
  EXPECT_EQ(c.handle, kRecorderHandle);
  if (IsRecLed(m)) {
    EXPECT_EQ(c.args[0], kColour);
  }
  if (m.getter) {
    EXPECT_EQ(out, m.value);
  } else {
    // The colour takes the first place, so the value moves up by one: PutLvRecLED records 1 and 3,
    // PutMicSense just 3.
    EXPECT_EQ(c.args[IsRecLed(m) ? 1 : 0], m.value);
  }
  EXPECT_EQ(Calls(m.exportName), 1u);
  // front() is evaluated only when the expectation fails, that is when the list has an entry.
  EXPECT_TRUE(LogErrors().empty()) << LogErrors().front();
}

// A plug-in failure comes back unchanged with the member's line; a getter's value is 0.
TEST_P(MemberTest, PluginFailureIsReturnedWithItsLine) {
  const Member& m = GetParam();
  Connect();
  Plugin().SetResult(m.exportName, kPluginFailure);
  // The preset shows that the getter itself writes 0 on failure, rather than leaving the caller's
  // variable alone.
  ULONG out = 0xDEADBEEF;
  EXPECT_EQ(m.call(m_audio.get(), m.value, &out), kPluginFailure);
  // The line must appear exactly once, with the code appended to the row's text.
  EXPECT_EQ(LogCount(m.failureLine + Hex(kPluginFailure)), 1);
  if (m.getter) {
    EXPECT_EQ(out, 0u);
  }
}

// An object a client created itself and never bound calls no plug-in.
TEST_P(MemberTest, UnboundObjectCallsNoPlugin) {
  const Member& m = GetParam();
  // A working device is connected at the same time, so the zero call count below shows that the
  // loose object does not fall back on it.
  Connect();
  com_ptr<IVTSPAudioControl2> loose;
  // Creating the object by its class goes round QueryFunctionInterface, and DeviceInitialize is
  // not called, so it belongs to no device.
  ASSERT_EQ(CoCreateInstance(CLSID_VTSPAudioControl, nullptr, CLSCTX_INPROC_SERVER, IID_IVTSPAudioControl2,
                             loose.put_void()),
            S_OK);
  ULONG out = 0xDEADBEEF;
  EXPECT_EQ(m.call(loose.get(), m.value, &out), E_BAD_STATUS);
  EXPECT_EQ(Calls(m.exportName), 0u);
  if (m.getter) {
    EXPECT_EQ(out, 0u);
  }
}

// The generator puts the row's name in place of an index, so a test ends in "/GetMicSense" and not
// "/0".
INSTANTIATE_TEST_SUITE_P(Members, MemberTest, ::testing::ValuesIn(kMembers),
                         [](const auto& param) { return std::string(param.param.name); });

// A getter with a null pointer answers E_POINTER without calling the plug-in.
TEST_F(AudioControlTest, NullOutPointerIsRefused) {
  Connect();
  for (const Member& m : kMembers) {
    // The setter lambdas ignore the out pointer, so a null there would test nothing.
    if (!m.getter) continue;
    EXPECT_EQ(m.call(m_audio.get(), m.value, nullptr), E_POINTER) << m.name;
    EXPECT_EQ(Calls(m.exportName), 0u) << m.name;
  }
}

// ---- range checks ----------------------------------------------------------------------

struct RangeCase {
  const char* name;
  // The arguments are fixed inside each lambda, so one row is one complete call.
  HRESULT (*call)(IVTSPAudioControl2* a);
  const char* exportName;
  const char* line;  // the line of a refused value; null when the value is sent
};

// The rows stand on both sides of each limit: value 3 is sent and 4 refused, colour 2 is sent and
// 3 refused. LEDCtrlMode and LEDSwitch have no rows because their setters take any value tested
// above.
const RangeCase kRanges[] = {
    {"MicSense3IsSent", [](IVTSPAudioControl2* a) { return a->put_MicSense(3); }, "VTSP_ACL_SetMicSense", nullptr},
    {"MicSense4", [](IVTSPAudioControl2* a) { return a->put_MicSense(4); }, "VTSP_ACL_SetMicSense",
     "CVTSPAudioControl::put_MicSense() : E_INVALIDARG"},
    {"InsertLED3IsSent", [](IVTSPAudioControl2* a) { return a->put_LvInsertLED(3); }, "VTSP_ACL_SetLvInsertLEDSwitch",
     nullptr},
    {"InsertLED4", [](IVTSPAudioControl2* a) { return a->put_LvInsertLED(4); }, "VTSP_ACL_SetLvInsertLEDSwitch",
     "CVTSPAudioControl::put_LvInsertLED : E_INVALIDARG"},
    {"GetRecLEDColour3",
     [](IVTSPAudioControl2* a) {
       // A valid pointer, so the colour is the only reason left to refuse the call.
       ULONG v = 0;
       return a->get_LvRecLED(3, &v);
     },
     "VTSP_ACL_GetLvRecLEDSwitch", "CVTSPAudioControl::get_LvRecLED : E_INVALIDARG"},
    {"PutRecLEDColour2Value3IsSent", [](IVTSPAudioControl2* a) { return a->put_LvRecLED(2, 3); },
     "VTSP_ACL_SetLvRecLEDSwitch", nullptr},
    // the colour is tested before the value
    {"PutRecLEDColour3Value9", [](IVTSPAudioControl2* a) { return a->put_LvRecLED(3, 9); },
     "VTSP_ACL_SetLvRecLEDSwitch", "CVTSPAudioControl::put_LvRecLED : E_INVALIDARG 1"},
    {"PutRecLEDColour1Value4", [](IVTSPAudioControl2* a) { return a->put_LvRecLED(1, 4); },
     "VTSP_ACL_SetLvRecLEDSwitch", "CVTSPAudioControl::put_LvRecLED : E_INVALIDARG 2"},
};

void PrintTo(const RangeCase& r, std::ostream* os) { *os << r.name; }

class RangeTest : public AudioControlTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeTest, RefusedValuesNeverReachThePlugin) {
  const RangeCase& r = GetParam();
  Connect();
  // No line means the value is accepted: one plug-in call and an empty error log.
  if (r.line == nullptr) {
    EXPECT_EQ(r.call(m_audio.get()), S_OK);
    EXPECT_EQ(Calls(r.exportName), 1u);
    EXPECT_TRUE(LogErrors().empty()) << LogErrors().front();
  } else {
    EXPECT_EQ(r.call(m_audio.get()), E_INVALIDARG);
    EXPECT_EQ(Calls(r.exportName), 0u);
    // Comparing the whole list also rules out a second line. For put_LvRecLED the final 1 or 2
    // tells which argument was refused, so colour 3 with value 9 must end in 1.
    EXPECT_EQ(LogErrors(), std::vector<std::string>{r.line});
  }
}

INSTANTIATE_TEST_SUITE_P(Ranges, RangeTest, ::testing::ValuesIn(kRanges),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- binding and the device ------------------------------------------------------------

TEST_F(AudioControlTest, BothInterfacesAreOneObjectAndASecondBindIsRefused) {
  Connect();
  com_ptr<IVTSPAudioControl> first;
  ASSERT_EQ(m_device->QueryFunctionInterface(IID_IVTSPAudioControl, first.put_void()), S_OK);
  // COM promises one IUnknown pointer per object, whichever interface is asked, so these pointers
  // are compared and not the interface pointers.
  com_ptr<IUnknown> a, b;
  ASSERT_EQ(first->QueryInterface(IID_IUnknown, a.put_void()), S_OK);
  ASSERT_EQ(m_audio->QueryInterface(IID_IUnknown, b.put_void()), S_OK);
  EXPECT_EQ(a.get(), b.get());

  ULONG* context = nullptr;
  ASSERT_EQ(m_device->GetServiceProviderCtrl(&context), S_OK);
  // The object was bound when the device handed it out. S_FALSE is a success code, so a caller
  // testing only with FAILED does not notice the refusal.
  EXPECT_EQ(m_audio->DeviceInitialize(context), S_FALSE);
  EXPECT_EQ(LogCount("CVTSPAudioControl::DeviceInitialize() : S_FALSE"), 1);
}

TEST_F(AudioControlTest, OnlyALiveDeviceContextBindsALooseObject) {
  Connect();
  com_ptr<IVTSPAudioControl2> loose;
  ASSERT_EQ(CoCreateInstance(CLSID_VTSPAudioControl, nullptr, CLSCTX_INPROC_SERVER, IID_IVTSPAudioControl2,
                             loose.put_void()),
            S_OK);
  // Readable memory that is not a device's context must be refused just like a null pointer.
  ULONG bogus[16] = {};
  EXPECT_EQ(loose->DeviceInitialize(bogus), E_INVALIDARG);
  EXPECT_EQ(loose->DeviceInitialize(nullptr), E_INVALIDARG);
  ULONG* context = nullptr;
  ASSERT_EQ(m_device->GetServiceProviderCtrl(&context), S_OK);
  // S_OK, not S_FALSE, also shows that the two refused attempts left the object unbound.
  EXPECT_EQ(loose->DeviceInitialize(context), S_OK);
  // Reading a scripted value proves that the bound object now reaches the plug-in.
  Plugin().SetValue("VTSP_ACL_GetMicSense", kAnyHandle, 0, 0, 2);
  ULONG sense = 0;
  EXPECT_EQ(loose->get_MicSense(&sense), S_OK);
  EXPECT_EQ(sense, 2u);
}

TEST_F(AudioControlTest, NoObjectWithoutTheSupportBit) {
  // The device from SetUp is replaced by one with the same handle and no support bits, before the
  // root is created.
  Plugin().RemoveDevice(kRecorderHandle);
  Plugin().AddDevice(vttest::DeviceRecord(kRecorderHandle, 0));
  // Connect cannot be used here: it asserts that the object is obtained, and this test expects
  // E_NOINTERFACE at that step.
  ASSERT_EQ(CreateRoot(m_provider), S_OK);
  com_ptr<IVTSPEnumDevice> devices;
  ASSERT_EQ(m_provider->EnumDevices(devices.put()), S_OK);
  ASSERT_EQ(devices->Next(m_device.put()), S_OK);
  EXPECT_EQ(m_device->QueryFunctionInterface(IID_IVTSPAudioControl2, m_audio.put_void()), E_NOINTERFACE);
  // The refused query must leave the client's pointer null.
  EXPECT_FALSE(m_audio);
}

}  // namespace
