// A device profile of the virtual recorder: what a device is and what it holds
// when it leaves the factory. PROFILES.md describes the file format.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "standins/vtadcomsim/sim_text.h"
#include "standins/vtadcomsim/vdi_kinds.h"

namespace vtsim {

// The audio-control values a client reads and sets (VTSP_ACL_), by their names in
// profiles and state files, and the highest value each takes.
struct AudioValue {
  const char* name;
  uint32_t max;
};
inline constexpr AudioValue kAudioValues[] = {
    {"micSense", 3},      {"ledCtrlMode", 0xFFFFFFFFu}, {"ledSwitch", 0xFFFFFFFFu}, {"recLed0", 3},
    {"recLed1", 3},       {"recLed2", 3},               {"insertLed", 3},
};
inline constexpr size_t kAudioValueCount = std::size(kAudioValues);
enum AudioIndex : size_t { kMicSense, kLedCtrlMode, kLedSwitch, kRecLed0, kInsertLed = kRecLed0 + 3 };
inline constexpr size_t kRecLedColours = 3;

// The microphone-configuration values a client reads and sets (VTSP_LVM_), by
// their names in profiles and state files, and the highest value each takes.
inline constexpr AudioValue kMicValues[] = {
    {"beepSound", 3}, {"buttonClickSuppression", 1}, {"trackBall", 1},
    {"trackBallSensitivity", 4}, {"volumeControl", 1}, {"powerMode", 1},
};
inline constexpr size_t kMicValueCount = std::size(kMicValues);
enum MicIndex : size_t { kBeepSound, kButtonClickSuppression, kTrackBall, kTrackBallSensitivity, kVolumeControl, kPowerMode };
// Button numbers 0 to 25 (VTSP_LVM_GetButtonSupportInf, the custom button IDs),
// and the lengths of the button and function maps.
inline constexpr size_t kMicButtons = 26;
inline constexpr size_t kMaxCustomizableButtons = 32, kMaxSupportFunctions = 64;

// What a microphone holds as it leaves the factory (profile "state.microphone").
struct Microphone {
  std::array<uint32_t, kMicValueCount> values{};  // kMicValues order
  std::array<uint8_t, kMicButtons> customButtons{};  // the function of each button
  // read only
  uint32_t firmVersion = 0, subCpuVersion = 0;
  std::array<uint8_t, kMicButtons> buttonSupport{};
  std::vector<uint8_t> customizableButtons;  // at most kMaxCustomizableButtons codes
  std::vector<uint8_t> supportFunctions;     // at most kMaxSupportFunctions codes
};

// Why a profile (or a state file) was refused: the file, the field (a dotted path
// such as "identity.vendorId" or "state.vdi.records.BasicPlaybackSetting.data")
// and the reason.
struct ProfileError : std::runtime_error {
  ProfileError(std::string file, std::string field, std::string reason)
      : std::runtime_error(file + ": " + field + ": " + reason),
        file(std::move(file)),
        field(std::move(field)),
        reason(std::move(reason)) {}
  std::string file, field, reason;
};

// The support bits by name, as a profile writes them.
struct SupportBitRow {
  const char* name;
  uint32_t bit;
};
inline constexpr SupportBitRow kSupportBits[] = {
    {"storage", VTSP_SUPPORT_STORAGE},
    {"buttons", VTSP_SUPPORT_BUTTONS},
    {"recorderConfiguration", VTSP_SUPPORT_RECORDER_CONFIGURATION},
    {"microphoneConfiguration", VTSP_SUPPORT_MICROPHONE_CONFIGURATION},
    {"audioControl", VTSP_SUPPORT_AUDIO_CONTROL},
};

struct Volume {
  std::string name;    // shown to people
  std::string folder;  // folder name under the device's "volumes" folder
  uint32_t capacityMiB = 0;
  // Bundled recordings: the DSS files of this folder (relative to the profile file)
  // are put into recordingsFolder of the volume when its folder is first made.
  std::filesystem::path recordings;
  std::string recordingsFolder;
  bool card = false;  // a memory card: `card DEVICE removed` takes it out
};

struct Profile {
  std::filesystem::path file;

  // identity
  std::u16string manufacturer, product, serialNumber, adminSerialNumber;
  std::string serialFolder;  // the serial number as the name of the state folder
  uint32_t vendorId = 0, productId = 0, version = 0, versionSub = 0;
  uint32_t status = 0, mode = 1, supportMode = 0, deviceType = 0;
  bool internal = false;
  uint32_t support = 0;

  // buttons (support bit "buttons"): VTSP_HID_GetButtonType's value and the
  // names of the buttons (buttons.h); no names: every button there is.
  uint32_t buttonType = 0;
  std::vector<std::string> buttonNames;
  bool HasButton(const std::string& name) const;
  std::vector<std::string> ButtonNames() const;

  // device-information record: the plug-in's own bytes
  std::array<uint8_t, 36> private1{};
  bool hasPrivate1 = false;
  uint32_t private2 = 0;

  // state as it leaves the factory
  std::u16string userId, serialId;
  std::vector<std::vector<std::u16string>> folderNames;  // [volume][folder]
  uint32_t jobNumber = 1;
  uint8_t contrastOffset = 0;  // signed -5..5 in a byte
  std::array<uint32_t, kAudioValueCount> audio{};  // kAudioValues order
  Microphone microphone;
  uint32_t userIdLimit = 16, folderNameLimit = 62;

  // storage
  uint32_t supportFormat = 0, cardStatus = 0;
  std::vector<Volume> volumes;

  // device information
  uint32_t vdiVersion = 311;
  // Whole records, header included; for the text kinds the UTF-16LE units of
  // the text (no terminator).
  std::map<VdiKey, Bytes> records;
  std::map<VdiKey, bool> readOnly;
};

// Reads and checks a profile file; throws ProfileError.
Profile LoadProfile(const std::filesystem::path& file);
// The same from text already read (`file` only names it in errors).
Profile ParseProfile(const std::string& text, const std::filesystem::path& file);

// The UTF-16LE units of a text, and back.
Bytes TextBytes(const std::u16string& text);
std::u16string BytesText(const Bytes& bytes);

// Limits shared with the state file.
constexpr uint32_t kMaxTextLength = 255;
constexpr uint32_t kMaxRecordSize = 65535;
constexpr uint32_t kMaxEntries = 4096;
constexpr uint32_t kJobNumberMin = 1, kJobNumberMax = 99999999;

// STO_GetCardStatus: no card, a card ready, write-protected, full.
constexpr uint32_t kCardRemoved = 0, kCardInserted = 1, kCardProtected = 2, kCardFull = 3;
bool ContrastOffsetValid(uint8_t offset);
// A serial number or volume folder usable as a file name on every platform.
bool IsPlainName(std::string_view name);

}  // namespace vtsim
