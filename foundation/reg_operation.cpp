/*
 * Opens one registry key for the lifetime of the object and reads values from it into caller
 * buffers. The typed queries all go through Read, which reports problems as a RegStatus, while the
 * constructor throws one.
 */
#include "foundation/reg_operation.h"

CRegOperation::CRegOperation(bool readOnly, HKEY root, LPCWSTR subKey) {
  LSTATUS status;
  if (readOnly) {
    // Read-only access fails on an absent key; the other branch creates it.
    status = RegOpenKeyExW(root, subKey, 0, KEY_READ, &m_hKey);
  } else {
    status = RegCreateKeyExW(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &m_hKey,
                             nullptr);
  }
  if (status != ERROR_SUCCESS) {
    m_hKey = nullptr;
    throw RegStatusKeyNotOpened;
  }
}

CRegOperation::~CRegOperation() {
  if (m_hKey) RegCloseKey(m_hKey);
}

RegStatus CRegOperation::Read(LPCWSTR name, void* buffer, DWORD maxBytes, DWORD* read) {
  if (!m_hKey) return RegStatusNoKey;
  DWORD type = 0;
  DWORD size = 0;
  // With no buffer, this call only fetches the size, which tells an oversized value from a missing
  // one.
  if (RegQueryValueExW(m_hKey, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return RegStatusValueMissing;
  if (size > maxBytes) return RegStatusValueTooLarge;
  // Offers the whole buffer again, in case the value has grown since the size was asked for.
  size = maxBytes;
  if (RegQueryValueExW(m_hKey, name, nullptr, &type, static_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
    return RegStatusValueMissing;
  *read = size;
  return RegStatusOk;
}

RegStatus CRegOperation::QueryValue(LPCWSTR name, void* buffer, DWORD /*expectedType*/, DWORD maxBytes) {
  DWORD read = 0;
  return Read(name, buffer, maxBytes, &read);
}

RegStatus CRegOperation::QueryString(LPCWSTR name, WCHAR* buffer, DWORD maxBytes) {
  DWORD read = 0;
  const RegStatus status = Read(name, buffer, maxBytes, &read);
  if (status != RegStatusOk) return status;
  // The registry does not guarantee a terminator (a string may be stored without
  // one): add it when it is missing and fits, else the value does not fit.
  const DWORD chars = read / sizeof(WCHAR);
  for (DWORD i = 0; i < chars; ++i)
    if (buffer[i] == 0) return RegStatusOk;
  // Six bytes without a zero are three characters and need eight bytes: a six-byte buffer is
  // refused, an eight-byte one gets its zero at index 3.
  if ((chars + 1) * sizeof(WCHAR) > maxBytes) return RegStatusValueTooLarge;
  buffer[chars] = 0;
  return RegStatusOk;
}

RegStatus CRegOperation::QueryDWORD(LPCWSTR name, DWORD* value) {
  return QueryValue(name, value, REG_DWORD, sizeof(DWORD));
}
