/*
 * Keeps a virtual device's changeable values in memory and in a state file that several processes
 * may share. The constructor sets the profile's values, PrepareFolders makes the folders, and
 * LoadState lays the saved values over the profile's. After that, Refresh picks up a file replaced
 * by another writer, and the header's Change reloads, modifies and saves under the device's lock.
 * stamp_ identifies the file this object last read or wrote, and the change counter spares
 * needless looks at it. Saved files are written beside the target and moved over it, so a reader
 * never meets half a file.
 */
#include "standins/vtadcomsim/device.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>

#include "standins/vtadcomsim/json_reader.h"
#include "standins/vtcfasv/paths.h"

#ifdef _WIN32
#  include "platform/win32.h"
#  include <process.h>
#else
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vtsim {
namespace {

const char kStateFileName[] = "state.json";

Json TextJson(const std::u16string& text) { return Utf16ToUtf8(text); }

Json FolderNamesJson(const std::vector<std::vector<std::u16string>>& names) {
  Json out = Json::array();
  for (const auto& volume : names) {
    Json v = Json::array();
    for (const auto& name : volume) v.push_back(TextJson(name));
    out.push_back(std::move(v));
  }
  return out;
}

// Undoes the cast to uint8_t made on loading: -5 is held as 251, and 251 - 256 gives -5 again; 5
// stays 5.
int SignedOffset(uint8_t offset) { return offset >= 128 ? static_cast<int>(offset) - 256 : offset; }

}  // namespace

bool MarkCard(const fs::path& volumeFolder, uint32_t status, const std::string& serial, std::string& message) {
  static const struct {
    uint32_t status;
    const char* marker;
    const char* word;
  } kMarkers[] = {{kCardRemoved, vtcf::kOfflineMarker, "removed"},
                  {kCardProtected, vtcf::kProtectedMarker, "protected"},
                  {kCardFull, vtcf::kFullMarker, "full"}};
  // Goes through all three markers, so a change from one status to another also clears the old
  // marker. kCardInserted matches no row, which removes them all.
  for (const auto& m : kMarkers) {
    const fs::path marker = volumeFolder / m.marker;
    std::error_code ec;
    if (m.status == status) {
      if (!WriteFileAtomically(marker, std::string("set by `card ") + serial + " " + m.word + "`\n")) {
        message = PathToUtf8(marker) + " cannot be written";
        return false;
      }
    } else if (!fs::remove(marker, ec) && ec) {
      message = PathToUtf8(marker) + " cannot be removed: " + ec.message();
      return false;
    }
  }
  return true;
}

// Gives the key its name in the state file: entry 3 becomes Kind#3, a pointed text Kind#text, and
// entry -1 the bare Kind. LoadStateLocked takes these names apart again, so both must change
// together.
std::string VdiKeyName(const VdiKey& key) {
  std::string name(RowOf(key.kind).name);
  if (key.entry >= 0) name += "#" + std::to_string(key.entry);
  if (key.entry == kPointedText) name += "#text";
  return name;
}

bool WriteFileAtomically(const fs::path& file, const std::string& content) {
  // With the process id this makes the temporary name unique among the threads and processes
  // writing the same file, for example state.json.tmp-812-0 and then state.json.tmp-812-1.
  static std::atomic<unsigned> counter{0};
#ifdef _WIN32
  const unsigned pid = static_cast<unsigned>(_getpid());
#else
  const unsigned pid = static_cast<unsigned>(::getpid());
#endif
  // The temporary file lies in the target's own folder, so the final move stays within one file
  // system and can replace the target in a single step.
  fs::path temp = file;
  temp += ".tmp-" + std::to_string(pid) + "-" + std::to_string(counter++);
#ifdef _WIN32
  {
    // Not through the C runtime, whose handles a process started meanwhile
    // (std::system) inherits: a child holding the file would keep it from being
    // replaced for as long as it runs.
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // The content is flushed to disk before the move; otherwise a crash could leave the new name
    // on incomplete data.
    const bool ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size() && FlushFileBuffers(h);
    CloseHandle(h);
    if (!ok) {
      std::error_code ec;
      fs::remove(temp, ec);
      return false;
    }
  }
  // A reader that holds no lock (a scanner, an editor) can keep the file open for
  // a moment: try again a few times.
  bool moved = false;
  // Only a sharing violation or a denied access is worth another try; other errors end the loop at
  // once. 50 tries with 2 ms pauses wait at least 100 ms in all.
  for (int attempt = 0; attempt < 50 && !moved; ++attempt) {
    moved = MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!moved && GetLastError() != ERROR_SHARING_VIOLATION && GetLastError() != ERROR_ACCESS_DENIED) break;
    if (!moved) Sleep(2);
  }
  if (!moved) {
    std::error_code ec;
    fs::remove(temp, ec);
    return false;
  }
  return true;
#else
  // O_EXCL refuses an existing file, and O_CLOEXEC keeps the descriptor out of programs started
  // meanwhile.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, content);
  if (ok && ::fsync(fd) != 0) ok = false;
  // close can report a write error that came late, so its result counts as well. It runs even
  // after a failed write, so that the descriptor is not leaked.
  if (::close(fd) != 0) ok = false;
  // rename replaces an existing target atomically. On a failure at any step the target keeps its
  // old content and the temporary file is deleted.
  if (ok && ::rename(temp.c_str(), file.c_str()) != 0) ok = false;
  if (!ok) ::unlink(temp.c_str());
  return ok;
#endif
}

// folder_ is built from profile_, which works because profile_ is declared, and so initialised,
// before it. Nothing is read from disk yet: until LoadState the state is the profile's.
Device::Device(Profile profile, uint32_t handle, const fs::path& stateRoot, ChangeCounter* counter)
    : profile_(std::move(profile)),
      handle_(handle),
      folder_(stateRoot / PathFromUtf8(profile_.serialFolder)),
      counter_(counter) {
  state_ = FactoryState();
}

// An index past the profile's volumes throws std::out_of_range.
fs::path Device::VolumeFolder(size_t volume) const {
  return folder_ / "volumes" / PathFromUtf8(profile_.volumes.at(volume).folder);
}

// cardStatus and clock stay unset and both `written` sets stay empty: nothing counts as changed by
// a client, so a save of this state alone would hold none of these values.
DeviceState Device::FactoryState() const {
  DeviceState s;
  s.userId = profile_.userId;
  s.folderNames = profile_.folderNames;
  s.jobNumber = profile_.jobNumber;
  s.contrastOffset = profile_.contrastOffset;
  s.mode = profile_.mode;
  s.audio = profile_.audio;
  s.mic = profile_.microphone.values;
  s.customButtons = profile_.microphone.customButtons;
  s.vdi = profile_.records;
  return s;
}

void Device::PrepareFolders() const {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec || !fs::is_directory(folder_))
    throw ProfileError(PathToUtf8(profile_.file), "identity.serialNumber",
                       "the state folder " + PathToUtf8(folder_) + " cannot be created: " + ec.message());
  for (size_t i = 0; i < profile_.volumes.size(); ++i) {
    fs::path v = VolumeFolder(i);
    // Asked before create_directories, which succeeds for an existing folder too. Only a new
    // volume gets recordings and a marker, so deleted recordings do not come back and a later card
    // status is not reset at the next start.
    const bool made = !fs::exists(v, ec);
    fs::create_directories(v, ec);
    if (ec || !fs::is_directory(v))
      throw ProfileError(PathToUtf8(profile_.file), "state.storage.volumes[" + std::to_string(i) + "]",
                         "the volume folder " + PathToUtf8(v) + " cannot be created: " + ec.message());
    if (!made) continue;
    PutRecordings(profile_.volumes[i], v);
    // A card the profile has out, write-protected or full is so from the start.
    std::string message;
    if (profile_.volumes[i].card && profile_.cardStatus != kCardInserted &&
        !MarkCard(v, profile_.cardStatus, profile_.serialFolder, message))
      throw ProfileError(PathToUtf8(profile_.file), "state.storage.cardStatus", message);
  }
}

// A new volume gets the profile's bundled recordings (a missing folder or a file
// that cannot be copied leaves the volume without it: the device works all the same).
void Device::PutRecordings(const Volume& volume, const fs::path& folder) {
  if (volume.recordings.empty()) return;
  std::error_code ec;
  const fs::path target = folder / PathFromUtf8(volume.recordingsFolder);
  // The error_code forms do not throw: a missing recordings folder sets `ec`, and the loop body
  // never runs.
  for (fs::directory_iterator it(volume.recordings, ec), end; !ec && it != end; it.increment(ec)) {
    std::string extension = PathToUtf8(it->path().extension());
    // Compares the extension without regard to case, so .dss and .DSS both pass. The cast to
    // unsigned char is needed because toupper is undefined for negative values other than EOF.
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (extension != ".DSS" || !it->is_regular_file(ec)) continue;
    // Kept apart from `ec`, which ends the loop: a file that fails to copy must not stop the ones
    // after it.
    std::error_code copyError;
    fs::create_directories(target, copyError);
    fs::copy_file(it->path(), target / it->path().filename(), fs::copy_options::skip_existing, copyError);
  }
}

fs::path Device::StateFile() const { return folder_ / kStateFileName; }

void Device::Refresh() {
  if (!check_.Due(counter_)) return;
  const uint64_t counter = counter_ ? counter_->Value() : 0;  // before the file: a later write moves it again
  // This first comparison runs without the lock, so an unchanged file costs no locking.
  // RefreshLocked compares again under the lock, as the file may have changed in between.
  if (!(StampOf(StateFile()) == stamp_)) {
    FileLock lock(LockFile());
    RefreshLocked();
  }
  check_.Compared(counter);
}

// The caller holds the lock. Staged records survive the reload, and a file that cannot be used is
// reported through onProblem instead of an exception, so callers go on with the profile's values.
void Device::RefreshLocked() {
  if (StampOf(StateFile()) == stamp_) return;
  try {
    LoadStateLocked(true);
  } catch (const ProfileError& e) {
    if (onProblem) onProblem(std::string(e.what()) + " (set aside as state.json.bad; the device goes on from its profile)");
  }
}

void Device::LoadState(bool keepStaged) {
  FileLock lock(LockFile());
  LoadStateLocked(keepStaged);
}

// The caller holds the lock. Values are collected in the local `s` and reach state_ only after the
// whole file has passed; a failure at any key therefore leaves the pure factory values set here,
// never a mixture.
void Device::LoadStateLocked(bool keepStaged) {
  state_ = FactoryState();
  if (!keepStaged) staged_.clear();
  const fs::path file = folder_ / kStateFileName;
  // Taken before the content is read: if the file is replaced later, its stamp differs and the
  // next look reads it again.
  stamp_ = StampOf(file);
  // No state file means that no client value is saved, and the factory values stand. This is also
  // how a device follows another process that set the file aside.
  if (!stamp_.exists) return;
  JsonReader r(PathToUtf8(file));
  DeviceState s = FactoryState();
  try {
    const std::optional<std::string> text = ReadWholeFile(file);
    if (!text) r.Fail("(file)", "cannot be opened");
    Json doc = r.Parse(*text);
    r.Object(doc, "(document)");
    r.OnlyKeys(doc, "",
               {"format", "serialNumber", "profile", "userId", "folderNames", "jobNumber", "contrastOffset", "mode",
                "audio", "microphone", "clock", "vdi", "cardStatus"});
    if (auto* v = r.Member(doc, "", "format", false); v && r.Unsigned(*v, "format") != 1)
      r.Fail("format", "this plug-in reads format 1");
    // Each value found is also entered in `written`. SaveState writes only what is entered there,
    // so without this the next save would drop the value from the file.
    if (auto* v = r.Member(doc, "", "userId", false)) {
      s.userId = r.Text(*v, "userId", profile_.userIdLimit);
      s.written.insert("userId");
    }
    if (auto* v = r.Member(doc, "", "folderNames", false)) {
      s.folderNames = ParseFolderNames(r, *v, profile_.folderNameLimit, "folderNames");
      s.written.insert("folderNames");
    }
    if (auto* v = r.Member(doc, "", "jobNumber", false)) {
      s.jobNumber = r.Unsigned(*v, "jobNumber", kJobNumberMax);
      // The reader is given the upper limit only; the lower one is checked here, so 0 is refused.
      if (s.jobNumber < kJobNumberMin) r.Fail("jobNumber", "expected a job number from 1 to 99999999");
      s.written.insert("jobNumber");
    }
    if (auto* v = r.Member(doc, "", "contrastOffset", false)) {
      // A negative offset is held as its two's complement byte, -5 as 251; SignedOffset turns it
      // back on saving.
      s.contrastOffset = static_cast<uint8_t>(r.Signed(*v, "contrastOffset", -5, 5));
      s.written.insert("contrastOffset");
    }
    if (auto* v = r.Member(doc, "", "mode", false)) {
      s.mode = r.Unsigned(*v, "mode", VTSP_MODE_MAX);
      if (s.mode < VTSP_MODE_MIN) r.Fail("mode", "expected a mode from 1 to 4");
      s.written.insert("mode");
    }
    // The reader gets the set of written names too, since audio values are tracked one by one and
    // not as a group.
    if (auto* v = r.Member(doc, "", "audio", false)) ReadAudioValues(r, *v, "audio", s.audio, &s.written);
    if (auto* v = r.Member(doc, "", "microphone", false))
      ReadMicrophone(r, *v, "microphone", s.mic, s.customButtons, nullptr, &s.written);
    // Needs no entry in `written`: the optional itself tells that a status was set.
    if (auto* v = r.Member(doc, "", "cardStatus", false)) s.cardStatus = r.Unsigned(*v, "cardStatus", kCardFull);
    if (auto* v = r.Member(doc, "", "clock", false)) {
      r.Object(*v, "clock");
      r.OnlyKeys(*v, "clock", {"date", "setAt"});
      // date and setAt belong together, so both are asked for as required and used without a null
      // test.
      const Json& date = *r.Member(*v, "clock", "date", true);
      if (!date.is_number()) r.Fail("clock.date", std::string("expected a number, found ") + JsonReader::TypeName(date));
      const Json& setAt = *r.Member(*v, "clock", "setAt", true);
      if (!setAt.is_number_integer()) r.Fail("clock.setAt", "expected whole seconds since 1970");
      s.clock = date.get<double>();
      s.clockSetAt = setAt.get<int64_t>();
      s.written.insert("clock");
    }
    if (auto* v = r.Member(doc, "", "vdi", false)) {
      r.Object(*v, "vdi");
      for (auto it = v->begin(); it != v->end(); ++it) {
        const std::string path = JsonReader::Join("vdi", it.key());
        // "Kind" or "Kind#entry", the names VdiKeyName gives
        std::string name = it.key();
        // -1 stands for a record without an entry number. Kind#12 is cut at the hash: 12 becomes
        // the entry and Kind remains to be looked up.
        int32_t entry = -1;
        if (auto hash = name.find('#'); hash != std::string::npos && name.substr(hash) == "#text") {
          entry = kPointedText;
          name.resize(hash);
        } else if (hash != std::string::npos) {
          auto n = ParseU32(std::string_view(name).substr(hash + 1));
          if (!n || *n >= kMaxEntries) r.Fail(path, "bad entry number");
          entry = static_cast<int32_t>(*n);
          name.resize(hash);
        }
        auto kind = VdiKindByName(name);
        auto factory = kind ? profile_.records.find(VdiKey{*kind, entry}) : profile_.records.end();
        // Only records that the profile has can be overlaid. The lookup uses kind and entry
        // together, so a known kind with an entry the profile lacks fails too.
        if (factory == profile_.records.end()) r.Fail(path, "the profile has no such record");
        Bytes bytes = r.Hex(it.value(), path, kMaxRecordSize);
        if (entry == kPointedText) {
          // any bytes up to the record's limit
        } else if (RowOf(factory->first.kind).payload == VdiPayload::Text) {
          if (bytes.size() % 2 != 0 || bytes.size() > 2 * kVdiTextLimit)
            r.Fail(path, "not a text of at most " + std::to_string(kVdiTextLimit) + " UTF-16 units");
        } else if (bytes.size() != factory->second.size())
          r.Fail(path, "holds " + std::to_string(bytes.size()) + " bytes, the profile's record " +
                           std::to_string(factory->second.size()));
        s.vdi[factory->first] = std::move(bytes);
        s.writtenVdi.insert(factory->first);
      }
    }
  } catch (const ProfileError&) {
    // The bad file is moved out of the way so that the next load does not fail on it again. The
    // counter is raised to make other processes look, and the new stamp keeps this one from
    // rereading the same file even if the move failed.
    fs::path bad = file;
    bad += ".bad";
    std::error_code ec;
    fs::rename(file, bad, ec);
    if (!ec && counter_) counter_->Raise();
    stamp_ = StampOf(file);
    throw;
  }
  state_ = std::move(s);
}

// The caller holds the lock and has refreshed the state; otherwise this would overwrite another
// process's changes, since the whole file is replaced.
bool Device::SaveState() {
  Json doc = Json::object();
  doc["format"] = 1;
  doc["serialNumber"] = profile_.serialFolder;
  doc["profile"] = PathToUtf8(profile_.file);
  const auto& w = state_.written;
  if (w.count("userId")) doc["userId"] = TextJson(state_.userId);
  if (w.count("folderNames")) doc["folderNames"] = FolderNamesJson(state_.folderNames);
  if (w.count("jobNumber")) doc["jobNumber"] = state_.jobNumber;
  if (w.count("contrastOffset")) doc["contrastOffset"] = SignedOffset(state_.contrastOffset);
  if (w.count("mode")) doc["mode"] = state_.mode;
  // Passing the written names limits the result to values clients set; an empty group is left out
  // of the file.
  if (Json audio = AudioValuesJson(state_.audio, &w); !audio.empty()) doc["audio"] = std::move(audio);
  if (Json mic = MicrophoneJson(state_.mic, state_.customButtons, &w); !mic.empty()) doc["microphone"] = std::move(mic);
  if (state_.cardStatus) doc["cardStatus"] = *state_.cardStatus;
  if (w.count("clock") && state_.clock) doc["clock"] = {{"date", *state_.clock}, {"setAt", state_.clockSetAt}};
  if (!state_.writtenVdi.empty()) {
    Json vdi = Json::object();
    for (const auto& key : state_.writtenVdi) {
      // Every key in writtenVdi must have its record in vdi, or at() throws.
      const Bytes& b = state_.vdi.at(key);
      vdi[VdiKeyName(key)] = FormatHex(b.data(), b.size());
    }
    doc["vdi"] = std::move(vdi);
  }
  if (!WriteFileAtomically(StateFile(), doc.dump(2) + "\n")) return false;
  // Raised after the file is in place. Refresh reads the counter before the file, so raising it
  // earlier could let another process note the new count while still seeing the old file.
  if (counter_) counter_->Raise();
  // Our own write must not look like someone else's at the next refresh.
  stamp_ = StampOf(StateFile());
  return true;
}

VTSP_DEVICE_INFO Device::Info() const {
  VTSP_DEVICE_INFO info;
  // Clears the whole record, so bytes not set below, padding included, are zero.
  std::memset(&info, 0, sizeof info);
  info.dwSize = VTSP_DEVICE_INFO_SIZE;
  info.dwInnerHandle = handle_;
  if (profile_.hasPrivate1) {
    std::memcpy(info.abPrivate1, profile_.private1.data(), sizeof info.abPrivate1);
  } else {
    // the serial number, for whoever looks at the bytes
    std::memcpy(info.abPrivate1, profile_.serialFolder.data(),
                std::min(profile_.serialFolder.size(), sizeof info.abPrivate1 - 1));
  }
  info.dwVendorID = profile_.vendorId;
  info.dwProductID = profile_.productId;
  info.dwPrivate2 = profile_.private2;
  info.dwVersion = profile_.version;
  info.dwVersionSub = profile_.versionSub;
  info.dwSupport = profile_.support;
  return info;
}

// Walks the folder on each call, subfolders included. A missing folder gives 0, an error while
// walking ends the sum at what was found so far, and a file whose size cannot be read is left out.
uint64_t Device::VolumeBytesUsed(size_t volume) const {
  uint64_t used = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(VolumeFolder(volume), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    const fs::path name = it->path().filename();
    // The card's status markers are the simulation's, not files on the card.
    if (name == vtcf::kOfflineMarker || name == vtcf::kProtectedMarker || name == vtcf::kFullMarker) continue;
    if (it->is_regular_file(fec)) {
      auto size = it->file_size(fec);
      if (!fec) used += size;
    }
  }
  return used;
}

// Reports what is in memory without refreshing it first, so the caller decides how current it is.
// Only the volumes' used bytes are read from disk.
std::string Device::DescribeJson() const {
  const Profile& p = profile_;
  Json doc = Json::object();
  doc["handle"] = handle_;
  doc["profile"] = PathToUtf8(p.file);
  doc["stateFolder"] = PathToUtf8(folder_);
  doc["internal"] = p.internal;
  doc["identity"] = {{"manufacturer", TextJson(p.manufacturer)}, {"product", TextJson(p.product)},
                     {"vendorId", p.vendorId},                   {"productId", p.productId},
                     {"serialNumber", TextJson(p.serialNumber)}, {"adminSerialNumber", TextJson(p.adminSerialNumber)},
                     {"version", p.version},                     {"versionSub", p.versionSub},
                     {"status", p.status},                       {"supportMode", p.supportMode},
                     {"deviceType", p.deviceType}};
  doc["support"] = p.support;
  doc["mode"] = state_.mode;
  // A null filter asks for all values here, whereas SaveState passes the written names to get only
  // the changed ones.
  doc["audio"] = AudioValuesJson(state_.audio, nullptr);
  Json mic = MicrophoneJson(state_.mic, state_.customButtons, nullptr);
  const Microphone& factory = p.microphone;
  mic["firmVersion"] = factory.firmVersion;
  mic["subCpuVersion"] = factory.subCpuVersion;
  mic["buttonSupport"] = Json(std::vector<uint32_t>(factory.buttonSupport.begin(), factory.buttonSupport.end()));
  mic["customizableButtons"] = Json(std::vector<uint32_t>(factory.customizableButtons.begin(), factory.customizableButtons.end()));
  mic["supportFunctions"] = Json(std::vector<uint32_t>(factory.supportFunctions.begin(), factory.supportFunctions.end()));
  mic["acceleratorTable"] = acceleratorTable_.table;
  mic["acceleratorWindow"] = acceleratorTable_.window;
  doc["microphone"] = std::move(mic);
  doc["userId"] = TextJson(state_.userId);
  doc["serialId"] = TextJson(p.serialId);
  doc["folderNames"] = FolderNamesJson(state_.folderNames);
  doc["jobNumber"] = state_.jobNumber;
  doc["contrastOffset"] = SignedOffset(state_.contrastOffset);
  // This is the date last set, not one advanced by the time passed since; null when none was set.
  doc["clock"] = state_.clock ? Json(*state_.clock) : Json();
  doc["downloadProgress"] = downloadProgress_ ? Json(*downloadProgress_) : Json();
  Json volumes = Json::array();
  for (size_t i = 0; i < p.volumes.size(); ++i)
    volumes.push_back({{"name", p.volumes[i].name}, {"folder", PathToUtf8(VolumeFolder(i))},
                       {"capacityMiB", p.volumes[i].capacityMiB}, {"usedBytes", VolumeBytesUsed(i)}});
  doc["volumes"] = std::move(volumes);
  Json written = Json::array();
  for (const auto& w : state_.written) written.push_back(w);
  // The prefix keeps record names apart from plain value names in this one flat list.
  for (const auto& k : state_.writtenVdi) written.push_back("vdi." + VdiKeyName(k));
  doc["written"] = std::move(written);
  Json staged = Json::array();
  for (const auto& [k, b] : staged_) staged.push_back(VdiKeyName(k));
  doc["staged"] = std::move(staged);
  // Without an indent the document is a single line, unlike the state file, which is indented by
  // two.
  return doc.dump();
}

}  // namespace vtsim
