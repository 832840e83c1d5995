/*
 * Checks a put's value and stores it in the pending record. The three setters share the template
 * check_and_store and each ends in its own test; the mask form turns its mask into a code list and
 * goes through the list form. RecordingFormatList builds such a list from a recording mask.
 */
#include "vdi/framework/validation.h"

#include "foundation/result_codes.h"

namespace vt::vdi {
namespace {

// MaxValue works as a bit mask here: in a byte field 0x105 becomes 5, and the later tests see 5.
uint32_t to_width(const Field& field, uint32_t value) { return value & vtsp::vdi::MaxValue(field); }

// Steps 1, 2 and 4 around the field's own test of step 3.
template <class Allowed>
HRESULT check_and_store(record& pending, const Field& field, uint32_t value, Allowed&& allowed) {
  value = to_width(field, value);
  const uint32_t current = pending.get(field);
  if (value == current) return S_OK;
  // A marker of 0 skips this test, so a pending 0 can still be replaced in a field without a
  // marker.
  const uint32_t marker = vtsp::vdi::NotSupportedMarker(field);
  if (marker != 0 && current == marker) return E_DEVICE_NOT_SUPPORTED;
  if (!allowed(value)) return E_INVALIDARG;
  pending.set(field, value);
  return S_OK;
}

}  // namespace

HRESULT SetVdiDataWithLim(record& pending, const Field& field, uint32_t value, uint32_t lower,
                          uint32_t upper) noexcept {
  return check_and_store(pending, field, value, [&](uint32_t v) { return lower <= v && v <= upper; });
}

HRESULT SetVdiDataWithLimEx(record& pending, const Field& field, uint32_t value,
                            std::span<const BYTE> allowed) noexcept {
  return check_and_store(pending, field, value, [&](uint32_t v) {
    for (BYTE code : allowed) {
      if (code == kListEnd) return false;
      if (code == v) return true;
    }
    return false;
  });
}

HRESULT SetVdiDataWithLimEx2(record& pending, const Field& field, uint32_t value, uint32_t mask,
                             unsigned bits) noexcept {
  // The list of the set bits' numbers (bits + 1 bytes at most), then the Ex test.
  std::array<BYTE, 33> list{};
  // Mask 0b1101 with bits = 3 gives {0, 2, 255}, as bit 3 lies outside. The cap of 32 leaves room
  // for the end mark in the 33 bytes.
  unsigned n = 0;
  for (unsigned bit = 0; bit < bits && bit < 32; ++bit)
    if (mask & (1u << bit)) list[n++] = static_cast<BYTE>(bit);
  list[n] = kListEnd;
  return SetVdiDataWithLimEx(pending, field, value, std::span<const BYTE>(list.data(), n + 1));
}

// Mask 0x13 gives the codes 1, 0 and the end mark with count 2: bit 4 is set but its row allows
// nothing.
format_list RecordingFormatList(uint32_t mask) noexcept {
  format_list list;
  for (unsigned bit = 0; bit < 32; ++bit)
    if ((mask & (1u << bit)) && RecordingFormatTable[bit] != kListEnd) list.codes[list.count++] = RecordingFormatTable[bit];
  list.codes[list.count] = kListEnd;
  return list;
}

}  // namespace vt::vdi
