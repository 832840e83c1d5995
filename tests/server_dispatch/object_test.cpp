// The COM object base: QueryInterface from the interface list, aggregation, creation
// helpers, the module lock count, the hooks, the smart pointer and the exception guard.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/holders.h"
#include "tests/server_dispatch/test_objects.h"

namespace vt_test {
namespace {

using vt::com::com_ptr;
using vt::com::iid_of;

// Every test must start and end with no module locks. Locals of a test body are destroyed before
// TearDown runs, so an object still counted there was leaked by that very test, and the ASSERT in
// SetUp keeps the next one from running on a wrong count.
class ObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(vt::com::ModuleLockCount(), 0); }
  void TearDown() override { EXPECT_EQ(vt::com::ModuleLockCount(), 0); }
};

// The count an object holds: AddRef's answer less the reference it adds.
template <class T>
ULONG RefCount(T* p) {
  // The result is what Release returns once the extra reference is gone: with 4 references held,
  // AddRef makes 5 and Release answers 4. The caller must hold a reference of its own, or this
  // Release would destroy the object.
  p->AddRef();
  return p->Release();
}

TEST_F(ObjectTest, QueryInterfaceFindsEveryInterfaceOfTheList) {
  com_ptr<CTest> test;
  ASSERT_EQ(vt::com::make(test), S_OK);
  com_ptr<IUnknown> identity = test.try_as<IUnknown>();
  ASSERT_TRUE(identity);

  // Besides the two listed interfaces, the list covers the bases of IVTTest and the interfaces
  // that CTest never names itself.
  const IID* found[] = {&iid_of<IVTTest>, &iid_of<IVTTestBase>, &iid_of<IVTTestExtra>, &iid_of<IDispatch>,
                        &iid_of<IProvideClassInfo>, &iid_of<IUnknown>};
  for (const IID* iid : found) {
    SCOPED_TRACE(GuidText(*iid));
    // An IUnknown pointer can hold each of these interfaces, because they all derive from IUnknown
    // and so begin with its three methods.
    com_ptr<IUnknown> p;
    ASSERT_EQ(test->QueryInterface(*iid, p.put_void()), S_OK);
    // every interface leads back to the same identity
    com_ptr<IUnknown> back;
    ASSERT_EQ(p->QueryInterface(iid_of<IUnknown>, back.put_void()), S_OK);
    EXPECT_EQ(back.get(), identity.get());
  }
  // IDispatch is the default interface (the first of the list)
  com_ptr<IDispatch> disp = test.try_as<IDispatch>();
  com_ptr<IVTTest> def = test.try_as<IVTTest>();
  // IVTTest reaches IDispatch through IVTTestBase, so the cast stays on one chain of bases and
  // must give the very pointer QueryInterface returned.
  EXPECT_EQ(static_cast<IDispatch*>(def.get()), disp.get());

  // The out pointer starts as a non-null dummy, so the null check below proves that the failing
  // call cleared it.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(test->QueryInterface(iid_of<IVTTestPeer>, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(test->QueryInterface(iid_of<IVTTest>, nullptr), E_POINTER);
  // The pointers p and back of the loop were released on each pass, and the two failed queries
  // must not have added a reference.
  EXPECT_EQ(RefCount(test.get()), 4u);  // test, identity, disp, def
  identity = nullptr;
  disp = nullptr;
  def = nullptr;
  EXPECT_EQ(RefCount(test.get()), 1u);
}

TEST_F(ObjectTest, ReleaseDestroysTheObjectAndItsLock) {
  IVTTest* raw = nullptr;
  // A raw pointer is used here so that the test sees the answer of the last Release. Creation
  // hands out one reference, so the counts run 2, 1, 0, and raw must not be used after the 0.
  ASSERT_EQ(vt::com::create_instance<CTest>(nullptr, iid_of<IVTTest>, reinterpret_cast<void**>(&raw)), S_OK);
  EXPECT_EQ(vt::com::ModuleLockCount(), 1);
  EXPECT_EQ(raw->AddRef(), 2u);
  EXPECT_EQ(raw->Release(), 1u);
  EXPECT_EQ(raw->Release(), 0u);
  EXPECT_EQ(vt::com::ModuleLockCount(), 0);
}

TEST_F(ObjectTest, CreateInstanceChecksItsArguments) {
  EXPECT_EQ(vt::com::create_instance<CTest>(nullptr, iid_of<IVTTest>, nullptr), E_POINTER);
  void* p = reinterpret_cast<void*>(1);
  // CTest does not implement IVTTestPeer, so the object is built first and the query on it fails;
  // the lock count below shows that it was destroyed again.
  EXPECT_EQ(vt::com::create_instance<CTest>(nullptr, iid_of<IVTTestPeer>, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(vt::com::ModuleLockCount(), 0);  // the object it made is gone again
}

TEST_F(ObjectTest, AggregationSharesOneReferenceCount) {
  com_ptr<COuter> outer;
  ASSERT_EQ(vt::com::make(outer), S_OK);
  // COuter creates its CTest in FinalConstruct, and each of the two objects holds a module lock of
  // its own.
  EXPECT_EQ(vt::com::ModuleLockCount(), 2);  // outer and inner
  com_ptr<IUnknown> identity = outer.try_as<IUnknown>();

  // the outer object answers for the inner object's interfaces
  com_ptr<IVTTest> test = outer.try_as<IVTTest>();
  ASSERT_TRUE(test);
  com_ptr<IVTTestBase> base = outer.try_as<IVTTestBase>();
  ASSERT_TRUE(base);
  ULONG count = 0;
  EXPECT_EQ(base->get_Count(&count), S_OK);
  // 7 is the value CTest::get_Count writes, so the call arrived at the inner object.
  EXPECT_EQ(count, 7u);

  // a reference through the inner object's interface counts on the outer object
  const ULONG before = RefCount(outer.get());
  test->AddRef();
  EXPECT_EQ(RefCount(outer.get()), before + 1);
  test->Release();
  EXPECT_EQ(RefCount(outer.get()), before);

  // the inner object's QueryInterface is the outer object's: identity and the outer's interfaces
  com_ptr<IUnknown> back;
  ASSERT_EQ(test->QueryInterface(iid_of<IUnknown>, back.put_void()), S_OK);
  EXPECT_EQ(back.get(), identity.get());
  com_ptr<IVTTestExtra> extra;
  ASSERT_EQ(test->QueryInterface(iid_of<IVTTestExtra>, extra.put_void()), S_OK);
  vt::unique_bstr tag;
  EXPECT_EQ(extra->get_Tag(tag.put()), S_OK);
  // CTest implements IVTTestExtra too and would answer "test". Getting "outer" shows that the
  // outer object's own list is asked before its fallback to the inner object.
  EXPECT_EQ(Narrow(tag.get()), "outer");

  // the inner unknown the outer object holds is the non-delegating one
  EXPECT_NE(outer->inner.get(), identity.get());
  // Only the outer object's member holds this unknown. The references in test and base went to the
  // outer object, so they do not show up here.
  EXPECT_EQ(RefCount(outer->inner.get()), 1u);

  test = nullptr;
  base = nullptr;
  back = nullptr;
  extra = nullptr;
  identity = nullptr;
  // The pointers are cleared by hand so that the lock count can be checked inside the test; had
  // one reference been lost, both objects would still hold their locks.
  outer = nullptr;
  EXPECT_EQ(vt::com::ModuleLockCount(), 0);
}

TEST_F(ObjectTest, AggregationAsksForIUnknownOnly) {
  com_ptr<COuter> outer;
  ASSERT_EQ(vt::com::make(outer), S_OK);
  // The temporary com_ptr gives its reference back at the end of this statement. The raw pointer
  // stays valid only because outer keeps the object alive.
  IUnknown* controlling = outer.try_as<IUnknown>().get();
  void* p = reinterpret_cast<void*>(1);
  // An outer object needs the non-delegating unknown to control the inner object's lifetime, so
  // any other interface is refused when a controlling unknown is given. The count of 2 below is
  // the outer object with its own CTest and nothing more.
  EXPECT_EQ(vt::com::create_instance<CTest>(controlling, iid_of<IVTTest>, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(vt::com::ModuleLockCount(), 2);
}

TEST_F(ObjectTest, AggregateOnlyCreation) {
  void* p = reinterpret_cast<void*>(1);
  // Without a controlling unknown the creation is refused, yet the out pointer is still cleared. A
  // null out pointer gives E_POINTER even though the outer object is missing as well.
  EXPECT_EQ(vt::com::create_aggregate_only<CInnerOnly>(nullptr, iid_of<IUnknown>, &p), E_FAIL);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(vt::com::create_aggregate_only<CInnerOnly>(nullptr, iid_of<IUnknown>, nullptr), E_POINTER);
  EXPECT_EQ(vt::com::ModuleLockCount(), 0);

  com_ptr<COuter> outer;
  ASSERT_EQ(vt::com::make(outer), S_OK);
  com_ptr<IUnknown> inner;
  ASSERT_EQ(vt::com::create_aggregate_only<CInnerOnly>(outer.try_as<IUnknown>().get(), iid_of<IUnknown>,
                                                       inner.put_void()),
            S_OK);
  com_ptr<IVTTestPeer> peer;
  // The query goes to the non-delegating unknown, which answers from CInnerOnly's own list. The
  // outer object could not help, since neither COuter nor its CTest has IVTTestPeer. Locals are
  // destroyed in reverse order, so peer and inner go before outer.
  ASSERT_EQ(inner->QueryInterface(iid_of<IVTTestPeer>, peer.put_void()), S_OK);
  ULONG v = 0;
  EXPECT_EQ(peer->Ping(&v), S_OK);
  EXPECT_EQ(v, 1u);
}

TEST_F(ObjectTest, FailedCreationLeavesNothingBehind) {
  // An object whose FinalConstruct fails was fully constructed, so FinalRelease is expected once.
  // When the constructor throws there was never an object, so FinalRelease must not run and 0 is
  // expected.
  CFailing::final_releases = 0;
  struct Case {
    CFailing::mode mode;
    HRESULT expected;
    int final_releases;
  } cases[] = {
      {CFailing::mode::final_construct, E_ACCESSDENIED, 1},
      {CFailing::mode::bad_alloc, E_OUTOFMEMORY, 0},
      {CFailing::mode::runtime_error, E_FAIL, 0},
  };
  for (const Case& tc : cases) {
    // The counter is static and make at the end of the previous pass also tries to build a
    // CFailing, so it starts again from 0 for each case.
    CFailing::final_releases = 0;
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(vt::com::create_instance<CFailing>(nullptr, iid_of<IUnknown>, &p, tc.mode), tc.expected);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CFailing::final_releases, tc.final_releases);
    EXPECT_EQ(vt::com::ModuleLockCount(), 0);
    com_ptr<CFailing> made;
    EXPECT_EQ(vt::com::make(made, tc.mode), tc.expected);
    EXPECT_FALSE(made);
  }
}

TEST_F(ObjectTest, LockCountFollowsObjectsAndLocks) {
  com_ptr<CPeer> a, b;
  ASSERT_EQ(vt::com::make(a), S_OK);
  ASSERT_EQ(vt::com::make(b), S_OK);
  EXPECT_EQ(vt::com::ModuleLockCount(), 2);
  // An explicit lock goes into the same count as the objects: 2 objects and 1 lock make 3,
  // releasing a leaves 2, and releasing b leaves the lock alone.
  vt::com::ModuleLock();
  a = nullptr;
  EXPECT_EQ(vt::com::ModuleLockCount(), 2);
  b = nullptr;
  EXPECT_EQ(vt::com::ModuleLockCount(), 1);
  vt::com::ModuleUnlock();
}

TEST_F(ObjectTest, ComPtrHoldsOneReference) {
  com_ptr<CPeer> peer;
  ASSERT_EQ(vt::com::make(peer), S_OK);
  EXPECT_EQ(RefCount(peer.get()), 1u);
  {
    com_ptr<CPeer> copy = peer;
    EXPECT_EQ(RefCount(peer.get()), 2u);
    // A move hands the reference over without touching the count, so it stays at 2 and the source
    // is left empty.
    com_ptr<CPeer> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(RefCount(peer.get()), 2u);
    com_ptr<IVTTestPeer> as_interface = peer.try_as<IVTTestPeer>();
    EXPECT_EQ(RefCount(peer.get()), 3u);
    // A failed query yields an empty pointer and leaves the count as it was.
    EXPECT_FALSE(peer.try_as<IVTTest>());
    IVTTestPeer* out = nullptr;
    EXPECT_EQ(as_interface.copy_to(&out), S_OK);
    EXPECT_EQ(RefCount(peer.get()), 4u);
    // copy_to gave out a reference that no smart pointer owns, so it has to be released by hand;
    // this brings the count from 4 back to 3.
    out->Release();
    IDispatch* disp = nullptr;
    EXPECT_EQ(peer.copy_to(&disp), S_OK);  // through QueryInterface
    disp->Release();
    // detach gives up the reference without releasing it and adopt takes it without adding one.
    // The three left are peer, moved and adopted.
    com_ptr<IVTTestPeer> adopted = vt::com::adopt(as_interface.detach());
    EXPECT_EQ(RefCount(peer.get()), 3u);
  }
  EXPECT_EQ(RefCount(peer.get()), 1u);
}

TEST(Guard, ExceptionsBecomeResultCodes) {
  EXPECT_EQ(vt::com::guarded([] { return S_FALSE; }), S_FALSE);
  // The lambda only throws, so without the written return type it would be deduced as void.
  EXPECT_EQ(vt::com::guarded([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  EXPECT_EQ(vt::com::guarded([]() -> HRESULT { throw std::runtime_error("x"); }), E_FAIL);
  // An int is not a std::exception, so the guard has to catch everything, not just the standard
  // types.
  EXPECT_EQ(vt::com::guarded([]() -> HRESULT { throw 42; }), E_FAIL);
}

TEST(Traits, GeneratedInterfacesKnowTheirIidsAndBases) {
  static_assert(std::is_same_v<vt::com::interface_traits<IVTTest>::base, IVTTestBase>);
  static_assert(std::is_same_v<vt::com::interface_traits<IVTTestBase>::base, IDispatch>);
  static_assert(vt::com::derives_from_dispatch<IVTTest>());
  static_assert(std::is_same_v<vt::idl::VTTestOuter::source_interface, IVTTestPeer>);
  static_assert(vt::idl::VTTest::aggregatable && !vt::idl::VTTest::hidden);
  EXPECT_TRUE(vt::com::same_guid(iid_of<IVTTest>, IID_IVTTest));
  EXPECT_TRUE(vt::com::same_guid(vt::idl::VTTest::clsid, CLSID_VTTest));
  EXPECT_TRUE(vt::com::same_guid(iid_of<IUnknown>, IID_IUnknown));
  EXPECT_TRUE(vt::com::same_guid(iid_of<IDispatch>, IID_IDispatch));
  EXPECT_TRUE(vt::com::same_guid(iid_of<IProvideClassInfo>, IID_IProvideClassInfo));
  EXPECT_TRUE(vt::com::same_guid(iid_of<IClassFactory>, IID_IClassFactory));
  EXPECT_EQ(GuidText(IID_IVTTest), "{E9771449-467A-44E4-9F96-C16EF6595E1F}");
  EXPECT_EQ(GuidText(LIBID_vttest), "{B4CBB32A-B5CD-4EFC-92E8-A2AAEE6504ED}");
  // Two different IIDs must compare unequal, or the checks above would pass with a comparison that
  // is always true.
  EXPECT_FALSE(vt::com::same_guid(IID_IVTTest, IID_IVTTestBase));
}

}  // namespace
}  // namespace vt_test
