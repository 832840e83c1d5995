// DSS dictation files: the header fields, read and written in place, and new files
// made from PCM audio. The layout is written down in DSS-LAYOUT.md beside this file.
//
// Usage:
//
//   #include "standins/vtcfasv/dss/dss_file.h"
//   namespace dss = vtcf::dss;
//
//   dss::Header h;                                   // reading
//   std::string why;
//   VTCF_RESULT r = dss::ReadHeaderFile(path, &h, &why); // 0, or a VTCF_E_ code + why
//   h.author, h.jobNumber, h.recordStart, h.indexMarks, dss::Capacity(h, ...)
//
//   h.jobNumber = 42;                                // editing: validate, then write
//   r = dss::WriteHeaderFile(path, h, &why);          // atomic: old or new header, never a mix
//
//   dss::Header fields = dss::NewHeader();           // creating (with the audio module)
//   fields.author = "ALICE";
//   r = dss::CreateFromTone(out, 3.0, fields, /*failIfExists*/ true, &why);
//   r = dss::CreateFromWav(out, wavPath, fields, true, &why);
//   // Without the audio module (the Windows build has none) these return
//   // VTCF_E_NOT_SUPPORTED and why says so; dss::CanCreate() tells beforehand.
//
//   dss::ForEachFrame(bytes, size, h, fn)             // the audio frames, for a decoder
//
// Parse/Serialize work on bytes only (no file system): the fuzz target and tests
// call them directly. Every function returns VTCF_S_OK (0) or a negative code:
//   VTCF_E_DSS_TRUNCATED    the file ends inside its header
//   VTCF_E_DSS_BAD_MAGIC    not a DSS file
//   VTCF_E_DSS_UNSUPPORTED  a DSS version, codec or header extension this library
//                           cannot read (refused, never guessed at)
//   VTCF_E_DSS_BAD_DATA     a header field that holds no valid value
//   VTCF_E_DSS_CAPACITY     a list or text longer than its room in the header
//   VTCF_E_INVALIDARG       a value outside its field's range
//   VTCF_E_NOT_SUPPORTED    the field is one of our extension's and the file has none,
//                           or (creation) the build has no encoder
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "storage/include/vtcfasv.h"

// Result codes of the DSS work (HRESULTs of the Win32 facility, like the others).
#define VTCF_E_DSS_TRUNCATED ((VTCF_RESULT)0x80070026u)   /* ERROR_HANDLE_EOF */
#define VTCF_E_DSS_BAD_MAGIC ((VTCF_RESULT)0x8007000Bu)   /* ERROR_BAD_FORMAT */
#define VTCF_E_DSS_UNSUPPORTED ((VTCF_RESULT)0x8007065Eu) /* ERROR_UNSUPPORTED_TYPE */
#define VTCF_E_DSS_BAD_DATA ((VTCF_RESULT)0x8007000Du)    /* ERROR_INVALID_DATA */
#define VTCF_E_DSS_CAPACITY ((VTCF_RESULT)0x8000000Bu)    /* E_BOUNDS */
#define VTCF_E_NOT_FOUND ((VTCF_RESULT)0x80070490u)       /* ERROR_NOT_FOUND */

namespace vtcf::dss {

constexpr size_t kBlockSize = 512;
constexpr uint8_t kCodecDssSp = 0;
constexpr uint8_t kCodecG7231 = 2;
// What our writer makes: version 3 (three header blocks) with our extension block.
constexpr uint8_t kWriterVersion = 3;

// Room in the header (bytes of ANSI text, entries of lists).
constexpr size_t kAuthorBytes = 16;
constexpr size_t kTypistBytes = 16;
constexpr size_t kWorkTypeBytes = 16;
constexpr size_t kNotesBytes = 100;
constexpr size_t kIndexMarkCapacity = 16;
constexpr size_t kVerbalCommentCapacity = 8;
constexpr size_t kOptionItemCapacity = 8;
constexpr size_t kOptionNameChars = 16;
constexpr size_t kOptionIdChars = 20;

using DateTime = VTCF_DSS_DATETIME;
using VerbalComment = VTCF_VERBAL_COMMENT_RANGE;

struct OptionItem {
  std::string name;  // at most kOptionNameChars bytes
  std::string id;    // at most kOptionIdChars bytes
  bool operator==(const OptionItem&) const = default;
};

// Every field of a header. Times are in milliseconds from the start of the
// recording. The fields under "extension" exist only in files with our extension
// block (`extended`); in other DSS files they read as zero or empty and cannot be set.
struct Header {
  uint8_t version = kWriterVersion;  // 2 or 3: the header is version * 512 bytes
  uint8_t codec = kCodecG7231;
  std::string author;
  DateTime recordStart{};
  DateTime recordEnd{};
  bool recordStartValid = true;  // false: the file's field holds no date
  bool recordEndValid = true;
  uint32_t lengthMs = 0;
  uint8_t priorityLevel = 0;
  std::string notes;

  bool extended = true;
  std::string typist;
  std::string workType;
  uint32_t jobNumber = 0;
  uint32_t licenseId = 0;
  uint32_t playbackPosition = 0;
  uint16_t objectWord = 0;
  uint16_t processWord = 0;
  uint16_t statusWord = 0;
  uint8_t attributeFlag = 0;
  uint8_t dssStatus = 0;
  uint8_t priorityStatus = 0;
  uint8_t encryptStatus = 0;
  std::vector<uint32_t> indexMarks;              // ascending
  std::vector<VerbalComment> verbalComments;     // ascending by start
  std::vector<OptionItem> optionItems;

  size_t HeaderSize() const { return size_t{version} * kBlockSize; }
};

// A header for a new file: our version and extension, the current local time as
// start and end, everything else empty.
Header NewHeader();

enum class List { IndexMarks, VerbalComments, OptionItems };
// The capacity of a list in this file (0 without our extension).
uint32_t Capacity(const Header& h, List list);

// Quality as DssGetQuality reports it and the detail record for the codec.
uint32_t Quality(const Header& h);
VTCF_QUALITY_DETAIL QualityDetail(const Header& h);

// Checks every field against its room and range (what Serialize requires).
VTCF_RESULT Validate(const Header& h, std::string* why = nullptr);

// Reads the header from the first `size` bytes of a file.
VTCF_RESULT Parse(const uint8_t* data, size_t size, Header* out, std::string* why = nullptr);
// Writes the header's fields over `block` (h.HeaderSize() bytes, the file's current
// header or zeros); bytes of fields this library does not know stay as they are.
VTCF_RESULT Serialize(const Header& h, uint8_t* block, std::string* why = nullptr);

// "YYMMDDhhmmss" <-> DateTime (years 2000 to 2099).
bool ParseDate(const char text[12], DateTime* out);
bool FormatDate(const DateTime& d, char text[12]);
bool IsValidDate(const DateTime& d);

// The audio frames after the header: fn(frame bytes, frame size) for each one, in
// order, joined across the blocks; stops at the first byte 0xFF or the end of the
// data. G.723.1 only (VTCF_E_DSS_UNSUPPORTED for DSS SP). *frames: how many.
VTCF_RESULT ForEachFrame(const uint8_t* data, size_t size, const Header& h,
                         const std::function<void(const uint8_t*, size_t)>& fn, size_t* frames = nullptr);

// Files. Paths are the library's checked paths (standins/vtcfasv/paths.h).
VTCF_RESULT ReadHeaderFile(const std::filesystem::path& path, Header* out, std::string* why = nullptr);
// Replaces the file's header with `h` (validated first): the new file is written
// beside it and renamed over it once on the disk, so a crash leaves the old file
// or the new one. The audio after the header is carried over unchanged.
VTCF_RESULT WriteHeaderFile(const std::filesystem::path& path, const Header& h, std::string* why = nullptr);

// Creation from audio (G.723.1 at 8000 Hz through the audio module's encoder,
// loaded on first use: see audio_codec.h). The header's length and (when
// `h.recordEnd` is zero) end time are set from the audio.
bool CanCreate();
VTCF_RESULT CreateFromPcm(const std::filesystem::path& out, const int16_t* samples, size_t frames,
                          uint32_t sampleRate, uint32_t channels, const Header& h, bool failIfExists,
                          std::string* why = nullptr);
// A 16-bit PCM WAV file (any rate, mono or stereo).
VTCF_RESULT CreateFromWav(const std::filesystem::path& out, const std::filesystem::path& wav, const Header& h,
                          bool failIfExists, std::string* why = nullptr);
// A spoken-band test signal of `seconds` (a few tones that change every second).
VTCF_RESULT CreateFromTone(const std::filesystem::path& out, double seconds, const Header& h, bool failIfExists,
                           std::string* why = nullptr);

// A password handed to the library: kept in memory only, wiped when replaced or
// destroyed; it has no accessor that formats or logs it.
class Secret {
 public:
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { Clear(); }
  void Set(const VTCF_WCHAR* text, size_t length);
  void Clear();
  bool Empty() const { return m_text.empty(); }
  // Compares without leaving the text anywhere else.
  bool Equals(const VTCF_WCHAR* text, size_t length) const;

 private:
  std::vector<VTCF_WCHAR> m_text;
};

}  // namespace vtcf::dss
