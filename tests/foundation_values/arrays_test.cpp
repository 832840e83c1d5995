// Arrays handed to clients: the VARIANT types, zero lower bound, contents, and
// the by-reference forms of a client-supplied VARIANT.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/arrays.h"
#include "tests/support/automation.h"

namespace {

using vttest::Utf8;
using Variant = vt::unique_variant;

// The array's bounds, checked to be one-dimensional from 0, as an element count.
LONG CountOf(SAFEARRAY* array) {
  // EXPECT is used throughout because ASSERT returns without a value and so cannot stand in a
  // function that returns one.
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  // The start values cannot pass for a result: if the calls fail, lower is not 0 and the count
  // comes out as -1.
  LONG lower = -1, upper = -2;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, 0);
  // The upper bound is inclusive. Three elements have the bounds 0 and 2, and an empty array has
  // the upper bound -1, which gives 0.
  return upper + 1;
}

// The bytes are copied while the data is locked, and the lock is released before returning. A lock
// left behind would keep the array from being replaced or destroyed later.
std::vector<BYTE> BytesOf(SAFEARRAY* array) {
  const LONG n = CountOf(array);
  BYTE* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)), S_OK);
  std::vector<BYTE> bytes(data, data + n);
  SafeArrayUnaccessData(array);
  return bytes;
}

const BYTE kBytes[] = {1, 2, 3};

}  // namespace

TEST(Arrays, ByteArray) {
  Variant v;
  v.vt = VT_I4;  // whatever the client left there is not read
  ASSERT_EQ(VtMakeByteArray(kBytes, &v), S_OK);
  // The type is VT_ARRAY with VT_UI1. It is asserted because parray is a union member and means
  // something only under an array type.
  ASSERT_EQ(v.vt, 0x2011);
  EXPECT_EQ(BytesOf(v.parray), (std::vector<BYTE>{1, 2, 3}));
}

TEST(Arrays, UInt32Array) {
  // 0xFFFFFFFF lies outside the signed range, and the final 0 shows that a zero does not end the
  // list.
  const ULONG values[] = {7, 0xFFFFFFFFu, 0};
  Variant v;
  ASSERT_EQ(VtMakeUInt32Array(values, &v), S_OK);
  ASSERT_EQ(v.vt, 0x2013);
  ASSERT_EQ(CountOf(v.parray), 3);
  EXPECT_EQ(SafeArrayGetElemsize(v.parray), 4u);
  ULONG* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data)), S_OK);
  EXPECT_EQ(std::memcmp(data, values, sizeof values), 0);
  SafeArrayUnaccessData(v.parray);
}

TEST(Arrays, StringArrays) {
  const VtStringView texts[] = {W("one"), W(""), W("three")};
  Variant v;
  ASSERT_EQ(VtMakeBstrArray(texts, &v), S_OK);
  ASSERT_EQ(v.vt, 0x2008);
  ASSERT_EQ(CountOf(v.parray), 3);
  // The cells are read in place and still belong to the array, so they must not be freed here.
  BSTR* cells = static_cast<BSTR*>(v.parray->pvData);
  EXPECT_EQ(Utf8(cells[0]), "one");
  EXPECT_EQ(Utf8(cells[1]), "");
  EXPECT_EQ(Utf8(cells[2]), "three");

  // The second view is 7 characters long with a NUL after "ID". The expected "ID" shows that the
  // conversion stops at the NUL and not at the view's length. The byte E9 becomes the accented
  // letter, two bytes in UTF-8.
  const std::string_view ansi[] = {"caf\xE9", std::string_view("ID\0junk", 7)};
  Variant w;
  ASSERT_EQ(VtMakeBstrArrayFromAnsi(ansi, &w), S_OK);
  ASSERT_EQ(w.vt, 0x2008);
  ASSERT_EQ(CountOf(w.parray), 2);
  cells = static_cast<BSTR*>(w.parray->pvData);
  EXPECT_EQ(Utf8(cells[0]), "caf\xC3\xA9");
  EXPECT_EQ(Utf8(cells[1]), "ID");
}

TEST(Arrays, EmptyListIsAnArrayWithoutElements) {
  // An empty list still succeeds with a real array, so a client can ask for its bounds without a
  // special case.
  Variant v;
  ASSERT_EQ(VtMakeUInt32Array({}, &v), S_OK);
  ASSERT_EQ(v.vt, 0x2013);
  EXPECT_EQ(CountOf(v.parray), 0);
  EXPECT_EQ(VtMakeByteArray(kBytes, nullptr), E_POINTER);
}

TEST(StoreByteArray, PlainTargetHoldsTheArray) {
  Variant v;
  v.vt = VT_I4;
  // The count sets the array's size, not the source: 6 from three bytes fills the rest with zeros,
  // and 2 below drops the last byte.
  ASSERT_EQ(VtStoreByteArray(&v, kBytes, 6), S_OK);
  ASSERT_EQ(v.vt, 0x2011);
  EXPECT_EQ(BytesOf(v.parray), (std::vector<BYTE>{1, 2, 3, 0, 0, 0}));

  Variant shorter;
  ASSERT_EQ(VtStoreByteArray(&shorter, kBytes, 2), S_OK);
  EXPECT_EQ(BytesOf(shorter.parray), (std::vector<BYTE>{1, 2}));
}

TEST(StoreByteArray, ArrayReferenceReceivesTheArray) {
  SAFEARRAY* slot = nullptr;
  // A plain VARIANT is used because a reference does not own what it points to; the test itself
  // has to free the array in slot.
  VARIANT ref;
  ref.vt = VT_BYREF | VT_ARRAY | VT_UI1;
  ref.pparray = &slot;
  ASSERT_EQ(VtStoreByteArray(&ref, kBytes, 3), S_OK);
  EXPECT_EQ(ref.vt, 0x6011);
  EXPECT_EQ(ref.pparray, &slot);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(BytesOf(slot), (std::vector<BYTE>{1, 2, 3}));

  // A second store replaces (and frees) the array already there.
  ASSERT_EQ(VtStoreByteArray(&ref, kBytes, 1), S_OK);
  EXPECT_EQ(BytesOf(slot), (std::vector<BYTE>{1}));
  EXPECT_EQ(VtArrayOf(&ref), slot);
  // Ownership is taken only after the last store, since each store may free the array that slot
  // held before.
  vt::unique_safearray owned(slot);
}

TEST(StoreByteArray, LockedArrayAtTheReferenceIsNotReplaced) {
  SAFEARRAY* locked = SafeArrayCreateVector(VT_UI1, 0, 4);
  ASSERT_EQ(SafeArrayLock(locked), S_OK);
  SAFEARRAY* slot = locked;
  VARIANT ref;
  // The element type differs from the bytes being stored, so a changed vt after the failure would
  // be noticed below.
  ref.vt = VT_BYREF | VT_ARRAY | VT_I4;
  ref.pparray = &slot;
  EXPECT_EQ(VtStoreByteArray(&ref, kBytes, 3), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(slot, locked);
  EXPECT_EQ(ref.vt, VT_BYREF | VT_ARRAY | VT_I4);
  // The lock has to go before the owner destroys the array, because SafeArrayDestroy refuses a
  // locked one.
  SafeArrayUnlock(locked);
  vt::unique_safearray owned(locked);
}

TEST(StoreByteArray, VariantReferenceReceivesTheArrayInside) {
  // The store puts the array in place of this string, and inner then owns the array and frees it.
  // The outer reference keeps its type.
  Variant inner;
  inner.vt = VT_BSTR;
  inner.bstrVal = SysAllocString(W("previous"));
  VARIANT ref;
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &inner;
  ASSERT_EQ(VtStoreByteArray(&ref, kBytes, 3), S_OK);
  EXPECT_EQ(ref.vt, VT_BYREF | VT_VARIANT);
  ASSERT_EQ(inner.vt, 0x2011);
  EXPECT_EQ(BytesOf(inner.parray), (std::vector<BYTE>{1, 2, 3}));
  EXPECT_EQ(VtArrayOf(&ref), inner.parray);
}

TEST(StoreByteArray, OtherReferencesAreRefused) {
  LONG number = 42;
  VARIANT ref;
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &number;
  EXPECT_EQ(VtStoreByteArray(&ref, kBytes, 3), E_INVALIDARG);
  EXPECT_EQ(number, 42);
  EXPECT_EQ(ref.vt, VT_BYREF | VT_I4);

  // A null pparray leaves nowhere to put the result and is an error, unlike a valid pparray whose
  // slot is still null, which receives a new array.
  VARIANT none;
  none.vt = VT_BYREF | VT_ARRAY | VT_UI1;
  none.pparray = nullptr;
  EXPECT_EQ(VtStoreByteArray(&none, kBytes, 3), E_POINTER);
}

TEST(ArrayOf, FindsTheClientsArray) {
  Variant plain;
  ASSERT_EQ(VtMakeByteArray(kBytes, &plain), S_OK);
  EXPECT_EQ(VtArrayOf(&plain), plain.parray);
  EXPECT_EQ(VtArrayCount(VtArrayOf(&plain)), 3u);

  Variant number;
  number.vt = VT_I4;
  EXPECT_EQ(VtArrayOf(&number), nullptr);
  // Null is accepted by both functions, so VtArrayCount(VtArrayOf(x)) needs no check in between
  // and gives 0 when there is no array.
  EXPECT_EQ(VtArrayOf(nullptr), nullptr);
  EXPECT_EQ(VtArrayCount(nullptr), 0u);
}
