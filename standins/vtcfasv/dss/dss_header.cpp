// The DSS header as bytes: Parse, Serialize, Validate (DSS-LAYOUT.md has the offsets).
#include <algorithm>
#include <array>
#include <ctime>

#include "standins/vtcfasv/dss/dss_file.h"

namespace vtcf::dss {
namespace {

// Offsets (DSS-LAYOUT.md).
constexpr size_t kMagic = 0;
// Offsets count from the start of the file. The fields up to the notes end at 0x31e + 100 = 0x382,
// inside the first two blocks, so version 2 and version 3 headers both hold them.
constexpr size_t kAuthor = 0x0c;
// Twelve digits without a NUL: 0x26 + 12 is 0x32, where the end time follows directly.
constexpr size_t kRecordStart = 0x26;
constexpr size_t kRecordEnd = 0x32;
// The length a second time, as six digits hhmmss. Serialize writes it, while Parse takes the
// length from kLengthMs alone.
constexpr size_t kLengthText = 0x3e;
constexpr size_t kLengthMs = 0x200;
constexpr size_t kCodec = 0x2a4;
constexpr size_t kPriority = 0x319;
constexpr size_t kNotes = 0x31e;

// The third header block, which begins at 1024, just where a version 2 header ends. Only version 3
// files can have it.
constexpr size_t kExt = 0x400;
constexpr char kExtSignature[4] = {'V', 'T', 'X', '1'};
constexpr uint16_t kExtRevision = 1;
constexpr size_t kExtRevisionAt = kExt + 4;
constexpr size_t kTypist = kExt + 8;
constexpr size_t kWorkType = kExt + 24;
constexpr size_t kJobNumber = kExt + 40;
constexpr size_t kLicense = kExt + 44;
constexpr size_t kPlayback = kExt + 48;
constexpr size_t kObjectWord = kExt + 52;
constexpr size_t kProcessWord = kExt + 54;
constexpr size_t kStatusWord = kExt + 56;
constexpr size_t kAttribute = kExt + 58;
constexpr size_t kDssStatus = kExt + 59;
constexpr size_t kPriorityStatus = kExt + 60;
constexpr size_t kEncrypt = kExt + 61;
// One byte for each list's count; the lists themselves have fixed places, so a short list leaves
// unused room behind it.
constexpr size_t kMarkCount = kExt + 62;
constexpr size_t kCommentCount = kExt + 63;
constexpr size_t kItemCount = kExt + 64;
// From here the places follow from the capacities: marks at 1096, comments at 1096 + 4 * 16 =
// 1160, items at 1160 + 8 * 8 = 1224. Changing a capacity moves the lists after it and so breaks
// the format of existing files.
constexpr size_t kMarks = kExt + 72;
constexpr size_t kComments = kMarks + 4 * kIndexMarkCapacity;
constexpr size_t kItems = kComments + 8 * kVerbalCommentCapacity;
// A name of 16 bytes and an ID of 20, each with its NUL: 17 + 21.
constexpr size_t kItemSize = 38;
// 1224 + 38 * 8 = 1528, within the 1536 bytes of a version 3 header.
static_assert(kItems + kItemSize * kOptionItemCapacity <= 3 * kBlockSize, "extension fits block 2");
static_assert(sizeof(VTCF_OPTION_ITEM) == kItemSize);

// Numbers are stored low byte first and put together byte by byte, so neither the machine's byte
// order nor alignment matters: 34 12 reads as 0x1234.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before the shift, since a top byte of 0x80 or more shifted as an int would
// reach the sign bit.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Fixed text fields: up to the first NUL, trailing spaces dropped (files of other
// writers pad with spaces).
std::string GetText(const uint8_t* p, size_t room) {
  // A field filled to its last byte has no NUL, so the room bounds the search. "AL" followed by
  // spaces reads as "AL", and a field of spaces only reads as empty.
  size_t n = 0;
  while (n < room && p[n] != 0) ++n;
  while (n > 0 && p[n - 1] == ' ') --n;
  return std::string(reinterpret_cast<const char*>(p), n);
}
// Clears the whole field first, so no rest of a longer old text stays behind the new one. A text
// as long as the room gets no NUL; callers that need one pass a room one byte larger.
void PutText(uint8_t* p, size_t room, const std::string& text) {
  std::memset(p, 0, room);
  std::memcpy(p, text.data(), std::min(room, text.size()));
}

// Sets the reason and answers false for the bool checks; Refuse below does the same for functions
// that return a result code.
bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

VTCF_RESULT Refuse(std::string* why, VTCF_RESULT r, const std::string& text) {
  if (why) *why = text;
  return r;
}

// Lengths are counted in bytes. A NUL inside is refused because GetText would end the text there
// on the next read.
bool TextFits(const std::string& text, size_t room, const char* field, std::string* why) {
  if (text.size() > room)
    return Fail(why, std::string(field) + " is " + std::to_string(text.size()) + " bytes; its room is " +
                         std::to_string(room));
  if (text.find('\0') != std::string::npos) return Fail(why, std::string(field) + " holds a NUL byte");
  return true;
}

// Needs a month from 1 to 12, as it indexes the table with month - 1.
int DaysIn(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool IsValidDate(const DateTime& d) {
  // The month is checked before DaysIn is called, and the short-circuit keeps a bad month away
  // from its table.
  return d.year >= 2000 && d.year <= 2099 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= DaysIn(d.year, d.month) && d.hour < 24 && d.minute < 60 && d.second < 60;
}

// Reads exactly 12 characters and needs no NUL. "240229101500" becomes 2024-02-29 10:15:00, while
// "230229101500" is refused because 2023 has no such day. On failure *out stays untouched.
bool ParseDate(const char text[12], DateTime* out) {
  int v[6];
  for (int i = 0; i < 6; ++i) {
    const char a = text[2 * i], b = text[2 * i + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    v[i] = (a - '0') * 10 + (b - '0');
  }
  DateTime d{static_cast<uint16_t>(2000 + v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2]),
             static_cast<uint16_t>(v[3]), static_cast<uint16_t>(v[4]), static_cast<uint16_t>(v[5])};
  if (!IsValidDate(d)) return false;
  *out = d;
  return true;
}

// Writes exactly 12 digits and no NUL; an invalid date leaves the text as it was.
bool FormatDate(const DateTime& d, char text[12]) {
  if (!IsValidDate(d)) return false;
  const int v[6] = {d.year - 2000, d.month, d.day, d.hour, d.minute, d.second};
  for (int i = 0; i < 6; ++i) {
    text[2 * i] = static_cast<char>('0' + v[i] / 10);
    text[2 * i + 1] = static_cast<char>('0' + v[i] % 10);
  }
  return true;
}

Header NewHeader() {
  Header h;
  const time_t now = time(nullptr);
  struct tm tm {};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  // struct tm counts years from 1900 and months from 0. A leap second can give 60, which
  // IsValidDate would refuse, so seconds are held at 59.
  h.recordStart = {static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint16_t>(tm.tm_mon + 1),
                   static_cast<uint16_t>(tm.tm_mday),        static_cast<uint16_t>(tm.tm_hour),
                   static_cast<uint16_t>(tm.tm_min),         static_cast<uint16_t>(std::min(tm.tm_sec, 59))};
  h.recordEnd = h.recordStart;
  return h;
}

uint32_t Capacity(const Header& h, List list) {
  if (!h.extended) return 0;
  switch (list) {
    case List::IndexMarks: return kIndexMarkCapacity;
    case List::VerbalComments: return kVerbalCommentCapacity;
    case List::OptionItems: return kOptionItemCapacity;
  }
  return 0;
}

uint32_t Quality(const Header& h) { return h.codec == kCodecG7231 ? 1u : 0u; }

// The figures are fixed for each codec, not read from the file.
VTCF_QUALITY_DETAIL QualityDetail(const Header& h) {
  VTCF_QUALITY_DETAIL q{};
  q.quality = Quality(h);
  q.channels = 1;
  q.bitsPerSample = 16;
  if (h.codec == kCodecG7231) {
    q.samplesPerSecond = 8000;
    q.bitsPerSecond = 6300;
  } else {
    q.samplesPerSecond = 12000;
    q.bitsPerSecond = 13700;
  }
  return q;
}

// Stops at the first rule broken and reports that one. Parse and Serialize both call it, so a rule
// tightened here also makes existing files that break it unreadable.
VTCF_RESULT Validate(const Header& h, std::string* why) {
  if (h.version != 2 && h.version != 3)
    return Refuse(why, VTCF_E_DSS_UNSUPPORTED, "DSS version " + std::to_string(h.version) + " (2 and 3 are known)");
  if (h.codec != kCodecDssSp && h.codec != kCodecG7231)
    return Refuse(why, VTCF_E_DSS_UNSUPPORTED, "codec " + std::to_string(h.codec) + " (0 DSS SP and 2 G.723.1 are known)");
  if (!TextFits(h.author, kAuthorBytes, "author ID", why) || !TextFits(h.notes, kNotesBytes, "notes", why))
    return VTCF_E_DSS_CAPACITY;
  // A time whose flag says "no date" is not checked, so a file with an unreadable date can still
  // be loaded and written back.
  if ((h.recordStartValid && !IsValidDate(h.recordStart)) || (h.recordEndValid && !IsValidDate(h.recordEnd)))
    return Refuse(why, VTCF_E_INVALIDARG, "a recording time outside 2000-01-01 to 2099-12-31 or no calendar date");
  // The limit comes from the two hour digits of the text field. 99:59:59 is 359999 s, so 359999999
  // ms still passes and 360000000 does not.
  if (h.lengthMs / 1000 > 99u * 3600 + 59 * 60 + 59)
    return Refuse(why, VTCF_E_INVALIDARG, "a recording length above 99:59:59");
  // Without the extension block these fields have no place in the file. A value in any of them is
  // refused, as it would otherwise be lost without notice on writing.
  if (!h.extended) {
    const bool bare = h.typist.empty() && h.workType.empty() && h.jobNumber == 0 && h.licenseId == 0 &&
                      h.playbackPosition == 0 && h.objectWord == 0 && h.processWord == 0 && h.statusWord == 0 &&
                      h.attributeFlag == 0 && h.dssStatus == 0 && h.priorityStatus == 0 && h.encryptStatus == 0 &&
                      h.indexMarks.empty() && h.verbalComments.empty() && h.optionItems.empty();
    if (!bare)
      return Refuse(why, VTCF_E_NOT_SUPPORTED,
                    "the file has no room for this field (a DSS file without the extension block of this library)");
    return VTCF_S_OK;
  }
  if (h.version < 3) return Refuse(why, VTCF_E_DSS_UNSUPPORTED, "the extension block needs a version 3 header");
  if (!TextFits(h.typist, kTypistBytes, "typist ID", why) || !TextFits(h.workType, kWorkTypeBytes, "work type ID", why))
    return VTCF_E_DSS_CAPACITY;
  if (h.indexMarks.size() > kIndexMarkCapacity)
    return Refuse(why, VTCF_E_DSS_CAPACITY,
                  std::to_string(h.indexMarks.size()) + " index marks; the file holds " +
                      std::to_string(kIndexMarkCapacity));
  if (h.verbalComments.size() > kVerbalCommentCapacity)
    return Refuse(why, VTCF_E_DSS_CAPACITY,
                  std::to_string(h.verbalComments.size()) + " verbal comments; the file holds " +
                      std::to_string(kVerbalCommentCapacity));
  if (h.optionItems.size() > kOptionItemCapacity)
    return Refuse(why, VTCF_E_DSS_CAPACITY,
                  std::to_string(h.optionItems.size()) + " option items; the file holds " +
                      std::to_string(kOptionItemCapacity));
  // is_sorted lets equal neighbours pass, so the second test is needed for strict order: 100, 100,
  // 200 is sorted but refused.
  if (!std::is_sorted(h.indexMarks.begin(), h.indexMarks.end()) ||
      std::adjacent_find(h.indexMarks.begin(), h.indexMarks.end()) != h.indexMarks.end())
    return Refuse(why, VTCF_E_INVALIDARG, "index marks must be distinct and ascending");
  // Comments may share a start, overlap or have no length; only an end before its start or a
  // falling start is refused.
  for (size_t i = 0; i < h.verbalComments.size(); ++i) {
    if (h.verbalComments[i].start > h.verbalComments[i].end)
      return Refuse(why, VTCF_E_INVALIDARG, "a verbal comment ends before it starts");
    if (i > 0 && h.verbalComments[i - 1].start > h.verbalComments[i].start)
      return Refuse(why, VTCF_E_INVALIDARG, "verbal comments must be ascending by start");
  }
  for (const OptionItem& item : h.optionItems)
    if (!TextFits(item.name, kOptionNameChars, "option item name", why) ||
        !TextFits(item.id, kOptionIdChars, "option item ID", why))
      return VTCF_E_DSS_CAPACITY;
  return VTCF_S_OK;
}

VTCF_RESULT Parse(const uint8_t* data, size_t size, Header* out, std::string* why) {
  // One version byte and the three letters, the least needed to tell what the file is.
  if (size < 4) return Refuse(why, VTCF_E_DSS_TRUNCATED, "the file ends before its first four bytes");
  if (std::memcmp(data + kMagic + 1, "dss", 3) != 0) {
    if (std::memcmp(data + kMagic + 1, "ds2", 3) == 0)
      return Refuse(why, VTCF_E_DSS_UNSUPPORTED, "a DS2 file (DSS Pro), which this library cannot read");
    return Refuse(why, VTCF_E_DSS_BAD_MAGIC, "no DSS file: it does not begin with a version byte and \"dss\"");
  }
  // Filled locally and moved to *out only at the end, so a refused file leaves the caller's header
  // unchanged.
  Header h;
  h.version = data[kMagic];
  // Must come before HeaderSize is used, which multiplies this byte by 512.
  if (h.version != 2 && h.version != 3)
    return Refuse(why, VTCF_E_DSS_UNSUPPORTED,
                  "DSS version " + std::to_string(h.version) + ", which this library cannot read (it reads 2 and 3)");
  // Version 2 needs 1024 bytes and version 3 needs 1536. The fixed offsets below are read without
  // further checks and rely on this one.
  if (size < h.HeaderSize())
    return Refuse(why, VTCF_E_DSS_TRUNCATED,
                  "the file ends at byte " + std::to_string(size) + ", inside its " + std::to_string(h.HeaderSize()) +
                      "-byte header");
  h.codec = data[kCodec];
  if (h.codec != kCodecDssSp && h.codec != kCodecG7231)
    return Refuse(why, VTCF_E_DSS_UNSUPPORTED,
                  "audio codec " + std::to_string(h.codec) + ", which this library cannot read");
  h.author = GetText(data + kAuthor, kAuthorBytes);
  // A field without a valid date is no error: the flag records it, and Serialize then leaves those
  // bytes alone.
  h.recordStartValid = ParseDate(reinterpret_cast<const char*>(data + kRecordStart), &h.recordStart);
  h.recordEndValid = ParseDate(reinterpret_cast<const char*>(data + kRecordEnd), &h.recordEnd);
  if (!h.recordStartValid) h.recordStart = {};
  if (!h.recordEndValid) h.recordEnd = {};
  h.lengthMs = Get32(data + kLengthMs);
  h.priorityLevel = data[kPriority];
  h.notes = GetText(data + kNotes, kNotesBytes);

  // The version is tested first, because in a version 2 file the bytes at kExt lie behind the
  // header and may not exist. A version 3 file without the signature is read as a plain DSS file.
  h.extended = h.version == 3 && std::memcmp(data + kExt, kExtSignature, 4) == 0;
  if (h.extended) {
    const uint16_t revision = Get16(data + kExtRevisionAt);
    if (revision != kExtRevision)
      return Refuse(why, VTCF_E_DSS_UNSUPPORTED,
                    "extension block revision " + std::to_string(revision) + " (this library reads revision 1)");
    h.typist = GetText(data + kTypist, kTypistBytes);
    h.workType = GetText(data + kWorkType, kWorkTypeBytes);
    h.jobNumber = Get32(data + kJobNumber);
    h.licenseId = Get32(data + kLicense);
    h.playbackPosition = Get32(data + kPlayback);
    h.objectWord = Get16(data + kObjectWord);
    h.processWord = Get16(data + kProcessWord);
    h.statusWord = Get16(data + kStatusWord);
    h.attributeFlag = data[kAttribute];
    h.dssStatus = data[kDssStatus];
    h.priorityStatus = data[kPriorityStatus];
    h.encryptStatus = data[kEncrypt];
    // A count byte can say up to 255. It is checked before the loops, which would otherwise read
    // past the lists' room and the header.
    const size_t marks = data[kMarkCount], comments = data[kCommentCount], items = data[kItemCount];
    if (marks > kIndexMarkCapacity || comments > kVerbalCommentCapacity || items > kOptionItemCapacity)
      return Refuse(why, VTCF_E_DSS_BAD_DATA, "a list count above its capacity in the extension block");
    for (size_t i = 0; i < marks; ++i) h.indexMarks.push_back(Get32(data + kMarks + 4 * i));
    for (size_t i = 0; i < comments; ++i)
      h.verbalComments.push_back({Get32(data + kComments + 8 * i), Get32(data + kComments + 8 * i + 4)});
    for (size_t i = 0; i < items; ++i) {
      const uint8_t* p = data + kItems + kItemSize * i;
      // Both texts are built from C strings below, so each must have its NUL inside its own field:
      // 17 bytes for the name, then 21 for the ID.
      if (std::memchr(p, 0, kOptionNameChars + 1) == nullptr || std::memchr(p + 17, 0, kOptionIdChars + 1) == nullptr)
        return Refuse(why, VTCF_E_DSS_BAD_DATA, "an option item without its terminating NUL");
      h.optionItems.push_back({reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(p + 17)});
    }
  } else {
    h.extended = false;
  }
  // What the header holds must be what a writer could have written.
  std::string invalid;
  // Validate's codes for bad arguments or capacity would blame the caller. Here the file is at
  // fault, so all but "unsupported" become bad data; index marks out of order, for instance, are
  // reported that way.
  if (const VTCF_RESULT r = Validate(h, &invalid); r != VTCF_S_OK)
    return Refuse(why, r == VTCF_E_DSS_UNSUPPORTED ? r : VTCF_E_DSS_BAD_DATA, "the header holds " + invalid);
  *out = std::move(h);
  return VTCF_S_OK;
}

VTCF_RESULT Serialize(const Header& h, uint8_t* block, std::string* why) {
  // Checked before the first byte is written, so a refused header leaves the block as it was. The
  // writes below rely on the ranges and sizes it has established.
  if (const VTCF_RESULT r = Validate(h, why); r != VTCF_S_OK) return r;
  block[kMagic] = h.version;
  std::memcpy(block + kMagic + 1, "dss", 3);
  PutText(block + kAuthor, kAuthorBytes, h.author);
  // A field that held no date keeps its bytes until a date is set.
  if (h.recordStartValid) FormatDate(h.recordStart, reinterpret_cast<char*>(block + kRecordStart));
  if (h.recordEndValid) FormatDate(h.recordEnd, reinterpret_cast<char*>(block + kRecordEnd));
  // 3725500 ms gives 3725 s, split into 1, 2 and 5 and written as "010205". The half second
  // survives only in the binary field.
  const uint32_t seconds = h.lengthMs / 1000;
  const uint32_t hms[3] = {seconds / 3600, seconds / 60 % 60, seconds % 60};
  for (int i = 0; i < 3; ++i) {
    block[kLengthText + 2 * i] = static_cast<uint8_t>('0' + hms[i] / 10);
    block[kLengthText + 2 * i + 1] = static_cast<uint8_t>('0' + hms[i] % 10);
  }
  Put32(block + kLengthMs, h.lengthMs);
  block[kCodec] = h.codec;
  block[kPriority] = h.priorityLevel;
  PutText(block + kNotes, kNotesBytes, h.notes);
  // For a version 3 file without our signature, the third block stays exactly as it was.
  if (!h.extended) return VTCF_S_OK;

  // Clears all 512 bytes of the extension block, so entries of a formerly longer list do not
  // linger behind the new ones.
  std::memset(block + kExt, 0, 3 * kBlockSize - kExt);
  std::memcpy(block + kExt, kExtSignature, 4);
  Put16(block + kExtRevisionAt, kExtRevision);
  PutText(block + kTypist, kTypistBytes, h.typist);
  PutText(block + kWorkType, kWorkTypeBytes, h.workType);
  Put32(block + kJobNumber, h.jobNumber);
  Put32(block + kLicense, h.licenseId);
  Put32(block + kPlayback, h.playbackPosition);
  Put16(block + kObjectWord, h.objectWord);
  Put16(block + kProcessWord, h.processWord);
  Put16(block + kStatusWord, h.statusWord);
  block[kAttribute] = h.attributeFlag;
  block[kDssStatus] = h.dssStatus;
  block[kPriorityStatus] = h.priorityStatus;
  block[kEncrypt] = h.encryptStatus;
  // The casts lose nothing, since Validate has limited the lists to 16, 8 and 8 entries.
  block[kMarkCount] = static_cast<uint8_t>(h.indexMarks.size());
  block[kCommentCount] = static_cast<uint8_t>(h.verbalComments.size());
  block[kItemCount] = static_cast<uint8_t>(h.optionItems.size());
  for (size_t i = 0; i < h.indexMarks.size(); ++i) Put32(block + kMarks + 4 * i, h.indexMarks[i]);
  for (size_t i = 0; i < h.verbalComments.size(); ++i) {
    Put32(block + kComments + 8 * i, h.verbalComments[i].start);
    Put32(block + kComments + 8 * i + 4, h.verbalComments[i].end);
  }
  for (size_t i = 0; i < h.optionItems.size(); ++i) {
    uint8_t* p = block + kItems + kItemSize * i;
    // The room includes the NUL. As Validate limits the text to one byte less, the cleared last
    // byte stays zero, which Parse insists on.
    PutText(p, kOptionNameChars + 1, h.optionItems[i].name);
    PutText(p + 17, kOptionIdChars + 1, h.optionItems[i].id);
  }
  return VTCF_S_OK;
}

VTCF_RESULT ForEachFrame(const uint8_t* data, size_t size, const Header& h,
                         const std::function<void(const uint8_t*, size_t)>& fn, size_t* frames) {
  // Set before the codec check, so the count is zero for a refused codec as well.
  if (frames) *frames = 0;
  if (h.codec != kCodecG7231) return VTCF_E_DSS_UNSUPPORTED;
  // In G.723.1 the low two bits of a frame's first byte tell its size, so frames of different
  // lengths can follow each other with no length stored.
  static constexpr size_t kFrameSize[4] = {24, 20, 4, 1};
  constexpr size_t kBlockHeader = 6;
  size_t pos = h.HeaderSize();
  // The byte stream of the frames skips each block's first six bytes.
  auto next = [&](uint8_t* byte) {
    // Positions are taken relative to the end of the header. Each block has 512 - 6 = 506 frame
    // bytes, so with 24-byte frames the 22nd has 2 bytes in the first block and 22 in the next;
    // next() joins them unnoticed by the loop.
    if ((pos - h.HeaderSize()) % kBlockSize == 0) pos += kBlockHeader;
    if (pos >= size) return false;
    *byte = data[pos++];
    return true;
  };
  uint8_t frame[24];
  size_t count = 0;
  for (;;) {
    // 0xFF ends the audio only where a frame would begin; inside a frame it is ordinary data. It
    // has to be tested before the size lookup, which would take it for a one-byte frame.
    if (!next(&frame[0]) || frame[0] == 0xFF) break;
    const size_t n = kFrameSize[frame[0] & 3];
    size_t got = 1;
    while (got < n && next(&frame[got])) ++got;
    if (got < n) break;  // a frame cut by the end of the file is no frame
    // The buffer is reused for the next frame, so fn has to copy what it wants to keep.
    fn(frame, n);
    ++count;
  }
  if (frames) *frames = count;
  return VTCF_S_OK;
}

void Secret::Set(const VTCF_WCHAR* text, size_t length) {
  // Wipes the old text while its storage is still held; assign may move to a new buffer and
  // release the old one as it is.
  Clear();
  m_text.assign(text, text + length);
}

void Secret::Clear() {
  // Writing through a volatile pointer keeps the compiler from dropping writes to memory that is
  // not read again. The wipe runs before clear(), which sets the size to zero but does not
  // overwrite the elements.
  volatile VTCF_WCHAR* p = m_text.data();
  for (size_t i = 0; i < m_text.size(); ++i) p[i] = 0;
  m_text.clear();
}

bool Secret::Equals(const VTCF_WCHAR* text, size_t length) const {
  if (length != m_text.size()) return false;
  VTCF_WCHAR diff = 0;
  // Gathers the differing bits of all characters instead of stopping at the first difference, so
  // the time taken does not show where the texts part. Only a different length returns early.
  for (size_t i = 0; i < length; ++i) diff = static_cast<VTCF_WCHAR>(diff | (m_text[i] ^ text[i]));
  return diff == 0;
}

}  // namespace vtcf::dss
