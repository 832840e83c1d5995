// SAFEARRAY: shape and element types, bounds checks, the lock count, the copy
// rules of BSTR, VARIANT and interface elements, copies and destruction.
#include <gtest/gtest.h>

#include "ole_fakes.h"

using namespace oletest;

namespace {

// Pairs an element type with the byte size SafeArrayGetElemsize must report for it.
struct ElementType {
  VARTYPE vt;
  UINT size;
};

// Pointer-sized types and VARIANT are measured with sizeof, so the table holds for 32-bit and
// 64-bit builds.
const ElementType kTypes[] = {
    {VT_UI1, 1},  {VT_UI2, 2},  {VT_I2, 2},  {VT_I4, 4},
    {VT_UI4, 4},  {VT_BSTR, sizeof(BSTR)},  {VT_VARIANT, sizeof(VARIANT)},
    {VT_UNKNOWN, sizeof(void*)}, {VT_DISPATCH, sizeof(void*)},
};

}  // namespace

TEST(SafeArray, ShapeOfEveryElementType) {
  for (const ElementType& t : kTypes) {
    SCOPED_TRACE(t.vt);
    // The bound is {count, lower bound}: two elements from index 1, so the upper bound is 1 + 2 -
    // 1 = 2.
    SAFEARRAYBOUND bound = {2, 1};
    ScopedArray a(SafeArrayCreate(t.vt, 1, &bound));
    ASSERT_NE(a.get(), nullptr);
    EXPECT_EQ(SafeArrayGetDim(a.get()), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(a.get()), t.size);
    // -9 is neither of the expected bounds, so a call that returns S_OK without storing a result
    // still fails the test.
    LONG lower = -9, upper = -9;
    EXPECT_EQ(SafeArrayGetLBound(a.get(), 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a.get(), 1, &upper), S_OK);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 2);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(a.get(), &vt), S_OK);
    EXPECT_EQ(vt, t.vt);
    // Dimensions are numbered from 1: 0 lies below the range and 2 above it for a one-dimensional
    // array.
    EXPECT_EQ(SafeArrayGetLBound(a.get(), 0, &lower), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(a.get(), 2, &upper), DISP_E_BADINDEX);
  }
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 2), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_NULL, 0, 2), nullptr);
}

TEST(SafeArray, EmptyVectorHasNoElements) {
  ScopedArray a(SafeArrayCreateVector(VT_UI1, 0, 0));
  ASSERT_NE(a.get(), nullptr);
  LONG upper = 0;
  ASSERT_EQ(SafeArrayGetUBound(a.get(), 1, &upper), S_OK);
  // The upper bound is lower + count - 1, here 0 + 0 - 1 = -1, so even index 0 is outside.
  EXPECT_EQ(upper, -1);
  LONG index = 0;
  BYTE b = 1;
  EXPECT_EQ(SafeArrayPutElement(a.get(), &index, &b), DISP_E_BADINDEX);
}

TEST(SafeArray, ElementAccessChecksBounds) {
  // Three elements from lower bound 10: the valid indexes are 10, 11 and 12.
  ScopedArray a(SafeArrayCreateVector(VT_I4, 10, 3));
  for (LONG i = 10; i < 13; ++i) {
    LONG value = i * 100;
    ASSERT_EQ(SafeArrayPutElement(a.get(), &i, &value), S_OK);
  }
  LONG index = 12, value = 0;
  ASSERT_EQ(SafeArrayGetElement(a.get(), &index, &value), S_OK);
  EXPECT_EQ(value, 1200);
  for (LONG outside : {9, 13, -1}) {
    SCOPED_TRACE(outside);
    EXPECT_EQ(SafeArrayPutElement(a.get(), &outside, &value), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetElement(a.get(), &outside, &value), DISP_E_BADINDEX);
  }
  LONG* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a.get(), reinterpret_cast<void**>(&data)), S_OK);
  // The raw data starts at the lower bound, so data[0] is index 10 and data[2] is index 12.
  EXPECT_EQ(data[0], 1000);
  EXPECT_EQ(data[2], 1200);
  // SafeArrayAccessData took a lock, and a locked array refuses destruction, so the lock must be
  // given back before the holder goes out of scope.
  SafeArrayUnaccessData(a.get());
}

TEST(SafeArray, LockCountGuardsDestruction) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, 4);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(sa, &data), S_OK);
  EXPECT_EQ(data, sa->pvData);
  // SafeArrayAccessData and SafeArrayLock add to the same count, and the two unlocking calls below
  // both take from it.
  EXPECT_EQ(sa->cLocks, 1u);
  ASSERT_EQ(SafeArrayLock(sa), S_OK);
  EXPECT_EQ(sa->cLocks, 2u);
  // The refused call leaves the array intact, which is why the calls after it can still use sa.
  EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnlock(sa), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(sa), S_OK);
  EXPECT_EQ(sa->cLocks, 0u);
  // An unlock without a lock must not push the count below zero; the destroy that follows succeeds
  // only if it is still 0.
  EXPECT_EQ(SafeArrayUnlock(sa), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, StringElementsAreCopiedInAndOut) {
  ScopedArray a(SafeArrayCreateVector(VT_BSTR, 0, 2));
  ScopedBstr original(SysAllocString(W("author")));
  LONG index = 1;
  ASSERT_EQ(SafeArrayPutElement(a.get(), &index, original.get()), S_OK);  // a BSTR goes in by value
  // Changing the caller's string after the put shows that the array holds its own copy: the
  // element must still read "author".
  original.get()[0] = 'X';

  ScopedBstr out;
  ASSERT_EQ(SafeArrayGetElement(a.get(), &index, out.addressof()), S_OK);
  EXPECT_EQ(Text(out.get()), "author");
  BSTR* cells = static_cast<BSTR*>(a.get()->pvData);
  EXPECT_NE(out.get(), cells[1]);
  // An element that was never written is null from creation.
  EXPECT_EQ(cells[0], nullptr);

  ScopedBstr replacement(SysAllocString(W("typist")));
  ASSERT_EQ(SafeArrayPutElement(a.get(), &index, replacement.get()), S_OK);
  // cells points at the array's own storage, so it shows the replaced string without another
  // SafeArrayGetElement.
  EXPECT_EQ(Text(cells[1]), "typist");
}

TEST(SafeArray, VariantElementsAreDeepCopies) {
  ScopedArray a(SafeArrayCreateVector(VT_VARIANT, 0, 1));
  ScopedVariant v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(W("worktype"));
  LONG index = 0;
  // For VARIANT elements the put takes the address of the VARIANT, whereas a BSTR or interface
  // pointer is passed directly.
  ASSERT_EQ(SafeArrayPutElement(a.get(), &index, &v), S_OK);
  ScopedVariant out;
  ASSERT_EQ(SafeArrayGetElement(a.get(), &index, &out), S_OK);
  ASSERT_EQ(out.vt, VT_BSTR);
  EXPECT_EQ(Text(out.bstrVal), "worktype");
  // Three separate strings must exist, in v, in out and in the array, because each owner frees its
  // own.
  EXPECT_NE(out.bstrVal, v.bstrVal);
  EXPECT_NE(out.bstrVal, static_cast<VARIANT*>(a.get()->pvData)->bstrVal);
}

TEST(SafeArray, InterfaceElementsHoldReferences) {
  CountedObject first, second;
  {
    ScopedArray a(SafeArrayCreateVector(VT_UNKNOWN, 0, 1));
    LONG index = 0;
    ASSERT_EQ(SafeArrayPutElement(a.get(), &index, static_cast<IUnknown*>(&first)), S_OK);
    // The object starts with one reference; the array adds its own.
    EXPECT_EQ(first.refs, 2u);
    IUnknown* out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(a.get(), &index, &out), S_OK);
    EXPECT_EQ(out, static_cast<IUnknown*>(&first));
    EXPECT_EQ(first.refs, 3u);
    // Gives back the reference that SafeArrayGetElement added, so the count is 2 again before the
    // copy.
    out->Release();

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(a.get(), &copy), S_OK);
    EXPECT_EQ(first.refs, 3u);
    ASSERT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(first.refs, 2u);

    // Overwriting releases the old element (first goes from 2 to 1) and takes a reference on the
    // new one (second goes from 1 to 2).
    ASSERT_EQ(SafeArrayPutElement(a.get(), &index, static_cast<IUnknown*>(&second)), S_OK);
    EXPECT_EQ(first.refs, 1u);
    EXPECT_EQ(second.refs, 2u);
  }
  EXPECT_EQ(second.refs, 1u);
}

TEST(SafeArray, CopyDuplicatesStrings) {
  ScopedArray a(SafeArrayCreateVector(VT_BSTR, 5, 2));
  for (LONG i = 5; i < 7; ++i) {
    ScopedBstr b(SysAllocString(i == 5 ? W("first") : W("second")));
    ASSERT_EQ(SafeArrayPutElement(a.get(), &i, b.get()), S_OK);
  }
  SAFEARRAY* copied = nullptr;
  ASSERT_EQ(SafeArrayCopy(a.get(), &copied), S_OK);
  ScopedArray copy(copied);
  ASSERT_NE(copy.get(), a.get());
  LONG lower = 0;
  ASSERT_EQ(SafeArrayGetLBound(copy.get(), 1, &lower), S_OK);
  EXPECT_EQ(lower, 5);
  BSTR* from = static_cast<BSTR*>(a.get()->pvData);
  BSTR* to = static_cast<BSTR*>(copy.get()->pvData);
  for (int i = 0; i < 2; ++i) {
    // Equal text at different addresses: a shared pointer would be freed twice when both arrays
    // are destroyed.
    EXPECT_NE(to[i], from[i]);
    EXPECT_EQ(Text(to[i]), Text(from[i]));
  }
  // A value other than null, to show that copying a null array really stores null in the output.
  SAFEARRAY* none = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(SafeArrayCopy(nullptr, &none), S_OK);
  EXPECT_EQ(none, nullptr);
}

// Dimensions are given first-to-last to SafeArrayCreate and the element
// functions; the first dimension varies fastest in memory.
TEST(SafeArray, TwoDimensionsKeepCreationOrder) {
  // Dimension 1 has 3 elements from 1 (1 to 3), dimension 2 has 4 elements from 10 (10 to 13).
  SAFEARRAYBOUND bounds[2] = {{3, 1}, {4, 10}};
  ScopedArray a(SafeArrayCreate(VT_I4, 2, bounds));
  ASSERT_NE(a.get(), nullptr);
  EXPECT_EQ(SafeArrayGetDim(a.get()), 2u);
  LONG lower, upper;
  ASSERT_EQ(SafeArrayGetLBound(a.get(), 1, &lower), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(a.get(), 1, &upper), S_OK);
  EXPECT_EQ(lower, 1);
  EXPECT_EQ(upper, 3);
  ASSERT_EQ(SafeArrayGetLBound(a.get(), 2, &lower), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(a.get(), 2, &upper), S_OK);
  EXPECT_EQ(lower, 10);
  EXPECT_EQ(upper, 13);

  LONG at[2] = {2, 11};
  LONG value = 99;
  ASSERT_EQ(SafeArrayPutElement(a.get(), at, &value), S_OK);
  // The distances from the lower bounds are 2 - 1 = 1 and 11 - 10 = 1; with 3 elements in the
  // first dimension, the flat index is 1 + 3 * 1 = 4.
  EXPECT_EQ(static_cast<LONG*>(a.get()->pvData)[1 + 3 * 1], 99);
  // 4 is one past the first dimension while 10 is valid in the second: one bad index is enough to
  // refuse the call.
  LONG outside[2] = {4, 10};
  EXPECT_EQ(SafeArrayPutElement(a.get(), outside, &value), DISP_E_BADINDEX);
}
