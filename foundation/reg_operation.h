// Registry reads for the component's configuration (plug-in discovery).
#pragma once

#include "platform/win32.h"

// Status of a CRegOperation: the value its constructor throws (only
// RegStatusKeyNotOpened) and the result of its queries. Callers treat every
// non-zero status as a missing value and keep their default.
enum RegStatus : int {
  RegStatusOk = 0,
  RegStatusKeyNotOpened = 1,  // thrown: the key could not be opened or created
  RegStatusValueMissing = 2,  // the value is absent or could not be read
  RegStatusValueTooLarge = 3,  // the value holds more bytes than the buffer
  RegStatusNoKey = 7,  // no key is open
};

class CRegOperation {
 public:
  // readOnly: opens root\subKey for reading (KEY_READ); otherwise creates or
  // opens it with KEY_ALL_ACCESS. Throws RegStatusKeyNotOpened on failure.
  CRegOperation(bool readOnly, HKEY root, LPCWSTR subKey);
  virtual ~CRegOperation();
  CRegOperation(const CRegOperation&) = delete;
  CRegOperation& operator=(const CRegOperation&) = delete;

  // Reads the value into buffer if it holds at most maxBytes bytes. The stored
  // type is not compared with expectedType.
  RegStatus QueryValue(LPCWSTR name, void* buffer, DWORD expectedType, DWORD maxBytes);
  // A string of at most maxBytes bytes, terminator included; the text in buffer
  // is always terminated when the status is RegStatusOk.
  RegStatus QueryString(LPCWSTR name, WCHAR* buffer, DWORD maxBytes);
  RegStatus QueryDWORD(LPCWSTR name, DWORD* value);

 private:
  RegStatus Read(LPCWSTR name, void* buffer, DWORD maxBytes, DWORD* read);

  HKEY m_hKey = nullptr;
};
