// The DSS list readers of the device plug-in and of the file-access library:
// index marks, verbal comments and option items come back from a library call into
// a work array with room for `max` elements and a 16-bit count, and reach the client
// as VARIANT arrays.
//
// Each reader clears its VARIANTs and *count, allocates room for `max` elements,
// and calls call(work, &n, max). When the call answers exactly zero with a non-zero
// count, the count (never above max, whatever the library reports) is stored and the
// elements become arrays: marks and verbal-comment starts and ends VT_ARRAY|VT_UI4 of
// `max` elements (those beyond the count zero), option-item names and IDs
// VT_ARRAY|VT_BSTR of count elements (ANSI widened with the system code page).
// Otherwise the VARIANTs stay empty and the call's result is returned. An array that
// cannot be made: E_BAD_STATUS; no memory for the work array: E_OUTOFMEMORY.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "foundation/result_codes.h"
#include "platform/holders.h"
#include "platform/win32.h"

namespace vt::dss {

// A VT_ARRAY|VT_UI4 array of get(elements[i]) for i < n.
template <class Element, class Get>
unique_safearray UI4Array(const Element* elements, ULONG n, Get get) {
  unique_safearray array(SafeArrayCreateVector(VT_UI4, 0, n));
  if (!array) return array;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array.get(), &data))) return {};
  auto* out = static_cast<ULONG*>(data);
  for (ULONG i = 0; i < n; ++i) out[i] = get(elements[i]);
  SafeArrayUnaccessData(array.get());
  return array;
}

// A BSTR from a zero-terminated ANSI field of at most `size` bytes (system code page).
inline BSTR AnsiFieldToBstr(const char* field, std::size_t size) {
  std::size_t length = 0;
  while (length < size && field[length] != '\0') ++length;
  if (length == 0) return SysAllocString(W(""));
  const int wide = MultiByteToWideChar(CP_ACP, 0, field, static_cast<int>(length), nullptr, 0);
  if (wide <= 0) return nullptr;
  BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(wide));
  if (text == nullptr) return nullptr;
  MultiByteToWideChar(CP_ACP, 0, field, static_cast<int>(length), text, wide);
  return text;
}

// A VT_ARRAY|VT_BSTR array of n texts, or null.
template <class Item, class Get>
unique_safearray BstrArray(const Item* items, ULONG n, Get get) {
  unique_safearray array(SafeArrayCreateVector(VT_BSTR, 0, n));
  if (!array) return array;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array.get(), &data))) return {};
  auto* out = static_cast<BSTR*>(data);
  bool complete = true;
  for (ULONG i = 0; i < n && complete; ++i) {
    out[i] = get(items[i]);
    complete = out[i] != nullptr;
  }
  SafeArrayUnaccessData(array.get());
  if (!complete) return {};  // the holder frees the texts made so far
  return array;
}

inline void SetArray(VARIANT* v, VARTYPE type, unique_safearray& array) {
  v->vt = static_cast<VARTYPE>(VT_ARRAY | type);
  v->parray = array.detach();
}

// The work array and the call; S_OK with n > 0 when there is a list to hand out.
template <class Element, class Call>
HRESULT ReadList(std::unique_ptr<Element[]>* work, uint16_t* n, uint16_t max, Call call) {
  work->reset(new (std::nothrow) Element[max + 1u]());
  if (!*work) return E_OUTOFMEMORY;
  *n = 0;
  const HRESULT hr = call(work->get(), n, max);
  if (*n > max) *n = max;  // the library filled at most max elements, whatever count it reports
  return hr;
}

// Call: HRESULT(uint32_t* marks, uint16_t* count, uint16_t max).
template <class Call>
HRESULT MarkList(VARIANT* marks, ULONG* count, uint16_t max, Call call) {
  VariantInit(marks);
  *count = 0;
  std::unique_ptr<uint32_t[]> work;
  uint16_t n = 0;
  const HRESULT hr = ReadList(&work, &n, max, call);
  if (hr != S_OK || n == 0) return hr;
  unique_safearray array = UI4Array(work.get(), max, [](uint32_t mark) { return static_cast<ULONG>(mark); });
  if (!array) return E_BAD_STATUS;
  SetArray(marks, VT_UI4, array);
  *count = n;
  return S_OK;
}

// Two arrays of one list (verbal-comment starts and ends, option-item names and
// IDs): make(work, n) gives the pair of arrays of `type`.
template <class Element, class Call, class Make>
HRESULT PairList(VARIANT* first, VARIANT* second, ULONG* count, uint16_t max, VARTYPE type, Call call, Make make) {
  VariantInit(first);
  VariantInit(second);
  *count = 0;
  std::unique_ptr<Element[]> work;
  uint16_t n = 0;
  const HRESULT hr = ReadList(&work, &n, max, call);
  if (hr != S_OK || n == 0) return hr;
  auto [a, b] = make(work.get(), n);
  if (!a || !b) return E_BAD_STATUS;
  SetArray(first, type, a);
  SetArray(second, type, b);
  *count = n;
  return S_OK;
}

// Range: a record of two u32 (start, end). Call: HRESULT(Range*, uint16_t*, uint16_t).
template <class Range, class Call>
HRESULT RangeList(VARIANT* starts, VARIANT* ends, ULONG* count, uint16_t max, Call call) {
  static_assert(sizeof(Range) == 8);
  const auto field = [](const Range& r, int which) {
    uint32_t v[2];
    std::memcpy(v, &r, sizeof v);
    return static_cast<ULONG>(v[which]);
  };
  return PairList<Range>(starts, ends, count, max, VT_UI4, call, [&](const Range* work, uint16_t) {
    return std::pair{UI4Array(work, max, [&](const Range& r) { return field(r, 0); }),
                     UI4Array(work, max, [&](const Range& r) { return field(r, 1); })};
  });
}

// Item: 17 bytes of name and 21 bytes of ID, ANSI. Call: HRESULT(Item*, uint16_t*, uint16_t).
template <class Item, class Call>
HRESULT OptionItemList(VARIANT* names, VARIANT* ids, ULONG* count, uint16_t max, Call call) {
  static_assert(sizeof(Item) == 38);
  const auto text = [](const Item& item, std::size_t offset, std::size_t size) {
    return AnsiFieldToBstr(reinterpret_cast<const char*>(&item) + offset, size);
  };
  return PairList<Item>(names, ids, count, max, VT_BSTR, call, [&](const Item* work, uint16_t n) {
    return std::pair{BstrArray(work, n, [&](const Item& item) { return text(item, 0, 17); }),
                     BstrArray(work, n, [&](const Item& item) { return text(item, 17, 21); })};
  });
}

}  // namespace vt::dss
