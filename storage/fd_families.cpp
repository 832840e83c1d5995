// The Fd and NtFd families of the storage object (see storage/fd_families.h): the
// device plug-in's VTSP_FD_ exports and the file-access library's NtFD_ exports.
#include <cstring>
#include <memory>
#include <new>

#include "foundation/dss_lists.h"
#include "foundation/result_codes.h"
#include "foundation/text.h"
#include "foundation/trace.h"
#include "platform/vtplat.h"
#include "plugins/plugin_controller.h"
#include "storage/storage_operation.h"
#include "storage/vtcfasv_ctrl.h"
#include "storage/vtcfasv_ctrl_common.h"

using vt::storage::Slot;
using namespace vt::storage::ctrl;

namespace {

// Counted in UTF-16 units, terminator included: a name may have at most VTCF_PATH_CHARS - 1 units.
constexpr size_t kPathChars = VTCF_PATH_CHARS;
// The field tables carry a mode column, and the macros below paste it onto a k, so the mode Passed
// becomes kPassed. Renaming either constant breaks the expansion. Passed returns the export's own
// success code to the client, S_FALSE for instance.
constexpr bool kPassed = true;
// Widened turns every success code into S_OK; failures are returned unchanged in both modes.
constexpr bool kWidened = false;
// Both limits are inclusive: lengths 4 and 16 pass, 3 and 17 are refused.
constexpr size_t kPasswordMin = 4;
constexpr size_t kPasswordMax = 16;
constexpr size_t kTextChars = VTCF_PATH_CHARS;  // the families' text buffers (UTF-16)

// The date of a library record (six 16-bit fields, year first) as a DATE. A record
// that makes no valid date clears the DATE: E_FAIL.
template <class Record>
HRESULT DateOut(const char* where, const Record& record, DATE* out) {
  // Two separately declared record types come through this template. The check stops the build if
  // either is no longer six 16-bit fields, since the copy below would then read past the record or
  // miss part of it.
  static_assert(sizeof(Record) == 12);
  uint16_t f[6];
  std::memcpy(f, &record, sizeof f);
  // Zeroed because the record has no weekday and no milliseconds; those two members stay 0.
  SYSTEMTIME st = {};
  st.wYear = f[0];
  st.wMonth = f[1];
  st.wDay = f[2];
  st.wHour = f[3];
  st.wMinute = f[4];
  st.wSecond = f[5];
  // After a failure the DATE is 0, which also reads as midnight on 30 December 1899. A caller must
  // therefore go by the result and not by the value.
  if (!SystemTimeToVariantTime(&st, out)) {
    *out = 0;
    TraceError("%s SystemTimeToVariantTime() : 0 : E_FAIL (%04u-%02u-%02u %02u:%02u:%02u is no date)", where, f[0],
               f[1], f[2], f[3], f[4], f[5]);
    return E_FAIL;
  }
  return S_OK;
}

// A password as the libraries take it: 4 to 16 characters of the thread's ANSI
// code page, handed over as UTF-16.
HRESULT PasswordIn(BSTR password, WCHAR (&buffer)[kTextChars]) {
  size_t ansi = 0;
  // The limits apply to the length in the ANSI code page, while the buffer receives the UTF-16
  // text, so the two lengths are measured separately. The buffer is not touched until all checks
  // have passed.
  if (FAILED(VtAnsiByteLength(password, &ansi)) || ansi < kPasswordMin || ansi > kPasswordMax) return E_INVALIDARG;
  const UINT length = SysStringLen(password);
  // Leaves at least one unit for the terminator and bounds the copy below.
  if (length >= kTextChars) return E_INVALIDARG;
  // Clearing the whole buffer both terminates the text and keeps old stack content from going to
  // the library behind it.
  std::memset(buffer, 0, sizeof buffer);
  std::memcpy(buffer, password, length * sizeof(WCHAR));
  return S_OK;
}

// Wipes a password buffer once it has been handed over.
void Wipe(WCHAR (&buffer)[kTextChars]) {
  // The buffer is not read again after this, so an optimizer could drop plain writes as dead.
  // Through the volatile pointer they must be carried out.
  volatile WCHAR* p = buffer;
  for (size_t i = 0; i < kTextChars; ++i) p[i] = 0;
}

// A name as the plug-in receives it: its trip through the system ANSI code page,
// without best-fit replacements. A name that comes back different (a character the
// code page lacks or would replace by a look-alike) is refused: the plug-in would
// work on another file than the client named.
HRESULT ExactAnsiName(BSTR name, VtString* out) {
  out->clear();
  const UINT length = name ? SysStringLen(name) : 0;
  // A null BSTR counts as length 0 and is refused like an empty one. The upper limit leaves room
  // for the terminator.
  if (length == 0 || length >= VTCF_PATH_CHARS) return E_INVALIDARG;
  // A BSTR carries its own length and may contain null characters. The plug-in gets the name
  // through c_str() and would stop at the first one: "a", null, "b" would reach it as "a".
  for (UINT i = 0; i < length; ++i)
    if (name[i] == 0) return E_INVALIDARG;
  BOOL usedDefault = FALSE;
  // This first call only measures. The length is passed explicitly, so the byte count includes no
  // terminator.
  const int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name, static_cast<int>(length), nullptr, 0,
                                        nullptr, &usedDefault);
  if (bytes <= 0) return E_INVALIDARG;
  std::string ansi(static_cast<size_t>(bytes), '\0');
  usedDefault = FALSE;
  // The flag is reset before this call so that it speaks for the real conversion. With code page
  // 1252, a Greek capital omega has no counterpart, the default character is used, and the name is
  // refused.
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name, static_cast<int>(length), ansi.data(), bytes, nullptr,
                          &usedDefault) != bytes ||
      usedDefault)
    return E_INVALIDARG;
  if (FAILED(VtAnsiToWide(std::span<const char>(ansi.data(), ansi.size()), out))) return E_OUTOFMEMORY;
  // The final test compares the round trip with the client's text, and so also catches a change
  // that the default-character flag did not report.
  if (*out != VtStringView(name, length)) return E_INVALIDARG;
  return S_OK;
}

bool SameName(BSTR a, BSTR b) {
  // A null BSTR compares as an empty string, so two nulls are the same name.
  return VtStringView(a ? a : W(""), a ? SysStringLen(a) : 0) == VtStringView(b ? b : W(""), b ? SysStringLen(b) : 0);
}

// Returns hr unchanged so that a caller can trace and return in one statement. A given reason is
// printed along with the result's name; the hexadecimal code appears only when there is neither a
// reason nor a name.
HRESULT ObjectFailed(const char* method, HRESULT hr, const char* why = nullptr) {
  const char* name = VtResultName(hr);
  if (why != nullptr)
    TraceError("CVTSPStorageOperation::%s : %s (%s)", method, name ? name : "failed", why);
  else if (name != nullptr)
    TraceError("CVTSPStorageOperation::%s : %s", method, name);
  else
    TraceError("CVTSPStorageOperation::%s : 0x%08x", method, static_cast<unsigned>(hr));
  return hr;
}

}  // namespace

// ---- NtFd family: the controller's operations ----------------------------------------

HRESULT VtcfasvCtrl::NtFdSelect(BSTR fileName, ULONG* pHandle) {
  // The pointer is tested first because the next line writes 0 through it. From then on, each way
  // out that does not succeed leaves the client with handle 0.
  if (pHandle == nullptr) return Refused("NtFD_SelectDssFile", E_POINTER, "no place for the handle");
  *pHandle = 0;
  VT_CTRL_ENTER("NtFD_SelectDssFile");
  WCHAR path[kPathChars];
  if (HRESULT hr = PathIn("NtFD_SelectDssFile", fileName, path); FAILED(hr)) return hr;
  uint32_t handle = 0;
  // The library writes into a local 32-bit variable, so a value it may have stored before failing
  // never reaches the client.
  const HRESULT hr = m_loader.Call<Slot::NtFD_SelectDssFile>(Wide(path), &handle);
  if (SUCCEEDED(hr)) *pHandle = handle;
  return Checked("NtFD_SelectDssFile", "NtFD_SelectDssFile()", hr);
}

// The handle is passed on as the client gave it; it is left to the library to judge whether it is
// valid.
HRESULT VtcfasvCtrl::NtFdClose(ULONG handle) {
  VT_CTRL_ENTER("NtFD_CloseHandle");
  return Checked("NtFD_CloseHandle", "NtFD_CloseHandle()",
                 m_loader.Call<Slot::NtFD_CloseHandle>(static_cast<uint32_t>(handle)));
}

template <Slot S, class T>
HRESULT VtcfasvCtrl::NtFdNumber(const char* operation, ULONG handle, ULONG* pVal, bool passed) {
  // S selects the export and T is the integer type that export writes, so the two must match: a T
  // that is too narrow would let the library write past value. With a 16-bit unsigned T, 0xFFFF
  // arrives at the client as 65535.
  if (pVal == nullptr) return Refused(operation, E_POINTER, "no place for the value");
  VT_CTRL_ENTER(operation);
  T value{};
  const HRESULT hr = m_loader.Call<S>(static_cast<uint32_t>(handle), &value);
  if (FAILED(hr)) return Failed(operation, operation, hr);  // the client's variable stays as it was
  *pVal = static_cast<ULONG>(value);                         // zero-extended
  // If the library answers S_FALSE, a field in passed mode returns S_FALSE and a widened one
  // returns S_OK.
  return passed ? hr : S_OK;
}

template <Slot S>
HRESULT VtcfasvCtrl::NtFdText(const char* operation, ULONG handle, BSTR* pVal) {
  if (pVal == nullptr) return Refused(operation, E_POINTER, "no place for the text");
  *pVal = nullptr;
  VT_CTRL_ENTER(operation);
  // The export gets only the pointer and no size, so the buffer must hold the longest text the
  // library can deliver. It starts zeroed, so a text shorter than the buffer is followed by nulls.
  WCHAR buffer[kPathChars] = {};
  const HRESULT hr = m_loader.Call<S>(static_cast<uint32_t>(handle), Wide(buffer));
  if (FAILED(hr)) return Failed(operation, operation, hr);
  if (FAILED(VtIdentityToBstr(std::span<const WCHAR>(buffer, kPathChars), pVal)))
    return Refused(operation, E_OUTOFMEMORY, "no memory for the text");
  return hr;
}

template <Slot S>
HRESULT VtcfasvCtrl::NtFdDate(const char* operation, ULONG handle, DATE* pVal) {
  // Unlike the text getter, this one does not clear the output first. If the library fails, the
  // client's DATE keeps its value; only a record that makes no date sets it to 0.
  if (pVal == nullptr) return Refused(operation, E_POINTER, "no place for the date");
  VT_CTRL_ENTER(operation);
  VTCF_DSS_DATETIME record = {};
  const HRESULT hr = m_loader.Call<S>(static_cast<uint32_t>(handle), &record);
  if (FAILED(hr)) return Failed(operation, operation, hr);
  // The name is built at run time because DateOut traces on behalf of both families and has to be
  // told which method it serves.
  const std::string where = std::string("VtcfasvCtrl::") + operation;
  if (FAILED(DateOut(where.c_str(), record, pVal))) return E_FAIL;
  return hr;
}

HRESULT VtcfasvCtrl::NtFdSetPassword(ULONG handle, BSTR password) {
  WCHAR buffer[kTextChars];
  // A password of the wrong length is refused before the library is involved.
  if (FAILED(PasswordIn(password, buffer)))
    return Refused("NtFD_SetPassword", E_INVALIDARG, "a password has 4 to 16 characters");
  VT_CTRL_ENTER("NtFD_SetPassword");
  const HRESULT hr = m_loader.Call<Slot::NtFD_SetPassword>(static_cast<uint32_t>(handle), Wide(buffer));
  // Wiped before the result is looked at, so the buffer is cleared whether the library accepted
  // the password or not.
  Wipe(buffer);
  return Checked("NtFD_SetPassword", "NtFD_SetPassword()", hr);
}

HRESULT VtcfasvCtrl::NtFdIndexMarks(ULONG handle, VARIANT* marks, ULONG* pCount, ULONG argMax) {
  if (marks == nullptr || pCount == nullptr) return Refused("NtFD_GetIndexMarks", E_POINTER, "no place for the list");
  // VariantInit only marks the VARIANT as empty and frees nothing. A client that passes one still
  // holding an array or string would leak it.
  VariantInit(marks);
  *pCount = 0;
  VT_CTRL_ENTER("NtFD_GetIndexMarks");
  // The library counts in 16 bits: a larger maximum is cut to its low 16 bits.
  const HRESULT hr = vt::dss::MarkList(marks, pCount, static_cast<uint16_t>(argMax),
                                       [&](uint32_t* work, uint16_t* n, uint16_t max) {
                                         // MarkList supplies the work array, the counter and the
                                         // 16-bit maximum; the lambda adds the handle and the
                                         // export. A maximum of 65537 arrives here as 1, and 65536
                                         // as 0.
                                         return m_loader.Call<Slot::NtFD_GetIndexMarks>(static_cast<uint32_t>(handle),
                                                                                        work, n, max);
                                       });
  return Checked("NtFD_GetIndexMarks", "NtFD_GetIndexMarks()", hr);
}

HRESULT VtcfasvCtrl::NtFdVerbalComments(ULONG handle, VARIANT* starts, VARIANT* ends, ULONG* pCount, ULONG argMax) {
  // All three pointers are tested before the first is written, so a refused call changes none of
  // the client's variables.
  if (starts == nullptr || ends == nullptr || pCount == nullptr)
    return Refused("NtFD_GetVerbalComments", E_POINTER, "no place for the lists");
  VariantInit(starts);
  VariantInit(ends);
  *pCount = 0;
  VT_CTRL_ENTER("NtFD_GetVerbalComments");
  // The library delivers each comment as one range record, while the client receives two lists.
  // RangeList is therefore given both VARIANTs, and the lambda only fills the array of records.
  const HRESULT hr = vt::dss::RangeList<VTCF_VERBAL_COMMENT_RANGE>(
      starts, ends, pCount, static_cast<uint16_t>(argMax),
      [&](VTCF_VERBAL_COMMENT_RANGE* work, uint16_t* n, uint16_t max) {
        return m_loader.Call<Slot::NtFD_GetVerbalComments>(static_cast<uint32_t>(handle), work, n, max);
      });
  return Checked("NtFD_GetVerbalComments", "NtFD_GetVerbalComments()", hr);
}

HRESULT VtcfasvCtrl::NtFdOptionItems(ULONG handle, VARIANT* names, VARIANT* ids, ULONG* pCount, ULONG argMax) {
  if (names == nullptr || ids == nullptr || pCount == nullptr)
    return Refused("NtFD_GetOptionItems", E_POINTER, "no place for the lists");
  VariantInit(names);
  VariantInit(ids);
  *pCount = 0;
  VT_CTRL_ENTER("NtFD_GetOptionItems");
  // Works like the verbal comments, with one record per option item and separate VARIANTs for the
  // names and the ids. The maximum is cut to 16 bits here too.
  const HRESULT hr = vt::dss::OptionItemList<VTCF_OPTION_ITEM>(
      names, ids, pCount, static_cast<uint16_t>(argMax), [&](VTCF_OPTION_ITEM* work, uint16_t* n, uint16_t max) {
        return m_loader.Call<Slot::NtFD_GetOptionItems>(static_cast<uint32_t>(handle), work, n, max);
      });
  return Checked("NtFD_GetOptionItems", "NtFD_GetOptionItems()", hr);
}

// Both ways of converting to WAV meet here. The names are checked first; then a progress interface
// decides whether the work goes to a job or runs inside this call.
HRESULT VtcfasvCtrl::NtFdConvert(DWORD kind, ULONG handle, BSTR newFileName, BSTR verbalFileName,
                                 ULONG newAudioFormat, ULONG failIfExists, IVTSPFileProgressNotification2* progress) {
  const bool separate = kind == CopyThread::KIND_CONVERT_AND_SEPARATE_VERBAL;
  const char* operation = separate ? "NtFD_ConvertAndSeparateVerbal" : "NtFD_ConvertFile";
  VT_CTRL_ENTER(operation);
  // The verbal buffer starts empty because it is handed to the job even when only one file is
  // written; name needs no start value, as PathIn must succeed before it is used.
  WCHAR name[kPathChars], verbal[kPathChars] = {};
  if (HRESULT hr = PathIn(operation, newFileName, name); FAILED(hr)) return hr;
  if (separate) {
    if (HRESULT hr = PathIn(operation, verbalFileName, verbal); FAILED(hr)) return hr;
    if (SameName(newFileName, verbalFileName))
      return Refused(operation, E_INVALIDARG, "the dictation and the verbal comments would go to the same file");
  }
  // With a progress interface the client gets the result of adding the job, not that of the
  // conversion. Both name buffers live on this stack frame, so a job that outlasts the call has to
  // work on its own copies.
  if (progress != nullptr)
    return StartConversionJob(kind, handle, name, verbal, newAudioFormat, failIfExists, progress);
  // Without a progress interface the conversion runs on the calling thread, and the call returns
  // only when the library has finished. The two null arguments stand where progress reporting
  // would go.
  const HRESULT hr =
      separate ? m_loader.NtFD_ConvertAndSeparateVerbal(handle, name, verbal, newAudioFormat, failIfExists, nullptr,
                                                        nullptr)
               : m_loader.NtFD_ConvertFile(handle, name, newAudioFormat, failIfExists, nullptr, nullptr);
  if (hr == VTCF_E_NOT_SUPPORTED)  // the library was built without a decoder (the Windows build)
    return Refused(operation, hr, "this build of the file-access library cannot convert to WAV");
  return Checked(operation, operation, hr);
}

HRESULT VtcfasvCtrl::StartConversionJob(DWORD kind, ULONG handle, LPCWSTR newFileName, LPCWSTR verbalFileName,
                                        ULONG newAudioFormat, ULONG failIfExists,
                                        IVTSPFileProgressNotification2* progress) {
  // The lambda captures the parameters by reference, so AddJob has to run it before returning.
  // Note that kind comes first in this method but last in StartConversion.
  return AddJob([&](CopyThread& job) {
    return job.StartConversion(handle, newFileName, verbalFileName, newAudioFormat, failIfExists, progress, kind);
  });
}

// ---- the storage object: NtFd family -------------------------------------------------

#define VT_NTFD_NUMBER(F, fdWidth, ntWidth, mode)                                                 \
  HRESULT CVTSPStorageOperation::NtFdDssGet##F(ULONG handle, ULONG* pVal) noexcept {              \
    return Files([&](VtcfasvCtrl& c) {                                                            \
      return c.NtFdNumber<Slot::NtFD_Get##F, ntWidth>("NtFD_Get" #F, handle, pVal, k##mode);      \
    });                                                                                           \
  }
// Each row gives one method, with F pasted into the method name, the slot and the trace name: F =
// Abc yields NtFdDssGetAbc, which calls Slot::NtFD_GetAbc. This expansion uses the ntWidth column;
// the Fd family further down expands the same table with fdWidth, so a changed row affects both
// families.
VT_DSS_NUMBER_FIELDS(VT_NTFD_NUMBER)
#undef VT_NTFD_NUMBER

#define VT_NTFD_TEXT(F)                                                                                     \
  HRESULT CVTSPStorageOperation::NtFdDssGet##F(ULONG handle, BSTR* pVal) noexcept {                         \
    if (pVal) *pVal = nullptr;                                                                              \
    return Files([&](VtcfasvCtrl& c) { return c.NtFdText<Slot::NtFD_Get##F>("NtFD_Get" #F, handle, pVal); }); \
  }
VT_DSS_TEXT_FIELDS(VT_NTFD_TEXT)
#undef VT_NTFD_TEXT

#define VT_NTFD_DATE(F)                                                                                     \
  HRESULT CVTSPStorageOperation::NtFdDssGet##F(ULONG handle, DATE* pVal) noexcept {                         \
    return Files([&](VtcfasvCtrl& c) { return c.NtFdDate<Slot::NtFD_Get##F>("NtFD_Get" #F, handle, pVal); }); \
  }
VT_DSS_DATE_FIELDS(VT_NTFD_DATE)
#undef VT_NTFD_DATE

HRESULT CVTSPStorageOperation::NtFdSelectDssFile(BSTR fileName, ULONG* pHandle) noexcept {
  // Cleared here as well as in the controller, so the handle is 0 even if Files returns without
  // running the lambda.
  if (pHandle) *pHandle = 0;
  return Files([&](VtcfasvCtrl& c) { return c.NtFdSelect(fileName, pHandle); });
}
HRESULT CVTSPStorageOperation::NtFdCloseHandle(ULONG handle) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.NtFdClose(handle); });
}
// The length check and the wiping of the copy are done in the controller's NtFdSetPassword.
HRESULT CVTSPStorageOperation::NtFdDssSetPassword(ULONG handle, BSTR newVal) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.NtFdSetPassword(handle, newVal); });
}
HRESULT CVTSPStorageOperation::NtFdDssGetIndexMarks(ULONG handle, VARIANT* pIndexmarks, ULONG* pCount,
                                                    ULONG argMax) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.NtFdIndexMarks(handle, pIndexmarks, pCount, argMax); });
}
HRESULT CVTSPStorageOperation::NtFdDssGetOptionItems(ULONG handle, VARIANT* pNames, VARIANT* pIds, ULONG* pCount,
                                                     ULONG argMax) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.NtFdOptionItems(handle, pNames, pIds, pCount, argMax); });
}
HRESULT CVTSPStorageOperation::NtFdDssGetVerbalComments(ULONG handle, VARIANT* pStartTimes, VARIANT* pEndTimes,
                                                        ULONG* pCount, ULONG argMax) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.NtFdVerbalComments(handle, pStartTimes, pEndTimes, pCount, argMax); });
}
HRESULT CVTSPStorageOperation::NtFdSaveAsWavFile(ULONG handle, BSTR newFileName, ULONG newAudioFormat,
                                                 ULONG failIfExists,
                                                 IVTSPFileProgressNotification2* progress) noexcept {
  return Files([&](VtcfasvCtrl& c) {
    // The null name for the verbal comments is allowed because NtFdConvert looks at it only for
    // the kind that writes two files.
    return c.NtFdConvert(CopyThread::KIND_CONVERT, handle, newFileName, nullptr, newAudioFormat, failIfExists,
                         progress);
  });
}
HRESULT CVTSPStorageOperation::NtFdSaveAsWavFileAndSeparateVerbalComment(
    ULONG handle, BSTR dictationFileName, BSTR verbalcommentFileName, ULONG newAudioFormat, ULONG failIfExists,
    IVTSPFileProgressNotification2* progress) noexcept {
  return Files([&](VtcfasvCtrl& c) {
    // This kind makes both names mandatory, and they must differ.
    return c.NtFdConvert(CopyThread::KIND_CONVERT_AND_SEPARATE_VERBAL, handle, dictationFileName,
                         verbalcommentFileName, newAudioFormat, failIfExists, progress);
  });
}

// ---- the storage object: Fd family ----------------------------------------------------

template <class Call>
HRESULT CVTSPStorageOperation::FdCall(const char* method, Call call) noexcept {
  // Common path of the Fd calls to the device plug-in. Without a bound service provider there is
  // nothing to call, so the operation ends here with E_BAD_STATUS.
  if (m_pServiceProvider == nullptr) return ObjectFailed(method, E_BAD_STATUS, "not bound to a device");
  try {
    const HRESULT hr = call(*m_pServiceProvider);
    // Failures of the plug-in are traced at this one place, so callers return the result without
    // tracing it again. Success codes other than S_OK pass through unchanged.
    return FAILED(hr) ? ObjectFailed(method, hr) : hr;
  } catch (const std::bad_alloc&) {
    // The interface methods are noexcept, so an exception that got past this point would end the
    // process. Running out of memory keeps its own code; anything else becomes E_FAIL.
    return ObjectFailed(method, E_OUTOFMEMORY);
  } catch (...) {
    return ObjectFailed(method, E_FAIL);
  }
}

template <class T, class Call>
HRESULT CVTSPStorageOperation::FdNumber(const char* method, ULONG* pVal, bool passed, Call call) noexcept {
  if (pVal == nullptr) return ObjectFailed(method, E_POINTER);
  T value{};
  // The plug-in writes into a local of its own width T, which is widened to ULONG only after
  // success. FdCall has already traced a failure, so the next line just returns it.
  const HRESULT hr = FdCall(method, [&](const CDeviceContext& c) { return call(c, &value); });
  if (FAILED(hr)) return hr;  // the client's variable stays as it was
  *pVal = static_cast<ULONG>(value);
  return passed ? hr : S_OK;
}

template <class Call>
HRESULT CVTSPStorageOperation::FdText(const char* method, BSTR* pVal, Call call) noexcept {
  if (pVal == nullptr) return ObjectFailed(method, E_POINTER);
  *pVal = nullptr;
  // The capacity is the plug-in interface's own constant, not the path length used for the NtFd
  // texts, because a different component fills this buffer.
  VTSP_WCHAR buffer[VTSP_FD_TEXT_CAPACITY] = {};
  const HRESULT hr = FdCall(method, [&](const CDeviceContext& c) { return call(c, buffer); });
  if (FAILED(hr)) return hr;
  // Justifies the cast below: the plug-in's character type must be as wide as WCHAR for the buffer
  // to be read as UTF-16 text.
  static_assert(sizeof(VTSP_WCHAR) == sizeof(WCHAR));
  if (FAILED(VtIdentityToBstr(std::span<const WCHAR>(reinterpret_cast<const WCHAR*>(buffer), VTSP_FD_TEXT_CAPACITY),
                              pVal)))
    return ObjectFailed(method, E_OUTOFMEMORY);
  return hr;
}

template <class Call>
HRESULT CVTSPStorageOperation::FdDate(const char* method, DATE* pVal, Call call) noexcept {
  if (pVal == nullptr) return ObjectFailed(method, E_POINTER);
  VTSP_DSS_DATETIME record = {};
  // As in NtFdDate, a failed call leaves the client's DATE alone, while a record that makes no
  // date sets it to 0 and gives E_FAIL.
  const HRESULT hr = FdCall(method, [&](const CDeviceContext& c) { return call(c, &record); });
  if (FAILED(hr)) return hr;
  const std::string where = std::string("CVTSPStorageOperation::") + method;
  if (FAILED(DateOut(where.c_str(), record, pVal))) return E_FAIL;
  return hr;
}

// The counterpart of VT_NTFD_NUMBER for the plug-in. The lambda's pointer type comes from the
// fdWidth column and has to match the FD_DssGet method it calls; ntWidth is ignored here.
#define VT_FD_NUMBER(F, fdWidth, ntWidth, mode)                                                            \
  HRESULT CVTSPStorageOperation::FdDssGet##F(ULONG handle, ULONG* pVal) noexcept {                         \
    return FdNumber<fdWidth>("FdDssGet" #F, pVal, k##mode, [&](const CDeviceContext& c, fdWidth* value) { \
      return c.FD_DssGet##F(static_cast<uint32_t>(handle), value);                                         \
    });                                                                                                    \
  }
VT_DSS_NUMBER_FIELDS(VT_FD_NUMBER)
#undef VT_FD_NUMBER

#define VT_FD_TEXT(F)                                                                                     \
  HRESULT CVTSPStorageOperation::FdDssGet##F(ULONG handle, BSTR* pVal) noexcept {                         \
    return FdText("FdDssGet" #F, pVal, [&](const CDeviceContext& c, VTSP_WCHAR* buffer) {                 \
      return c.FD_DssGet##F(static_cast<uint32_t>(handle), buffer);                                       \
    });                                                                                                   \
  }
VT_DSS_TEXT_FIELDS(VT_FD_TEXT)
#undef VT_FD_TEXT

#define VT_FD_DATE(F)                                                                                     \
  HRESULT CVTSPStorageOperation::FdDssGet##F(ULONG handle, DATE* pVal) noexcept {                         \
    return FdDate("FdDssGet" #F, pVal, [&](const CDeviceContext& c, VTSP_DSS_DATETIME* record) {          \
      return c.FD_DssGet##F(static_cast<uint32_t>(handle), record);                                       \
    });                                                                                                   \
  }
VT_DSS_DATE_FIELDS(VT_FD_DATE)
#undef VT_FD_DATE

HRESULT CVTSPStorageOperation::FdInitialize() noexcept {
  // A missing device and a failed initialization both give S_FALSE, which is a success code. A
  // client that tests with SUCCEEDED sees no difference, so it must compare with S_OK.
  if (m_pServiceProvider == nullptr || FAILED(m_pServiceProvider->FD_Initialize())) {
    TraceError("CVTSPStorageOperation::FdInitialize : S_FALSE");
    return S_FALSE;
  }
  return S_OK;
}

HRESULT CVTSPStorageOperation::FdUninitialize() noexcept {
  // Reports in the same way as FdInitialize: S_FALSE when no device is bound or the plug-in fails.
  if (m_pServiceProvider == nullptr || FAILED(m_pServiceProvider->FD_Uninitialize())) {
    TraceError("CVTSPStorageOperation::FdUninitialize : S_FALSE");
    return S_FALSE;
  }
  return S_OK;
}

HRESULT CVTSPStorageOperation::FdSelectDssFile(BSTR fileName, ULONG* pHandle) noexcept {
  if (pHandle == nullptr) return ObjectFailed("FdSelectDssFile", E_POINTER);
  *pHandle = 0;
  VtString name;
  try {
    // The name is checked before the plug-in is called, and a refusal leaves the handle at 0. The
    // try block covers the strings built during the check, whose allocations may throw.
    if (HRESULT hr = ExactAnsiName(fileName, &name); FAILED(hr))
      return ObjectFailed("FdSelectDssFile", hr, "empty, too long, or not exactly in the ANSI code page");
  } catch (...) {
    return ObjectFailed("FdSelectDssFile", E_OUTOFMEMORY);
  }
  uint32_t file = 0;
  const HRESULT hr = FdCall("FdSelectDssFile", [&](const CDeviceContext& c) {
    // The pointer refers to the local string, so it is valid only during this call.
    return c.FD_SelectDssFile(reinterpret_cast<const VTSP_WCHAR*>(name.c_str()), &file);
  });
  if (SUCCEEDED(hr)) *pHandle = file;
  return hr;
}

HRESULT CVTSPStorageOperation::FdCloseHandle(ULONG handle) noexcept {
  return FdCall("FdCloseHandle",
                [&](const CDeviceContext& c) { return c.FD_CloseHandle(static_cast<uint32_t>(handle)); });
}

HRESULT CVTSPStorageOperation::FdDssSetPassword(ULONG handle, BSTR newVal) noexcept {
  WCHAR buffer[kTextChars];
  // The same length rule as for NtFdSetPassword, through the same helper, so a password is
  // accepted or refused alike in both families.
  if (FAILED(PasswordIn(newVal, buffer)))
    return ObjectFailed("FdDssSetPassword", E_INVALIDARG, "a password has 4 to 16 characters");
  const HRESULT hr = FdCall("FdDssSetPassword", [&](const CDeviceContext& c) {
    return c.FD_DssSetPassword(static_cast<uint32_t>(handle), reinterpret_cast<const VTSP_WCHAR*>(buffer));
  });
  // FdCall turns exceptions into results, so control reaches this line after success, failure or
  // exception alike.
  Wipe(buffer);
  return hr;
}

HRESULT CVTSPStorageOperation::FdDssGetIndexMarks(ULONG handle, VARIANT* pIndexmarks, ULONG* pCount,
                                                  ULONG argMax) noexcept {
  // The pointers are tested before FdCall because the outputs are reset first; they are then empty
  // even when no device is bound.
  if (pIndexmarks == nullptr || pCount == nullptr) return ObjectFailed("FdDssGetIndexMarks", E_POINTER);
  VariantInit(pIndexmarks);
  *pCount = 0;
  return FdCall("FdDssGetIndexMarks", [&](const CDeviceContext& c) {
    // Here the provider's method fills the VARIANT itself, so no work array is needed as in the
    // NtFd family. The cast keeps the low 16 bits: 65537 asks for 1 mark.
    return c.FD_DssGetIndexMarkList(static_cast<uint32_t>(handle), pIndexmarks, pCount,
                                    static_cast<USHORT>(argMax));  // 16 bits at the plug-in
  });
}

HRESULT CVTSPStorageOperation::FdDssGetOptionItems(ULONG handle, VARIANT* pNames, VARIANT* pIds, ULONG* pCount,
                                                   ULONG argMax) noexcept {
  // All three pointers must be given; a client cannot ask for the names alone or the ids alone.
  if (pNames == nullptr || pIds == nullptr || pCount == nullptr) return ObjectFailed("FdDssGetOptionItems", E_POINTER);
  VariantInit(pNames);
  VariantInit(pIds);
  *pCount = 0;
  return FdCall("FdDssGetOptionItems", [&](const CDeviceContext& c) {
    return c.FD_DssGetOptionItemList(static_cast<uint32_t>(handle), pNames, pIds, pCount, static_cast<USHORT>(argMax));
  });
}

HRESULT CVTSPStorageOperation::FdDssGetVerbalComments(ULONG handle, VARIANT* pStartTimes, VARIANT* pEndTimes,
                                                      ULONG* pCount, ULONG argMax) noexcept {
  if (pStartTimes == nullptr || pEndTimes == nullptr || pCount == nullptr)
    return ObjectFailed("FdDssGetVerbalComments", E_POINTER);
  // As with the other lists, VariantInit releases nothing, so the client should pass VARIANTs that
  // hold no data.
  VariantInit(pStartTimes);
  VariantInit(pEndTimes);
  *pCount = 0;
  return FdCall("FdDssGetVerbalComments", [&](const CDeviceContext& c) {
    return c.FD_DssGetVerbalCommentList(static_cast<uint32_t>(handle), pStartTimes, pEndTimes, pCount,
                                        static_cast<USHORT>(argMax));
  });
}

HRESULT CVTSPStorageOperation::FdConvert(const char* method, ULONG handle, BSTR dictationFileName,
                                         BSTR verbalcommentFileName, ULONG newAudioFormat, ULONG failIfExists,
                                         IVTSPFileProgressNotification* progress, bool separate) noexcept {
  VtString dictation, verbal;
  try {
    // The second name is examined only when two files are to be written; otherwise it may be null
    // and verbal stays empty.
    if (FAILED(ExactAnsiName(dictationFileName, &dictation)) ||
        (separate && FAILED(ExactAnsiName(verbalcommentFileName, &verbal))))
      return ObjectFailed(method, E_INVALIDARG, "a file name is empty, too long, or not exactly in the ANSI code page");
  } catch (...) {
    return ObjectFailed(method, E_OUTOFMEMORY);
  }
  // ExactAnsiName accepts only names that survive the code page unchanged, so comparing the
  // converted names is the same as comparing what the client passed.
  if (separate && dictation == verbal)
    return ObjectFailed(method, E_INVALIDARG, "the dictation and the verbal comments would go to the same file");
  // The client's progress interface is relayed for this call alone, with a reference.
  const CProgressSink sink(progress);
  // Unlike NtFdConvert, this runs within the call even when there is a progress interface. The
  // sink is a local passed by reference, so it must not be used after the plug-in's method
  // returns.
  return FdCall(method, [&](const CDeviceContext& c) {
    return separate ? c.FD_ConvertFileAndSeparateVerbal(static_cast<uint32_t>(handle), dictation.c_str(),
                                                        verbal.c_str(), newAudioFormat, failIfExists, sink)
                    : c.FD_ConvertFile(static_cast<uint32_t>(handle), dictation.c_str(), newAudioFormat, failIfExists,
                                       sink);
  });
}

HRESULT CVTSPStorageOperation::FdSaveAsWavFile(ULONG handle, BSTR newFileName, ULONG newAudioFormat,
                                               ULONG failIfExists, IVTSPFileProgressNotification* progress) noexcept {
  // With separate set to false, the null name is never examined.
  return FdConvert("FdSaveAsWavFile", handle, newFileName, nullptr, newAudioFormat, failIfExists, progress, false);
}

HRESULT CVTSPStorageOperation::FdSaveAsWavFileAndSeparateVerbalComment(
    ULONG handle, BSTR dictationFileName, BSTR verbalcommentFileName, ULONG newAudioFormat, ULONG failIfExists,
    IVTSPFileProgressNotification* progress) noexcept {
  // With separate set to true, both names are checked and must differ before the plug-in is
  // called.
  return FdConvert("FdSaveAsWavFileAndSeparateVerbalComment", handle, dictationFileName, verbalcommentFileName,
                   newAudioFormat, failIfExists, progress, true);
}
