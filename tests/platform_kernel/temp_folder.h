// A fresh folder under the temporary folder, removed with its contents at the end.
// Written against the Windows API only, so it serves the native and the Windows builds.
#pragma once

#include <string>

#include "platform/win32.h"

class TempFolder {
 public:
  TempFolder() {
    WCHAR base[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, base);
    static int counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = "vtkern-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter) + "-" +
                         std::to_string(GetTickCount64() % 100000);
      VtString candidate = VtString(base, length) + VtFromUtf8(name);
      if (CreateDirectoryW(candidate.c_str(), nullptr)) {
        m_path = candidate;
        return;
      }
    }
  }
  ~TempFolder() {
    if (!m_path.empty()) RemoveTree(m_path);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const VtString& Path() const { return m_path; }
  // The folder joined with a relative name ("a/b" or "a\\b").
  VtString operator/(VtStringView name) const { return m_path + VT_PATH_SEPARATOR + VtString(name); }

  // Writes a file of the given bytes.
  static bool WriteFile(const VtString& path, const std::string& content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == content.size();
  }

  // Reads a whole file; "<missing>" when it cannot be opened.
  static std::string ReadFile(const VtString& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string content;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
    CloseHandle(file);
    return content;
  }

 private:
  static void RemoveTree(const VtString& folder) {
    WIN32_FIND_DATAW data;
    VtString pattern = folder + VT_PATH_SEPARATOR + W("*");
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        VtString name = data.cFileName;
        if (name == W(".") || name == W("..")) continue;
        VtString child = folder + VT_PATH_SEPARATOR + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          RemoveTree(child);
        else
          DeleteFileW(child.c_str());
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
  }

  VtString m_path;
};
