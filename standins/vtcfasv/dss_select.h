// A DSS file selected for reading and conversion: what the file-access library's
// NtFD_ exports and the virtual recorder's VTSP_FD_ exports both work on. The
// header is read once when the file is selected; the fields come from it, the
// audio is decoded from the file when it is converted.
//
// Both export families are thin: they find their selection by handle, call one of
// these functions and pass the result on. Text fields arrive as the header's ANSI
// bytes, widened with the process ANSI code page, in buffers of VTCF_PATH_CHARS
// UTF-16 characters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "standins/vtcfasv/dss/dss_file.h"
#include "standins/vtcfasv/wav_convert.h"
#include "storage/include/vtcfasv.h"

namespace vtcf {

struct DssSelection {
  std::mutex mutex;  // one call at a time on one selection
  std::filesystem::path path;
  dss::Header header;
  dss::Secret password;
};

// Reads the header of `path` (a path the caller has checked).
VTCF_RESULT SelectDss(const std::filesystem::path& path, std::shared_ptr<DssSelection>* out);

// The numbers the two families report (their widths are the families' own).
enum class DssNumber {
  EncryptStatus, VerbalCommentStatus, LicenseID, CompressionMode, JobNumber, RecTimeLength, PriorityLevel,
  StatusWord, ObjectWord, ProcessWord, AttributeFlag, IndexMarkCapacity, Quality, OptionItemCapacity, DssStatus,
  PriorityStatus, PlaybackPosition, VerbalCommentCapacity
};
enum class DssText { AuthorID, TypistID, WorkTypeID, Notes };

uint32_t NumberOf(const DssSelection& s, DssNumber which);
// buffer: VTCF_PATH_CHARS characters, zero-terminated on success.
VTCF_RESULT TextOf(const DssSelection& s, DssText which, VTCF_WCHAR* buffer);
// recordStart (start) or recordEnd; VTCF_E_DSS_BAD_DATA when the file holds no date.
VTCF_RESULT DateOf(const DssSelection& s, bool start, VTCF_DSS_DATETIME* out);
// At most `max` entries; *count how many were written.
void IndexMarksOf(const DssSelection& s, uint32_t* marks, uint16_t* count, uint16_t max);
void VerbalCommentsOf(const DssSelection& s, VTCF_VERBAL_COMMENT_RANGE* ranges, uint16_t* count, uint16_t max);
void OptionItemsOf(const DssSelection& s, VTCF_OPTION_ITEM* items, uint16_t* count, uint16_t max);
// 4 to 16 characters (VTCF_E_INVALIDARG otherwise); kept in memory only.
VTCF_RESULT SetPassword(DssSelection& s, const VTCF_WCHAR* password);

// The conversion to WAV (wav_convert.h): `verbalName` null for the dictation alone,
// else the verbal comments go there and the rest to `dictationName`. Names are
// checked as the library checks every path.
VTCF_RESULT ConvertSelection(const DssSelection& s, const VTCF_WCHAR* dictationName, const VTCF_WCHAR* verbalName,
                             uint32_t newAudioFormat, uint32_t failIfExists, VTCF_CONVERT_PROGRESS progress,
                             void* context, std::string* why = nullptr);

}  // namespace vtcf
