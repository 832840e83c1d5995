// Shared pieces of the OLE Automation implementation (oleauto*.cpp).
#pragma once

#include "platform/linux/com.h"
#include "platform/linux/oleauto.h"
#include "platform/value_sizes.h"

namespace vt::ole {

// Whether the next OLE Automation allocation (BSTR, SAFEARRAY descriptor or data)
// may succeed: always, unless a test armed VtFailOleAllocationsAfter.
bool AllocationAllowed();

// IID_IUnknown and IID_IDispatch, kept here so that the value functions do not
// depend on the COM runtime's definitions.
inline constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID kIidDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Size in bytes of one value of a base type as a SAFEARRAY element or as the
// target of a by-reference VARIANT; 0 for a type that has no such form here.
inline ULONG ElementSize(VARTYPE base) { return VtValueSize(base); }

// Whether vt is a type a VARIANT may hold: a base type, optionally with
// VT_ARRAY or VT_BYREF (VT_EMPTY and VT_NULL only plain).
inline bool IsValidVariantType(VARTYPE vt) {
  if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
  const VARTYPE base = vt & VT_TYPEMASK;
  const bool plainOnly = base == VT_EMPTY || base == VT_NULL;
  if (plainOnly) return (vt & (VT_ARRAY | VT_BYREF)) == 0;
  if (base <= VT_DECIMAL) return base != VT_VARIANT || (vt & (VT_ARRAY | VT_BYREF)) != 0;
  if (base >= VT_I1 && base <= VT_UINT) return true;
  return base == VT_RECORD;
}

}  // namespace vt::ole
