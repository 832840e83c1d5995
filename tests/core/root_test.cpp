// The service-provider root seen by a client: creation, the enumerator it hands
// out, the one notification sink and its cookie, the refresh before a
// device-information notification, and what its final release leaves behind.
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <utility>

#include <gmock/gmock.h>

#include "core_test_support.h"

namespace vtcore {
namespace {

using ::testing::ElementsAre;
using vttest::DeviceRecord;

class RootTest : public CoreTest {};

// One root comes from the fixture's CreateRoot and one from the class id directly, and both must
// give the same answers. The device and enumerator interfaces are refused although the root hands
// out such objects through its methods: having an enumerator does not make the root one.
TEST_F(RootTest, ByProgIdAndClsidAnswersItsInterfacesOnly) {
  AddPlugin("vtadcom_a");
  com_ptr<IVTServiceProvider> byProgId;
  ASSERT_EQ(CreateRoot(byProgId), S_OK);
  com_ptr<IUnknown> byClsid;
  ASSERT_EQ(CoCreateInstance(CLSID_VTServiceProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, byClsid.put_void()),
            S_OK);

  struct Row {
    const IID* iid;
    HRESULT expected;
  };
  for (const Row& row : {Row{&IID_IUnknown, S_OK}, Row{&IID_IVTServiceProvider, S_OK}, Row{&IID_IDispatch, S_OK},
                         Row{&IID_IProvideClassInfo, S_OK}, Row{&IID_IVTSPEnumDevice, E_NOINTERFACE},
                         Row{&IID_IVTSPDevice, E_NOINTERFACE}}) {
    for (IUnknown* root : {static_cast<IUnknown*>(byProgId.get()), byClsid.get()}) {
      com_ptr<IUnknown> p;
      EXPECT_EQ(root->QueryInterface(*row.iid, p.put_void()), row.expected) << VtToUtf8(GuidText(*row.iid));
      // The pointer has to agree with the code: a refused query must leave it null, because
      // com_ptr would otherwise release something it never received.
      EXPECT_EQ(p != nullptr, row.expected == S_OK);
    }
  }
  ULONG revision = 0;
  EXPECT_EQ(byProgId->get_Revision(&revision), S_OK);
  EXPECT_EQ(revision, 100u);
}

// The sharing is checked three ways: both EnumDevices calls return the same pointer, that pointer
// has the root's identity, and a move made through one variable shows through the other.
TEST_F(RootTest, EveryClientSharesOneEnumeratorAndItsCursor) {
  vttest::PluginControl& plugin = AddPlugin("vtadcom_a");
  plugin.AddDevice(DeviceRecord(1));
  plugin.AddDevice(DeviceRecord(2));
  com_ptr<IVTSPEnumDevice> first, second;
  ASSERT_EQ(Root()->EnumDevices(first.put()), S_OK);
  ASSERT_EQ(Root()->EnumDevices(second.put()), S_OK);
  EXPECT_EQ(first.get(), second.get());

  // The enumerator is aggregated: its IUnknown is the root's.
  com_ptr<IUnknown> fromEnumerator, fromRoot;
  ASSERT_EQ(first->QueryInterface(IID_IUnknown, fromEnumerator.put_void()), S_OK);
  ASSERT_EQ(Root()->QueryInterface(IID_IUnknown, fromRoot.put_void()), S_OK);
  EXPECT_EQ(fromEnumerator.get(), fromRoot.get());

  com_ptr<IVTSPDevice> device;
  // With handles 1 and 2 listed, one Next through `first` leaves the cursor on the second device.
  // Current through `second` must then give the device with handle 2, which a cursor of its own
  // would not.
  ASSERT_EQ(first->Next(device.put()), S_OK);
  ASSERT_EQ(second->Current(device.put()), S_OK);
  EXPECT_EQ(InnerHandleOf(device.get()), 2u);

  ULONG count = 0;
  EXPECT_EQ(Root()->get_DeviceCount(&count), S_OK);
  EXPECT_EQ(count, 2u);
}

// Without an outer unknown the class must fail before discovery starts. The zero count of
// VTSP_Initialize shows that the plug-in present in the folder was not started for an enumerator
// that could not be used.
TEST_F(RootTest, TheEnumeratorExistsOnlyInsideTheRoot) {
  AddPlugin("vtadcom_a");
  com_ptr<IUnknown> alone;
  EXPECT_EQ(CoCreateInstance(CLSID_VTSPEnumDevice, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, alone.put_void()),
            E_FAIL);
  EXPECT_EQ(alone, nullptr);
  EXPECT_EQ((*plugins_[0])->CallCount("VTSP_Initialize"), 0u);
}

// A client object that aggregates the root: it answers IUnknown itself and every
// other interface through the root's inner unknown, releases the inner unknown
// when its own count reaches 0, and counts the calls it receives.
class Outer final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override {
    // Counted before the null check, so a query that fails still shows up in the tests that expect
    // no query at all.
    ++queries;
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualGUID(riid, IID_IUnknown)) {
      AddRef();
      *ppv = static_cast<IUnknown*>(this);
      return S_OK;
    }
    // An interface obtained this way counts on this object, not on the inner unknown, as COM
    // requires of an aggregated class. While `inner` is null, any interface other than IUnknown is
    // refused.
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override {
    ++calls;
    return ++refs;
  }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    ++calls;
    const ULONG left = --refs;
    // The pointer is cleared before the inner Release runs. If teardown takes and drops a
    // reference on this object, the count reaches 0 again, and the null pointer keeps the inner
    // unknown from being released a second time.
    if (left == 0 && inner) std::exchange(inner, nullptr)->Release();
    return left;
  }

  std::atomic<int> queries{0};
  std::atomic<int> calls{0};  // AddRef and Release
  // Starts at 1 for the test that declares the object. Release does not delete, so the object can
  // live on the stack and its fields can still be read after the count has reached 0.
  std::atomic<ULONG> refs{1};
  // An owned reference, kept as a raw pointer because CoCreateInstance writes it and Release gives
  // it back.
  IUnknown* inner = nullptr;
};

// Follows an aggregated root through its whole life: construction, identity, normal use and
// teardown. The counters of Outer matter most right after creation, before the test itself calls
// it.
TEST_F(RootTest, CanBeAggregatedWithoutItsOuterUnknownCalledDuringConstruction) {
  vttest::PluginControl& plugin = AddPlugin("vtadcom_a");
  plugin.AddDevice(DeviceRecord(1));
  plugin.FireDuring("VTSP_EnumDeviceInfo", {false, 0x1234, 1, 0, 0}, false);  // a report during construction
  Outer outer;
  // Asking for IID_IUnknown is required when an outer unknown is passed. The result goes straight
  // into `outer.inner`, so from here on Outer can forward queries to the root.
  ASSERT_EQ(CoCreateInstance(CLSID_VTServiceProvider, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  ASSERT_NE(outer.inner, nullptr);
  EXPECT_NE(outer.inner, static_cast<IUnknown*>(&outer));  // the inner unknown, not the outer
  // Both counters must still be 0 although a report came in while the root was being built: an
  // outer object may itself be half constructed at that time and must not be called back.
  EXPECT_EQ(outer.queries, 0);
  EXPECT_EQ(outer.calls, 0);
  EXPECT_EQ(plugin.CallCount("VTSP_Initialize"), 1u);

  // The outer answers the root's interfaces; their references are the outer's.
  com_ptr<IVTServiceProvider> root;
  ASSERT_EQ(outer.QueryInterface(IID_IVTServiceProvider, root.put_void()), S_OK);
  for (const IID* iid : {&IID_IDispatch, &IID_IProvideClassInfo}) {
    com_ptr<IUnknown> p;
    EXPECT_EQ(outer.QueryInterface(*iid, p.put_void()), S_OK) << VtToUtf8(GuidText(*iid));
  }
  // One reference is the test's own and one belongs to `root`. The pointers queried in the loop
  // have already been released, so a count of 3 or more would mean a leak.
  EXPECT_EQ(outer.refs, 2u);
  com_ptr<IUnknown> identity;
  ASSERT_EQ(root->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
  EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
  // The identity pointer is a counted reference on Outer. It has to go here, and again after the
  // enumerator check, or the count could not fall back to 1 below.
  identity = nullptr;

  // The root works: devices, the enumerator (whose identity is the outer's too), notifications.
  ULONG count = 0;
  EXPECT_EQ(root->get_DeviceCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  com_ptr<IVTSPEnumDevice> enumerator;
  ASSERT_EQ(root->EnumDevices(enumerator.put()), S_OK);
  ASSERT_EQ(enumerator->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
  EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
  identity = nullptr;
  com_ptr<RecordingSink> sink;
  ASSERT_EQ(vt::com::make(sink), S_OK);
  ULONG cookie = 0;
  ASSERT_EQ(root->Advise(sink.get(), &cookie), S_OK);
  plugin.Fire({false, 0x1234, 1, 7, 0}, true);
  EXPECT_EQ(sink->Calls().size(), 1u);
  EXPECT_EQ(root->UnAdvise(cookie), S_OK);

  // Release order: the client's interfaces first (the outer keeps the root), then
  // the outer, which lets go of the inner unknown: the plug-ins are shut down.
  enumerator = nullptr;
  root = nullptr;
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(plugin.CallCount("VTSP_Terminate"), 0u);
  // The test drops its own reference, taking the count from 1 to 0. That releases the inner
  // unknown, so shutdown must be complete when this call returns: the next lines read the result
  // without waiting.
  EXPECT_EQ(outer.Release(), 0u);
  EXPECT_EQ(outer.inner, nullptr);
  EXPECT_EQ(plugin.CallCount("VTSP_Terminate"), 1u);
  sink = nullptr;
  EXPECT_EQ(CanUnloadSoon(), S_OK);
}

// Aggregation hands back the inner unknown only: asked for any other interface
// with an outer unknown, each class of this folder refuses before it is created.
TEST_F(RootTest, AggregationAskingForAnotherInterfaceIsRefused) {
  vttest::PluginControl& plugin = AddPlugin("vtadcom_a");
  struct Row {
    const CLSID* clsid;
    const IID* iid;
  };
  for (const Row& row : {Row{&CLSID_VTServiceProvider, &IID_IVTServiceProvider},
                         Row{&CLSID_VTServiceProvider, &IID_IDispatch}, Row{&CLSID_VTSPEnumDevice, &IID_IVTSPEnumDevice},
                         Row{&CLSID_VTSPDevice, &IID_IVTSPDevice}}) {
    SCOPED_TRACE(VtToUtf8(GuidText(*row.clsid)) + " " + VtToUtf8(GuidText(*row.iid)));
    Outer outer;
    // The output starts out non-null on purpose, so the null check after the call proves that the
    // refusal clears it.
    void* p = reinterpret_cast<void*>(&outer);
    EXPECT_EQ(CoCreateInstance(*row.clsid, &outer, CLSCTX_INPROC_SERVER, *row.iid, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(outer.queries + outer.calls, 0);
  }
  EXPECT_EQ(plugin.CallCount("VTSP_Initialize"), 0u);

  // The enumerator aggregated by another object than the root asks it for the root
  // and fails with E_NOINTERFACE: it serves the root only.
  Outer outer;
  // This outer holds no root: its `inner` member stays null, so it answers a query for the root
  // with E_NOINTERFACE. Creation must pass that code on and leave this separate local pointer
  // null.
  IUnknown* inner = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_VTSPEnumDevice, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&inner)),
            E_NOINTERFACE);
  EXPECT_EQ(inner, nullptr);
  EXPECT_EQ(plugin.CallCount("VTSP_Initialize"), 0u);
  EXPECT_EQ(CanUnloadSoon(), S_OK);
}

TEST_F(RootTest, CreationFailsWithTheDiscoveryCode) {
  struct Scenario {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    HRESULT expected;
  };
  // The first two cases end in the same code, whether the folder is absent or has nothing in it.
  // The third holds a file with a plug-in's name and suffix whose content is no module, so it is
  // found but fails to load.
  const Scenario scenarios[] = {
      {"no plug-in folder", [](const fs::path& folder) { fs::remove_all(folder); }, E_HANDLE},
      {"an empty plug-in folder", [](const fs::path&) {}, E_HANDLE},
      {"no plug-in that loads",
       [](const fs::path& folder) { std::ofstream(folder / ("vtadcom_broken" + VtToUtf8(VT_MODULE_SUFFIX))) << "x"; },
       E_LOADLIB_FAIL},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    // Each case starts from a fresh, empty folder, since the fixture or an earlier case may have
    // left it missing or holding a broken file.
    fs::remove_all(root_ / "plugins");
    fs::create_directories(root_ / "plugins");
    s.prepare(root_ / "plugins");
    char code[16];
    // Builds the code as the log prints it, with eight lower-case hex digits: E_HANDLE becomes
    // 0x80070006. The text takes ten characters and a terminator, which fits the buffer.
    std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(s.expected));
    const std::string enumLine = std::string("CVTSPEnumDevice::FinalConstruct() InitializeEnumuration() : failed ") + code;
    const std::string rootLine = std::string("CVTServiceProvider::FinalConstruct() CoCreateInstance() : failed ") + code;
    // The log is not emptied between cases, and the first two expect identical lines. Only the
    // difference from these earlier counts shows that a case wrote its line exactly once.
    const int enumBefore = LogCount(enumLine), rootBefore = LogCount(rootLine);

    com_ptr<IVTServiceProvider> root;
    EXPECT_EQ(CreateRoot(root), s.expected);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(LogCount(enumLine) - enumBefore, 1);
    EXPECT_EQ(LogCount(rootLine) - rootBefore, 1);
    // A failed creation must leave no object behind that would keep the module loaded.
    EXPECT_EQ(CanUnloadSoon(), S_OK);
  }
}

TEST_F(RootTest, ASecondAdviseIsRefusedWithCookieZero) {
  vttest::PluginControl& plugin = AddPlugin("vtadcom_a");
  plugin.AddDevice(DeviceRecord(1));
  // The root is made with CreateRoot because Root() also registers the fixture's sink, which would
  // take the only place before `first` could.
  com_ptr<IVTServiceProvider> root;
  ASSERT_EQ(CreateRoot(root), S_OK);
  com_ptr<RecordingSink> first, second;
  ASSERT_EQ(vt::com::make(first), S_OK);
  ASSERT_EQ(vt::com::make(second), S_OK);

  ULONG cookie = 0xDEAD;
  ASSERT_EQ(root->Advise(first.get(), &cookie), S_OK);
  // The cookie is the low 32 bits of the sink's interface pointer. The cast to the interface comes
  // first because the object's own address need not equal the address of that base.
  EXPECT_EQ(cookie, static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(static_cast<IVTSPDeviceNotification*>(
                                           first.get()))));
  ULONG refused = 0xDEAD;
  // The refusal still returns S_OK. A client can tell it only by the cookie, which must be
  // overwritten with 0; the starting value shows that it really was written.
  EXPECT_EQ(root->Advise(second.get(), &refused), S_OK);
  EXPECT_EQ(refused, 0u);

  plugin.Fire({false, 1800, 1, 7, 0}, true);
  EXPECT_THAT(first->Calls(), ElementsAre(Notify(1800, 0x201, 7)));
  EXPECT_TRUE(second->Calls().empty());
}

// The sink's reference count shows whether the root holds it. AddRef returns 3 for the fixture's
// reference, the root's and the one just taken, and 2 once the root has let go. The Release after
// each probe restores the count.
TEST_F(RootTest, UnAdviseWithAnyCookieForgetsTheSink) {
  vttest::PluginControl& plugin = AddPlugin("vtadcom_a");
  plugin.AddDevice(DeviceRecord(1));
  Root();
  ULONG extra = 0;
  // The fixture's sink holds a reference of the root's.
  EXPECT_EQ(Sink().AddRef(), 3u);
  Sink().Release();
  EXPECT_EQ(Root()->UnAdvise(0x12345678), S_OK);  // never handed out
  EXPECT_EQ(Sink().AddRef(), 2u);
  Sink().Release();
  plugin.Fire({false, 1800, 1, 7, 0}, true);
  EXPECT_TRUE(Sink().Calls().empty());
  EXPECT_EQ(Root()->UnAdvise(0), S_OK);  // nothing registered: nothing happens

  // A sink can be registered again afterwards.
  ASSERT_EQ(Root()->Advise(sink_.get(), &extra), S_OK);
  EXPECT_NE(extra, 0u);
}

TEST_F(RootTest, ACookieIsNeverZeroEvenWhenTheAddressEndsInZeroBits) {
  AddPlugin("vtadcom_a");
  // Place a sink at an address whose low 32 bits are all zero.
  const std::size_t span = std::size_t{1} << 33;
  // Reserves 8 GiB of address space without access rights, so no memory is committed. A span of
  // that size is sure to contain a multiple of 4 GiB with room behind it.
  void* reserved = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(reserved, MAP_FAILED);
  // Rounds up to the next multiple of 4 GiB. For example, 0x7f1234567000 plus 0xffffffff is
  // 0x7f1334566fff, and clearing the low 32 bits gives 0x7f1300000000. The step is always less
  // than 4 GiB, so the result lies in the first half of the span.
  const auto base = (reinterpret_cast<std::uintptr_t>(reserved) + 0xFFFFFFFFu) & ~std::uintptr_t{0xFFFFFFFFu};
  void* page = reinterpret_cast<void*>(base);
  // Only the first 64 KiB at that address become usable, which is ample for one small object.
  ASSERT_EQ(mprotect(page, 1 << 16, PROT_READ | PROT_WRITE), 0);

  // A sink object of our own at that address: only its IUnknown part is used here.
  struct PlacedSink final : IVTSPDeviceNotification {
    // Refuses everything, so Advise can succeed only by working with the pointer it is given
    // rather than by querying it.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Only counts. The object sits in mapped memory and must not be deleted when the count falls.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceNotify(ULONG, ULONG, ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceNotifyString(ULONG, ULONG, BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceErrorNotify(ULONG, ULONG, ULONG) override { return S_OK; }
    ULONG refs = 1;
  };
  auto* sink = new (page) PlacedSink();
  // Confirms that the interface pointer, from which the cookie is made, has the zero low half too
  // and not just the page address.
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(static_cast<IVTSPDeviceNotification*>(sink)) & 0xFFFFFFFFu, 0u);

  com_ptr<IVTServiceProvider> root;
  ASSERT_EQ(CreateRoot(root), S_OK);
  ULONG cookie = 0;
  EXPECT_EQ(root->Advise(sink, &cookie), S_OK);
  // Plain truncation of this address would give 0, the value that tells a client it was refused,
  // so the root has to hand out something else here.
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(sink->refs, 2u);
  root = nullptr;  // the root lets the sink go
  EXPECT_EQ(sink->refs, 1u);
  // Placement new needs an explicit destructor call. The root must be gone by now, since its
  // Release on the sink would otherwise touch memory that is about to be unmapped.
  sink->~PlacedSink();
  munmap(reserved, span);
}

TEST_F(RootTest, AdviseWithoutACookieVariableIsRefused) {
  AddPlugin("vtadcom_a");
  com_ptr<RecordingSink> sink;
  ASSERT_EQ(vt::com::make(sink), S_OK);
  // Root() has registered the fixture's sink. Without this call the last Advise would find the
  // place taken and return cookie 0.
  EXPECT_EQ(Root()->UnAdvise(0), S_OK);
  EXPECT_EQ(Root()->Advise(sink.get(), nullptr), E_POINTER);
  EXPECT_EQ(LogCount("CVTServiceProvider::Advise() : E_POINTER"), 1);
  // Nothing was registered: a proper Advise succeeds.
  ULONG cookie = 0;
  EXPECT_EQ(Root()->Advise(sink.get(), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
}

// The sink answers E_FAIL to the first report and must still receive the second, so a failing
// client neither loses its registration nor blocks later reports.
TEST_F(RootTest, SinkFailuresAreIgnored) {
  vttest::PluginControl& plugin = AddPlugin("vtadcom_a");
  plugin.AddDevice(DeviceRecord(1));
  Root();
  Sink().SetAnswer(E_FAIL);
  plugin.Fire({false, 1800, 1, 7, 0}, true);
  plugin.Fire({true, 0x8000ABCD, 1, 8, 0}, true);
  EXPECT_THAT(Sink().Calls(), ElementsAre(Notify(1800, 0x201, 7), Error(0x8000ABCD, 0x201, 8)));
}

// ---- the refresh before a device-information notification ------------------------------------

class RefreshTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    plugin_ = &AddPlugin("vtadcom_a");
    plugin_->AddDevice(DeviceRecord(1, VTSP_SUPPORT_RECORDER_CONFIGURATION));
    Root();
    // Writes the sink's calls into the same event list as the fake function objects. The tests can
    // then compare one list to see whether a refresh came before or after the client was told.
    Sink().SetHook([this](const RecordingSink::Call& c) { fake_->Note("sink " + std::to_string(c.code)); });
    fake_->Reset();
  }
  // Returns just the events caused by one device-information report about handle 1. They are read
  // as soon as Fire returns, so the tests rely on the delivery being finished by then.
  std::vector<std::string> Raise(ULONG param) {
    fake_->Reset();
    plugin_->Fire({false, 1729, 1, param, 0}, true);
    return fake_->Events();
  }
  static std::string Queried(const IID& iid) { return "QueryVDIInterface " + VtToUtf8(GuidText(iid)); }
  vttest::PluginControl* plugin_ = nullptr;
};

// In 0x00010301 the high word 1 asks for a refresh and the low word 0x0301 names the object: the
// hub is queried for it, the object is refreshed, and then the sink is called. The low word 0x0100
// means the hub itself, so no query comes first.
TEST_F(RefreshTest, TheNamedObjectIsRefreshedBeforeTheSinkIsCalled) {
  EXPECT_THAT(Raise(0x00010301), ElementsAre(Queried(IID_IVTSPBasicGeneralSetting),
                                             "Refresh IVTSPBasicGeneralSetting", "sink 1729"));
  EXPECT_THAT(Raise(0x00010100), ElementsAre("Refresh hub", "sink 1729"));
  EXPECT_THAT(Sink().Calls(), ElementsAre(Notify(1729, 0x201, 0x00010301), Notify(1729, 0x201, 0x00010100)));
}

TEST_F(RefreshTest, OnlyHighWordOneWithBitsEightToFifteenRefreshes) {
  // The first two values have no bits set from 8 to 15. The next three have the high words 2, 0
  // and 0x0101 instead of 1. The last has the right shape, but 0x030D names no object.
  for (ULONG param : {0x00010001u, 0x000100FFu, 0x00020301u, 0x00000301u, 0x01010301u, 0x0001030Du}) {
    SCOPED_TRACE(param);
    EXPECT_THAT(Raise(param), ElementsAre("sink 1729"));
  }
  // Other codes never refresh.
  fake_->Reset();
  plugin_->Fire({false, 1800, 1, 0x00010301, 0}, true);
  EXPECT_THAT(fake_->Events(), ElementsAre("sink 1800"));
}

TEST_F(RefreshTest, EveryCodeOfTheTableAsksTheHubForItsObject) {
  struct Row {
    ULONG code;
    const IID* iid;
  };
  const Row rows[] = {
      {0x201, &IID_IVTSPGeneralMenuInfo},       {0x202, &IID_IVTSPAlarmPlaybackInfo},
      {0x203, &IID_IVTSPVoiceGuidanceInfo},     {0x204, &IID_IVTSPVoicePlaybackInfo},
      {0x205, &IID_IVTSPVoiceRecordInfo},       {0x206, &IID_IVTSPVoiceDispInfo},
      {0x207, &IID_IVTSPTimerRecordingInfo},    {0x208, &IID_IVTSPMusicPlaybackInfo},
      {0x209, &IID_IVTSPMusicDispPlayInfo},     {0x20A, &IID_IVTSPCommentTableInfo},
      {0x20B, &IID_IVTSPFolderTableInfo},       {0x20C, &IID_IVTSPJobDatabaseInfo},
      {0x20D, &IID_IVTSPAuthorIDTable},         {0x20E, &IID_IVTSPWorktypeIDTable},
      {0x20F, &IID_IVTSPOptionItemIDTable},     {0x210, &IID_IVTSPPlaybackSceneSetting},
      {0x211, &IID_IVTSPRecordingSceneSetting}, {0x301, &IID_IVTSPBasicGeneralSetting},
      {0x302, &IID_IVTSPBasicPlaybackSetting},  {0x303, &IID_IVTSPBasicRecordingSetting},
      {0x304, &IID_IVTSPBasicDisplaySetting},   {0x305, &IID_IVTSPAdvancedGeneralSetting},
      {0x306, &IID_IVTSPSecuritySetting},       {0x307, &IID_IVTSPDictationSetting},
      {0x308, &IID_IVTSPWorktypeList},          {0x309, &IID_IVTSPAuthorProfileList},
      {0x30A, &IID_IVTSPFolderPropertyList},    {0x30B, &IID_IVTSPFunctionButtonSetting},
      {0x30C, &IID_IVTSPFootPedalSetting},      {0x30E, &IID_IVTSPAdvancedDisplaySetting},
      {0x501, &IID_IVTSPFunctionCustomizeInfo}, {0x502, &IID_IVTSPCustomizeButtonInfo},
      {0x503, &IID_IVTSPFootPedalOperation},    {0x504, &IID_IVTSPOptionItemNameTable},
      {0x505, &IID_IVTSPGreetingMessageTable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    // For code 0x201 the parameter is 0x00010201.
    const std::vector<std::string> events = Raise(0x00010000 | row.code);
    // A fatal check, because front() and back() must not be used on an empty list. What happens
    // between the query and the sink call is left open here.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), Queried(*row.iid));
    EXPECT_EQ(events.back(), "sink 1729");
  }
  // These are the gap at 0x30D and values next to the ends of the ranges: 0x200 and 0x212 around
  // 0x201 to 0x211, 0x300 and 0x30F around 0x301 to 0x30E, and 0x506 after 0x505. The client is
  // told, but nothing is queried.
  for (ULONG code : {0x30Du, 0x200u, 0x212u, 0x300u, 0x30Fu, 0x506u, 0x1FFu}) {
    SCOPED_TRACE(code);
    EXPECT_THAT(Raise(0x00010000 | code), ElementsAre("sink 1729"));
  }
}

// Covers a failure at two stages: no device for the identifier, then a device that lacks the
// needed function object. The first report is raised on the root directly, because a plug-in's
// report with an unknown handle would arrive with identifier 0.
TEST_F(RefreshTest, AFailedRefreshNeverStopsTheNotification) {
  // An identifier that does not exist.
  ASSERT_EQ(Root()->RaiseDeviceNotify(1729, 0x999, 0x00010301), S_OK);
  EXPECT_EQ(LogCount("CVTServiceProvider::RefreshVdiData() GetDevice() : failed"), 1);
  // A device without recorder configuration.
  plugin_->ArriveDevice(DeviceRecord(2), 0, 0, true);
  // The arrival has just put its own sink event into the list, which would spoil the exact
  // comparison below.
  fake_->Reset();
  plugin_->Fire({false, 1729, 2, 0x00010301, 0}, true);
  EXPECT_EQ(LogCount("CVTServiceProvider::RefreshVdiData() QueryFunctionInterface() : failed 0x80004002"), 1);
  EXPECT_THAT(fake_->Events(), ElementsAre("sink 1729"));
  EXPECT_THAT(Sink().Calls(), ElementsAre(Notify(1729, 0x999, 0x00010301), Notify(1725, 0x202, 0),
                                          Notify(1729, 0x202, 0x00010301)));
}

// ---- final release ----------------------------------------------------------------------------

TEST_F(RootTest, FinalReleaseLetsTheSinkGoAndTerminatesEveryPlugIn) {
  vttest::PluginControl& a = AddPlugin("vtadcom_a");
  vttest::PluginControl& b = AddPlugin("vtadcom_b");
  a.AddDevice(DeviceRecord(1, 0x1F));
  b.AddDevice(DeviceRecord(2));
  Root();
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  // The test takes over the fixture's reference, leaving two holders: this variable and the root.
  // The probe therefore returns 3 now and must return 2 after the release.
  com_ptr<RecordingSink> sink = sink_;
  sink_ = nullptr;
  EXPECT_EQ(sink->AddRef(), 3u);  // ours and the root's
  sink->Release();

  ReleaseRoot();
  EXPECT_EQ(sink->AddRef(), 2u);
  sink->Release();
  EXPECT_EQ(a.CallCount("VTSP_Terminate"), 1u);
  EXPECT_EQ(b.CallCount("VTSP_Terminate"), 1u);
  EXPECT_FALSE(a.IsInitialized());
  // No client holds a device in this test, so the function objects must go together with the root.
  // A held device would keep its own alive.
  for (const FunctionClassRow& row : kFunctionClasses) EXPECT_EQ(fake_->Live(row.name), 0) << row.name;
  EXPECT_EQ(CanUnloadSoon(), S_OK);
}

}  // namespace
}  // namespace vtcore
