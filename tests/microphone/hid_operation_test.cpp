// The button object as a client sees it: root -> device ->
// QueryFunctionInterface(IVTSPHIDOperation) against the scripted test plug-in,
// whose FireButton calls the registered callback on a thread of its own.
#include <gmock/gmock.h>

#include <string>

#include "foundation/result_codes.h"
#include "tests/microphone/button_sinks.h"
#include "tests/support/client_fixture.h"

namespace {

using vttest::ButtonCall;
using vttest::Call;
using vttest::ClassicSink;
using vttest::com_ptr;
using vttest::ExtendedSink;
using vttest::Hex;
using vttest::kClassicEnd;
using vttest::kExtendedEnd;
using vttest::kPluginFailure;
using vttest::kRecorderHandle;

// Drives a button object through registration, event delivery and removal, and compares three
// records after each step: what the sink received, what the component logged and which plug-in
// exports were called. SetUp scripts one device with the button bit, Connect walks to its object,
// and Fire plays an event from the plug-in's side. The scripted results stay in force until
// cleared, so a test sets a failure just before the call it is meant for. Log marks and call
// counts are taken just before the step under test, because both accumulate over a test.
constexpr uint32_t kSupportButtons = 2;  // support bit 1
const char kEnable[] = "VTSP_HID_EnableButtonNotification";
const char kDisable[] = "VTSP_HID_DisableButtonNotification";

// Cuts a pointer to its low 32 bits, so 0x00007FF612345678 becomes 0x12345678. A null pointer
// gives 0, which is how HelperLine prints the sink kind that is not registered.
ULONG CookieOf(const void* sink) { return static_cast<ULONG>(reinterpret_cast<uintptr_t>(sink) & 0xFFFFFFFFu); }
// The cookie of a registration: those low 32 bits, never 0 (the cookie of a refused Advise).
ULONG RegistrationCookie(const void* sink) { return CookieOf(sink) != 0 ? CookieOf(sink) : 1; }

// The line the component writes for an event it forwards (or drops for want of a sink).
std::string HelperLine(const void* classic, const void* extended, uint32_t v1, uint32_t v2, uint32_t v3,
                       uint32_t v4) {
  // The arguments are 32 bits wide and print as 0x plus eight digits, so the line is 118
  // characters whatever the values are. Check this size again when the format grows, because
  // snprintf cuts a longer text silently.
  char text[200];
  std::snprintf(text, sizeof text,
                "CVTSPHIDOperation::ButtonEventNotifyJobHelper(0x%08x, 0x%08x) : 0x%08x, 0x%08x, 0x%08x, 0x%08x",
                CookieOf(classic), CookieOf(extended), v1, v2, v3, v4);
  return text;
}

// Holds the path from root to button object and one sink of each kind. Connecting is a separate
// step from SetUp, so that a test can change the scripted device or its values before the root
// enumerates them.
class HidOperationTest : public vttest::ClientTest {
 protected:
  void SetUp() override {
    Prepare("vtadcom_test_full");
    // A fatal failure inside Prepare only leaves Prepare. Without this check SetUp would go on
    // with a plug-in that was never set up.
    if (HasFatalFailure()) return;
    Plugin().AddDevice(vttest::DeviceRecord(kRecorderHandle, kSupportButtons));
    ASSERT_EQ(vt::com::make(m_classic), S_OK);
    ASSERT_EQ(vt::com::make(m_extended), S_OK);
  }
  void Connect() {
    ASSERT_EQ(CreateRoot(m_provider), S_OK);
    com_ptr<IVTSPEnumDevice> devices;
    ASSERT_EQ(m_provider->EnumDevices(devices.put()), S_OK);
    ASSERT_EQ(devices->Next(m_device.put()), S_OK);
    ASSERT_EQ(m_device->QueryFunctionInterface(IID_IVTSPHIDOperation, m_hid.put_void()), S_OK);
    ASSERT_TRUE(m_hid);
  }
  // Waiting comes first, so that no callback is still running in a sink when references go. The
  // button object is released before the test's own sink references, so it can still give back a
  // sink it holds.
  void ReleaseClientObjects() override {
    Plugin().WaitIdle();
    m_hid = nullptr;
    m_device = nullptr;
    m_provider = nullptr;
    m_classic = nullptr;
    m_extended = nullptr;
  }
  // Returns what the registered callback answered, or kNoDevice when the plug-in has no
  // registration. The tests read the sinks directly after this call, so they rely on the final
  // true making it wait for the event's thread.
  int32_t Fire(uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4) {
    return Plugin().FireButton(kRecorderHandle, v1, v2, v3, v4, true);
  }
  uint32_t Calls(const char* exportName) { return Plugin().CallCount(exportName); }
  // A button object of the device that only the test holds (the device keeps
  // its own one cached for as long as it lives).
  com_ptr<IVTSPHIDOperation> Loose() {
    // An object that nothing else holds is needed wherever a test wants the last Release to
    // happen. The failures here are EXPECTs because ASSERT cannot be used in a function that
    // returns a value.
    com_ptr<IVTSPHIDOperation> hid;
    EXPECT_EQ(CoCreateInstance(CLSID_VTSPHIDOperation, nullptr, CLSCTX_INPROC_SERVER, IID_IVTSPHIDOperation,
                               hid.put_void()),
              S_OK);
    ULONG* context = nullptr;
    EXPECT_EQ(m_device->GetServiceProviderCtrl(&context), S_OK);
    if (hid) {
      // An object made by CoCreateInstance belongs to no device until it gets the device's
      // context. Before that its members answer E_BAD_STATUS.
      EXPECT_EQ(hid->DeviceInitialize(context), S_OK);
    }
    return hid;
  }
  Call Last(const char* exportName) {
    // Zeroed first, so that a missing call is reported by the EXPECT and the caller then compares
    // zeros, not indeterminate values.
    Call c{};
    EXPECT_TRUE(Plugin().LastCall(exportName, &c)) << exportName;
    return c;
  }

  com_ptr<IVTServiceProvider> m_provider;
  com_ptr<IVTSPDevice> m_device;
  com_ptr<IVTSPHIDOperation> m_hid;
  com_ptr<ClassicSink> m_classic;
  com_ptr<ExtendedSink> m_extended;
};

// ---- the mapping ------------------------------------------------------------------------

struct Event {
  // The raw values as the plug-in sends them. An extended sink receives these four unchanged, so
  // only the classic form needs a column of its own.
  uint32_t v1, v2, v3, v4;
  bool forwarded;            // false: dropped (value 1 of 0) or swallowed (the end event)
  // Left empty for the rows that are not forwarded, because the loop skips them before reading it.
  ButtonCall classic;        // what a classic sink receives
};

// Worked through for the first row: 0x10002 & 0xFFFF is 2, value 4 of 2 has bit 1 set and gives 1,
// value 3 is dropped and the last field is 0. In the third row 0xFFFFFFFD has every bit set except
// bit 1, so it gives 2. The rows are fired in this order and the expected lists are built in the
// same order.
const Event kEvents[] = {
    {5, 0x10002, 7, 2, true, {5, 2, 1, 0}},              // low word of value 2; bit 1 of value 4 set: 1
    {5, 1, 0, 0, true, {5, 1, 2, 0}},                    // bit 1 clear: 2
    {9, 0xFFFF0000, 3, 0xFFFFFFFD, true, {9, 0, 2, 0}},  // every other bit of value 4 is ignored
    {0xFFFFFFFF, 0xABCD1234, 1, 0x2, true, {0xFFFFFFFF, 0x1234, 1, 0}},
    {1524, 3, 0, 0, true, {1524, 3, 2, 0}},              // only (1524, 2) is the end event
    {0, 1, 2, 3, false, {}},                             // value 1 of 0: dropped without a line
    {1524, 2, 9, 9, false, {}},                          // the end event from the plug-in: swallowed
};

// Runs the whole table once for each sink kind on the same object. The second round can only
// register because the first one ended with a successful UnAdvise.
TEST_F(HidOperationTest, BothSinkKindsGetTheMappedEventsThenTheEndEvent) {
  Connect();
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended sink" : "classic sink");
    // Both branches of the conditional must have one type, so the extended sink is cast to the
    // shared log base and the classic one converts to it.
    vttest::ButtonLog& log = extended ? static_cast<vttest::ButtonLog&>(*m_extended) : *m_classic;
    // The cookie and the log line come from the address of the interface, which can differ from
    // the address of the sink object. Hence the cast before the pointer is turned into a plain
    // address.
    const void* classicPtr = extended ? nullptr : static_cast<IVTSPButtonNotification*>(m_classic.get());
    const void* extendedPtr = extended ? static_cast<IVTSPDctButtonNotification*>(m_extended.get()) : nullptr;
    ULONG cookie = 0;
    ASSERT_EQ(extended ? m_hid->AdviseEx(m_extended.get(), &cookie, 0x12345) : m_hid->Advise(m_classic.get(), &cookie, 0x12345),
              S_OK);
    EXPECT_EQ(cookie, RegistrationCookie(extended ? extendedPtr : classicPtr));
    const Call enable = Last(kEnable);
    EXPECT_EQ(enable.handle, kRecorderHandle);
    EXPECT_EQ(enable.args[1], 24u) << "record size";
    // Bit 16 is set for an extended sink and clear for a classic one. With 0x12345 the classic
    // word is 0x2345, while the extended word stays 0x12345 because the input has that bit
    // already.
    EXPECT_EQ(enable.args[2], extended ? 0x12345u | 0x10000u : 0x2345u) << "option word";
    // Taken after the registration, so the lines compared below are those of the events and of
    // UnAdvise alone.
    const size_t mark = Log().size();
    std::vector<ButtonCall> expected;
    std::vector<std::string> lines;
    for (const Event& e : kEvents) {
      ASSERT_EQ(Fire(e.v1, e.v2, e.v3, e.v4), 0) << "the plug-in always gets 0";
      // A dropped event still had to answer 0, but adds neither an expected call nor an expected
      // line. The exact comparisons after the loop then prove that it left no trace.
      if (!e.forwarded) continue;
      expected.push_back(extended ? ButtonCall{e.v1, e.v2, e.v3, e.v4} : e.classic);
      lines.push_back(HelperLine(classicPtr, extendedPtr, e.v1, e.v2, e.v3, e.v4));
    }
    // The count runs on through both rounds, so the check is for one more call and not for a fixed
    // number.
    const uint32_t disables = Calls(kDisable);
    ASSERT_EQ(m_hid->UnAdvise(cookie), S_OK);
    EXPECT_EQ(Calls(kDisable), disables + 1);
    expected.push_back(extended ? kExtendedEnd : kClassicEnd);
    // The log shows the end event with its raw values 1524, 2, 0, 0 for both kinds, although the
    // two sinks get it in their own form.
    lines.push_back(HelperLine(classicPtr, extendedPtr, 1524, 2, 0, 0));
    EXPECT_EQ(log.Calls(), expected);
    EXPECT_EQ(vttest::Messages(LogSince(mark)), lines);
    EXPECT_EQ(Fire(5, 1, 0, 0), vttest::kNoDevice) << "the plug-in's registration is gone";
    EXPECT_EQ(log.Calls().size(), expected.size());
  }
}

TEST_F(HidOperationTest, EventsWithoutASinkAreLoggedAndDropped) {
  Connect();
  ULONG cookie = 0;
  ASSERT_EQ(m_hid->Advise(m_classic.get(), &cookie, 0), S_OK);
  // The plug-in keeps calling after the sink has gone (its disable failed).
  Plugin().SetResult(kDisable, kPluginFailure);
  // The failure of the plug-in is only logged. The caller gets S_OK and the sink its end event,
  // yet the plug-in keeps the callback, which is what makes the next Fire reach the component.
  ASSERT_EQ(m_hid->UnAdvise(cookie), S_OK) << "a refused disable still ends the registration";
  EXPECT_TRUE(LogHas(vttest::Error("CVTSPHIDOperation::Unadvise : HID_DisableButtonNotification Error " +
                                   Hex(kPluginFailure))));
  const size_t mark = Log().size();
  ASSERT_EQ(Fire(3, 4, 5, 6), 0);
  EXPECT_EQ(m_classic->Calls(), (std::vector<ButtonCall>{kClassicEnd}));
  // Both sink columns are 0 here, since no sink is registered when the event arrives. The values
  // are logged unmapped.
  EXPECT_EQ(vttest::Messages(LogSince(mark)), (std::vector<std::string>{HelperLine(nullptr, nullptr, 3, 4, 5, 6)}));
}

// ---- one sink at a time ------------------------------------------------------------------

TEST_F(HidOperationTest, OneSinkAtATimeAndOnlyItsCookieRemovesIt) {
  Connect();
  com_ptr<ClassicSink> other;
  ASSERT_EQ(vt::com::make(other), S_OK);
  // The cookies start at 7, so a result of 0 or of the first cookie shows that the call wrote
  // them.
  ULONG cookie = 0, again = 7, refused = 7;
  ASSERT_EQ(m_hid->Advise(m_classic.get(), &cookie, 0), S_OK);
  // Advise accepts the sink it already holds and hands out the same cookie without enabling the
  // plug-in again. AdviseEx is stricter and refuses a repeated sink, as checked at the end of this
  // test.
  EXPECT_EQ(m_hid->Advise(m_classic.get(), &again, 0), S_OK) << "the same sink again";
  EXPECT_EQ(again, cookie);
  EXPECT_EQ(Calls(kEnable), 1u) << "enabled once";
  EXPECT_EQ(m_hid->Advise(other.get(), &refused, 0), E_INVALIDARG);
  EXPECT_EQ(refused, 0u);
  EXPECT_TRUE(LogHas(vttest::Error("CVTSPHIDOperation::Advise : E_INVALIDARG")));
  refused = 7;
  EXPECT_EQ(m_hid->AdviseEx(m_extended.get(), &refused, 0), E_INVALIDARG);
  EXPECT_EQ(refused, 0u);
  EXPECT_TRUE(LogHas(vttest::Error("CVTSPHIDOperation::AdviseEx : E_INVALIDARG")));
  // The cookie of a refused Advise (0), and any other, remove nothing.
  EXPECT_EQ(m_hid->UnAdvise(0), S_FALSE);
  EXPECT_EQ(m_hid->UnAdvise(cookie + 1), S_FALSE);
  EXPECT_EQ(Calls(kDisable), 0u);
  // Value 4 is 2, so bit 1 is set and the third field becomes 1. The refused calls before this
  // must not have disturbed the first registration.
  ASSERT_EQ(Fire(5, 1, 0, 2), 0);
  EXPECT_EQ(m_classic->Calls(), (std::vector<ButtonCall>{{5, 1, 1, 0}})) << "the first sink still gets events";
  EXPECT_TRUE(other->Calls().empty());
  ASSERT_EQ(m_hid->UnAdvise(cookie), S_OK);
  EXPECT_EQ(m_hid->UnAdvise(cookie), S_FALSE) << "nothing registered";
  // Free again: an extended sink may come, but only once.
  ASSERT_EQ(m_hid->AdviseEx(m_extended.get(), &cookie, 0), S_OK);
  EXPECT_EQ(m_hid->AdviseEx(m_extended.get(), &again, 0), E_INVALIDARG) << "AdviseEx of the same sink twice";
  EXPECT_EQ(m_hid->Advise(m_classic.get(), &again, 0), E_INVALIDARG);
  ASSERT_EQ(m_hid->UnAdvise(cookie), S_OK);
}

// A failed Advise is not the same as a refused one: the sink stays registered and the cookie is
// valid, so the client still has to call UnAdvise. Until then the object turns away other sinks.
TEST_F(HidOperationTest, ARefusedEnableKeepsTheSinkUntilUnAdvise) {
  Connect();
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "AdviseEx" : "Advise");
    Plugin().SetResult(kEnable, kPluginFailure);
    const size_t mark = Log().size();
    ULONG cookie = 0;
    EXPECT_EQ(extended ? m_hid->AdviseEx(m_extended.get(), &cookie, 0) : m_hid->Advise(m_classic.get(), &cookie, 0),
              kPluginFailure);
    EXPECT_NE(cookie, 0u);
    std::vector<std::string> lines = {"CVTSPHIDOperation::StartButtonNotify : HID_EnableButtonNotification Error " +
                                      Hex(kPluginFailure)};
    // Advise adds a line of its own after the shared one from StartButtonNotify, whereas AdviseEx
    // writes only the shared one.
    if (!extended) lines.push_back("CVTSPHIDOperation::Advise : Error " + Hex(kPluginFailure));
    EXPECT_EQ(vttest::Messages(LogSince(mark)), lines);
    // Cleared before the next AdviseEx, so that its E_INVALIDARG can only come from the occupied
    // place and not from the plug-in.
    Plugin().ClearResult(kEnable);
    ULONG other = 0;
    EXPECT_EQ(m_hid->AdviseEx(m_extended.get(), &other, 0), E_INVALIDARG) << "still registered";
    EXPECT_EQ(m_hid->UnAdvise(0), S_FALSE) << "the refused Advise's 0 is no cookie";
    EXPECT_EQ(m_hid->UnAdvise(cookie), S_OK);
  }
}

// ---- the button type, the unbound object, null pointers ------------------------------------

TEST_F(HidOperationTest, ButtonTypeClearsItsValueAndAnswersSFalseOnFailure) {
  Plugin().SetValue("VTSP_HID_GetButtonType", vttest::kAnyHandle, 0, 0, 3);
  Connect();
  ULONG type = 99;
  // The value 99 set before each call shows that the object wrote the result itself: 3 on success,
  // 0 on failure.
  EXPECT_EQ(m_hid->get_ButtonType(&type), S_OK);
  EXPECT_EQ(type, 3u);
  Plugin().SetResult("VTSP_HID_GetButtonType", kPluginFailure);
  type = 99;
  // S_FALSE passes a SUCCEEDED test, so a client that checks only that sees success with a type of
  // 0. The plug-in's own code is not passed on.
  EXPECT_EQ(m_hid->get_ButtonType(&type), S_FALSE);
  EXPECT_EQ(type, 0u);
  EXPECT_TRUE(LogHas(vttest::Error("CVTSPHIDOperation::get_ButtonType : S_FALSE")));
  // Counted after the two real calls, so an unchanged number shows that the null pointer was
  // refused before the plug-in was reached.
  const uint32_t calls = Calls("VTSP_HID_GetButtonType");
  EXPECT_EQ(m_hid->get_ButtonType(nullptr), E_POINTER);
  ULONG cookie = 0;
  EXPECT_EQ(m_hid->Advise(m_classic.get(), nullptr, 0), E_POINTER);
  EXPECT_EQ(m_hid->AdviseEx(nullptr, &cookie, 0), E_POINTER);
  EXPECT_EQ(m_hid->Advise(nullptr, &cookie, 0), E_POINTER);
  EXPECT_EQ(Calls("VTSP_HID_GetButtonType"), calls);
  EXPECT_EQ(Calls(kEnable), 0u);
}

TEST_F(HidOperationTest, AnUnboundObjectCallsNoPluginAndBindsOnce) {
  Connect();
  com_ptr<IVTSPHIDOperation> loose;
  // Created directly and not through Loose, which would bind it.
  ASSERT_EQ(CoCreateInstance(CLSID_VTSPHIDOperation, nullptr, CLSCTX_INPROC_SERVER, IID_IVTSPHIDOperation,
                             loose.put_void()),
            S_OK);
  const uint32_t mark = CallMark();
  ULONG value = 5, cookie = 5;
  EXPECT_EQ(loose->get_ButtonType(&value), E_BAD_STATUS);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(loose->Advise(m_classic.get(), &cookie, 0), E_BAD_STATUS);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(loose->AdviseEx(m_extended.get(), &cookie, 0), E_BAD_STATUS);
  // The missing binding is noticed before the cookie is looked at; on a bound object a cookie of 0
  // gives S_FALSE.
  EXPECT_EQ(loose->UnAdvise(0), E_BAD_STATUS);
  EXPECT_TRUE(CallsSince(mark).empty());
  ULONG value2 = 0;
  // The address of an ordinary ULONG is refused, and the failed attempt does not use up the one
  // binding: the real context is accepted right after it.
  EXPECT_EQ(loose->DeviceInitialize(&value2), E_INVALIDARG) << "not a device context";
  ULONG* context = nullptr;
  ASSERT_EQ(m_device->GetServiceProviderCtrl(&context), S_OK);
  EXPECT_EQ(loose->DeviceInitialize(context), S_OK);
  EXPECT_EQ(loose->DeviceInitialize(context), S_FALSE);
  EXPECT_TRUE(LogHas(vttest::Error("CVTSPHIDOperation::DeviceInitialize : S_FALSE")));
  EXPECT_EQ(m_hid->DeviceInitialize(context), S_FALSE) << "the device's own object is bound already";
}

TEST_F(HidOperationTest, ADeviceWithoutButtonsHasNoButtonObject) {
  // Removes the device that SetUp added, before any root has enumerated it.
  Plugin().Reset();
  // 0x1D is binary 11101: bit 1, the button bit, is the only clear one among the low five. A
  // mix-up with a neighbouring bit would therefore hand out an object.
  Plugin().AddDevice(vttest::DeviceRecord(kRecorderHandle, 0x1D));
  ASSERT_EQ(CreateRoot(m_provider), S_OK);
  com_ptr<IVTSPEnumDevice> devices;
  ASSERT_EQ(m_provider->EnumDevices(devices.put()), S_OK);
  ASSERT_EQ(devices->Next(m_device.put()), S_OK);
  EXPECT_EQ(m_device->QueryFunctionInterface(IID_IVTSPHIDOperation, m_hid.put_void()), E_NOINTERFACE);
  ULONG support = 9;
  EXPECT_EQ(m_device->get_InnerSupportInf(&support), S_OK);
  EXPECT_EQ(support & 2u, 0u);
}

// ---- lifetimes -------------------------------------------------------------------------------

// A plug-in that calls back after it was told to stop (its disable failed and it
// kept the registration) reaches neither the object nor the sink once the object
// is gone: the context it holds is a number, not the object's address.
TEST_F(HidOperationTest, APluginCallingAfterTheObjectIsGoneReachesNothing) {
  Connect();
  // The object cached by the device would outlive the test's reference, so only a loose one can
  // end here.
  com_ptr<IVTSPHIDOperation> hid = Loose();
  ASSERT_TRUE(hid);
  ULONG cookie = 0;
  ASSERT_EQ(hid->AdviseEx(m_extended.get(), &cookie, 0), S_OK);
  Plugin().SetResult(kDisable, kPluginFailure);
  hid = nullptr;  // the last reference: the registration ends
  EXPECT_EQ(Calls(kDisable), 1u);
  // An answer of 0 and not kNoDevice proves that the callback was still called, with a context
  // whose object no longer exists.
  EXPECT_EQ(Fire(5, 1, 0, 2), 0) << "the plug-in still holds the callback";
  EXPECT_TRUE(m_extended->Calls().empty()) << "no end event either: the object was released, not UnAdvised";
  // AddRef gives 2 when the test held the single remaining reference. The Release below restores
  // the count.
  EXPECT_EQ(m_extended->AddRef(), 2u) << "the sink's reference was given back";
  m_extended->Release();
}

// The last reference to the object released by the sink itself, from inside its
// OnButtonChange on the plug-in's thread.
TEST_F(HidOperationTest, TheLastReleaseInsideTheSinkIsSafe) {
  Connect();
  com_ptr<IVTSPHIDOperation> hid = Loose();
  ASSERT_TRUE(hid);
  ULONG cookie = 0;
  ASSERT_EQ(hid->Advise(m_classic.get(), &cookie, 0), S_OK);
  // Moves the reference out of the smart pointer, so that the Release in the hook is the last one
  // and is not repeated when hid goes out of scope.
  IVTSPHIDOperation* last = hid.detach();
  m_classic->hook = [&](const ButtonCall&) {
    // The pointer is cleared before Release runs, so a further event could not release the object
    // twice.
    if (last) std::exchange(last, nullptr)->Release();
  };
  ASSERT_EQ(Fire(5, 1, 0, 0), 0);
  EXPECT_EQ(last, nullptr);
  EXPECT_EQ(Calls(kDisable), 1u);
  EXPECT_EQ(m_classic->Calls(), (std::vector<ButtonCall>{{5, 1, 2, 0}}));
  // kNoDevice shows that the destruction inside the callback did unregister. Unlike UnAdvise it
  // sends no end event, which is why the sink has one call only.
  EXPECT_EQ(Fire(6, 1, 0, 0), vttest::kNoDevice);
}

// UnAdvise from inside the sink: the end event comes while the sink is still in
// its call, and nothing after it.
TEST_F(HidOperationTest, UnAdviseFromInsideTheSink) {
  Connect();
  ULONG cookie = 0;
  ASSERT_EQ(m_hid->Advise(m_classic.get(), &cookie, 0), S_OK);
  HRESULT inner = E_FAIL;
  m_classic->hook = [&](const ButtonCall& c) {
    // The end event is delivered to this same sink while UnAdvise runs. The test for 5 keeps the
    // hook from calling UnAdvise again then, which would overwrite inner with a second result.
    if (c.a == 5) inner = m_hid->UnAdvise(cookie);
  };
  ASSERT_EQ(Fire(5, 1, 0, 0), 0);
  EXPECT_EQ(inner, S_OK);
  EXPECT_EQ(m_classic->Calls(), (std::vector<ButtonCall>{{5, 1, 2, 0}, kClassicEnd}));
  ULONG again = 0;
  EXPECT_EQ(m_hid->Advise(m_classic.get(), &again, 0), S_OK) << "free for a new registration";
  // The hook refers to locals of this test and the last UnAdvise sends another end event, so it is
  // taken off first.
  m_classic->hook = nullptr;
  EXPECT_EQ(m_hid->UnAdvise(again), S_OK);
}


// ---- a plug-in without the button exports ------------------------------------------------

class HidMissingExportsTest : public vttest::ClientTest {
 protected:
  void SetUp() override {
    // This plug-in lacks the button exports but can still list devices, so the walk to the device
    // works and only the button calls fail.
    Prepare("vtadcom_test_required");
    if (HasFatalFailure()) return;
    Plugin().AddDevice(vttest::DeviceRecord(kRecorderHandle, kSupportButtons));
  }
  void ReleaseClientObjects() override {
    m_device = nullptr;
    m_provider = nullptr;
  }
  com_ptr<IVTServiceProvider> m_provider;
  com_ptr<IVTSPDevice> m_device;
};

// The plug-in lists the device but cannot report its support bits, so the device
// has no button object; one bound to the device's context answers what the
// missing exports answer, E_UNSUPPORTED_FUNCTION, with its lines.
TEST_F(HidMissingExportsTest, EveryMemberAnswersTheMissingExport) {
  ASSERT_EQ(CreateRoot(m_provider), S_OK);
  com_ptr<IVTSPEnumDevice> devices;
  ASSERT_EQ(m_provider->EnumDevices(devices.put()), S_OK);
  ASSERT_EQ(devices->Next(m_device.put()), S_OK);
  com_ptr<IVTSPHIDOperation> hid;
  ASSERT_EQ(CoCreateInstance(CLSID_VTSPHIDOperation, nullptr, CLSCTX_INPROC_SERVER, IID_IVTSPHIDOperation,
                             hid.put_void()),
            S_OK);
  ULONG* context = nullptr;
  ASSERT_EQ(m_device->GetServiceProviderCtrl(&context), S_OK);
  ASSERT_EQ(hid->DeviceInitialize(context), S_OK);
  com_ptr<ClassicSink> sink;
  ASSERT_EQ(vt::com::make(sink), S_OK);

  const std::string missing = Hex(E_UNSUPPORTED_FUNCTION);
  const size_t mark = Log().size();
  ULONG cookie = 0, type = 5;
  // The missing export counts as a failed enable, so the sink is kept and the cookie stays valid.
  // That is why UnAdvise answers S_OK next and the sink gets its end event.
  EXPECT_EQ(hid->Advise(sink.get(), &cookie, 0), E_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(hid->UnAdvise(cookie), S_OK);
  EXPECT_EQ(hid->get_ButtonType(&type), S_FALSE);
  EXPECT_EQ(type, 0u);
  // Each missing export is logged first by the loader and then by the object: three lines for
  // Advise, two and the end event for UnAdvise, two for the button type. The comparison is exact,
  // so a changed order fails as well.
  EXPECT_EQ(vttest::Messages(LogSince(mark)),
            (std::vector<std::string>{
                "CServiceProviderDllLoader::HID_EnableButtonNotification : E_UNSUPPORTED_FUNCTION",
                "CVTSPHIDOperation::StartButtonNotify : HID_EnableButtonNotification Error " + missing,
                "CVTSPHIDOperation::Advise : Error " + missing,
                "CServiceProviderDllLoader::HID_DisableButtonNotification : E_UNSUPPORTED_FUNCTION",
                "CVTSPHIDOperation::Unadvise : HID_DisableButtonNotification Error " + missing,
                HelperLine(static_cast<IVTSPButtonNotification*>(sink.get()), nullptr, 1524, 2, 0, 0),
                "CServiceProviderDllLoader::HID_GetButtonType : E_UNSUPPORTED_FUNCTION",
                "CVTSPHIDOperation::get_ButtonType : S_FALSE",
            }));
  EXPECT_EQ(sink->Calls(), (std::vector<ButtonCall>{kClassicEnd}));
}

}  // namespace
