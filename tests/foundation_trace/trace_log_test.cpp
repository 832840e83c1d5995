// The log file as a user sees it: configured in the registry, read back from disk.
//
// Every test gets its own registry root and its own folders (documents folder,
// output folder, install folder) under a fresh temporary directory, and drives the
// trace's clock, tick count and process id through its test seams.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/trace.h"
#include "foundation/trace_return.h"
#include "foundation/trace_testing.h"

#include "tests/support/environment.h"

#ifndef _WIN32
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// OutputPath sits directly in this key, while EnableLogging, Level and LockingModel sit in the
// component's subkey. Deleting this tree therefore clears both.
const WCHAR kLoggingKey[] = W("Software\\Veltra\\ScribeDeskPro\\Logging");
const WCHAR kRecorderHubKey[] = W("Software\\Veltra\\ScribeDeskPro\\Logging\\RecorderHub");
const WCHAR kInstallKey[] = W("SOFTWARE\\Veltra\\RecorderHub\\Install");
const char kLogFileName[] = "RH_foundation_trace_tests.log";
const std::string kSeparator(80, '#');

// Atomic because TraceThreads moves the tick while writer threads are reading it.
std::atomic<DWORD> g_tick{0};
std::atomic<DWORD> g_pid{1234};
SYSTEMTIME g_now{2012, 3, 0, 4, 5, 6, 7, 89};

DWORD FakeTick() { return g_tick.load(); }
DWORD FakePid() { return g_pid.load(); }
void FakeNow(SYSTEMTIME* now) { *now = g_now; }

using vttest::FromPath;
using vttest::ToPath;

void SetEnv(const char* name, const std::string& value) { vttest::SetEnv(name, value.c_str()); }

// Binary mode keeps CR LF as two bytes on every platform. A file that does not exist reads as an
// empty string, so callers need no separate check.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lines of a CR LF text; a trailing part without CR LF is returned as its own line.
std::vector<std::string> SplitLines(const std::string& text) {
  // "a\r\nb" gives "a" and "b", and "a\r\n" gives just "a": a closing CR LF adds no empty line,
  // while an empty line in the middle is kept.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The message field of a trace line (after date, time, tag and process id).
std::vector<std::string> Fields(const std::string& line) {
  // Returns every tab-separated field, empty ones included. A TraceError or TraceInfo line has
  // five (date, time, tag, process id, message) and a WriteLog line four, without the process id,
  // so tests take back() for the message. That holds as long as the message has no tab itself.
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

// Each test starts with no log, no registry values and a fixed clock. A test writes its settings
// first, calls InitializeLog, traces, and then reads the file back through LogPath. Settings
// written after InitializeLog count only after another initialisation or once g_tick has moved on
// by more than 10000.
class TraceLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One generator per process, seeded at random: tests in the same process get different
    // folders, and so, in practice, do test processes running side by side.
    static std::mt19937_64 rng{std::random_device{}()};
    root_ = fs::temp_directory_path() / ("vt-trace-" + std::to_string(rng()));
    fs::create_directories(root_ / "registry");
    // Creates the parent of the default log folder but not "Log" itself, because the log makes
    // just that last level.
    fs::create_directories(root_ / "docs" / "VDMS");
    SetEnv("VTSP_REGISTRY_ROOT", (root_ / "registry").string());
    SetEnv("XDG_DOCUMENTS_DIR", (root_ / "docs").string());
#ifdef _WIN32
    vttest::UsePrivateRegistry();
#endif
    // Keys a previous test of this process left.
    RegDeleteTreeW(HKEY_CURRENT_USER, kLoggingKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kInstallKey);

    g_tick = 500000;
    g_pid = 1234;
    g_now = SYSTEMTIME{2012, 3, 0, 4, 5, 6, 7, 89};
    VtTraceSetTickSource(FakeTick);
    VtTraceSetProcessIdSource(FakePid);
    VtTraceSetLocalTimeSource(FakeNow);
    // Ends a log that an earlier test may have left active, so that no old path or configuration
    // reaches this one.
    TerminateLog();
  }

  void TearDown() override {
    // Comes first so that a kept file handle is closed before the folder is removed, and so that
    // the log has ended before the fakes are taken away.
    TerminateLog();
    VtTraceSetTickSource(nullptr);
    VtTraceSetProcessIdSource(nullptr);
    VtTraceSetLocalTimeSource(nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, kLoggingKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kInstallKey);
    std::error_code ec;
    // The error_code overload does not throw, so a leftover file cannot turn clean-up into a test
    // failure.
    fs::remove_all(root_, ec);
  }

  // Creates the key, with its missing parents, before setting the value. The ASSERT leaves just
  // this helper; the calling test is marked as failed but runs on.
  static void SetValue(HKEY root, const WCHAR* key, const WCHAR* name, DWORD type, const void* data, DWORD size) {
    vt::unique_hkey h;
    ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, h.put(), nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(h.get(), name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }
  static void SetDword(const WCHAR* key, const WCHAR* name, DWORD value, HKEY root = HKEY_CURRENT_USER) {
    SetValue(root, key, name, REG_DWORD, &value, sizeof value);
  }
  static void SetString(const WCHAR* key, const WCHAR* name, const VtString& value, DWORD type = REG_SZ,
                        HKEY root = HKEY_CURRENT_USER) {
    // The registry takes the size in bytes with the closing null counted: the text "1" is (1 + 1)
    // * sizeof(WCHAR).
    SetValue(root, key, name, type, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  }
  // Without a level the Level value is left as it is, not reset: absent in a fresh test, which
  // selects the default threshold, but still there if the test set one earlier.
  static void EnableLogging(std::optional<DWORD> level = std::nullopt) {
    SetDword(kRecorderHubKey, W("EnableLogging"), 1);
    if (level) SetDword(kRecorderHubKey, W("Level"), *level);
  }
  void SetOutputPath(const fs::path& folder) { SetString(kLoggingKey, W("OutputPath"), FromPath(folder)); }

  fs::path DefaultFolder() const { return root_ / "docs" / "VDMS" / "Log"; }
  // The documents folder is redirected through XDG_DOCUMENTS_DIR; Windows has no such setting.
#ifdef _WIN32
#  define SKIP_WITHOUT_DOCUMENTS_REDIRECTION() GTEST_SKIP() << "the documents folder cannot be redirected"
#else
// An expression that does nothing, so that the macro still takes its semicolon like a statement.
#  define SKIP_WITHOUT_DOCUMENTS_REDIRECTION() (void)0
#endif
  // Asks the log for its current path, so after a change of OutputPath the helpers below read the
  // new file. After TerminateLog the path is empty and they find no lines; a test that still needs
  // the old file has to name it itself.
  static fs::path LogPath() { return ToPath(VtTraceLogFilePath()); }
  static std::string Log() { return ReadFile(LogPath()); }
  static std::vector<std::string> LogLines() { return SplitLines(Log()); }

  // The trace lines of the file (those that are not part of a header block).
  static std::vector<std::string> TraceLines() {
    // Recognises a line by its date: in "2012/03/04\t" index 4 is '/' and index 10 is the tab. The
    // length test comes first and keeps both index reads inside the string.
    std::vector<std::string> out;
    for (const std::string& line : LogLines())
      if (line.size() > 10 && line[4] == '/' && line[10] == '\t') out.push_back(line);
    return out;
  }
  static size_t HeaderCount() {
    // Each header block has one "#Software: " line, so counting these counts the blocks. rfind
    // with position 0 can match at the start of the line and nowhere else.
    size_t n = 0;
    for (const std::string& line : LogLines())
      if (line.rfind("#Software: ", 0) == 0) ++n;
    return n;
  }

  fs::path root_;
};

// ---- configuration ---------------------------------------------------------------------

TEST_F(TraceLogTest, NoLoggingKeyWritesNothingButCreatesTheLogFolder) {
  SKIP_WITHOUT_DOCUMENTS_REDIRECTION();
  // Initialisation makes the folder and sets the path even with logging off; what is held back is
  // the file itself.
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  EXPECT_TRUE(fs::is_directory(DefaultFolder()));
  EXPECT_EQ(LogPath(), DefaultFolder() / kLogFileName);
  TraceError("an error %d", 1);
  TraceInfo("an info");
  WriteLog(LOG_LEVEL_FATAL, "fatal");
  EXPECT_FALSE(fs::exists(LogPath()));
  EXPECT_TRUE(fs::is_empty(DefaultFolder()));
}

TEST_F(TraceLogTest, LogFolderIsOneDirectoryCreation) {
  SKIP_WITHOUT_DOCUMENTS_REDIRECTION();
  // SetUp made docs/VDMS. With it gone two levels are missing, and since the log creates just the
  // last one, the folder cannot be made.
  fs::remove(root_ / "docs" / "VDMS");
  EnableLogging();
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  EXPECT_FALSE(fs::exists(root_ / "docs" / "VDMS"));
  // The path still names the default folder although that folder does not exist.
  EXPECT_EQ(LogPath(), DefaultFolder() / kLogFileName);
  TraceError("dropped");  // the file cannot be opened: the line is dropped quietly
  EXPECT_FALSE(fs::exists(LogPath()));
}

// One registry setting and the lines that must get through it. An empty optional leaves the value
// out of the registry, which is not the same as writing 0. The text variants write a value of the
// wrong type, to show that it counts as absent.
struct LevelCase {
  const char* what;
  std::optional<DWORD> enable;      // EnableLogging as REG_DWORD
  bool enableAsString = false;      // EnableLogging "1" as REG_SZ instead
  std::optional<DWORD> level;       // Level as REG_DWORD
  bool levelAsString = false;       // Level "2" as REG_SZ instead
  const char* expected;             // letters of the lines written: d i w e f
};

// GoogleTest finds this overload by argument-dependent lookup and prints the description in place
// of the raw bytes of the struct.
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.what; }

// The case's description as a test name: runs of other characters become one '_'.
std::string LevelCaseName(const ::testing::TestParamInfo<LevelCase>& info) {
  // GoogleTest accepts letters, digits and underscores in a parameter name. "enabled, no Level:
  // threshold 2000" becomes "enabled_no_Level_threshold_2000". Descriptions must still differ
  // after this step, since duplicate names are rejected.
  std::string name;
  for (const char* c = info.param.what; *c; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c)))
      name += *c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// Joins the fixture with a parameter, so every registry case gets its own SetUp and TearDown and
// cannot see the values of another.
class TraceLevels : public TraceLogTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(TraceLevels, ThresholdFromTheRegistry) {
  const LevelCase& c = GetParam();
  SetString(kLoggingKey, W("OutputPath"), FromPath(root_ / "out"));
  if (c.enable) SetDword(kRecorderHubKey, W("EnableLogging"), *c.enable);
  if (c.enableAsString) SetString(kRecorderHubKey, W("EnableLogging"), W("1"));
  if (c.level) SetDword(kRecorderHubKey, W("Level"), *c.level);
  if (c.levelAsString) SetString(kRecorderHubKey, W("Level"), W("2"));
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);

  // One letter per level, in rising order of severity. Joining the message fields of the file then
  // spells out what passed: Level 3 drops "d" and "i" and leaves "wef".
  WriteLog(LOG_LEVEL_DEBUG, "d");
  TraceInfo("i");
  WriteLog(LOG_LEVEL_WARN, "w");
  TraceError("e");
  WriteLog(LOG_LEVEL_FATAL, "f");

  std::string written;
  for (const std::string& line : TraceLines()) written += Fields(line).back();
  EXPECT_EQ(written, c.expected) << c.what;
  // For a case that writes nothing, an empty file would also give an empty string, so the absence
  // of the file is checked separately.
  if (!*c.expected) {
    EXPECT_FALSE(fs::exists(LogPath())) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Registry, TraceLevels,
    ::testing::Values(LevelCase{"subkey without values", std::nullopt, false, std::nullopt, false, ""},
                      LevelCase{"enabled, no Level: threshold 2000", 1, false, std::nullopt, false, "iwef"},
                      LevelCase{"Level 0 is off", 1, false, 0, false, ""},
                      LevelCase{"Level 1 is FATAL", 1, false, 1, false, "f"},
                      LevelCase{"Level 2 is ERROR", 1, false, 2, false, "ef"},
                      LevelCase{"Level 3 is WARN", 1, false, 3, false, "wef"},
                      LevelCase{"Level 4 is INFO", 1, false, 4, false, "iwef"},
                      LevelCase{"Level 5 is DEBUG", 1, false, 5, false, "diwef"},
                      LevelCase{"Level 6 keeps the default", 1, false, 6, false, "iwef"},
                      LevelCase{"Level as text is ignored", 1, false, std::nullopt, true, "iwef"},
                      LevelCase{"EnableLogging 2 is off", 2, false, 5, false, ""},
                      LevelCase{"EnableLogging as text is ignored", std::nullopt, true, 5, false, ""}),
    LevelCaseName);

TEST_F(TraceLogTest, TagsByLevel) {
  SetOutputPath(root_ / "out");
  // Level 5 sets the threshold to DEBUG, so that even the row with 1000 is written and every row
  // can be compared.
  EnableLogging(5);
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  const struct {
    int level;
    const char* tag;
  } rows[] = {{1000, "[DEBUG]"}, {1999, "[DEBUG]"}, {2000, "[INFO]"},  {2500, "[DEBUG]"}, {3000, "[WARN]"},
              {4000, "[ERROR]"}, {5000, "[FATAL]"}, {6000, "[DEBUG]"}, {LOG_LEVEL_OFF, "[DEBUG]"}};
  // A name belongs to one exact number, not to a range: 2000 is [INFO], but 1999 and 2500 both
  // fall back to [DEBUG].
  for (const auto& row : rows) WriteLog(row.level, "level %d", row.level);
  const std::vector<std::string> lines = TraceLines();
  ASSERT_EQ(lines.size(), std::size(rows));
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> f = Fields(lines[i]);
    // Four fields, because WriteLog puts no process id in its lines. The size is asserted before
    // f[2] and f[3] are read.
    ASSERT_EQ(f.size(), 4u) << lines[i];
    EXPECT_EQ(f[2], rows[i].tag) << rows[i].level;
    EXPECT_EQ(f[3], "level " + std::to_string(rows[i].level));
  }
}

// ---- the line ----------------------------------------------------------------------------

TEST_F(TraceLogTest, ExactLineForProcess1234) {
  SetOutputPath(root_ / "out");
  EnableLogging();
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  TraceError("%s", "X");
  TraceInfo("%d items in %s", 3, "C:\\box");
  WriteLog(LOG_LEVEL_ERROR, "plain %d", 5);
  // The id is written as eight lower-case hex digits. 1234 is 0x4d2 and needs padding to 000004d2;
  // this value fills all eight and has its top bit set, so a signed or shortened conversion would
  // show.
  g_pid = 0xABCDEF12;
  // A three-digit year shows the padding to four digits, and the other fields are at their highest
  // values.
  g_now = SYSTEMTIME{999, 12, 0, 31, 23, 59, 59, 999};
  TraceError("late");

  const std::string log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.substr(0, 3), "\xEF\xBB\xBF") << "no byte-order mark";
  const std::string expected =
      "2012/03/04\t05:06:07.089\t[ERROR]\t[000004d2]\tX\r\n"
      "2012/03/04\t05:06:07.089\t[INFO]\t[000004d2]\t3 items in C:\\box\r\n"
      "2012/03/04\t05:06:07.089\t[ERROR]\tplain 5\r\n"
      "0999/12/31\t23:59:59.999\t[ERROR]\t[abcdef12]\tlate\r\n";
  // Guards the substr below: with a shorter log the subtraction would wrap around to a huge
  // position.
  ASSERT_GE(log.size(), expected.size());
  // Compares the end of the file, because the header block before it contains the system
  // description, which differs between machines.
  EXPECT_EQ(log.substr(log.size() - expected.size()), expected);
  EXPECT_EQ(log.substr(0, 80), kSeparator) << "the header block comes first";
}

TEST_F(TraceLogTest, LinesAreUtf8) {
  SetOutputPath(root_ / "out");
  EnableLogging();
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  // The literal is split after \xBC because a hex escape takes in every hex digit that follows:
  // the "be" of "ber" would become part of it. The text covers characters of two, three and four
  // UTF-8 bytes, in the format as well as in the argument.
  TraceError("Diktat \xC3\xBC" "ber %s", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
  const std::vector<std::string> lines = TraceLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Fields(lines[0]).back(), "Diktat \xC3\xBC" "ber \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
}

TEST_F(TraceLogTest, MessagesAreCutTo511Characters) {
  SetOutputPath(root_ / "out");
  EnableLogging();
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  // Four bytes in UTF-8 and a surrogate pair, so two units, in UTF-16. After 510 letters it would
  // need places 511 and 512, so it is dropped whole rather than cut in half, and 510 characters
  // remain.
  const std::string smile = "\xF0\x9F\x98\x80";
  std::string accents;
  // Each accent is two bytes, and 511 of them, or 1022 bytes, must survive: the limit counts
  // characters, not bytes.
  for (int i = 0; i < 600; ++i) accents += "\xC3\xA9";
  const struct {
    std::string message;
    std::string kept;
  } cases[] = {
      {std::string(600, 'a'), std::string(511, 'a')},
      {std::string(511, 'b'), std::string(511, 'b')},
      {std::string(510, 'c') + smile + "tail", std::string(510, 'c')},
      {accents, accents.substr(0, 511 * 2)},
  };
  for (const auto& c : cases) TraceError("%s", c.message.c_str());
  // The limit applies to the formatted message, not to each argument: all 300 x and then 211 y
  // make 511.
  TraceInfo("%s%s", std::string(300, 'x').c_str(), std::string(300, 'y').c_str());

  const std::vector<std::string> lines = TraceLines();
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Fields(lines[i]).back(), cases[i].kept) << i;
  EXPECT_EQ(Fields(lines.back()).back(), std::string(300, 'x') + std::string(211, 'y'));
}

TEST_F(TraceLogTest, WriteLogLineFitsIn4096Characters) {
  SetOutputPath(root_ / "out");
  EnableLogging();
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  // WriteLog is not held to the 511 characters of TraceError; its limit is on the whole line.
  WriteLog(LOG_LEVEL_ERROR, "%s", std::string(5000, 'q').c_str());
  WriteLog(LOG_LEVEL_ERROR, "short");
  const std::string log = Log();
  const size_t start = log.find("2012/03/04");
  ASSERT_NE(start, std::string::npos);
  const size_t end = log.find("\r\n", start);
  ASSERT_NE(end, std::string::npos);
  const std::string line = log.substr(start, end + 2 - start);
  // The line is made up of 32 characters up to the message, 4061 letters q and the CR LF: 32 +
  // 4061 + 2 = 4095. The CR LF has to survive the cut, or the next line would run on from this
  // one.
  EXPECT_EQ(line.size(), 4095u) << "the longest line, CR LF included";
  EXPECT_EQ(line.substr(0, 32), "2012/03/04\t05:06:07.089\t[ERROR]\t");
  // Position 4093 is the CR, so nothing but q stands between the prefix and the line end.
  EXPECT_EQ(line.find_first_not_of('q', 32), 4093u);
  EXPECT_EQ(log.substr(end + 2), "2012/03/04\t05:06:07.089\t[ERROR]\tshort\r\n");
}

TEST_F(TraceLogTest, NullFormatsAndCallsOutsideALogAreHarmless) {
  SetOutputPath(root_ / "out");
  EnableLogging();
  // Volatile hides the value from the compiler, which could otherwise see a constant null format
  // at the calls below and warn about it or optimise on it.
  const char* volatile none = nullptr;
  TraceError("before any initialisation");
  // Moves well past the reload interval, so the next call shows that a due check does not start a
  // log which was never initialised.
  g_tick += 60000;
  TraceError("still before");
  EXPECT_TRUE(VtTraceLogFilePath().empty());

  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  // A null format on purpose: the log must take it without crashing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
  TraceError(none);
  TraceInfo(none);
  WriteLog(LOG_LEVEL_FATAL, none);
  TraceDebug(none);
#pragma GCC diagnostic pop
  TraceError("%s", "after");
  const std::vector<std::string> lines = TraceLines();
  // One line means that the null formats wrote nothing at all, not even a line with an empty
  // message.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Fields(lines[0]).back(), "after");

  TerminateLog();
  EXPECT_TRUE(VtTraceLogFilePath().empty());
  TraceError("after terminate");
  g_tick += 60000;  // the reload does not bring a terminated log back
  TraceError("after terminate and reload time");
  EXPECT_EQ(TraceLines().size(), 0u) << "path cleared";
  // LogPath is empty by now, so the file is named directly. Its last line is still "after", so
  // neither call made after TerminateLog reached it.
  EXPECT_EQ(SplitLines(ReadFile(root_ / "out" / kLogFileName)).back(), lines[0]);
}

#ifndef _WIN32
TEST_F(TraceLogTest, TraceDebugGoesToTheDebugOutputWhateverTheConfiguration) {
  SetOutputPath(root_ / "out");
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);  // logging off
  // Set while the configuration has logging off: the captured text must come from the debug output
  // alone, and the log file must not appear.
  SetEnv("VTSP_DEBUG_OUTPUT", "1");
  ::testing::internal::CaptureStderr();
  TraceDebug("plug-in %s loaded", "vtadcom.so");
  TraceDebug("%s", std::string(600, 'z').c_str());
  const std::string output = ::testing::internal::GetCapturedStderr();
  // The variable belongs to the process, so it is switched off again before other tests run.
  SetEnv("VTSP_DEBUG_OUTPUT", "0");
  // Each message gets a line feed, without date or tag, and is cut to 511 characters as in the log
  // file.
  EXPECT_EQ(output, "plug-in vtadcom.so loaded\n" + std::string(511, 'z') + "\n");
  EXPECT_FALSE(fs::exists(LogPath()));
}
#endif

// ---- reload ------------------------------------------------------------------------------

TEST_F(TraceLogTest, RegistryChangesTakeEffectAfterTenSeconds) {
  SetOutputPath(root_ / "out");
  // The times below are offsets from this tick, which SetUp put at 500000: 510000 is still too
  // early for a check and 510001 is the first tick that triggers one.
  const DWORD t0 = g_tick;
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  TraceError("a");
  EnableLogging();
  g_tick = t0 + 10000;  // not more than 10000 ms: no check
  TraceError("b");
  EXPECT_FALSE(fs::exists(LogPath()));

  g_tick = t0 + 10001;
  // The check runs before the threshold is applied to the line, so the call that finds logging
  // switched on already writes its own message. "a" and "b" are lost, not stored for later.
  TraceError("c");
  std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), kSeparator) << "a header block comes before the first line";
  EXPECT_EQ(HeaderCount(), 1u);
  ASSERT_EQ(TraceLines().size(), 1u);
  EXPECT_EQ(Fields(TraceLines()[0]).back(), "c");

  // The next check is due 10 s after the one that found the change.
  SetDword(kRecorderHubKey, W("Level"), 2);
  // The last check was at t0 + 10001, so exactly 10000 ms have passed here and "d" is still
  // written under the old level. One tick later the difference is 10001 and the check runs.
  g_tick = t0 + 20001;
  TraceInfo("d");
  g_tick = t0 + 20002;
  TraceInfo("e");  // the check finds Level 2: the info line is dropped
  TraceError("f");
  EXPECT_EQ(HeaderCount(), 2u) << "any change starts a new header block";

  // 19998 ms after the last check, so one is due; with the same values found, it must not start a
  // third block.
  g_tick = t0 + 40000;  // a check that finds nothing new
  TraceError("g");
  EXPECT_EQ(HeaderCount(), 2u);

  std::string written;
  for (const std::string& line : TraceLines()) written += Fields(line).back();
  EXPECT_EQ(written, "cdfg");
  // The second header block sits between d and f.
  lines = LogLines();
  // The loop keeps the last match of each kind, so header ends up at the second block and not at
  // the one that opens the file.
  size_t d = 0, header = 0, f = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].ends_with("\td")) d = i;
    if (lines[i].rfind("#Software: ", 0) == 0) header = i;
    if (lines[i].ends_with("\tf")) f = i;
  }
  EXPECT_LT(d, header);
  EXPECT_LT(header, f);
}

TEST_F(TraceLogTest, ReloadCountsTicksAcrossTheWrap) {
  SetOutputPath(root_ / "out");
  EnableLogging();
  // 4096 ticks before the 32-bit counter wraps. Unsigned subtraction still gives the right time:
  // 0x1000 - 0xFFFFF000 is 0x2000, or 8192. Comparing the tick values directly would go wrong
  // here, since the later one is smaller.
  g_tick = 0xFFFFF000u;
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  // Level 0 switches logging off, so whether a line appears tells whether the check has run:
  // "kept" shows there was none after 8192 ms, "dropped" shows one after 16384 ms.
  SetDword(kRecorderHubKey, W("Level"), 0);
  g_tick = 0x00001000u;  // 8192 ms later
  TraceError("kept");
  g_tick = 0x00003000u;  // 16384 ms after the initialisation
  TraceError("dropped");
  ASSERT_EQ(TraceLines().size(), 1u);
  EXPECT_EQ(Fields(TraceLines()[0]).back(), "kept");
}

TEST_F(TraceLogTest, OutputPathChangeMovesTheLog) {
  SetOutputPath(root_ / "one");
  EnableLogging();
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  TraceError("first");
  SetOutputPath(root_ / "two");
  // The tick moves just past the interval, so the next trace call finds the new folder and its
  // line goes there, not to the old file.
  g_tick += 10001;
  TraceError("second");
  EXPECT_EQ(LogPath(), root_ / "two" / kLogFileName);
  // LogPath now names the second file, so the first is read by its own path. It must still end
  // with the line written before the move.
  EXPECT_EQ(SplitLines(ReadFile(root_ / "one" / kLogFileName)).back(), "2012/03/04\t05:06:07.089\t[ERROR]\t[000004d2]\tfirst");
  EXPECT_EQ(TraceLines().size(), 1u);
  // The new file starts with its own header block, as a file in a new place would otherwise have
  // none.
  EXPECT_EQ(HeaderCount(), 1u);
}

// ---- folder ------------------------------------------------------------------------------

TEST_F(TraceLogTest, OutputFolderRules) {
  SKIP_WITHOUT_DOCUMENTS_REDIRECTION();
  struct Case {
    const char* what;
    // No optional value means that OutputPath is not written; an empty path means that it is
    // written as empty text. The two take different routes and must both lead to the default
    // folder.
    std::optional<fs::path> outputPath;
    DWORD type;
    fs::path expectedFolder;
  };
  const VtString sep = VT_PATH_SEPARATOR;
  const Case cases[] = {
      {"an existing folder", root_ / "out", REG_SZ, root_ / "out"},
      {"a missing folder whose parent exists is created", root_ / "new", REG_SZ, root_ / "new"},
      {"a folder that cannot be created falls back", root_ / "missing" / "deeper", REG_SZ, DefaultFolder()},
      {"a wrong type is ignored", root_ / "out", REG_EXPAND_SZ, DefaultFolder()},
      {"empty is the default", fs::path(), REG_SZ, DefaultFolder()},
      {"no value", std::nullopt, REG_SZ, DefaultFolder()},
  };
  // Needed before the loop, since the first case is about a folder that already exists. "new" and
  // "missing" are left out on purpose.
  fs::create_directories(root_ / "out");
  for (const Case& c : cases) {
    // Removes the values of the case before, so that an OutputPath from one row cannot decide the
    // next. EnableLogging has to be set again, as its subkey goes too.
    RegDeleteTreeW(HKEY_CURRENT_USER, kLoggingKey);
    EnableLogging();
    if (c.outputPath) SetString(kLoggingKey, W("OutputPath"), FromPath(*c.outputPath), c.type);
    InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
    EXPECT_EQ(LogPath(), c.expectedFolder / kLogFileName) << c.what;
    TraceError("%s", c.what);
    ASSERT_FALSE(TraceLines().empty()) << c.what;
    // Several cases end up in the default folder and append to the same file, so the last line is
    // the one that belongs to this case.
    EXPECT_EQ(Fields(TraceLines().back()).back(), c.what);
  }
  // A failed attempt must not leave the parent behind: the log does not build a chain of folders.
  EXPECT_FALSE(fs::exists(root_ / "missing"));
}

TEST_F(TraceLogTest, TrailingSeparatorIsNotDoubled) {
  fs::create_directories(root_ / "out");
  EnableLogging();
  SetString(kLoggingKey, W("OutputPath"), FromPath(root_ / "out") + VT_PATH_SEPARATOR);
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  // Compared as text, because fs::path treats repeated separators as one and would accept a
  // doubled separator as equal.
  EXPECT_EQ(VtToUtf8(VtTraceLogFilePath()), VtToUtf8(FromPath(root_ / "out") + VT_PATH_SEPARATOR) + kLogFileName);
}

TEST_F(TraceLogTest, OtherComponentsUseTheirNameAndSubkey) {
  SetOutputPath(root_ / "out");
  EnableLogging();  // RecorderHub's subkey: not the one component 3 reads
  InitializeLog(3);
  // The name comes from the library and is used in three places: the file name, the registry
  // subkey and the "#Software" line.
  const std::string name = VtLogComponentName(3);
  EXPECT_EQ(LogPath(), root_ / "out" / (name + ".log"));
  TraceError("not enabled for this component");
  EXPECT_FALSE(fs::exists(LogPath()));

  const VtString subKey = VtString(kLoggingKey) + W("\\") + VtFromUtf8(name);
  SetDword(subKey.c_str(), W("EnableLogging"), 1);
  // Initialising again reads the registry at once, so the test need not move the tick past the
  // reload interval.
  InitializeLog(3);
  TraceError("enabled");
  const std::vector<std::string> lines = LogLines();
  // Guards the read of lines[1] below, which is the line after the first separator.
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(lines[1], "#Software: Veltra ScribeDesk Pro - " + name);
  EXPECT_EQ(TraceLines().size(), 1u);
}

// ---- header block ---------------------------------------------------------------------------

#ifndef _WIN32
void SetModified(const fs::path& file, int year, int month, int day, int hour, int minute, int second) {
  // struct tm counts years from 1900 and months from 0, so 2011/02/03 is stored as 111, 1 and 3.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime work out whether daylight saving time applies on that date. A fixed value could
  // shift the time by an hour in some time zones.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // utimensat takes the access time first and then the modification time; both get the same value.
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}
#endif

// Compares the header block as a whole, so order, indentation and blank lines all count. Of the
// modules, just the plug-in exists in the install folder, which gives both forms of entry: "NOT
// FOUND" and one with details. The system description is taken from the library, since it depends
// on the machine.
TEST_F(TraceLogTest, HeaderBlockLineByLine) {
  SetOutputPath(root_ / "out");
  EnableLogging();
  const fs::path install = root_ / "install";
  fs::create_directories(install);
  const std::string pluginName = VtToUtf8(W("vtadcom") VT_MODULE_SUFFIX);
  // Five bytes, hence "File Size : 5". The temporary stream closes at the end of this statement,
  // before SetModified runs; a later write would replace the time set there.
  std::ofstream(install / pluginName, std::ios::binary) << "12345";
  SetString(kInstallKey, W("Path"), FromPath(install), REG_SZ, HKEY_LOCAL_MACHINE);
#ifndef _WIN32
  SetModified(install / pluginName, 2011, 2, 3, 4, 5, 6);
#endif
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  TraceError("first");

  const std::vector<std::string> lines = LogLines();
  std::vector<std::string> expected = {
      kSeparator,
      "#Software: Veltra ScribeDesk Pro - RecorderHub",
      "#Family: Veltra Dictation Management System (VDMS) - diagnostic log",
      kSeparator,
      "===== System Information =====",
      "    OS : " + VtTraceOsDescription(),
      "",
      "===== Module Info =====",
      "  -- " + VtToUtf8(W("vtadsp") VT_MODULE_SUFFIX) + " -- NOT FOUND",
#ifdef _WIN32
      "  -- vtsp.exe -- NOT FOUND",
#else
      "  -- vtsp -- NOT FOUND",
#endif
      "  -- " + pluginName + " --",
      "    File Size : 5",
  };
#ifndef _WIN32
  expected.push_back("    Last Modified : 2011/02/03 04:05:06");
#endif
  expected.push_back("");
  expected.push_back(kSeparator);
  expected.push_back("2012/03/04\t05:06:07.089\t[ERROR]\t[000004d2]\tfirst");
#ifdef _WIN32
  // Wine or Windows: a last-write line in local time, no version resource in a text file.
  ASSERT_EQ(lines.size(), expected.size() + 1);
  EXPECT_EQ(lines[12].rfind("    Last Modified : ", 0), 0u);
  std::vector<std::string> rest(lines.begin(), lines.end());
  rest.erase(rest.begin() + 12);
  EXPECT_EQ(rest, expected);
#else
  EXPECT_EQ(lines, expected);
#endif
}

TEST_F(TraceLogTest, EachInitialisationAppendsAHeaderBlock) {
  SetOutputPath(root_ / "out");
  EnableLogging();
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);  // no install key: an empty module list
  TraceError("one");
  const std::string firstPart = Log();
  const std::vector<std::string> lines = SplitLines(firstPart);
  // Guards the fixed positions below, the highest of which is 9.
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[7], "===== Module Info =====");
  // The blank line follows the heading directly: without an install folder no module is listed,
  // not even as "NOT FOUND".
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], kSeparator);

  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  // InitializeLog by itself leaves the file untouched; the block is written together with the
  // first line that passes the threshold.
  EXPECT_EQ(Log(), firstPart) << "the header waits for the next line";
  TraceError("two");
  const std::string whole = Log();
  ASSERT_GT(whole.size(), firstPart.size());
  EXPECT_EQ(whole.substr(0, firstPart.size()), firstPart) << "append only";
  EXPECT_EQ(HeaderCount(), 2u);
  // The added part has as many lines as the first: one complete header block and one trace line.
  EXPECT_EQ(SplitLines(whole.substr(firstPart.size())).size(), lines.size());
}

// ---- keep-file-open ------------------------------------------------------------------------

#ifndef _WIN32
// Whether this process holds a descriptor open on the file.
bool ProcessHoldsOpen(const fs::path& file) {
  // Each entry in /proc/self/fd is a link to the open file. With no such folder the loop has
  // nothing to go through and the answer is false.
  std::error_code ec;
  // The links show resolved paths, so the file's path is resolved too; a symbolic link in the
  // temporary directory would otherwise prevent a match.
  const fs::path target = fs::weakly_canonical(file, ec);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    // An entry whose link cannot be read is passed over, without ending the search and without
    // throwing.
    std::error_code linkError;
    const fs::path link = fs::read_symlink(entry.path(), linkError);
    if (!linkError && link == target) return true;
  }
  return false;
}

TEST_F(TraceLogTest, KeepFileOpenHoldsOneHandle) {
  SetOutputPath(root_ / "out");
  EnableLogging();
  // The value 1 makes the log keep its file open between lines. It is set before InitializeLog, so
  // the first line already uses the kept handle.
  SetDword(kRecorderHubKey, W("LockingModel"), 1);
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  TraceError("one");
  EXPECT_TRUE(ProcessHoldsOpen(LogPath()));
  // Another writer appends; the kept handle still writes at the end.
  std::ofstream(LogPath(), std::ios::binary | std::ios::app) << "other process\r\n";
  TraceError("two");
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 3u);
  // The foreign line is still there and stands before "two". A handle that wrote at its own
  // remembered position would have overwritten it.
  EXPECT_EQ(lines[lines.size() - 2], "other process");
  EXPECT_EQ(Fields(lines.back()).back(), "two");

  // LockingModel back to 0: the reload closes the handle, and lines open and close the file.
  SetDword(kRecorderHubKey, W("LockingModel"), 0);
  // The change is noticed at the next trace call after the interval, so the old handle stays open
  // until "three" is traced.
  g_tick += 10001;
  TraceError("three");
  EXPECT_FALSE(ProcessHoldsOpen(LogPath()));
  EXPECT_EQ(Fields(TraceLines().back()).back(), "three");

  SetDword(kRecorderHubKey, W("LockingModel"), 1);
  g_tick += 10001;
  TraceError("four");
  EXPECT_TRUE(ProcessHoldsOpen(LogPath()));
  // Saved first, because TerminateLog clears the path and LogPath could no longer name the file to
  // look for.
  const fs::path path = LogPath();
  TerminateLog();
  EXPECT_FALSE(ProcessHoldsOpen(path));
}

TEST_F(TraceLogTest, WithoutKeepFileOpenNoHandleStaysOpen) {
  SetOutputPath(root_ / "out");
  EnableLogging();
  SetDword(kRecorderHubKey, W("LockingModel"), 2);  // any value other than 1
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  TraceError("one");
  ASSERT_TRUE(fs::exists(LogPath()));
  // The file is asserted to exist before this, so a false answer means a closed handle and not a
  // missing file.
  EXPECT_FALSE(ProcessHoldsOpen(LogPath()));
}
#endif

// ---- threads ----------------------------------------------------------------------------------

class TraceThreads : public TraceLogTest, public ::testing::WithParamInterface<DWORD> {};

// Runs once with the file opened for each line and once with a kept handle. Eight writers trace at
// the same time while another thread makes reload checks fall due, so writing, opening and
// re-reading the configuration overlap.
TEST_P(TraceThreads, LinesFromManyThreadsStayWhole) {
  SetOutputPath(root_ / "out");
  EnableLogging();
  SetDword(kRecorderHubKey, W("LockingModel"), GetParam());
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  constexpr int kThreads = 8, kLines = 150;
  std::atomic<bool> stop{false};
  std::thread ticker([&] {  // keeps the reload check busy while the writers run
    while (!stop) {
      // Each step passes the 10000 ms limit, so a check is due again at once. The counter may
      // wrap, which unsigned tick differences allow for.
      g_tick += 10001;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) TraceError("thread %d line %d %s", t, i, std::string(100, 'x').c_str());
    });
  // The writers are joined before the ticker is told to stop, so reload checks can fall due until
  // the last line is written.
  for (std::thread& w : writers) w.join();
  stop = true;
  ticker.join();

  // Matches the entire line including its 100 x, so text from two threads mixed together, or a
  // line cut short, does not fit.
  const std::regex shape("2012/03/04\t05:06:07\\.089\t\\[ERROR\\]\t\\[000004d2\\]\tthread [0-7] line [0-9]+ x{100}");
  const std::vector<std::string> lines = TraceLines();
  // 8 * 150 = 1200 lines. The pattern finds damaged lines; this count finds lost or doubled ones.
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_EQ(HeaderCount(), 1u) << "an unchanged configuration starts no new block";
}

INSTANTIATE_TEST_SUITE_P(LockingModel, TraceThreads, ::testing::Values(0u, 1u));


// ---- one-line failure paths ------------------------------------------------------------

}  // namespace

// Gives the trace macros used below the class name and the text to put after a method's name:
// put_Mode is written as "CVTSPSample::put_Mode()".
VT_TRACE_CLASS("CVTSPSample", "()");

namespace {

// One method for each style of failure path, with arguments that choose which exit is taken. The
// test compares both the returned code and the line written.
struct CSample {
  HRESULT put_Mode(ULONG value, HRESULT plugin) noexcept {
    // Returns the code and writes its name as text: put_Mode(6, ...) gives "E_INVALIDARG", not a
    // number. A value of 5 still passes.
    VT_RETURN_IF(value > 5, E_INVALIDARG);
    // S_FALSE serves as a switch here: it turns into E_FAIL and leaves at this line. Other codes,
    // failures included, go on to the return below.
    VT_RETURN_IF_FAILED_MSG(plugin == S_FALSE ? E_FAIL : S_OK, "Prepare() : failed");
    // Hands the code back unchanged, and writes a line with the code in hex just when it is a
    // failure: E_ACCESSDENIED is traced, S_OK is not.
    return VT_TRACED(plugin, "m_pServiceProvider->DVR_SetMode() : failed");
  }
  HRESULT Shared(bool present) noexcept {
    // Replaces the method's own name in the lines that follow, so Shared appears as
    // get_FolderName().
    VT_TRACE_AS("get_FolderName()");
    // Writes its line even though S_FALSE is a success code, unlike VT_TRACED, which writes
    // nothing for it in Colon.
    if (!present) return VT_FAIL(S_FALSE);
    // Writes a line without leaving the method, which goes on to return S_OK.
    VT_TRACE_LINE("InitializeInterface() %s : failed 0x%08x", "IVTSPAudioControl", 0x80004005u);
    return S_OK;
  }
  HRESULT Colon(HRESULT hr) noexcept {
    // A local object of this name hides the one from VT_TRACE_CLASS for this method. Its second
    // text is empty, so "Colon" is written without brackets.
    constexpr vt::trace_class vt_trace_class{"CVTSPSampleInfo", ""};
    // A text that starts with a colon follows the name without a blank, which gives "Colon :
    // Refresh Error" with the space the message itself contains.
    return VT_TRACED(hr, ": Refresh Error");
  }
};

TEST_F(TraceLogTest, OneLineFailurePathsWriteTheMethodsLineAndReturnTheCode) {
  SetOutputPath(root_ / "out");
  EnableLogging();
  InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  CSample sample;
  // The calls run while this array is being built, and braces are evaluated from left to right, so
  // the log lines come in the order of the rows.
  const struct {
    HRESULT got;
    HRESULT want;
    const char* line;  // nullptr: no line
  } rows[] = {
      {sample.put_Mode(6, S_OK), E_INVALIDARG, "CVTSPSample::put_Mode() : E_INVALIDARG"},
      {sample.put_Mode(1, S_FALSE), E_FAIL, "CVTSPSample::put_Mode() Prepare() : failed 0x80004005"},
      {sample.put_Mode(1, E_ACCESSDENIED), E_ACCESSDENIED,
       "CVTSPSample::put_Mode() m_pServiceProvider->DVR_SetMode() : failed 0x80070005"},
      {sample.put_Mode(1, S_OK), S_OK, nullptr},
      {sample.Shared(false), S_FALSE, "CVTSPSample::get_FolderName() : S_FALSE"},
      {sample.Shared(true), S_OK, "CVTSPSample::get_FolderName() InitializeInterface() IVTSPAudioControl : failed 0x80004005"},
      {sample.Colon(E_OUTOFMEMORY), E_OUTOFMEMORY, "CVTSPSampleInfo::Colon : Refresh Error 0x8007000e"},
      {sample.Colon(S_FALSE), S_FALSE, nullptr},
  };
  std::vector<std::string> expected;
  for (const auto& row : rows) {
    EXPECT_EQ(row.got, row.want) << (row.line ? row.line : "no line");
    // Rows without a line add nothing here, so an unwanted line from a successful call would make
    // the two lists differ.
    if (row.line != nullptr) expected.push_back(row.line);
  }
  std::vector<std::string> written;
  for (const std::string& line : TraceLines()) written.push_back(Fields(line).back());
  EXPECT_EQ(written, expected);
}

}  // namespace
