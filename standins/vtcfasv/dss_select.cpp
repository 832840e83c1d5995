// A DSS file selected for reading and conversion (see dss_select.h).
#include "standins/vtcfasv/dss_select.h"

#include <algorithm>
#include <cstring>

#include "platform/win32.h"
#include "standins/vtcfasv/paths.h"

namespace vtcf {

// Loads a DSS file's header into a shared DssSelection and answers queries from that copy, so
// later changes to the file do not show in the fields. SelectDss comes first and sets *out only
// when the header was read. NumberOf, TextOf, DateOf and the list functions then translate header
// members into the callers' types, and ConvertSelection passes the path on to the WAV converter.
// None of these functions locks the selection's mutex; serializing calls is left to the callers.
VTCF_RESULT SelectDss(const std::filesystem::path& path, std::shared_ptr<DssSelection>* out) {
  auto s = std::make_shared<DssSelection>();
  s->path = path;
  if (VTCF_RESULT r = dss::ReadHeaderFile(path, &s->header); r != VTCF_S_OK) return r;
  *out = std::move(s);
  return VTCF_S_OK;
}

uint32_t NumberOf(const DssSelection& s, DssNumber which) {
  const dss::Header& h = s.header;
  // There is no default case, so a compiler that checks enum switches can point out a DssNumber
  // added without a case here.
  switch (which) {
    case DssNumber::EncryptStatus: return h.encryptStatus;
    // Not stored in the header: 1 when it lists at least one verbal comment, otherwise 0.
    case DssNumber::VerbalCommentStatus: return h.verbalComments.empty() ? 0u : 1u;
    case DssNumber::LicenseID: return h.licenseId;
    case DssNumber::CompressionMode: return h.codec;
    case DssNumber::JobNumber: return h.jobNumber;
    case DssNumber::RecTimeLength: return h.lengthMs;
    case DssNumber::PriorityLevel: return h.priorityLevel;
    case DssNumber::StatusWord: return h.statusWord;
    case DssNumber::ObjectWord: return h.objectWord;
    case DssNumber::ProcessWord: return h.processWord;
    case DssNumber::AttributeFlag: return h.attributeFlag;
    case DssNumber::IndexMarkCapacity: return dss::Capacity(h, dss::List::IndexMarks);
    case DssNumber::Quality: return dss::Quality(h);
    case DssNumber::OptionItemCapacity: return dss::Capacity(h, dss::List::OptionItems);
    case DssNumber::DssStatus: return h.dssStatus;
    case DssNumber::PriorityStatus: return h.priorityStatus;
    case DssNumber::PlaybackPosition: return h.playbackPosition;
    case DssNumber::VerbalCommentCapacity: return dss::Capacity(h, dss::List::VerbalComments);
  }
  // Reached only with a value that is no DssNumber enumerator.
  return 0;
}

VTCF_RESULT TextOf(const DssSelection& s, DssText which, VTCF_WCHAR* buffer) {
  const dss::Header& h = s.header;
  const std::string& text = which == DssText::AuthorID   ? h.author
                            : which == DssText::TypistID ? h.typist
                            : which == DssText::WorkTypeID ? h.workType
                                                           : h.notes;
  // Clears all VTCF_PATH_CHARS characters, so the caller's buffer must really be that large,
  // however short the text is.
  std::memset(buffer, 0, VTCF_PATH_CHARS * sizeof(VTCF_WCHAR));
  // MultiByteToWideChar fails on a length of 0, so an empty text has to return here to count as
  // success.
  if (text.empty()) return VTCF_S_OK;
  auto* wide = reinterpret_cast<WCHAR*>(buffer);
  // Given an explicit length, the function writes no NUL, so one character is held back for it. A
  // text that does not fit makes it return 0, which becomes VTCF_E_DSS_BAD_DATA below.
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide,
                                    static_cast<int>(VTCF_PATH_CHARS - 1));
  if (n <= 0) return VTCF_E_DSS_BAD_DATA;
  buffer[n] = 0;
  return VTCF_S_OK;
}

VTCF_RESULT DateOf(const DssSelection& s, bool start, VTCF_DSS_DATETIME* out) {
  const bool valid = start ? s.header.recordStartValid : s.header.recordEndValid;
  *out = {};
  // *out is already zeroed, so a caller that ignores the error sees an empty date and not an old
  // one.
  if (!valid) return VTCF_E_DSS_BAD_DATA;
  *out = start ? s.header.recordStart : s.header.recordEnd;
  return VTCF_S_OK;
}

// The minimum is taken at full width before the cast, so the count cannot wrap: it is at most max,
// which has 16 bits. With 3 marks and max 2, the first 2 are copied.
void IndexMarksOf(const DssSelection& s, uint32_t* marks, uint16_t* count, uint16_t max) {
  const auto& list = s.header.indexMarks;
  *count = static_cast<uint16_t>(std::min<size_t>(list.size(), max));
  std::copy_n(list.begin(), *count, marks);
}

void VerbalCommentsOf(const DssSelection& s, VTCF_VERBAL_COMMENT_RANGE* ranges, uint16_t* count, uint16_t max) {
  const auto& list = s.header.verbalComments;
  *count = static_cast<uint16_t>(std::min<size_t>(list.size(), max));
  std::copy_n(list.begin(), *count, ranges);
}

void OptionItemsOf(const DssSelection& s, VTCF_OPTION_ITEM* items, uint16_t* count, uint16_t max) {
  const auto& list = s.header.optionItems;
  *count = static_cast<uint16_t>(std::min<size_t>(list.size(), max));
  for (uint16_t i = 0; i < *count; ++i) {
    // Zeroing first and copying at most one byte less than each field leaves both texts
    // terminated; longer ones are cut.
    items[i] = {};
    std::memcpy(items[i].name, list[i].name.data(), std::min(list[i].name.size(), sizeof items[i].name - 1));
    std::memcpy(items[i].id, list[i].id.data(), std::min(list[i].id.size(), sizeof items[i].id - 1));
  }
}

VTCF_RESULT SetPassword(DssSelection& s, const VTCF_WCHAR* password) {
  if (password == nullptr) return VTCF_E_INVALIDARG;
  // Counting stops at 17, so no more than 17 characters are read even without a terminator. A
  // password of 16 ends at its NUL and passes; one of 17 is refused, and the password set before
  // stays.
  size_t length = 0;
  while (length <= 16 && password[length] != 0) ++length;
  if (length < 4 || length > 16) return VTCF_E_INVALIDARG;
  s.password.Set(password, length);
  return VTCF_S_OK;
}

VTCF_RESULT ConvertSelection(const DssSelection& s, const VTCF_WCHAR* dictationName, const VTCF_WCHAR* verbalName,
                             uint32_t newAudioFormat, uint32_t failIfExists, VTCF_CONVERT_PROGRESS progress,
                             void* context, std::string* why) {
  // Both names are checked before any work starts, and the first failure decides the result. `why`
  // may be null; otherwise it receives the reason.
  const CheckedPath dictation = CheckPath(dictationName, VTCF_PATH_CHARS);
  if (dictation.result != VTCF_S_OK) {
    if (why) *why = dictation.reason;
    return dictation.result;
  }
  WavConversion c;
  if (verbalName != nullptr) {
    const CheckedPath verbal = CheckPath(verbalName, VTCF_PATH_CHARS);
    if (verbal.result != VTCF_S_OK) {
      if (why) *why = verbal.reason;
      return verbal.result;
    }
    c.verbal = verbal.path;
    // The ranges are handed over only together with a verbal target. Without one the converter
    // gets no ranges to split off.
    c.verbalComments = s.header.verbalComments;
  }
  // Refused before ConvertToWav is called, so an encrypted recording does not reach the converter.
  if (s.header.encryptStatus != 0) {
    if (why) *why = "the recording's audio is encrypted; this library decodes no encrypted audio";
    return VTCF_E_DSS_UNSUPPORTED;
  }
  c.source = s.path;
  c.dictation = dictation.path;
  c.newAudioFormat = newAudioFormat;
  c.failIfExists = failIfExists != 0;
  c.progress = progress;
  c.context = context;
  c.inputFormat = "dss";
  WavResult r = ConvertToWav(c);
  // Also replaces *why after a success, with whatever message the converter returned.
  if (why) *why = std::move(r.message);
  return r.result;
}

}  // namespace vtcf
