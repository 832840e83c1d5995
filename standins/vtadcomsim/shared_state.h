// What every process that loads the virtual recorder shares, in the state
// folder: the set of present devices ("devices.json"), the journal of events
// raised by any process ("events.log"), the failures asked for ("failures.json")
// and, per device, its state file. Writers hold an exclusive lock of
// "presence.lock" (or of the device folder's "lock") for a read-modify-write, and
// replace a file only by renaming a complete new one over it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "standins/vtadcomsim/event_pump.h"

namespace vtsim {

namespace fs = std::filesystem;

// An exclusive lock of `file` (created when missing) for the life of the object;
// the system releases it when the process ends.
class FileLock {
 public:
  explicit FileLock(const fs::path& file);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return locked_; }

 private:
  bool locked_ = false;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Enough of a file's identity to see that it was replaced or changed; anything
// but a regular file counts as missing.
struct FileStamp {
  bool exists = false;
  uint64_t id = 0, size = 0;
  int64_t time = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const fs::path& file);

// ---- change counter ---------------------------------------------------------------

// The state folder's change counter: the first 8 bytes of "changes", mapped shared
// into every process that uses the folder. A writer raises it after each file it
// renamed into place, so that a reader notices a change made by any process
// without a system call: it compares a file again only when the counter moved
// since it last did (or the last comparison is kOutsideChangeMilliseconds old, for
// a file replaced by other means, such as an editor). Without the mapping (on
// Windows, or a folder that cannot hold the file) every call compares.
class ChangeCounter {
 public:
  ChangeCounter() = default;
  ~ChangeCounter() { Close(); }
  ChangeCounter(const ChangeCounter&) = delete;
  ChangeCounter& operator=(const ChangeCounter&) = delete;
  // Maps the counter of `stateRoot`, creating its file when missing.
  void Open(const fs::path& stateRoot);
  void Close();
  bool mapped() const { return value_ != nullptr; }
  uint64_t Value() const;
  // After a file was renamed into place, under the lock every writer of it holds.
  void Raise();

 private:
  uint64_t* value_ = nullptr;
};

constexpr int64_t kOutsideChangeMilliseconds = 100;

// When one file was last compared with what a reader holds.
class ChangeCheck {
 public:
  // Whether the file needs comparing again.
  bool Due(const ChangeCounter* counter) const;
  // The file was compared; `counterBefore` is the counter read before the file was.
  void Compared(uint64_t counterBefore);
  void Forget() { checkedAt_ = kNever; }

 private:
  static constexpr int64_t kNever = INT64_MIN;
  uint64_t seen_ = 0;
  int64_t checkedAt_ = kNever;  // steady milliseconds
};

#ifndef _WIN32
// Writes all of `text` to `fd` (a write cut short by a signal goes on).
bool WriteAll(int fd, const std::string& text);
#endif

// The whole content, or nullopt when the file is missing or unreadable.
std::optional<std::string> ReadWholeFile(const fs::path& file);

// Removes the "NAME.tmp-*" files in `folder` that writers killed before their
// rename left behind. The caller holds the lock every writer of NAME holds, so
// no such file is in use.
void SweepTemporaries(const fs::path& folder, const std::string& name);

// ---- presence -------------------------------------------------------------------

struct PresentDevice {
  uint32_t handle = 0;
  std::string profile;  // absolute path, UTF-8
  std::string serial;
  bool internal = false;
};

struct Presence {
  bool exists = false;
  std::string seed;  // the start configuration the set was made from
  uint32_t nextHandle = 1;
  std::vector<PresentDevice> devices;
  // Every problem reported by any process since the set was made (the newest
  // kMaxSharedProblems); problem N is problems[N - problemNumber - 1].
  std::vector<std::string> problems;
  uint32_t problemNumber = 0;  // problems dropped from the front
  const PresentDevice* Find(uint32_t handle) const;
  const PresentDevice* FindSerial(const std::string& serial) const;
};

constexpr size_t kMaxSharedProblems = 200;

// A missing or unreadable file gives a Presence that does not exist.
Presence LoadPresence(const fs::path& stateRoot);
bool SavePresence(const fs::path& stateRoot, const Presence& presence);
fs::path PresenceLockFile(const fs::path& stateRoot);

// ---- journal ----------------------------------------------------------------------

struct JournalEntry {
  std::string origin;  // the process (and initialisation) that raised it
  Event event;
  std::string profile;  // arrivals: the profile file
};

// Appends one entry; the caller holds the presence lock.
bool AppendJournal(const fs::path& stateRoot, const JournalEntry& entry);
// Appends several in one write (a burst); the caller holds the presence lock.
bool AppendJournal(const fs::path& stateRoot, const std::vector<JournalEntry>& entries);

// Reads the entries other processes appended since it was opened. Not thread-safe.
class JournalReader {
 public:
  // Positions at the current end; the caller holds the presence lock.
  void OpenAtEnd(const fs::path& stateRoot);
  // The complete entries appended since the last call.
  std::vector<JournalEntry> ReadNew();

 private:
  bool ReadFrom(const fs::path& file, std::vector<JournalEntry>& out);
  fs::path root_;
  uint64_t generation_ = 0;
  uint64_t offset_ = 0;
};

// ---- failures -------------------------------------------------------------------

struct Failure {
  std::string device;      // serial number
  std::string exportName;  // "VTSP_DVR_SetUserID"; "*": every export of the device
  uint32_t mode = 0;       // device-information mode 1 to 5; 0: any call
  int32_t code = 0;        // 0: the call goes on (after the delay)
  uint32_t remaining = 0;  // calls left to fail; 0: until cleared
  uint32_t delayMilliseconds = 0;
  bool vanish = false;  // the device is detached during the call
  int32_t entry = -1;   // entry exports: only the call of this entry number; -1: any
};

std::vector<Failure> LoadFailures(const fs::path& stateRoot);
// Raises `counter` (the folder's) when the file was written.
bool SaveFailures(const fs::path& stateRoot, const std::vector<Failure>& failures, ChangeCounter& counter);
std::string DescribeFailure(const Failure& f);

// ---- change signal ------------------------------------------------------------------

// Calls `onChange` on a thread of its own whenever the journal in `folder`
// changes (inotify on Linux, a change notification on Windows), and once a
// second in case a signal was lost.
class ChangeSignal {
 public:
  ChangeSignal() = default;
  ~ChangeSignal() { Stop(); }
  ChangeSignal(const ChangeSignal&) = delete;
  ChangeSignal& operator=(const ChangeSignal&) = delete;
  // False, with the reason, when the folder cannot be watched.
  bool Start(const fs::path& folder, std::function<void()> onChange, std::string& error);
  void Stop();

 private:
  void Run();
  std::function<void()> onChange_;
  std::thread thread_;
#ifdef _WIN32
  void* change_ = nullptr;
  void* stop_ = nullptr;
#else
  int inotify_ = -1;
  int wake_[2] = {-1, -1};
#endif
};

}  // namespace vtsim
