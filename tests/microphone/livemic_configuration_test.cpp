// The two microphone-configuration objects as a client sees them: root -> device ->
// QueryFunctionInterface(IVTSPLivemicConfiguration2 / IVTSPLivemicConfigurationEx2)
// against the scripted test plug-in. Every member is checked on both objects; their
// trace lines differ only in the class name.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/result_codes.h"
#include "platform/holders.h"
#include "server/com/object.h"
#include "tests/support/client_fixture.h"

namespace {

using vttest::Call;
using vttest::com_ptr;
using vttest::Hex;
using vttest::kAnyHandle;
using vttest::kPluginFailure;
using vttest::kRecorderHandle;

// Checks the value members through tables and the accelerator notifications through hand-written
// scenarios. A row of Members, Ranges or kMaps holds a call, the export it must reach and the
// expected results; the first two run on both configuration objects and the maps on the plain one.
// LivemicTest scripts the device and connects, and AcceleratorSink records events and lets a hook
// act inside a notification. Both objects share one scripted plug-in and one log, so counts of
// calls and lines add up over the two.
constexpr uint32_t kSupportMicrophone = 8;  // support bit 3
// Both() hands out these two pointers themselves, and one test tells the objects apart by
// comparing the pointers and not the text.
constexpr const char* kPlainName = "CVTSPLivemicConfiguration";
constexpr const char* kExName = "CVTSPLivemicConfigurationEx";

// "{c}" in a line becomes the class name, "{hr}" the code as 0x%08x.
std::string Line(std::string text, const char* cls, HRESULT hr = S_OK) {
  // Replaces until no marker is left, so neither a class name nor a code may contain its own
  // marker. "{c}::put_PowerMode : E_INVALIDARG" with kExName becomes
  // "CVTSPLivemicConfigurationEx::put_PowerMode : E_INVALIDARG".
  for (size_t at; (at = text.find("{c}")) != std::string::npos;) text.replace(at, 3, cls);
  for (size_t at; (at = text.find("{hr}")) != std::string::npos;) text.replace(at, 4, Hex(hr));
  return text;
}

// An accelerator sink that records what reaches it; a hook runs inside the call.
class AcceleratorSink final : public vt::com::object<AcceleratorSink, IVTSPAcceleratorNotification> {
 public:
  // The defaulted comparison lets whole event lists be compared with one EXPECT_EQ.
  struct Event {
    USHORT p1;
    ULONG p2, p3;
    bool operator==(const Event&) const = default;
  };
  // Called on the plug-in's thread. It records the event and copies the hook under the lock, then
  // runs the copy with the lock released, so a hook may call SetHook or Events without blocking on
  // the same mutex. The copy also keeps the function alive when the hook replaces itself.
  HRESULT STDMETHODCALLTYPE OnAcceleratorNotify(USHORT p1, ULONG p2, ULONG p3) noexcept override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_events.push_back({p1, p2, p3});
      hook = m_hook;
    }
    if (hook) hook();
    // Still alive here: the component holds a reference for the call.
    m_callsFinished.fetch_add(1);
    // Counted above only after the hook has returned, so the counter says how many calls have
    // really finished, not how many have begun.
    return m_answer;
  }
  // Returns a copy, because the plug-in's thread may append while the test looks at the list.
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  // Null takes the hook off. A call that has already copied the old hook still runs it.
  void SetHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
  }
  // Not guarded by the mutex, so set it before the sink is advised.
  HRESULT m_answer = S_OK;
  // Atomic because it is raised on the plug-in's thread and read on the test's or a helper thread.
  std::atomic<int> m_callsFinished{0};

 private:
  std::mutex m_mutex;
  std::vector<Event> m_events;
  std::function<void()> m_hook;
};

com_ptr<AcceleratorSink> NewSink() {
  com_ptr<AcceleratorSink> sink;
  // ASSERT needs a void function, so a failure is only recorded here and the caller gets an empty
  // pointer.
  EXPECT_EQ(vt::com::make(sink), S_OK);
  return sink;
}

// The sink's references now (one is the test's own).
ULONG RefCount(AcceleratorSink* sink) {
  // COM has no call that reads the count, but Release returns what is left after undoing the
  // AddRef. The number means something only while no other thread is taking or dropping
  // references; 1 then says the component holds none.
  IVTSPAcceleratorNotification* object = sink;
  object->AddRef();
  return object->Release();
}

// Connects on request, so that a test can change the scripted device first. The two objects belong
// to the same device, which is what the registration tests build on.
class LivemicTest : public vttest::ClientTest {
 protected:
  void SetUp() override {
    Prepare("vtadcom_test_full");
    if (HasFatalFailure()) return;
    Plugin().AddDevice(vttest::DeviceRecord(kRecorderHandle, kSupportMicrophone));
  }
  void Connect() {
    OpenFirstDevice(m_provider, m_device);
    // The asserts inside OpenFirstDevice leave only that function, so the failure has to be looked
    // for here before m_device is used.
    if (HasFatalFailure()) return;
    ASSERT_EQ(m_device->QueryFunctionInterface(IID_IVTSPLivemicConfiguration2, m_plain.put_void()), S_OK);
    ASSERT_EQ(m_device->QueryFunctionInterface(IID_IVTSPLivemicConfigurationEx2, m_ex.put_void()), S_OK);
    ASSERT_TRUE(m_plain && m_ex);
  }
  // Lets running notifications end before the objects are released. The late-event test calls this
  // in the middle of its body to make the objects go away.
  void ReleaseClientObjects() override {
    Plugin().WaitIdle();
    m_plain = nullptr;
    m_ex = nullptr;
    m_device = nullptr;
    m_provider = nullptr;
  }
  uint32_t Calls(const char* exportName) { return Plugin().CallCount(exportName); }
  // Both objects through their common interface, with their class names.
  struct Object {
    // Borrowed from m_plain or m_ex, so an entry must not be used after ReleaseClientObjects.
    IVTSPLivemicConfiguration* config;
    const char* name;
  };
  // The plain object comes first. The failure test depends on that order when it expects a shared
  // line once after the first object and twice after the second.
  std::vector<Object> Both() { return {{m_plain.get(), kPlainName}, {m_ex.get(), kExName}}; }
  // The callback and context of the latest accelerator registration.
  VTSP_ACCELERATOR_RECORD LastRegistration() {
    // The plug-in keeps the call's arguments as numbers: size, callback and context in args 1 to
    // 3. They are turned back into pointers, so that a test can check for nulls or even call the
    // callback itself.
    Call c{};
    EXPECT_TRUE(Plugin().LastCall("VTSP_LVM_SetAcceleratorCallback", &c));
    VTSP_ACCELERATOR_RECORD r{};
    r.dwSize = static_cast<uint32_t>(c.args[1]);
    r.pfnCallback = reinterpret_cast<VTSP_ACCELERATOR_CALLBACK>(static_cast<uintptr_t>(c.args[2]));
    r.pContext = reinterpret_cast<void*>(static_cast<uintptr_t>(c.args[3]));
    return r;
  }
  // With true the event is over when this returns, so the sinks can be read at once. The test that
  // needs a notification still running calls the plug-in directly with false.
  int32_t Fire(uint16_t p1, uint32_t p2, uint32_t p3) { return Plugin().FireAccelerator(kRecorderHandle, p1, p2, p3, true); }

  com_ptr<IVTServiceProvider> m_provider;
  com_ptr<IVTSPDevice> m_device;
  com_ptr<IVTSPLivemicConfiguration2> m_plain;
  com_ptr<IVTSPLivemicConfigurationEx2> m_ex;
};

// ---- the value members -----------------------------------------------------------------------

// A member called on either object: through the common interface, or through the
// object's own second interface (TrackBall and the rest).
using Fn = HRESULT (*)(IVTSPLivemicConfiguration* m, ULONG value, ULONG* out);
template <class I>
I* As(IVTSPLivemicConfiguration* m) {
  return static_cast<I*>(m);
}
// The members of the second interfaces live on IVTSPLivemicConfiguration2 and
// IVTSPLivemicConfigurationEx2 alike; the test knows which object it holds.
#define VT_SECOND(expr)                                                                            \
  [](IVTSPLivemicConfiguration* base, ULONG v, ULONG* o) -> HRESULT {                               \
    (void)v;                                                                                        \
    (void)o;                                                                                        \
    com_ptr<IVTSPLivemicConfiguration2> plain;                                                      \
    base->QueryInterface(IID_IVTSPLivemicConfiguration2, plain.put_void());                         \
    if (plain) {                                                                                    \
      auto* m = plain.get();                                                                        \
      return expr;                                                                                  \
    }                                                                                               \
    com_ptr<IVTSPLivemicConfigurationEx2> ex;                                                       \
    base->QueryInterface(IID_IVTSPLivemicConfigurationEx2, ex.put_void());                          \
    auto* m = ex.get();                                                                             \
    return expr;                                                                                    \
  }
// The expression is pasted into a lambda and uses its parameter names m, v and o. The lambda
// captures nothing, so it converts to the plain function pointer Fn. VT_SECOND pastes its
// expression twice because m has a different interface type for each object, and it tries the
// plain one first.
#define VT_FIRST(expr)                                                \
  [](IVTSPLivemicConfiguration* m, ULONG v, ULONG* o) -> HRESULT { \
    (void)v;                                                          \
    (void)o;                                                          \
    return expr;                                                      \
  }

// A byte getter through a ULONG.
template <class Get>
HRESULT Byte(ULONG* out, Get get) {
  // The start value is neither 0 nor a value in the tables, so a getter that leaves its byte alone
  // on failure shows up as 0xEE where 0 is expected.
  BYTE b = 0xEE;
  const HRESULT hr = get(&b);
  if (out != nullptr) *out = b;
  return hr;
}

// Not 0, so the test can tell the button number apart from an argument that was never filled in,
// and inside the accepted range of 1 to 25.
constexpr BYTE kButton = 5;

// One member function and what its call must look like on the plug-in's side. The same row serves
// the success, the failure and the unbound test.
struct Member {
  const char* name;
  bool getter;
  Fn call;
  const char* exportName;
  std::vector<std::string> failureLines;  // "{c}", "{hr}" filled in
  // For a getter this is what the plug-in is told to answer, for a setter what is passed in. It
  // must lie within the range, or the call would end before the plug-in.
  ULONG value;                            // in range
  uint32_t entry;                         // of the plug-in's value (the button)
  // Most setters send the value as argument 0. PutCustomButtonID sends the button first, so its
  // value is argument 1.
  int argOfValue;                         // the call argument that carries the value (setters)
};

// Built at first use, so it does not depend on the order in which globals are initialized. Rows
// through the common interface expect two failure lines, one from the inner step and one with the
// class name; rows through the second interfaces expect only the class line.
const std::vector<Member>& Members() {
  static const std::vector<Member> members = {
      {"GetBeepSound", true, VT_FIRST(m->get_BeepSound(o)), "VTSP_LVM_GetBeepSound",
       {"GetBeepSound() : failed {hr}", "{c}::get_BeepSound() GetBeepSound() : failed {hr}"}, 2, 0, 0},
      {"PutBeepSound", false, VT_FIRST(m->put_BeepSound(v)), "VTSP_LVM_SetBeepSound",
       {"PutBeepSound() : failed {hr}", "{c}::put_BeepSound() PutBeepSound() : failed {hr}"}, 3, 0, 0},
      {"GetButtonClickSuppression", true, VT_FIRST(m->get_ButtonClickSuppression(o)),
       "VTSP_LVM_GetButtonClickSuppression",
       {"GetButtonClickSuppression() : failed {hr}",
        "{c}::get_ButtonClickSuppression() GetButtonClickSuppression() : failed {hr}"},
       1, 0, 0},
      {"PutButtonClickSuppression", false, VT_FIRST(m->put_ButtonClickSuppression(v)),
       "VTSP_LVM_SetButtonClickSuppression",
       {"PutButtonClickSuppression() : failed {hr}",
        "{c}::put_ButtonClickSuppression() PutButtonClickSuppression() : failed {hr}"},
       1, 0, 0},
      {"GetButtonList", true, VT_FIRST(Byte(o, [&](BYTE* b) { return m->get_ButtonList(kButton, b); })),
       "VTSP_LVM_GetButtonSupportInf",
       {"GetButtonList() : failed {hr}", "{c}::get_ButtonList() GetButtonList() : failed {hr}"}, 0x41, kButton, 0},
      {"GetCustomButtonID", true, VT_FIRST(Byte(o, [&](BYTE* b) { return m->get_CustomButtonID(kButton, b); })),
       "VTSP_LVM_GetCustomButtonID",
       {"GetCustomButtonID() : failed {hr}", "{c}::get_CustomButtonID() GetCustomButtonID() : failed {hr}"}, 0x17,
       kButton, 0},
      {"PutCustomButtonID", false, VT_FIRST(m->put_CustomButtonID(kButton, static_cast<BYTE>(v))),
       "VTSP_LVM_SetCustomButtonID",
       {"PutCustomButtonID() : failed {hr}", "{c}::put_CustomButtonID() PutCustomButtonID() : failed {hr}"}, 0x22, 0,
       1},
      {"GetTrackBall", true, VT_SECOND(m->get_TrackBall(o)), "VTSP_LVM_GetTrackBall",
       {"{c}::get_TrackBall : Error {hr}"}, 1, 0, 0},
      {"PutTrackBall", false, VT_SECOND(m->put_TrackBall(v)), "VTSP_LVM_SetTrackBall",
       {"{c}::put_TrackBall : Error {hr}"}, 1, 0, 0},
      {"GetTrackBallSensitivity", true, VT_SECOND(m->get_TrackBallSensitivity(o)), "VTSP_LVM_GetTrackBallSensitivity",
       {"{c}::get_TrackBallSensitivity : Error {hr}"}, 3, 0, 0},
      {"PutTrackBallSensitivity", false, VT_SECOND(m->put_TrackBallSensitivity(v)),
       "VTSP_LVM_SetTrackBallSensitivity", {"{c}::put_TrackBallSensitivity : Error {hr}"}, 4, 0, 0},
      {"GetVolumeControl", true, VT_SECOND(m->get_VolumeControl(o)), "VTSP_LVM_GetVolumeControl",
       {"{c}::get_VolumeControl : Error {hr}"}, 1, 0, 0},
      {"PutVolumeControl", false, VT_SECOND(m->put_VolumeControl(v)), "VTSP_LVM_SetVolumeControl",
       {"{c}::put_VolumeControl : Error {hr}"}, 1, 0, 0},
      {"GetPowerMode", true, VT_SECOND(m->get_PowerMode(o)), "VTSP_LVM_GetPowerMode",
       {"{c}::get_PowerMode : Error {hr}"}, 1, 0, 0},
      {"PutPowerMode", false, VT_SECOND(m->put_PowerMode(v)), "VTSP_LVM_SetPowerMode",
       {"{c}::put_PowerMode : Error {hr}"}, 1, 0, 0},
  };
  return members;
}

// GoogleTest finds this function by the argument's type and prints the name of the row where it
// would otherwise dump the bytes of the structure.
void PrintTo(const Member& m, std::ostream* os) { *os << m.name; }

class LivemicMemberTest : public LivemicTest, public ::testing::WithParamInterface<Member> {};

// The value reaches the plug-in with the inner handle (the button before it), or
// comes back from it; a positive plug-in result is S_OK.
TEST_P(LivemicMemberTest, ValueTravelsWithTheInnerHandle) {
  const Member& m = GetParam();
  Connect();
  for (const Object& o : Both()) {
    // The value is stored under the entry the getter will ask for: button 5 for the two button
    // getters, 0 for the rest.
    if (m.getter) Plugin().SetValue(m.exportName, kAnyHandle, m.entry, 0, m.value);
    // Scripts a success code other than 0, which the objects must turn into S_OK.
    Plugin().SetResult(m.exportName, 1);
    ULONG out = 0xDEADBEEF;
    EXPECT_EQ(m.call(o.config, m.value, &out), S_OK) << o.name;
    Call c{};
    ASSERT_TRUE(Plugin().LastCall(m.exportName, &c));
    EXPECT_EQ(c.handle, kRecorderHandle);
    if (m.getter) {
      EXPECT_EQ(out, m.value) << o.name;
      // Only the two button getters have an entry to compare; an entry of 0 means that the row
      // makes no claim about argument 0.
      if (m.entry != 0) {
        EXPECT_EQ(c.args[0], m.entry);
      }
    } else {
      EXPECT_EQ(c.args[m.argOfValue], m.value) << o.name;
    }
  }
  EXPECT_EQ(Calls(m.exportName), 2u);
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(LogErrors().empty()) << LogErrors().front();
}

// A plug-in failure comes back unchanged with the member's lines; a getter's value is 0.
TEST_P(LivemicMemberTest, PluginFailureIsReturnedWithItsLines) {
  const Member& m = GetParam();
  Connect();
  Plugin().SetResult(m.exportName, kPluginFailure);
  for (const Object& o : Both()) {
    // A real value is stored although the call fails, so the 0 expected below must come from the
    // object clearing its result.
    if (m.getter) Plugin().SetValue(m.exportName, kAnyHandle, m.entry, 0, m.value);
    ULONG out = 0xDEADBEEF;
    EXPECT_EQ(m.call(o.config, m.value, &out), kPluginFailure) << o.name;
    if (m.getter) {
      EXPECT_EQ(out, 0u) << o.name;
    }
    for (const std::string& line : m.failureLines) {
      // an inner step's own line carries no class: both objects write it once each
      const bool shared = line.find("{c}") == std::string::npos;
      // The line without a class is the same for both objects, so the second one finds its own and
      // the first one's: 1 after the plain object, 2 after the Ex one. Comparing the name as a
      // pointer works because Both() uses the same constants.
      EXPECT_EQ(LogCount(Line(line, o.name, kPluginFailure)), shared && o.name == kExName ? 2 : 1) << line;
    }
  }
}

// An object a client created itself and never bound calls no plug-in.
TEST_P(LivemicMemberTest, UnboundObjectCallsNoPlugin) {
  const Member& m = GetParam();
  Connect();
  // Objects made by class ID have no device context yet. They must answer E_BAD_STATUS with a
  // cleared value, and the count at the end shows that no call slipped through.
  for (const CLSID* clsid : {&CLSID_VTSPLivemicConfiguration, &CLSID_VTSPLivemicConfigurationEx}) {
    com_ptr<IVTSPLivemicConfiguration> loose;
    ASSERT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IVTSPLivemicConfiguration, loose.put_void()),
              S_OK);
    ULONG out = 0xDEADBEEF;
    EXPECT_EQ(m.call(loose.get(), m.value, &out), E_BAD_STATUS);
    if (m.getter) {
      EXPECT_EQ(out, 0u);
    }
  }
  EXPECT_EQ(Calls(m.exportName), 0u);
}

// The row's name becomes part of the test's name, so it has to be unique and consist of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Members, LivemicMemberTest, ::testing::ValuesIn(Members()),
                         [](const auto& param) { return std::string(param.param.name); });

// Getters with a null out-pointer answer E_POINTER and call no plug-in.
TEST_F(LivemicTest, NullOutPointersAreRefused) {
  Connect();
  for (const Object& o : Both()) {
    EXPECT_EQ(o.config->get_BeepSound(nullptr), E_POINTER);
    EXPECT_EQ(o.config->get_ButtonClickSuppression(nullptr), E_POINTER);
    EXPECT_EQ(o.config->get_ButtonList(1, nullptr), E_POINTER);
    EXPECT_EQ(o.config->get_CustomButtonID(1, nullptr), E_POINTER);
    EXPECT_EQ(o.config->get_UserID(nullptr), E_POINTER);
    ULONG cookie = 0xDEADBEEF;
    // A null sink still clears the cookie, so the client cannot mistake an old number for a
    // registration.
    EXPECT_EQ(o.config->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(cookie, 0u);
    com_ptr<AcceleratorSink> sink = NewSink();
    EXPECT_EQ(o.config->Advise(sink.get(), nullptr), E_POINTER);
  }
  EXPECT_EQ(m_plain->get_TrackBall(nullptr), E_POINTER);
  EXPECT_EQ(m_ex->get_PowerMode(nullptr), E_POINTER);
  EXPECT_EQ(m_ex->get_FirmVersion(nullptr), E_POINTER);
  vt::unique_variant map;
  // 32 and 64 are the sizes the two maps need, so the refusal can only be due to the null pointer.
  EXPECT_EQ(m_plain->GetCustomizableButtons(&map, 32, nullptr), E_POINTER);
  EXPECT_EQ(m_ex->GetSupportFunctions(nullptr, 64, nullptr), E_POINTER);
  for (const char* name : {"VTSP_LVM_GetBeepSound", "VTSP_LVM_GetButtonClickSuppression", "VTSP_LVM_GetButtonSupportInf",
                           "VTSP_LVM_GetCustomButtonID", "VTSP_LVM_GetUserID", "VTSP_LVM_SetAcceleratorCallback",
                           "VTSP_LVM_GetTrackBall", "VTSP_LVM_GetPowerMode", "VTSP_LVM_GetFirmVersion",
                           "VTSP_LVM_GetCustomizableButtons", "VTSP_LVM_GetSupportFunctions"})
    EXPECT_EQ(Calls(name), 0u) << name;
}

// ---- range checks ------------------------------------------------------------------------------

struct RangeCase {
  const char* name;
  // The tested value is written into the call itself, so the value argument is ignored and the
  // test passes 0.
  Fn call;
  const char* exportName;
  std::vector<std::string> lines;  // of a refused value; empty when the value is sent
};

// Tests both sides of the limits where they matter: 3 and 4 for the beep, 4 and 5 for the
// sensitivity, 25 and 26 for the button, 16 and 17 characters for the user ID. The temporary
// strings live until the end of the full expression, hence through the call. 0x80070057 is
// E_INVALIDARG written out, because Line is called here without a code.
const std::vector<RangeCase>& Ranges() {
  static const std::vector<RangeCase> ranges = {
      {"BeepSound3IsSent", VT_FIRST(m->put_BeepSound(3)), "VTSP_LVM_SetBeepSound", {}},
      {"BeepSound4", VT_FIRST(m->put_BeepSound(4)), "VTSP_LVM_SetBeepSound",
       {"PutBeepSound() : E_INVALIDARG", "{c}::put_BeepSound() PutBeepSound() : failed 0x80070057"}},
      {"ClickSuppression2", VT_FIRST(m->put_ButtonClickSuppression(2)), "VTSP_LVM_SetButtonClickSuppression",
       {"PutButtonClickSuppression() : E_INVALIDARG",
        "{c}::put_ButtonClickSuppression() PutButtonClickSuppression() : failed 0x80070057"}},
      {"TrackBall2", VT_SECOND(m->put_TrackBall(2)), "VTSP_LVM_SetTrackBall", {"{c}::put_TrackBall : E_INVALIDARG"}},
      {"Sensitivity4IsSent", VT_SECOND(m->put_TrackBallSensitivity(4)), "VTSP_LVM_SetTrackBallSensitivity", {}},
      {"Sensitivity5", VT_SECOND(m->put_TrackBallSensitivity(5)), "VTSP_LVM_SetTrackBallSensitivity",
       {"{c}::put_TrackBallSensitivity : E_INVALIDARG"}},
      {"VolumeControl2", VT_SECOND(m->put_VolumeControl(2)), "VTSP_LVM_SetVolumeControl",
       {"{c}::put_VolumeControl : E_INVALIDARG"}},
      {"PowerMode2", VT_SECOND(m->put_PowerMode(2)), "VTSP_LVM_SetPowerMode", {"{c}::put_PowerMode : E_INVALIDARG"}},
      {"CustomButton0", VT_FIRST(m->put_CustomButtonID(0, 3)), "VTSP_LVM_SetCustomButtonID",
       {"PutCustomButtonID() : E_INVALIDARG", "{c}::put_CustomButtonID() PutCustomButtonID() : failed 0x80070057"}},
      {"CustomButton26", VT_FIRST(m->put_CustomButtonID(26, 3)), "VTSP_LVM_SetCustomButtonID",
       {"PutCustomButtonID() : E_INVALIDARG", "{c}::put_CustomButtonID() PutCustomButtonID() : failed 0x80070057"}},
      {"CustomButton1IsSent", VT_FIRST(m->put_CustomButtonID(1, 3)), "VTSP_LVM_SetCustomButtonID", {}},
      {"CustomButton25IsSent", VT_FIRST(m->put_CustomButtonID(25, 3)), "VTSP_LVM_SetCustomButtonID", {}},
      {"ButtonList25IsAsked", VT_FIRST(Byte(o, [&](BYTE* b) { return m->get_ButtonList(25, b); })),
       "VTSP_LVM_GetButtonSupportInf", {}},
      {"ButtonList26", VT_FIRST(Byte(o, [&](BYTE* b) { return m->get_ButtonList(26, b); })),
       "VTSP_LVM_GetButtonSupportInf",
       {"GetButtonList() : E_INVALIDARG", "{c}::get_ButtonList() GetButtonList() : failed 0x80070057"}},
      {"UserID16IsSent", VT_FIRST(m->put_UserID(vt::unique_bstr::copy_of(W("ABCDEFGHIJKLMNOP")).get())),
       "VTSP_LVM_SetUserID", {}},
      {"UserID17", VT_FIRST(m->put_UserID(vt::unique_bstr::copy_of(W("ABCDEFGHIJKLMNOPQ")).get())),
       "VTSP_LVM_SetUserID", {"PutUserID() : E_INVALIDARG", "{c}::put_UserID() PutUserID() : failed 0x80070057"}},
  };
  return ranges;
}

void PrintTo(const RangeCase& r, std::ostream* os) { *os << r.name; }

class LivemicRangeTest : public LivemicTest, public ::testing::WithParamInterface<RangeCase> {};

// An empty list of lines marks a value that must be sent, and the row then expects S_OK, a silent
// log and one plug-in call per object. Otherwise both objects must refuse with exactly these lines
// and the export must stay untouched.
TEST_P(LivemicRangeTest, RefusedValuesNeverReachThePlugin) {
  const RangeCase& r = GetParam();
  Connect();
  for (const Object& o : Both()) {
    // Marked anew for each object, so that each one's lines are compared alone, including those
    // that carry no class name.
    const size_t mark = LogSize();
    ULONG out = 0xDEADBEEF;
    if (r.lines.empty()) {
      EXPECT_EQ(r.call(o.config, 0, &out), S_OK) << o.name;
      EXPECT_TRUE(MessagesSince(mark).empty()) << MessagesSince(mark).front();
      continue;
    }
    EXPECT_EQ(r.call(o.config, 0, &out), E_INVALIDARG) << o.name;
    std::vector<std::string> wanted;
    for (const std::string& line : r.lines) wanted.push_back(Line(line, o.name));
    EXPECT_EQ(MessagesSince(mark), wanted);
    if (out != 0xDEADBEEF) {
      EXPECT_EQ(out, 0u);  // ButtonList: the out value is 0
    }
  }
  EXPECT_EQ(Calls(r.exportName), r.lines.empty() ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Ranges, LivemicRangeTest, ::testing::ValuesIn(Ranges()),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- user ID ---------------------------------------------------------------------------------

TEST_F(LivemicTest, UserIdLosesTrailingSpacesAndIsNullOnFailure) {
  Connect();
  // One space in front and two behind: the text comes back as " DR SMITH", so only the end is
  // trimmed.
  Plugin().SetText("VTSP_LVM_GetUserID", kAnyHandle, 0, u" DR SMITH  ");
  for (const Object& o : Both()) {
    vt::unique_bstr id;
    ASSERT_EQ(o.config->get_UserID(id.put()), S_OK);
    EXPECT_EQ(VtToUtf8(VtString(id.view())), " DR SMITH");
  }
  Call c{};
  ASSERT_TRUE(Plugin().LastCall("VTSP_LVM_GetUserID", &c));
  EXPECT_EQ(c.args[1], 255u);  // the capacity
  Plugin().SetResult("VTSP_LVM_GetUserID", kPluginFailure);
  vt::unique_bstr id = vt::unique_bstr::copy_of(W("stale"));
  // The variable held a text before the call. A failure must leave null there and not the old
  // string.
  EXPECT_EQ(m_ex->get_UserID(id.put()), kPluginFailure);
  EXPECT_EQ(id.get(), nullptr);
  EXPECT_EQ(LogCount("CVTSPLivemicConfigurationEx::get_UserID() GetUserID() : failed " + Hex(kPluginFailure)), 1);
}

// A plug-in that fills all 255 characters without a terminator: the text ends there
// (under AddressSanitizer a read past the buffer would stop the test).
TEST_F(LivemicTest, UserIdBufferFilledToTheEndIsCut) {
  Connect();
  // 300 characters are more than the 255 the object offers, so the buffer holds no terminator. The
  // length of 255 then shows that the object limits the text by its own capacity.
  std::vector<VTSP_WCHAR> full(300, u'x');
  Plugin().SetRecord("VTSP_LVM_GetUserID", kAnyHandle, 0, full.data(),
                     static_cast<uint32_t>(full.size() * sizeof(VTSP_WCHAR)));
  vt::unique_bstr id;
  ASSERT_EQ(m_plain->get_UserID(id.put()), S_OK);
  EXPECT_EQ(id.length(), 255u);
}

TEST_F(LivemicTest, UserIdPutSendsTextAndLength) {
  Connect();
  ASSERT_EQ(m_plain->put_UserID(vt::unique_bstr::copy_of(W("DRJONES")).get()), S_OK);
  Call c{};
  ASSERT_TRUE(Plugin().LastCall("VTSP_LVM_SetUserID", &c));
  EXPECT_EQ(c.args[1], 7u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(c.text[0])), u"DRJONES");
  // By COM convention a null BSTR is an empty string, so it is a valid ID of length 0 and not an
  // error.
  ASSERT_EQ(m_ex->put_UserID(nullptr), S_OK);  // an empty text has length 0
  ASSERT_TRUE(Plugin().LastCall("VTSP_LVM_SetUserID", &c));
  EXPECT_EQ(c.args[1], 0u);
}

// ---- buttons and maps ------------------------------------------------------------------------

TEST_F(LivemicTest, ResetButtonCustomizeSendsButtonZeroValueZero) {
  // Button 0 is outside the 1 to 25 that put_CustomButtonID accepts, so the reset must reach the
  // export without passing that range check.
  Connect();
  for (HRESULT hr : {m_plain->ResetButtonCustomize(), m_ex->ResetButtonCustomize()}) EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(Calls("VTSP_LVM_SetCustomButtonID"), 2u);
  Call c{};
  ASSERT_TRUE(Plugin().LastCall("VTSP_LVM_SetCustomButtonID", &c));
  EXPECT_EQ(c.handle, kRecorderHandle);
  EXPECT_EQ(c.args[0], 0u);
  EXPECT_EQ(c.args[1], 0u);
  EXPECT_EQ(c.args[2], 0u);
  Plugin().SetResult("VTSP_LVM_SetCustomButtonID", kPluginFailure);
  EXPECT_EQ(m_ex->ResetButtonCustomize(), kPluginFailure);
  EXPECT_EQ(LogCount("CVTSPLivemicConfigurationEx::ResetButtonCustomize() : failed " + Hex(kPluginFailure)), 1);
}

// GetCustomizableButtons (32) and GetSupportFunctions (64) alike.
struct MapCase {
  // The two map members differ only in export, size and record layout, which lets one set of tests
  // cover both.
  const char* name;
  HRESULT (*call)(IVTSPLivemicConfiguration2* m, VARIANT* v, ULONG max, ULONG* n);
  const char* exportName;
  ULONG size;
  // Where the count sits in the plug-in's record, so Store can write it without knowing the
  // record's type.
  size_t countOffset;
};
const MapCase kMaps[] = {
    {"Buttons", [](IVTSPLivemicConfiguration2* m, VARIANT* v, ULONG x, ULONG* n) { return m->GetCustomizableButtons(v, x, n); },
     "VTSP_LVM_GetCustomizableButtons", 32, offsetof(VTSP_CUSTOMIZABLE_BUTTONS, dwCount)},
    {"Functions", [](IVTSPLivemicConfiguration2* m, VARIANT* v, ULONG x, ULONG* n) { return m->GetSupportFunctions(v, x, n); },
     "VTSP_LVM_GetSupportFunctions", 64, offsetof(VTSP_SUPPORT_FUNCTIONS, dwCount)},
};

class LivemicMapTest : public LivemicTest, public ::testing::WithParamInterface<MapCase> {
 protected:
  // Fills the map with the bytes 1, 2, 3 and so on, so its last byte equals its size: 32 or 64.
  // The eight bytes added after the count's offset leave room for the four-byte count, which is
  // copied in with memcpy because a byte buffer promises no alignment for it.
  void Store(uint32_t count) {
    const MapCase& m = GetParam();
    std::vector<uint8_t> record(m.countOffset + 8, 0);
    for (ULONG i = 0; i < m.size; ++i) record[i] = static_cast<uint8_t>(i + 1);
    std::memcpy(record.data() + m.countOffset, &count, sizeof count);
    Plugin().SetRecord(m.exportName, kAnyHandle, 0, record.data(), static_cast<uint32_t>(record.size()));
  }
};

// The variant must hold an array of bytes with the full map and not just the seven entries the
// device counts. The last byte being 32 or 64 shows that the copy ran to the end.
TEST_P(LivemicMapTest, MapHasItsSizeAndTheDevicesCount) {
  const MapCase& m = GetParam();
  Connect();
  Store(7);
  vt::unique_variant map;
  ULONG count = 0xDEADBEEF;
  ASSERT_EQ(m.call(m_plain.get(), &map, m.size, &count), S_OK);
  EXPECT_EQ(count, 7u);
  ASSERT_EQ(map.vt, VT_ARRAY | VT_UI1);
  ASSERT_EQ(map.parray->rgsabound[0].cElements, m.size);
  EXPECT_EQ(static_cast<const uint8_t*>(map.parray->pvData)[m.size - 1], m.size);
}

// A count larger than the map is cut to the map: a client indexing by it stays inside.
TEST_P(LivemicMapTest, CountBeyondTheMapIsCut) {
  const MapCase& m = GetParam();
  Connect();
  Store(200);
  vt::unique_variant map;
  ULONG count = 0;
  // A maximum above the map's size is allowed and does not raise the count: 200 is cut to 32 or
  // 64, not to 1000.
  ASSERT_EQ(m.call(m_plain.get(), &map, 1000, &count), S_OK);
  EXPECT_EQ(count, m.size);
}

TEST_P(LivemicMapTest, SmallBufferAndFailureLeaveAnEmptyVariantAndNoCount) {
  const MapCase& m = GetParam();
  Connect();
  vt::unique_variant map;
  ULONG count = 0xDEADBEEF;
  // One entry too few, 31 or 63, is refused before the plug-in is asked; the map is not shortened
  // to fit.
  EXPECT_EQ(m.call(m_plain.get(), &map, m.size - 1, &count), E_INVALIDARG);
  EXPECT_EQ(map.vt, VT_EMPTY);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Calls(m.exportName), 0u);
  Plugin().SetResult(m.exportName, kPluginFailure);
  // The first call has already set the count to 0, so it is spoiled again to show that the failing
  // call clears it too.
  count = 0xDEADBEEF;
  EXPECT_EQ(m.call(m_plain.get(), &map, m.size, &count), kPluginFailure);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(map.vt, VT_EMPTY);
  EXPECT_EQ(LogCount(std::string(kPlainName) + "::Get" + (m.size == 32 ? "CustomizableButtons" : "SupportFunctions") +
                     "() : failed " + Hex(kPluginFailure)),
            1);
}

INSTANTIATE_TEST_SUITE_P(Maps, LivemicMapTest, ::testing::ValuesIn(kMaps),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- firmware versions and binding -------------------------------------------------------------

TEST_F(LivemicTest, OnlyTheExObjectReadsFirmwareVersions) {
  Connect();
  // One export serves both versions: selector 0 is the firmware, 1 the sub CPU. The two different
  // values reveal a swapped selector.
  Plugin().SetValue("VTSP_LVM_GetFirmVersion", kAnyHandle, 0, 0, 0x0102);
  Plugin().SetValue("VTSP_LVM_GetFirmVersion", kAnyHandle, 0, 1, 0x0304);
  ULONG firmware = 9, subCpu = 9;
  // The plain object has these members but refuses them without a plug-in call. It still clears
  // the value, so the 9 must be gone.
  EXPECT_EQ(m_plain->get_FirmVersion(&firmware), E_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(m_plain->get_SubCpuVersion(&subCpu), E_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(firmware, 0u);
  EXPECT_EQ(subCpu, 0u);
  EXPECT_EQ(Calls("VTSP_LVM_GetFirmVersion"), 0u);
  EXPECT_EQ(LogCount("CVTSPLivemicConfiguration::get_FirmVersion() : E_FUNCTION_NOT_SUPPORTED"), 1);
  EXPECT_EQ(LogCount("CVTSPLivemicConfiguration::get_SubCpuVersion() : E_FUNCTION_NOT_SUPPORTED"), 1);

  ASSERT_EQ(m_ex->get_FirmVersion(&firmware), S_OK);
  ASSERT_EQ(m_ex->get_SubCpuVersion(&subCpu), S_OK);
  EXPECT_EQ(firmware, 0x0102u);
  EXPECT_EQ(subCpu, 0x0304u);
  Plugin().SetResult("VTSP_LVM_GetFirmVersion", kPluginFailure);
  EXPECT_EQ(m_ex->get_SubCpuVersion(&subCpu), kPluginFailure);
  EXPECT_EQ(subCpu, 0u);
  EXPECT_EQ(LogCount("CVTSPLivemicConfigurationEx::get_SubCpuVersion() GetFirmwareVersion() : failed " +
                     Hex(kPluginFailure)),
            1);
}

TEST_F(LivemicTest, SetAcceleratorTablePassesBothHandles) {
  Connect();
  // Plain numbers in the shape of handles are enough, as the test only looks at what arrives in
  // the plug-in's arguments.
  HACCEL table = reinterpret_cast<HACCEL>(static_cast<uintptr_t>(0x1234));
  HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5678));
  ASSERT_EQ(m_ex->SetAcceleratorTable(table, window), S_OK);
  Call c{};
  ASSERT_TRUE(Plugin().LastCall("VTSP_LVM_SetAcceleratorTable", &c));
  EXPECT_EQ(c.args[0], 0x1234u);
  EXPECT_EQ(c.args[1], 0x5678u);
  Plugin().SetResult("VTSP_LVM_SetAcceleratorTable", kPluginFailure);
  EXPECT_EQ(m_plain->SetAcceleratorTable(table, window), kPluginFailure);
  // Looks for the two lines anywhere in the whole log and in any order. Other lines may stand
  // beside them.
  EXPECT_THAT(MessagesSince(0), ::testing::IsSupersetOf({"_SetAcceleratorTable() : failed " + Hex(kPluginFailure),
                                                         "CVTSPLivemicConfiguration::SetAcceleratorTable() "
                                                         "_SetAcceleratorTable() : failed " +
                                                             Hex(kPluginFailure)}));
}

TEST_F(LivemicTest, DeviceHandsOutBothObjectsFromTheMicrophoneBit) {
  Connect();
  // IVTSPLivemicConfiguration is the plain object's; the Ex object is another one
  com_ptr<IUnknown> plain, ex, base;
  // COM guarantees that one object always answers IUnknown with the same pointer, so comparing
  // these pointers tells whether two interfaces belong to one object.
  ASSERT_EQ(m_plain->QueryInterface(IID_IUnknown, plain.put_void()), S_OK);
  ASSERT_EQ(m_ex->QueryInterface(IID_IUnknown, ex.put_void()), S_OK);
  com_ptr<IVTSPLivemicConfiguration> first;
  ASSERT_EQ(m_device->QueryFunctionInterface(IID_IVTSPLivemicConfiguration, first.put_void()), S_OK);
  ASSERT_EQ(first->QueryInterface(IID_IUnknown, base.put_void()), S_OK);
  EXPECT_EQ(base.get(), plain.get());
  EXPECT_NE(plain.get(), ex.get());
  // the plain object is no Ex object and the other way round
  com_ptr<IUnknown> none;
  EXPECT_EQ(m_plain->QueryInterface(IID_IVTSPLivemicConfigurationEx, none.put_void()), E_NOINTERFACE);
  EXPECT_EQ(m_ex->QueryInterface(IID_IVTSPLivemicConfiguration2, none.put_void()), E_NOINTERFACE);
  // a second DeviceInitialize changes nothing
  ULONG* context = nullptr;
  ASSERT_EQ(m_device->GetServiceProviderCtrl(&context), S_OK);
  // The device bound the object before handing it out, so even the first DeviceInitialize by a
  // client is the second one.
  EXPECT_EQ(m_ex->DeviceInitialize(context), S_FALSE);
  EXPECT_EQ(LogCount("CVTSPLivemicConfigurationEx::DeviceInitialize() : S_FALSE"), 1);
}

TEST_F(LivemicTest, NoObjectWithoutTheMicrophoneBit) {
  Plugin().RemoveDevice(kRecorderHandle);
  // 16 is bit 4 alone, so bit 3 for the microphone is clear. The device of SetUp has to go first,
  // as the test opens the first device it finds.
  Plugin().AddDevice(vttest::DeviceRecord(kRecorderHandle, 16));
  OpenFirstDevice(m_provider, m_device);
  if (HasFatalFailure()) return;
  com_ptr<IUnknown> none;
  EXPECT_EQ(m_device->QueryFunctionInterface(IID_IVTSPLivemicConfiguration2, none.put_void()), E_NOINTERFACE);
  EXPECT_EQ(m_device->QueryFunctionInterface(IID_IVTSPLivemicConfigurationEx2, none.put_void()), E_NOINTERFACE);
}

// ---- accelerators ------------------------------------------------------------------------------

TEST_F(LivemicTest, AdvisedSinkGetsTheValuesUnchanged) {
  Connect();
  com_ptr<AcceleratorSink> sink = NewSink();
  ULONG cookie = 0;
  ASSERT_EQ(m_ex->Advise(sink.get(), &cookie), S_OK);
  // The cookie is the sink's interface address cut to a ULONG, so on a 64-bit build the upper half
  // is lost.
  EXPECT_EQ(cookie, static_cast<ULONG>(reinterpret_cast<uintptr_t>(static_cast<IVTSPAcceleratorNotification*>(sink.get()))));
  const VTSP_ACCELERATOR_RECORD r = LastRegistration();
  EXPECT_EQ(r.dwSize, 24u);
  EXPECT_NE(r.pfnCallback, nullptr);
  // The values have bits set beyond the low byte and low word, so any cutting on the way would
  // show. Accelerator events are not remapped.
  EXPECT_EQ(Fire(0xBEEF, 0x10002, 0xFFFFFFFFu), 0);
  EXPECT_EQ(sink->Events(), (std::vector<AcceleratorSink::Event>{{0xBEEF, 0x10002, 0xFFFFFFFFu}}));
}

// The two objects of one device share the device's one registration: neither
// Advise nor UnAdvise of one cuts off the other.
TEST_F(LivemicTest, BothObjectsShareOneRegistration) {
  Connect();
  com_ptr<AcceleratorSink> a = NewSink(), b = NewSink();
  ULONG cookie = 0;
  ASSERT_EQ(m_plain->Advise(a.get(), &cookie), S_OK);
  // The second Advise joins the registration that the first one made, so the export is called once
  // for both. It also overwrites the cookie.
  ASSERT_EQ(m_ex->Advise(b.get(), &cookie), S_OK);
  EXPECT_EQ(Calls("VTSP_LVM_SetAcceleratorCallback"), 1u);
  EXPECT_EQ(Fire(1, 2, 3), 0);
  EXPECT_EQ(a->Events().size(), 1u);
  EXPECT_EQ(b->Events().size(), 1u);

  // The variable holds the Ex object's cookie by now, and the plain object still accepts it. Each
  // object has only one sink, so the cookie decides nothing.
  EXPECT_EQ(m_plain->UnAdvise(cookie), S_OK);  // any cookie
  EXPECT_EQ(Calls("VTSP_LVM_SetAcceleratorCallback"), 1u);
  EXPECT_EQ(Fire(4, 5, 6), 0);
  EXPECT_EQ(a->Events().size(), 1u);
  EXPECT_EQ(b->Events(), (std::vector<AcceleratorSink::Event>{{1, 2, 3}, {4, 5, 6}}));

  ASSERT_EQ(m_plain->Advise(a.get(), &cookie), S_OK);  // joins again without a plug-in call
  EXPECT_EQ(Calls("VTSP_LVM_SetAcceleratorCallback"), 1u);
  EXPECT_EQ(m_ex->UnAdvise(0), S_OK);
  // Only when the last sink of the device leaves is the plug-in called again, with the same size
  // and null for callback and context.
  EXPECT_EQ(m_plain->UnAdvise(0), S_OK);
  EXPECT_EQ(Calls("VTSP_LVM_SetAcceleratorCallback"), 2u);
  const VTSP_ACCELERATOR_RECORD r = LastRegistration();
  EXPECT_EQ(r.dwSize, 24u);
  EXPECT_EQ(r.pfnCallback, nullptr);
  EXPECT_EQ(r.pContext, nullptr);
  EXPECT_EQ(RefCount(a.get()), 1u);  // both sinks released
  EXPECT_EQ(RefCount(b.get()), 1u);
  // UnAdvise with nothing registered is S_OK here.
  EXPECT_EQ(m_plain->UnAdvise(0), S_OK);  // nothing registered: no call
  EXPECT_EQ(Calls("VTSP_LVM_SetAcceleratorCallback"), 2u);
}

TEST_F(LivemicTest, SecondAdviseOfOneObjectIsRefusedAndTheFirstSinkStays) {
  Connect();
  com_ptr<AcceleratorSink> a = NewSink(), b = NewSink();
  // The same sink may be registered once with each object; only a second sink on the same object
  // is refused.
  for (const Object& o : Both()) {
    ULONG cookie = 0;
    ASSERT_EQ(o.config->Advise(a.get(), &cookie), S_OK);
    cookie = 0xDEADBEEF;
    EXPECT_EQ(o.config->Advise(b.get(), &cookie), E_INVALIDARG);
    EXPECT_EQ(cookie, 0u);
  }
  // The plain object's line has no "::Advise" in it, unlike the Ex object's. The two texts are not
  // interchangeable.
  EXPECT_EQ(LogCount("CVTSPLivemicConfiguration() : E_INVALIDARG"), 1);
  EXPECT_EQ(LogCount("CVTSPLivemicConfigurationEx::Advise() : E_INVALIDARG"), 1);
  EXPECT_EQ(Fire(7, 8, 9), 0);
  EXPECT_EQ(a->Events().size(), 2u);  // once through each object
  EXPECT_TRUE(b->Events().empty());
}

// A refused registration keeps the sink; the next Advise (of the other object) tries
// again, and the last UnAdvise still clears the plug-in's record.
TEST_F(LivemicTest, RefusedRegistrationIsReportedAndTriedAgain) {
  Connect();
  com_ptr<AcceleratorSink> a = NewSink(), b = NewSink();
  Plugin().SetResult("VTSP_LVM_SetAcceleratorCallback", kPluginFailure);
  ULONG cookie = 0;
  EXPECT_EQ(m_plain->Advise(a.get(), &cookie), kPluginFailure);
  // The cookie is valid despite the failure, because the sink has been kept.
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(LogCount("CVTSPLivemicConfiguration::Advise() m_pServiceProvider->LVM_SetAcceleratorCallback() : failed " +
                     Hex(kPluginFailure)),
            1);
  Plugin().ClearResult("VTSP_LVM_SetAcceleratorCallback");
  // No registration stands at the plug-in yet, so this Advise makes the second attempt, and its
  // success serves the first sink as well.
  EXPECT_EQ(m_ex->Advise(b.get(), &cookie), S_OK);
  EXPECT_EQ(Calls("VTSP_LVM_SetAcceleratorCallback"), 2u);
  EXPECT_EQ(Fire(1, 1, 1), 0);
  EXPECT_EQ(a->Events().size(), 1u);  // the refused one's sink stayed registered
  EXPECT_EQ(b->Events().size(), 1u);

  Plugin().SetResult("VTSP_LVM_SetAcceleratorCallback", kPluginFailure);
  EXPECT_EQ(m_ex->UnAdvise(0), S_OK);  // not the last: no call
  // The last one out has to clear the plug-in's record, so it is the one that sees the failure.
  // The sink is released whatever the plug-in answers.
  EXPECT_EQ(m_plain->UnAdvise(0), kPluginFailure);
  EXPECT_EQ(LogCount("CVTSPLivemicConfiguration::Unadvise() m_pServiceProvider->LVM_SetAcceleratorCallback() : failed " +
                     Hex(kPluginFailure)),
            1);
  EXPECT_EQ(RefCount(a.get()), 1u);  // gone all the same
}

TEST_F(LivemicTest, SinkFailureGoesBackToThePluginWithBothLines) {
  Connect();
  com_ptr<AcceleratorSink> a = NewSink(), b = NewSink();
  a->m_answer = kPluginFailure;
  ULONG cookie = 0;
  ASSERT_EQ(m_ex->Advise(a.get(), &cookie), S_OK);
  ASSERT_EQ(m_plain->Advise(b.get(), &cookie), S_OK);
  // One sink's failure becomes the answer to the plug-in although the other one returned S_OK, and
  // it does not stop the delivery to the other. The failure is logged twice, by the inner job and
  // by the outer callback.
  EXPECT_EQ(Fire(1, 2, 3), kPluginFailure);
  EXPECT_EQ(b->Events().size(), 1u);  // the other sink still got it
  EXPECT_EQ(LogCount("CVTSPLivemicConfigurationEx::AcceleratorNotifyJob() "
                     "m_pSPAcceleratorNotification->OnAcceleratorNotify() : failed " +
                     Hex(kPluginFailure)),
            1);
  EXPECT_EQ(LogCount("CVTSPLivemicConfigurationEx::OnAcceleratorNotify() pSpLvecConfig->AcceleratorNotifyJob() : "
                     "failed " +
                     Hex(kPluginFailure)),
            1);
}

// UnAdvise from inside the sink: no deadlock, the sink lives to the end of its call,
// and no later event reaches it.
TEST_F(LivemicTest, UnAdviseFromInsideTheSink) {
  Connect();
  com_ptr<AcceleratorSink> sink = NewSink();
  ULONG cookie = 0;
  ASSERT_EQ(m_ex->Advise(sink.get(), &cookie), S_OK);
  // The hook takes raw pointers. A counted pointer to the sink inside its own hook would keep the
  // sink alive for good and defeat the test.
  IVTSPLivemicConfigurationEx2* ex = m_ex.get();
  AcceleratorSink* raw = sink.get();
  sink->SetHook([ex, raw] {
    EXPECT_EQ(ex->UnAdvise(0), S_OK);
    // The hook removes itself while it is running, which works because the sink is executing a
    // copy of it.
    raw->SetHook(nullptr);
  });
  // From here on UnAdvise inside the hook drops the last lasting reference, and only the one the
  // component takes for the call carries the sink to its end. Do not touch raw after Fire.
  sink = nullptr;  // the registration holds the only reference now
  EXPECT_EQ(Fire(1, 2, 3), 0);
  EXPECT_EQ(Calls("VTSP_LVM_SetAcceleratorCallback"), 2u);  // registered, then cleared
  EXPECT_EQ(LastRegistration().pfnCallback, nullptr);
}

// The last reference to a configuration object released inside its sink: the
// object ends its registration on the plug-in's thread and nothing touches it after.
TEST_F(LivemicTest, LastReleaseInsideTheSink) {
  Connect();
  com_ptr<AcceleratorSink> sink = NewSink();
  ULONG cookie = 0;
  // A second sink on the device's own object keeps the shared registration alive while the loose
  // object goes away.
  ASSERT_EQ(m_ex->Advise(sink.get(), &cookie), S_OK);
  // the device's cache holds the object too: take a loose one bound to the same device
  com_ptr<IVTSPLivemicConfigurationEx2> loose;
  ASSERT_EQ(CoCreateInstance(CLSID_VTSPLivemicConfigurationEx, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IVTSPLivemicConfigurationEx2, loose.put_void()),
            S_OK);
  ULONG* context = nullptr;
  ASSERT_EQ(m_device->GetServiceProviderCtrl(&context), S_OK);
  ASSERT_EQ(loose->DeviceInitialize(context), S_OK);
  com_ptr<AcceleratorSink> other = NewSink();
  ASSERT_EQ(loose->Advise(other.get(), &cookie), S_OK);
  IVTSPLivemicConfigurationEx2* held = loose.detach();  // the hook's reference
  other->SetHook([&held] {
    // Cleared before the Release, so that a later event cannot release the object a second time.
    if (held != nullptr) std::exchange(held, nullptr)->Release();
  });
  EXPECT_EQ(Fire(1, 2, 3), 0);
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(other->m_callsFinished.load(), 1);
  EXPECT_EQ(RefCount(other.get()), 1u);  // the released object let go of its sink
  // The second event must still arrive at the remaining sink, which ends with two events, while
  // the released object's sink stays at one.
  EXPECT_EQ(Fire(4, 5, 6), 0);            // the device's registration goes on for the rest
  EXPECT_EQ(sink->Events().size(), 2u);
  EXPECT_EQ(other->Events().size(), 1u);
}

// An event with the context of a registration that is gone (the objects released,
// the plug-in late) reaches nothing and touches no freed memory.
TEST_F(LivemicTest, LateEventAfterTheObjectsAreGoneIsDropped) {
  Connect();
  com_ptr<AcceleratorSink> sink = NewSink();
  ULONG cookie = 0;
  ASSERT_EQ(m_plain->Advise(sink.get(), &cookie), S_OK);
  // Saved while the registration is live, since the test has to play the late plug-in later with
  // the same callback and context.
  const VTSP_ACCELERATOR_RECORD r = LastRegistration();
  // the context is a number, not one of the object's addresses
  EXPECT_NE(r.pContext, static_cast<void*>(m_plain.get()));
  ReleaseClientObjects();  // the device's objects go with the root
  EXPECT_EQ(RefCount(sink.get()), 1u);
  // Calls the callback directly on the test's thread. The stale context must be looked up and not
  // found, which gives 0 and no event.
  EXPECT_EQ(r.pfnCallback(r.pContext, 1, 2, 3), 0);
  EXPECT_TRUE(sink->Events().empty());
}

// UnAdvise on another thread waits for a notification that is running; when it
// returns the sink's call is over.
TEST_F(LivemicTest, UnAdviseWaitsForARunningNotification) {
  Connect();
  com_ptr<AcceleratorSink> sink = NewSink();
  ULONG cookie = 0;
  ASSERT_EQ(m_plain->Advise(sink.get(), &cookie), S_OK);
  // The hook and the test meet through these: the hook reports that it has entered and then blocks
  // until go is set, so the notification stays open as long as the test needs it.
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, go = false;
  sink->SetHook([&] {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return go; });
  });
  // This call must not wait for the event: the hook only ends after go is set further down on this
  // same thread, so waiting here would block for ever.
  ASSERT_EQ(Plugin().FireAccelerator(kRecorderHandle, 1, 2, 3, false), 0);
  {
    std::unique_lock<std::mutex> lock(mutex);
    // UnAdvise may start only when the sink is known to be inside its call; otherwise there might
    // be nothing to wait for.
    changed.wait(lock, [&] { return entered; });
  }
  int finishedWhenUnAdviseReturned = -1;
  std::thread unadvise([&] {
    EXPECT_EQ(m_plain->UnAdvise(cookie), S_OK);
    // Read directly after UnAdvise returns. The value is 1 only if the sink's call had finished by
    // then; a return that came too early would read 0. The join below makes it visible to the
    // test's thread.
    finishedWhenUnAdviseReturned = sink->m_callsFinished.load();
  });
  // let UnAdvise reach its wait (a slower start only makes the check weaker, never wrong)
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
  }
  changed.notify_all();
  unadvise.join();
  // The hook refers to the mutex and the condition variable of this function, so the plug-in's
  // thread has to be finished before they go out of scope.
  Plugin().WaitIdle();
  EXPECT_EQ(finishedWhenUnAdviseReturned, 1);
}

}  // namespace
