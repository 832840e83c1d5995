// The registry of the Linux platform layer: hive files, their in-memory copies,
// key handles and the Reg* functions.
//
// Each hive is read into memory and re-read whenever its file changes (device,
// inode, size, modification or change time differ). A change takes the hive's
// lock file (flock), re-reads the hive, changes the copy, writes a temporary file,
// flushes it to disk and renames it over the hive. So writers in several
// processes never lose each other's changes, readers always see a whole file, and
// a crash leaves either the old or the new hive.
//
// Noticing a change costs no system call. The first 8 bytes of the machine hive's
// lock file (HKLM.reg.lock) are the folder's change counter, mapped shared into
// every process that uses the folder; a writer of either hive raises it after
// each rename. A reader compares the counter with the value it saw when it last
// compared its copy with the file: a change made through this registry by any
// process is seen at the next call. A file replaced by other means (an editor) is
// noticed by comparing the file itself, which happens at most once per
// kRegistryOutsideChangeMs, and always before a change is made. In a folder
// without the counter (nothing written there yet but by other means) the files
// are compared on every call. The folder setting comes from the environment,
// read again only when the process changes its environment.
//
// A hive that cannot be read completely is reported once on standard error; its
// readable part is used, and changes to it are refused (ERROR_BADDB) so that the
// file is never replaced by less than it holds.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/linux/registry.h"
#include "platform/linux/registry_store.h"

extern "C" char** environ;

namespace vtreg {
namespace {

constexpr LSTATUS kErrorBadPathname = 161;  // ERROR_BAD_PATHNAME
constexpr size_t kMaxValueName = 16383;
constexpr REGSAM kMaximumAllowed = 0x02000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericRead = 0x80000000;

enum HiveId { kMachine = 0, kUser = 1, kHiveCount = 2 };

struct Stamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {};
  struct timespec ctime = {};

  static Stamp Of(const struct stat& st) {
    Stamp s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
  }
  bool operator==(const Stamp& o) const {
    if (exists != o.exists) return false;
    if (!exists) return true;
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

struct Hive {
  const char* fileName;
  U16View rootName;
  std::vector<RootName> roots;
  std::unique_ptr<Key> root = std::make_unique<Key>();
  bool loaded = false;
  Stamp stamp;
  // The file the copy was read from (or written as), held open so that its inode
  // cannot be reused by a later hive file: a different inode means a new file.
  int fd = -1;
  bool broken = false;  // content not fully understood: never rewritten
  bool reported = false;
  Stamp reportedStamp;
  // Inside a batch: the hive's held file lock, the folder it belongs to, and whether
  // the copy has changes the file does not hold yet.
  int batchLock = -1;
  std::string batchFolder;
  bool batchDirty = false;
  // The folder's change counter when the copy was last compared with the file,
  // and when that was (coarse monotonic milliseconds).
  uint64_t counterSeen = 0;
  int64_t checkedAt = 0;

  void Hold(int newFd) {
    if (fd >= 0) close(fd);
    fd = newFd;
  }
};

int64_t CoarseMilliseconds() {
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);  // answered in user space (vDSO)
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The shared change counter at the start of a lock file, or null when the file
// is too short to hold it (a lock file never shrinks: it is never truncated).
uint64_t* MapCounter(int fd, bool writable) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(uint64_t))) return nullptr;
  void* p = mmap(nullptr, sizeof(uint64_t), writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint64_t*>(p);
}

// The environment variables the folder setting comes from, as last read: read
// again only when the process has changed its environment since. setenv, unsetenv
// and putenv put a new entry in place of the old one or change the number of
// entries, which a few pointer comparisons notice.
class EnvironmentSnapshot {
 public:
  static constexpr const char* kNames[] = {"VTSP_REGISTRY_ROOT", "XDG_CONFIG_HOME", "HOME"};

  bool Unchanged() const {
    if (!valid_ || environ != array_) return false;
    if (!array_) return true;
    if (array_[count_] != nullptr || (count_ > 0 && array_[count_ - 1] != last_)) return false;
    for (const Entry& e : entries_)
      if (e.entry && array_[e.index] != e.entry) return false;
    return true;
  }
  void Take() {
    valid_ = true;
    array_ = environ;
    count_ = 0;
    last_ = nullptr;
    for (Entry& e : entries_) e = Entry();
    if (!array_) return;
    for (; array_[count_]; ++count_) {
      for (size_t n = 0; n < std::size(kNames); ++n) {
        const size_t len = std::strlen(kNames[n]);
        if (std::strncmp(array_[count_], kNames[n], len) == 0 && array_[count_][len] == '=' && !entries_[n].entry)
          entries_[n] = Entry{count_, array_[count_]};
      }
    }
    if (count_ > 0) last_ = array_[count_ - 1];
  }

 private:
  struct Entry {
    size_t index = 0;
    char* entry = nullptr;  // null: not set
  };
  bool valid_ = false;
  char** array_ = nullptr;
  size_t count_ = 0;
  char* last_ = nullptr;
  Entry entries_[std::size(kNames)];
};

// An open key: the hive and the path of names under its root. Predefined keys
// always exist; an opened key whose path has gone was deleted.
struct KeyHandle {
  HiveId hive;
  std::vector<U16> path;
  REGSAM access;
  bool predefined;
};

REGSAM NormalizeAccess(REGSAM sam) {
  if (sam & (kMaximumAllowed | kGenericAll)) return KEY_ALL_ACCESS;
  if (sam & kGenericRead) sam |= KEY_READ;
  if (sam & kGenericWrite) sam |= KEY_WRITE;
  if (sam & kGenericExecute) sam |= KEY_EXECUTE;
  return sam;
}

U16View View(LPCWSTR s) { return s ? U16View(s) : U16View(); }

// Splits a subkey path into names. A leading backslash is an error; repeated and
// trailing ones are ignored, as Windows does. Names that a hive file could not
// hold (line breaks) are refused.
LSTATUS SplitPath(LPCWSTR subKey, std::vector<U16>* out) {
  const U16View s = View(subKey);
  if (s.empty()) return ERROR_SUCCESS;
  if (s.front() == u'\\') return kErrorBadPathname;
  size_t start = 0;
  while (start < s.size()) {
    size_t slash = s.find(u'\\', start);
    if (slash == U16View::npos) slash = s.size();
    if (slash == start) {
      start = slash + 1;
      continue;
    }
    const U16View name = s.substr(start, slash - start);
    if (name.find_first_of(u"\r\n") != U16View::npos) return ERROR_INVALID_PARAMETER;
    out->emplace_back(name);
    start = slash + 1;
  }
  return ERROR_SUCCESS;
}

std::string RegistryRoot() {
  if (const char* root = std::getenv("VTSP_REGISTRY_ROOT"); root && *root) return root;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/veltra/registry";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (const struct passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
  }
  return std::string(home ? home : "") + "/.config/veltra/registry";
}

bool MakeDirs(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
  return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

bool ReadAll(int fd, std::string* out) {
  char buf[65536];
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

class Store {
 public:
  Store() {
    hives_[kMachine].fileName = "HKLM.reg";
    hives_[kMachine].rootName = u"HKEY_LOCAL_MACHINE";
    hives_[kMachine].roots = {{u"HKEY_LOCAL_MACHINE", {}}, {u"HKEY_CLASSES_ROOT", {u"Software", u"Classes"}}};
    hives_[kUser].fileName = "HKCU.reg";
    hives_[kUser].rootName = u"HKEY_CURRENT_USER";
    hives_[kUser].roots = {{u"HKEY_CURRENT_USER", {}}};
  }

  std::mutex& Mutex() { return mutex_; }

  // Everything below runs with the mutex held.

  // The hive's current content (re-read if it changed).
  Key* Root(HiveId id) {
    CheckFolder();
    Refresh(hives_[id], false);
    return hives_[id].root.get();
  }

  uint64_t Generation() {
    CheckFolder();
    for (Hive& h : hives_) Refresh(h, false);
    return generation_;
  }

  // Runs change on the current content of the hive under the hive's file lock and
  // writes the hive if change reports that it changed something.
  LSTATUS Modify(HiveId id, const std::function<LSTATUS(Key* root, bool* changed)>& change) {
    CheckFolder();
    Hive& hive = hives_[id];
    if (!MakeDirs(folder_)) return ERROR_PATH_NOT_FOUND;
    const std::string path = HivePath(hive);
    int lock = hive.batchLock;
    if (lock < 0) {
      lock = LockHive(path);
      if (lock < 0) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
      if (batchDepth_ > 0) {
        hive.batchLock = lock;
        hive.batchFolder = folder_;
      }
    }
    Refresh(hive, true);  // whoever wrote last: the copy must be the file's content
    LSTATUS status = ERROR_SUCCESS;
    bool changed = false;
    if (hive.broken) {
      status = ERROR_BADDB;
    } else {
      status = change(hive.root.get(), &changed);
      if (status == ERROR_SUCCESS && changed) {
        ++generation_;
        if (batchDepth_ > 0) {
          hive.batchDirty = true;  // written once when the batch ends
        } else {
          status = Write(hive, path);
          if (status != ERROR_SUCCESS) hive.loaded = false;  // the file still holds the old content
        }
      }
    }
    if (hive.batchLock < 0) UnlockHive(lock);
    return status;
  }

  // A batch holds each hive's file lock from its first change to the end of the
  // batch and writes each changed hive once at the end, so that a long series of
  // changes (registering a server) costs one write. Other processes see either
  // none or all of the batch's changes.
  void BeginBatch() { ++batchDepth_; }
  LSTATUS EndBatch() {
    if (batchDepth_ == 0 || --batchDepth_ > 0) return ERROR_SUCCESS;
    LSTATUS result = ERROR_SUCCESS;
    for (Hive& hive : hives_) {
      if (hive.batchLock < 0) continue;
      if (hive.batchDirty) {
        const LSTATUS st = Write(hive, hive.batchFolder + "/" + hive.fileName);
        if (st != ERROR_SUCCESS) {
          hive.loaded = false;  // the file still holds the old content
          result = st;
        }
      }
      UnlockHive(hive.batchLock);
      hive.batchLock = -1;
      hive.batchDirty = false;
    }
    return result;
  }

  bool ValidHandle(const KeyHandle* h) const { return handles_.count(const_cast<KeyHandle*>(h)) != 0; }
  KeyHandle* NewHandle(HiveId hive, std::vector<U16> path, REGSAM access) {
    auto h = std::make_unique<KeyHandle>(KeyHandle{hive, std::move(path), access, false});
    handles_.insert(h.get());
    return h.release();
  }
  bool CloseHandle(KeyHandle* h) {
    if (!handles_.erase(h)) return false;
    delete h;
    return true;
  }

 private:
  std::string HivePath(const Hive& h) const { return folder_ + "/" + h.fileName; }

  static int LockHive(const std::string& path) {
    const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) return -1;
    while (flock(lock, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(lock);
        return -1;
      }
    }
    return lock;
  }
  static void UnlockHive(int lock) {
    flock(lock, LOCK_UN);
    close(lock);
  }

  // A process (a test) may switch to another registry by changing its
  // environment; the copies of the old one are dropped.
  void CheckFolder() {
    if (environment_.Unchanged()) return;
    environment_.Take();
    std::string folder = RegistryRoot();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder == folder_) return;
    // A batch still open on the old folder is written out there first.
    const int depth = batchDepth_;
    batchDepth_ = 1;
    EndBatch();
    batchDepth_ = depth;
    folder_ = std::move(folder);
    for (Hive& h : hives_) {
      h.root = std::make_unique<Key>();
      h.Hold(-1);
      h.loaded = false;
      h.broken = false;
      h.stamp = Stamp();
      h.reported = false;
    }
    UnmapCounter();
    ++generation_;
  }

  // Brings the copy up to date: exact compares it with the file; otherwise only
  // when the counter moved or the last comparison is kRegistryOutsideChangeMs old.
  void Refresh(Hive& hive, bool exact) {
    const int64_t now = CoarseMilliseconds();
    if (hive.loaded && !exact && counter_ && Counter() == hive.counterSeen &&
        now - hive.checkedAt < kRegistryOutsideChangeMs)
      return;
    if (!counter_) OpenCounter();
    const uint64_t counter = Counter();  // read before the file: a later change moves it again
    hive.checkedAt = now;
    const std::string path = HivePath(hive);
    struct stat st;
    Stamp stamp;
    if (stat(path.c_str(), &st) == 0) stamp = Stamp::Of(st);
    else if (errno != ENOENT) stamp.exists = true;  // unreadable: Load reports it
    if (!hive.loaded || !(stamp == hive.stamp)) Load(hive, path);
    hive.counterSeen = counter;
  }

  std::string CounterPath() const { return HivePath(hives_[kMachine]) + ".lock"; }
  uint64_t Counter() const {
    return counter_ ? std::atomic_ref<uint64_t>(*counter_).load(std::memory_order_acquire) : 0;
  }
  void UnmapCounter() {
    if (counter_) munmap(counter_, sizeof(uint64_t));
    counter_ = nullptr;
    counterWritable_ = false;
  }

  // Maps the counter if its file exists with room for it (a reader creates
  // nothing: a registry that is only read stays as it is).
  void OpenCounter() {
    const std::string path = CounterPath();
    bool writable = true;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
      writable = false;
      fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) return;
    counter_ = MapCounter(fd, writable);
    counterWritable_ = counter_ && writable;
    close(fd);  // the mapping stays
  }

  // Raises the counter after a new file was renamed over a hive, creating the
  // counter's file or making room in it (a lock file of an older writer) first.
  void Announce(Hive& hive) {
    if (!counterWritable_) {
      const int fd = open(CounterPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) return;
      struct stat st;
      uint64_t* mapped = nullptr;
      if (fstat(fd, &st) == 0 &&
          (st.st_size >= static_cast<off_t>(sizeof(uint64_t)) || ftruncate(fd, sizeof(uint64_t)) == 0))
        mapped = MapCounter(fd, true);
      close(fd);
      if (!mapped) return;
      UnmapCounter();
      counter_ = mapped;
      counterWritable_ = true;
    }
    hive.counterSeen = std::atomic_ref<uint64_t>(*counter_).fetch_add(1, std::memory_order_acq_rel) + 1;
  }

  void Load(Hive& hive, const std::string& path) {
    hive.loaded = true;
    hive.broken = false;
    hive.root = std::make_unique<Key>();
    hive.Hold(-1);
    ++generation_;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) {
        hive.stamp = Stamp();
        return;
      }
      const int err = errno;
      hive.broken = true;
      hive.stamp = Stamp();
      hive.stamp.exists = true;
      Report(hive, path, 0, std::string("cannot be read: ") + std::strerror(err), 1);
      hive.loaded = false;  // try again next time
      return;
    }
    struct stat st;
    std::string bytes;
    const bool ok = fstat(fd, &st) == 0 && ReadAll(fd, &bytes);
    const int err = errno;
    if (!ok) {
      close(fd);
      hive.broken = true;
      hive.loaded = false;
      Report(hive, path, 0, std::string("cannot be read: ") + std::strerror(err), 1);
      return;
    }
    hive.stamp = Stamp::Of(st);
    hive.Hold(fd);
    ParseResult parsed = ParseRegFile(bytes, hive.roots);
    hive.root = std::move(parsed.root);
    if (!parsed.problems.empty()) {
      hive.broken = true;
      Report(hive, path, parsed.problems.front().line, parsed.problems.front().message,
             parsed.problems.size());
    }
  }

  // Once for each content of the file that is found broken.
  void Report(Hive& hive, const std::string& path, int line, const std::string& message, size_t count) {
    if (hive.reported && hive.reportedStamp == hive.stamp) return;
    hive.reported = true;
    hive.reportedStamp = hive.stamp;
    if (line > 0)
      std::fprintf(stderr, "vtplatform: registry file %s, line %d: %s", path.c_str(), line, message.c_str());
    else
      std::fprintf(stderr, "vtplatform: registry file %s %s", path.c_str(), message.c_str());
    if (count > 1) std::fprintf(stderr, " (and %zu more problems)", count - 1);
    std::fprintf(stderr, "; what it does not hold is treated as missing and the file is not rewritten\n");
    std::fflush(stderr);
  }

  LSTATUS Write(Hive& hive, const std::string& path) {
    const std::string text = SerializeRegFile(*hive.root, hive.rootName);
    const std::string temp = path + ".tmp";
    mode_t mode = 0644;
    struct stat old;
    if (stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
    if (!WriteAll(fd, text) || fsync(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
      close(fd);
      unlink(temp.c_str());
      return ERROR_CANTWRITE;
    }
    hive.Hold(fd);
    Announce(hive);
    struct stat st;
    if (fstat(fd, &st) == 0) {
      hive.stamp = Stamp::Of(st);
      hive.loaded = true;
      hive.checkedAt = CoarseMilliseconds();
    } else {
      hive.loaded = false;
    }
    return ERROR_SUCCESS;
  }

  std::mutex mutex_;
  EnvironmentSnapshot environment_;
  std::string folder_;
  Hive hives_[kHiveCount];
  uint64_t* counter_ = nullptr;  // the folder's change counter, mapped; null: none yet
  bool counterWritable_ = false;
  uint64_t generation_ = 1;
  int batchDepth_ = 0;
  std::unordered_set<KeyHandle*> handles_;
};

// Never destroyed: modules may still use the registry from their own destructors.
Store& TheStore() {
  static Store* store = new Store();
  return *store;
}

KeyHandle kMachineKey{kMachine, {}, KEY_ALL_ACCESS, true};
KeyHandle kUserKey{kUser, {}, KEY_ALL_ACCESS, true};
KeyHandle kClassesKey{kMachine, {u"Software", u"Classes"}, KEY_ALL_ACCESS, true};

// The handle behind an HKEY, or null for one that is not open. Mutex held.
KeyHandle* FromHkey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return &kMachineKey;
  if (key == HKEY_CURRENT_USER) return &kUserKey;
  if (key == HKEY_CLASSES_ROOT) return &kClassesKey;
  auto* h = reinterpret_cast<KeyHandle*>(key);
  return TheStore().ValidHandle(h) ? h : nullptr;
}

Key* Walk(Key* key, const std::vector<U16>& path, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, path.size());
  for (size_t i = from; key && i < to; ++i) key = key->FindSubkey(path[i]);
  return key;
}

// The key an open handle names. status: ERROR_SUCCESS with null for a
// predefined key whose path does not exist yet (it has no content),
// ERROR_KEY_DELETED for an opened key that is gone.
Key* KeyOf(const KeyHandle& h, Key* root, LSTATUS* status) {
  Key* key = Walk(root, h.path);
  *status = (key || h.predefined) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
  return key;
}

// Within Modify: the handle's key, created along its path for a predefined key.
Key* KeyForChange(const KeyHandle& h, Key* root, bool* changed, LSTATUS* status) {
  *status = ERROR_SUCCESS;
  if (!h.predefined) {
    Key* key = Walk(root, h.path);
    if (!key) *status = ERROR_KEY_DELETED;
    return key;
  }
  Key* key = root;
  for (const U16& name : h.path) {
    bool created = false;
    key = key->AddSubkey(name, &created);
    *changed |= created;
  }
  return key;
}

std::vector<U16> Join(const std::vector<U16>& a, const std::vector<U16>& b) {
  std::vector<U16> path = a;
  path.insert(path.end(), b.begin(), b.end());
  return path;
}

// Copies a value's data the way RegQueryValueExW answers: size only without a
// buffer, ERROR_MORE_DATA and the needed size when the buffer is too small.
LSTATUS CopyData(const Value& v, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (type) *type = v.type;
  if (!size) return ERROR_SUCCESS;
  const DWORD need = static_cast<DWORD>(v.data.size());
  if (!data) {
    *size = need;
    return ERROR_SUCCESS;
  }
  if (*size < need) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  if (need) std::memcpy(data, v.data.data(), need);
  *size = need;
  return ERROR_SUCCESS;
}

// Copies a name into a caller's buffer of *count characters (terminator
// included); on success *count is the length without the terminator.
LSTATUS CopyName(U16View name, LPWSTR buffer, LPDWORD count) {
  if (*count < name.size() + 1) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  *count = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

LSTATUS OpenOrCreate(HKEY parent, LPCWSTR subKey, REGSAM sam, bool create, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<U16> names;
  if (LSTATUS st = SplitPath(subKey, &names); st != ERROR_SUCCESS) return st;
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.Mutex());
  KeyHandle* base = FromHkey(parent);
  if (!base) return ERROR_INVALID_HANDLE;
  std::vector<U16> path = Join(base->path, names);
  if (path.size() > kMaxDepth) return ERROR_INVALID_PARAMETER;

  // A predefined key always exists, whether or not its path is in the hive yet.
  if (names.empty() && base->predefined) {
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    KeyHandle* h = store.NewHandle(base->hive, std::move(path), NormalizeAccess(sam));
    h->predefined = true;
    *result = reinterpret_cast<HKEY>(h);
    return ERROR_SUCCESS;
  }
  Key* root = store.Root(base->hive);
  Key* key = Walk(root, path);
  if (!key && !base->predefined && !Walk(root, base->path)) return ERROR_KEY_DELETED;
  bool created = false;
  if (!key) {
    if (!create) return ERROR_FILE_NOT_FOUND;
    const LSTATUS st = store.Modify(base->hive, [&](Key* r, bool* changed) {
      Key* k = r;
      size_t i = 0;
      if (!base->predefined) {
        k = Walk(r, base->path);
        if (!k) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
        i = base->path.size();
      }
      for (; i < path.size(); ++i) {
        bool made = false;
        k = k->AddSubkey(path[i], &made);
        *changed |= made;
        created = made;  // of the last name: the key asked for
      }
      return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
    if (st != ERROR_SUCCESS) return st;
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = reinterpret_cast<HKEY>(store.NewHandle(base->hive, std::move(path), NormalizeAccess(sam)));
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace vtreg

using namespace vtreg;

void VtRegistryBeginBatch() {
  std::lock_guard<std::mutex> guard(TheStore().Mutex());
  TheStore().BeginBatch();
}

LSTATUS VtRegistryEndBatch() {
  std::lock_guard<std::mutex> guard(TheStore().Mutex());
  return TheStore().EndBatch();
}

uint64_t VtRegistryGeneration() {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.Mutex());
  return store.Generation();
}

namespace {
// The API answers a status, never an exception: an allocation that fails inside
// the store becomes ERROR_NOT_ENOUGH_MEMORY.
template <class F>
LSTATUS Guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return 31L;  // ERROR_GEN_FAILURE
  }
}
}  // namespace

extern "C" {

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return Guarded([&]() -> LSTATUS {
    return OpenOrCreate(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
  });
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                        const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  return Guarded([&]() -> LSTATUS {
    return OpenOrCreate(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
  });
}

LSTATUS RegCloseKey(HKEY hKey) {
  return Guarded([&]() -> LSTATUS {
    if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER || hKey == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.Mutex());
    return store.CloseHandle(reinterpret_cast<KeyHandle*>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  });
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  return Guarded([&]() -> LSTATUS {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.Mutex());
    KeyHandle* h = FromHkey(hKey);
    if (!h) return ERROR_INVALID_HANDLE;
    if (!(h->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    LSTATUS st;
    Key* key = KeyOf(*h, store.Root(h->hive), &st);
    if (st != ERROR_SUCCESS) return st;
    const Value* v = key ? key->FindValue(View(lpValueName)) : nullptr;
    if (!v) return ERROR_FILE_NOT_FOUND;
    return CopyData(*v, lpType, lpData, lpcbData);
  });
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return Guarded([&]() -> LSTATUS {
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    const U16View name = View(lpValueName);
    if (name.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.Mutex());
    KeyHandle* h = FromHkey(hKey);
    if (!h) return ERROR_INVALID_HANDLE;
    if (!(h->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    const std::vector<BYTE> data(lpData, lpData + cbData);
    return store.Modify(h->hive, [&](Key* root, bool* changed) {
      LSTATUS st;
      Key* key = KeyForChange(*h, root, changed, &st);
      if (!key) return st;
      if (Value* v = key->FindValue(name)) {
        if (v->type != dwType || v->data != data) {
          v->type = dwType;
          v->data = data;
          *changed = true;
        }
      } else {
        key->values.push_back(Value{U16(name), dwType, data});
        *changed = true;
      }
      return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
  });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return Guarded([&]() -> LSTATUS {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.Mutex());
    KeyHandle* h = FromHkey(hKey);
    if (!h) return ERROR_INVALID_HANDLE;
    if (!(h->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    LSTATUS st;
    Key* key = KeyOf(*h, store.Root(h->hive), &st);
    if (st != ERROR_SUCCESS) return st;
    if (!key || !key->FindValue(View(lpValueName))) return ERROR_FILE_NOT_FOUND;
    return store.Modify(h->hive, [&](Key* root, bool* changed) {
      Key* k = Walk(root, h->path);
      if (!k) return static_cast<LSTATUS>(h->predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED);
      if (!k->RemoveValue(View(lpValueName))) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
      *changed = true;
      return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
  });
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  return Guarded([&]() -> LSTATUS {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    std::vector<U16> names;
    if (LSTATUS st = SplitPath(lpSubKey, &names); st != ERROR_SUCCESS) return st;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.Mutex());
    KeyHandle* h = FromHkey(hKey);
    if (!h) return ERROR_INVALID_HANDLE;
    if (names.empty() && h->predefined) return ERROR_ACCESS_DENIED;
    const std::vector<U16> path = Join(h->path, names);
    if (path.empty()) return ERROR_ACCESS_DENIED;
    Key* root = store.Root(h->hive);
    if (!h->predefined && !Walk(root, h->path)) return ERROR_KEY_DELETED;
    Key* target = Walk(root, path);
    if (!target) return ERROR_FILE_NOT_FOUND;
    if (!target->subkeys.empty()) return ERROR_ACCESS_DENIED;
    return store.Modify(h->hive, [&](Key* r, bool* changed) {
      Key* parent = Walk(r, path, 0, path.size() - 1);
      Key* k = parent ? parent->FindSubkey(path.back()) : nullptr;
      if (!k) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
      if (!k->subkeys.empty()) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
      parent->RemoveSubkey(path.back());
      *changed = true;
      return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
  });
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  return Guarded([&]() -> LSTATUS {
    std::vector<U16> names;
    if (LSTATUS st = SplitPath(lpSubKey, &names); st != ERROR_SUCCESS) return st;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.Mutex());
    KeyHandle* h = FromHkey(hKey);
    if (!h) return ERROR_INVALID_HANDLE;
    const std::vector<U16> path = Join(h->path, names);
    Key* root = store.Root(h->hive);
    if (!h->predefined && !Walk(root, h->path)) return ERROR_KEY_DELETED;
    Key* target = Walk(root, path);
    if (names.empty()) {
      // the key stays; its values and subkeys go
      if (!target || target->Empty()) return ERROR_SUCCESS;
    } else if (!target) {
      return ERROR_FILE_NOT_FOUND;
    }
    return store.Modify(h->hive, [&](Key* r, bool* changed) {
      Key* k = Walk(r, path);
      if (names.empty()) {
        if (k && !k->Empty()) {
          k->values.clear();
          k->ClearSubkeys();
          *changed = true;
        }
        return static_cast<LSTATUS>(ERROR_SUCCESS);
      }
      if (!k) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
      Walk(r, path, 0, path.size() - 1)->RemoveSubkey(path.back());
      *changed = true;
      return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
  });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  return Guarded([&]() -> LSTATUS {
    if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.Mutex());
    KeyHandle* h = FromHkey(hKey);
    if (!h) return ERROR_INVALID_HANDLE;
    if (!(h->access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    LSTATUS st;
    Key* key = KeyOf(*h, store.Root(h->hive), &st);
    if (st != ERROR_SUCCESS) return st;
    if (!key || dwIndex >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    st = CopyName(key->subkeys[dwIndex]->name, lpName, lpcchName);
    if (st != ERROR_SUCCESS) return st;
    if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = 0;
    if (lpcchClass) *lpcchClass = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return Guarded([&]() -> LSTATUS {
    if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.Mutex());
    KeyHandle* h = FromHkey(hKey);
    if (!h) return ERROR_INVALID_HANDLE;
    if (!(h->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    LSTATUS st;
    Key* key = KeyOf(*h, store.Root(h->hive), &st);
    if (st != ERROR_SUCCESS) return st;
    if (!key || dwIndex >= key->values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = key->values[dwIndex];
    st = CopyName(v.name, lpValueName, lpcchValueName);
    if (st != ERROR_SUCCESS) return st;
    return CopyData(v, lpType, lpData, lpcbData);
  });
}

}  // extern "C"
