// Recorder clock values <-> OLE Automation DATE.
//
// A recorder stores a clock value as six bytes: year - 2000, month, day, hour,
// minute, second. None of these functions throws.
#pragma once

#include <cstddef>
#include <span>

#include "platform/win32.h"

inline constexpr size_t kVtClockSize = 6;
using VtClockBytes = std::span<const BYTE, kVtClockSize>;
using VtClockField = std::span<BYTE, kVtClockSize>;

// The bytes as a SYSTEMTIME (year + 2000, the other fields copied, day of week
// and milliseconds 0) and that as a DATE (SystemTimeToVariantTime). E_FAIL, and
// *date unchanged, when SystemTimeToVariantTime rejects the value.
HRESULT VtClockToDate(VtClockBytes clock, DATE* date) noexcept;

// The DATE split with VariantTimeToSystemTime into the six bytes: a year below
// 2000 is stored as 0, any other as year - 2000 cut to one byte. E_FAIL, and the
// bytes unchanged, when VariantTimeToSystemTime rejects the DATE.
HRESULT VtDateToClock(DATE date, VtClockField clock) noexcept;
