/*
 * vtsp_vdi_records.h - the layouts of the records exchanged through the VTSP_VDI_
 * exports of a device plug-in (vtsp_plugin.h), as tables.
 *
 * Every record is one table of fields (name, offset, width, kind) with the
 * record's size and the export that carries it. The service provider, the
 * command line (printing and applying settings by name) and plug-ins (building
 * records from readable profiles) all read the same tables, so a layout exists
 * once. The tables are checked at compile time: fields follow each other without
 * gaps from offset 0, the record header comes first, the last field ends at the
 * record's size, integer widths are 1, 2 or 4, names are unique.
 *
 * Records are packed and little-endian. A field's name is the name of the
 * property that returns it, where the object model has one.
 *
 * C++17 or later; header-only, no dependency beyond the standard library and
 * vtsp_plugin.h.
 *
 * Adding a record: write its field table and its RecordLayout below (MakeLayout
 * counts the fields), check it with VTSP_VDI_CHECK_LAYOUT, and list it in
 * kRecordLayouts.
 */
#ifndef VTSP_VDI_RECORDS_H
#define VTSP_VDI_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include <string_view>

#include "vtsp_plugin.h"

namespace vtsp::vdi {

enum class FieldKind : uint8_t {
  Unsigned,  // little-endian unsigned integer of 1, 2 or 4 bytes
  Signed,    // little-endian two's-complement integer of 1, 2 or 4 bytes
  Text,      // ANSI bytes, ended by a zero byte or by the field's end
  Bytes,     // width single-byte values (an indexed property returns one of them)
  Clock,     // 6 bytes: year - 2000, month, day, hour, minute, second
  Pointer,   // an 8-byte address of a buffer outside the record
  Reserved,  // bytes that no property returns; carried unchanged
  Date,      // no bytes of its own: a DATE property that combines fields of its record
             // (an object property of kObjectProperties, never a field of a layout)
};

// Field flags.
inline constexpr uint8_t kNoProperty = 0x01;  // no property returns the field (record header, private bytes)
inline constexpr uint8_t kReadOnly = 0x02;    // a property returns it, none changes it
inline constexpr uint8_t kSecret = 0x04;      // a secret (PIN, password): never printed, exported, traced or logged
inline constexpr uint8_t kWriteOnly = 0x08;   // a property changes it, none returns it (a password)

struct Field {
  const char* name;
  uint16_t offset;
  uint16_t width;
  FieldKind kind;
  uint8_t flags;
};

struct RecordLayout {
  const char* name;        // "BasicPlaybackSetting"
  const char* exportName;  // "VDI_BasicPlaybackSetting"; the module exports "VTSP_" + exportName
  const char* objectName;  // the object that returns the fields ("IVTSP" + objectName is its
                           // first interface), or nullptr when no object does
  bool writable;           // the object's properties have puts (setting records)
  uint32_t size;           // dwSize of the record
  const Field* fields;
  uint32_t fieldCount;
  // The dwSize a caller stores before a read when it is not the record's size (a
  // plug-in fills only the record's size whatever it says); 0: the size.
  uint32_t readSize = 0;

  constexpr const Field* begin() const { return fields; }
  constexpr const Field* end() const { return fields + fieldCount; }
};

template <size_t N>
constexpr RecordLayout MakeLayout(const char* name, const char* exportName, const char* objectName, bool writable,
                                  uint32_t size, const Field (&fields)[N]) {
  return RecordLayout{name, exportName, objectName, writable, size, fields, static_cast<uint32_t>(N)};
}

// The layout with a different dwSize on reads (RecordLayout::readSize).
constexpr RecordLayout WithReadSize(RecordLayout r, uint32_t readSize) {
  r.readSize = readSize;
  return r;
}

// ---- rows -------------------------------------------------------------------------

constexpr Field U8(const char* name, uint16_t offset, uint8_t flags = 0) {
  return Field{name, offset, 1, FieldKind::Unsigned, flags};
}
constexpr Field U16(const char* name, uint16_t offset, uint8_t flags = 0) {
  return Field{name, offset, 2, FieldKind::Unsigned, flags};
}
constexpr Field U32(const char* name, uint16_t offset, uint8_t flags = 0) {
  return Field{name, offset, 4, FieldKind::Unsigned, flags};
}
constexpr Field Text(const char* name, uint16_t offset, uint16_t width, uint8_t flags = 0) {
  return Field{name, offset, width, FieldKind::Text, flags};
}
constexpr Field Bytes(const char* name, uint16_t offset, uint16_t width, uint8_t flags = 0) {
  return Field{name, offset, width, FieldKind::Bytes, flags};
}
constexpr Field Reserved(const char* name, uint16_t offset, uint16_t width) {
  return Field{name, offset, width, FieldKind::Reserved, kNoProperty};
}
// Six clock bytes: year - 2000, month, day, hour, minute, second.
constexpr Field Clock(const char* name, uint16_t offset, uint8_t flags = 0) {
  return Field{name, offset, 6, FieldKind::Clock, flags};
}
// The 8-byte address of a buffer the caller owns, outside the record.
constexpr Field Pointer(const char* name, uint16_t offset) {
  return Field{name, offset, 8, FieldKind::Pointer, kNoProperty};
}
// The header every record starts with: dwSize (stored by the caller before every
// call) and dwVersion (filled by the plug-in; the Version property).
#define VTSP_VDI_HEADER_FIELDS                                                    \
  ::vtsp::vdi::Field{"dwSize", 0, 4, ::vtsp::vdi::FieldKind::Unsigned, ::vtsp::vdi::kNoProperty}, \
  ::vtsp::vdi::Field{"dwVersion", 4, 4, ::vtsp::vdi::FieldKind::Unsigned, ::vtsp::vdi::kReadOnly}

// The records of the indexed exports (table entries, scenes, alarm and timer
// setups) begin with dwSize alone: their fields start at offset 4.
#define VTSP_VDI_ENTRY_HEADER_FIELDS \
  ::vtsp::vdi::Field{"dwSize", 0, 4, ::vtsp::vdi::FieldKind::Unsigned, ::vtsp::vdi::kNoProperty}

constexpr bool IsEntryExport(std::string_view exportName) {
  if (exportName.substr(0, 5) == "VTSP_") exportName.remove_prefix(5);
#define VTSP_VDI_IS_ENTRY(unused, n) exportName == #n ||
  return VTSP_VDI_ENTRY16_EXPORTS(VTSP_VDI_IS_ENTRY, _) VTSP_VDI_ENTRY8_EXPORTS(VTSP_VDI_IS_ENTRY, _) false;
#undef VTSP_VDI_IS_ENTRY
}

// The record exports that carry a UTF-16 text instead of a record: a buffer of
// kVdiTextUnits units, zero-terminated (at most kVdiTextUnits - 1 characters).
inline constexpr uint32_t kVdiTextUnits = 264;
constexpr bool IsTextExport(std::string_view exportName) {
  if (exportName.substr(0, 5) == "VTSP_") exportName.remove_prefix(5);
  return exportName == "VDI_CommentInfo" || exportName == "VDI_FolderTableInfoRecord" ||
         exportName == "VDI_AuthorIDInfoRecord" || exportName == "VDI_WorktypeIDInfoRecord" ||
         exportName == "VDI_OptionItemIDInfoRecord" || exportName == "VDI_OptionItemNameTableInfoRecord" ||
         exportName == "VDI_GreetingMessageInfoRecord" || exportName == "VDI_AlarmPlaybackInfo_AlarmFolderPath" ||
         exportName == "VDI_JobDatabaseWorkTypeID" || exportName == "VDI_GeneralMenuInfo_AuthorID";
}

// ---- checks and look-ups ----------------------------------------------------------------

constexpr bool SameName(const char* a, std::string_view b) { return a != nullptr && std::string_view(a) == b; }

// Whether the record's header holds dwVersion after dwSize (most records, and the
// folder properties among the entry records), or dwSize alone (the other records of
// the indexed exports).
constexpr bool HasVersion(const RecordLayout& r) { return r.fieldCount > 1 && SameName(r.fields[1].name, "dwVersion"); }
// The bytes of a record's header: 8, or 4 without dwVersion.
constexpr uint32_t HeaderSize(const RecordLayout& r) { return HasVersion(r) ? 8u : 4u; }

constexpr bool IsWellFormed(const RecordLayout& r) {
  if (r.fieldCount < (HasVersion(r) ? 2u : 1u) || r.size < HeaderSize(r)) return false;
  if (!SameName(r.fields[0].name, "dwSize") || r.fields[0].offset != 0 || r.fields[0].width != 4) return false;
  if (HasVersion(r) && (r.fields[1].offset != 4 || r.fields[1].width != 4)) return false;
  if (!HasVersion(r) && !IsEntryExport(r.exportName)) return false;  // only entry records lack it
  uint32_t next = 0;
  for (uint32_t i = 0; i < r.fieldCount; ++i) {
    const Field& f = r.fields[i];
    if (f.name == nullptr || f.name[0] == '\0' || f.offset != next || f.width == 0) return false;
    switch (f.kind) {
      case FieldKind::Unsigned:
      case FieldKind::Signed:
        if (f.width != 1 && f.width != 2 && f.width != 4) return false;
        break;
      case FieldKind::Clock:
        if (f.width != 6) return false;
        break;
      case FieldKind::Pointer:
        if (f.width != 8) return false;
        break;
      case FieldKind::Date:
        return false;  // no record holds one
      default:
        break;
    }
    for (uint32_t j = 0; j < i; ++j)
      if (SameName(r.fields[j].name, f.name)) return false;
    next = f.offset + f.width;
  }
  return next == r.size;
}

#define VTSP_VDI_CHECK_LAYOUT(layout, bytes)                                           \
  static_assert(::vtsp::vdi::IsWellFormed(layout), #layout ": fields do not tile the record"); \
  static_assert((layout).size == (bytes), #layout ": record size")

// The position of the field of that name in r.fields, or -1.
constexpr int FieldIndex(const RecordLayout& r, std::string_view name) {
  for (uint32_t i = 0; i < r.fieldCount; ++i)
    if (SameName(r.fields[i].name, name)) return static_cast<int>(i);
  return -1;
}
// The field of that name, or nullptr.
constexpr const Field* FindField(const RecordLayout& r, std::string_view name) {
  const int i = FieldIndex(r, name);
  return i < 0 ? nullptr : &r.fields[i];
}

// The value a field holds when the recorder lacks the setting: 250 in a byte
// field, 64250 in a 16-bit field; 0 (no marker) for every other field.
constexpr uint32_t NotSupportedMarker(const Field& f) {
  if (f.kind != FieldKind::Unsigned && f.kind != FieldKind::Signed) return 0;
  return f.width == 1 ? VDI_NOT_SUPPORTED : f.width == 2 ? VDI_NOT_SUPPORTED_16 : 0;
}

constexpr bool IsInteger(const Field& f) { return f.kind == FieldKind::Unsigned || f.kind == FieldKind::Signed; }

// The largest value of an unsigned integer field.
constexpr uint32_t MaxValue(const Field& f) {
  return f.width >= 4 ? 0xFFFFFFFFu : (1u << (8 * f.width)) - 1u;
}

// An integer field of a record of at least f.offset + f.width bytes.
inline uint32_t ReadUnsigned(const void* record, const Field& f) {
  const uint8_t* p = static_cast<const uint8_t*>(record) + f.offset;
  uint32_t v = 0;
  for (unsigned i = 0; i < f.width && i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
inline int32_t ReadSigned(const void* record, const Field& f) {
  const uint32_t v = ReadUnsigned(record, f);
  if (f.width >= 4) return static_cast<int32_t>(v);
  const uint32_t sign = 1u << (8 * f.width - 1);
  return static_cast<int32_t>((v ^ sign) - sign);
}
// Stores the low f.width bytes of value.
inline void WriteUnsigned(void* record, const Field& f, uint32_t value) {
  uint8_t* p = static_cast<uint8_t*>(record) + f.offset;
  for (unsigned i = 0; i < f.width && i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A text field's bytes up to its first zero byte or its end (ANSI, as the recorder holds them).
inline std::string_view ReadText(const void* record, const Field& f) {
  const char* p = static_cast<const char*>(record) + f.offset;
  size_t n = 0;
  while (n < f.width && p[n] != '\0') ++n;
  return std::string_view(p, n);
}
// Stores ANSI text and zero-fills the rest of the field; false (and nothing
// stored) when the text does not fit. Text as long as the field is stored without
// a zero byte.
inline bool WriteText(void* record, const Field& f, std::string_view ansi) {
  if (ansi.size() > f.width) return false;
  char* p = static_cast<char*>(record) + f.offset;
  for (size_t i = 0; i < f.width; ++i) p[i] = i < ansi.size() ? ansi[i] : '\0';
  return true;
}

// ---- basic playback setting (CVTSPBasicPlaybackSetting) ------------------------------------

inline constexpr Field kBasicPlaybackSettingFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("Volume", 8),
    U8("PlaybackModeSetting", 9),
    U8("PlaybackModeLockSetting", 10),
    U8("SpeedModeSetting", 11),
    U8("SpeedModeLockSetting", 12),
    U8("SlowPlaybackSpeedSetting", 13),
    U8("SlowPlaybackSpeedLockSetting", 14),
    U8("FastPlaybackSpeedSetting", 15),
    U8("FastPlaybackSpeedLockSetting", 16),
    U16("BackSkipSetting", 17),
    U8("BackSkipIndexSetting", 19),
    U8("BackSkipLockSetting", 20),
    U16("ForwardSkipSetting", 21),
    U8("ForwardSkipIndexSetting", 23),
    U8("ForwardSkipLockSetting", 24),
    U8("CueReviewSoundSetting", 25),
    U8("CueReviewSoundLockSetting", 26),
    U8("CueReviewSpeedSetting", 27),
};
inline constexpr RecordLayout kBasicPlaybackSetting = MakeLayout(
    "BasicPlaybackSetting", "VDI_BasicPlaybackSetting", "BasicPlaybackSetting", true, 28, kBasicPlaybackSettingFields);
VTSP_VDI_CHECK_LAYOUT(kBasicPlaybackSetting, 28);

// ---- basic general, recording and display settings --------------------------------------
inline constexpr Field kBasicGeneralSettingFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    Clock("Clock", 8),
    U8("PriorityLevel", 14),
    Text("AuthorID", 15, 18),
    U8("USBModeSetting", 33),
    U8("USBModeLockSetting", 34),
    U8("ActiveMediaSetting", 35),
    U8("ActiveMediaLockSetting", 36),
    U8("BeepEnableSetting", 37),
    U8("BeepLockSetting", 38),
    U8("SleepModeSetting", 39),
    U8("SleepModeLockSetting", 40),
};
inline constexpr RecordLayout kBasicGeneralSetting = MakeLayout(
    "BasicGeneralSetting", "VDI_BasicGeneralSetting", "BasicGeneralSetting", true, 41, kBasicGeneralSettingFields);
VTSP_VDI_CHECK_LAYOUT(kBasicGeneralSetting, 41);

inline constexpr Field kBasicRecordingSettingFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("RecordingFormatSetting", 8),
    U8("RecordingFormatLockSetting", 9),
    U8("MicrophoneSensitivitySetting", 10),
    U8("MicrophoneSensitivityLockSetting", 11),
    U8("VCVAModeSetting", 12),
    U8("VCVAModeLockSetting", 13),
};
inline constexpr RecordLayout kBasicRecordingSetting =
    MakeLayout("BasicRecordingSetting", "VDI_BasicRecordingSetting", "BasicRecordingSetting", true, 14,
               kBasicRecordingSettingFields);
VTSP_VDI_CHECK_LAYOUT(kBasicRecordingSetting, 14);

inline constexpr Field kBasicDisplaySettingFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("BackLightSetting", 8),
    U8("BacklightLockSetting", 9),
    U8("LEDModeSetting", 10),
    U8("LEDModeLockSetting", 11),
    U8("ContrastSetting", 12),
    U8("ContrastLockSetting", 13),
    U8("DateFormatSetting", 14),
    U8("DateFormatLockSetting", 15),
    U8("TimeFormatSetting", 16),
    U8("TimeFormatLockSetting", 17),
    U8("LanguageSetting", 18),
    U8("LanguageLockSetting", 19),
    U8("LightingTimeSetting", 20),
    U8("LightingTimeLockSetting", 21),
    U8("DimLightTimeSetting", 22),
    U8("DimLightTimeLockSetting", 23),
    U8("BrightnessSetting", 24),
    U8("BrightnessLockSetting", 25),
};
inline constexpr RecordLayout kBasicDisplaySetting = MakeLayout(
    "BasicDisplaySetting", "VDI_BasicDisplaySetting", "BasicDisplaySetting", true, 26, kBasicDisplaySettingFields);
VTSP_VDI_CHECK_LAYOUT(kBasicDisplaySetting, 26);

// ---- advanced general, advanced display, security and dictation settings ---------------
// The splash message is not in the record: the record carries the address of a
// buffer of SplashMessageSize + 1 bytes that the caller owns; the plug-in fills it
// on a read and reads it on a write.
inline constexpr Field kAdvancedGeneralSettingFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U16("BeepEventTypeSetting", 8),
    U8("BeepEventTypeLockSetting", 10),
    U8("SlideSwitchGuideSetting", 11),
    U8("SlideSwitchGuideLockSetting", 12),
    U8("EnableRemovableMediaSetting", 13),
    U8("EnableRemovableMediaLockSetting", 14),
    U8("PermissionLockSetting", 15),
    Reserved("Reserved16", 16, 1),
    U8("FileDeletePermissionSetting", 17),
    U8("MenuSetPermissionSetting", 18),
    U8("RewButtonPermissionSetting", 19),
    U8("SplashMessageSetting", 20),
    U8("SplashMessageLockSetting", 21),
    U8("SplashMessageSize", 22, kReadOnly),
    Pointer("SplashMessage", 23),
};
inline constexpr RecordLayout kAdvancedGeneralSetting =
    MakeLayout("AdvancedGeneralSetting", "VDI_AdvancedGeneralSetting", "AdvancedGeneralSetting", true, 31,
               kAdvancedGeneralSettingFields);
VTSP_VDI_CHECK_LAYOUT(kAdvancedGeneralSetting, 31);

inline constexpr Field kAdvancedDisplaySettingFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("UpperAreaSetting", 8),
    U8("UpperAreaLockSetting", 9),
    U8("LowerAreaSetting", 10),
    U8("LowerAreaLockSetting", 11),
    U8("MiddleAreaSetting", 12),
    U8("MiddleAreaLockSetting", 13),
};
inline constexpr RecordLayout kAdvancedDisplaySetting =
    MakeLayout("AdvancedDisplaySetting", "VDI_AdvancedDisplaySetting", "AdvancedDisplaySetting", true, 14,
               kAdvancedDisplaySettingFields);
VTSP_VDI_CHECK_LAYOUT(kAdvancedDisplaySetting, 14);

// The PIN bytes are no property: only ChangePINCode writes them, nothing prints them.
inline constexpr Field kSecuritySettingFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("PINCodeLockSetting", 8),
    Field{"PINCode", 9, 6, FieldKind::Bytes, kNoProperty | kSecret},
    U8("AuthenticationLockSetting", 15),
    U8("SupportPINAuthentication", 16),
    U8("PINAuthenticationTiming", 17),
    U8("PINAuthenticationPermissionCount", 18),
    U8("EnableUINUnlock", 19),
};
inline constexpr RecordLayout kSecuritySetting =
    MakeLayout("SecuritySetting", "VDI_SecuritySetting", "SecuritySetting", true, 20, kSecuritySettingFields);
VTSP_VDI_CHECK_LAYOUT(kSecuritySetting, 20);

inline constexpr Field kDictationSettingFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("DSSModeSetting", 8),
    U8("DSSModeLockSetting", 9),
    U8("RecordingModeSetting", 10),
    U8("RecordingModeLockSetting", 11),
    U8("DownloadFileSetting", 12),
    U8("DownloadFileLockSetting", 13),
    Reserved("Reserved14", 14, 2),
};
inline constexpr RecordLayout kDictationSetting =
    MakeLayout("DictationSetting", "VDI_DictationSetting", "DictationSetting", true, 16, kDictationSettingFields);
VTSP_VDI_CHECK_LAYOUT(kDictationSetting, 16);

// ---- menu and playback-mode information ---------------------------------------------------
// The general menu's author ID is not in its record: it travels as UTF-16 text
// through VDI_GeneralMenuInfo_AuthorID.
inline constexpr Field kGeneralMenuInfoFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("BeepSetting", 8),
    U8("LEDSetting", 9),
    U8("BackLightSetting", 10),
    U8("BacklightBrightness", 11),
    U8("LcdContrastSettting", 12),
    U8("LcdDispLanguage", 13),
    U8("DateDispMode", 14),
    U8("TimeDispMode", 15),
    U8("Volume", 16),
    Clock("ClockData", 17),
    U8("UsbClassSetting", 23),
    U8("AutoDownloadEnable", 24),
    U8("UsbChargeEnable", 25),
    U8("PowerSaveTimerSetting", 26),
    U8("ExternalMic", 27),
    U8("IntroPlay", 28),
    U8("ActiveMediaSetting", 29),
    U16("AuthorIDSize", 30, kReadOnly),
};
inline constexpr RecordLayout kGeneralMenuInfo =
    MakeLayout("GeneralMenuInfo", "VDI_GeneralMenuInfo", "GeneralMenuInfo", true, 32, kGeneralMenuInfoFields);
VTSP_VDI_CHECK_LAYOUT(kGeneralMenuInfo, 32);

inline constexpr Field kVoicePlaybackInfoFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U16("PlayMode", 8),
    U8("PlaySpeedMode", 10),
    U8("SlowPlayMode", 11),
    U8("FastPlayMode", 12),
    U16("BackSkipInterval", 13),
    U8("RewMode", 15),
    U16("ForwardSkipInterval", 16),
    U8("MaxSkipInterval", 18, kReadOnly),
    U8("SkipIntervalMode", 19),
    U8("NoiseCancelMode", 20),
    U8("VoiceFilter", 21),
};
inline constexpr RecordLayout kVoicePlaybackInfo = MakeLayout(
    "VoicePlaybackInfo", "VDI_VoicePlaybackInfo", "VoicePlaybackInfo", true, 22, kVoicePlaybackInfoFields);
VTSP_VDI_CHECK_LAYOUT(kVoicePlaybackInfo, 22);

inline constexpr Field kVoiceRecordInfoFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("RecMode", 8),
    U8("RecSensitivity", 9),
    U8("VcvaMode", 10),
    U8("WindFilter", 11),
    U8("DvmSetting", 12),
    U8("RecordingLevel", 13),
    U8("StandbyMonitor", 14),
    U8("RecordOver2Gbyte", 15),
    Reserved("Reserved16", 16, 6),
};
inline constexpr RecordLayout kVoiceRecordInfo =
    MakeLayout("VoiceRecordInfo", "VDI_VoiceRecordInfo", "VoiceRecordInfo", true, 22, kVoiceRecordInfoFields);
VTSP_VDI_CHECK_LAYOUT(kVoiceRecordInfo, 22);

inline constexpr Field kVoiceDisplayInfoFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("DispModePlay", 8),
    U8("DispModeRec", 9),
    Reserved("Reserved10", 10, 12),
};
inline constexpr RecordLayout kVoiceDisplayInfo =
    MakeLayout("VoiceDisplayInfo", "VDI_VoiceDisplayInfo", "VoiceDispInfo", true, 22, kVoiceDisplayInfoFields);
VTSP_VDI_CHECK_LAYOUT(kVoiceDisplayInfo, 22);

inline constexpr Field kVoiceGuideInfoFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("VoiceGuidanceEnable", 8),
    U8("VoiceGuidancePlayMode", 9),
    U8("VoiceGuidSlowPlaySpeed", 10),
    U8("VoiceGuidFastPlaySpeed", 11),
    U8("VoiceGuidVolumeLevel", 12),
};
inline constexpr RecordLayout kVoiceGuideInfo =
    MakeLayout("VoiceGuideInfo", "VDI_VoiceGuideInfo", "VoiceGuidanceInfo", true, 13, kVoiceGuideInfoFields);
VTSP_VDI_CHECK_LAYOUT(kVoiceGuideInfo, 13);

inline constexpr Field kMusicPlayBackInfoFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U16("PlayMode", 8),
    U8("RandomMode", 10),
    U8("EqualizerMode", 11),
    Bytes("EqualizerSetting", 12, 5),
    Bytes("WowParameter", 17, 3),
    U8("EuphonySetting", 20),
};
inline constexpr RecordLayout kMusicPlayBackInfo = MakeLayout(
    "MusicPlayBackInfo", "VDI_MusicPlayBackInfo", "MusicPlaybackInfo", true, 21, kMusicPlayBackInfoFields);
VTSP_VDI_CHECK_LAYOUT(kMusicPlayBackInfo, 21);

inline constexpr Field kMusicDisplayInfoFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("DispModePlay", 8),
};
inline constexpr RecordLayout kMusicDisplayInfo =
    MakeLayout("MusicDisplayInfo", "VDI_MusicDisplayInfo", "MusicDispPlayInfo", true, 9, kMusicDisplayInfoFields);
VTSP_VDI_CHECK_LAYOUT(kMusicDisplayInfo, 9);

// ---- foot pedal and function customization ------------------------------------------------
inline constexpr Field kFootPedalSettingFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("FootPedalModeSetting", 8),
    U8("FootPedalModeLockSetting", 9),
    U8("OperationTypeSetting", 10),
    U8("FunctionAtFF", 11),
    U8("FunctionAtLISTEN", 12),
    U8("FunctionAtREW", 13),
    U8("FunctionAtTOP", 14),
};
inline constexpr RecordLayout kFootPedalSetting = MakeLayout(
    "FootPedalSetting", "VDI_FootPedalSetting", "FootPedalSetting", true, 15, kFootPedalSettingFields);
VTSP_VDI_CHECK_LAYOUT(kFootPedalSetting, 15);

inline constexpr Field kFootPedalFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("FootPedalMode", 8),
    U8("FootPedalFF", 9),
    U8("FootPedalLISTEN", 10),
    U8("FootPedalREW", 11),
};
inline constexpr RecordLayout kFootPedal =
    MakeLayout("FootPedal", "VDI_FootPedal", "FootPedalOperation", true, 12, kFootPedalFields);
VTSP_VDI_CHECK_LAYOUT(kFootPedal, 12);

// LCD_DisplayItem precedes LCD_Language here; the interface has them the other way round.
inline constexpr Field kFuncCustomInfoFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("MaxVoiceFolders", 8),
    U8("Greeting_message", 9),
    U8("PowerOnAuthorID", 10),
    U8("PowerSaveTime", 11),
    U8("PowerSave_LCD", 12),
    U8("AlarmSpec", 13),
    U8("LCD_DisplayItem", 14),
    U8("LCD_Language", 15),
    U8("PriorityDisp", 16),
    U8("CueRevSpeedUpTime", 17),
    U8("CreateFileLock", 18),
    U8("CreateFilePlayLock", 19),
    U8("REC_Button_Func", 20),
    U8("NEW_Button_Func", 21),
};
inline constexpr RecordLayout kFuncCustomInfo =
    MakeLayout("FuncCustomInfo", "VDI_FuncCustomInfo", "FunctionCustomizeInfo", true, 22, kFuncCustomInfoFields);
VTSP_VDI_CHECK_LAYOUT(kFuncCustomInfo, 22);

// ---- worktype, author-profile and folder-property lists -----------------------------------
// A list-setting record, then one entry record per slot through the entry export
// (entry numbers from 0). The entry records of the two lists carry no version.

inline constexpr Field kWorkListSettingFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("Prompt", 8),
    U8("PromptLock", 9),
    U16("NumOfMaxWorktypeList", 10, kReadOnly),
    U16("NumOfWorktypeListEntry", 12),
    U16("ActiveWorktypeList", 14),  // stored one higher than the property
    U8("WorktypeLockSetting", 16),
    Reserved("Reserved17", 17, 2),
};
inline constexpr RecordLayout kWorkListSetting =
    MakeLayout("WorkListSetting", "VDI_WorkListSetting", "WorktypeList", true, 19, kWorkListSettingFields);
VTSP_VDI_CHECK_LAYOUT(kWorkListSetting, 19);

// Option item k of a worktype: 48 bytes from offset 23 + 48k. The fields of item 0
// are named with the digit 0, those of item k with k; an indexed property takes
// item 0's field and adds 48k.
inline constexpr uint16_t kOptionItemStride = 48;
inline constexpr uint16_t kOptionItemCount = 10;
#define VTSP_VDI_OPTION_ITEM(k)                                                              \
  Reserved("OptionItemReserved" #k, 23 + 48 * (k), 4),                                      \
      Text("OptionItemLabelName" #k, 27 + 48 * (k), 18),                                   \
      U8("OptionItemInput" #k, 45 + 48 * (k)), U8("OptionItemInputButtonDefault" #k, 46 + 48 * (k)), \
      U8("OptionItemBarcordeStartDigits" #k, 47 + 48 * (k)),                                \
      U8("OptionItemBarcordeStopDigits" #k, 48 + 48 * (k)), Text("OptionItemDefault" #k, 49 + 48 * (k), 22)
inline constexpr Field kWorktypeListEntryFields[] = {
    VTSP_VDI_ENTRY_HEADER_FIELDS,
    Text("WorkTypeName", 4, 18),
    U8("BarcodeOption", 22),
    VTSP_VDI_OPTION_ITEM(0),
    VTSP_VDI_OPTION_ITEM(1),
    VTSP_VDI_OPTION_ITEM(2),
    VTSP_VDI_OPTION_ITEM(3),
    VTSP_VDI_OPTION_ITEM(4),
    VTSP_VDI_OPTION_ITEM(5),
    VTSP_VDI_OPTION_ITEM(6),
    VTSP_VDI_OPTION_ITEM(7),
    VTSP_VDI_OPTION_ITEM(8),
    VTSP_VDI_OPTION_ITEM(9),
};
#undef VTSP_VDI_OPTION_ITEM
inline constexpr RecordLayout kWorktypeListEntry =
    MakeLayout("WorktypeListEntry", "VDI_WorktypeListEntry", nullptr, true, 503, kWorktypeListEntryFields);
VTSP_VDI_CHECK_LAYOUT(kWorktypeListEntry, 503);

inline constexpr Field kAuthorProfileListSettingFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("PromptSetting", 8),
    U8("PromptLockSetting", 9),
    U16("NumOfMaxAuthorProfileList", 10, kReadOnly),
    U16("NumOfAuthorProfileListEntry", 12),
    U16("ActiveAuthorProfileListEntry", 14),  // stored one higher than the property
    U8("AuthorProfileLockSetting", 16),
    Reserved("Reserved17", 17, 2),
};
inline constexpr RecordLayout kAuthorProfileListSetting =
    MakeLayout("AuthorProfileListSetting", "VDI_AuthorProfileListSetting", "AuthorProfileList", true, 19,
               kAuthorProfileListSettingFields);
VTSP_VDI_CHECK_LAYOUT(kAuthorProfileListSetting, 19);

inline constexpr Field kAuthorProfileEntryFields[] = {
    VTSP_VDI_ENTRY_HEADER_FIELDS,
    Text("AuthorID", 4, 18),  // upper case
    U8("PriorityLevel", 22),
};
inline constexpr RecordLayout kAuthorProfileEntry =
    MakeLayout("AuthorProfileEntry", "VDI_AuthorProfileEntry", nullptr, true, 23, kAuthorProfileEntryFields);
VTSP_VDI_CHECK_LAYOUT(kAuthorProfileEntry, 23);

// One record per voice folder (NumOfMaxVoiceFolder of the recorder-core record);
// there is no list-setting record. The password is written, never returned.
inline constexpr Field kFolderPropertyFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("FolderProperty", 8),
    U8("FolderPropertyLockSetting", 9),
    Text("FolderName", 10, 18),
    U8("AssignedWorkType", 28),
    U8("DeleteLockFlg", 29),
    U8("EncryptionFlg", 30),
    U8("EncryptionFormat", 31),
    Field{"EncryptionPassward", 32, 18, FieldKind::Text, kWriteOnly | kSecret},
};
inline constexpr RecordLayout kFolderProperty =
    MakeLayout("FolderProperty", "VDI_FolderProperty", nullptr, true, 50, kFolderPropertyFields);
VTSP_VDI_CHECK_LAYOUT(kFolderProperty, 50);

// ---- function buttons and customizable buttons --------------------------------------------

inline constexpr Field kFunctionButtonSettingFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("SlideButtonTypeSetting", 8),
    U8("SlideButtonTypeLockSetting", 9),
    U8("RecButtonModeSetting", 10),
    U8("RecButtonModeLockSetting", 11),
    U8("NumOfFunctionButton", 12, kReadOnly),
    U8("FunctionButtonListLockSetting", 13),
};
inline constexpr RecordLayout kFunctionButtonSetting =
    MakeLayout("FunctionButtonSetting", "VDI_FunctionButtonSetting", "FunctionButtonSetting", true, 14,
               kFunctionButtonSettingFields);
VTSP_VDI_CHECK_LAYOUT(kFunctionButtonSetting, 14);

inline constexpr Field kFunctionButtonEntryFields[] = {
    VTSP_VDI_ENTRY_HEADER_FIELDS,
    U8("ButtonID", 4),
    U8("FunctionAtNewMode", 5),
    U8("FunctionAtStopMode", 6),
    U8("FunctionAtRecMode", 7),
    U8("FunctionAtPlayMode", 8),
};
inline constexpr RecordLayout kFunctionButtonEntry =
    MakeLayout("FunctionButtonEntry", "VDI_FunctionButtonEntry", nullptr, true, 9, kFunctionButtonEntryFields);
VTSP_VDI_CHECK_LAYOUT(kFunctionButtonEntry, 9);

inline constexpr Field kCustomButtonInfoFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("NumOfCustomizeEnableButton", 8, kReadOnly),
    Reserved("Reserved9", 9, 1),
};
inline constexpr RecordLayout kCustomButtonInfo =
    MakeLayout("CustomButtonInfo", "VDI_CustomButtonInfo", "CustomizeButtonInfo", true, 10, kCustomButtonInfoFields);
VTSP_VDI_CHECK_LAYOUT(kCustomButtonInfo, 10);

// Read with dwSize 20 (twice the record) and written with 10; a plug-in fills 10 bytes.
inline constexpr Field kCustomButtonInfoRecordFields[] = {
    VTSP_VDI_ENTRY_HEADER_FIELDS,
    U16("ButtonID", 4),
    U8("ShortPush", 6),
    U8("ContinuousPush", 7),
    U8("UsbMode1", 8),
    U8("UsbMode2", 9),
};
inline constexpr RecordLayout kCustomButtonInfoRecord = WithReadSize(
    MakeLayout("CustomButtonInfoRecord", "VDI_CustomButtonInfoRecord", nullptr, true, 10, kCustomButtonInfoRecordFields),
    20);
VTSP_VDI_CHECK_LAYOUT(kCustomButtonInfoRecord, 10);
// ---- playback and recording scenes ------------------------------------------------------------
// The table record gives the number of scenes and the selected one; each scene is
// an entry record, read and written by its scene number (from 1).
inline constexpr Field kPlaybackSceneSettingFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("NumOfPlaybackSceneUserSetting", 8, kReadOnly),
    U8("PlaybackSceneSetting", 9),
};
inline constexpr RecordLayout kPlaybackSceneSetting =
    MakeLayout("PlaybackSceneSetting", "VDI_PlaybackSceneSetting", "PlaybackSceneSetting", true, 10,
               kPlaybackSceneSettingFields);
VTSP_VDI_CHECK_LAYOUT(kPlaybackSceneSetting, 10);

inline constexpr Field kPlaybackSceneSettingRecordFields[] = {
    VTSP_VDI_ENTRY_HEADER_FIELDS,
    U8("PlaybackSceneNo", 4, kReadOnly),
    U16("PlayMode", 5),
    U8("PlaySpeedMode", 7),
    U8("SlowPlayMode", 8),
    U8("FastPlayMode", 9),
    U8("RandomMode", 10),
    U16("BackSkipInterval", 11),
    U8("RewMode", 13),
    U16("ForwardSkipInterval", 14),
    U8("MaxSkipInterval", 16, kReadOnly),
    U8("SkipIntervalMode", 17),
    U8("NoiseCancelMode", 18),
    U8("VoiceFilter", 19),
    U8("EuphonySetting", 20),
};
inline constexpr RecordLayout kPlaybackSceneSettingRecord =
    MakeLayout("PlaybackSceneSettingRecord", "VDI_PlaybackSceneSettingRecord", nullptr, true, 21,
               kPlaybackSceneSettingRecordFields);
VTSP_VDI_CHECK_LAYOUT(kPlaybackSceneSettingRecord, 21);

inline constexpr Field kRecordingSceneSettingFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("NumOfRecordingSceneSetting", 8, kReadOnly),
    U8("RecordingSceneSetting", 9),
};
inline constexpr RecordLayout kRecordingSceneSetting =
    MakeLayout("RecordingSceneSetting", "VDI_RecordingSceneSetting", "RecordingSceneSetting", true, 10,
               kRecordingSceneSettingFields);
VTSP_VDI_CHECK_LAYOUT(kRecordingSceneSetting, 10);

// RecordingSceneType 0 is a user scene, the only kind a client may change.
inline constexpr Field kRecordingSceneSettingRecordFields[] = {
    VTSP_VDI_ENTRY_HEADER_FIELDS,
    U8("RecordingSceneType", 4, kReadOnly),
    U8("UserSettingNo", 5, kReadOnly),
    U8("RecMode", 6),
    U8("RecSensitivity", 7),
    U8("VcvaMode", 8),
    U8("WindFilter", 9),
    U8("DvmSetting", 10),
    U8("RecordingLevel", 11),
    U8("StandbyMonitor", 12),
};
inline constexpr RecordLayout kRecordingSceneSettingRecord =
    MakeLayout("RecordingSceneSettingRecord", "VDI_RecordingSceneSettingRecord", nullptr, true, 13,
               kRecordingSceneSettingRecordFields);
VTSP_VDI_CHECK_LAYOUT(kRecordingSceneSettingRecord, 13);

// ---- alarm playback and timer recording ---------------------------------------------------------
// The table record gives the number of setups (which no client changes); each
// setup is an entry record, read and written by its setup number (from 0). The
// date and time bytes are no properties of their own: AlarmSetupDate,
// RecordStartTime and RecordStopTime combine them. The alarm's folder path is not
// in the record: it travels as UTF-16 text through VDI_AlarmPlaybackInfo_AlarmFolderPath.
inline constexpr Field kAlarmPlaybackInfoFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U16("NumOfMaxAlarmSetup", 8, kReadOnly),
    Reserved("Reserved10", 10, 2),
};
inline constexpr RecordLayout kAlarmPlaybackInfo = MakeLayout(
    "AlarmPlaybackInfo", "VDI_AlarmPlaybackInfo", "AlarmPlaybackInfo", true, 12, kAlarmPlaybackInfoFields);
VTSP_VDI_CHECK_LAYOUT(kAlarmPlaybackInfo, 12);

// Bytes 6 and 7 together 0xFAFA: the recorder has no alarm date; bytes 8 and 9: no alarm time.
inline constexpr Field kAlarmPlaybackInfoRecordFields[] = {
    VTSP_VDI_ENTRY_HEADER_FIELDS,
    U8("AlarmEnable", 4),
    U8("AlarmSchedule", 5),
    U8("AlarmDay", 6, kNoProperty),
    U8("AlarmMonth", 7, kNoProperty),
    U8("AlarmMinute", 8, kNoProperty),
    U8("AlarmHour", 9, kNoProperty),
    U8("AlarmVolume", 10),
    U8("AlarmKindOfSound", 11),
    U16("AlarmPlayFolderNo", 12),
    Reserved("Reserved14", 14, 2),
    Text("AlarmPlayFileName", 16, 10),
    Text("AlarmPlayFileExtension", 26, 5),
    U8("AlarmPlayMedia", 31),
    Reserved("Reserved32", 32, 4),
    U16("AlarmPlayFolderPathLength", 36, kReadOnly),
};
inline constexpr RecordLayout kAlarmPlaybackInfoRecord = MakeLayout(
    "AlarmPlaybackInfoRecord", "VDI_AlarmPlaybackInfoRecord", nullptr, true, 38, kAlarmPlaybackInfoRecordFields);
VTSP_VDI_CHECK_LAYOUT(kAlarmPlaybackInfoRecord, 38);

inline constexpr Field kTimerRecordInfoFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U16("NumOfMaxTimerRecSetup", 8, kReadOnly),
    Reserved("Reserved10", 10, 2),
};
inline constexpr RecordLayout kTimerRecordInfo = MakeLayout(
    "TimerRecordInfo", "VDI_TimerRecordInfo", "TimerRecordingInfo", true, 12, kTimerRecordInfoFields);
VTSP_VDI_CHECK_LAYOUT(kTimerRecordInfo, 12);

inline constexpr Field kTimerRecordInfoRecordFields[] = {
    VTSP_VDI_ENTRY_HEADER_FIELDS,
    U8("TimerEnable", 4),
    U8("TimerSchedule", 5),
    U8("StartDay", 6, kNoProperty),
    U8("StartMonth", 7, kNoProperty),
    U8("StartMinute", 8, kNoProperty),
    U8("StartHour", 9, kNoProperty),
    U8("StopMinute", 10, kNoProperty),
    U8("StopHour", 11, kNoProperty),
    U8("RecordMode", 12),
    U8("RecordSensitivity", 13),
    U16("TimerRecFolderNo", 14),
    U8("TimerRecMedia", 16),
};
inline constexpr RecordLayout kTimerRecordInfoRecord = MakeLayout(
    "TimerRecordInfoRecord", "VDI_TimerRecordInfoRecord", nullptr, true, 17, kTimerRecordInfoRecordFields);
VTSP_VDI_CHECK_LAYOUT(kTimerRecordInfoRecord, 17);

// ---- capability records (read-only objects) -------------------------------------------------

inline constexpr Field kRecordCoreInfoFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U16("Country", 8),
    U16("NumOfMaxFile", 10),
    U16("NumOfMaxVoiceFolder", 12),
    U16("NumOfMaxMusicFolder", 14),
    U16("NumOfMaxPodcastFolder", 16),
    U16("NumOfMaxDaisyFolder", 18),
    U8("MusicFuncInf", 20),
    U8("NumOfSupportMusicFolderTree", 21),
    U8("NumOfSupportPodcastFolderTree", 22),
    U8("NumOfSupportDaisyFolderTree", 23),
    Text("ModelName", 24, 10),
    Text("SerialNumber", 34, 11),
    U8("DealerOptionInf", 45),
    U16("VenderID", 46),
    U16("ProductIDMain", 48),
    U16("ProductIDSub", 50),
    U16("USBClassInf", 52),
    U16("NumOfMaxFmFolder", 54),
    U16("EncoderFormat", 56),
    U16("VoiceFolderForamt", 58),
    U16("MusicFolderFormat", 60),
    U32("EncoderFormatEx", 62),
    U32("VoiceFolderFormatEx", 66),
    U32("MusicFolderFormatEx", 70),
    U16("ImageFormat", 74),
    U16("OptionInf", 76),
    U8("EndianInf", 78),
    U8("MaxLCDContrast", 79),
    U8("MaxVolume", 80),
    U8("ExternalMicInf", 81),
    U16("PowerSaveTimerSetting", 82),
    U16("LanguageInf", 84),
    U16("PodCastInf", 86),
    U8("ButtonType", 88),
    U8("SaveButton", 89),
    U16("SupportSliderType", 90),
    U16("SupportDSSMode", 92),
    U16("SupportUSBMode", 94),
    U16("SupportMediaChange", 96),
    U16("SupportBeepEvent", 98),
    U8("SupportDownloadFileType", 100),
    U8("SupportPINPermissionTiming", 101),
    U8("NumOfMaxPINPermission", 102),
    U8("SupportBeepMode", 103),
    Reserved("Reserved104", 104, 7),
    U8("SupportFolderInfoFile", 111),
    U8("IndexMarkExtendedHeader", 112),
    U8("SupportBacklightSetting", 113),
    U32("DaisyFolderAlgorithm", 114),
    U16("NumOfMaxDaisyBookmark", 118),
    U8("SupportVoiceDetection", 120),
    U8("RecorderType", 121),
};
inline constexpr RecordLayout kRecordCoreInfo =
    MakeLayout("RecordCoreInfo", "VDI_RecordCoreInfo", "RecorderCoreInfo", false, 122, kRecordCoreInfoFields);
VTSP_VDI_CHECK_LAYOUT(kRecordCoreInfo, 122);

inline constexpr Field kPlaybackSupportInfoFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U16("VoicePlayMode", 8),
    U16("MusicPlayMode", 10),
    U8("PlaySpeed", 12),
    U8("MinPlaySpeed", 13),
    U8("MaxPlaySpeed", 14),
    U8("SupportPlaySpeedTable", 15),
    U16("BackSkipSetting", 16),
    U16("ForwardSkipSetting", 18),
    U16("EqualizerMode", 20),
    U8("MaxEqualizer", 22),
    U8("WowTechnology", 23),
    U16("AlaramScheduleSetting", 24),
    U8("AlarmPattern", 26),
    U8("AlarmSound", 27),
    Bytes("PlayOptionArbiterInfo", 28, 8),
    Reserved("Reserved36", 36, 2),
    U8("SupportEuphonyMode", 38),
    U8("NumOfSupportPlayScene", 39),
    U8("SupportAlarmFolder", 40),
    U16("AlarmSubFolderPathLength", 41),
};
inline constexpr RecordLayout kPlaybackSupportInfo = MakeLayout(
    "PlaybackSupportInfo", "VDI_PlaybackSupportInfo", "PlaybackSupportInfo", false, 43, kPlaybackSupportInfoFields);
VTSP_VDI_CHECK_LAYOUT(kPlaybackSupportInfo, 43);

inline constexpr Field kRecordSupportInfoFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U32("RecMode", 8),
    U8("RecSensitivityMode", 12),
    U8("SupportRecMode", 13),
    U16("RecTimerSetting", 14),
    U8("SupportDvmMode", 16),
    U8("SupportRecScenePreset", 17),
    U8("SupportRecSceneUserSetting", 18),
};
inline constexpr RecordLayout kRecordSupportInfo =
    MakeLayout("RecordSupportInfo", "VDI_RecordSupportInfo", "RecordSupportInfo", false, 19, kRecordSupportInfoFields);
VTSP_VDI_CHECK_LAYOUT(kRecordSupportInfo, 19);

inline constexpr Field kDisplaySupportInfoFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U16("VoiceModePlay", 8),
    U16("VoiceModeRec", 10),
    U16("MusicModePlay", 12),
};
inline constexpr RecordLayout kDisplaySupportInfo = MakeLayout(
    "DisplaySupportInfo", "VDI_DisplaySupportInfo", "DisplaySupportInfo", false, 14, kDisplaySupportInfoFields);
VTSP_VDI_CHECK_LAYOUT(kDisplaySupportInfo, 14);

inline constexpr Field kRecorderVoiceGuidanceInfoFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U16("VoiceGuidLanguage", 8),
    U16("NumOfVoiceGuidanceFile", 10),
    U8("SupportPlaySpeed", 12),
    U8("SupportVolumeLevel", 13),
    U16("VoiceGuidanceFileFormat", 14),
};
inline constexpr RecordLayout kRecorderVoiceGuidanceInfo =
    MakeLayout("RecorderVoiceGuidanceInfo", "VDI_RecorderVoiceGuidanceInfo", "RecordVoiceGuidance", false, 16,
               kRecorderVoiceGuidanceInfoFields);
VTSP_VDI_CHECK_LAYOUT(kRecorderVoiceGuidanceInfo, 16);

inline constexpr Field kRecorderFolderStructureFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    Text("SystemFolderPath", 8, 66),
    Text("VTGuideFolderPath", 74, 66),
    Text("RecorderFolderPath", 140, 66),
    Text("VoiceFolderPath", 206, 66),
    Text("MusicFolderPath", 272, 66),
    Text("PodcastFolderPath", 338, 66),
    Text("VoiceFolderLabelFilePath", 404, 66),
    U8("VoiceFolderNumberingFormat", 470),
    Text("VoiceFolderNameFormat", 471, 18),
    Text("DaisyFolderPath", 489, 66),
    Text("FmFolderPath", 555, 66),
};
inline constexpr RecordLayout kRecorderFolderStructure =
    MakeLayout("RecorderFolderStructure", "VDI_RecorderFolderStructure", "RecorderFolderStructure", false, 621,
               kRecorderFolderStructureFields);
VTSP_VDI_CHECK_LAYOUT(kRecorderFolderStructure, 621);

inline constexpr Field kRecorderIconDataInfoFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U16("IconDataSize", 8),
};
inline constexpr RecordLayout kRecorderIconDataInfo = MakeLayout(
    "RecorderIconDataInfo", "VDI_RecorderIconDataInfo", "RecordIconData", false, 10, kRecorderIconDataInfoFields);
VTSP_VDI_CHECK_LAYOUT(kRecorderIconDataInfo, 10);

// ---- ID and text tables (the entries travel one text at a time: IsTextExport) ---------
// The table record of the comment, folder-name, author-ID, worktype-ID, option-item-ID
// and greeting tables: the number of entry slots, the longest text (bytes of the
// ANSI form) and the entries in use (0xFAFA: the recorder lacks the count).
#define VTSP_VDI_TABLE_FIELDS(slots, size, count) \
  VTSP_VDI_HEADER_FIELDS, ::vtsp::vdi::U16(slots, 8, ::vtsp::vdi::kReadOnly), \
      ::vtsp::vdi::U16(size, 10, ::vtsp::vdi::kReadOnly), ::vtsp::vdi::U16(count, 12)

inline constexpr Field kCommentTableInfoFields[] = {
    VTSP_VDI_TABLE_FIELDS("NumOfMaxCommentList", "CommentSize", "NumOfCommentEntry")};
inline constexpr RecordLayout kCommentTableInfo =
    MakeLayout("CommentTableInfo", "VDI_CommentTableInfo", "CommentTableInfo", true, 14, kCommentTableInfoFields);
VTSP_VDI_CHECK_LAYOUT(kCommentTableInfo, 14);

inline constexpr Field kFolderTableInfoFields[] = {
    VTSP_VDI_TABLE_FIELDS("NumOfMaxFolderNameTemplate", "FolderNameSize", "NumOfFolderTemplateEntry")};
inline constexpr RecordLayout kFolderTableInfo =
    MakeLayout("FolderTableInfo", "VDI_FolderTableInfo", "FolderTableInfo", true, 14, kFolderTableInfoFields);
VTSP_VDI_CHECK_LAYOUT(kFolderTableInfo, 14);

inline constexpr Field kAuthorIDTableInfoFields[] = {
    VTSP_VDI_TABLE_FIELDS("NumOfMaxAuthorID", "AuthorIDSize", "NumOfAuthorEntry")};
inline constexpr RecordLayout kAuthorIDTableInfo =
    MakeLayout("AuthorIDTableInfo", "VDI_AuthorIDTableInfo", "AuthorIDTable", true, 14, kAuthorIDTableInfoFields);
VTSP_VDI_CHECK_LAYOUT(kAuthorIDTableInfo, 14);

inline constexpr Field kWorktypeIDTableInfoFields[] = {
    VTSP_VDI_TABLE_FIELDS("NumOfMaxWorktypeID", "WorkTypeIDSize", "NumOfWorktypeIDEntry")};
inline constexpr RecordLayout kWorktypeIDTableInfo = MakeLayout("WorktypeIDTableInfo", "VDI_WorktypeIDTableInfo",
                                                                "WorktypeIDTable", true, 14, kWorktypeIDTableInfoFields);
VTSP_VDI_CHECK_LAYOUT(kWorktypeIDTableInfo, 14);

inline constexpr Field kOptionItemIDTableInfoFields[] = {
    VTSP_VDI_TABLE_FIELDS("NumOfMaxOptionItemID", "OptionItemIDSize", "NumOfOptionItemEntry")};
inline constexpr RecordLayout kOptionItemIDTableInfo =
    MakeLayout("OptionItemIDTableInfo", "VDI_OptionItemIDTableInfo", "OptionItemIDTable", true, 14,
               kOptionItemIDTableInfoFields);
VTSP_VDI_CHECK_LAYOUT(kOptionItemIDTableInfo, 14);

inline constexpr Field kGreetingMessageTableInfoFields[] = {
    VTSP_VDI_TABLE_FIELDS("MaxCount", "GreetingMessageSize", "RegisteredCount")};
inline constexpr RecordLayout kGreetingMessageTableInfo =
    MakeLayout("GreetingMessageTableInfo", "VDI_GreetingMessageTableInfo", "GreetingMessageTable", true, 14,
               kGreetingMessageTableInfoFields);
VTSP_VDI_CHECK_LAYOUT(kGreetingMessageTableInfo, 14);

inline constexpr Field kOptionItemNameTableInfoFields[] = {
    VTSP_VDI_TABLE_FIELDS("MaxCount", "OptionItemNameSize", "RegisteredCount"),
    U8("OptionID_Input", 14),
    U32("OptionItemID_Registration", 15),
};
inline constexpr RecordLayout kOptionItemNameTableInfo =
    MakeLayout("OptionItemNameTableInfo", "VDI_OptionItemNameTableInfo", "OptionItemNameTable", true, 19,
               kOptionItemNameTableInfoFields);
VTSP_VDI_CHECK_LAYOUT(kOptionItemNameTableInfo, 19);

// The job-database defaults; the author and worktype numbers are stored one higher
// than the properties give them. The default worktype ID travels on its own
// (VDI_JobDatabaseWorkTypeID, at most WorkTypeIDSize characters).
inline constexpr Field kJobDatabaseInfoFields[] = {
    VTSP_VDI_HEADER_FIELDS,
    U8("PriorityLevel", 8),
    U8("AuthorIDNumber", 9),
    U8("WorkTypeIDNumber", 10),
    U8("WorkTypeIDSize", 11, kReadOnly),
};
inline constexpr RecordLayout kJobDatabaseInfo =
    MakeLayout("JobDatabaseInfo", "VDI_JobDatabaseInfo", "JobDatabaseInfo", true, 12, kJobDatabaseInfoFields);
VTSP_VDI_CHECK_LAYOUT(kJobDatabaseInfo, 12);

// ---- every layout -----------------------------------------------------------------------

inline constexpr const RecordLayout* kRecordLayouts[] = {
    &kRecordCoreInfo,
    &kDisplaySupportInfo,
    &kPlaybackSupportInfo,
    &kRecordSupportInfo,
    &kRecorderVoiceGuidanceInfo,
    &kRecorderIconDataInfo,
    &kRecorderFolderStructure,
    &kBasicPlaybackSetting,
    &kBasicGeneralSetting,
    &kBasicRecordingSetting,
    &kBasicDisplaySetting,
    &kAdvancedGeneralSetting,
    &kAdvancedDisplaySetting,
    &kSecuritySetting,
    &kDictationSetting,
    &kGeneralMenuInfo,
    &kVoicePlaybackInfo,
    &kVoiceRecordInfo,
    &kVoiceDisplayInfo,
    &kVoiceGuideInfo,
    &kMusicPlayBackInfo,
    &kMusicDisplayInfo,
    &kWorkListSetting,
    &kWorktypeListEntry,
    &kAuthorProfileListSetting,
    &kAuthorProfileEntry,
    &kFolderProperty,
    &kFunctionButtonSetting,
    &kFunctionButtonEntry,
    &kCustomButtonInfo,
    &kCustomButtonInfoRecord,
    &kFootPedalSetting,
    &kFootPedal,
    &kFuncCustomInfo,
    &kPlaybackSceneSetting,
    &kPlaybackSceneSettingRecord,
    &kRecordingSceneSetting,
    &kRecordingSceneSettingRecord,
    &kAlarmPlaybackInfo,
    &kAlarmPlaybackInfoRecord,
    &kTimerRecordInfo,
    &kTimerRecordInfoRecord,
    &kCommentTableInfo,
    &kFolderTableInfo,
    &kAuthorIDTableInfo,
    &kWorktypeIDTableInfo,
    &kOptionItemIDTableInfo,
    &kGreetingMessageTableInfo,
    &kOptionItemNameTableInfo,
    &kJobDatabaseInfo,
};

// ---- entries ------------------------------------------------------------------------------

// Fields of an entry record repeated under a second index (the ten option items of
// a worktype): `count` groups of `stride` bytes from `offset`. The fields of group 0
// end in the digit 0 and their property is the name without it; the property of
// group g reads group 0's field moved by g * stride.
struct EntryGroup {
  const char* name = nullptr;  // what the command line calls one group ("OptionItem"); null: no groups
  uint16_t offset = 0;
  uint16_t count = 0;
  uint16_t stride = 0;
};

// A record that heads a table of entries, each reached through an indexed property
// of the same object (EntryNo from firstEntry): a text entry (textProperty), or a
// record entry whose fields are indexed properties of their own names (entryLayout,
// a table of the same shape as the layouts above). The command line shows and sets
// entries through these rows.
struct EntryList {
  const RecordLayout* header;  // the record whose slotsField gives the number of entries
  const char* slotsField;     // the field of the header holding the number of entries
  uint32_t firstEntry;        // the entry number of the first entry (0; scenes 1)
  const char* textProperty;   // text entries: the indexed property; null for record entries
  const RecordLayout* entryLayout;  // record entries: their fields
  EntryGroup group{};         // fields under a second index, if any
  // An object with no record of its own ("IVTSP" + objectName its first interface):
  // the header is another object's record that only counts the entries (the
  // folder properties and the recorder-core record). Null: the header's own object.
  const char* objectName = nullptr;
};

inline constexpr EntryList kEntryLists[] = {
    {&kCommentTableInfo, "NumOfMaxCommentList", 0, "CommentList", nullptr},
    {&kFolderTableInfo, "NumOfMaxFolderNameTemplate", 0, "FolderTemplate", nullptr},
    {&kAuthorIDTableInfo, "NumOfMaxAuthorID", 0, "authorId", nullptr},
    {&kWorktypeIDTableInfo, "NumOfMaxWorktypeID", 0, "worktypeId", nullptr},
    {&kOptionItemIDTableInfo, "NumOfMaxOptionItemID", 0, "OptionItemID", nullptr},
    {&kGreetingMessageTableInfo, "MaxCount", 0, "GreetingMessage", nullptr},
    {&kOptionItemNameTableInfo, "MaxCount", 0, "OptionItemName", nullptr},
    {&kWorkListSetting, "NumOfMaxWorktypeList", 0, nullptr, &kWorktypeListEntry,
     {"OptionItem", 23, kOptionItemCount, kOptionItemStride}},
    {&kAuthorProfileListSetting, "NumOfMaxAuthorProfileList", 0, nullptr, &kAuthorProfileEntry},
    {&kRecordCoreInfo, "NumOfMaxVoiceFolder", 0, nullptr, &kFolderProperty, {}, "FolderPropertyList"},
    {&kFunctionButtonSetting, "NumOfFunctionButton", 0, nullptr, &kFunctionButtonEntry},
    {&kCustomButtonInfo, "NumOfCustomizeEnableButton", 0, nullptr, &kCustomButtonInfoRecord},
    {&kPlaybackSceneSetting, "NumOfPlaybackSceneUserSetting", 1, nullptr, &kPlaybackSceneSettingRecord},
    {&kRecordingSceneSetting, "NumOfRecordingSceneSetting", 1, nullptr, &kRecordingSceneSettingRecord},
    {&kAlarmPlaybackInfo, "NumOfMaxAlarmSetup", 0, nullptr, &kAlarmPlaybackInfoRecord},
    {&kTimerRecordInfo, "NumOfMaxTimerRecSetup", 0, nullptr, &kTimerRecordInfoRecord},
};

// The entry list a record heads as its own object's, or nullptr.
constexpr const EntryList* FindEntryList(const RecordLayout& header) {
  for (const EntryList& e : kEntryLists)
    if (e.header == &header && e.objectName == nullptr) return &e;
  return nullptr;
}

// Whether a field of an entry record is one of its group's (any group).
constexpr bool IsGroupField(const EntryList& e, const Field& f) {
  return e.group.name != nullptr && f.offset >= e.group.offset &&
         f.offset < e.group.offset + static_cast<uint32_t>(e.group.count) * e.group.stride;
}
// Whether it is a field of group 0, the one a grouped property is named by.
constexpr bool IsFirstGroupField(const EntryList& e, const Field& f) {
  return IsGroupField(e, f) && f.offset < e.group.offset + e.group.stride;
}

// Every field of a group repeats in each later group at its stride, with the same
// width and kind, named with the group's number; group 0's names end in 0.
constexpr bool GroupsRepeat(const EntryList& e) {
  if (e.group.name == nullptr) return true;
  if (e.entryLayout == nullptr || e.group.count == 0 || e.group.count > 10 || e.group.stride == 0) return false;
  for (const Field& f : *e.entryLayout) {
    if (!IsFirstGroupField(e, f)) continue;
    const std::string_view name(f.name);
    if (name.empty() || name.back() != '0') return false;
    for (uint16_t g = 1; g < e.group.count; ++g) {
      const Field* other = nullptr;
      for (const Field& o : *e.entryLayout)
        if (o.offset == f.offset + g * e.group.stride) other = &o;
      if (other == nullptr || other->width != f.width || other->kind != f.kind) return false;
      const std::string_view repeated(other->name);
      if (repeated.size() != name.size() || repeated.substr(0, repeated.size() - 1) != name.substr(0, name.size() - 1) ||
          repeated.back() != static_cast<char>('0' + g))
        return false;
    }
  }
  return true;
}
constexpr bool AllGroupsRepeat() {
  for (const EntryList& e : kEntryLists)
    if (!GroupsRepeat(e)) return false;
  return true;
}
static_assert(AllGroupsRepeat(), "a group of entry fields does not repeat at its stride");

// ---- properties beyond the records' fields --------------------------------------------------

// A property of an object that no field of its records holds as it is: a text that
// travels on an export of its own (the job database's default worktype ID, an alarm's
// folder path), a DATE that combines an entry's day, month, hour and minute bytes
// (FieldKind::Date), a number the object works out (the folders there are). The
// Field gives the name, kind (Unsigned, Text or Date), width (Text: the largest
// buffer) and flags; its offset means nothing. perEntry: an indexed property of
// every entry of the object's entry list (the entry number first).
struct ObjectProperty {
  const char* objectName;
  bool perEntry;
  Field property;
};

constexpr Field DateProperty(const char* name, uint8_t flags = 0) { return Field{name, 0, 8, FieldKind::Date, flags}; }

inline constexpr ObjectProperty kObjectProperties[] = {
    {"JobDatabaseInfo", false, Text("worktypeId", 0, kVdiTextUnits)},
    {"FolderPropertyList", false, U32("Version", 0, kReadOnly)},
    {"FolderPropertyList", false, U16("NumOfEntry", 0, kReadOnly)},
    {"AlarmPlaybackInfo", true, DateProperty("AlarmSetupDate")},
    // Written at once by its put, never staged with the others: read-only here.
    {"AlarmPlaybackInfo", true, Text("AlarmPlayFolderPath", 0, kVdiTextUnits, kReadOnly)},
    {"TimerRecordingInfo", true, DateProperty("RecordStartTime")},
    {"TimerRecordingInfo", true, DateProperty("RecordStopTime")},
};

// The layout whose name, export name ("VDI_BasicPlaybackSetting", with or without
// the "VTSP_" prefix) or object name is that; nullptr when none is.
constexpr const RecordLayout* FindLayout(std::string_view name) {
  if (name.substr(0, 5) == "VTSP_") name.remove_prefix(5);
  for (const RecordLayout* r : kRecordLayouts)
    if (SameName(r->name, name) || SameName(r->exportName, name) || SameName(r->objectName, name)) return r;
  return nullptr;
}

constexpr bool AllLayoutsDistinct() {
  constexpr size_t n = sizeof kRecordLayouts / sizeof kRecordLayouts[0];
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < i; ++j)
      if (std::string_view(kRecordLayouts[i]->exportName) == kRecordLayouts[j]->exportName ||
          std::string_view(kRecordLayouts[i]->name) == kRecordLayouts[j]->name)
        return false;
  return true;
}
static_assert(AllLayoutsDistinct(), "a record is listed twice");

// Every object property belongs to an object (a layout's, or an entry list's of its
// own), one with entries where it is an entry's.
constexpr bool ObjectPropertiesPlaced() {
  for (const ObjectProperty& p : kObjectProperties) {
    bool object = false, entries = false;
    for (const RecordLayout* r : kRecordLayouts)
      if (SameName(r->objectName, p.objectName)) {
        object = true;
        entries = FindEntryList(*r) != nullptr;
      }
    for (const EntryList& e : kEntryLists)
      if (SameName(e.objectName, p.objectName)) {
        object = true;
        entries = true;
      }
    if (!object || (p.perEntry && !entries)) return false;
    if (p.property.kind != FieldKind::Unsigned && p.property.kind != FieldKind::Text &&
        p.property.kind != FieldKind::Date)
      return false;
  }
  return true;
}
static_assert(ObjectPropertiesPlaced(), "an object property names no object (or no object with entries)");

}  // namespace vtsp::vdi

#endif /* VTSP_VDI_RECORDS_H */
