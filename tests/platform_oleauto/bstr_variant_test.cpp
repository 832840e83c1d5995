// BSTR allocation and the lifetime rules of VARIANT: what VariantClear releases,
// what VariantCopy and VariantCopyInd duplicate.
#include <gtest/gtest.h>

#include "ole_fakes.h"

using namespace oletest;

namespace {

// A BSTR points at its first character, and the four bytes just before it hold the length in
// bytes, terminator not counted. Reading them directly checks the memory layout itself, apart from
// what SysStringByteLen reports. b must not be null.
UINT LengthPrefix(BSTR b) {
  UINT prefix;
  std::memcpy(&prefix, reinterpret_cast<const char*>(b) - sizeof(prefix), sizeof(prefix));
  return prefix;
}

// The caller owns the returned array. SafeArrayPutElement stores its own copy of each string, so b
// remains the loop's to free and the array does not depend on it.
SAFEARRAY* BstrArray(std::initializer_list<const WCHAR*> items) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(items.size()));
  LONG i = 0;
  for (const WCHAR* item : items) {
    ScopedBstr b(SysAllocString(item));
    SafeArrayPutElement(sa, &i, b.get());
    ++i;
  }
  return sa;
}

}  // namespace

TEST(Bstr, CarriesByteLengthPrefixAndTerminator) {
  ScopedBstr b(SysAllocString(W("dictation")));
  ASSERT_NE(b.get(), nullptr);
  EXPECT_EQ(SysStringLen(b.get()), 9u);
  EXPECT_EQ(SysStringByteLen(b.get()), 18u);
  EXPECT_EQ(LengthPrefix(b.get()), 18u);
  EXPECT_EQ(b.get()[9], 0);
  EXPECT_EQ(Text(b.get()), "dictation");
}

// The count passed in decides the length, not the first zero: all 5 characters (10 bytes) must
// arrive, and a terminator follows them at index 5.
TEST(Bstr, LengthCountsEmbeddedZeros) {
  const WCHAR chars[] = {'a', 'b', 0, 'c', 'd'};
  ScopedBstr b(SysAllocStringLen(chars, 5));
  EXPECT_EQ(SysStringLen(b.get()), 5u);
  EXPECT_EQ(std::memcmp(b.get(), chars, sizeof chars), 0);
  EXPECT_EQ(b.get()[5], 0);

  ScopedBstr room(SysAllocStringLen(nullptr, 3));  // uninitialised characters, terminated
  EXPECT_EQ(SysStringLen(room.get()), 3u);
  EXPECT_EQ(room.get()[3], 0);
}

// The prefix counts bytes, so 3 bytes stay 3, while the length in characters is 3 / 2 = 1 with the
// odd byte dropped.
TEST(Bstr, ByteLengthStringKeepsOddByteCount) {
  ScopedBstr b(SysAllocStringByteLen("abc", 3));
  EXPECT_EQ(SysStringByteLen(b.get()), 3u);
  EXPECT_EQ(SysStringLen(b.get()), 1u);
  const char* bytes = reinterpret_cast<const char*>(b.get());
  EXPECT_EQ(std::memcmp(bytes, "abc", 3), 0);
  EXPECT_EQ(bytes[3], 0);
}

// A null BSTR and an allocated BSTR of length 0 both read as empty, but only the second has memory
// to look at. Null input gives null back, whereas an empty literal gives a real string holding
// just its terminator.
TEST(Bstr, NullIsTheEmptyString) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);

  ScopedBstr empty(SysAllocString(W("")));
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(SysStringLen(empty.get()), 0u);
  EXPECT_EQ(empty.get()[0], 0);
}

// Reallocation frees the old string and stores a new pointer through the given address, so b must
// hand out its own slot to stay the owner of the current string. The second form takes just the
// first 3 characters of "abcdef".
TEST(Bstr, ReallocationReplacesTheString) {
  ScopedBstr b(SysAllocString(W("old")));
  ASSERT_TRUE(SysReAllocString(b.addressof(), W("a longer replacement")));
  EXPECT_EQ(Text(b.get()), "a longer replacement");
  ASSERT_TRUE(SysReAllocStringLen(b.addressof(), W("abcdef"), 3));
  EXPECT_EQ(SysStringLen(b.get()), 3u);
  EXPECT_EQ(Text(b.get()), "abc");
}

// VariantInit sets the type without reading or releasing what was there, so it suits uninitialised
// memory and not a VARIANT that owns something.
TEST(Variant, InitMakesEmpty) {
  VARIANT v;
  v.vt = VT_I4;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(Variant, ClearReleasesOwnedInterfacesButNotReferencedOnes) {
  CountedObject object;
  VARIANT v;
  v.vt = VT_UNKNOWN;
  v.punkVal = &object;
  object.AddRef();  // the reference the VARIANT owns
  ASSERT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(object.refs, 1u);

  // With VT_BYREF the VARIANT holds only the address of held. No AddRef is made for it, so a
  // Release in VariantClear would take the count below 1.
  IUnknown* held = &object;
  v.vt = VT_BYREF | VT_UNKNOWN;
  v.ppunkVal = &held;
  ASSERT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(object.refs, 1u);
}

TEST(Variant, ClearRejectsInvalidTypeAndLockedArray) {
  VARIANT bad;
  bad.vt = 0x7777;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  // A rejected VARIANT keeps its type. Its value was never set, so nothing may be released through
  // it.
  EXPECT_EQ(bad.vt, 0x7777);

  SAFEARRAY* sa = SafeArrayCreateVector(VT_I4, 0, 3);
  VARIANT v;
  v.vt = VT_ARRAY | VT_I4;
  v.parray = sa;
  // The lock stands for someone still using the elements, so clearing must fail instead of freeing
  // them.
  ASSERT_EQ(SafeArrayLock(sa), S_OK);
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  // The array survives; whether the VARIANT still refers to it differs between
  // implementations (this platform keeps it, Windows' oleaut32 may empty it).
  ASSERT_EQ(SafeArrayUnlock(sa), S_OK);
  // Exactly one branch frees sa: through v if v still refers to it, otherwise directly. Doing both
  // would free it twice, doing neither would leak it.
  if (v.vt == (VT_ARRAY | VT_I4))
    EXPECT_EQ(VariantClear(&v), S_OK);
  else
    EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

TEST(Variant, CopyDuplicatesStringsAndArraysAndAddsReferences) {
  // The zero in the middle shows that the copy goes by the length prefix: a copy that stopped at
  // the first zero would hold just "x".
  const WCHAR chars[] = {'x', 0, 'y'};
  ScopedVariant text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocStringLen(chars, 3);
  ScopedVariant textCopy;
  ASSERT_EQ(VariantCopy(&textCopy, &text), S_OK);
  ASSERT_EQ(textCopy.vt, VT_BSTR);
  EXPECT_NE(textCopy.bstrVal, text.bstrVal);
  EXPECT_EQ(SysStringLen(textCopy.bstrVal), 3u);
  EXPECT_EQ(std::memcmp(textCopy.bstrVal, chars, sizeof chars), 0);

  ScopedVariant list;
  list.vt = VT_ARRAY | VT_BSTR;
  list.parray = BstrArray({W("one"), W("two")});
  ScopedVariant listCopy;
  ASSERT_EQ(VariantCopy(&listCopy, &list), S_OK);
  ASSERT_EQ(listCopy.vt, VT_ARRAY | VT_BSTR);
  EXPECT_NE(listCopy.parray, list.parray);
  BSTR* original;
  BSTR* copied;
  // Access locks an array until the matching SafeArrayUnaccessData. Both must be unlocked before
  // list and listCopy go out of scope, because a locked array cannot be cleared.
  ASSERT_EQ(SafeArrayAccessData(list.parray, reinterpret_cast<void**>(&original)), S_OK);
  ASSERT_EQ(SafeArrayAccessData(listCopy.parray, reinterpret_cast<void**>(&copied)), S_OK);
  for (int i = 0; i < 2; ++i) {
    // The array copy is deep: each element is a string of its own. Shared pointers would be freed
    // twice, once with each array.
    EXPECT_NE(copied[i], original[i]);
    EXPECT_EQ(Text(copied[i]), Text(original[i]));
  }
  SafeArrayUnaccessData(listCopy.parray);
  SafeArrayUnaccessData(list.parray);

  CountedObject object;
  {
    ScopedVariant unk;
    unk.vt = VT_UNKNOWN;
    unk.punkVal = &object;
    object.AddRef();
    ScopedVariant unkCopy;
    ASSERT_EQ(VariantCopy(&unkCopy, &unk), S_OK);
    EXPECT_EQ(unkCopy.punkVal, &object);
    // Three references: the object's initial one, the one added for unk and the one VariantCopy
    // added for unkCopy. Leaving the block drops the last two.
    EXPECT_EQ(object.refs, 3u);
  }
  EXPECT_EQ(object.refs, 1u);
}

TEST(Variant, CopyClearsTheDestinationFirst) {
  CountedObject object;
  VARIANT dest;
  dest.vt = VT_UNKNOWN;
  dest.punkVal = &object;
  object.AddRef();
  VARIANT src;
  src.vt = VT_I4;
  src.lVal = 12;
  // dest owns a reference when it is overwritten. The count falling from 2 back to 1 proves that
  // the old value was released and not merely replaced.
  ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
  EXPECT_EQ(dest.vt, VT_I4);
  EXPECT_EQ(dest.lVal, 12);
  EXPECT_EQ(object.refs, 1u);
}

// VariantCopy copies a by-reference VARIANT as it is: type and pointer, with no new storage. value
// must therefore outlive dest.
TEST(Variant, CopyOfReferenceSharesTheTarget) {
  LONG value = 5;
  VARIANT src;
  src.vt = VT_BYREF | VT_I4;
  src.plVal = &value;
  ScopedVariant dest;
  ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
  EXPECT_EQ(dest.vt, VT_BYREF | VT_I4);
  EXPECT_EQ(dest.plVal, &value);
}

TEST(Variant, CopyIndFollowsReferences) {
  // Unlike VariantCopy, the result loses VT_BYREF and holds the number itself, so it no longer
  // depends on this variable.
  LONG number = 77;
  VARIANT refNumber;
  refNumber.vt = VT_BYREF | VT_I4;
  refNumber.plVal = &number;
  ScopedVariant a;
  ASSERT_EQ(VariantCopyInd(&a, &refNumber), S_OK);
  EXPECT_EQ(a.vt, VT_I4);
  EXPECT_EQ(a.lVal, 77);

  ScopedBstr text(SysAllocString(W("referenced")));
  VARIANT refText;
  refText.vt = VT_BYREF | VT_BSTR;
  refText.pbstrVal = text.addressof();
  ScopedVariant b;
  ASSERT_EQ(VariantCopyInd(&b, &refText), S_OK);
  ASSERT_EQ(b.vt, VT_BSTR);
  // text still owns the referenced string, so b needs a separate one, or both would free the same
  // memory.
  EXPECT_NE(b.bstrVal, text.get());
  EXPECT_EQ(Text(b.bstrVal), "referenced");

  ScopedVariant inner;
  inner.vt = VT_BSTR;
  inner.bstrVal = SysAllocString(W("inside"));
  VARIANT refVariant;
  refVariant.vt = VT_BYREF | VT_VARIANT;
  refVariant.pvarVal = &inner;
  ScopedVariant c;
  ASSERT_EQ(VariantCopyInd(&c, &refVariant), S_OK);
  // The result takes the type of the inner VARIANT, VT_BSTR, and not VT_VARIANT.
  ASSERT_EQ(c.vt, VT_BSTR);
  EXPECT_NE(c.bstrVal, inner.bstrVal);
  EXPECT_EQ(Text(c.bstrVal), "inside");

  CountedObject object;
  IUnknown* held = &object;
  VARIANT refUnknown;
  refUnknown.vt = VT_BYREF | VT_UNKNOWN;
  refUnknown.ppunkVal = &held;
  {
    ScopedVariant d;
    ASSERT_EQ(VariantCopyInd(&d, &refUnknown), S_OK);
    EXPECT_EQ(d.vt, VT_UNKNOWN);
    // One reference is the object's own and one belongs to d; held is a bare pointer and counts
    // for nothing.
    EXPECT_EQ(object.refs, 2u);
  }
  EXPECT_EQ(object.refs, 1u);

  ScopedArray bytes(SafeArrayCreateVector(VT_UI1, 0, 4));
  // A by-reference array is reached through the address of a SAFEARRAY pointer, so the pointer
  // needs a variable of its own.
  SAFEARRAY* referenced = bytes.get();
  VARIANT refArray;
  refArray.vt = VT_BYREF | VT_ARRAY | VT_UI1;
  refArray.pparray = &referenced;
  ScopedVariant e;
  ASSERT_EQ(VariantCopyInd(&e, &refArray), S_OK);
  EXPECT_EQ(e.vt, VT_ARRAY | VT_UI1);
  EXPECT_NE(e.parray, bytes.get());
}

TEST(Variant, CopyIndInPlaceReplacesTheReference) {
  LONG number = -3;
  VARIANT v;
  v.vt = VT_BYREF | VT_I4;
  v.plVal = &number;
  // Source and destination are the same VARIANT, so the number has to be read through plVal before
  // the union is overwritten.
  ASSERT_EQ(VariantCopyInd(&v, &v), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, -3);
}
