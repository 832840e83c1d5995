// The validation routines of the puts. Each works on one integer field of the
// pending record, in this order:
//   1. the new value equals the pending value: S_OK, nothing changes (even when the
//      pending value is the not-supported marker or outside the limits);
//   2. the pending value is the not-supported marker (250 in a byte field, 64250 in
//      a 16-bit field): E_DEVICE_NOT_SUPPORTED;
//   3. the new value is not allowed: E_INVALIDARG;
//   4. the new value is stored: S_OK.
// The value is taken to the field's width first (a wider property stores its low bytes).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/win32.h"
#include "vdi/framework/record.h"

namespace vt::vdi {

// Ends an allowed-code list; never allowed itself.
inline constexpr BYTE kListEnd = 255;

// Step 3: lower <= value <= upper (unsigned, both inclusive).
HRESULT SetVdiDataWithLim(record& pending, const Field& field, uint32_t value, uint32_t lower, uint32_t upper) noexcept;
// Step 3: value is one of the codes before the first kListEnd of allowed.
HRESULT SetVdiDataWithLimEx(record& pending, const Field& field, uint32_t value, std::span<const BYTE> allowed) noexcept;
// Step 3: value is the number of a set bit among the lowest bits of mask.
HRESULT SetVdiDataWithLimEx2(record& pending, const Field& field, uint32_t value, uint32_t mask, unsigned bits) noexcept;

// The recording-format code that each bit of a recording capability mask allows
// (kListEnd: the bit allows nothing).
inline constexpr std::array<BYTE, 32> RecordingFormatTable = {
    1,  0,  6,  4,  kListEnd, 20, 22, 16,  //
    18, 21, 23, 17, 19,       48, 50, 52,  //
    49, 51, 53, 36, 38,       65, 67, 69,  //
    71, 72, 25, 55, 57,       59, 61, 63,
};

// The codes a mask allows, in row order, ended by kListEnd.
struct format_list {
  std::array<BYTE, 33> codes{};
  unsigned count = 0;  // codes before the end mark
  std::span<const BYTE> view() const noexcept { return {codes.data(), count + 1}; }
  bool empty() const noexcept { return count == 0; }
};
format_list RecordingFormatList(uint32_t mask) noexcept;

}  // namespace vt::vdi
