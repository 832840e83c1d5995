/*
 * Keeps the state that several processes share as files in one folder: the list of present
 * devices, an event journal, a list of planned failures and a small mapped counter. Writers
 * replace the JSON files through WriteFileAtomically and append journal lines while their caller
 * holds a lock. A JournalReader remembers a generation and a byte offset, so it returns just the
 * entries added since its last call and can follow the journal across a rename. ChangeSignal runs
 * a thread that calls back when the folder changes, and once a second in any case. ChangeCounter
 * and ChangeCheck spare callers from comparing files when nothing has been announced.
 */
#include "standins/vtadcomsim/shared_state.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <string_view>

#include "standins/vtadcomsim/device.h"
#include "standins/vtadcomsim/json_reader.h"

#ifdef _WIN32
#  include "platform/win32.h"
#else
#  include <errno.h>
#  include <fcntl.h>
#  include <poll.h>
#  include <sys/file.h>
#  include <sys/inotify.h>
#  include <sys/mman.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace vtsim {
namespace {

const char kPresenceFile[] = "devices.json";
const char kJournalFile[] = "events.log";
const char kOldJournalFile[] = "events.log.1";
const char kFailuresFile[] = "failures.json";
const char kJournalMagic[] = "vtadcomsim-journal";
const char kCounterFile[] = "changes";
// A journal longer than this is renamed to events.log.1 and begun afresh.
constexpr uint64_t kJournalRotateBytes = 4u << 20;

// "vtadcomsim-journal GENERATION\n": the generation, and the header's length.
std::optional<std::pair<uint64_t, size_t>> ParseHeader(const std::string& text) {
  const size_t end = text.find('\n');
  if (end == std::string::npos) return std::nullopt;
  const std::string magic = std::string(kJournalMagic) + " ";
  if (text.compare(0, magic.size(), magic) != 0) return std::nullopt;
  // std::stoull throws on text that is no number or is too large, and such a header counts as
  // none. For "vtadcomsim-journal 5\n" the result is generation 5 and length 21, which is also the
  // offset of the first entry.
  try {
    return std::make_pair(std::stoull(text.substr(magic.size(), end - magic.size())), end + 1);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The letter of each Event::Kind in a journal line, in the order of the kinds.
constexpr std::string_view kKindLetters = "SEBA";

// Reads a line that FormatEntry wrote, without its newline. Words end at a single space, so the
// origin can hold none, while the profile is the rest of the line and may. In "p1 E 1729 3 65537 0
// my file.json" the letter E has index 1 in kKindLetters and becomes kind 1, and the profile is
// "my file.json".
std::optional<JournalEntry> ParseEntry(const std::string& line) {
  // ORIGIN KIND CODE HANDLE PARAM TEXT PROFILE...
  JournalEntry e{};
  size_t pos = 0;
  auto word = [&]() -> std::string {
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    std::string w = line.substr(pos, end - pos);
    // Clamped to the line's length, so that a line that ends early yields empty words. The number
    // conversions throw on these, and the final substr stays in range.
    pos = std::min(line.size(), end + 1);
    return w;
  };
  try {
    e.origin = word();
    const std::string kind = word();
    if (kind.size() != 1) return std::nullopt;
    const size_t k = kKindLetters.find(kind[0]);
    if (k == std::string_view::npos) return std::nullopt;
    e.event.kind = static_cast<Event::Kind>(k);
    e.event.code = static_cast<uint32_t>(std::stoul(word()));
    e.event.handle = static_cast<uint32_t>(std::stoul(word()));
    e.event.parameter = static_cast<uint32_t>(std::stoul(word()));
    e.event.text = std::stoull(word());
    e.profile = line.substr(pos);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (e.origin.empty()) return std::nullopt;
  return e;
}

// The newline marks the entry as complete for ReadFrom, so neither the origin nor the profile may
// contain one. The kind is used as an index into kKindLetters and must lie within its four
// letters.
std::string FormatEntry(const JournalEntry& e) {
  return e.origin + " " + kKindLetters[static_cast<size_t>(e.event.kind)] + " " + std::to_string(e.event.code) + " " +
         std::to_string(e.event.handle) + " " + std::to_string(e.event.parameter) + " " +
         std::to_string(e.event.text) + " " + e.profile + "\n";
}

// Both branches open the file for appending, so the system places the text at the end as it is at
// the time of the write, even when another process has made the file longer. A short write counts
// as failure.
bool AppendText(const fs::path& file, const std::string& text) {
#ifdef _WIN32
  // Not through the C runtime: its handles are inherited by processes started meanwhile.
  HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  CloseHandle(h);
  return ok;
#else
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, text);
  // The close comes first in the expression, so the descriptor is released even when the write
  // failed. An error that shows up only at the close also makes the append fail.
  return ::close(fd) == 0 && ok;
#endif
}

uint64_t FreshGeneration() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The header of a journal file, read alone: the journal grows to megabytes, and
// every append asks.
std::optional<std::pair<uint64_t, size_t>> JournalHeader(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return ParseHeader(line + "\n");
}

// Creates the journal when it is missing; its generation. The caller holds the lock.
std::optional<uint64_t> EnsureJournal(const fs::path& root) {
  const fs::path file = root / kJournalFile;
  if (auto header = JournalHeader(file)) return header->first;
  uint64_t generation = FreshGeneration();
  // The journal can be missing while the old one exists, for instance when a process ended between
  // the rename and the writing of the new header. Going at least one past the old generation keeps
  // the numbers rising even if the clock was set back; a repeated number would hide the change
  // from readers.
  if (auto header = JournalHeader(root / kOldJournalFile)) generation = std::max(generation, header->first + 1);
  if (!WriteFileAtomically(file, std::string(kJournalMagic) + " " + std::to_string(generation) + "\n"))
    return std::nullopt;
  return generation;
}

}  // namespace

// ---- files ----------------------------------------------------------------------------

#ifndef _WIN32
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, so the loop goes on from what was accepted. A result
    // of 0 is treated as failure, since repeating it could go on for ever.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
#endif

#ifdef _WIN32
// Waits until the exclusive lock on the first byte is free. The handle is kept only once the lock
// is held, so a non-null handle_ tells the destructor that there is something to unlock.
FileLock::FileLock(const fs::path& file) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    CloseHandle(h);
    return;
  }
  handle_ = h;
  locked_ = true;
}

FileLock::~FileLock() {
  if (!handle_) return;
  // Offset and length must match the range locked in the constructor, or the unlock fails.
  OVERLAPPED at{};
  UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &at);
  CloseHandle(static_cast<HANDLE>(handle_));
}

FileStamp StampOf(const fs::path& file) {
  FileStamp s;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return s;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return s;  // no file
  s.exists = true;
  s.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  s.time = static_cast<int64_t>((uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                data.ftLastWriteTime.dwLowDateTime);
  // The creation time serves as the file's identity here, as it comes with the other attributes
  // and needs no open handle.
  s.id = (uint64_t{data.ftCreationTime.dwHighDateTime} << 32) | data.ftCreationTime.dwLowDateTime;
  return s;
}
#else
// Blocks until the lock is free, and starts again when a signal interrupts the wait. An flock lock
// belongs to this particular open of the file, so two FileLock objects exclude each other even
// within one process, and taking the same lock twice in one thread would wait for ever.
FileLock::FileLock(const fs::path& file) {
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  int r;
  while ((r = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
  }
  locked_ = r == 0;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

FileStamp StampOf(const fs::path& file) {
  FileStamp s;
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return s;  // no file
  s.exists = true;
  // Device and inode are part of the stamp so that a new file renamed over the old one is noticed
  // even when size and time are the same.
  s.id = (static_cast<uint64_t>(st.st_dev) << 32) ^ static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<uint64_t>(st.st_size);
  s.time = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}
#endif

// ---- change counter ---------------------------------------------------------------------

#ifdef _WIN32
void ChangeCounter::Open(const fs::path&) {}  // every call compares the files
void ChangeCounter::Close() {}
#else
void ChangeCounter::Open(const fs::path& stateRoot) {
  // Drops an earlier mapping first. If a later step fails, value_ stays null: Value then returns
  // 0, Raise does nothing, and ChangeCheck::Due asks for a comparison at every call.
  Close();
  const int fd = ::open((stateRoot / kCounterFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st;
  // Made long enough once; never truncated, so a mapping never loses its page.
  if (::fstat(fd, &st) == 0 &&
      (st.st_size >= static_cast<off_t>(sizeof(uint64_t)) || ::ftruncate(fd, sizeof(uint64_t)) == 0)) {
    // MAP_SHARED lets every process that maps this file work on the same eight bytes. A file newly
    // extended by ftruncate reads as zeros, so the count starts at 0.
    void* p = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) value_ = static_cast<uint64_t*>(p);
  }
  ::close(fd);  // the mapping stays
}

void ChangeCounter::Close() {
  if (value_) ::munmap(value_, sizeof(uint64_t));
  // Value, Raise and a second Close test this pointer, so it must not outlive the mapping.
  value_ = nullptr;
}
#endif

uint64_t ChangeCounter::Value() const {
  return value_ ? std::atomic_ref<uint64_t>(*value_).load(std::memory_order_acquire) : 0;
}

void ChangeCounter::Raise() {
  // An atomic add, so that two processes raising at the same moment both count. Call it after the
  // changed file is in place; a process that sees the new number goes straight to the files.
  if (value_) std::atomic_ref<uint64_t>(*value_).fetch_add(1, std::memory_order_acq_rel);
}

namespace {
// The steady clock does not follow changes of the system time, so the age computed in Due cannot
// jump or turn negative.
int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// Without a mapped counter or an earlier comparison the files must be compared, and likewise when
// the counter has moved. With an unchanged counter a comparison still falls due after
// kOutsideChangeMilliseconds, which catches edits by programs that do not raise it.
bool ChangeCheck::Due(const ChangeCounter* counter) const {
  if (!counter || !counter->mapped() || checkedAt_ == kNever || counter->Value() != seen_) return true;
  return SteadyMilliseconds() - checkedAt_ >= kOutsideChangeMilliseconds;
}

void ChangeCheck::Compared(uint64_t counterBefore) {
  // The caller passes the value it read before comparing, not the present one. If it read 7 and a
  // writer raised the counter to 8 during the comparison, seen_ stays 7 and Due answers true next
  // time; storing 8 would lose that change.
  seen_ = counterBefore;
  checkedAt_ = SteadyMilliseconds();
}

// An empty file gives an empty string, while one that cannot be opened or read gives nullopt, so
// callers can tell the two apart.
std::optional<std::string> ReadWholeFile(const fs::path& file) {
#ifdef _WIN32
  // Shared for deletion too, so that a writer can rename a new file over it
  // while it is being read.
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string text;
  char chunk[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(h, chunk, sizeof chunk, &got, nullptr) != 0) && got > 0) text.append(chunk, got);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return text;
#else
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
#endif
}

// Deletes files left beside the named one: for "devices.json" it removes "devices.json.tmp-12" but
// not "devices.json" itself.
void SweepTemporaries(const fs::path& folder, const std::string& name) {
  const std::string prefix = name + ".tmp-";
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = PathToUtf8(it->path().filename());
    if (file.compare(0, prefix.size(), prefix) != 0) continue;
    // A separate error code, because the loop stops as soon as ec is set; one file that cannot be
    // removed must not end the sweep.
    std::error_code rec;
    fs::remove(it->path(), rec);
  }
}

// ---- presence ---------------------------------------------------------------------------

const PresentDevice* Presence::Find(uint32_t handle) const {
  // The result points into devices and is valid only until that vector changes.
  for (const auto& d : devices)
    if (d.handle == handle) return &d;
  return nullptr;
}

const PresentDevice* Presence::FindSerial(const std::string& serial) const {
  for (const auto& d : devices)
    if (d.serial == serial) return &d;
  return nullptr;
}

fs::path PresenceLockFile(const fs::path& stateRoot) { return stateRoot / "presence.lock"; }

Presence LoadPresence(const fs::path& stateRoot) {
  Presence p;
  auto text = ReadWholeFile(stateRoot / kPresenceFile);
  if (!text) return p;
  // Parsing is told not to throw: malformed text gives a discarded value, which is not an object
  // and so fails the next test.
  Json doc = Json::parse(*text, nullptr, false);
  if (!doc.is_object() || doc.value("format", 0) != 1) return p;  // rebuilt from the start profiles
  try {
    p.seed = doc.at("seed").get<std::string>();
    p.nextHandle = doc.at("nextHandle").get<uint32_t>();
    for (const auto& d : doc.at("devices"))
      p.devices.push_back(PresentDevice{d.at("handle").get<uint32_t>(), d.at("profile").get<std::string>(),
                                        d.at("serial").get<std::string>(), d.value("internal", false)});
    for (const auto& t : doc.value("problems", Json::array())) p.problems.push_back(t.get<std::string>());
    p.problemNumber = doc.value("problemsDropped", 0u);
  } catch (const std::exception&) {
    // A new object rather than p, which may already hold the seed and some of the devices when a
    // later field turns out wrong.
    return Presence();
  }
  // Set last, so it is true only when the whole file was read; a missing or refused file leaves it
  // as constructed.
  p.exists = true;
  return p;
}

// The exists flag is not written, since LoadPresence sets it from the reading itself. Invalid
// UTF-8 in a text is replaced in the dump instead of making it throw.
bool SavePresence(const fs::path& stateRoot, const Presence& p) {
  Json devices = Json::array();
  for (const auto& d : p.devices)
    devices.push_back({{"handle", d.handle}, {"profile", d.profile}, {"serial", d.serial}, {"internal", d.internal}});
  Json doc = {{"format", 1},          {"seed", p.seed},
              {"nextHandle", p.nextHandle}, {"devices", std::move(devices)},
              {"problems", p.problems}, {"problemsDropped", p.problemNumber}};
  return WriteFileAtomically(stateRoot / kPresenceFile,
                             doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

// ---- journal ------------------------------------------------------------------------------

bool AppendJournal(const fs::path& root, const JournalEntry& entry) {
  const fs::path file = root / kJournalFile;
  // Needs the caller's lock, as EnsureJournal does: creating, renaming and appending are separate
  // steps, and another writer between them could append to the wrong file.
  auto generation = EnsureJournal(root);
  if (!generation) return false;
  // The size is tested before the append, so a journal may pass the 4194304 bytes by its last
  // entry or batch and is renamed at the next call. If the rename fails, the entry simply goes to
  // the long file.
  if (StampOf(file).size > kJournalRotateBytes) {
    std::error_code ec;
    fs::rename(file, root / kOldJournalFile, ec);  // a reader still holding it: next time
    if (!ec) {
      // The renamed file keeps its generation, say 5, and the new one gets 6. ReadNew relies on
      // this difference to notice the change and to find the rest in the old file.
      if (!WriteFileAtomically(file, std::string(kJournalMagic) + " " + std::to_string(*generation + 1) + "\n"))
        return false;
    }
  }
  return AppendText(file, FormatEntry(entry));
}

bool AppendJournal(const fs::path& root, const std::vector<JournalEntry>& entries) {
  if (entries.empty()) return true;
  // The first entry takes the path that creates or rotates the journal. The others are appended
  // without another size test, so a batch is not split between two files.
  if (!AppendJournal(root, entries.front())) return false;
  // The rest in one write: a burst lands in the journal as a whole.
  std::string text;
  for (size_t i = 1; i < entries.size(); ++i) text += FormatEntry(entries[i]);
  return text.empty() || AppendText(root / kJournalFile, text);
}

void JournalReader::OpenAtEnd(const fs::path& root) {
  root_ = root;
  // If no journal can be made, the generation is 0; one that appears later carries a different
  // number, so ReadNew starts at its first entry. Otherwise entries already present are skipped.
  generation_ = EnsureJournal(root).value_or(0);
  offset_ = StampOf(root / kJournalFile).size;
}

bool JournalReader::ReadFrom(const fs::path& file, std::vector<JournalEntry>& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  in.seekg(static_cast<std::streamoff>(offset_));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only whole lines: a writer may be in the middle of one.
  const size_t end = text.rfind('\n');
  // No complete line yet: offset_ stays, and the same bytes are read again next time.
  if (end == std::string::npos) return true;
  size_t begin = 0;
  while (begin <= end) {
    const size_t newline = text.find('\n', begin);
    // A line that cannot be parsed is passed over, but its bytes still count towards offset_, so
    // it does not hold up the entries after it.
    if (auto e = ParseEntry(text.substr(begin, newline - begin))) out.push_back(std::move(*e));
    begin = newline + 1;
  }
  // Moves just past the last newline. With offset_ 21, 100 bytes read and the last newline at
  // index 79, it becomes 101, and the 20 bytes of the unfinished line are read again later.
  offset_ += end + 1;
  return true;
}

std::vector<JournalEntry> JournalReader::ReadNew() {
  std::vector<JournalEntry> out;
  if (root_.empty()) return out;
  auto current = JournalHeader(root_ / kJournalFile);
  if (!current) return out;
  // A different generation means that offset_ belongs to another file. The old journal is read
  // from there only if it is the one this reader was following; after more than one rotation that
  // file is gone, and reading goes on with the current one.
  if (current->first != generation_) {
    // Renamed since: the rest of the old one first.
    if (auto old = JournalHeader(root_ / kOldJournalFile); old && old->first == generation_)
      ReadFrom(root_ / kOldJournalFile, out);
    generation_ = current->first;
    // Starts behind the header, so that the header is not taken for an entry.
    offset_ = current->second;
  }
  ReadFrom(root_ / kJournalFile, out);
  return out;
}

// ---- failures -----------------------------------------------------------------------------

std::vector<Failure> LoadFailures(const fs::path& stateRoot) {
  std::vector<Failure> out;
  auto text = ReadWholeFile(stateRoot / kFailuresFile);
  if (!text) return out;
  Json doc = Json::parse(*text, nullptr, false);
  if (!doc.is_array()) return out;
  try {
    // The device and the export are required, the other fields have defaults. The default entry of
    // -1 means none is named, as DescribeFailure prints only values from 0 up.
    for (const auto& f : doc)
      out.push_back(Failure{f.at("device").get<std::string>(), f.at("export").get<std::string>(),
                            f.value("mode", 0u), f.value("code", 0), f.value("remaining", 0u),
                            f.value("delayMilliseconds", 0u), f.value("vanish", false), f.value("entry", -1)});
  } catch (const std::exception&) {
    // One bad item discards the whole list, including those already read.
    out.clear();
  }
  return out;
}

bool SaveFailures(const fs::path& stateRoot, const std::vector<Failure>& failures, ChangeCounter& counter) {
  Json doc = Json::array();
  for (const auto& f : failures)
    doc.push_back({{"device", f.device},
                   {"export", f.exportName},
                   {"mode", f.mode},
                   {"code", f.code},
                   {"remaining", f.remaining},
                   {"delayMilliseconds", f.delayMilliseconds},
                   {"vanish", f.vanish},
                   {"entry", f.entry}});
  if (!WriteFileAtomically(stateRoot / kFailuresFile, doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"))
    return false;
  // Only after the file has been replaced: raised earlier, it could send another process to the
  // old list, which would then pass for current.
  counter.Raise();
  return true;
}

// Builds one line for people. A failure with code -1, a delay of 200 and 2 remaining reads "DEVICE
// EXPORT fails with 0xFFFFFFFF after 200 ms, 2 more times". Vanishing takes precedence over the
// code, and a remaining count of 0 means no limit.
std::string DescribeFailure(const Failure& f) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(f.code));
  std::string text = f.device + " " + f.exportName;
  if (f.mode) text += " mode " + std::to_string(f.mode);
  if (f.entry >= 0) text += " entry " + std::to_string(f.entry);
  if (f.vanish) text += " detaches the device";
  else if (f.code) text += std::string(" fails with ") + code;
  else text += " succeeds";
  if (f.delayMilliseconds) text += " after " + std::to_string(f.delayMilliseconds) + " ms";
  text += f.remaining ? ", " + std::to_string(f.remaining) + " more time" + (f.remaining == 1 ? "" : "s")
                      : ", until cleared";
  return text;
}

// ---- change signal -------------------------------------------------------------------------

#ifdef _WIN32
bool ChangeSignal::Start(const fs::path& folder, std::function<void()> onChange, std::string& error) {
  Stop();
  // Stored before the thread starts, because Run calls it without a lock.
  onChange_ = std::move(onChange);
  HANDLE change = FindFirstChangeNotificationW(folder.c_str(), FALSE,
                                               FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                                                   FILE_NOTIFY_CHANGE_LAST_WRITE);
  if (change == INVALID_HANDLE_VALUE) {
    error = "cannot watch " + PathToUtf8(folder) + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  change_ = change;
  // A manual-reset event, so once set it stays set until Run sees it, even if the thread is inside
  // the callback at that moment.
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void ChangeSignal::Stop() {
  // The thread is joined before the handles are closed, since Run waits on them. For the same
  // reason onChange_ must not call Stop: the thread would be joining itself.
  if (thread_.joinable()) {
    SetEvent(static_cast<HANDLE>(stop_));
    thread_.join();
  }
  if (change_) FindCloseChangeNotification(static_cast<HANDLE>(change_));
  if (stop_) CloseHandle(static_cast<HANDLE>(stop_));
  change_ = stop_ = nullptr;
}

void ChangeSignal::Run() {
  HANDLE handles[2] = {static_cast<HANDLE>(stop_), static_cast<HANDLE>(change_)};
  for (;;) {
    // When both handles are signalled the lower index is reported, so the stop event comes first.
    // The timeout of 1000 ms leads to the callback as well, which covers a missed notification.
    DWORD r = WaitForMultipleObjects(2, handles, FALSE, 1000);
    if (r == WAIT_OBJECT_0) break;
    // Armed again before the callback, so that a change made while it runs is signalled in the
    // next round.
    if (r == WAIT_OBJECT_0 + 1) FindNextChangeNotification(handles[1]);
    onChange_();
  }
}
#else
bool ChangeSignal::Start(const fs::path& folder, std::function<void()> onChange, std::string& error) {
  Stop();
  onChange_ = std::move(onChange);
  // Non-blocking, because Run reads until the queue is empty and would otherwise hang in the last
  // read, out of reach of the wake pipe.
  inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_ < 0 ||
      ::inotify_add_watch(inotify_, folder.c_str(), IN_MODIFY | IN_MOVED_TO | IN_CREATE | IN_CLOSE_WRITE) < 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    // The message is built before Stop, whose calls to close may change errno. Stop then releases
    // whatever was opened before the failing step.
    error = "cannot watch " + PathToUtf8(folder) + ": " + std::strerror(errno);
    Stop();
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void ChangeSignal::Stop() {
  if (thread_.joinable()) {
    char byte = 1;
    // The byte makes the pipe readable and so wakes poll in Run. The descriptors are closed only
    // after the join, as the thread still uses them until then.
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  for (int* fd : {&inotify_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void ChangeSignal::Run() {
  // The events are read in place through a cast pointer, so the buffer needs their alignment.
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {inotify_, POLLIN, 0}};
    int n = ::poll(fds, 2, 1000);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && fds[0].revents) break;
    bool journal = n == 0;  // the once-a-second look
    if (n > 0 && fds[1].revents) {
      ssize_t got;
      // Takes all waiting events before calling back, so a burst of writes leads to one call.
      while ((got = ::read(inotify_, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
          // An overflow means that events were lost, so the journal may be among them. The
          // comparison covers the 10 characters of "events.log" and not the end of the name, so
          // events.log.1 matches too, while a change to devices.json alone causes no call.
          if ((e->mask & IN_Q_OVERFLOW) || (e->len && std::strncmp(e->name, kJournalFile, 10) == 0)) journal = true;
          // Records vary in length: the fixed part is followed by len bytes of name with padding.
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
    }
    if (journal) onChange_();
  }
}
#endif

}  // namespace vtsim
