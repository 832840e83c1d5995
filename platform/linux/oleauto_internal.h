// Shared pieces of the OLE Automation implementation (oleauto*.cpp).
#pragma once

#include "platform/linux/com.h"
#include "platform/linux/oleauto.h"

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
inline ULONG ElementSize(VARTYPE base) {
  switch (base) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(void*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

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
