// One attached virtual device: its profile (the factory values), what clients
// changed, and the state folder where those changes live.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "standins/vtadcomsim/profile.h"
#include "standins/vtadcomsim/shared_state.h"

namespace vtsim {

// What a client can change on a device; everything in it is saved.
struct DeviceState {
  std::u16string userId;
  std::vector<std::vector<std::u16string>> folderNames;
  uint32_t jobNumber = 1;
  uint8_t contrastOffset = 0;
  uint32_t mode = 1;
  std::array<uint32_t, kAudioValueCount> audio{};  // kAudioValues order
  std::array<uint32_t, kMicValueCount> mic{};      // kMicValues order
  std::array<uint8_t, kMicButtons> customButtons{};
  std::optional<uint32_t> cardStatus;  // set by `card DEVICE STATUS`; else the profile's
  std::optional<double> clock;  // the last DATE set, and when (seconds since 1970)
  int64_t clockSetAt = 0;
  std::map<VdiKey, Bytes> vdi;
  // The values clients wrote; only these go to the state file, so that a value a
  // client never touched follows the profile.
  std::set<std::string> written;
  std::set<VdiKey> writtenVdi;
  bool operator==(const DeviceState&) const = default;
};

class Device {
 public:
  // `counter`: the state folder's change counter (outlives the device), or null.
  Device(Profile profile, uint32_t handle, const std::filesystem::path& stateRoot,
         ChangeCounter* counter = nullptr);

  const Profile& profile() const { return profile_; }
  uint32_t handle() const { return handle_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path VolumeFolder(size_t volume) const;
  static void PutRecordings(const Volume& volume, const std::filesystem::path& folder);

  // Creates the state folder and the volume folders; throws ProfileError.
  void PrepareFolders() const;
  // The factory values overlaid with the state file. A state file that cannot be
  // used is set aside as "state.json.bad" and the factory values stay; the
  // ProfileError thrown then tells why. Records set but not flushed are dropped
  // unless `keepStaged`.
  void LoadState(bool keepStaged = false);

  DeviceState& state() { return state_; }
  const DeviceState& state() const { return state_; }
  std::map<VdiKey, Bytes>& staged() { return staged_; }
  std::optional<uint8_t>& downloadProgress() { return downloadProgress_; }
  // The accelerator table and window a client of this process handed over
  // (handles of this process: not kept with the state).
  struct AcceleratorTable {
    uint64_t table = 0, window = 0;
  };
  AcceleratorTable& acceleratorTable() { return acceleratorTable_; }

  // The device folder's lock file, held by every writer of the state file.
  std::filesystem::path LockFile() const { return folder_ / "lock"; }
  // Reads the state file again when another writer (of any process) replaced it
  // since this one last read or wrote it; records set but not flushed stay. The
  // file is looked at only when the change counter says it may have changed.
  void Refresh();
  // Told of a state file that cannot be used (it is set aside).
  std::function<void(const std::string&)> onProblem;

  // Changes the state through `change` and saves it: under the device's lock,
  // on the state as the last writer left it, so that no other process's write is
  // lost. When saving fails the change is undone and VTSIM_E_WRITE_FAULT
  // returned. `change` answers a result code; a failure leaves everything
  // unchanged without saving. A change that leaves the state as the file holds
  // it (the same values written again) saves nothing: the file already says so.
  template <typename F>
  int32_t Change(F&& change) {
    FileLock lock(LockFile());
    if (!lock.locked()) return static_cast<int32_t>(0x8007001D);  // VTSIM_E_WRITE_FAULT
    RefreshLocked();
    DeviceState before = state_;
    int32_t result = change(state_);
    if (result < 0) {
      state_ = std::move(before);
      return result;
    }
    if (state_ == before && stamp_.exists) return result;
    if (!SaveState()) {
      state_ = std::move(before);
      return static_cast<int32_t>(0x8007001D);  // VTSIM_E_WRITE_FAULT
    }
    return result;
  }

  VTSP_DEVICE_INFO Info() const;
  // The current state as one JSON document (for the control interface).
  std::string DescribeJson() const;
  // Bytes used by the files of a volume.
  uint64_t VolumeBytesUsed(size_t volume) const;

 private:
  // The same, the caller holding the device's lock (readers hold it too: on
  // Windows a file being read cannot be replaced).
  void RefreshLocked();
  void LoadStateLocked(bool keepStaged);
  bool SaveState();
  DeviceState FactoryState() const;
  std::filesystem::path StateFile() const;

  Profile profile_;
  uint32_t handle_;
  std::filesystem::path folder_;
  DeviceState state_;
  std::map<VdiKey, Bytes> staged_;  // records set but not yet flushed
  std::optional<uint8_t> downloadProgress_;
  AcceleratorTable acceleratorTable_;
  FileStamp stamp_;  // of the state file as last read or written
  ChangeCounter* counter_;
  ChangeCheck check_;
};

// Writes a file so that readers see either the old or the whole new content.
bool WriteFileAtomically(const std::filesystem::path& file, const std::string& content);

// Makes the card's volume folder tell the file-access library the card's status
// (kCard*): a marker file for removed, write-protected or full
// (standins/vtcfasv/VOLUMES.md), none for inserted. False with `message` set
// when the folder cannot be changed.
bool MarkCard(const std::filesystem::path& volumeFolder, uint32_t status, const std::string& serial,
              std::string& message);

std::string VdiKeyName(const VdiKey& key);

}  // namespace vtsim
