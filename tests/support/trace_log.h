// The component's trace log read back: each line is "date TAB time TAB tag TAB
// [process id] TAB message" ending in CR LF; a test compares tags and messages.
//
// TraceLogReader gives a fixture the usual questions (every line, the lines that
// start with a text, how often a line came, the lines since a mark, the last error
// line) over the file or folder that its LogLocation() names.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vttest {

// One line of the log: its level tag ("[INFO]", "[ERROR]") and message.
struct LogLine {
  std::string tag;
  std::string message;
  bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& line, std::ostream* os) { *os << line.tag << " " << line.message; }
inline LogLine Info(std::string message) { return LogLine{"[INFO]", std::move(message)}; }
inline LogLine Error(std::string message) { return LogLine{"[ERROR]", std::move(message)}; }

// The lines of a log file's text; a line without the five fields is skipped.
inline std::vector<LogLine> ParseTraceLog(std::string_view text) {
  std::vector<LogLine> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 2;
    std::string_view fields[4];
    size_t from = 0;
    int found = 0;
    for (; found < 4; ++found) {
      const size_t tab = line.find('\t', from);
      if (tab == std::string_view::npos) break;
      fields[found] = line.substr(from, tab - from);
      from = tab + 1;
    }
    if (found == 4 && fields[3].size() == 10 && fields[3].front() == '[')
      lines.push_back(LogLine{std::string(fields[2]), std::string(line.substr(from))});
  }
  return lines;
}

// The lines of one log file, or of every file of a folder (in name order).
inline std::vector<LogLine> ReadTraceLog(const std::filesystem::path& location) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::is_directory(location, ec)) {
    for (const auto& entry : fs::directory_iterator(location, ec)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(location);
  }
  std::vector<LogLine> lines;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<LogLine> more = ParseTraceLog(text);
    lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return lines;
}

inline std::vector<std::string> Messages(const std::vector<LogLine>& lines) {
  std::vector<std::string> out;
  for (const LogLine& line : lines) out.push_back(line.message);
  return out;
}

class TraceLogReader {
 public:
  virtual ~TraceLogReader() = default;
  // The log file, or the folder of log files, that the fixture's component writes.
  virtual std::filesystem::path LogLocation() const = 0;

  std::vector<LogLine> Log() const { return ReadTraceLog(LogLocation()); }
  // How many lines carry exactly this message (any level).
  int LogCount(std::string_view message) const {
    int n = 0;
    for (const LogLine& line : Log()) n += line.message == message ? 1 : 0;
    return n;
  }
  // Whether a line carries this message at this tag.
  bool LogHas(const LogLine& wanted) const {
    const std::vector<LogLine> lines = Log();
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
  }
  // The messages of the lines that begin with prefix (of one tag when given), in order.
  std::vector<std::string> LogStarting(std::string_view prefix, const char* tag = nullptr) const {
    std::vector<std::string> out;
    for (const LogLine& line : Log())
      if (std::string_view(line.message).substr(0, prefix.size()) == prefix && (tag == nullptr || line.tag == tag))
        out.push_back(line.message);
    return out;
  }
  // A mark (the number of lines now) and the lines written from a mark on.
  size_t LogSize() const { return Log().size(); }
  std::vector<LogLine> LogSince(size_t mark) const {
    std::vector<LogLine> all = Log();
    return std::vector<LogLine>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end());
  }
  std::vector<std::string> MessagesSince(size_t mark) const { return Messages(LogSince(mark)); }
  // The messages of the error lines, and the last of them.
  std::vector<std::string> LogErrors() const {
    std::vector<std::string> out;
    for (const LogLine& line : Log())
      if (line.tag == "[ERROR]") out.push_back(line.message);
    return out;
  }
  std::optional<std::string> LastError() const {
    const std::vector<std::string> errors = LogErrors();
    if (errors.empty()) return std::nullopt;
    return errors.back();
  }
};

}  // namespace vttest
