// The diagnostic trace and its log file.
//
// One configuration and one file serve every object of the component in a process.
// The configuration comes from HKCU "Software\Veltra\ScribeDeskPro\Logging" and its
// subkey named after the component, and is read again by the first line written
// more than 10 seconds after the previous check; any change starts over with a new
// path and a new header block.
//
// Serialisation: all process-wide state (configuration, component number, file
// path, kept-open handle, header-pending flag, time of the last check) lives in one
// State object guarded by its single mutex. Every entry point takes that mutex for
// the whole of its work, including the file write, so lines from several threads
// never interleave and a reload never races a writer. No other lock is taken while
// it is held, and nothing called under it traces, so it nests with every lock of the
// component. The State object is never destroyed, so trace calls made while the
// process exits stay safe.
//
// Nothing here reports a failure or lets an exception escape: a line that cannot be
// formatted or written is dropped.
#include "foundation/trace.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/trace_testing.h"
#include "platform/win32.h"

namespace {

constexpr int kRecorderHubComponent = VT_LOG_COMPONENT_RECORDERHUB;
constexpr DWORD kReloadIntervalMs = 10000;
constexpr size_t kTraceMessageUnits = 511;  // a 512-character buffer
constexpr size_t kLineUnits = 4095;         // a 4096-character buffer
constexpr size_t kFileNameUnits = 63;
constexpr size_t kOutputPathBytes = 1040;
constexpr size_t kInstallPathBytes = 65534;
constexpr size_t kFileVersionUnits = 63;

const WCHAR kLoggingKey[] = W("Software\\Veltra\\ScribeDeskPro\\Logging");
const WCHAR kInstallKey[] = W("SOFTWARE\\Veltra\\RecorderHub\\Install");

#ifdef _WIN32
#  define VT_EXE_SUFFIX W(".exe")
#else
#  define VT_EXE_SUFFIX W("")
#endif

// The files of the installation described in the header's module list: the
// component itself, the command-line client and the default device plug-in.
const WCHAR* const kModuleFiles[] = {
    W("vtadsp") VT_MODULE_SUFFIX,
    W("vtsp") VT_EXE_SUFFIX,
    W("vtadcom") VT_MODULE_SUFFIX,
};

// The component table shared by the programs of the product family.
const char* const kComponentNames[] = {
    "ComponentNone",       // 0
    "ScribeDeskPro",       // 1
    "DictationModule",     // 2
    "TranscriptionModule", // 3
    "DeviceManager",       // 4
    "ConfigurationTool",   // 5
    "SessionRelay",        // 6
    "RecorderHub",         // 7
    "FileAccess",          // 8
    "DictationServer",     // 9
    "AdminConsole",        // 10
    "SpeechRecognition",   // 11
    "UpdateService",       // 12
    "LicenseManager",      // 13
    "MobileConnector",     // 14
};

// Registry "Level" values to thresholds; other values keep the default.
struct LevelRow {
  DWORD value;
  int threshold;
};
constexpr LevelRow kLevels[] = {
    {0, LOG_LEVEL_OFF},   {1, LOG_LEVEL_FATAL}, {2, LOG_LEVEL_ERROR},
    {3, LOG_LEVEL_WARN},  {4, LOG_LEVEL_INFO},  {5, LOG_LEVEL_DEBUG},
};

struct LevelTag {
  int level;
  const char* tag;
};
constexpr LevelTag kLevelTags[] = {
    {LOG_LEVEL_INFO, "[INFO]"},
    {LOG_LEVEL_WARN, "[WARN]"},
    {LOG_LEVEL_ERROR, "[ERROR]"},
    {LOG_LEVEL_FATAL, "[FATAL]"},
};

const char* TagOf(int level) {
  for (const LevelTag& row : kLevelTags)
    if (row.level == level) return row.tag;
  return "[DEBUG]";
}

struct LogConfig {
  bool enabled = false;
  VtString folder;
  int threshold = LOG_LEVEL_INFO;
  bool keepOpen = false;
  bool operator==(const LogConfig&) const = default;
};

struct State {
  std::mutex mutex;
  LogConfig config;
  int component = 0;
  bool initialised = false;  // between InitializeLog and TerminateLog
  VtString filePath;
  HANDLE file = INVALID_HANDLE_VALUE;  // only while keep-file-open is on
  bool headerPending = false;
  DWORD lastCheck = 0;
  // What the locked state says, for the check without the lock (Publish): lines of a
  // level below writtenFrom go nowhere, until the reload is due when reloads is set.
  std::atomic<int> writtenFrom{INT_MAX};
  std::atomic<bool> reloads{false};
  std::atomic<DWORD> checkedAt{0};
};

// Called with the mutex held whenever the configuration, initialised or lastCheck change.
void Publish(State& s) {
  const bool on = s.config.enabled && s.config.threshold != LOG_LEVEL_OFF;
  s.writtenFrom.store(on ? s.config.threshold : INT_MAX, std::memory_order_relaxed);
  s.checkedAt.store(s.lastCheck, std::memory_order_relaxed);
  s.reloads.store(s.initialised, std::memory_order_relaxed);
}

State& TheState() {
  static State* state = [] {
    auto* s = new State;  // never destroyed, see above
    Publish(*s);
    return s;
  }();
  return *state;
}

std::atomic<VtTraceLocalTimeSource> g_localTime{nullptr};
std::atomic<VtTraceTickSource> g_tick{nullptr};
std::atomic<VtTraceProcessIdSource> g_processId{nullptr};

void Now(SYSTEMTIME* now) {
  if (VtTraceLocalTimeSource source = g_localTime.load()) source(now);
  else GetLocalTime(now);
}
DWORD Tick() {
  VtTraceTickSource source = g_tick.load();
  return source ? source() : GetTickCount();
}
DWORD ProcessId() {
  VtTraceProcessIdSource source = g_processId.load();
  return source ? source() : GetCurrentProcessId();
}

// ---- text ------------------------------------------------------------------------

bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }

void CutUnits(VtString& text, size_t maxUnits) {
  if (text.size() <= maxUnits) return;
  size_t n = maxUnits;
  if (n > 0 && IsHighSurrogate(text[n - 1])) --n;
  text.resize(n);
}

// Formats into a bounded buffer and cuts the result to maxUnits UTF-16 units. The
// buffer holds at least maxUnits units of any text (three bytes per unit at most),
// so a byte cut by the buffer never lies inside the kept part.
bool FormatBounded(std::string& out, size_t maxUnits, const char* format, va_list args) {
  std::vector<char> buf(maxUnits * 3 + 4);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(buf.data(), buf.size(), format, copy);
  va_end(copy);
  if (n < 0) return false;
  const size_t len = static_cast<size_t>(n) < buf.size() ? static_cast<size_t>(n) : buf.size() - 1;
  out = VtTraceCutToUnits(std::string_view(buf.data(), len), maxUnits);
  return true;
}

bool EndsWithSeparator(const VtString& path) {
  return !path.empty() && (path.back() == W('\\') || path.back() == W('/'));
}

void AppendSeparator(VtString& path) {
  if (!EndsWithSeparator(path)) path += VT_PATH_SEPARATOR;
}

// ---- registry --------------------------------------------------------------------

class RegKey {
 public:
  RegKey(HKEY root, const WCHAR* subKey) {
    if (RegOpenKeyExW(root, subKey, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RegKey() {
    if (key_) RegCloseKey(key_);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  explicit operator bool() const { return key_ != nullptr; }

  bool Dword(const WCHAR* name, DWORD& out) const {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
      return false;
    if (type != REG_DWORD || size != sizeof value) return false;
    out = value;
    return true;
  }

  // A REG_SZ value of at most maxBytes bytes (its terminator included).
  bool String(const WCHAR* name, size_t maxBytes, VtString& out) const {
    std::vector<WCHAR> buf(maxBytes / sizeof(WCHAR) + 1, 0);
    DWORD type = 0, size = static_cast<DWORD>(maxBytes);
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS)
      return false;
    if (type != REG_SZ) return false;
    VtString text(buf.data(), size / sizeof(WCHAR));
    if (size_t nul = text.find(WCHAR(0)); nul != VtString::npos) text.resize(nul);
    out = text;
    return true;
  }

 private:
  HKEY key_ = nullptr;
};

LogConfig ReadConfig(int component) {
  LogConfig config;
  {
    RegKey logging(HKEY_CURRENT_USER, kLoggingKey);
    VtString folder;
    if (logging && logging.String(W("OutputPath"), kOutputPathBytes, folder) && !folder.empty())
      config.folder = folder;
  }
  const VtString subKey = VtString(kLoggingKey) + W("\\") + VtFromUtf8(VtLogComponentName(component));
  RegKey settings(HKEY_CURRENT_USER, subKey.c_str());
  if (!settings) return config;
  DWORD value = 0;
  if (settings.Dword(W("EnableLogging"), value)) config.enabled = value == 1;
  if (settings.Dword(W("Level"), value)) {
    for (const LevelRow& row : kLevels)
      if (row.value == value) config.threshold = row.threshold;
  }
  if (settings.Dword(W("LockingModel"), value)) config.keepOpen = value == 1;
  return config;
}

// ---- file path ---------------------------------------------------------------------

bool Exists(const VtString& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

VtString MainModuleFileName(bool& ok) {
  std::vector<WCHAR> buf(32768, 0);
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  ok = n > 0 && n < buf.size();
  return ok ? VtString(buf.data(), n) : VtString();
}

VtString ComputeFilePath(int component, const LogConfig& config) {
  VtString folder = config.folder;
  if (!folder.empty() && !Exists(folder) && !CreateDirectoryW(folder.c_str(), nullptr)) folder.clear();
  if (folder.empty()) {
    WCHAR documents[MAX_PATH + 1] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents)) || !documents[0])
      return VtString();  // no folder at all: lines are dropped
    folder = documents;
    AppendSeparator(folder);
    folder += W("VDMS") VT_PATH_SEPARATOR W("Log");
    if (!Exists(folder)) CreateDirectoryW(folder.c_str(), nullptr);  // VDMS itself must exist
  }
  AppendSeparator(folder);
  bool ok = false;
  const VtString module = MainModuleFileName(ok);
  return folder + VtLogFileName(component, ok ? module.c_str() : nullptr);
}

// ---- header block -------------------------------------------------------------------

std::string Format(const char* format, ...) VT_PRINTF(1, 2);
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out;
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

// The "ProductVersion" string of the first language and code page of the file's
// version resource; false when it has none.
bool ProductVersion(const VtString& path, std::string& out) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return false;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path.c_str(), handle, size, block.data())) return false;
  void* translation = nullptr;
  UINT translationLen = 0;
  if (!VerQueryValueW(block.data(), W("\\VarFileInfo\\Translation"), &translation, &translationLen) ||
      !translation || translationLen < 2 * sizeof(WORD))
    return false;
  const WORD* pair = static_cast<const WORD*>(translation);
  const std::string subBlock = Format("\\StringFileInfo\\%04x%04x\\ProductVersion", pair[0], pair[1]);
  void* value = nullptr;
  UINT valueLen = 0;
  const VtString wideSubBlock = VtFromUtf8(subBlock);
  if (!VerQueryValueW(block.data(), wideSubBlock.c_str(), &value, &valueLen) || !value || valueLen == 0)
    return false;
  VtString text(static_cast<const WCHAR*>(value), valueLen);
  if (size_t nul = text.find(WCHAR(0)); nul != VtString::npos) text.resize(nul);
  CutUnits(text, kFileVersionUnits);
  out = VtToUtf8(text);
  return true;
}

void AppendModule(std::string& out, const VtString& folder, const WCHAR* fileName) {
  const VtString path = folder + (EndsWithSeparator(folder) ? W("") : VT_PATH_SEPARATOR) + fileName;
  const std::string name = VtToUtf8(fileName);
  if (!Exists(path)) {
    out += Format("  -- %s -- NOT FOUND\r\n", name.c_str());
    return;
  }
  out += Format("  -- %s --\r\n", name.c_str());
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  unsigned long long size = 0;
  bool haveTime = false;
  SYSTEMTIME modified{};
  if (file != INVALID_HANDLE_VALUE) {
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    if (low != INVALID_FILE_SIZE || GetLastError() == NO_ERROR)
      size = (static_cast<unsigned long long>(high) << 32) | low;
    FILETIME written{}, local{};
    haveTime = GetFileTime(file, nullptr, nullptr, &written) && FileTimeToLocalFileTime(&written, &local) &&
               FileTimeToSystemTime(&local, &modified);
    CloseHandle(file);
  }
  out += Format("    File Size : %llu\r\n", size);
  if (haveTime)
    out += Format("    Last Modified : %d/%02d/%02d %02d:%02d:%02d\r\n", modified.wYear, modified.wMonth, modified.wDay,
                  modified.wHour, modified.wMinute, modified.wSecond);
  std::string version;
  if (ProductVersion(path, version)) out += Format("    File Version : %s\r\n", version.c_str());
}

void AppendModuleList(std::string& out, int component) {
  if (component != kRecorderHubComponent) return;
  VtString folder;
  {
    RegKey install(HKEY_LOCAL_MACHINE, kInstallKey);
    if (!install || !install.String(W("Path"), kInstallPathBytes, folder) || folder.empty()) return;
  }
  for (const WCHAR* file : kModuleFiles) AppendModule(out, folder, file);
}

std::string BuildHeader(int component) {
  const std::string separator = std::string(80, '#') + "\r\n";
  std::string out = separator;
  out += VtTraceCutToUnits(Format("#Software: Veltra ScribeDesk Pro - %s", VtLogComponentName(component)), 125) + "\r\n";
  out += "#Family: Veltra Dictation Management System (VDMS) - diagnostic log\r\n";
  out += separator;
  out += "===== System Information =====\r\n";
  out += "    OS : " + VtTraceOsDescription() + "\r\n";
  out += "\r\n";
  out += "===== Module Info =====\r\n";
  AppendModuleList(out, component);
  out += "\r\n";
  out += separator;
  return out;
}

// ---- the file ------------------------------------------------------------------------

void CloseFile(State& s) {
  if (s.file != INVALID_HANDLE_VALUE) CloseHandle(s.file);
  s.file = INVALID_HANDLE_VALUE;
}

bool WriteAll(HANDLE file, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
        written == 0)
      return false;
    done += written;
  }
  return true;
}

void AppendLine(State& s, const std::string& line) {
  if (s.filePath.empty()) return;
  HANDLE file = s.file;
  if (file == INVALID_HANDLE_VALUE) {
    file = CreateFileW(s.filePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    if (s.config.keepOpen) s.file = file;
  }
  SetFilePointer(file, 0, nullptr, FILE_END);
  if (s.headerPending) {
    s.headerPending = false;
    WriteAll(file, BuildHeader(s.component));
  }
  WriteAll(file, line);
  if (file != s.file) CloseHandle(file);
}

void InitializeLocked(State& s, int component, const LogConfig& config) {
  s.component = component;
  s.config = config;
  s.filePath = ComputeFilePath(component, config);
  s.headerPending = true;
  CloseFile(s);
  s.lastCheck = Tick();
  s.initialised = true;
  Publish(s);
}

// Whether a line of this level is written now (the configuration reloaded first
// when it is due).
bool LevelEnabledLocked(State& s, int level) {
  if (s.initialised) {
    const DWORD now = Tick();
    if (static_cast<DWORD>(now - s.lastCheck) > kReloadIntervalMs) {
      const LogConfig fresh = ReadConfig(s.component);
      if (!(fresh == s.config)) InitializeLocked(s, s.component, fresh);
      s.lastCheck = now;
      Publish(s);
    }
  }
  return s.config.enabled && s.config.threshold != LOG_LEVEL_OFF && level >= s.config.threshold;
}

void WriteLogLocked(State& s, int level, const char* format, va_list args) {
  if (!LevelEnabledLocked(s, level)) return;

  SYSTEMTIME t{};
  Now(&t);
  const std::string prefix = Format("%04d/%02d/%02d\t%02d:%02d:%02d.%03d\t%s\t", t.wYear, t.wMonth, t.wDay, t.wHour,
                                    t.wMinute, t.wSecond, t.wMilliseconds, TagOf(level));
  // The prefix is ASCII: its bytes are its UTF-16 units.
  const size_t room = kLineUnits - prefix.size() - 2;
  std::string message;
  if (!FormatBounded(message, room, format, args)) return;
  AppendLine(s, prefix + message + "\r\n");
}

void TraceV(int level, const char* format, va_list args) {
  if (!format) return;
  try {
    {
      // Most lines go nowhere (logging off, or below the level): they are not
      // formatted at all, so that a failure path costs no more than its check.
      State& s = TheState();
      // Without the lock first: a line below the level, while no reload is due.
      if (level < s.writtenFrom.load(std::memory_order_relaxed) &&
          (!s.reloads.load(std::memory_order_relaxed) ||
           static_cast<DWORD>(Tick() - s.checkedAt.load(std::memory_order_relaxed)) <= kReloadIntervalMs))
        return;
      std::lock_guard<std::mutex> guard(s.mutex);
      if (!LevelEnabledLocked(s, level)) return;
    }
    std::string message;
    if (!FormatBounded(message, kTraceMessageUnits, format, args)) return;
    WriteLog(level, "[%08x]\t%s", static_cast<unsigned>(ProcessId()), message.c_str());
  } catch (...) {
  }
}

}  // namespace

// ---- pure pieces -----------------------------------------------------------------------

std::string VtTraceCutToUnits(std::string_view utf8, size_t maxUnits) {
  VtString wide = VtFromUtf8(utf8);
  CutUnits(wide, maxUnits);
  return VtToUtf8(wide);
}

const char* VtLogComponentName(int component) {
  constexpr int count = static_cast<int>(sizeof kComponentNames / sizeof kComponentNames[0]);
  return component >= 0 && component < count ? kComponentNames[component] : kComponentNames[0];
}

VtString VtLogFileName(int component, const WCHAR* moduleFileName) {
  if (component == kRecorderHubComponent && moduleFileName) {
    VtStringView base(moduleFileName);
    if (size_t slash = base.find_last_of(W("\\/")); slash != VtStringView::npos) base.remove_prefix(slash + 1);
    if (size_t dot = base.rfind(W('.')); dot != VtStringView::npos && dot > 0) base = base.substr(0, dot);
    if (!base.empty()) {
      VtString stem(base);
      CutUnits(stem, kFileNameUnits - 3 - 4);
      return W("RH_") + stem + W(".log");
    }
  }
  VtString name = VtFromUtf8(VtLogComponentName(component)) + W(".log");
  CutUnits(name, kFileNameUnits);
  return name;
}

void VtTraceSetLocalTimeSource(VtTraceLocalTimeSource source) { g_localTime.store(source); }
void VtTraceSetTickSource(VtTraceTickSource source) { g_tick.store(source); }
void VtTraceSetProcessIdSource(VtTraceProcessIdSource source) { g_processId.store(source); }

VtString VtTraceLogFilePath() {
  try {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.filePath;
  } catch (...) {
    return VtString();
  }
}

// ---- entry points ------------------------------------------------------------------------

void InitializeLog(int component) {
  try {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.mutex);
    InitializeLocked(s, component, ReadConfig(component));
  } catch (...) {
  }
}

void TerminateLog() {
  try {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.config = LogConfig{};
    s.filePath.clear();
    s.headerPending = false;
    CloseFile(s);
    s.initialised = false;
    Publish(s);
  } catch (...) {
  }
}

void WriteLogV(int level, const char* format, va_list args) {
  if (!format) return;
  try {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.mutex);
    WriteLogLocked(s, level, format, args);
  } catch (...) {
  }
}

void WriteLog(int level, const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  WriteLogV(level, format, args);
  va_end(args);
}

void TraceInfo(const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  TraceV(LOG_LEVEL_INFO, format, args);
  va_end(args);
}

void TraceError(const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  TraceV(LOG_LEVEL_ERROR, format, args);
  va_end(args);
}

void TraceDebug(const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  try {
    std::string message;
    if (FormatBounded(message, kTraceMessageUnits, format, args)) {
      const VtString wide = VtFromUtf8(message);
      OutputDebugStringW(wide.c_str());
    }
  } catch (...) {
  }
  va_end(args);
}
