/*
 * Keeps this process's virtual devices in step with the shared state folder and answers the
 * plug-in's calls and text commands. Initialize loads or seeds the presence set, builds the
 * devices and starts the event pump and the change signal, which makes SyncLocked read what other
 * processes journaled. An attach or detach goes to the folder first, then to devices_, then to the
 * pump. mutex_ guards the members, and functions ending in Locked expect it held. The presence
 * lock, taken after mutex_ where both are needed, keeps processes apart.
 */
#include "standins/vtadcomsim/simulator.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <atomic>

#include "platform/win32.h"
#include "standins/vtadcomsim/buttons.h"
#include "standins/vtadcomsim/json_reader.h"

#ifndef _WIN32
#  include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vtsim {
namespace {

const WCHAR kRegistryKey[] = W("Software\\Veltra\\VirtualRecorder");

// A string value of the key, or nullopt when the key or the value is missing.
std::optional<std::u16string> RegistryString(HKEY key, const WCHAR* name) {
  DWORD type = 0, size = 0;
  // The first query asks only for type and size, the second fetches the data. A value that grew in
  // between no longer fits and makes the second query fail, which counts as missing.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  // One element more than the data needs, left zero. The size offered below leaves it out, so the
  // text ends in a zero even when the stored value has none.
  std::vector<WCHAR> data(size / sizeof(WCHAR) + 1, 0);
  DWORD got = static_cast<DWORD>((data.size() - 1) * sizeof(WCHAR));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got) != ERROR_SUCCESS)
    return std::nullopt;
  std::u16string out;
  // Stops at the first zero or at the size really read, whichever comes first, so a stored
  // terminator does not become part of the text.
  for (size_t i = 0; i < got / sizeof(WCHAR) && data[i] != 0; ++i) out.push_back(static_cast<char16_t>(data[i]));
  return out;
}

fs::path DefaultStateRoot() {
#ifdef _WIN32
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local && *local)
    return fs::path(local) / "Veltra" / "vtadcomsim";
  return fs::temp_directory_path() / "vtadcomsim";
#else
  // A relative XDG_STATE_HOME is passed over: it would name a different folder in each working
  // directory, and processes would no longer share their devices.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
    return fs::path(state) / "veltra" / "vtadcomsim";
  if (const char* home = std::getenv("HOME"); home && *home)
    return fs::path(home) / ".local" / "state" / "veltra" / "vtadcomsim";
  // Without a home folder the user id keeps the folders of different users apart.
  return fs::path("/tmp") / ("vtadcomsim-" + std::to_string(::getuid())) / "state";
#endif
}

std::string Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  // The format yields 19 characters and a terminator, well inside the 32.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// Splits off at most max words at spaces and tabs. rest receives what follows from its first
// non-blank on, inner and trailing blanks included: "attach /a b.json" with max 1 gives "attach"
// and "/a b.json". rest may be the same string as line, because the words are copies and the
// remainder is cut out before it is assigned.
std::vector<std::string> Words(const std::string& line, size_t max, std::string* rest) {
  std::vector<std::string> words;
  size_t i = 0;
  while (words.size() < max) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    words.push_back(line.substr(i, j - i));
    i = j;
  }
  if (rest) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    *rest = line.substr(std::min(i, line.size()));
  }
  return words;
}

std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

std::string ResultText(int32_t result) {
  switch (result) {
    case VTSIM_E_NOT_INITIALIZED: return "the plug-in is not initialised";
    case VTSIM_E_NO_DEVICE: return "no such device";
    case VTSIM_E_NOT_SUPPORTED: return "not possible for this device";
    case VTSIM_E_INVALIDARG: return "bad argument";
    case VTSIM_E_ALREADY_EXISTS: return "already attached";
    default: return "failed " + Hex32(static_cast<uint32_t>(result));
  }
}

}  // namespace

Config ReadConfig() {
  Config config;
  // The default holds unless the key has a non-empty StatePath. A missing key is no error: it
  // means no profiles and the default folder.
  config.stateRoot = DefaultStateRoot();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return config;
  if (auto v = RegistryString(key, W("ProfilePath")); v && !v->empty()) config.profilePath = PathFromUtf8(Utf16ToUtf8(*v));
  if (auto v = RegistryString(key, W("StatePath")); v && !v->empty()) config.stateRoot = PathFromUtf8(Utf16ToUtf8(*v));
  RegCloseKey(key);
  return config;
}

#ifdef _WIN32
// ExitProcess ends every other thread before a module's static objects are
// destroyed, and destroying a condition variable that a killed thread waited on
// never returns (winpthreads): a process that ends while the plug-in is
// initialised would hang on its way out. So on Windows the simulator lives on the
// heap and is destroyed only when the module is unloaded while the process goes
// on (DllMain, below).
namespace {
Simulator* g_simulator = nullptr;
}  // namespace

Simulator& Simulator::Instance() {
  // The assignment runs once, on the first call. Until then g_simulator is null, which DllMain can
  // delete without effect.
  static Simulator* simulator = g_simulator = new Simulator;
  return *simulator;
}
#else
Simulator& Simulator::Instance() {
  static Simulator simulator;
  return simulator;
}
#endif

Simulator::~Simulator() {
  // The module is unloaded (or the process ends) without VTSP_Terminate: stop
  // the threads so that none runs in unmapped code.
  StopThreads();
}

// Call it without mutex_ held. The callbacks given to both threads in Initialize take mutex_, so
// waiting for a thread to end while holding it could wait forever.
void Simulator::StopThreads() {
  signal_.Stop();  // its thread may be waiting for the lock
  pump_.Stop();
}

namespace {
// Names one initialisation of one process, as pid.clock.count. A reused process id differs in the
// clock, and two initialisations within one clock tick differ in the count. SyncLocked uses the
// name to tell this process's journal entries from those of others.
std::string NewOrigin() {
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
  static std::atomic<unsigned> count{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::to_string(pid) + "." + std::to_string(static_cast<unsigned long long>(now)) + "." +
         std::to_string(count++);
}
}  // namespace

int32_t Simulator::Initialize(const VTSP_INIT_RECORD* record) {
  if (!record) return VTSIM_E_POINTER;
  if (record->dwSize != VTSP_INIT_RECORD_SIZE) return VTSIM_E_INVALIDARG;
  // Comes before the lock below, because Terminate takes mutex_ itself and the mutex is not
  // recursive.
  Terminate();  // a second initialisation starts afresh
  Config config = ReadConfig();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = std::move(config);
    problems_.clear();
    // Set before anything can be journaled: the seeding below may report problems, and their
    // entries carry this name.
    origin_ = NewOrigin();
    // An empty stamp and a forgotten check make the next MatchFailureLocked compare the file
    // afresh, since the state folder may be another one now.
    failuresStamp_ = FileStamp();
    failuresCheck_.Forget();
    failures_.clear();
    // The pump runs before the devices are built because building them can post problem reports.
    // Its callback takes mutex_, held here, so it waits until this block is done. The flag test
    // keeps a late callback from touching devices_ after Terminate has begun.
    pump_.Start(*record, [this](const Event& e) {
      std::lock_guard<std::mutex> held(mutex_);
      if (initialized_) devices_.erase(e.handle);
    });
    initialized_ = true;
    // The cached path depends on the state folder and on initialized_, so it is dropped whenever
    // either changes.
    callsFile_.clear();
    callsCheck_.Forget();
    std::error_code ec;
    // The folder must exist before the counter's file and the lock file can be created in it.
    fs::create_directories(config_.stateRoot, ec);
    counter_.Open(config_.stateRoot);
    std::vector<PresentDevice> present;
    {
      // One hold spans reading the presence set and positioning the journal. A device attached by
      // another process is therefore either in the set already or in an entry behind the position;
      // without the common hold it could be missed or met twice.
      PresenceHold shared(*this);
      SweepTemporaries(config_.stateRoot, "devices.json");
      SweepTemporaries(config_.stateRoot, "failures.json");
      SweepTemporaries(config_.stateRoot, "events.log");
      Presence p = LoadPresence(config_.stateRoot);
      const std::string seed = SeedOf();
      // A set made from the same start configuration is joined as it stands, with the devices
      // attached or detached since. Any other set is replaced.
      if (!p.exists || p.seed != seed) p = SeedLocked(seed);
      present = p.devices;
      // Entries written by the seeding lie before this position and are not read again.
      journal_.OpenAtEnd(config_.stateRoot);
      for (const auto& d : present) CreateDeviceLocked(d, nullptr);
    }
  }
  std::string error;
  // Started without mutex_, which its callback needs. Entries appended since OpenAtEnd are not
  // lost, as the first SyncLocked reads from that position. A failure to watch the folder is
  // reported as a problem, but initialisation still succeeds.
  if (!signal_.Start(config_.stateRoot,
                     [this] {
                       std::lock_guard<std::mutex> lock(mutex_);
                       if (initialized_) SyncLocked();
                     },
                     error)) {
    std::lock_guard<std::mutex> lock(mutex_);
    ReportLocked(PathToUtf8(config_.stateRoot) + ": (StatePath): " + error +
                     "; events of other processes are not seen",
                 0);
  }
  return VTSIM_S_OK;
}

void Simulator::Terminate() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The work is split in two: under the lock the flag turns new calls away, then the threads are
    // stopped without it, and only then is the state they used cleared. Clearing first would let a
    // callback that is still running see half-empty members.
    initialized_ = false;  // from here on every call answers "not initialised"
    callsFile_.clear();
    callsCheck_.Forget();
    pump_.Halt();          // and no further event is delivered
  }
  StopThreads();
  std::lock_guard<std::mutex> lock(mutex_);
  // config_ and problems_ stay as they are, so Problems can still hand out the list after
  // termination. Initialize replaces both.
  devices_.clear();
  internal_ = 0;
  enumeration_.clear();
  enumPosition_ = 0;
  journal_ = JournalReader();
}

// The start configuration: the profile path and the profile files it holds. The
// presence set is made afresh when it changes.
std::string Simulator::SeedOf() const {
  const fs::path& path = config_.profilePath;
  if (path.empty()) return "none";
  // The absolute form makes the same relative path from two working directories count as two
  // configurations, and two spellings from one directory as one when they resolve alike.
  std::string seed = PathToUtf8(fs::absolute(path));
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    std::vector<std::string> names;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".json") names.push_back(PathToUtf8(it->path().filename()));
    // Directory order is unspecified; without sorting, two processes could compute different seeds
    // for one folder and keep replacing each other's set. A folder /p with b.json and a.json gives
    // "/p", "a.json" and "b.json" on three lines. Only names count, so editing a profile does not
    // make a new set.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) seed += "\n" + n;
  }
  return seed;
}

// Replaces the shared set with one made from the profile path. The caller holds the presence lock.
// A bad profile is reported and skipped, and the others still get in.
Presence Simulator::SeedLocked(const std::string& seed) {
  Presence old = LoadPresence(config_.stateRoot);
  Presence p;
  p.exists = true;
  p.seed = seed;
  // Handles go on from the old set, so a handle that another process still holds is not given to a
  // different device.
  p.nextHandle = old.exists ? old.nextHandle : 1;
  SavePresence(config_.stateRoot, p);  // the problems below are added to it
  const fs::path& path = config_.profilePath;
  std::error_code ec;
  std::vector<fs::path> files;
  if (path.empty()) {
  } else if (fs::is_directory(path, ec)) {
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code fec;
      if (it->path().extension() == ".json" && it->is_regular_file(fec)) files.push_back(it->path());
    }
    // The order fixes the handles and decides which of two profiles with the same serial number is
    // kept: the first by file name.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  } else if (fs::exists(path, ec)) {
    files.push_back(path);
  } else {
    ReportLocked(PathToUtf8(path) + ": (ProfilePath): neither a folder nor a file", 0);
  }
  for (const auto& file : files) {
    const std::string name = PathToUtf8(file);
    std::string message;
    try {
      Profile profile = LoadProfile(file);
      if (profile.internal)
        for (const auto& d : p.devices)
          if (d.internal)
            throw ProfileError(name, "internal", "the plug-in already has an internal device (" + d.serial + ")");
      // Refused before a handle is drawn, so a rejected file uses up none. With nextHandle 4 and
      // three files of which the second is bad, the devices get 4 and 5 and nextHandle ends at 6.
      if (const PresentDevice* d = p.FindSerial(profile.serialFolder))
        throw ProfileError(name, "identity.serialNumber",
                           "a device with the serial number " + profile.serialFolder + " is already attached (" +
                               d->profile + ")");
      p.devices.push_back(
          PresentDevice{p.nextHandle++, PathToUtf8(fs::absolute(file)), profile.serialFolder, profile.internal});
      // Loaded again instead of saving p, because ReportLocked may have added problems to the file
      // meanwhile and p does not have them. The result is read back from the file for the same
      // reason.
      Presence saved = LoadPresence(config_.stateRoot);
      saved.devices = p.devices;
      saved.nextHandle = p.nextHandle;
      if (!SavePresence(config_.stateRoot, saved)) throw std::runtime_error("devices.json cannot be written");
    } catch (const ProfileError& e) {
      message = e.what();
    } catch (const std::exception& e) {
      message = name + ": (file): " + e.what();
    }
    // Handle 0 marks a problem that belongs to no attached device; SyncLocked passes such reports
    // on in every process.
    if (!message.empty()) ReportLocked(message, 0);
  }
  return LoadPresence(config_.stateRoot);
}

// Builds the Device of a presence entry and adds it to devices_. A profile already read is moved
// out of loaded; with null the file is read here. On failure the message goes through
// ReportLocked, which puts it last in problems_, where AttachLocked picks it up.
bool Simulator::CreateDeviceLocked(const PresentDevice& present, Profile* loaded) {
  std::string message;
  const fs::path file = PathFromUtf8(present.profile);
  try {
    auto device = std::make_unique<Device>(loaded ? std::move(*loaded) : LoadProfile(file), present.handle,
                                           config_.stateRoot, &counter_);
    // The device's lock file lies in its folder, so the folders come first.
    device->PrepareFolders();
    // The callback runs ReportLocked without locking, so whatever makes the device report a
    // problem has to run with mutex_ held.
    device->onProblem = [this, h = present.handle](const std::string& text) { ReportLocked(text, h); };
    {
      // SweepTemporaries requires the lock that writers of state.json hold; otherwise it could
      // delete a file another process is about to rename.
      FileLock lock(device->LockFile());
      SweepTemporaries(device->folder(), "state.json");
    }
    try {
      device->LoadState();
    } catch (const ProfileError& e) {
      // The device works with its factory values; the bad state file is kept aside.
      ReportLocked(std::string(e.what()) + " (set aside as state.json.bad; the device starts from its profile)",
                   present.handle);
    }
    if (present.internal) internal_ = present.handle;
    // Added only once everything above has succeeded, so a device that failed halfway never shows
    // up in devices_.
    devices_[present.handle] = std::move(device);
    return true;
  } catch (const ProfileError& e) {
    message = e.what();
  } catch (const std::exception& e) {
    message = PathToUtf8(file) + ": (file): " + e.what();
  }
  ReportLocked(message, 0);
  return false;
}

// Applies what other processes journaled since the last call, in journal order, and posts the
// events to this process's host. The signal's callback, Attach, Detach and WaitIdle all come here;
// since the reader moves on, an entry is handled once, whoever comes first.
void Simulator::SyncLocked() {
  for (const JournalEntry& e : journal_.ReadNew()) {
    if (e.origin == origin_) continue;  // applied when it was raised
    const uint32_t h = e.event.handle;
    const bool present = devices_.count(h) != 0;
    if (e.event.kind == Event::Kind::Status && e.event.code == VTSP_NOTIFY_DEVICE_ARRIVED) {
      // An arrival of a known device is a repeat and is dropped, as is one whose profile cannot be
      // loaded. The journal carries no serial number; the empty one does no harm, because
      // CreateDeviceLocked takes it from the profile. Internal devices come only from seeding,
      // hence false.
      if (present || !CreateDeviceLocked(PresentDevice{h, e.profile, std::string(), false}, nullptr)) continue;
    } else if (!present && !(e.event.kind == Event::Kind::Error && h == 0)) {
      continue;  // a device this process never saw
    } else if (e.event.kind == Event::Kind::Status && e.event.code == VTSP_NOTIFY_DEVICE_REMOVED) {
      // Detach removes the device at once, but here the host has not heard of the removal yet. The
      // device keeps answering until the pump reaches this event.
      Event removal = e.event;
      removal.leaveFirst = true;  // leaves when the removal is delivered, after every earlier event
      pump_.Post(removal);
      continue;
    }
    pump_.Post(e.event);
  }
}

// The entry carries origin_, so this process's own SyncLocked skips it. The caller holds the
// presence lock and posts the event to the pump itself.
bool Simulator::AppendLocked(const Event& event, const std::string& profile) {
  return AppendJournal(config_.stateRoot, JournalEntry{origin_, event, profile});
}

// Refreshes the device before handing it out, which ResolveLocked does not do. devices_ owns it,
// so the pointer is good only while mutex_ is held.
Device* Simulator::FindLocked(uint32_t handle) {
  auto it = devices_.find(handle);
  if (it == devices_.end()) return nullptr;
  it->second->Refresh();
  return it->second.get();
}

Simulator::PresenceHold::PresenceHold(Simulator& s) : sim_(s) {
  // Holds nest: only the outermost takes the file lock and only its end releases it. ReportLocked,
  // for one, runs both inside a hold and on its own, and a second lock of the same file could wait
  // for the first. The plain counter relies on mutex_ being held.
  if (sim_.presenceHeld_++ == 0) sim_.presenceLock_ = std::make_unique<FileLock>(PresenceLockFile(sim_.config_.stateRoot));
}

Simulator::PresenceHold::~PresenceHold() {
  if (--sim_.presenceHeld_ == 0) sim_.presenceLock_.reset();
}

// Records a problem in this process's list, the shared list, the journal and the log file, then
// tells the host. handle is 0 when no device is concerned.
void Simulator::ReportLocked(const std::string& text, uint32_t handle) {
  problems_.push_back(text);
  // The position in this process's own list, used only when the shared list cannot take the
  // problem.
  uint32_t number = static_cast<uint32_t>(problems_.size());
  Event report{Event::Kind::Error, VTSIM_ERROR_PROFILE, handle, number, 0};
  std::error_code ec;
  fs::create_directories(config_.stateRoot, ec);
  {
    // The machine's list: every process numbers the problem alike and is told.
    PresenceHold shared(*this);
    Presence p = LoadPresence(config_.stateRoot);
    if (p.exists) {
      p.problems.push_back(text);
      // Dropped entries move into problemNumber, so numbers already given out stay right. The
      // 201st problem makes over 1 and problemNumber 1; its number is 1 + 200 = 201, and it is
      // found at index 201 - 1 - 1 = 199.
      if (const size_t over = p.problems.size() > kMaxSharedProblems ? p.problems.size() - kMaxSharedProblems : 0) {
        p.problems.erase(p.problems.begin(), p.problems.begin() + static_cast<std::ptrdiff_t>(over));
        p.problemNumber += static_cast<uint32_t>(over);
      }
      if (SavePresence(config_.stateRoot, p)) {
        // Taken only after the save succeeded, so that no process is told a number the file does
        // not contain.
        report.parameter = number = p.problemNumber + static_cast<uint32_t>(p.problems.size());
        AppendLocked(report);
      }
    }
  }
  std::ofstream log(config_.stateRoot / "vtadcomsim.log", std::ios::app | std::ios::binary);
  if (log) log << Now() << " problem " << number << ": " << text << "\n";
  pump_.Post(report);
}

int32_t Simulator::AttachLocked(const fs::path& file, bool, uint32_t* handle, std::string& message) {
  const std::string name = PathToUtf8(file);
  try {
    // The profile is read and judged before the presence lock is taken, so a slow or bad file does
    // not hold up other processes.
    Profile profile = LoadProfile(file);
    if (profile.internal)
      throw ProfileError(name, "internal",
                         "an internal device is present from the start (ProfilePath); it cannot be attached");
    if (name.find('\n') != std::string::npos) throw ProfileError(name, "(file)", "a path with a line break");
    PresenceHold shared(*this);
    // Brings in devices that others attached earlier, so this host hears of them before the new
    // one, in the order of the journal.
    SyncLocked();
    Presence p = LoadPresence(config_.stateRoot);
    // With the seed filled in, the next Initialize under the same configuration joins this set
    // instead of replacing it.
    if (!p.exists) p.seed = SeedOf(), p.exists = true;
    if (const PresentDevice* d = p.FindSerial(profile.serialFolder))
      throw ProfileError(name, "identity.serialNumber",
                         "a device with the serial number " + profile.serialFolder + " is already attached (" +
                             d->profile + ")");
    PresentDevice present{p.nextHandle++, PathToUtf8(fs::absolute(file)), profile.serialFolder, false};
    p.devices.push_back(present);
    // Saved before the journal entry, so a process told of the arrival finds the device in the
    // set. When saving fails nothing has been announced, and the handle drawn exists only in the
    // local copy.
    if (!SavePresence(config_.stateRoot, p)) {
      message = PathToUtf8(config_.stateRoot) + ": (StatePath): devices.json cannot be written";
      return VTSIM_E_WRITE_FAULT;
    }
    const Event arrived{Event::Kind::Status, VTSP_NOTIFY_DEVICE_ARRIVED, present.handle, 0, 0};
    AppendLocked(arrived, present.profile);
    if (!CreateDeviceLocked(present, &profile)) {
      // CreateDeviceLocked has already reported the failure; reporting the message again would
      // list it twice.
      message = problems_.back();
      return VTSIM_E_BAD_PROFILE;
    }
    if (handle) *handle = present.handle;
    // Posted once the device is in devices_, so a host that reacts to the arrival by asking for
    // the device finds it.
    pump_.Post(arrived);
    return VTSIM_S_OK;
  } catch (const ProfileError& e) {
    message = e.what();
  } catch (const std::exception& e) {
    message = name + ": (file): " + e.what();
  }
  // By now the exception has released the presence hold; ReportLocked takes its own.
  ReportLocked(message, 0);
  return VTSIM_E_BAD_PROFILE;
}

int32_t Simulator::PrepareEnumeration(uint32_t* reserved) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return VTSIM_E_NOT_INITIALIZED;
  // A snapshot of handles: a device attached later is not listed until the next call. There is one
  // enumeration per process, so a second caller restarts it for the first. The internal device is
  // left out and has its own query.
  enumeration_.clear();
  for (const auto& [h, d] : devices_)
    if (h != internal_) enumeration_.push_back(h);
  enumPosition_ = 0;
  if (reserved) *reserved = static_cast<uint32_t>(enumeration_.size());
  return VTSIM_S_OK;
}

int32_t Simulator::EnumNext(VTSP_DEVICE_INFO* info) {
  if (!info) return VTSIM_E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return VTSIM_E_NOT_INITIALIZED;
  // With 1, 2 and 3 in the snapshot and 2 detached meanwhile, the calls give 1, then 3, then no
  // more items. The count from PrepareEnumeration can thus be higher than the number of devices
  // delivered.
  while (enumPosition_ < enumeration_.size()) {
    auto it = devices_.find(enumeration_[enumPosition_++]);
    if (it == devices_.end()) continue;  // detached since the enumeration began
    *info = it->second->Info();
    return VTSIM_S_OK;
  }
  return VTSIM_E_NO_MORE_ITEMS;
}

int32_t Simulator::GetDeviceInfo(uint32_t handle, VTSP_DEVICE_INFO* info) {
  if (!info) return VTSIM_E_POINTER;
  return WithDevice(handle, [&](Device& d) {
    *info = d.Info();
    return VTSIM_S_OK;
  });
}

int32_t Simulator::GetInternalDeviceInfo(VTSP_DEVICE_INFO* info) {
  if (!info) return VTSIM_E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return VTSIM_E_NOT_INITIALIZED;
  // internal_ is 0 when no internal device was built; handles start at 1.
  if (internal_ == 0 || !devices_.count(internal_)) return VTSIM_E_NOT_SUPPORTED;
  *info = devices_.at(internal_)->Info();
  return VTSIM_S_OK;
}

int32_t Simulator::Attach(const fs::path& profile, uint32_t* handle, std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) {
    message = "the plug-in is not initialised";
    return VTSIM_E_NOT_INITIALIZED;
  }
  return AttachLocked(profile, false, handle, message);
}

// Takes a device out of the shared set for every process. The set decides, not devices_: a handle
// it no longer holds is dropped here as well and answered with "no device".
int32_t Simulator::Detach(uint32_t handle, std::string* serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return VTSIM_E_NOT_INITIALIZED;
  PresenceHold shared(*this);
  SyncLocked();
  Presence p = LoadPresence(config_.stateRoot);
  const PresentDevice* present = p.Find(handle);
  if (!present) {
    devices_.erase(handle);
    return VTSIM_E_NO_DEVICE;
  }
  if (present->internal) return VTSIM_E_NOT_SUPPORTED;  // the internal device never leaves
  // present points into p.devices, so the serial number is copied before the erase below shifts or
  // destroys the entry.
  if (serial) *serial = present->serial;
  p.devices.erase(p.devices.begin() + (present - p.devices.data()));
  if (!SavePresence(config_.stateRoot, p)) return VTSIM_E_WRITE_FAULT;
  const Event removed{Event::Kind::Status, VTSP_NOTIFY_DEVICE_REMOVED, handle, 0, 0};
  AppendLocked(removed);
  // Comes before the post, the opposite of a removal read in SyncLocked: whoever asked for the
  // detach must not reach the device afterwards, even if the event is still queued.
  devices_.erase(handle);  // from now on the device no longer answers
  pump_.Post(removed);
  return VTSIM_S_OK;
}

// Looks only at the devices this process has built and does not read the journal first.
int32_t Simulator::FindBySerial(const std::string& serial, uint32_t* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return VTSIM_E_NOT_INITIALIZED;
  for (const auto& [h, d] : devices_) {
    if (d->profile().serialFolder == serial) {
      if (handle) *handle = h;
      return VTSIM_S_OK;
    }
  }
  return VTSIM_E_NO_DEVICE;
}

int32_t Simulator::Raise(Event event) { return RaiseBurst(event, 1); }

namespace {
// Event `i` of a burst: the third value counts up (button value 3 in the high
// half of `text`, the accelerator's third value in `text`).
Event NthOfBurst(Event e, uint32_t i) {
  if (e.kind == Event::Kind::Button) {
    // With text 0x0000000500000007 and i = 2 the high half becomes 7 and the low half stays 7. The
    // sum is formed in 32 bits, so it wraps to 0 without touching the lower value.
    const uint32_t v3 = static_cast<uint32_t>(e.text >> 32) + i;
    e.text = (uint64_t{v3} << 32) | (e.text & 0xFFFFFFFFu);
  } else if (e.kind == Event::Kind::Accelerator) {
    // The cast keeps the accelerator's value in 32 bits: 0xFFFFFFFF plus 1 gives 0.
    e.text = static_cast<uint32_t>(e.text + i);
  }
  return e;
}
}  // namespace

int32_t Simulator::RaiseBurst(const Event& first, uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return VTSIM_E_NOT_INITIALIZED;
  if (devices_.find(first.handle) == devices_.end()) return VTSIM_E_NO_DEVICE;
  std::vector<JournalEntry> entries;
  entries.reserve(count);
  // The entries are complete before the presence lock is taken, so other processes wait only for
  // the single write.
  for (uint32_t i = 0; i < count; ++i) entries.push_back(JournalEntry{origin_, NthOfBurst(first, i), std::string()});
  {
    PresenceHold shared(*this);
    AppendJournal(config_.stateRoot, entries);
  }
  // Posted in the same order as journaled, so this host and those of other processes see the burst
  // count up alike. A count of 0 posts nothing and still succeeds.
  for (const JournalEntry& e : entries) pump_.Post(e.event);
  return VTSIM_S_OK;
}

int32_t Simulator::Describe(uint32_t handle, std::string& json) {
  return WithDevice(handle, [&](Device& d) {
    json = d.DescribeJson();
    return VTSIM_S_OK;
  });
}

int32_t Simulator::SetCard(uint32_t handle, uint32_t status, std::string& message) {
  return WithDevice(handle, [&](Device& d) -> int32_t {
    const auto& volumes = d.profile().volumes;
    auto card = std::find_if(volumes.begin(), volumes.end(), [](const Volume& v) { return v.card; });
    if (card == volumes.end()) {
      message = d.profile().serialFolder + " has no card (no volume of its profile is marked \"card\")";
      return VTSIM_E_NOT_SUPPORTED;
    }
    // VolumeFolder goes by the position in the profile's list, so the index of the first volume
    // marked as card is passed on.
    const fs::path folder = d.VolumeFolder(static_cast<size_t>(card - volumes.begin()));
    return d.Change([&](DeviceState& s) -> int32_t {
      // The folder is marked first; when that fails, the status in the device's state is left
      // untouched and message says why.
      if (!MarkCard(folder, status, d.profile().serialFolder, message)) return VTSIM_E_WRITE_FAULT;
      s.cardStatus = status;
      return VTSIM_S_OK;
    });
  });
}

int32_t Simulator::Problems(std::vector<std::string>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Filled even when the plug-in is not initialised, so the caller can read the problems along
  // with the error code.
  out = problems_;
  return initialized_ ? VTSIM_S_OK : VTSIM_E_NOT_INITIALIZED;
}

int32_t Simulator::WaitIdle(uint32_t timeoutMilliseconds) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_) return VTSIM_E_NOT_INITIALIZED;
    // Under mutex_, but the wait below goes without it: the pump's callback needs mutex_ to remove
    // a device, and holding it would keep the queue from ever emptying.
    SyncLocked();  // what other processes raised so far, too
  }
  return pump_.WaitIdle(timeoutMilliseconds) ? VTSIM_S_OK : VTSIM_E_TIMEOUT;
}

int32_t Simulator::ControlPath(std::string& text) {
  text = "there is no control channel: every process that loads the plug-in shares its devices through the state "
         "folder, so any process drives them (vtsp sim)";
  return VTSIM_E_NOT_SUPPORTED;
}

// ---- failures on demand ----------------------------------------------------------------

fs::path Simulator::StateRoot() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Before initialisation the configuration is read on the spot, so the failure commands work in a
  // process that never initialises the plug-in.
  return initialized_ ? config_.stateRoot : ReadConfig().stateRoot;
}

int32_t Simulator::Fail(Failure f, std::string& message) {
  if (f.device.empty() || f.exportName.empty()) {
    message = "a failure needs a device and an export";
    return VTSIM_E_INVALIDARG;
  }
  // The prefix may be left out: "DVR_SetUserID" becomes "VTSP_DVR_SetUserID". "*" stays as it is
  // and stands for every export.
  if (f.exportName.rfind("VTSP_", 0) != 0 && f.exportName != "*") f.exportName = "VTSP_" + f.exportName;
  if (f.exportName != "*" && !IsExportName(f.exportName)) {
    message = "the plug-in has no export " + f.exportName;
    return VTSIM_E_NOT_FOUND;
  }
  if (f.mode > VDI_MODE_SET) {
    message = "mode " + std::to_string(f.mode) + " is none of 1 to 5 (refresh, reset, flush, get, set)";
    return VTSIM_E_INVALIDARG;
  }
  // Such an entry would match calls and change nothing about them.
  if (f.code >= 0 && !f.vanish && f.delayMilliseconds == 0) {
    message = "a failure needs a failure code (negative HRESULT), a delay or a detach";
    return VTSIM_E_INVALIDARG;
  }
  // Fetched before the file lock, since StateRoot takes mutex_. Other threads wait for the file
  // lock while holding mutex_, so asking for mutex_ under the file lock could leave both waiting.
  const fs::path root = StateRoot();
  std::error_code ec;
  fs::create_directories(root, ec);
  FileLock shared(PresenceLockFile(root));
  Presence p = LoadPresence(root);
  if (!p.FindSerial(f.device)) {
    std::string serials;
    for (const auto& d : p.devices) serials += (serials.empty() ? "" : ", ") + d.serial;
    message = "no device " + f.device + " is attached (attached: " + (serials.empty() ? "none" : serials) + ")";
    return VTSIM_E_NO_DEVICE;
  }
  std::vector<Failure> list = LoadFailures(root);
  // Added at the end: MatchFailureLocked takes the first match, so an older failure for the same
  // call goes first.
  list.push_back(f);
  ChangeCounter counter;  // this process may use another folder, or none yet
  counter.Open(root);
  if (!SaveFailures(root, list, counter)) {
    message = PathToUtf8(root) + ": failures.json cannot be written";
    return VTSIM_E_WRITE_FAULT;
  }
  message = DescribeFailure(f);
  return VTSIM_S_OK;
}

int32_t Simulator::ClearFailures(const std::string& serial) {
  const fs::path root = StateRoot();
  FileLock shared(PresenceLockFile(root));
  std::vector<Failure> list = LoadFailures(root);
  // An empty serial number clears the failures of all devices.
  std::erase_if(list, [&](const Failure& f) { return serial.empty() || f.device == serial; });
  ChangeCounter counter;
  counter.Open(root);
  return SaveFailures(root, list, counter) ? VTSIM_S_OK : VTSIM_E_WRITE_FAULT;
}

std::vector<Failure> Simulator::Failures() {
  const fs::path root = StateRoot();
  FileLock shared(PresenceLockFile(root));
  return LoadFailures(root);
}

// Finds the failure that applies to a call and uses up one of its counted turns. Calls normally
// match against the list in memory; the file is looked at only when the change counter or the age
// of the last look asks for it.
std::optional<Failure> Simulator::MatchFailureLocked(const std::string& serial, const CallSite& site) {
  const fs::path file = config_.stateRoot / "failures.json";
  if (failuresCheck_.Due(&counter_)) {
    const uint64_t counter = counter_.Value();  // before the file: a later write moves it again
    if (FileStamp stamp = StampOf(file); !(stamp == failuresStamp_)) {
      PresenceHold shared(*this);
      failures_ = LoadFailures(config_.stateRoot);
      // Taken under the lock after loading, so the stamp belongs to the list just read and not to
      // the version compared above.
      failuresStamp_ = StampOf(file);
    }
    failuresCheck_.Compared(counter);
  }
  auto matches = [&](const Failure& f) {
    return f.device == serial && (f.exportName == "*" || f.exportName == site.exportName) &&
           (f.mode == 0 || f.mode == site.mode) && (f.entry < 0 || f.entry == site.entry);
  };
  auto it = std::find_if(failures_.begin(), failures_.end(), matches);
  if (it == failures_.end()) return std::nullopt;
  // An unlimited failure changes nothing in the file, so it needs no lock.
  if (it->remaining == 0) return *it;
  // Counted: every process takes its turn from the same count.
  PresenceHold shared(*this);
  // Read again under the lock, because another process may have used the last turn since the list
  // was cached. The search is repeated for the same reason.
  failures_ = LoadFailures(config_.stateRoot);
  it = std::find_if(failures_.begin(), failures_.end(), matches);
  if (it == failures_.end()) {
    failuresStamp_ = StampOf(file);
    return std::nullopt;
  }
  Failure taken = *it;
  // The last turn erases the entry. Counting it down to 0 would turn it into a failure that lasts
  // until cleared. With remaining 2, the first call leaves 1 and the second removes it.
  if (taken.remaining > 1) --it->remaining;
  else failures_.erase(it);
  SaveFailures(config_.stateRoot, failures_, counter_);
  // The save changed the file; with its new stamp the next check does not load the same list
  // again.
  failuresStamp_ = StampOf(file);
  return taken;
}

// Carries out a matched failure: the delay, then the detach, then the code; nullopt lets the real
// call go on. It must run without mutex_, because Detach takes it, and a sleep under it would stop
// all other calls.
std::optional<int32_t> Simulator::PlayFailure(uint32_t handle, const Failure& f) {
  if (f.delayMilliseconds) std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMilliseconds));
  if (f.vanish) {
    Detach(handle);
    // A detach without a code of its own still fails the call, as the device is gone.
    return f.code < 0 ? f.code : VTSIM_E_NO_DEVICE;
  }
  if (f.code < 0) return f.code;
  return std::nullopt;
}

namespace {

struct NamedCode {
  const char* name;
  int32_t code;
};
const NamedCode kCodes[] = {
    {"E_FAIL", VTSIM_E_FAIL},
    {"E_POINTER", VTSIM_E_POINTER},
    {"E_INVALIDARG", VTSIM_E_INVALIDARG},
    {"E_NOT_INITIALIZED", VTSIM_E_NOT_INITIALIZED},
    {"E_NO_DEVICE", VTSIM_E_NO_DEVICE},
    {"E_NOT_SUPPORTED", VTSIM_E_NOT_SUPPORTED},
    {"E_NOT_FOUND", VTSIM_E_NOT_FOUND},
    {"E_ACCESS_DENIED", VTSIM_E_ACCESS_DENIED},
    {"E_INSUFFICIENT_BUFFER", VTSIM_E_INSUFFICIENT_BUFFER},
    {"E_WRITE_FAULT", VTSIM_E_WRITE_FAULT},
    {"E_TIMEOUT", VTSIM_E_TIMEOUT},
};
// The position gives the mode number, as ParseMode returns i + 1: "get" is at index 3 and becomes
// 4.
const char* const kModes[] = {"refresh", "reset", "flush", "get", "set"};  // VDI_MODE_ 1 to 5

std::optional<int32_t> ParseCode(const std::string& text) {
  for (const auto& c : kCodes)
    if (text == c.name || text == std::string("VTSIM_") + c.name) return c.code;
  // A number keeps its bit pattern: 0x80004005 becomes negative and passes as a failure code,
  // while 5 stays positive and FailCommand turns it down.
  if (auto v = ParseU32(text)) return static_cast<int32_t>(*v);
  return std::nullopt;
}

std::optional<uint32_t> ParseMode(const std::string& text) {
  for (uint32_t i = 0; i < 5; ++i)
    if (text == kModes[i]) return i + 1;
  return std::nullopt;
}

}  // namespace

// fail DEVICE EXPORT [MODE] CODE [--times N] [--delay MS] [--detach], or fail --clear [DEVICE]
std::string Simulator::FailCommand(const std::string& line) {
  const std::string usage =
      "usage: fail DEVICE EXPORT [MODE] CODE [--entry N] [--times N] [--delay MS] [--detach], or fail --clear [DEVICE]";
  std::vector<std::string> words = Words(line, 64, nullptr);
  if (!words.empty() && words[0] == "--clear") {
    if (words.size() > 2) return "error " + usage;
    int32_t r = ClearFailures(words.size() == 2 ? words[1] : std::string());
    return r < 0 ? "error failures.json cannot be written" : "ok";
  }
  Failure f;
  std::vector<std::string> positional;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--detach") {
      f.vanish = true;
    } else if (w == "--entry") {
      auto v = i + 1 < words.size() ? ParseU32(words[i + 1]) : std::nullopt;
      // 0 is allowed here, because "any entry" is written as -1, the default.
      if (!v || *v > 0xFFFF) return "error --entry needs an entry number from 0 to 65535";
      f.entry = static_cast<int32_t>(*v);
      ++i;
    } else if (w == "--times" || w == "--delay") {
      auto v = i + 1 < words.size() ? ParseU32(words[i + 1]) : std::nullopt;
      // 0 is refused for --times since a stored 0 means "until cleared", which is what leaving the
      // option out gives.
      if (!v || *v == 0) return "error " + w + " needs a number above 0";
      (w == "--times" ? f.remaining : f.delayMilliseconds) = *v;
      ++i;
    } else if (w.rfind("--", 0) == 0) {
      return "error unknown option " + w + "; " + usage;
    } else {
      positional.push_back(w);
    }
  }
  if (positional.size() < 2 || positional.size() > 4) return "error " + usage;
  f.device = positional[0];
  f.exportName = positional[1];
  // "DEV EXPORT get E_FAIL" and "DEV EXPORT 4 E_FAIL" both give mode 4. A lone number, as in "DEV
  // EXPORT 0x80004005", is the code. Both may be missing when --delay or --detach is given; Fail
  // refuses an entry that does nothing.
  std::vector<std::string> rest(positional.begin() + 2, positional.end());
  // MODE is a name, or a number when a CODE follows.
  if (!rest.empty() && (ParseMode(rest[0]) || rest.size() == 2)) {
    auto mode = ParseMode(rest[0]);
    if (!mode) mode = ParseU32(rest[0]);
    if (!mode || *mode < 1 || *mode > 5)
      return "error MODE must be refresh, reset, flush, get, set or 1 to 5, found \"" + rest[0] + "\"";
    f.mode = *mode;
    rest.erase(rest.begin());
  }
  if (!rest.empty()) {
    auto code = ParseCode(rest[0]);
    if (!code) return "error CODE must be a number or a name such as E_WRITE_FAULT, found \"" + rest[0] + "\"";
    if (*code >= 0) return "error CODE must be a failure code (0x80000000 or above), found \"" + rest[0] + "\"";
    f.code = *code;
  }
  std::string message;
  return Fail(f, message) < 0 ? "error " + message : "ok " + message;
}

// ---- call log -------------------------------------------------------------------------------

namespace {
const char kCallsFile[] = "calls.log";
}

// The log's path, made once per initialisation (every export's call asks for it).
fs::path Simulator::CallsFile() {
  std::lock_guard<std::mutex> lock(mutex_);
  return CallsFileLocked();
}
// Cached until Initialize or Terminate clears it. Outside an initialisation the configuration is
// thus read once, not on every call.
const fs::path& Simulator::CallsFileLocked() {
  if (callsFile_.empty()) {
    callsFile_ = (initialized_ ? config_.stateRoot : ReadConfig().stateRoot) / kCallsFile;
  }
  return callsFile_;
}

// Asked by every export's call: the log is looked for again only when the state
// folder's change counter moved (`calls` raises it) or the last look is old.
bool Simulator::CallLogOn() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (callsCheck_.Due(&counter_)) {
    // Read before looking for the file, so a change that comes in between moves the counter past
    // the recorded value and prompts another look.
    const uint64_t before = counter_.Value();
    std::error_code ec;
    // The existence of the file is the switch: `calls on` creates it and `calls off` removes it,
    // for every process that uses the folder.
    callsOn_ = fs::exists(CallsFileLocked(), ec);
    callsCheck_.Compared(before);
  }
  return callsOn_;
}

void Simulator::LogCall(const std::string& line) {
  const fs::path file = CallsFile();
  std::error_code ec;
  // Opening for append would create the file and so switch the log on again; a missing file
  // therefore ends the call here.
  if (!fs::exists(file, ec)) return;
  // A lock of its own keeps lines of different processes from mixing without holding up users of
  // the presence lock. CallsFile and StateRoot take mutex_, so the caller must not hold it.
  FileLock shared(StateRoot() / "calls.lock");
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << line << '\n';
}

// calls on | off | clear: the log file kept, removed or emptied.
std::string Simulator::CallsCommand(const std::string& rest) {
  const fs::path file = CallsFile();
  std::vector<std::string> words = Words(rest, 2, nullptr);
  if (words.size() != 1) return "error usage: calls on|off|clear";
  if (words[0] != "on" && words[0] != "off" && words[0] != "clear") return "error usage: calls on|off|clear";
  ChangeCounter counter;  // this process may use another folder, or none yet
  counter.Open(file.parent_path());
  std::error_code ec;
  if (words[0] == "off") {
    // Removing a file that is not there is no error, so switching off twice answers "ok" both
    // times.
    fs::remove(file, ec);
    counter.Raise();
    return ec ? "error " + PathToUtf8(file) + " cannot be removed" : "ok";
  }
  // `on` and `clear` share this step: the file is created when missing and emptied otherwise.
  std::ofstream out(file, std::ios::trunc | std::ios::binary);
  // Makes other processes look for the file at their next call instead of when their last look has
  // grown old.
  counter.Raise();
  return out ? "ok " + PathToUtf8(file) : "error " + PathToUtf8(file) + " cannot be written";
}

std::string Simulator::InputCommand(const std::string& verb, const std::string& line) {
  const std::string usage = verb == "press"   ? "press DEVICE BUTTON [--release] [--count N]"
                            : verb == "event" ? "event DEVICE V1 V2 V3 V4 [--count N]"
                                              : "accelerator DEVICE P1 P2 P3 [--count N]";
  // The number of values after DEVICE; together with DEVICE itself it must match the positional
  // words exactly.
  const size_t values = verb == "press" ? 1 : verb == "event" ? 4 : 3;
  std::vector<std::string> words = Words(line, 64, nullptr);
  std::vector<std::string> positional;
  bool release = false;
  uint32_t count = 1;
  for (size_t i = 0; i < words.size(); ++i) {
    // For the other two verbs the word falls through to the unknown option answer.
    if (words[i] == "--release" && verb == "press") {
      release = true;
    } else if (words[i] == "--count") {
      auto v = i + 1 < words.size() ? ParseU32(words[i + 1]) : std::nullopt;
      if (!v || *v == 0 || *v > kMaxBurst)
        return "error --count needs a number from 1 to " + std::to_string(kMaxBurst);
      count = *v;
      ++i;
    } else if (words[i].rfind("--", 0) == 0) {
      return "error unknown option " + words[i] + "; usage: " + usage;
    } else {
      positional.push_back(words[i]);
    }
  }
  if (positional.size() != values + 1) return "error usage: " + usage;
  Event e{verb == "accelerator" ? Event::Kind::Accelerator : Event::Kind::Button, 0, 0, 0, 0};
  {
    // The block ends before RaiseBurst, which takes mutex_ itself. Only the handle is carried out
    // of it; should the device leave meanwhile, RaiseBurst answers "no such device".
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_) return "error the plug-in is not initialised";
    Device* d = ResolveLocked(positional[0]);
    if (!d) return "error no device \"" + positional[0] + "\"";
    const Profile& p = d->profile();
    const uint32_t needs = verb == "accelerator" ? VTSP_SUPPORT_MICROPHONE_CONFIGURATION : VTSP_SUPPORT_BUTTONS;
    if ((p.support & needs) == 0)
      return "error " + p.serialFolder + (verb == "accelerator" ? " has no microphone configuration" : " has no buttons");
    e.handle = d->handle();
    if (verb == "press") {
      const std::string& name = positional[1];
      auto code = ButtonCode(name);
      // Two tests: the name must be a known button, and this device's profile must have it. The
      // answer lists the buttons it does have.
      if (!code || !p.HasButton(name)) {
        std::string names;
        for (const auto& b : p.ButtonNames()) names += (names.empty() ? "" : " ") + b;
        return "error " + p.serialFolder + " has no button \"" + name + "\" (buttons: " + names + ")";
      }
      const ButtonValues v = PressValues(p.buttonType, *code, !release);
      e.code = v.v1;
      e.parameter = v.v2;
      // The layout NthOfBurst counts on: the third value in the high half, the fourth in the low
      // half.
      e.text = (uint64_t{v.v3} << 32) | v.v4;
    }
  }
  if (verb != "press") {
    uint32_t v[4] = {};
    for (size_t i = 0; i < values; ++i) {
      auto n = ParseU32(positional[i + 1]);
      if (!n) return "error V" + std::to_string(i + 1) + " must be a number, found \"" + positional[i + 1] + "\"";
      v[i] = *n;
    }
    if (verb == "accelerator" && v[0] > 0xFFFF)
      return "error P1 is a 16-bit value (0 to 0xFFFF), found \"" + positional[1] + "\"";
    e.code = v[0];
    e.parameter = v[1];
    // "event D 1 2 3 4" gives code 1, parameter 2 and text 0x0000000300000004; an accelerator's
    // third value fills text alone.
    e.text = verb == "event" ? (uint64_t{v[2]} << 32) | v[3] : v[2];
  }
  const int32_t r = RaiseBurst(e, count);
  return r < 0 ? "error " + ResultText(r) : "ok " + std::to_string(e.handle) + " " + std::to_string(count);
}

// Serial numbers go first, so a device whose serial number is "2" wins over the device with handle
// 2. Handles may be decimal or hexadecimal.
Device* Simulator::ResolveLocked(const std::string& name) {
  for (const auto& [h, d] : devices_)
    if (d->profile().serialFolder == name) return d.get();
  if (auto number = ParseU32(name)) {
    auto it = devices_.find(*number);
    if (it != devices_.end()) return it->second.get();
  }
  return nullptr;
}

std::string Simulator::Command(const std::string& line) {
  try {
    std::string rest;
    // Only the verb is split off here, so a path after `attach` may contain spaces.
    std::vector<std::string> w = Words(line, 1, &rest);
    if (w.empty()) return "error empty command";
    const std::string& verb = w[0];
    auto number = [](const std::string& text, uint32_t& out) {
      auto v = ParseU32(text);
      if (v) out = *v;
      return v.has_value();
    };
    // The handle of DEVICE, or an answer explaining why there is none.
    auto device = [&](const std::string& name, uint32_t& handle) -> std::string {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!initialized_) return "error the plug-in is not initialised";
      Device* d = ResolveLocked(name);
      if (!d) return "error no device \"" + name + "\"";
      handle = d->handle();
      return std::string();
    };

    if (verb == "ping") return "ok vtadcomsim " + std::to_string(VTSIM_CONTROL_VERSION);
    if (verb == "attach") {
      if (rest.empty()) return "error usage: attach PATH";
      uint32_t handle = 0;
      std::string message;
      int32_t r = Attach(PathFromUtf8(rest), &handle, message);
      if (r < 0) return "error " + message;
      std::string serial;
      WithDevice(handle, [&](Device& d) {
        serial = d.profile().serialFolder;
        return 0;
      });
      return "ok " + std::to_string(handle) + " " + serial;
    }
    if (verb == "list") {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!initialized_) return "error the plug-in is not initialised";
      std::string answer = "ok " + std::to_string(devices_.size());
      // With two devices the answer looks like "ok 2 1:SN1 2:SN2:internal".
      for (const auto& [h, d] : devices_)
        answer += " " + std::to_string(h) + ":" + d->profile().serialFolder + (h == internal_ ? ":internal" : "");
      return answer;
    }
    if (verb == "problems") {
      std::vector<std::string> list;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!initialized_) return "error the plug-in is not initialised";
        PresenceHold shared(*this);
        list = LoadPresence(config_.stateRoot).problems;
      }
      std::vector<std::string> own;
      // Called after the block above because Problems takes mutex_. Problems that could not be
      // saved to the shared list exist only here and are added behind it.
      Problems(own);
      for (auto& p : own)
        if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(std::move(p));
      // No indent keeps the answer on one line, and the replace handler swaps invalid UTF-8, for
      // instance from a file name, for U+FFFD where the default would throw.
      return "ok " + Json(list).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    if (verb == "failures") {
      Json list = Json::array();
      for (const auto& f : Failures()) list.push_back(DescribeFailure(f));
      return "ok " + list.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    if (verb == "fail") return FailCommand(rest);
    if (verb == "record") return Record(rest);
    if (verb == "calls") return CallsCommand(rest);
    if (verb == "press" || verb == "event" || verb == "accelerator") return InputCommand(verb, rest);

    std::vector<std::string> args = Words(rest, 2, &rest);
    if (verb == "detach" || verb == "state") {
      if (args.size() != 1 || !rest.empty()) return "error usage: " + verb + " DEVICE";
      uint32_t handle = 0;
      if (auto e = device(args[0], handle); !e.empty()) return e;
      if (verb == "state") {
        std::string json;
        int32_t r = Describe(handle, json);
        return r < 0 ? "error " + ResultText(r) : "ok " + json;
      }
      std::string serial;
      int32_t r = Detach(handle, &serial);
      return r < 0 ? "error " + ResultText(r) : "ok " + std::to_string(handle) + " " + serial;
    }
    if (verb == "card") {
      static const std::pair<const char*, uint32_t> kStatus[] = {
          {"removed", kCardRemoved}, {"inserted", kCardInserted}, {"protected", kCardProtected}, {"full", kCardFull}};
      if (args.size() != 2 || !rest.empty()) return "error usage: card DEVICE inserted|removed|protected|full";
      uint32_t handle = 0;
      if (auto e = device(args[0], handle); !e.empty()) return e;
      auto it = std::find_if(std::begin(kStatus), std::end(kStatus), [&](const auto& s) { return args[1] == s.first; });
      if (it == std::end(kStatus))
        return "error the card is inserted, removed, protected or full, not \"" + args[1] + "\"";
      std::string message;
      int32_t r = SetCard(handle, it->second, message);
      if (r < 0) return "error " + (message.empty() ? ResultText(r) : message);
      return "ok " + std::to_string(handle) + " card " + it->first;
    }
    if (verb == "changed" || verb == "error" || verb == "notify") {
      const std::string usage = verb == "changed" ? "changed DEVICE CODE"
                                : verb == "error" ? "error DEVICE CODE [PARAM]"
                                                  : "notify DEVICE CODE [PARAM [TEXT]]";
      if (args.size() != 2) return "error usage: " + usage;
      uint32_t handle = 0, code = 0, parameter = 0;
      if (auto e = device(args[0], handle); !e.empty()) return e;
      if (!number(args[1], code)) return "error CODE must be a number, found \"" + args[1] + "\"";
      std::string text;
      if (!rest.empty()) {
        if (verb == "changed") return "error usage: " + usage;
        // rest is not empty and starts at a non-blank, so more[0] exists. What follows it stays
        // whole, so the text of `notify` may contain spaces.
        std::vector<std::string> more = Words(rest, 1, &text);
        if (!number(more[0], parameter)) return "error PARAM must be a number, found \"" + more[0] + "\"";
        if (verb == "error" && !text.empty()) return "error usage: " + usage;
      }
      Event e{Event::Kind::Status, code, handle, parameter, 0};
      if (verb == "changed") {
        e.code = VTSP_NOTIFY_DEVICE_INFO_CHANGED;
        // A code of up to 16 bits gets bit 16 set, so 5 becomes 0x10005; a larger one is passed on
        // unchanged.
        e.parameter = code <= 0xFFFF ? (0x10000u | code) : code;
      } else if (verb == "error") {
        e.kind = Event::Kind::Error;
      } else {
        e.text = VTSP_PackText8(text.c_str());
      }
      int32_t r = Raise(e);
      return r < 0 ? "error " + ResultText(r) : "ok " + std::to_string(handle);
    }
    return "error unknown command \"" + verb + "\" (commands: ping, attach, detach, changed, error, notify, list, "
           "state, problems, fail, failures, calls, card, press, event, accelerator, record)";
  } catch (const std::exception& e) {
    // Exceptions end here as an answer, so the caller gets text for them too.
    return std::string("error ") + e.what();
  }
}

}  // namespace vtsim

#ifdef _WIN32
// reserved is null for FreeLibrary and non-null when the process ends.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // Runs the destructor, which stops the threads before their code is unmapped. When the process
    // is ending the object is left alone on purpose.
    delete vtsim::g_simulator;
    vtsim::g_simulator = nullptr;
  }
  return TRUE;
}
#endif
