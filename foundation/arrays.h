// Arrays as the object model hands them to clients: a VARIANT holding a
// one-dimensional SAFEARRAY with lower bound 0, created with SafeArrayCreate
// and filled through SafeArrayAccessData / SafeArrayUnaccessData.
//
// The VtMake* functions start with VariantInit(out), so a failure leaves the
// client VT_EMPTY; a SAFEARRAY or element that cannot be created gives
// E_OUTOFMEMORY. The client owns the array afterwards. None throws.
#pragma once

#include <span>
#include <string_view>

#include "platform/win32.h"

// VT_ARRAY | VT_UI1 with the given bytes.
HRESULT VtMakeByteArray(std::span<const BYTE> bytes, VARIANT* out) noexcept;
// VT_ARRAY | VT_UI4 with the given values.
HRESULT VtMakeUInt32Array(std::span<const ULONG> values, VARIANT* out) noexcept;
// VT_ARRAY | VT_BSTR with a BSTR of each text.
HRESULT VtMakeBstrArray(std::span<const VtStringView> texts, VARIANT* out) noexcept;
// VT_ARRAY | VT_BSTR of ANSI texts, each widened with the process ANSI code page
// up to its first zero byte.
HRESULT VtMakeBstrArrayFromAnsi(std::span<const std::string_view> texts, VARIANT* out) noexcept;

// A byte array of `count` elements, zero-filled, the first min(count,
// bytes.size()) of them copied from `bytes`, stored into a client's VARIANT:
// - VT_BYREF | VT_ARRAY | any: the array is stored where the reference points
//   (an array already there is destroyed first) and the type becomes
//   VT_BYREF | VT_ARRAY | VT_UI1;
// - VT_BYREF | VT_VARIANT: the referenced VARIANT is cleared and receives
//   VT_ARRAY | VT_UI1;
// - any other by-reference type: E_INVALIDARG;
// - not by reference: VariantInit, then VT_ARRAY | VT_UI1.
// On failure a referenced value is left as it was (a non-reference target is
// VT_EMPTY); the failure is E_OUTOFMEMORY, E_POINTER for a null reference, or
// the code of destroying or clearing the old value.
HRESULT VtStoreByteArray(VARIANT* target, std::span<const BYTE> bytes, ULONG count) noexcept;

// The SAFEARRAY a client passed in a VARIANT: VT_ARRAY | any, through the
// reference for VT_BYREF | VT_ARRAY | any, or inside a VT_BYREF | VT_VARIANT.
// Null when there is none. The VARIANT keeps ownership.
SAFEARRAY* VtArrayOf(const VARIANT* v) noexcept;

// The number of elements of an array's first dimension (0 for null).
ULONG VtArrayCount(SAFEARRAY* array) noexcept;
