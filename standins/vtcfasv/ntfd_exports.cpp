// The NtFD exports of the file-access library: a DSS file selected for reading
// (its header fields) and converted to WAV (dss_select.h, wav_convert.h).
#include <memory>
#include <new>

#include "standins/vtcfasv/dss_select.h"
#include "standins/vtcfasv/handles.h"
#include "standins/vtcfasv/paths.h"
#include "storage/include/vtcfasv.h"

using vtcf::DssNumber;
using vtcf::DssSelection;
using vtcf::DssText;

namespace {

// The tag is 4 << 28, so the first handle issued is 0x40000001 and the next 0x40000002. The static
// local is built on the first call, and C++ makes that initialisation thread-safe, so exports may
// race to be first.
vtcf::HandleTable<DssSelection>& Selections() {
  // A value: unloading the library frees the table and what its handles hold.
  static vtcf::HandleTable<DssSelection> table(vtcf::HandleKind::NtFd);
  return table;
}

// body(selection) on the handle's selection, one call at a time; no exception
// leaves an export.
template <class F>
VTCF_RESULT OnSelection(uint32_t handle, F&& body) noexcept {
  // The try block covers the lookup, the lock and the body. The function is noexcept, so an
  // exception not caught here would end the process instead of becoming a result code.
  try {
    // This reference keeps the selection alive if another thread closes the handle meanwhile. It
    // is declared before the lock guard and so destroyed after it: the mutex is released before
    // the selection that contains it can go away.
    std::shared_ptr<DssSelection> s = Selections().Find(handle);
    if (!s) return VTCF_E_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(s->mutex);
    return body(*s);
  } catch (const std::bad_alloc&) {
    return VTCF_E_OUTOFMEMORY;
  } catch (...) {
    return VTCF_E_IO;
  }
}

// The pointer is tested before the handle, so a null value with a stale handle gives
// VTCF_E_INVALIDARG. When the handle is not found, *value keeps what the caller had in it. T
// follows from the caller's pointer, and the cast narrows the number to that width.
template <class T>
VTCF_RESULT Number(uint32_t handle, T* value, DssNumber which) noexcept {
  if (value == nullptr) return VTCF_E_INVALIDARG;
  return OnSelection(handle, [&](DssSelection& s) {
    *value = static_cast<T>(vtcf::NumberOf(s, which));
    return VTCF_S_OK;
  });
}

// No length comes with the buffer, so the caller must provide room for the longest text that
// TextOf can write for this field.
VTCF_RESULT Text(uint32_t handle, VTCF_WCHAR* buffer, DssText which) noexcept {
  if (buffer == nullptr) return VTCF_E_INVALIDARG;
  return OnSelection(handle, [&](DssSelection& s) { return vtcf::TextOf(s, which, buffer); });
}

VTCF_RESULT Date(uint32_t handle, VTCF_DSS_DATETIME* out, bool start) noexcept {
  if (out == nullptr) return VTCF_E_INVALIDARG;
  return OnSelection(handle, [&](DssSelection& s) { return vtcf::DateOf(s, start, out); });
}

// A null items is accepted only with max 0. The count is zeroed before the handle is looked up, so
// a caller that ignores VTCF_E_INVALID_HANDLE still sees an empty list. Fill gets max and has to
// keep within it.
template <class T, class Fill>
VTCF_RESULT List(uint32_t handle, T* items, uint16_t* count, uint16_t max, Fill fill) noexcept {
  if (count == nullptr || (items == nullptr && max != 0)) return VTCF_E_INVALIDARG;
  *count = 0;
  return OnSelection(handle, [&](DssSelection& s) {
    fill(s, items, count, max);
    return VTCF_S_OK;
  });
}

}  // namespace

// The handle is zeroed first and set only at the end, so a failure leaves 0, which the table never
// issues. The selection is complete before Add makes it reachable from other threads.
VTCF_EXPORT VTCF_RESULT VTCF_CALL NtFD_SelectDssFile(const VTCF_WCHAR* path, uint32_t* handle) {
  if (handle == nullptr) return VTCF_E_INVALIDARG;
  *handle = 0;
  try {
    const vtcf::CheckedPath checked = vtcf::CheckPath(path, VTCF_PATH_CHARS);
    if (checked.result != VTCF_S_OK) return checked.result;
    std::shared_ptr<DssSelection> s;
    if (VTCF_RESULT r = vtcf::SelectDss(checked.path, &s); r != VTCF_S_OK) return r;
    *handle = Selections().Add(std::move(s));
    // Add gives 0 once the serial numbers are used up. The table then kept no reference, so the
    // new selection is freed and the caller has nothing to close.
    return *handle != 0 ? VTCF_S_OK : VTCF_E_OUTOFMEMORY;
  } catch (const std::bad_alloc&) {
    return VTCF_E_OUTOFMEMORY;
  } catch (...) {
    return VTCF_E_IO;
  }
}

// Only the table's reference is dropped, without waiting for the selection's mutex. A call already
// running on the handle finishes on its own reference, and the last one to let go frees the
// selection. Closing the same handle twice gives VTCF_E_INVALID_HANDLE the second time.
VTCF_EXPORT VTCF_RESULT VTCF_CALL NtFD_CloseHandle(uint32_t handle) {
  return Selections().Remove(handle) ? VTCF_S_OK : VTCF_E_INVALID_HANDLE;
}

// The password goes on unchecked, null included, so its meaning is decided in vtcf::SetPassword.
VTCF_EXPORT VTCF_RESULT VTCF_CALL NtFD_SetPassword(uint32_t handle, const VTCF_WCHAR* password) {
  return OnSelection(handle, [&](DssSelection& s) { return vtcf::SetPassword(s, password); });
}

// The type given here is the width written through the caller's pointer, so it is part of the
// exported interface: changing uint8_t to uint32_t would write four bytes where callers reserve
// one.
#define VTCF_NTFD_NUMBER(name, type, field) \
  VTCF_EXPORT VTCF_RESULT VTCF_CALL name(uint32_t handle, type* value) { return Number(handle, value, DssNumber::field); }
VTCF_NTFD_NUMBER(NtFD_GetEncryptStatus, uint32_t, EncryptStatus)
VTCF_NTFD_NUMBER(NtFD_GetVerbalCommentStatus, uint32_t, VerbalCommentStatus)
VTCF_NTFD_NUMBER(NtFD_GetLicenseID, uint32_t, LicenseID)
VTCF_NTFD_NUMBER(NtFD_GetCompressionMode, uint32_t, CompressionMode)
VTCF_NTFD_NUMBER(NtFD_GetJobNumber, uint32_t, JobNumber)
VTCF_NTFD_NUMBER(NtFD_GetRecTimeLength, uint32_t, RecTimeLength)
VTCF_NTFD_NUMBER(NtFD_GetPriorityLevel, uint32_t, PriorityLevel)
VTCF_NTFD_NUMBER(NtFD_GetStatusWord, uint32_t, StatusWord)
VTCF_NTFD_NUMBER(NtFD_GetObjectWord, uint16_t, ObjectWord)
VTCF_NTFD_NUMBER(NtFD_GetProcessWord, uint16_t, ProcessWord)
VTCF_NTFD_NUMBER(NtFD_GetAttributeFlag, uint8_t, AttributeFlag)
VTCF_NTFD_NUMBER(NtFD_GetIndexMarkCapacity, uint16_t, IndexMarkCapacity)
VTCF_NTFD_NUMBER(NtFD_GetQuality, uint8_t, Quality)
VTCF_NTFD_NUMBER(NtFD_GetOptionItemCapacity, uint16_t, OptionItemCapacity)
VTCF_NTFD_NUMBER(NtFD_GetDssStatus, uint8_t, DssStatus)
VTCF_NTFD_NUMBER(NtFD_GetPriorityStatus, uint8_t, PriorityStatus)
VTCF_NTFD_NUMBER(NtFD_GetPlaybackPosition, uint32_t, PlaybackPosition)
VTCF_NTFD_NUMBER(NtFD_GetVerbalCommentCapacity, uint16_t, VerbalCommentCapacity)
#undef VTCF_NTFD_NUMBER

#define VTCF_NTFD_TEXT(name, field) \
  VTCF_EXPORT VTCF_RESULT VTCF_CALL name(uint32_t handle, VTCF_WCHAR* buffer) { return Text(handle, buffer, DssText::field); }
VTCF_NTFD_TEXT(NtFD_GetAuthorID, AuthorID)
VTCF_NTFD_TEXT(NtFD_GetTypistID, TypistID)
VTCF_NTFD_TEXT(NtFD_GetWorkTypeID, WorkTypeID)
VTCF_NTFD_TEXT(NtFD_GetNotes, Notes)
#undef VTCF_NTFD_TEXT

VTCF_EXPORT VTCF_RESULT VTCF_CALL NtFD_GetRecStartDateTime(uint32_t handle, VTCF_DSS_DATETIME* dateTime) {
  return Date(handle, dateTime, true);
}
VTCF_EXPORT VTCF_RESULT VTCF_CALL NtFD_GetRecEndDateTime(uint32_t handle, VTCF_DSS_DATETIME* dateTime) {
  return Date(handle, dateTime, false);
}

// The three list exports differ only in element type and fill function; List deduces both and does
// the argument checks for them.
VTCF_EXPORT VTCF_RESULT VTCF_CALL NtFD_GetIndexMarks(uint32_t handle, uint32_t* marks, uint16_t* count, uint16_t max) {
  return List(handle, marks, count, max, vtcf::IndexMarksOf);
}
VTCF_EXPORT VTCF_RESULT VTCF_CALL NtFD_GetVerbalComments(uint32_t handle, VTCF_VERBAL_COMMENT_RANGE* ranges,
                                                         uint16_t* count, uint16_t max) {
  return List(handle, ranges, count, max, vtcf::VerbalCommentsOf);
}
VTCF_EXPORT VTCF_RESULT VTCF_CALL NtFD_GetOptionItems(uint32_t handle, VTCF_OPTION_ITEM* items, uint16_t* count,
                                                      uint16_t max) {
  return List(handle, items, count, max, vtcf::OptionItemsOf);
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL NtFD_ConvertFile(uint32_t handle, const VTCF_WCHAR* newFileName,
                                                   uint32_t newAudioFormat, uint32_t failIfExists,
                                                   VTCF_CONVERT_PROGRESS progress, void* context) {
  // The selection stays locked for the whole conversion, so other calls on this handle wait for
  // it. The mutex is not recursive: a progress callback run during the conversion must not call an
  // export that goes through OnSelection with the same handle.
  return OnSelection(handle, [&](DssSelection& s) {
    return vtcf::ConvertSelection(s, newFileName, nullptr, newAudioFormat, failIfExists, progress, context);
  });
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL NtFD_ConvertAndSeparateVerbal(uint32_t handle, const VTCF_WCHAR* dictationFileName,
                                                                const VTCF_WCHAR* verbalCommentFileName,
                                                                uint32_t newAudioFormat, uint32_t failIfExists,
                                                                VTCF_CONVERT_PROGRESS progress, void* context) {
  // A null second name is how NtFD_ConvertFile asks for a single output. Letting it through here
  // would turn this call into that one without telling the caller.
  if (verbalCommentFileName == nullptr) return VTCF_E_INVALIDARG;
  return OnSelection(handle, [&](DssSelection& s) {
    return vtcf::ConvertSelection(s, dictationFileName, verbalCommentFileName, newAudioFormat, failIfExists,
                                  progress, context);
  });
}
