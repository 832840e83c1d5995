/*
 * Converts between six-byte clock values and DATE by way of a SYSTEMTIME, leaving range checks to
 * the OLE Automation calls.
 */
#include "foundation/clock.h"

HRESULT VtClockToDate(VtClockBytes clock, DATE* date) noexcept {
  if (!date) return E_POINTER;
  SYSTEMTIME st = {};
  st.wYear = static_cast<WORD>(2000 + clock[0]);
  st.wMonth = clock[1];
  st.wDay = clock[2];
  st.wHour = clock[3];
  st.wMinute = clock[4];
  st.wSecond = clock[5];
  DATE value;
  if (!SystemTimeToVariantTime(&st, &value)) return E_FAIL;
  *date = value;
  return S_OK;
}

HRESULT VtDateToClock(DATE date, VtClockField clock) noexcept {
  SYSTEMTIME st;
  if (!VariantTimeToSystemTime(date, &st)) return E_FAIL;
  // 2024 is stored as 24; without the test, 1999 would give -1 and be stored as 255.
  clock[0] = st.wYear < 2000 ? 0 : static_cast<BYTE>(st.wYear - 2000);
  clock[1] = static_cast<BYTE>(st.wMonth);
  clock[2] = static_cast<BYTE>(st.wDay);
  clock[3] = static_cast<BYTE>(st.wHour);
  clock[4] = static_cast<BYTE>(st.wMinute);
  clock[5] = static_cast<BYTE>(st.wSecond);
  return S_OK;
}
