/*
 * Converts between an OLE DATE and six clock bytes through SYSTEMTIME, so the system's two
 * conversion calls decide what counts as a date.
 */
#include "vdi/framework/clock_field.h"

namespace vt::vdi {

clock_put store_clock(std::span<BYTE> field, DATE value) noexcept {
  SYSTEMTIME t{};
  if (!VariantTimeToSystemTime(value, &t)) return clock_put::not_a_date;
  if (t.wYear > kLastClockYear) return clock_put::too_late;
  // 2024 is stored as 24, and 1999 as 0, which read_clock gives back as 2000.
  const unsigned parts[] = {t.wYear < 2000 ? 0u : t.wYear - 2000u, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
  for (std::size_t i = 0; i < field.size() && i < 6; ++i) field[i] = static_cast<BYTE>(parts[i]);
  return clock_put::stored;
}

bool read_clock(std::span<const BYTE> field, DATE* out) noexcept {
  SYSTEMTIME t{};
  // The span must hold at least six bytes.
  t.wYear = static_cast<WORD>(field[0] + 2000);
  t.wMonth = field[1];
  t.wDay = field[2];
  t.wHour = field[3];
  t.wMinute = field[4];
  t.wSecond = field[5];
  if (SystemTimeToVariantTime(&t, out)) return true;
  *out = 0;
  return false;
}

}  // namespace vt::vdi
