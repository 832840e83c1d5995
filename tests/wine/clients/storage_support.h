// What the storage clients of this folder share: naming the file-access library's
// folder in its install key, a progress sink kept on the stack, and test files.
#pragma once

#include <string>
#include <vector>

#include "client_support.h"

namespace client {

// HKEY_LOCAL_MACHINE "SOFTWARE\VELTRA\SessionRelay\Install" "Path": the folder of
// vtcfasv.dll (with its trailing backslash), the first place the component looks.
inline LSTATUS SetLibraryFolder(std::wstring folder) {
  if (folder.empty() || folder.back() != L'\\') folder += L'\\';
  HKEY key = nullptr;
  LSTATUS st = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VELTRA\\SessionRelay\\Install", 0, nullptr, 0,
                               KEY_SET_VALUE, nullptr, &key, nullptr);
  if (st != ERROR_SUCCESS) return st;
  st = RegSetValueExW(key, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                      static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return st;
}

// A progress sink on the stack; OnProgressNotify is the client's.
using StackProgressSink = StackSink<IVTSPFileProgressNotification, &IID_IVTSPFileProgressNotification>;

// `bytes` written to a new file (an existing one is replaced).
inline bool WriteFileBytes(const std::wstring& path, const std::vector<char>& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == bytes.size();
}
// `size` bytes of a fixed pattern.
inline std::vector<char> PatternBytes(size_t size) {
  std::vector<char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 + (i >> 10));
  return bytes;
}

// The whole file; empty when it cannot be read.
inline std::vector<char> ReadFileBytes(const std::wstring& path) {
  std::vector<char> bytes;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return bytes;
  char chunk[65536];
  DWORD read = 0;
  while (::ReadFile(h, chunk, sizeof chunk, &read, nullptr) && read > 0) bytes.insert(bytes.end(), chunk, chunk + read);
  CloseHandle(h);
  return bytes;
}

inline ULONGLONG SizeOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The names in a folder, without "." and "..", separated by ", ".
inline std::string NamesIn(const std::wstring& folder) {
  std::string names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    names += (names.empty() ? "" : ", ") + Utf8(name);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

}  // namespace client
