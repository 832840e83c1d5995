// The owning holders of platform/holders.h: each frees what it holds exactly once,
// moves hand ownership over, put() and reset() free the old value first, detach()
// gives it up. An interface in a VARIANT counts its releases, so a missed or a
// second clear shows as a wrong count; under AddressSanitizer a double free of a
// BSTR or SAFEARRAY fails the run.
#include "platform/holders.h"

#include <gtest/gtest.h>

#include <thread>
#include <type_traits>
#include <utility>

#include "tests/platform_oleauto/ole_fakes.h"

namespace {

using oletest::CountedObject;
using oletest::Text;

VARIANT UnknownVariant(CountedObject* object) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = object;
  object->AddRef();
  return v;
}

// A literal is not adopted as a BSTR (it would be freed): only copy_of takes one.
static_assert(!std::is_constructible_v<vt::unique_bstr, decltype(W("text"))>);
static_assert(std::is_constructible_v<vt::unique_bstr, BSTR>);

TEST(UniqueBstr, CopyOfKeepsEmbeddedZerosAndNullStaysNull) {
  const WCHAR chars[] = {u'a', 0, u'b'};
  vt::unique_bstr text = vt::unique_bstr::copy_of(VtStringView(chars, 3));
  ASSERT_TRUE(text);
  EXPECT_EQ(text.length(), 3u);
  EXPECT_EQ(text.view(), VtStringView(chars, 3));
  vt::unique_bstr none = vt::unique_bstr::copy_of(static_cast<const OLECHAR*>(nullptr));
  EXPECT_FALSE(none);
  EXPECT_EQ(none.length(), 0u);
  EXPECT_TRUE(none.view().empty());
}

TEST(UniqueBstr, MoveTransfersOwnershipAndFreesTheTargetsOldText) {
  vt::unique_bstr a = vt::unique_bstr::copy_of(W("first"));
  vt::unique_bstr b = vt::unique_bstr::copy_of(W("second"));
  const BSTR held = a.get();
  b = std::move(a);  // "second" is freed here
  EXPECT_EQ(b.get(), held);
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): the moved-from holder is empty by contract
  vt::unique_bstr c(std::move(b));
  EXPECT_EQ(c.get(), held);
  EXPECT_FALSE(b);  // NOLINT(bugprone-use-after-move)
  vt::unique_bstr& same = c;
  c = std::move(same);  // self-move keeps the text
  EXPECT_EQ(Text(c.get()), "first");
}

TEST(UniqueBstr, PutResetAttachAndDetach) {
  vt::unique_bstr text = vt::unique_bstr::copy_of(W("old"));
  BSTR* slot = text.put();  // "old" freed, the slot is empty for the callee
  EXPECT_EQ(*slot, nullptr);
  *slot = SysAllocString(W("filled"));
  EXPECT_EQ(Text(text.get()), "filled");

  const BSTR given = text.detach();
  EXPECT_FALSE(text);
  vt::unique_bstr other(given);  // adopted again, freed once by `other`
  EXPECT_EQ(Text(other.get()), "filled");

  other.reset(other.get());  // resetting to the held text does not free it
  EXPECT_EQ(Text(other.get()), "filled");
  other.attach(SysAllocString(W("next")));
  EXPECT_EQ(Text(other.get()), "next");
  other.reset();
  EXPECT_FALSE(other);
}

TEST(UniqueVariant, ClearsOnceOnDestructionAndPut) {
  CountedObject object;
  {
    vt::unique_variant v(UnknownVariant(&object));
    EXPECT_EQ(object.refs, 2u);
    VARIANT* out = v.put();  // cleared for the callee
    EXPECT_EQ(out->vt, VT_EMPTY);
    EXPECT_EQ(object.refs, 1u);
    *out = UnknownVariant(&object);
  }
  EXPECT_EQ(object.refs, 1u);
}

TEST(UniqueVariant, MoveTransfersTheValueAndLeavesTheSourceEmpty) {
  CountedObject first;
  CountedObject second;
  vt::unique_variant a(UnknownVariant(&first));
  vt::unique_variant b(UnknownVariant(&second));
  b = std::move(a);
  EXPECT_EQ(second.refs, 1u);  // b's old value cleared
  EXPECT_EQ(first.refs, 2u);   // moved, not copied
  EXPECT_EQ(a.vt, VT_EMPTY);   // NOLINT(bugprone-use-after-move)
  vt::unique_variant c(std::move(b));
  EXPECT_EQ(c.punkVal, static_cast<IUnknown*>(&first));
  EXPECT_EQ(b.vt, VT_EMPTY);  // NOLINT(bugprone-use-after-move)
  vt::unique_variant& same = c;
  c = std::move(same);
  EXPECT_EQ(first.refs, 2u);
  c.reset();
  EXPECT_EQ(first.refs, 1u);
}

TEST(UniqueVariant, DetachGivesUpAttachAdoptsAndCopyFromIsDeep) {
  vt::unique_variant text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(W("value"));

  vt::unique_variant copy;
  ASSERT_EQ(vt::unique_variant::copy_from(text, &copy), S_OK);
  EXPECT_NE(copy.bstrVal, text.bstrVal);
  EXPECT_EQ(Text(copy.bstrVal), "value");

  const VARIANT given = text.detach();
  EXPECT_EQ(text.vt, VT_EMPTY);
  vt::unique_variant other;
  other.attach(given);
  EXPECT_EQ(Text(other.bstrVal), "value");
}

TEST(UniqueVariant, ResetReportsALockedArray) {
  vt::unique_variant v;
  SAFEARRAY* const array = SafeArrayCreateVector(VT_I4, 0, 2);
  ASSERT_NE(array, nullptr);
  v.vt = VT_ARRAY | VT_I4;
  v.parray = array;
  ASSERT_EQ(SafeArrayLock(array), S_OK);
  EXPECT_EQ(v.reset(), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnlock(array), S_OK);
  // The array survives; whether the VARIANT still refers to it differs between
  // implementations (this platform keeps it, Windows' oleaut32 may empty it).
  if (v.vt == (VT_ARRAY | VT_I4)) {
    EXPECT_EQ(v.reset(), S_OK);
  } else {
    EXPECT_EQ(vt::unique_safearray(array).reset(), S_OK);
  }
  EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(UniqueSafearray, DestroysItsElementsOnceAndMoves) {
  CountedObject object;
  {
    vt::unique_safearray array(SafeArrayCreateVector(VT_UNKNOWN, 0, 1));
    ASSERT_TRUE(array);
    LONG index = 0;
    ASSERT_EQ(SafeArrayPutElement(array.get(), &index, static_cast<IUnknown*>(&object)), S_OK);
    EXPECT_EQ(object.refs, 2u);
    vt::unique_safearray moved(std::move(array));
    EXPECT_FALSE(array);  // NOLINT(bugprone-use-after-move)
    vt::unique_safearray target(SafeArrayCreateVector(VT_I4, 0, 1));
    target = std::move(moved);  // the I4 array is destroyed here
    EXPECT_EQ(object.refs, 2u);
  }
  EXPECT_EQ(object.refs, 1u);
}

TEST(UniqueSafearray, PutDetachAndALockedReset) {
  vt::unique_safearray array(SafeArrayCreateVector(VT_UI1, 0, 4));
  SAFEARRAY** slot = array.put();
  EXPECT_EQ(*slot, nullptr);
  *slot = SafeArrayCreateVector(VT_UI1, 0, 8);

  SAFEARRAY* given = array.detach();
  EXPECT_FALSE(array);
  ASSERT_EQ(SafeArrayLock(given), S_OK);
  array.attach(given);
  // A locked array cannot be destroyed; the holder lets go of it and reports why,
  // so the caller that locked it still owns it.
  EXPECT_EQ(array.reset(), DISP_E_ARRAYISLOCKED);
  EXPECT_FALSE(array);
  ASSERT_EQ(SafeArrayUnlock(given), S_OK);
  EXPECT_EQ(vt::unique_safearray(given).reset(), S_OK);
}

TEST(SectionLock, HoldsTheSectionForItsScopeAndNullIsNothing) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  auto tryFromAnotherThread = [&] {
    bool entered = false;
    std::thread([&] {
      entered = TryEnterCriticalSection(&section) != FALSE;
      if (entered) LeaveCriticalSection(&section);
    }).join();
    return entered;
  };
  {
    vt::section_lock lock(&section);
    EXPECT_FALSE(tryFromAnotherThread());
  }
  EXPECT_TRUE(tryFromAnotherThread());
  { vt::section_lock none(nullptr); }
  DeleteCriticalSection(&section);
}

}  // namespace
