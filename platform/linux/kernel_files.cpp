// Files and folders of the Linux platform layer: file handles, directory search,
// attributes, folder creation and removal, delete, move and copy, the temporary and
// current folders, and the (absent) version resources.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/kernel_internal.h"

using namespace vtkernel;

namespace {

// These and the constants below are fixed Win32 flag bits that arrive in callers' access,
// attribute and move arguments, so the values must stay as they are.
constexpr DWORD kFileReadData = 0x0001;
constexpr DWORD kFileWriteData = 0x0002;
constexpr DWORD kFileAppendData = 0x0004;
// Counts as both read and write access in CreateFileW.
constexpr DWORD kGenericAll = 0x10000000;
constexpr DWORD kFlagBackupSemantics = 0x02000000;
constexpr DWORD kMoveFileCopyAllowed = 0x00000002;
constexpr DWORD kMoveFileDelayUntilReboot = 0x00000004;

// Owns the descriptor: it is closed when the last reference to the object goes, so no other code
// may close it. The two access flags record what the caller asked for at open time, and Transfer
// and FlushFileBuffers check them before any system call.
class FileObject : public KernelObject {
 public:
  FileObject(int fd, bool canRead, bool canWrite)
      : KernelObject(ObjectKind::File), m_fd(fd), m_canRead(canRead), m_canWrite(canWrite) {}
  ~FileObject() override { ::close(m_fd); }
  const int m_fd;
  const bool m_canRead;
  const bool m_canWrite;
};

// A finished snapshot of one search. FindFirst fills and sorts m_entries before the handle exists,
// and after that only m_next moves, so files created or deleted later do not change what
// FindNextFileW returns.
class FindObject : public KernelObject {
 public:
  FindObject() : KernelObject(ObjectKind::Find) {}
  // Guards m_next, so that two threads stepping through the same handle get different entries.
  std::mutex m_mutex;
  std::vector<WIN32_FIND_DATAW> m_entries;
  // Index of the entry the next FindNextFileW call returns; FindFirst sets it to 1 because it
  // hands out entry 0 itself.
  size_t m_next = 0;
};

// Sets the last error itself, so callers only have to return their own failure value. A null path
// is a bad parameter, while an empty one is a path that does not exist.
bool CheckPath(LPCWSTR path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

// Status with the creation (birth) time where the file system keeps one.
struct FileStatus {
  struct stat st;
  struct timespec birth;
};

// The birth time where the file system keeps one, else the last write time.
void FillBirthTime(int dirfd, const char* name, int flags, FileStatus& status) {
  // The fallback goes in first, so the birth time is valid even when statx fails or does not
  // supply one.
  status.birth = status.st.st_mtim;
  struct statx stx;
  // A successful statx call is not enough: the file system reports in stx_mask which fields it
  // really filled, and the birth time may be missing from it.
  if (::statx(dirfd, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME)) {
    status.birth.tv_sec = stx.stx_btime.tv_sec;
    status.birth.tv_nsec = stx.stx_btime.tv_nsec;
  }
}

// Follows links first, so a link is normally described by its target. Returns false with errno set
// only when the name itself cannot be examined either.
bool StatAt(int dirfd, const char* name, FileStatus& status) {
  int flags = 0;
  if (::fstatat(dirfd, name, &status.st, flags) != 0) {
    flags = AT_SYMLINK_NOFOLLOW;  // a dangling link: describe the link itself
    if (::fstatat(dirfd, name, &status.st, flags) != 0) return false;
  }
  // The flags that worked for fstatat are passed on, so that the birth time belongs to the same
  // object, link or target, as the rest of the status.
  FillBirthTime(dirfd, name, flags, status);
  return true;
}

bool StatFd(int fd, FileStatus& status) {
  if (::fstat(fd, &status.st) != 0) return false;
  // An empty name with AT_EMPTY_PATH makes statx examine the descriptor itself instead of a path
  // below it.
  FillBirthTime(fd, "", AT_EMPTY_PATH, status);
  return true;
}
// Trailing slashes are dropped first, so "/home/docs/" gives "docs". The loop keeps at least one
// character, and the root "/" therefore gives an empty name.
std::string LastComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Changes only a to z and leaves accented and other non-ASCII letters alone, so name matching and
// sorting do not depend on the locale.
WCHAR AsciiUpper(WCHAR c) { return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - (u'a' - u'A')) : c; }

// "*" matches any run of characters, "?" exactly one; letters match without regard
// to ASCII case.
bool WildcardMatch(const VtString& pattern, const VtString& name) {
  // starP holds the position of the latest star, npos while none has been seen, and starN the
  // place in the name where the text after that star is currently tried.
  size_t p = 0, n = 0, starP = VtString::npos, starN = 0;
  while (n < name.size()) {
    // The star test has to precede the literal comparison, or a star in the pattern could be used
    // up as an ordinary character.
    if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == u'?' || AsciiUpper(pattern[p]) == AsciiUpper(name[n]))) {
      ++p;
      ++n;
    } else if (starP != VtString::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // The name is used up here and trailing stars match nothing, so any pattern left over means the
  // name was too short.
  return p == pattern.size();
}

// Name order of an NTFS folder listing: upper-cased comparison, "." and ".." first.
bool NameBefore(const VtString& a, const VtString& b) {
  auto rank = [](const VtString& s) { return s == u"." ? 0 : s == u".." ? 1 : 2; };
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb;
  size_t count = std::min(a.size(), b.size());
  for (size_t i = 0; i < count; ++i) {
    WCHAR x = AsciiUpper(a[i]), y = AsciiUpper(b[i]);
    if (x != y) return x < y;
  }
  // One name is a prefix of the other, and the shorter goes first: "ab" comes before "ABC".
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // names that differ only in case: a fixed order all the same
}

// The name must be shorter than MAX_PATH, because it is copied into the fixed cFileName array with
// its terminator and no check here; FindFirst drops longer names before calling. The native name
// serves only to work out the attributes.
void FillFindData(const VtString& name, const FileStatus& status, const std::string& nativeName,
                  WIN32_FIND_DATAW& data) {
  data = WIN32_FIND_DATAW{};
  data.dwFileAttributes = AttributesFromStat(status.st, nativeName);
  data.ftCreationTime = SplitFileTime(FileTimeFromTimespec(status.birth));
  data.ftLastAccessTime = SplitFileTime(FileTimeFromTimespec(status.st.st_atim));
  data.ftLastWriteTime = SplitFileTime(FileTimeFromTimespec(status.st.st_mtim));
  // Folders keep the size 0 from the reset above. For files the 64-bit size is split in two: 5
  // GiB, 0x140000000, gives high part 1 and low part 0x40000000.
  if (!S_ISDIR(status.st.st_mode)) {
    ULONGLONG size = static_cast<ULONGLONG>(status.st.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
  }
  std::char_traits<WCHAR>::copy(data.cFileName, name.data(), name.size());
  data.cFileName[name.size()] = 0;
}

// Copies an open regular file into `destination` (created or truncated); on failure
// the partial destination is removed.
bool CopyOpenFile(int source, const struct stat& sourceStatus, const std::string& destination, bool failIfExists) {
  // O_EXCL lets the kernel refuse an existing destination in the same step that creates the file,
  // so no separate existence check is needed.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
  int out = ::open(destination.c_str(), flags, sourceStatus.st_mode & 0777);
  if (out < 0) {
    // errno is saved before anything else is called, since a later library call may overwrite it.
    int error = errno;
    if (error == EEXIST)
      SetLastError(ERROR_FILE_EXISTS);
    else
      SetLastErrorForPath(error, destination);
    return false;
  }
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(source, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) break;
    // Taken right after the read, but it has meaning only if that read failed; a failing write
    // below replaces it.
    int error = errno;
    bool failed = got < 0;
    // A write may accept only part of the block, so the loop continues from `done` until all `got`
    // bytes are out.
    for (ssize_t done = 0; !failed && done < got;) {
      ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        error = put < 0 ? errno : ENOSPC;
        failed = true;
        break;
      }
      done += put;
    }
    // `error` already holds the cause, so close and unlink may change errno without harm to the
    // reported error.
    if (failed) {
      ::close(out);
      ::unlink(destination.c_str());
      SetLastError(Win32ErrorFromErrno(error));
      return false;
    }
  }
  // Windows carries the last write time over to the copy.
  struct timespec times[2];
  // UTIME_NOW in tv_nsec asks for the current time, and tv_sec is then ignored. The times are set
  // after the last write, because each write would renew the modification time.
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1] = sourceStatus.st_mtim;
  ::futimens(out, times);
  // Some file systems report a delayed write error only on close, so the copy counts as complete
  // only once close succeeds.
  if (::close(out) != 0) {
    int error = errno;
    ::unlink(destination.c_str());
    SetLastError(Win32ErrorFromErrno(error));
    return false;
  }
  return true;
}

// Shared by CopyFileW and by MoveFileExW for moves between file systems. Sets the last error on
// each failure.
bool CopyPath(const std::string& source, const std::string& destination, bool failIfExists) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetLastErrorForPath(errno, source);
    return false;
  }
  struct stat sourceStatus;
  if (::fstat(in, &sourceStatus) != 0 || S_ISDIR(sourceStatus.st_mode)) {
    ::close(in);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // Copying a file onto itself would truncate it before reading it.
  struct stat destinationStatus;
  // Device and inode together identify a file, so this also catches a hard link or a symbolic link
  // to the source, not just an equal path.
  if (::stat(destination.c_str(), &destinationStatus) == 0 && destinationStatus.st_dev == sourceStatus.st_dev &&
      destinationStatus.st_ino == sourceStatus.st_ino) {
    ::close(in);
    SetLastError(failIfExists ? ERROR_FILE_EXISTS : ERROR_SHARING_VIOLATION);
    return false;
  }
  bool ok = CopyOpenFile(in, sourceStatus, destination, failIfExists);
  ::close(in);
  return ok;
}

// ReadFile and WriteFile: the checks, then the whole transfer in as many system
// calls as it takes (a signal restarts the call). *transferred counts what moved,
// on failure too; reading stops at the end of the file, a write that moves nothing
// is a full disk.
template <bool Write>
BOOL Transfer(HANDLE hFile, void* buffer, DWORD size, LPDWORD transferred, LPVOID overlapped) {
  // Cleared before any check, so a caller that ignores the result still sees a count of 0 after an
  // early failure.
  if (transferred) *transferred = 0;
  auto file = LookupHandleOf<FileObject>(hFile, ObjectKind::File);
  if (!file) return FALSE;
  // Transfers are synchronous only, so an overlapped request is refused. A null buffer is accepted
  // with size 0: the loop then does not run and the call succeeds.
  if (overlapped || (!buffer && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(Write ? file->m_canWrite : file->m_canRead)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD done = 0;
  while (done < size) {
    char* at = static_cast<char*>(buffer) + done;
    // The system call moves the descriptor's own file position, so successive calls continue where
    // the last one stopped.
    const ssize_t n = Write ? ::write(file->m_fd, at, size - done) : ::read(file->m_fd, at, size - done);
    if (n < 0 && errno == EINTR) continue;
    // End of file is a success with a short count: asking for 100 bytes with 30 left returns TRUE
    // and 30, and the next call returns TRUE and 0.
    if (n == 0 && !Write) break;  // end of file
    if (n <= 0) {
      SetLastError(n < 0 ? Win32ErrorFromErrno(errno) : ERROR_DISK_FULL);
      if (transferred) *transferred = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (transferred) *transferred = done;
  return TRUE;
}

}  // namespace

extern "C" {

// ---- file handles -----------------------------------------------------------------
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  (void)dwShareMode;  // sharing is not enforced on this platform
  (void)lpSecurityAttributes;
  (void)hTemplateFile;
  if (!CheckPath(lpFileName)) return INVALID_HANDLE_VALUE;
  std::string path = NativePath(lpFileName);

  bool read = (dwDesiredAccess & (GENERIC_READ | kGenericAll | kFileReadData)) != 0;
  bool write = (dwDesiredAccess & (GENERIC_WRITE | kGenericAll | kFileWriteData)) != 0;
  // Append access alone opens with O_APPEND, so each write lands at the end of the file wherever
  // the position is. Combined with write data access it adds nothing, and writes go to the current
  // position.
  bool appendOnly = !write && (dwDesiredAccess & kFileAppendData) != 0;
  bool canWrite = write || appendOnly;
  int flags = O_CLOEXEC;
  if (read && canWrite)
    flags |= O_RDWR;
  else if (canWrite)
    flags |= O_WRONLY;
  else if (read)
    flags |= O_RDONLY;
  else
    flags |= O_PATH;  // access 0: the handle only queries the file
  if (appendOnly) flags |= O_APPEND;

  bool mayCreate = false, truncate = false, failIfExists = false;
  switch (dwCreationDisposition) {
    case CREATE_NEW: mayCreate = failIfExists = true; break;
    case CREATE_ALWAYS: mayCreate = truncate = true; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: mayCreate = true; break;
    case TRUNCATE_EXISTING:
      if (!write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      truncate = true;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  if (flags & O_PATH) {
    flags &= ~O_APPEND;
    // With O_PATH the kernel ignores the create and truncate flags, so the file is opened for
    // reading instead. The handle still refuses ReadFile, because `read` stays false.
    if (mayCreate || truncate) {  // creation needs a real descriptor
      flags = (flags & ~O_PATH) | O_RDONLY;
    }
  }
  // The mode applies only to a file created here, and the umask reduces it further. A new
  // read-only file can still be written through this handle, since the mode is checked on later
  // opens.
  mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

  int fd = -1;
  bool existed = false;
  // Exclusive creation comes first, because its result shows whether the file was already there,
  // which a plain O_CREAT would hide. The number of attempts is limited because a dangling link
  // would otherwise loop forever: exclusive creation says it exists, opening it says it does not.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    if (mayCreate) {
      fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
      if (fd >= 0) break;
      // Only "already exists" leads on to a plain open, and for CREATE_NEW that is the final
      // answer.
      if (errno != EEXIST || failIfExists) break;
    }
    existed = true;
    // Truncation belongs only here, since a file created above is empty anyway.
    fd = ::open(path.c_str(), flags | (truncate ? O_TRUNC : 0));
    if (fd < 0 && errno == ENOENT && mayCreate) continue;  // removed meanwhile: create it
    break;
  }
  if (fd < 0) {
    int error = errno;
    if (error == EEXIST)
      SetLastError(ERROR_FILE_EXISTS);
    else
      SetLastErrorForPath(error, path);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  // Linux opens a folder for reading without complaint, so the Win32 rule that folders need the
  // backup flag is applied here.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && !(dwFlagsAndAttributes & kFlagBackupSemantics)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = InsertHandle(std::make_shared<FileObject>(fd, read && !(flags & O_PATH), canWrite));
  bool reportsExisting = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
  // The last error carries information on success too: after CREATE_ALWAYS or OPEN_ALWAYS the
  // caller learns from it whether the file was there before.
  SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPVOID lpOverlapped) {
  return Transfer<false>(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPVOID lpOverlapped) {
  // The cast only fits the shared signature; the write instance never stores through the pointer.
  return Transfer<true>(hFile, const_cast<void*>(lpBuffer), nNumberOfBytesToWrite, lpNumberOfBytesWritten,
                        lpOverlapped);
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  auto file = LookupHandleOf<FileObject>(hFile, ObjectKind::File);
  if (!file) return INVALID_SET_FILE_POINTER;
  // With a high part, the two halves form one signed 64-bit distance and the low half counts as
  // unsigned: high 1 and low 0 move by 4294967296, high -1 and low -1 by -1. Without it, the low
  // part alone is signed.
  long long distance = lpDistanceToMoveHigh
                           ? static_cast<long long>((static_cast<ULONGLONG>(static_cast<DWORD>(*lpDistanceToMoveHigh))
                                                     << 32) |
                                                    static_cast<DWORD>(lDistanceToMove))
                           : static_cast<long long>(lDistanceToMove);
  long long base = 0;
  switch (dwMoveMethod) {
    case FILE_BEGIN: break;
    case FILE_CURRENT: base = ::lseek(file->m_fd, 0, SEEK_CUR); break;
    case FILE_END: {
      struct stat st;
      base = ::fstat(file->m_fd, &st) == 0 ? st.st_size : -1;
      break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_SET_FILE_POINTER;
  }
  if (base < 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  // The target is computed in full before the descriptor moves, so a rejected request leaves the
  // position unchanged.
  long long target = base + distance;
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  // Without a high part the result must fit in 32 bits, and 0xFFFFFFFF is excluded because it
  // equals INVALID_SET_FILE_POINTER.
  if (!lpDistanceToMoveHigh && target > 0xFFFFFFFELL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (::lseek(file->m_fd, target, SEEK_SET) < 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<ULONGLONG>(target) >> 32);
  // With a high part, a valid low half can equal the failure value, so the cleared last error is
  // what tells a caller that the call succeeded.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(target);
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  auto file = LookupHandleOf<FileObject>(hFile, ObjectKind::File);
  if (!file) return INVALID_FILE_SIZE;
  struct stat st;
  if (::fstat(file->m_fd, &st) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  ULONGLONG size = static_cast<ULONGLONG>(st.st_size);
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  // A low half of 0xFFFFFFFF is a possible size as well as the failure value; the cleared last
  // error marks it as a size.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(size);
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime) {
  auto file = LookupHandleOf<FileObject>(hFile, ObjectKind::File);
  if (!file) return FALSE;
  FileStatus status;
  if (!StatFd(file->m_fd, status)) {
    SetLastError(Win32ErrorFromErrno(errno));
    return FALSE;
  }
  if (lpCreationTime) *lpCreationTime = SplitFileTime(FileTimeFromTimespec(status.birth));
  if (lpLastAccessTime) *lpLastAccessTime = SplitFileTime(FileTimeFromTimespec(status.st.st_atim));
  if (lpLastWriteTime) *lpLastWriteTime = SplitFileTime(FileTimeFromTimespec(status.st.st_mtim));
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  auto file = LookupHandleOf<FileObject>(hFile, ObjectKind::File);
  if (!file) return FALSE;
  if (!file->m_canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // fsync reports EINVAL for descriptors that cannot be synchronized, such as pipes, and that
  // counts as success here.
  if (::fsync(file->m_fd) != 0 && errno != EINVAL) {
    SetLastError(Win32ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

// ---- directory search -------------------------------------------------------------
namespace {
HANDLE FindFirst(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
}

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  // Building the list allocates for each name, so running out of memory is turned into a Win32
  // error here instead of leaving the C interface as an exception.
  try {
    return FindFirst(lpFileName, lpFindFileData);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
}

namespace {
// Reads the whole folder at once: collect matching names, sort them, fetch the status of each,
// then return the first entry and keep all of them behind the handle. A search that ends with no
// entries creates no handle.
HANDLE FindFirst(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (!CheckPath(lpFileName) || !lpFindFileData) {
    // CheckPath has already set the error for a null path; a missing result buffer is reported
    // only when there is a path.
    if (lpFileName && !lpFindFileData) SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  VtString pattern(lpFileName, WideLength(lpFileName));
  for (WCHAR& c : pattern)
    if (c == u'\\') c = u'/';
  size_t slash = pattern.rfind(u'/');
  // Splits at the last slash: "docs\*.txt" becomes folder "docs" and pattern "*.txt", "/a*" keeps
  // "/" as its folder, and "a*" searches the current folder.
  VtString folder = slash == VtString::npos ? VtString(u".") : pattern.substr(0, slash == 0 ? 1 : slash);
  VtString namePattern = slash == VtString::npos ? pattern : pattern.substr(slash + 1);
  // Wildcards are supported in the last component only.
  if (folder.find_first_of(u"*?") != VtString::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  if (namePattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (namePattern == u"*.*") namePattern = u"*";  // every name, with or without a dot

  std::string nativeFolder = VtToUtf8(folder);
  // The smart pointer closes the folder on each early return and when an allocation throws.
  std::unique_ptr<DIR, int (*)(DIR*)> opened(::opendir(nativeFolder.c_str()), ::closedir);
  DIR* dir = opened.get();
  if (!dir) {
    int error = errno;
    SetLastError(error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(error));
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>();
  // Both spellings are kept: the converted name for matching and sorting, the original bytes for
  // finding the file again.
  std::vector<std::pair<VtString, std::string>> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string nativeName = entry->d_name;
    VtString name = VtFromUtf8(nativeName);
    if (name.size() >= MAX_PATH || !WildcardMatch(namePattern, name)) continue;
    names.emplace_back(std::move(name), std::move(nativeName));
  }
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return NameBefore(a.first, b.first); });
  for (const auto& [name, nativeName] : names) {
    FileStatus status;
    // Names are looked up relative to the open folder, so the result does not depend on the
    // current folder or on a rename of the searched one.
    if (!StatAt(::dirfd(dir), nativeName.c_str(), status)) continue;  // removed meanwhile
    find->m_entries.emplace_back();
    FillFindData(name, status, nativeName, find->m_entries.back());
  }
  opened.reset();
  if (find->m_entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *lpFindFileData = find->m_entries[0];
  find->m_next = 1;
  return InsertHandle(find);
}
}  // namespace

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  auto find = LookupHandleOf<FindObject>(hFindFile, ObjectKind::Find);
  if (!find) return FALSE;
  if (!lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(find->m_mutex);
  if (find->m_next >= find->m_entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *lpFindFileData = find->m_entries[find->m_next++];
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  // The kind is checked first, so a handle of another kind, such as a file, is refused and stays
  // open.
  if (!LookupHandleOf<FindObject>(hFindFile, ObjectKind::Find)) return FALSE;
  return CloseHandle(hFindFile);
}

// ---- attributes and folders -------------------------------------------------------
DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  if (!CheckPath(lpFileName)) return INVALID_FILE_ATTRIBUTES;
  std::string path = NativePath(lpFileName);
  struct stat st;
  // The second call covers a dangling link, which exists as a name although its target does not.
  if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) {
    SetLastErrorForPath(errno, path);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesFromStat(st, LastComponent(path));
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  (void)lpSecurityAttributes;
  if (!CheckPath(lpPathName)) return FALSE;
  std::string path = NativePath(lpPathName);
  if (::mkdir(path.c_str(), 0777) != 0) {
    int error = errno;
    if (error == EEXIST)
      SetLastError(ERROR_ALREADY_EXISTS);
    else if (error == ENOENT || error == ENOTDIR)
      SetLastError(ERROR_PATH_NOT_FOUND);
    else
      SetLastError(Win32ErrorFromErrno(error));
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  if (!CheckPath(lpPathName)) return FALSE;
  std::string path = NativePath(lpPathName);
  if (::rmdir(path.c_str()) != 0) {
    int error = errno;
    if (error == ENOTDIR) {
      struct stat st;
      // ENOTDIR has two causes. If the path can be examined, it names something that is not a
      // folder; otherwise an earlier component is a file and the path leads nowhere.
      SetLastError(::stat(path.c_str(), &st) == 0 ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
    } else if (error == ENOTEMPTY || error == EEXIST) {
      SetLastError(ERROR_DIR_NOT_EMPTY);
    } else {
      SetLastErrorForPath(error, path);
    }
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  if (!CheckPath(lpFileName)) return FALSE;
  std::string path = NativePath(lpFileName);
  struct stat st;
  // lstat does not follow links, so a link to a folder passes this test and unlink removes just
  // the link.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::unlink(path.c_str()) != 0) {
    SetLastErrorForPath(errno, path);
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  if (!CheckPath(lpExistingFileName) || !CheckPath(lpNewFileName)) return FALSE;
  if (dwFlags & kMoveFileDelayUntilReboot) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::string source = NativePath(lpExistingFileName);
  std::string target = NativePath(lpNewFileName);
  struct stat st;
  // Establishes that the source exists, which the error choice at the end relies on, and records
  // its type for the copy fallback. A link is examined as itself.
  if (::lstat(source.c_str(), &st) != 0) {
    SetLastErrorForPath(errno, source);
    return FALSE;
  }
  bool replace = (dwFlags & MOVEFILE_REPLACE_EXISTING) != 0;
  int result;
  if (replace) {
    result = ::rename(source.c_str(), target.c_str());
  } else {
    // The kernel checks for an existing target and renames in one step; its EEXIST is translated
    // at the end.
    result = ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without no-replace renames: check, then rename.
      struct stat existing;
      if (::lstat(target.c_str(), &existing) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
      }
      result = ::rename(source.c_str(), target.c_str());
    }
  }
  if (result == 0) return TRUE;
  int error = errno;
  // rename cannot cross file systems. When the caller allows it, a regular file is copied and then
  // deleted; folders and links fail with the rename error.
  if (error == EXDEV && (dwFlags & kMoveFileCopyAllowed) && S_ISREG(st.st_mode)) {
    if (!CopyPath(source, target, !replace)) {
      // CopyPath reports an existing target with the copy error code, while a move uses
      // ERROR_ALREADY_EXISTS on each of its other paths.
      if (GetLastError() == ERROR_FILE_EXISTS) SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    // The source goes only after the copy is complete. If it cannot be deleted, the call fails and
    // both files remain.
    if (::unlink(source.c_str()) != 0) {
      SetLastError(Win32ErrorFromErrno(errno));
      return FALSE;
    }
    return TRUE;
  }
  if (error == EEXIST || error == ENOTEMPTY)
    SetLastError(ERROR_ALREADY_EXISTS);
  else
    SetLastErrorForPath(error, error == ENOENT ? target : source);
  return FALSE;
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  if (!CheckPath(lpExistingFileName) || !CheckPath(lpNewFileName)) return FALSE;
  return CopyPath(NativePath(lpExistingFileName), NativePath(lpNewFileName), bFailIfExists != FALSE) ? TRUE : FALSE;
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  std::string folder = "/tmp";
  // An empty TMPDIR is ignored like an unset one, which also guarantees that back() below has a
  // character to read.
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) folder = tmp;
  if (folder.back() != '/') folder += '/';
  return CopyOutWithRequiredSize(VtFromUtf8(folder), lpBuffer, nBufferLength);
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  std::vector<char> buffer(4096);
  // getcwd fails with ERANGE when the buffer is too small, so the size doubles, 4096 then 8192 and
  // so on, until the path fits; any other error ends the call with 0.
  while (!::getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) {
      SetLastError(Win32ErrorFromErrno(errno));
      return 0;
    }
    buffer.resize(buffer.size() * 2);
  }
  return CopyOutWithRequiredSize(VtFromUtf8(buffer.data()), lpBuffer, nBufferLength);
}

// ---- version resources: none on this platform ---------------------------------------
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  (void)lptstrFilename;
  if (lpdwHandle) *lpdwHandle = 0;
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return 0;
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData) {
  (void)lptstrFilename;
  (void)dwHandle;
  (void)dwLen;
  (void)lpData;
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return FALSE;
}

BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
  (void)pBlock;
  (void)lpSubBlock;
  // The outputs are cleared, so a caller that skips the result check finds a null pointer and
  // length 0 rather than stale values.
  if (lplpBuffer) *lplpBuffer = nullptr;
  if (puLen) *puLen = 0;
  return FALSE;
}

}  // extern "C"
