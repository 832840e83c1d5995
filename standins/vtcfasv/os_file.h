// The few operating-system calls the file-access library makes, on POSIX and on
// Windows: open files, temporary files, renames without replacing, file status.
#pragma once

#include <cstdint>
#include <filesystem>

#include "storage/include/vtcfasv.h"

namespace vtcf {

class OsFile {
 public:
  OsFile() = default;
  ~OsFile() { Close(); }
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;

  // FA_CreateFile's access and creation values (the Win32 ones).
  VTCF_RESULT Open(const std::filesystem::path& path, uint32_t desiredAccess, uint32_t creationDisposition);
  // A new file in `folder` with a name no other file has, open for writing.
  VTCF_RESULT CreateTemporary(const std::filesystem::path& folder, const std::filesystem::path& forName,
                              std::filesystem::path* created);
  VTCF_RESULT Read(uint8_t* buffer, uint32_t count, uint32_t* read);
  VTCF_RESULT Write(const uint8_t* bytes, uint32_t count, uint32_t* written);
  // method: VTCF_FILE_BEGIN, _CURRENT, _END. A position below 0 is refused.
  VTCF_RESULT Seek(int64_t distance, uint32_t method, uint64_t* position);
  VTCF_RESULT Size(uint64_t* size);
  // Writes everything through to the disk.
  VTCF_RESULT Flush();
  // Gives the file the modification and access times of `other`.
  void CopyTimesFrom(OsFile& other);
  void Close();
  bool IsOpen() const;

 private:
#ifdef _WIN32
  void* m_handle = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
#else
  int m_fd = -1;
#endif
};

// Renames `from` to `to`; with `replace` false, fails with VTCF_E_FILE_EXISTS when
// `to` exists (atomically: never replaces a file made meanwhile).
VTCF_RESULT RenameFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace);
VTCF_RESULT GetStatus(const std::filesystem::path& path, VTCF_FILE_STATUS* status);
VTCF_RESULT SetStatus(const std::filesystem::path& path, const VTCF_FILE_STATUS& status);
// The result for an error of the file system.
VTCF_RESULT FromError(const std::error_code& ec);

}  // namespace vtcf
