/*
 * Wraps one operating-system file at a time for reading, writing and seeking, and renames files or
 * gets and sets their times and attributes by path. It does so once over POSIX calls and once over
 * Win32, with system errors translated to VTCF_RESULT in both. Open and CreateTemporary first
 * close what the object holds; the reading, writing, seeking and flushing methods use the handle
 * without testing it, so one of those two must have succeeded before. A temporary file made beside
 * its target can be filled, flushed, closed and then put in place with RenameFile.
 */
#include "standins/vtcfasv/os_file.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vtcf {
namespace {

// Shared by all OsFile objects, so two threads making temporary files for the same target get
// different numbers. The process number in the name separates processes.
std::atomic<uint32_t> g_temporaryCounter{0};
// How much of the target's name a temporary file's name repeats: room is left
// for the prefix, process, counter and suffix within a name's 255 characters.
constexpr size_t kNameRoom = 200;

#ifndef _WIN32
// Takes errno straight after the failing call, before another call can change it. Values not
// listed, such as EXDEV from a rename across file systems, become VTCF_E_IO.
VTCF_RESULT FromErrno(int e) {
  switch (e) {
    case ENOENT: return VTCF_E_FILE_NOT_FOUND;
    case ENOTDIR: return VTCF_E_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    // open gives EISDIR for a folder opened for writing. A folder opened for reading succeeds and
    // is turned down later in Open, with the same result.
    case EISDIR: return VTCF_E_ACCESS_DENIED;
    case EROFS: return VTCF_E_WRITE_PROTECT;
    case EEXIST: return VTCF_E_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return VTCF_E_DISK_FULL;
    case ENOMEM: return VTCF_E_OUTOFMEMORY;
    // With O_NOFOLLOW, open reports ELOOP when the last part of the path is a symbolic link.
    case ELOOP: return VTCF_E_INVALIDARG;
    case EINVAL: return VTCF_E_NEGATIVE_SEEK;
    default: return VTCF_E_IO;
  }
}

// Gives UTC. struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
// Fractions of a millisecond are cut off: 987654321 ns gives 987.
void ToSystemTime(const struct timespec& ts, VTCF_SYSTEMTIME* out) {
  struct tm tm = {};
  const time_t seconds = ts.tv_sec;
  gmtime_r(&seconds, &tm);
  out->wYear = static_cast<uint16_t>(tm.tm_year + 1900);
  out->wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  out->wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  out->wDay = static_cast<uint16_t>(tm.tm_mday);
  out->wHour = static_cast<uint16_t>(tm.tm_hour);
  out->wMinute = static_cast<uint16_t>(tm.tm_min);
  out->wSecond = static_cast<uint16_t>(tm.tm_sec);
  out->wMilliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
}

// The reverse of ToSystemTime, also in UTC. The weekday is ignored, and out is written only when
// every range test passes. Days are tested against 31 whatever the month, and timegm carries the
// excess over: 31 April becomes 1 May.
bool FromSystemTime(const VTCF_SYSTEMTIME& in, struct timespec* out) {
  if (in.wYear < 1601 || in.wMonth < 1 || in.wMonth > 12 || in.wDay < 1 || in.wDay > 31 || in.wHour > 23 ||
      in.wMinute > 59 || in.wSecond > 59 || in.wMilliseconds > 999)
    return false;
  struct tm tm = {};
  tm.tm_year = in.wYear - 1900;
  tm.tm_mon = in.wMonth - 1;
  tm.tm_mday = in.wDay;
  tm.tm_hour = in.wHour;
  tm.tm_min = in.wMinute;
  tm.tm_sec = in.wSecond;
  out->tv_sec = timegm(&tm);
  out->tv_nsec = static_cast<long>(in.wMilliseconds) * 1000000;
  return true;
}
#else
// HRESULT_FROM_WIN32 maps 0 to S_OK, so a failure that left no error code would look like success;
// it becomes VTCF_E_IO instead. Error 2, for example, gives 0x80070002.
VTCF_RESULT FromWin32(DWORD e) {
  return e == ERROR_SUCCESS ? VTCF_E_IO : static_cast<VTCF_RESULT>(HRESULT_FROM_WIN32(e));
}
#endif

}  // namespace

// For codes from the standard library. Call it only after a failure: an empty code ends as
// VTCF_E_IO, not as success.
VTCF_RESULT FromError(const std::error_code& ec) {
#ifdef _WIN32
  // Only in the system category is the value a Win32 error number. Codes of other categories go
  // through the portable comparisons below.
  if (ec.category() == std::system_category()) return FromWin32(static_cast<DWORD>(ec.value()));
#endif
  if (ec == std::errc::no_such_file_or_directory) return VTCF_E_FILE_NOT_FOUND;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) return VTCF_E_ACCESS_DENIED;
  if (ec == std::errc::no_space_on_device) return VTCF_E_DISK_FULL;
  if (ec == std::errc::file_exists) return VTCF_E_FILE_EXISTS;
  if (ec == std::errc::read_only_file_system) return VTCF_E_WRITE_PROTECT;
  return VTCF_E_IO;
}

#ifndef _WIN32

bool OsFile::IsOpen() const { return m_fd >= 0; }

// May be called repeatedly, since -1 marks a closed object. The result of close is not reported,
// so a caller that must know its data reached the disk calls Flush first.
void OsFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

// The disposition and access are checked before Close, so a call refused for its arguments leaves
// the current file open.
VTCF_RESULT OsFile::Open(const fs::path& path, uint32_t desiredAccess, uint32_t creationDisposition) {
  const bool read = (desiredAccess & VTCF_GENERIC_READ) != 0, write = (desiredAccess & VTCF_GENERIC_WRITE) != 0;
  int flags = O_CLOEXEC | O_NOFOLLOW | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
  switch (creationDisposition) {
    case VTCF_CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case VTCF_CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case VTCF_OPEN_EXISTING: break;
    case VTCF_OPEN_ALWAYS: flags |= O_CREAT; break;
    case VTCF_TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: return VTCF_E_INVALIDARG;
  }
  // Creating or truncating needs write access: VTCF_CREATE_ALWAYS with only VTCF_GENERIC_READ is
  // refused here, before open could empty the file.
  if ((flags & (O_CREAT | O_TRUNC)) != 0 && !write) return VTCF_E_ACCESS_DENIED;
  Close();
  m_fd = ::open(path.c_str(), flags, 0666);
  if (m_fd < 0) return FromErrno(errno);
  struct stat st;
  // Tests the opened descriptor, not the path, so the answer is about the very file that will be
  // used even if the name changes hands.
  if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return VTCF_E_ACCESS_DENIED;  // a folder or a device is no file
  }
  return VTCF_S_OK;
}

// The file is open for writing only, and created is set only on success. From then on the caller
// must rename or delete it; Close leaves it on disk.
VTCF_RESULT OsFile::CreateTemporary(const fs::path& folder, const fs::path& forName, fs::path* created) {
  Close();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For a.wav in process 1234 the name might be .vtcf-a.wav-1234-0.tmp. At its longest it takes
    // 6 + 200 + 1 + 10 + 1 + 10 + 4 = 232 bytes, within the limit of 255.
    const fs::path candidate =
        folder / (".vtcf-" + forName.filename().string().substr(0, kNameRoom) + "-" + std::to_string(::getpid()) + "-" +
                  std::to_string(g_temporaryCounter.fetch_add(1)) + ".tmp");
    // O_EXCL makes testing and creating one step, so a file left by an earlier process with the
    // same number is never overwritten.
    m_fd = ::open(candidate.c_str(), O_CLOEXEC | O_NOFOLLOW | O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (m_fd >= 0) {
      *created = candidate;
      return VTCF_S_OK;
    }
    // Only a name already taken is worth another try with the next number; any other error would
    // come back each time.
    if (errno != EEXIST) return FromErrno(errno);
  }
  return VTCF_E_FILE_EXISTS;
}

// Reads until count bytes have come or the file ends, so a short count with VTCF_S_OK means end of
// file: asking for 10 with 6 left gives 6. On an error, *read still tells how many bytes arrived
// before it.
VTCF_RESULT OsFile::Read(uint8_t* buffer, uint32_t count, uint32_t* read) {
  *read = 0;
  while (*read < count) {
    const ssize_t n = ::read(m_fd, buffer + *read, count - *read);
    // A signal interrupted the call before any byte moved, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FromErrno(errno);
    if (n == 0) break;
    *read += static_cast<uint32_t>(n);
  }
  return VTCF_S_OK;
}

// Goes on after partial writes. If the disk fills midway, the result is an error and *written
// holds the bytes that did go out.
VTCF_RESULT OsFile::Write(const uint8_t* bytes, uint32_t count, uint32_t* written) {
  *written = 0;
  while (*written < count) {
    const ssize_t n = ::write(m_fd, bytes + *written, count - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FromErrno(errno);
    *written += static_cast<uint32_t>(n);
  }
  return VTCF_S_OK;
}

// On failure neither *position nor the file's position changes. A position past the end is allowed
// and does not itself make the file longer.
VTCF_RESULT OsFile::Seek(int64_t distance, uint32_t method, uint64_t* position) {
  const int whence = method == VTCF_FILE_BEGIN ? SEEK_SET : method == VTCF_FILE_CURRENT ? SEEK_CUR
                     : method == VTCF_FILE_END ? SEEK_END : -1;
  if (whence < 0) return VTCF_E_INVALIDARG;
  const off_t at = ::lseek(m_fd, static_cast<off_t>(distance), whence);
  if (at < 0) return errno == EINVAL ? VTCF_E_NEGATIVE_SEEK : FromErrno(errno);
  *position = static_cast<uint64_t>(at);
  return VTCF_S_OK;
}

VTCF_RESULT OsFile::Size(uint64_t* size) {
  struct stat st;
  if (::fstat(m_fd, &st) != 0) return FromErrno(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return VTCF_S_OK;
}

VTCF_RESULT OsFile::Flush() { return ::fsync(m_fd) == 0 ? VTCF_S_OK : FromErrno(errno); }

// Best effort: failures are ignored. Call it after the last write, since a later write would set
// the modification time again.
void OsFile::CopyTimesFrom(OsFile& other) {
  struct stat st;
  if (::fstat(other.m_fd, &st) != 0) return;
  // futimens expects the access time first and the modification time second.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(m_fd, times);
}

VTCF_RESULT RenameFile(const fs::path& from, const fs::path& to, bool replace) {
  // rename swaps the name in one step, so others see either the old file or the new one.
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0 ? VTCF_S_OK : FromErrno(errno);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return VTCF_S_OK;
  // EINVAL means the file system does not know the flag, ENOSYS that the kernel lacks the call.
  // Other errors, EEXIST among them, are final answers.
  if (errno != EINVAL && errno != ENOSYS) return FromErrno(errno);
  // A file system without the no-replace rename: a hard link never replaces either.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return VTCF_S_OK;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return FromErrno(errno);
  // Neither (a FAT volume): test, then rename; another writer could come between.
  struct stat st;
  // lstat also finds a symbolic link whose target is gone; stat would report that name as free.
  if (::lstat(to.c_str(), &st) == 0) return VTCF_E_FILE_EXISTS;
  return ::rename(from.c_str(), to.c_str()) == 0 ? VTCF_S_OK : FromErrno(errno);
}

// Describes a symbolic link itself, not its target. For a folder both sizes stay 0.
VTCF_RESULT GetStatus(const fs::path& path, VTCF_FILE_STATUS* status) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return FromErrno(errno);
  *status = {};
  // The file system keeps no creation time that stat reports: the last write
  // stands in for it.
  ToSystemTime(st.st_mtim, &status->creationTime);
  ToSystemTime(st.st_mtim, &status->lastWriteTime);
  ToSystemTime(st.st_atim, &status->lastAccessTime);
  if (S_ISDIR(st.st_mode)) {
    status->fileAttributes = VTCF_ATTRIBUTE_DIRECTORY;
  } else {
    status->fileSize = static_cast<uint64_t>(st.st_size);
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks make
    // 4096 bytes, even for a file of one byte.
    status->fileSizeOnDisk = static_cast<uint64_t>(st.st_blocks) * 512u;
  }
  if ((st.st_mode & S_IWUSR) == 0) status->fileAttributes |= VTCF_ATTRIBUTE_READONLY;
  // VTCF_ATTRIBUTE_NORMAL stands for no other attribute, so it is never combined with one.
  if (status->fileAttributes == 0) status->fileAttributes = VTCF_ATTRIBUTE_NORMAL;
  return VTCF_S_OK;
}

// Both times are converted before anything is touched, so a bad date changes nothing. The creation
// time is ignored here.
VTCF_RESULT SetStatus(const fs::path& path, const VTCF_FILE_STATUS& status) {
  struct timespec times[2];
  if (!FromSystemTime(status.lastAccessTime, &times[0]) || !FromSystemTime(status.lastWriteTime, &times[1]))
    return VTCF_E_INVALIDARG;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return FromErrno(errno);
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return FromErrno(errno);
  mode_t mode = st.st_mode & 07777;
  // Setting read-only removes the write bit of owner, group and others; clearing it gives back the
  // owner's alone. So 0664 becomes 0444 and then 0644, not 0664 again.
  mode = (status.fileAttributes & VTCF_ATTRIBUTE_READONLY) != 0 ? (mode & ~0222u) : (mode | S_IWUSR);
  if (::chmod(path.c_str(), mode) != 0) return FromErrno(errno);
  return VTCF_S_OK;
}

#else  // _WIN32

bool OsFile::IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }

void OsFile::Close() {
  if (m_handle != INVALID_HANDLE_VALUE) ::CloseHandle(m_handle);
  m_handle = INVALID_HANDLE_VALUE;
}

VTCF_RESULT OsFile::Open(const fs::path& path, uint32_t desiredAccess, uint32_t creationDisposition) {
  // The disposition is passed to CreateFileW as it is, so the VTCF values must keep the numbers of
  // their Win32 counterparts.
  if (creationDisposition < VTCF_CREATE_NEW || creationDisposition > VTCF_TRUNCATE_EXISTING) return VTCF_E_INVALIDARG;
  Close();
  // While the file is open, others may read it but not write, delete or rename it. A reparse point
  // is opened itself instead of being followed.
  m_handle = ::CreateFileW(path.c_str(), desiredAccess & (GENERIC_READ | GENERIC_WRITE), FILE_SHARE_READ, nullptr,
                           creationDisposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (m_handle == INVALID_HANDLE_VALUE) return FromWin32(::GetLastError());
  if (::GetFileType(m_handle) != FILE_TYPE_DISK) {
    Close();
    return VTCF_E_ACCESS_DENIED;
  }
  return VTCF_S_OK;
}

VTCF_RESULT OsFile::CreateTemporary(const fs::path& folder, const fs::path& forName, fs::path* created) {
  Close();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = folder / (L".vtcf-" + forName.filename().wstring().substr(0, kNameRoom) + L"-" +
                                         std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                         std::to_wstring(g_temporaryCounter.fetch_add(1)) + L".tmp");
    // Share mode 0 keeps everyone else out until Close, so close the file before renaming it.
    m_handle = ::CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (m_handle != INVALID_HANDLE_VALUE) {
      *created = candidate;
      return VTCF_S_OK;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) return FromWin32(::GetLastError());
  }
  return VTCF_E_FILE_EXISTS;
}

// A successful ReadFile with 0 bytes marks the end of the file; the loop otherwise keeps the
// contract of the POSIX version.
VTCF_RESULT OsFile::Read(uint8_t* buffer, uint32_t count, uint32_t* read) {
  *read = 0;
  while (*read < count) {
    DWORD n = 0;
    if (!::ReadFile(m_handle, buffer + *read, count - *read, &n, nullptr)) return FromWin32(::GetLastError());
    if (n == 0) break;
    *read += n;
  }
  return VTCF_S_OK;
}

VTCF_RESULT OsFile::Write(const uint8_t* bytes, uint32_t count, uint32_t* written) {
  *written = 0;
  while (*written < count) {
    DWORD n = 0;
    if (!::WriteFile(m_handle, bytes + *written, count - *written, &n, nullptr)) return FromWin32(::GetLastError());
    *written += n;
  }
  return VTCF_S_OK;
}

VTCF_RESULT OsFile::Seek(int64_t distance, uint32_t method, uint64_t* position) {
  if (method > VTCF_FILE_END) return VTCF_E_INVALIDARG;
  LARGE_INTEGER d, at;
  d.QuadPart = distance;
  if (!::SetFilePointerEx(m_handle, d, &at, method)) {
    const DWORD e = ::GetLastError();
    return e == ERROR_NEGATIVE_SEEK ? VTCF_E_NEGATIVE_SEEK : FromWin32(e);
  }
  *position = static_cast<uint64_t>(at.QuadPart);
  return VTCF_S_OK;
}

VTCF_RESULT OsFile::Size(uint64_t* size) {
  LARGE_INTEGER s;
  if (!::GetFileSizeEx(m_handle, &s)) return FromWin32(::GetLastError());
  *size = static_cast<uint64_t>(s.QuadPart);
  return VTCF_S_OK;
}

VTCF_RESULT OsFile::Flush() { return ::FlushFileBuffers(m_handle) ? VTCF_S_OK : FromWin32(::GetLastError()); }

// Copies the creation time too, which the POSIX version cannot.
void OsFile::CopyTimesFrom(OsFile& other) {
  FILETIME created, accessed, written;
  if (::GetFileTime(other.m_handle, &created, &accessed, &written))
    ::SetFileTime(m_handle, &created, &accessed, &written);
}

VTCF_RESULT RenameFile(const fs::path& from, const fs::path& to, bool replace) {
  // Write-through makes the call return only when the move is on disk. Copying is not allowed for,
  // so a move to another volume fails.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (::MoveFileExW(from.c_str(), to.c_str(), flags)) return VTCF_S_OK;
  const DWORD e = ::GetLastError();
  return e == ERROR_ALREADY_EXISTS ? VTCF_E_FILE_EXISTS : FromWin32(e);
}

namespace {
void ToSystemTime(const FILETIME& ft, VTCF_SYSTEMTIME* out) {
  SYSTEMTIME st = {};
  ::FileTimeToSystemTime(&ft, &st);
  // The structures are copied as raw bytes. This checks only their size; the order of the fields
  // must match as well.
  static_assert(sizeof st == sizeof *out);
  memcpy(out, &st, sizeof st);
}
bool FromSystemTime(const VTCF_SYSTEMTIME& in, FILETIME* out) {
  SYSTEMTIME st;
  memcpy(&st, &in, sizeof st);
  return ::SystemTimeToFileTime(&st, out) != 0;
}
}  // namespace

VTCF_RESULT GetStatus(const fs::path& path, VTCF_FILE_STATUS* status) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return FromWin32(::GetLastError());
  *status = {};
  ToSystemTime(data.ftCreationTime, &status->creationTime);
  ToSystemTime(data.ftLastWriteTime, &status->lastWriteTime);
  ToSystemTime(data.ftLastAccessTime, &status->lastAccessTime);
  status->fileSize = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  DWORD high = 0;
  const DWORD low = ::GetCompressedFileSizeW(path.c_str(), &high);
  // 0xFFFFFFFF can also be the low half of a real size, so only the last error tells a failure
  // apart. The plain size then stands in.
  status->fileSizeOnDisk = low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR
                               ? status->fileSize
                               : (static_cast<uint64_t>(high) << 32) | low;
  status->fileAttributes = data.dwFileAttributes;
  return VTCF_S_OK;
}

VTCF_RESULT SetStatus(const fs::path& path, const VTCF_FILE_STATUS& status) {
  FILETIME created, accessed, written;
  if (!FromSystemTime(status.creationTime, &created) || !FromSystemTime(status.lastAccessTime, &accessed) ||
      !FromSystemTime(status.lastWriteTime, &written))
    return VTCF_E_INVALIDARG;
  // Backup semantics is what lets CreateFileW open a folder, so folders can be given times too.
  HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FromWin32(::GetLastError());
  const BOOL ok = ::SetFileTime(h, &created, &accessed, &written);
  // Saved at once, because CloseHandle may change the last error.
  const DWORD e = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) return FromWin32(e);
  // Attributes that SetFileAttributesW cannot set, such as the directory bit, are dropped, so a
  // status from GetStatus can be handed back as it is. A folder with only that bit masks to 0 and
  // goes on as FILE_ATTRIBUTE_NORMAL.
  const DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
  DWORD attributes = status.fileAttributes & settable;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileAttributesW(path.c_str(), attributes)) return FromWin32(::GetLastError());
  return VTCF_S_OK;
}

#endif

}  // namespace vtcf
