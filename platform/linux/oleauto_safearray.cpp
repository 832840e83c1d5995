// SAFEARRAY of the Linux platform layer.
//
// Like OLE Automation's, a descriptor is preceded by 16 hidden bytes: for arrays
// of interfaces they hold the element IID (FADF_HAVEIID), for every other type
// the last four hold the VARTYPE (FADF_HAVEVARTYPE). The bounds are stored in
// reverse order of SafeArrayCreate's argument (rgsabound[cDims - 1] is the first
// dimension); rgIndices of the element functions lists the dimensions in
// SafeArrayCreate's order, and the first dimension varies fastest in memory.
// How elements are copied and released follows the feature flags (FADF_BSTR,
// FADF_UNKNOWN, FADF_DISPATCH, FADF_VARIANT); other elements are plain bytes.
#include <cstdlib>
#include <cstring>

#include "platform/linux/oleauto_internal.h"

namespace {

// Equals sizeof(GUID), so an interface IID fills the whole block, while a VARTYPE record takes
// only bytes 12 to 15.
constexpr size_t kHidden = 16;
// Flags that mark the data as not coming from this file's heap: SafeArrayDestroy then leaves the
// memory alone, and SafeArrayCopy drops them because its result owns its own.
constexpr USHORT kForeignMemory = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;

// SAFEARRAY already contains one bound, so three dimensions add two more. cDims must be at least
// 1, or the unsigned subtraction wraps; SafeArrayCreate and SafeArrayCopy refuse 0 beforehand.
size_t DescriptorSize(UINT cDims) { return sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND); }

char* HiddenBlock(SAFEARRAY* psa) { return reinterpret_cast<char*>(psa) - kHidden; }

// Number of elements over all dimensions; false when it does not fit in 32 bits.
bool CellCount(const SAFEARRAY* psa, ULONG* count) {
  uint64_t n = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) {
    n *= psa->rgsabound[d].cElements;
    // Checked after each factor, so n stays below 2^32 and the next product with a 32-bit count
    // cannot overflow 64 bits. Dimensions 65536 x 65536 give 2^32 and are refused, even if a later
    // dimension is empty.
    if (n > 0xFFFFFFFFu) return false;
  }
  *count = static_cast<ULONG>(n);
  return true;
}

// The element at the given indices (SafeArrayCreate's dimension order), or null
// when an index lies outside its dimension.
void* CellAt(SAFEARRAY* psa, const LONG* rgIndices) {
  uint64_t offset = 0;
  uint64_t stride = 1;
  for (USHORT k = 0; k < psa->cDims; ++k) {
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - k];
    // Subtracting in 64 bits keeps extreme bounds from overflowing: index 2147483647 with lower
    // bound -1 gives 2147483648.
    const int64_t rel = static_cast<int64_t>(rgIndices[k]) - b.lLbound;
    if (rel < 0 || rel >= static_cast<int64_t>(b.cElements)) return nullptr;
    // With 3 elements from 1 and 4 elements from 0, indices {2, 3} give 1 * 1 + 3 * 3 = 10: the
    // first index moves by one cell, the second by three.
    offset += static_cast<uint64_t>(rel) * stride;
    stride *= b.cElements;
  }
  return static_cast<char*>(psa->pvData) + offset * psa->cbElements;
}

// Releases what the elements own but not the memory they lie in. Cells are left null or cleared,
// so data that outlives the descriptor holds no stale pointers. Plain elements pass through the
// loop untouched.
void ReleaseCells(SAFEARRAY* psa) {
  ULONG count;
  if (!psa->pvData || !CellCount(psa, &count)) return;
  char* p = static_cast<char*>(psa->pvData);
  for (ULONG i = 0; i < count; ++i, p += psa->cbElements) {
    if (psa->fFeatures & FADF_BSTR) {
      BSTR* s = reinterpret_cast<BSTR*>(p);
      SysFreeString(*s);
      *s = nullptr;
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
      IUnknown** u = reinterpret_cast<IUnknown**>(p);
      if (*u) (*u)->Release();
      *u = nullptr;
    } else if (psa->fFeatures & FADF_VARIANT) {
      VariantClear(reinterpret_cast<VARIANT*>(p));
    }
  }
}

// Copies one element from `from` into the uninitialised cell `to`.
HRESULT CopyCell(const SAFEARRAY* psa, void* to, const void* from) {
  if (psa->fFeatures & FADF_BSTR) {
    const BSTR s = *static_cast<const BSTR*>(from);
    BSTR copy = nullptr;
    if (s) {
      // Copying by byte length keeps embedded nulls and odd byte counts. A null string stays null
      // and is not taken for a failed allocation.
      copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s), SysStringByteLen(s));
      if (!copy) return E_OUTOFMEMORY;
    }
    *static_cast<BSTR*>(to) = copy;
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* u = *static_cast<IUnknown* const*>(from);
    if (u) u->AddRef();
    *static_cast<IUnknown**>(to) = u;
  } else if (psa->fFeatures & FADF_VARIANT) {
    VARIANT* v = static_cast<VARIANT*>(to);
    // VariantCopy clears its destination first, so the raw cell must become VT_EMPTY before the
    // call, or garbage would be released as a value.
    VariantInit(v);
    return VariantCopy(v, static_cast<const VARIANT*>(from));
  } else {
    std::memcpy(to, from, psa->cbElements);
  }
  return S_OK;
}

// A zeroed descriptor of cDims dimensions with its hidden header.
SAFEARRAY* AllocDescriptor(UINT cDims) {
  if (!vt::ole::AllocationAllowed()) return nullptr;
  // Zeroing matters beyond the bounds: pvData starts null, cLocks at 0 and fFeatures empty, which
  // the cleanup in SafeArrayCreate relies on when it fails before any data exists.
  char* block = static_cast<char*>(std::calloc(1, kHidden + DescriptorSize(cDims)));
  if (!block) return nullptr;
  SAFEARRAY* psa = reinterpret_cast<SAFEARRAY*>(block + kHidden);
  psa->cDims = static_cast<USHORT>(cDims);
  return psa;
}

void FreeDescriptor(SAFEARRAY* psa) {
  // The allocation begins at the hidden block, not at psa, so that is the pointer free must get.
  if (!(psa->fFeatures & (FADF_AUTO | FADF_EMBEDDED))) std::free(HiddenBlock(psa));
}

// Sets the element type's feature flags, element size and hidden type record.
bool DescribeType(SAFEARRAY* psa, VARTYPE vt) {
  if (vt == VT_EMPTY || vt == VT_NULL || vt == VT_RECORD) return false;
  // The size comes first because an unsupported type must fail before the descriptor is marked
  // with flags for it.
  const ULONG size = vt::ole::ElementSize(vt);
  if (size == 0) return false;
  psa->cbElements = size;
  char* hidden = HiddenBlock(psa);
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    psa->fFeatures |= FADF_HAVEIID | (vt == VT_UNKNOWN ? FADF_UNKNOWN : FADF_DISPATCH);
    const GUID& iid = vt == VT_UNKNOWN ? vt::ole::kIidUnknown : vt::ole::kIidDispatch;
    std::memcpy(hidden, &iid, sizeof(GUID));
  } else {
    psa->fFeatures |= FADF_HAVEVARTYPE;
    if (vt == VT_BSTR) psa->fFeatures |= FADF_BSTR;
    if (vt == VT_VARIANT) psa->fFeatures |= FADF_VARIANT;
    // The exact type is recorded because size and flags cannot tell plain types apart: VT_I4 and
    // VT_R4 both take 4 bytes.
    const DWORD type = vt;
    std::memcpy(hidden + kHidden - sizeof(type), &type, sizeof(type));
  }
  return true;
}

// Needs the bounds and cbElements set beforehand. The zeroed cells are valid empty elements (null
// strings and interfaces, VT_EMPTY variants), so an array can be destroyed before it is filled.
bool AllocData(SAFEARRAY* psa) {
  ULONG count;
  if (!CellCount(psa, &count)) return false;
  const uint64_t bytes = static_cast<uint64_t>(count) * psa->cbElements;
  // The total must also fit in 32 bits: 2^29 elements of 8 bytes make 2^32 and are refused,
  // although the count alone would pass.
  if (bytes > 0xFFFFFFFFu || !vt::ole::AllocationAllowed()) return false;
  // An array without elements still gets one byte, so that a null pvData means failure only.
  psa->pvData = std::calloc(1, bytes ? static_cast<size_t>(bytes) : 1);
  return psa->pvData != nullptr;
}

}  // namespace

extern "C" {

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
  if (cDims == 0 || cDims > 0xFFFF || !rgsabound) return nullptr;
  SAFEARRAY* psa = AllocDescriptor(cDims);
  if (!psa) return nullptr;
  for (UINT d = 0; d < cDims; ++d) psa->rgsabound[cDims - 1 - d] = rgsabound[d];
  // DescribeType must run first, since AllocData multiplies by the element size it sets.
  if (!DescribeType(psa, vt) || !AllocData(psa)) {
    std::free(psa->pvData);
    FreeDescriptor(psa);
    return nullptr;
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  SAFEARRAYBOUND bound = {cElements, lLbound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  // Nothing has been released at this point, so the caller can unlock and try again.
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  ReleaseCells(psa);
  if (!(psa->fFeatures & kForeignMemory)) std::free(psa->pvData);
  psa->pvData = nullptr;
  FreeDescriptor(psa);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  // The count is raised first and taken back if it passes 65535, so concurrent callers cannot slip
  // past the limit between a test and an increment.
  if (__atomic_add_fetch(&psa->cLocks, 1, __ATOMIC_ACQ_REL) > 0xFFFF) {
    __atomic_sub_fetch(&psa->cLocks, 1, __ATOMIC_ACQ_REL);
    return E_UNEXPECTED;
  }
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  // A compare-and-swap loop instead of a plain decrement, so that an unmatched unlock reports an
  // error and cannot wrap the count from 0. A failed exchange reloads locks, and the zero test
  // runs again.
  ULONG locks = __atomic_load_n(&psa->cLocks, __ATOMIC_ACQUIRE);
  do {
    if (locks == 0) return E_UNEXPECTED;
  } while (!__atomic_compare_exchange_n(&psa->cLocks, &locks, locks - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
  return S_OK;
}

// On success the lock stays held until SafeArrayUnaccessData, and SafeArrayDestroy refuses the
// array meanwhile.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  const HRESULT hr = SafeArrayLock(psa);
  *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
  return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices || !pv) return E_INVALIDARG;
  void* cell = CellAt(psa, rgIndices);
  if (!cell) return DISP_E_BADINDEX;
  HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  // The caller's buffer counts as uninitialised: its old content is overwritten, not released. The
  // caller then owns the copied string, reference or variant.
  hr = CopyCell(psa, pv, cell);
  SafeArrayUnlock(psa);
  return hr;
}

// pv is the value itself for BSTR and interface elements, else a pointer to it.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices) return E_INVALIDARG;
  void* cell = CellAt(psa, rgIndices);
  if (!cell) return DISP_E_BADINDEX;
  const bool byValue = (psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) != 0;
  // Null is a legitimate string or interface value and empties the cell; for other types there
  // would be nothing to read from.
  if (!pv && !byValue) return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  if (psa->fFeatures & FADF_BSTR) {
    const BSTR s = static_cast<BSTR>(pv);
    BSTR copy = nullptr;
    // The copy is made before the old string is freed, so a failed allocation leaves the cell
    // unchanged and a cell may be assigned its own string.
    if (s && !(copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s), SysStringByteLen(s)))) {
      hr = E_OUTOFMEMORY;
    } else {
      BSTR* slot = static_cast<BSTR*>(cell);
      SysFreeString(*slot);
      *slot = copy;
    }
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* u = static_cast<IUnknown*>(pv);
    IUnknown** slot = static_cast<IUnknown**>(cell);
    // AddRef comes before Release: if the cell already holds this object with its last reference,
    // the reverse order would destroy it.
    if (u) u->AddRef();
    if (*slot) (*slot)->Release();
    *slot = u;
  } else if (psa->fFeatures & FADF_VARIANT) {
    hr = VariantCopy(static_cast<VARIANT*>(cell), static_cast<const VARIANT*>(pv));
  } else {
    std::memcpy(cell, pv, psa->cbElements);
  }
  SafeArrayUnlock(psa);
  return hr;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  // Dimensions are numbered from 1 here. With three dimensions, nDim 1 reads rgsabound[2] and nDim
  // 3 reads rgsabound[0].
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  // The upper bound is inclusive: 5 elements from 1 end at 5, and an empty dimension from 0
  // reports -1.
  const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
  *plUbound = static_cast<LONG>(static_cast<int64_t>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  // The recorded type is the most precise answer, so it goes first; the flags serve interface
  // arrays and descriptors without the record.
  if (psa->fFeatures & FADF_HAVEVARTYPE) {
    DWORD type;
    std::memcpy(&type, HiddenBlock(psa) + kHidden - sizeof(type), sizeof(type));
    *pvt = static_cast<VARTYPE>(type);
  } else if (psa->fFeatures & FADF_DISPATCH) {
    *pvt = VT_DISPATCH;
  } else if (psa->fFeatures & FADF_UNKNOWN) {
    *pvt = VT_UNKNOWN;
  } else if (psa->fFeatures & FADF_BSTR) {
    *pvt = VT_BSTR;
  } else if (psa->fFeatures & FADF_VARIANT) {
    *pvt = VT_VARIANT;
  } else if (psa->fFeatures & FADF_RECORD) {
    *pvt = VT_RECORD;
  } else {
    *pvt = VT_EMPTY;
    return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  // Copying no array succeeds and yields null, which the line above has already stored.
  if (!psa) return S_OK;
  if (psa->cDims == 0) return E_INVALIDARG;
  ULONG count;
  if (!CellCount(psa, &count)) return E_OUTOFMEMORY;
  SAFEARRAY* copy = AllocDescriptor(psa->cDims);
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(HiddenBlock(copy), HiddenBlock(psa), kHidden);
  // Only the features are taken over; the lock count stays 0, so a copy of a locked array starts
  // unlocked.
  copy->fFeatures = psa->fFeatures & static_cast<USHORT>(~kForeignMemory);
  copy->cbElements = psa->cbElements;
  for (USHORT d = 0; d < psa->cDims; ++d) copy->rgsabound[d] = psa->rgsabound[d];
  if (!AllocData(copy)) {
    FreeDescriptor(copy);
    return E_OUTOFMEMORY;
  }
  const char* from = static_cast<const char*>(psa->pvData);
  char* to = static_cast<char*>(copy->pvData);
  // A source without data skips the loop and gives a copy with zeroed elements.
  for (ULONG i = 0; from && i < count; ++i) {
    const HRESULT hr = CopyCell(copy, to + i * static_cast<size_t>(copy->cbElements),
                                from + i * static_cast<size_t>(copy->cbElements));
    if (FAILED(hr)) {
      // Cells not reached yet are still zero from AllocData, so destroying the half-filled copy
      // releases just what was copied.
      SafeArrayDestroy(copy);
      return hr;
    }
  }
  *ppsaOut = copy;
  return S_OK;
}

}  // extern "C"
