// Kernel basics of the Linux platform layer: the last error, the handle table,
// time, process information, debug output, system metrics, the documents folder
// and the operating-system description.
#include <errno.h>
#include <pwd.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/linux/kernel_internal.h"
#include "platform/linux/oleauto.h"

namespace vtkernel {

// ---- handle table -----------------------------------------------------------------
namespace {

// Backs Win32-style calls with POSIX ones. Kernel objects sit in a mutex-guarded table as shared
// pointers under numeric handles: InsertHandle issues a handle, LookupHandle hands out a further
// share, and CloseHandle gives up the table's share through RemoveHandle, so an object in use
// outlives its handle. Failures of the BOOL calls leave their code in a thread-local variable,
// with errno values translated on the way. Folder lookups go from XDG variables, for documents
// also through user-dirs.dirs, to defaults under the home folder.
struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Only counts up, so the value of a closed handle is not issued again and a stale handle fails
  // its lookup instead of reaching another object. The first values are 0x100, 0x104, 0x108; null
  // is not among them.
  uintptr_t next = 0x100;
};

HandleTable& Handles() {
  // Never destroyed: handles may still be closed by static destructors at exit.
  static HandleTable* table = new HandleTable;
  return *table;
}

}  // namespace

// Takes over the caller's share. The object must not be null: a stored null would look like an
// unknown handle to LookupHandle's callers.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  uintptr_t value = table.next;
  table.next += 4;  // multiples of four, as Windows hands them out
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

// The share is copied under the lock, so the caller can go on using the object even if another
// thread closes the handle meanwhile. An unknown handle gives null and leaves the last error
// alone; setting it is up to the caller.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.objects.end()) return nullptr;
  return it->second;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.objects.end()) return nullptr;
  // Moved out rather than destroyed by the erase: the last share may end here, and the object's
  // destructor must not run while the non-recursive table mutex is held.
  std::shared_ptr<KernelObject> object = std::move(it->second);
  table.objects.erase(it);
  return object;
}

// ---- text and paths ---------------------------------------------------------------
size_t WideLength(LPCWSTR text) { return text ? std::char_traits<WCHAR>::length(text) : 0; }

// A null path gives an empty string. Replacing bytes after the conversion cannot split a
// character, since UTF-8 multibyte sequences hold no byte below 0x80.
std::string NativePath(LPCWSTR path) {
  std::string native = VtToUtf8(VtStringView(path, WideLength(path)));
  for (char& c : native)
    if (c == '\\') c = '/';
  return native;
}

// The result has two meanings, told apart by comparing it with size. "abc" with size 4 is copied
// and returns 3, the length without terminator; with size 3 or a null buffer nothing is written
// and 4 comes back, the size needed.
DWORD CopyOutWithRequiredSize(const VtString& text, LPWSTR buffer, DWORD size) {
  if (text.size() + 1 > size || !buffer) return static_cast<DWORD>(text.size() + 1);
  std::char_traits<WCHAR>::copy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

// ---- errors -----------------------------------------------------------------------
DWORD Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    // ENOENT also stands for a missing folder on the way; SetLastErrorForPath tells the two apart.
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ELOOP: return ERROR_INVALID_NAME;
    default: return ERROR_GEN_FAILURE;
  }
}

// On ENOENT the parent folder decides: if it exists the file is missing, otherwise the path is.
// For "/a/b/c.txt" that is "/a/b", for "/x" it is "/", and for a bare "x" the current folder.
void SetLastErrorForPath(int error, const std::string& path) {
  if (error != ENOENT) {
    SetLastError(Win32ErrorFromErrno(error));
    return;
  }
  // Trailing slashes go first, or the parent of "/a/b/" would come out as "/a/b" itself.
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  size_t slash = parent.rfind('/');
  if (slash == std::string::npos)
    parent = ".";
  else
    parent.resize(slash == 0 ? 1 : slash);
  struct stat st;
  bool parentIsFolder = ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  SetLastError(parentIsFolder ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
}

// ---- time -------------------------------------------------------------------------
namespace {
// A FILETIME tick is 100 ns.
constexpr ULONGLONG kTicksPerSecond = 10000000ull;
constexpr ULONGLONG kSecondsFrom1601To1970 = 11644473600ull;
}  // namespace

// Shifts the Unix epoch to 1601 and clamps earlier times to 0, as the result is unsigned. Second 0
// with 250 ns gives 116444736000000000 + 2.
ULONGLONG FileTimeFromTimespec(const struct timespec& ts) {
  long long seconds = static_cast<long long>(ts.tv_sec) + static_cast<long long>(kSecondsFrom1601To1970);
  if (seconds < 0) return 0;
  return static_cast<ULONGLONG>(seconds) * kTicksPerSecond + static_cast<ULONGLONG>(ts.tv_nsec) / 100;
}

FILETIME SplitFileTime(ULONGLONG value) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(value);
  ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return ft;
}

// ---- attributes -------------------------------------------------------------------
DWORD AttributesFromStat(const struct stat& st, const std::string& name) {
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else {
    attributes |= FILE_ATTRIBUTE_ARCHIVE;
    // Looks at the owner's write bit alone, not at whether this process may write. Folders are not
    // marked read-only.
    if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  }
  // Expects the bare entry name, not a path: ".profile" is hidden, while "." fails the length test
  // and ".." is excluded by name.
  if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes;
}

}  // namespace vtkernel

using namespace vtkernel;

namespace {

// One value per thread. Successful calls here do not reset it, so it tells something only after a
// call has reported failure.
thread_local DWORD t_lastError = 0;

ULONGLONG ClockTicks(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000ull + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000ull;
}

// struct tm counts years from 1900 and months from 0, hence the offsets; the weekday needs none,
// as both sides start with Sunday as 0.
void FillSystemTime(const struct tm& tm, long nanoseconds, LPSYSTEMTIME st) {
  st->wYear = static_cast<WORD>(tm.tm_year + 1900);
  st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st->wDay = static_cast<WORD>(tm.tm_mday);
  st->wHour = static_cast<WORD>(tm.tm_hour);
  st->wMinute = static_cast<WORD>(tm.tm_min);
  st->wSecond = static_cast<WORD>(tm.tm_sec);
  st->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

// Civil date from a day count since 1970-01-01 (proleptic Gregorian calendar).
void CivilFromDays(long long days, long long& year, unsigned& month, unsigned& day) {
  // Moves day 0 to 0000-03-01. With years starting in March, the leap day is the last day of a
  // year and does not disturb the month arithmetic.
  days += 719468;
  // 400 Gregorian years are 146097 days. The adjustment for negative counts makes the division
  // round down, so that doe stays within 0 to 146096.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  // Year of the era, 0 to 399, with the leap days taken out before dividing. For 1970-01-01 days
  // is 719468 by now, era 4, doe 135080 and yoe 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0. In the 1970-01-01 example doy is 306 and mp 10, which gives day
  // 1 and month 1.
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  // January and February still belong to the March-based year before, so they need one more: 369 +
  // 1600 + 1 = 1970.
  year = static_cast<long long>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

bool EnvIs(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

// A variable set to an empty string counts as unset.
bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  struct passwd pw;
  struct passwd* result = nullptr;
  char buffer[4096];
  // getpwuid_r also returns 0 when the user has no entry; only a null result shows that. An entry
  // too large for the buffer is an error, and both cases end at "/".
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result && result->pw_dir)
    return result->pw_dir;
  return "/";
}

// A relative XDG_CONFIG_HOME is ignored, as the XDG base directory specification asks.
std::string ConfigHome() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') return config;
  return HomeFolder() + "/.config";
}

// "$HOME/..." or an absolute path, as user-dirs.dirs and the XDG variables hold them.
std::string ExpandXdgPath(const std::string& value) {
  // The check after "$HOME" keeps a longer variable name such as "$HOMEDIR/x" from matching.
  // Anything neither under $HOME nor absolute becomes empty, which callers take as no usable
  // value.
  if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
    return HomeFolder() + value.substr(5);
  if (!value.empty() && value[0] == '/') return value;
  return std::string();
}

// The XDG_DOCUMENTS_DIR entry of user-dirs.dirs, expanded; empty when there is none.
std::string UserDirsDocuments() {
  // A file that cannot be opened makes the first getline fail, so the result is empty and the
  // caller uses its default.
  std::ifstream in(ConfigHome() + "/user-dirs.dirs");
  std::string line;
  std::string found;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    static const std::string key = "XDG_DOCUMENTS_DIR=";
    if (line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    found = ExpandXdgPath(value);  // the last entry wins, as the shell would read it
  }
  return found;
}

// Each source is used only if it yields a usable path, so a relative XDG_DOCUMENTS_DIR falls
// through to the file and then to the default.
std::string DocumentsFolder() {
  if (const char* env = std::getenv("XDG_DOCUMENTS_DIR"); env && *env) {
    std::string expanded = ExpandXdgPath(env);
    if (!expanded.empty()) return expanded;
  }
  std::string fromFile = UserDirsDocuments();
  if (!fromFile.empty()) return fromFile;
  return HomeFolder() + "/Documents";
}

std::string DataHome() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return data;
  return HomeFolder() + "/.local/share";
}

void CreateFolderTree(const std::string& path) {
  // For "/a/b" this makes "/a", then "/a/b"; starting at 1 skips the leading slash. Results are
  // ignored because existing folders fail with EEXIST, so callers do not learn of other failures
  // either.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0777);
  }
}

// Value of a key of an os-release file, unquoted; empty when absent.
std::string OsReleaseValue(const char* file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // Comparing with the "=" included keeps longer keys with the same beginning from matching. The
    // first match is returned, whereas UserDirsDocuments takes the last.
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      std::string unquoted;
      for (size_t i = 1; i + 1 < value.size(); ++i) {
        // A backslash is dropped and the character after it taken literally. The bound keeps the
        // closing quote from being taken as that character.
        if (value[i] == '\\' && i + 2 < value.size()) ++i;
        unquoted += value[i];
      }
      return unquoted;
    }
    return value;
  }
  return std::string();
}

}  // namespace

extern "C" {

DWORD GetLastError(void) { return t_lastError; }
void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

BOOL CloseHandle(HANDLE hObject) {
  std::shared_ptr<KernelObject> object = RemoveHandle(hObject);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object.reset();  // the object goes when the last wait or call on it has finished
  return TRUE;
}

// The cast wraps to 0 after 2^32 ms, about 49.7 days; differences in unsigned arithmetic stay
// right across one wrap.
DWORD GetTickCount(void) { return static_cast<DWORD>(ClockTicks(CLOCK_MONOTONIC)); }
ULONGLONG GetTickCount64(void) { return ClockTicks(CLOCK_MONOTONIC); }

void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  if (dwMilliseconds == INFINITE) {
    // pause returns after each handled signal, so it is repeated; this call does not return.
    for (;;) pause();
  }
  struct timespec ts;
  ts.tv_sec = dwMilliseconds / 1000;
  ts.tv_nsec = static_cast<long>(dwMilliseconds % 1000) * 1000000L;
  // nanosleep writes the time left back into ts, so a signal does not cut the sleep short or
  // restart it in full.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  gmtime_r(&ts.tv_sec, &tm);
  FillSystemTime(tm, ts.tv_nsec, lpSystemTime);
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  FillSystemTime(tm, ts.tv_nsec, lpSystemTime);
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG value = (static_cast<ULONGLONG>(lpFileTime->dwHighDateTime) << 32) | lpFileTime->dwLowDateTime;
  // Values with the top bit set are refused. The largest one accepted falls in the year 30828,
  // which still fits a WORD.
  if (value > 0x7FFFFFFFFFFFFFFFull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG totalMs = value / 10000ull;
  ULONGLONG days = totalMs / 86400000ull;
  ULONGLONG msOfDay = totalMs % 86400000ull;
  // 1601-01-01 is day -134774 of the Unix calendar and fell on a Monday.
  long long year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(static_cast<long long>(days) - 134774, year, month, day);
  lpSystemTime->wYear = static_cast<WORD>(year);
  lpSystemTime->wMonth = static_cast<WORD>(month);
  lpSystemTime->wDay = static_cast<WORD>(day);
  // Day 0 must give 1 for Monday. Day 134774, 1970-01-01, gives 134775 % 7 = 4, a Thursday.
  lpSystemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);
  lpSystemTime->wHour = static_cast<WORD>(msOfDay / 3600000ull);
  lpSystemTime->wMinute = static_cast<WORD>(msOfDay / 60000ull % 60);
  lpSystemTime->wSecond = static_cast<WORD>(msOfDay / 1000ull % 60);
  lpSystemTime->wMilliseconds = static_cast<WORD>(msOfDay % 1000ull);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  if (!lpFileTime || !lpLocalFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Windows applies the current bias of the time zone (daylight saving included).
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  // Positive east of Greenwich, so it is added: two hours ahead of UTC is 7200 s or 72000000000
  // ticks. The Windows time zone bias has the opposite sign.
  long long bias = static_cast<long long>(tm.tm_gmtoff) * static_cast<long long>(kTicksPerSecond);
  long long value = static_cast<long long>((static_cast<ULONGLONG>(lpFileTime->dwHighDateTime) << 32) |
                                           lpFileTime->dwLowDateTime);
  // Refuses times with the top bit set and those that the offset would push before 1601.
  if (value < 0 || (bias < 0 && value < -bias)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpLocalFileTime = SplitFileTime(static_cast<ULONGLONG>(value + bias));
  return TRUE;
}

DWORD GetCurrentThreadId(void) { return static_cast<DWORD>(gettid()); }
DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

void OutputDebugStringW(LPCWSTR lpOutputString) {
  if (!lpOutputString || !EnvIs("VTSP_DEBUG_OUTPUT", "1")) return;
  std::string line = VtToUtf8(VtStringView(lpOutputString, WideLength(lpOutputString)));
  if (line.empty() || line.back() != '\n') line += '\n';
  // One write, so that lines of several threads do not interleave.
  ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  (void)written;
}

int GetSystemMetrics(int nIndex) {
  if (nIndex != SM_REMOTESESSION) return 0;
  // The setting comes before the SSH variables; any value other than "0" or "1" leaves the
  // decision to them.
  if (EnvIs("VTSP_REMOTE_SESSION", "0")) return 0;
  if (EnvIs("VTSP_REMOTE_SESSION", "1")) return 1;
  return (EnvSet("SSH_CONNECTION") || EnvSet("SSH_CLIENT") || EnvSet("SSH_TTY")) ? 1 : 0;
}

HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath) {
  (void)hwnd;
  (void)hToken;
  (void)dwFlags;
  if (!pszPath) return E_INVALIDARG;
  // Failures below leave the caller with an empty string rather than an unset buffer.
  pszPath[0] = 0;
  constexpr int kFlagCreate = 0x8000;
  std::string folder;
  // The low byte selects the folder and the mask removes flags above it: 0x8005 selects
  // CSIDL_PERSONAL with the create flag set.
  switch (csidl & 0xFF) {
    case CSIDL_PERSONAL: folder = DocumentsFolder(); break;
    case CSIDL_APPDATA: folder = ConfigHome(); break;
    case CSIDL_LOCAL_APPDATA: folder = DataHome(); break;
    default: return E_INVALIDARG;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (csidl & kFlagCreate) CreateFolderTree(folder);
  VtString wide = VtFromUtf8(folder);
  // MAX_PATH counts the terminator, so the text may have at most MAX_PATH - 1 UTF-16 units. The
  // folder has already been created by then if that was asked for.
  if (wide.size() >= MAX_PATH) return E_FAIL;
  std::char_traits<WCHAR>::copy(pszPath, wide.data(), wide.size());
  pszPath[wide.size()] = 0;
  return S_OK;
}

}  // extern "C"

std::string VtOsDescription() {
  std::string name = OsReleaseValue("/etc/os-release", "PRETTY_NAME");
  // /etc/os-release has precedence; the copy under /usr/lib is read only when that gives no name.
  if (name.empty()) name = OsReleaseValue("/usr/lib/os-release", "PRETTY_NAME");
  struct utsname uts;
  std::string kernel;
  if (uname(&uts) == 0)
    kernel = std::string(uts.sysname) + " " + uts.release + " " + uts.machine;
  else
    kernel = "Linux";
  // Without a distribution name the kernel text stands alone, not in parentheses.
  if (name.empty()) return kernel;
  return name + " (" + kernel + ")";
}
