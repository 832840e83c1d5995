// The virtual recorder records: `record DEVICE [--seconds N | --from PATH]
// [--author ID] [--worktype ID] [--job N] [--priority N]` makes a new DSS file
// (G.723.1, by the file-access library's writer, linked in) in the first folder of
// the device's first volume, named as the recorder names its recordings (DS0001.DSS,
// DS0002.DSS, ...), stamped with the device's user ID (unless --author) and job
// number, and then reports "device information changed" (1729) to every process,
// as a recorder does when a recording is finished.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <optional>
#include <vector>

#include "standins/vtadcomsim/sim_text.h"
#include "standins/vtadcomsim/simulator.h"
#include "standins/vtcfasv/dss/dss_file.h"

namespace vtsim {

namespace fs = std::filesystem;
namespace dss = vtcf::dss;

namespace {

// The object code of the change report for new recordings: it names no
// device-information object, so nothing is refreshed, and the client's sink hears
// of it.
constexpr uint32_t kRecordingsChanged = 0x10000u | 0x0001u;

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');  // IDs are ASCII on the recorder
  return out;
}

}  // namespace

std::string Simulator::Record(const std::string& rest) {
  // --from takes the rest of the line after it up to the next " --": a path may
  // hold spaces.
  std::string from;
  std::string options = rest;
  if (const size_t at = rest.find("--from "); at != std::string::npos) {
    size_t end = rest.find(" --", at + 7);
    from = rest.substr(at + 7, end == std::string::npos ? std::string::npos : end - (at + 7));
    options = rest.substr(0, at) + (end == std::string::npos ? "" : rest.substr(end));
  }
  const std::vector<std::string> w = Split(options);
  const std::string usage =
      "error usage: record DEVICE [--seconds N | --from FILE.wav] [--author ID] [--worktype ID] [--job N] "
      "[--priority N]";
  if (w.empty()) return usage;
  double seconds = 3.0;
  bool secondsGiven = false;
  std::string author, worktype;
  std::optional<uint32_t> job, priority;
  for (size_t i = 1; i < w.size(); ++i) {
    if (i + 1 >= w.size()) return usage;
    const std::string& option = w[i];
    const std::string& value = w[++i];
    if (option == "--seconds") {
      char* end = nullptr;
      seconds = std::strtod(value.c_str(), &end);
      if (*end != 0 || !(seconds > 0 && seconds <= 4 * 3600))
        return "error --seconds takes a number of seconds above 0 and up to 14400, found \"" + value + "\"";
      secondsGiven = true;
    } else if (option == "--author") {
      author = value;
    } else if (option == "--worktype") {
      worktype = value;
    } else if (option == "--job" || option == "--priority") {
      auto v = ParseU32(value);
      // The header keeps the priority in one byte.
      if (!v || (option == "--priority" && *v > 0xFF))
        return "error " + option + " takes a number" + (option == "--priority" ? " from 0 to 255" : "") + ", found \"" +
               value + "\"";
      (option == "--job" ? job : priority) = *v;
    } else {
      return usage;
    }
  }
  if (secondsGiven && !from.empty()) return "error --seconds and --from exclude each other";

  // Where the recording goes and what it is stamped with, from the device's state.
  uint32_t handle = 0;
  fs::path folder;
  dss::Header h = dss::NewHeader();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_) return "error the plug-in is not initialised";
    Device* d = ResolveLocked(w[0]);
    if (!d) return NoDeviceLocked(w[0]);
    if (d->profile().volumes.empty())
      return "error " + d->profile().serialFolder + " has no volume to record to (its profile lists none)";
    handle = d->handle();
    const auto& names = d->state().folderNames;
    const std::string first = !names.empty() && !names[0].empty() ? Narrow(names[0][0]) : "Folder A";
    folder = d->VolumeFolder(0) / PathFromUtf8(first);
    h.author = author.empty() ? Narrow(d->state().userId) : author;
    h.jobNumber = job.value_or(d->state().jobNumber);
  }
  h.workType = worktype;
  if (priority) h.priorityLevel = static_cast<uint8_t>(*priority);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "error the folder " + PathToUtf8(folder) + " cannot be made: " + ec.message();
  fs::path file;
  for (unsigned n = 1; n <= 9999 && file.empty(); ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "DS%04u.DSS", n);
    if (!fs::exists(folder / name, ec)) file = folder / name;
  }
  if (file.empty()) return "error the folder " + PathToUtf8(folder) + " is full (DS0001.DSS to DS9999.DSS)";
  std::string why;
  const VTCF_RESULT r = from.empty() ? dss::CreateFromTone(file, seconds, h, true, &why)
                                     : dss::CreateFromWav(file, PathFromUtf8(from), h, true, &why);
  if (r != VTCF_S_OK) return "error the recording cannot be made: " + why;
  Event e{Event::Kind::Status, VTSP_NOTIFY_DEVICE_INFO_CHANGED, handle, kRecordingsChanged, 0};
  if (int32_t raised = Raise(e); raised < 0) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(raised));
    return "error the recording " + PathToUtf8(file) + " was made, but its report failed: " + code;
  }
  return "ok " + std::to_string(handle) + " " + PathToUtf8(file);
}

}  // namespace vtsim
