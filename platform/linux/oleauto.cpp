// OLE Automation values of the Linux platform layer: BSTR, VARIANT lifetime
// (VariantInit/Clear/Copy/CopyInd), task memory and the string forms of GUIDs.
// Coercions live in oleauto_convert.cpp, SAFEARRAY in oleauto_safearray.cpp and
// DATE in oleauto_date.cpp.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/linux/oleauto_internal.h"

using vt::ole::IsValidVariantType;

extern "C" const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// ---- BSTR -----------------------------------------------------------------------
//
// A BSTR points at its first character. The four bytes before it hold the length
// in bytes (without the terminator); two zero bytes follow the characters. The
// allocation starts eight bytes before the characters so that they stay 8-byte
// aligned.
namespace {

constexpr size_t kBstrHeader = 8;
constexpr size_t kBstrMaxBytes = 0x7FFFFFF0u;

char* BstrBlock(BSTR b) { return reinterpret_cast<char*>(b) - kBstrHeader; }

// A BSTR of `bytes` bytes, copied from `data` when it is non-null, else zeroed.
BSTR AllocBytes(const void* data, size_t bytes) {
  if (bytes > kBstrMaxBytes || !vt::ole::AllocationAllowed()) return nullptr;
  char* block = static_cast<char*>(std::malloc(kBstrHeader + bytes + 3));
  if (!block) return nullptr;
  const uint32_t length = static_cast<uint32_t>(bytes);
  std::memset(block, 0, kBstrHeader);
  std::memcpy(block + kBstrHeader - sizeof(length), &length, sizeof(length));
  char* chars = block + kBstrHeader;
  if (data)
    std::memcpy(chars, data, bytes);
  else
    std::memset(chars, 0, bytes);
  std::memset(chars + bytes, 0, 3);  // the terminator, whole even for an odd length
  return reinterpret_cast<BSTR>(chars);
}

// Allocations left before injected failures begin; negative: no injection.
std::atomic<long> g_allocationsLeft{-1};

size_t Utf16Length(const OLECHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace

bool vt::ole::AllocationAllowed() {
  long left = g_allocationsLeft.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) return false;
    if (g_allocationsLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
  }
  return true;
}

void VtFailOleAllocationsAfter(long successes) { g_allocationsLeft.store(successes < 0 ? -1 : successes); }

extern "C" {

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  return AllocBytes(psz, Utf16Length(psz) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  return AllocBytes(strIn, static_cast<size_t>(ui) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocBytes(psz, len); }

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  uint32_t length;
  std::memcpy(&length, reinterpret_cast<char*>(bstr) - sizeof(length), sizeof(length));
  return length;
}

UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

void SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(BstrBlock(bstrString));
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (!pbstr) return FALSE;
  BSTR old = *pbstr;
  // The new string is built before the old one is freed: psz may point into it.
  BSTR fresh = AllocBytes(psz, static_cast<size_t>(len) * sizeof(OLECHAR));
  if (!fresh) return FALSE;
  if (!psz && old) {
    // No source: keep the old characters as far as they reach.
    const UINT keep = SysStringLen(old) < len ? SysStringLen(old) : len;
    std::memcpy(fresh, old, keep * sizeof(OLECHAR));
  }
  SysFreeString(old);
  *pbstr = fresh;
  return TRUE;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  BSTR fresh = psz ? SysAllocString(psz) : SysAllocStringLen(nullptr, 0);
  if (!fresh) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

// ---- VARIANT --------------------------------------------------------------------

void VariantInit(VARIANTARG* pvarg) {
  if (!pvarg) return;
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  if (!IsValidVariantType(pvarg->vt)) return DISP_E_BADVARTYPE;
  if (!(pvarg->vt & VT_BYREF)) {
    if (pvarg->vt & VT_ARRAY) {
      const HRESULT hr = SafeArrayDestroy(pvarg->parray);
      if (FAILED(hr)) return hr;
    } else {
      switch (pvarg->vt) {
        case VT_BSTR:
          SysFreeString(pvarg->bstrVal);
          break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
          if (pvarg->punkVal) pvarg->punkVal->Release();
          break;
        case VT_RECORD:
          // Records are opaque on this platform; only the reference is dropped.
          if (pvarg->brecVal.pRecInfo) pvarg->brecVal.pRecInfo->Release();
          break;
        default:
          break;
      }
    }
  }
  pvarg->vt = VT_EMPTY;
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  if (!IsValidVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  HRESULT hr = VariantClear(pvargDest);
  if (FAILED(hr)) return hr;

  VARIANT copy = *pvargSrc;  // scalars and references are complete as they stand
  if (!(copy.vt & VT_BYREF)) {
    if (copy.vt & VT_ARRAY) {
      hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
    } else if (copy.vt == VT_BSTR) {
      if (pvargSrc->bstrVal) {
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal),
                                             SysStringByteLen(pvargSrc->bstrVal));
        if (!copy.bstrVal) hr = E_OUTOFMEMORY;
      }
    } else if (copy.vt == VT_UNKNOWN || copy.vt == VT_DISPATCH) {
      if (copy.punkVal) copy.punkVal->AddRef();
    } else if (copy.vt == VT_RECORD) {
      hr = DISP_E_BADVARTYPE;  // records cannot be copied on this platform
    }
  }
  if (FAILED(hr)) return hr;  // the destination stays VT_EMPTY
  *pvargDest = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
  if (!pvarDest || !pvargSrc) return E_INVALIDARG;
  if (!(pvargSrc->vt & VT_BYREF)) return VariantCopy(pvarDest, pvargSrc);
  if (!IsValidVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  if (!pvargSrc->byref) return E_INVALIDARG;

  const VARTYPE target = pvargSrc->vt & static_cast<VARTYPE>(~VT_BYREF);
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = S_OK;
  if (target == VT_VARIANT) {
    const VARIANT* inner = pvargSrc->pvarVal;
    if (inner->vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;
    hr = VariantCopy(&value, inner);
  } else if (target & VT_ARRAY) {
    value.vt = target;
    hr = SafeArrayCopy(*pvargSrc->pparray, &value.parray);
  } else if (target == VT_BSTR) {
    value.vt = VT_BSTR;
    const BSTR s = *pvargSrc->pbstrVal;
    value.bstrVal = s ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s), SysStringByteLen(s)) : nullptr;
    if (s && !value.bstrVal) hr = E_OUTOFMEMORY;
  } else if (target == VT_UNKNOWN || target == VT_DISPATCH) {
    value.vt = target;
    value.punkVal = *pvargSrc->ppunkVal;
    if (value.punkVal) value.punkVal->AddRef();
  } else if (const ULONG size = vt::ole::ElementSize(target); size != 0) {
    value.vt = target;
    std::memcpy(&value.llVal, pvargSrc->byref, size);
  } else {
    hr = DISP_E_BADVARTYPE;
  }
  if (FAILED(hr)) {
    VariantClear(&value);
    return hr;
  }
  if (pvarDest != pvargSrc) {
    hr = VariantClear(pvarDest);
    if (FAILED(hr)) {
      VariantClear(&value);
      return hr;
    }
  }
  // (When the destination is the source it held only a reference, nothing to free.)
  *pvarDest = value;
  return S_OK;
}

// ---- task memory ----------------------------------------------------------------

LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) { return std::realloc(pv, cb ? cb : 1); }

void CoTaskMemFree(LPVOID pv) { std::free(pv); }

// ---- GUID strings ---------------------------------------------------------------

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  constexpr int kChars = 38;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
  if (!lpsz || cchMax < kChars + 1) return 0;
  static const char kHex[] = "0123456789ABCDEF";
  int at = 0;
  auto put = [&](char c) { lpsz[at++] = static_cast<OLECHAR>(c); };
  auto hex = [&](uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) put(kHex[(value >> shift) & 0xF]);
  };
  put('{');
  hex(rguid.Data1, 8);
  put('-');
  hex(rguid.Data2, 4);
  put('-');
  hex(rguid.Data3, 4);
  put('-');
  hex(rguid.Data4[0], 2);
  hex(rguid.Data4[1], 2);
  put('-');
  for (int i = 2; i < 8; ++i) hex(rguid.Data4[i], 2);
  put('}');
  lpsz[at] = 0;
  return kChars + 1;
}

}  // extern "C"

namespace {

// Parses exactly "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (hex digits of either case).
bool ParseGuid(LPCOLESTR s, GUID* out) {
  static const char kPattern[] = "{________-____-____-____-____________}";
  uint8_t nibbles[32];
  int n = 0;
  for (int i = 0; kPattern[i]; ++i) {
    const OLECHAR c = s[i];
    if (kPattern[i] != '_') {
      if (c != static_cast<OLECHAR>(kPattern[i])) return false;
      continue;
    }
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return false;
    nibbles[n++] = static_cast<uint8_t>(v);
  }
  if (s[38] != 0) return false;
  auto take = [&](int from, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 4) | nibbles[from + i];
    return v;
  };
  out->Data1 = take(0, 8);
  out->Data2 = static_cast<uint16_t>(take(8, 4));
  out->Data3 = static_cast<uint16_t>(take(12, 4));
  for (int i = 0; i < 8; ++i) out->Data4[i] = static_cast<uint8_t>(take(16 + 2 * i, 2));
  return true;
}

HRESULT GuidFromString(LPCOLESTR lpsz, GUID* out, HRESULT malformed) {
  if (!out) return E_INVALIDARG;
  if (!lpsz) {
    *out = GUID_NULL;
    return S_OK;
  }
  GUID parsed;
  if (!ParseGuid(lpsz, &parsed)) {
    *out = GUID_NULL;
    return malformed;
  }
  *out = parsed;
  return S_OK;
}

}  // namespace

extern "C" {

// A ProgID is not accepted here (CLSIDFromProgID resolves those).
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) { return GuidFromString(lpsz, pclsid, CO_E_CLASSSTRING); }

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) { return GuidFromString(lpsz, lpiid, E_INVALIDARG); }

}  // extern "C"
