/*
 * Builds one-dimensional SAFEARRAYs from spans of bytes, 32-bit values or strings, hands them over
 * inside VARIANTs, and reads arrays back out of VARIANTs. Each new array is held by a local owner
 * while it is filled and is detached into the result only after the last step that can fail, so an
 * error frees it. The caller then owns the array.
 */
#include "foundation/arrays.h"
#include "platform/holders.h"

#include <climits>
#include <cstring>

#include "foundation/text.h"

namespace {

// A zero-based one-dimensional array of `count` elements of vt, or null.
SAFEARRAY* CreateVector(VARTYPE vt, size_t count) {
  // cElements is a ULONG, so a larger count would be cut short by the cast; callers report the
  // null as E_OUTOFMEMORY.
  if (count > ULONG_MAX) return nullptr;
  SAFEARRAYBOUND bound;
  bound.cElements = static_cast<ULONG>(count);
  bound.lLbound = 0;
  return SafeArrayCreate(vt, 1, &bound);
}

// Copies `size` bytes of `data` to the start of the array's data.
HRESULT Fill(SAFEARRAY* array, const void* data, size_t size) {
  void* cells = nullptr;
  HRESULT hr = SafeArrayAccessData(array, &cells);
  if (FAILED(hr)) return hr;
  if (size) std::memcpy(cells, data, size);
  return SafeArrayUnaccessData(array);
}

HRESULT MakeFlat(VARTYPE vt, const void* data, size_t count, size_t elementSize, VARIANT* out) {
  if (!out) return E_POINTER;
  // From here a failure leaves `out` as VT_EMPTY, which the caller can clear harmlessly.
  VariantInit(out);
  vt::unique_safearray array(CreateVector(vt, count));
  if (!array) return E_OUTOFMEMORY;
  const HRESULT hr = Fill(array.get(), data, count * elementSize);
  if (FAILED(hr)) return hr;
  out->vt = VT_ARRAY | vt;
  out->parray = array.detach();
  return S_OK;
}

// A BSTR array whose element i is made by make(i, &bstr).
template <class Make>
HRESULT MakeStrings(size_t count, Make make, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  vt::unique_safearray array(CreateVector(VT_BSTR, count));
  if (!array) return E_OUTOFMEMORY;
  BSTR* cells = nullptr;
  HRESULT hr = SafeArrayAccessData(array.get(), reinterpret_cast<void**>(&cells));
  if (SUCCEEDED(hr)) {
    // Stops at the first failure. SafeArrayCreate zeroes the cells, so those not reached are null
    // BSTRs and destroying the array is still valid.
    for (size_t i = 0; i < count && SUCCEEDED(hr); ++i) hr = make(i, &cells[i]);
    SafeArrayUnaccessData(array.get());
  }
  if (FAILED(hr)) return hr;  // the holder frees the elements made so far
  out->vt = VT_ARRAY | VT_BSTR;
  out->parray = array.detach();
  return S_OK;
}

}  // namespace

HRESULT VtMakeByteArray(std::span<const BYTE> bytes, VARIANT* out) noexcept {
  return MakeFlat(VT_UI1, bytes.data(), bytes.size(), sizeof(BYTE), out);
}

HRESULT VtMakeUInt32Array(std::span<const ULONG> values, VARIANT* out) noexcept {
  return MakeFlat(VT_UI4, values.data(), values.size(), sizeof(ULONG), out);
}

HRESULT VtMakeBstrArray(std::span<const VtStringView> texts, VARIANT* out) noexcept {
  return MakeStrings(texts.size(), [&](size_t i, BSTR* cell) { return VtStringToBstr(texts[i], cell); }, out);
}

HRESULT VtMakeBstrArrayFromAnsi(std::span<const std::string_view> texts, VARIANT* out) noexcept {
  return MakeStrings(
      texts.size(), [&](size_t i, BSTR* cell) { return VtAnsiFieldToBstr(std::span<const char>(texts[i]), cell); },
      out);
}

// Stores exactly `count` bytes in one of three places: the VARIANT itself, the VARIANT it refers
// to, or the array pointer it refers to. The new array is complete before the old value is
// released, so running out of memory leaves a by-reference target's old value intact.
HRESULT VtStoreByteArray(VARIANT* target, std::span<const BYTE> bytes, ULONG count) noexcept {
  if (!target) return E_POINTER;
  const bool byReference = (target->vt & VT_BYREF) != 0;
  // A plain target counts as output only: its earlier value is overwritten, not released.
  if (!byReference) VariantInit(target);
  const VARTYPE referenced = target->vt & static_cast<VARTYPE>(~VT_BYREF);
  if (byReference && referenced != VT_VARIANT && !(referenced & VT_ARRAY)) return E_INVALIDARG;
  if (byReference && !target->byref) return E_POINTER;

  vt::unique_safearray array(CreateVector(VT_UI1, count));
  if (!array) return E_OUTOFMEMORY;
  // With 3 bytes and a count of 5 the last two cells stay zero; with 5 bytes and a count of 3 only
  // the first three are copied.
  HRESULT hr = Fill(array.get(), bytes.data(), bytes.size() < count ? bytes.size() : count);
  if (SUCCEEDED(hr) && byReference) {
    if (referenced == VT_VARIANT) {
      hr = VariantClear(target->pvarVal);
      if (SUCCEEDED(hr)) {
        target->pvarVal->vt = VT_ARRAY | VT_UI1;
        target->pvarVal->parray = array.detach();
      }
    } else {
      // Fails while the old array is locked; the caller then keeps it.
      hr = SafeArrayDestroy(*target->pparray);
      if (SUCCEEDED(hr)) {
        *target->pparray = array.detach();
        // The replaced array may have had another element type.
        target->vt = VT_BYREF | VT_ARRAY | VT_UI1;
      }
    }
  } else if (SUCCEEDED(hr)) {
    target->vt = VT_ARRAY | VT_UI1;
    target->parray = array.detach();
  }
  return hr;  // after a failure the holder destroys the new array
}

// The result is borrowed: the VARIANT still owns the array.
SAFEARRAY* VtArrayOf(const VARIANT* v) noexcept {
  if (v && v->vt == (VT_BYREF | VT_VARIANT)) {
    v = v->pvarVal;  // one level only
    if (v && v->vt == (VT_BYREF | VT_VARIANT)) return nullptr;
  }
  if (!v) return nullptr;
  if (!(v->vt & VT_ARRAY)) return nullptr;
  if (v->vt & VT_BYREF) return v->pparray ? *v->pparray : nullptr;
  return v->parray;
}

ULONG VtArrayCount(SAFEARRAY* array) noexcept {
  LONG lower = 0, upper = -1;
  if (!array || FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
    return 0;
  // Bounds 2 to 5 give 4, and an empty array (0 to -1) gives 0. The 64-bit subtraction keeps a
  // negative lower bound from overflowing LONG.
  return upper >= lower ? static_cast<ULONG>(static_cast<int64_t>(upper) - lower + 1) : 0;
}
