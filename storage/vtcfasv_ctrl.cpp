/*
 * Serves client file operations by forwarding them to a library loaded at run time, converting
 * paths, byte arrays and dates on the way. A typical operation clears its out-values, enters
 * through VT_CTRL_ENTER (lock, drop ended jobs, refuse while one is active), copies the path into
 * a fixed buffer, calls through m_loader and traces a failure. A transfer with a progress sink
 * becomes a CopyThread in m_jobs instead, and its worker reaches the library through JobCalls
 * without the lock. Construction looks for the library through the registry; destruction must end
 * the jobs before unloading it.
 */
#include "storage/vtcfasv_ctrl.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "foundation/result_codes.h"
#include "foundation/trace_return.h"
#include "platform/holders.h"
#include "platform/vtplat.h"
#include "storage/vtcfasv_ctrl_common.h"

using vt::storage::Slot;
using namespace vt::storage::ctrl;

VT_TRACE_CLASS("VtcfasvCtrl", "");

namespace {

constexpr size_t kPathChars = VTCF_PATH_CHARS;
constexpr size_t kShortPathChars = VTCF_SHORT_PATH_CHARS;

// The controller whose job is inside a library call on this very thread, null otherwise. Progress
// callbacks arrive on the worker thread, so a per-thread mark is enough to recognise them without
// taking a lock.
thread_local const VtcfasvCtrl* t_jobOwner = nullptr;

// Where an [out] byte array goes: the VARIANT itself, the VARIANT it refers to,
// or the array pointer it refers to (whose old array is freed).
class ArrayOut {
 public:
  // Clears the destination. E_INVALIDARG for a reference to anything else.
  HRESULT Resolve(VARIANT* v) {
    if (V_VT(v) == (VT_BYREF | VT_VARIANT)) {
      if (V_VARIANTREF(v) == nullptr) return E_INVALIDARG;
      m_variant = V_VARIANTREF(v);
      VariantClear(m_variant);
    } else if (V_VT(v) == (VT_BYREF | VT_ARRAY | VT_UI1)) {
      if (v->pparray == nullptr) return E_INVALIDARG;
      m_array = v->pparray;
      // The client's pointer is nulled right after the old array is freed, so a read that fails
      // later leaves no array behind rather than a dangling one.
      if (*m_array) SafeArrayDestroy(*m_array);
      *m_array = nullptr;
    } else if ((V_VT(v) & VT_BYREF) != 0) {
      // Resets the VARIANT to VT_EMPTY without writing through the reference, whose target has a
      // type this class does not handle.
      VariantInit(v);
      return E_INVALIDARG;
    } else {
      m_variant = v;
      VariantInit(v);
    }
    return S_OK;
  }
  // Hands the array over to the client. Call it only after Resolve() returned S_OK, which leaves
  // either m_array or m_variant set; with neither, the second branch would write through null.
  void Store(SAFEARRAY* array) {
    if (m_array) {
      *m_array = array;
    } else {
      V_VT(m_variant) = VT_ARRAY | VT_UI1;
      V_ARRAY(m_variant) = array;
    }
  }

 private:
  VARIANT* m_variant = nullptr;
  SAFEARRAY** m_array = nullptr;
};

// The byte array of an [in] VARIANT, through one level of reference.
HRESULT ArrayIn(VARIANT* v, SAFEARRAY** array) {
  *array = nullptr;
  // Only one level is followed: if the inner VARIANT is itself a VT_VARIANT reference, no branch
  // below matches and the result is E_BAD_STATUS.
  if (V_VT(v) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(v) != nullptr) v = V_VARIANTREF(v);
  const VARTYPE vt = V_VT(v);
  if (vt == (VT_ARRAY | VT_UI1)) {
    *array = V_ARRAY(v);
  } else if (vt == (VT_BYREF | VT_ARRAY | VT_UI1)) {
    *array = v->pparray ? *v->pparray : nullptr;
  } else if ((vt & VT_ARRAY) != 0) {
    return E_INVALIDARG;  // an array of something other than bytes
  }
  // Two cases end here: a byte-array VARIANT whose pointer is null, and a VARIANT that is no array
  // at all, such as VT_EMPTY or VT_BSTR.
  if (*array == nullptr) return E_BAD_STATUS;
  // WriteFile() takes rgsabound[0].cElements as the byte count, which holds only for one dimension
  // of one-byte elements.
  if (SafeArrayGetDim(*array) != 1 || (*array)->cbElements != 1) return E_INVALIDARG;
  return S_OK;
}

// Copies byte by byte, so the two structures must keep the same field order as well as the same
// size; the assertion covers the size alone.
void ToSystemTime(const VTCF_SYSTEMTIME& in, SYSTEMTIME* out) {
  static_assert(sizeof(SYSTEMTIME) == sizeof(VTCF_SYSTEMTIME));
  std::memcpy(out, &in, sizeof in);
}

}  // namespace

// ---- jobs' calls -------------------------------------------------------------------

template <class F>
HRESULT VtcfasvCtrl::JobCalls::Marked(F call) {
  // The earlier mark is put back instead of null, so a marked call nested in another on the same
  // thread leaves the outer one recognisable.
  const VtcfasvCtrl* previous = t_jobOwner;
  t_jobOwner = &m_owner;
  const HRESULT hr = call(m_owner.m_loader);
  t_jobOwner = previous;
  return hr;
}

// Like the five overrides after it, this runs on the job's worker and takes no controller lock.
// Holding m_lock here would block clients for the whole transfer; as it is, VT_CTRL_ENTER sees the
// active job and turns them away at once.
HRESULT VtcfasvCtrl::JobCalls::FA_MoveFile(LPCWSTR a, LPCWSTR b, DWORD f, FileProgressCallback p, DWORD c) {
  return Marked([&](VtcfasvDllLoader& l) { return l.FA_MoveFile(a, b, f, p, c); });
}
HRESULT VtcfasvCtrl::JobCalls::FA_CopyFile(LPCWSTR a, LPCWSTR b, DWORD f, FileProgressCallback p, DWORD c) {
  return Marked([&](VtcfasvDllLoader& l) { return l.FA_CopyFile(a, b, f, p, c); });
}
HRESULT VtcfasvCtrl::JobCalls::FA_DownloadFile(LPCWSTR a, LPCWSTR b, DWORD f, FileProgressCallback p, DWORD c) {
  return Marked([&](VtcfasvDllLoader& l) { return l.FA_DownloadFile(a, b, f, p, c); });
}
HRESULT VtcfasvCtrl::JobCalls::FA_UploadFile(LPCWSTR a, LPCWSTR b, DWORD f, FileProgressCallback p, DWORD c) {
  return Marked([&](VtcfasvDllLoader& l) { return l.FA_UploadFile(a, b, f, p, c); });
}
HRESULT VtcfasvCtrl::JobCalls::NtFD_ConvertFile(DWORD h, LPCWSTR n, DWORD a, DWORD f, ConvertProgressCallback p,
                                                void* c) {
  return Marked([&](VtcfasvDllLoader& l) { return l.NtFD_ConvertFile(h, n, a, f, p, c); });
}
HRESULT VtcfasvCtrl::JobCalls::NtFD_ConvertAndSeparateVerbal(DWORD h, LPCWSTR n, LPCWSTR v, DWORD a, DWORD f,
                                                             ConvertProgressCallback p, void* c) {
  return Marked([&](VtcfasvDllLoader& l) { return l.NtFD_ConvertAndSeparateVerbal(h, n, v, a, f, p, c); });
}

// Compares with this rather than testing for non-null, so a worker that belongs to another
// controller's job gets false.
bool VtcfasvCtrl::OnOwnJobThread() const { return t_jobOwner == this; }

void VtcfasvCtrl::RequestStop() {
  // Only the running job's own flag: the job list is the client threads' (a job's
  // first callback may come before the call that started it has listed it).
  if (RunThread* job = RunThread::Current(); job != nullptr && OnOwnJobThread()) job->RequestStop();
}

// ---- life ---------------------------------------------------------------------------

VtcfasvCtrl::VtcfasvCtrl() { LocateAndLoad(); }

VtcfasvCtrl::~VtcfasvCtrl() {
  // Taken under the lock: a release from a job's sink hands this destructor to a
  // thread of its own, which may come while the call that started the job is still
  // listing it. Then, last to first, each job is told to stop and waited for (not
  // under the lock, which a sink's call may need).
  std::vector<std::unique_ptr<CopyThread>> jobs;
  {
    CAutoCriticalSection lock(&m_lock);
    jobs.swap(m_jobs);
  }
  while (!jobs.empty()) jobs.pop_back();
  // Must come after the last job has gone: a worker still inside the library would be running code
  // that is no longer mapped.
  m_loader.Unload();
}

// Tries the keys in order and settles on the first whose folder holds the library file. Load()'s
// result is not looked at and later keys are not tried, so a file that exists but does not load
// leaves the loader empty. Once a library is loaded, further calls do nothing.
void VtcfasvCtrl::LocateAndLoad() {
  if (m_loader.IsLoaded()) return;
  for (const WCHAR* keyName : kInstallKeys) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    WCHAR folder[MAX_PATH / 2] = {};  // 260 bytes
    DWORD type = 0, size = 0;
    // The first query passes no buffer and only learns the size in bytes, so an oversized value is
    // turned down before anything is read.
    LSTATUS status = RegQueryValueExW(key, W("Path"), nullptr, &type, nullptr, &size);
    // With two-byte characters the largest value that fits is 258 bytes, or 129 characters. A size
    // of 260 is refused here; an odd 259 passes this test, but the second query offers only 258
    // bytes and then fails with ERROR_MORE_DATA.
    if (status == ERROR_SUCCESS && size < sizeof folder) {
      size = sizeof folder - sizeof(WCHAR);  // the last character stays the terminator
      status = RegQueryValueExW(key, W("Path"), nullptr, &type, reinterpret_cast<BYTE*>(folder), &size);
    } else {
      status = ERROR_MORE_DATA;
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) continue;
    // The value is used as it is: it must end with a path separator.
    VtString path = folder;
    path += W("vtcfasv") VT_MODULE_SUFFIX;
    if (path.size() >= MAX_PATH) continue;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A missing file, or a directory of that name, means a stale or partial entry, so the next key
    // gets its chance.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    m_loader.Load(path.c_str());
    return;
  }
}

// Changes m_jobs, so the caller should hold m_lock, as VT_CTRL_ENTER does.
bool VtcfasvCtrl::PurgeFinishedJobs() {
  // Runs from the back because erase() shifts later elements down: the indexes still to be visited
  // stay valid and no job is skipped.
  for (size_t i = m_jobs.size(); i-- > 0;)
    if (!m_jobs[i]->IsActive()) m_jobs.erase(m_jobs.begin() + static_cast<std::ptrdiff_t>(i));
  return !m_jobs.empty();
}

// ---- find ---------------------------------------------------------------------------

HRESULT VtcfasvCtrl::FindFirstFile(ULONG* pHandle, BSTR searchPath, ULONG searchFile) {
  // The pointer test and the clearing come before VT_CTRL_ENTER, so the client finds 0 in its
  // handle even when the call is refused because a job is running.
  if (pHandle == nullptr) return Refused("FA_FindFirstFile", E_POINTER, "no place for the handle");
  *pHandle = 0;
  VT_CTRL_ENTER("FA_FindFirstFile");
  // Search paths use the kShortPathChars buffer, unlike the other paths in these operations, so
  // the length at which PathIn() refuses is set by that constant.
  WCHAR path[kShortPathChars];
  if (HRESULT hr = PathIn("FA_FindFirstFile", searchPath, path); FAILED(hr)) return hr;
  // The library writes to a local, so whatever it leaves there on failure never reaches the
  // client, whose handle stays 0.
  uint32_t handle = 0;
  const HRESULT hr = m_loader.Call<Slot::FA_FindFirstFile>(&handle, Wide(path), uint32_t{searchFile});
  if (SUCCEEDED(hr)) *pHandle = handle;
  return Checked("FA_FindFirstFile", "FA_FindFirstFile()", hr);
}

HRESULT VtcfasvCtrl::FindNextFile(ULONG handle, BSTR* fileName) {
  if (fileName == nullptr) return Refused("FA_FindNextFile", E_POINTER, "no place for the name");
  *fileName = nullptr;
  VT_CTRL_ENTER("FA_FindNextFile");
  WCHAR buffer[kPathChars] = {};
  const HRESULT hr = m_loader.Call<Slot::FA_FindNextFile>(uint32_t{handle}, uint32_t{kPathChars}, Wide(buffer));
  if (FAILED(hr)) return Checked("FA_FindNextFile", "FA_FindNextFile()", hr);
  // Forces a terminator in case the library filled the whole buffer, since SysAllocString() reads
  // up to the first NUL.
  buffer[kPathChars - 1] = 0;
  *fileName = SysAllocString(buffer);
  // Returns hr rather than S_OK so that a success code of another value still reaches the client.
  return *fileName ? hr : E_OUTOFMEMORY;
}

HRESULT VtcfasvCtrl::FindClose(ULONG handle) {
  VT_CTRL_ENTER("FA_FindClose");
  return Checked("FA_FindClose", "FA_FindClose()", m_loader.Call<Slot::FA_FindClose>(uint32_t{handle}));
}

// ---- open files ---------------------------------------------------------------------------

HRESULT VtcfasvCtrl::CreateFile(ULONG* pHandle, BSTR fileName, ULONG desiredAccess, ULONG shareMode,
                                ULONG creationDisposition, ULONG flagsAndAttributes) {
  if (pHandle == nullptr) return Refused("FA_CreateFile", E_POINTER, "no place for the handle");
  *pHandle = 0;
  VT_CTRL_ENTER("FA_CreateFile");
  WCHAR path[kPathChars];
  if (HRESULT hr = PathIn("FA_CreateFile", fileName, path); FAILED(hr)) return hr;
  uint32_t handle = 0;
  const HRESULT hr =
      m_loader.Call<Slot::FA_CreateFile>(&handle, Wide(path), uint32_t{desiredAccess}, uint32_t{shareMode},
                                         uint32_t{creationDisposition}, uint32_t{flagsAndAttributes});
  if (SUCCEEDED(hr)) *pHandle = handle;
  return Checked("FA_CreateFile", "FA_CreateFile()", hr);
}

HRESULT VtcfasvCtrl::ReadFile(ULONG fileHandle, VARIANT* pBuffer, ULONG bytesToRead, ULONG* pReadLength) {
  // The count is cleared before the combined null test, so a caller that forgot only the buffer
  // still gets 0 back.
  if (pReadLength) *pReadLength = 0;
  if (pBuffer == nullptr || pReadLength == nullptr) return Refused("FA_ReadFile", E_POINTER, "no place for the data");
  ArrayOut out;
  // Resolve() has already emptied the destination when the later checks run, so every refusal
  // after it leaves the client without old data.
  if (FAILED(out.Resolve(pBuffer))) return Refused("FA_ReadFile", E_INVALIDARG, "the buffer refers to no byte array");
  if (bytesToRead == 0) return Refused("FA_ReadFile", E_BAD_STATUS, "no bytes to read");
  VT_CTRL_ENTER("FA_ReadFile");
  // The holder owns the array until detach(), so each early return below frees it.
  vt::unique_safearray array(SafeArrayCreateVector(VT_UI1, 0, bytesToRead));
  if (!array) return Refused("FA_ReadFile", E_OUTOFMEMORY, "no memory for the bytes to read");
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array.get(), &data)))
    return Refused("FA_ReadFile", E_OUTOFMEMORY, "the byte array cannot be reached");
  uint32_t read = 0;
  const HRESULT hr =
      m_loader.Call<Slot::FA_ReadFile>(uint32_t{fileHandle}, static_cast<uint8_t*>(data), uint32_t{bytesToRead}, &read);
  // Only S_OK counts as data. Any other success code goes through Failed() too: it is traced and
  // returned as it is, with the count at 0 and no array stored.
  if (hr == S_OK) {
    read = std::min<uint32_t>(read, bytesToRead);  // never more than was asked
    // The array keeps bytesToRead elements however few arrived. Asking for 4096 and getting 1000
    // zeroes elements 1000 to 4095 and reports 1000, so clients must go by the count, not by the
    // array's size.
    std::memset(static_cast<BYTE*>(data) + read, 0, bytesToRead - read);
  }
  // Releases the access lock on success and failure alike, because SafeArrayDestroy() refuses an
  // array that is still locked.
  SafeArrayUnaccessData(array.get());
  if (hr != S_OK) return Failed("FA_ReadFile", "FA_ReadFile()", hr);
  *pReadLength = read;
  out.Store(array.detach());
  return S_OK;
}

HRESULT VtcfasvCtrl::WriteFile(ULONG fileHandle, VARIANT* pBuffer, ULONG bytesToWrite, ULONG* pWriteLength) {
  if (pWriteLength) *pWriteLength = 0;
  if (pBuffer == nullptr || pWriteLength == nullptr) return Refused("FA_WriteFile", E_POINTER, "no data or no place for the count");
  SAFEARRAY* array = nullptr;
  if (HRESULT hr = ArrayIn(pBuffer, &array); FAILED(hr)) return Refused("FA_WriteFile", hr, "the data are not a byte array");
  VT_CTRL_ENTER("FA_WriteFile");
  // Never reads past the client's array: a request for 4096 bytes from an array of 100 writes 100.
  // The client learns of the cut from *pWriteLength.
  const uint32_t count = std::min<uint32_t>(bytesToWrite, array->rgsabound[0].cElements);
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return Refused("FA_WriteFile", E_BAD_STATUS, "the array cannot be reached");
  uint32_t written = 0;
  const HRESULT hr =
      m_loader.Call<Slot::FA_WriteFile>(uint32_t{fileHandle}, static_cast<const uint8_t*>(data), count, &written);
  SafeArrayUnaccessData(array);
  // Capped at count, so the client is never told of more bytes than were offered.
  if (SUCCEEDED(hr)) *pWriteLength = std::min(written, count);
  return Checked("FA_WriteFile", "FA_WriteFile()", hr);
}

HRESULT VtcfasvCtrl::SetFilePointer(ULONG fileHandle, LONGLONG distanceToMove, ULONG moveMethod) {
  VT_CTRL_ENTER("FA_SetFilePointer");
  // Splits the signed distance into two 32-bit halves. 0x100000005 gives low 5 and high 1; -1
  // gives low 0xFFFFFFFF and high -1, the sign staying in the high half.
  const uint32_t low = static_cast<uint32_t>(static_cast<ULONGLONG>(distanceToMove));
  int32_t high = static_cast<int32_t>(distanceToMove >> 32);
  return Checked("FA_SetFilePointer", "FA_SetFilePointer()",
                 m_loader.Call<Slot::FA_SetFilePointer>(uint32_t{fileHandle}, low, &high, uint32_t{moveMethod}));
}

HRESULT VtcfasvCtrl::CloseHandle(ULONG handle) {
  VT_CTRL_ENTER("FA_CloseHandle");
  return Checked("FA_CloseHandle", "FA_CloseHandle()", m_loader.Call<Slot::FA_CloseHandle>(uint32_t{handle}));
}

// ---- whole files ---------------------------------------------------------------------------

HRESULT VtcfasvCtrl::DeleteFile(BSTR fileName) {
  VT_CTRL_ENTER("FA_DeleteFile");
  WCHAR path[kPathChars];
  if (HRESULT hr = PathIn("FA_DeleteFile", fileName, path); FAILED(hr)) return hr;
  return Checked("FA_DeleteFile", "FA_DeleteFile()", m_loader.Call<Slot::FA_DeleteFile>(Wide(path)));
}

HRESULT VtcfasvCtrl::Transfer(DWORD kind, BSTR existingFileName, BSTR newFileName, ULONG failIfExists,
                              IVTSPFileProgressNotification* progress) {
  // Indexed by kind, so the order must follow the KIND_ constants from KIND_MOVE to KIND_UPLOAD.
  static constexpr const char* kOperations[] = {"FA_MoveFile", "FA_CopyFile", "FA_DownloadFile", "FA_UploadFile"};
  // Must precede the table lookup, which a larger kind would overrun; the conversion kinds are not
  // handled here.
  if (kind > CopyThread::KIND_UPLOAD) return E_INVALIDARG;
  const char* operation = kOperations[kind];
  VT_CTRL_ENTER(operation);
  WCHAR source[kPathChars], destination[kPathChars];
  if (HRESULT hr = PathIn(operation, existingFileName, source); FAILED(hr)) return hr;
  if (HRESULT hr = PathIn(operation, newFileName, destination); FAILED(hr)) return hr;
  // Reached with the lock held, which AddJob() needs while it changes m_jobs.
  if (progress != nullptr) return StartJob(kind, source, destination, failIfExists, progress);
  HRESULT hr = E_INVALIDARG;
  switch (kind) {
    case CopyThread::KIND_MOVE: hr = m_loader.FA_MoveFile(source, destination, failIfExists, nullptr, 0); break;
    case CopyThread::KIND_COPY: hr = m_loader.FA_CopyFile(source, destination, failIfExists, nullptr, 0); break;
    case CopyThread::KIND_DOWNLOAD: hr = m_loader.FA_DownloadFile(source, destination, failIfExists, nullptr, 0); break;
    case CopyThread::KIND_UPLOAD: hr = m_loader.FA_UploadFile(source, destination, failIfExists, nullptr, 0); break;
  }
  return Checked(operation, operation, hr);
}

HRESULT VtcfasvCtrl::StartJob(DWORD kind, LPCWSTR existingFileName, LPCWSTR newFileName, ULONG failIfExists,
                              IVTSPFileProgressNotification* progress) {
  return AddJob([&](CopyThread& job) {
    return job.StartTransfer(existingFileName, newFileName, failIfExists, progress, kind);
  });
}

HRESULT VtcfasvCtrl::AddJob(const std::function<bool(CopyThread&)>& start) {
  // Checked up front so the client gets the error from its own call instead of a job that starts
  // and then fails.
  if (!m_loader.IsLoaded()) return E_UNSUPPORTED_FUNCTION;
  std::unique_ptr<CopyThread> job(new (std::nothrow) CopyThread(&m_jobCalls));
  if (!job) return Refused("StartJob", E_OUTOFMEMORY, "no memory for the job");
  try {
    // Room is made before the thread starts, so the push_back() below cannot throw for lack of
    // memory once a worker is running.
    m_jobs.reserve(m_jobs.size() + 1);
  } catch (const std::bad_alloc&) {
    return Refused("StartJob", E_OUTOFMEMORY, "no memory for the job list");
  }
  // A job that did not start is never listed; the unique_ptr deletes it on return.
  if (!start(*job)) return Refused("StartJob", E_WIN32_ERR, "the job's thread did not start");
  m_jobs.push_back(std::move(job));
  return S_OK;
}

HRESULT VtcfasvCtrl::GetFileStatus(BSTR fileName, DATE* pCreationTime, DATE* pLastWriteTime, DATE* pLastAccessTime,
                                   ULONGLONG* pFileSize, ULONGLONG* pFileSizeOnDisk, ULONG* pFileAttributes) {
  DATE* const dates[] = {pCreationTime, pLastWriteTime, pLastAccessTime};
  auto clear = [&] {
    for (DATE* d : dates)
      if (d) *d = 0;
    if (pFileSize) *pFileSize = 0;
    if (pFileSizeOnDisk) *pFileSizeOnDisk = 0;
    if (pFileAttributes) *pFileAttributes = 0;
  };
  // Runs before the null test, so whichever pointers were supplied are zeroed even when another is
  // missing.
  clear();
  if (!pCreationTime || !pLastWriteTime || !pLastAccessTime || !pFileSize || !pFileSizeOnDisk || !pFileAttributes)
    return Refused("FA_GetFileStatus", E_POINTER, "a place for a value is missing");
  VT_CTRL_ENTER("FA_GetFileStatus");
  WCHAR path[kPathChars];
  if (HRESULT hr = PathIn("FA_GetFileStatus", fileName, path); FAILED(hr)) return hr;
  VTCF_FILE_STATUS status = {};
  const HRESULT hr = m_loader.Call<Slot::FA_GetFileStatus>(Wide(path), &status);
  if (FAILED(hr)) return Failed("FA_GetFileStatus", "FA_GetFileStatus()", hr);
  static constexpr const char* kFields[] = {"creationTime", "lastWriteTime", "lastAccessTime"};
  const VTCF_SYSTEMTIME* const times[] = {&status.creationTime, &status.lastWriteTime, &status.lastAccessTime};
  for (int i = 0; i < 3; ++i) {
    SYSTEMTIME st;
    ToSystemTime(*times[i], &st);
    if (!SystemTimeToVariantTime(&st, dates[i])) {
      // Dates converted in earlier rounds are already in the client's variables. If lastAccessTime
      // fails, this wipes the other two, so the client sees either a full set or zeros.
      clear();
      VT_TRACE_LINE("SystemTimeToVariantTime() : 0 : %s", kFields[i]);
      return E_FAIL;
    }
  }
  *pFileSize = status.fileSize;
  *pFileSizeOnDisk = status.fileSizeOnDisk;
  *pFileAttributes = status.fileAttributes;
  return hr;
}

HRESULT VtcfasvCtrl::SetFileStatus(BSTR fileName, DATE creationTime, DATE lastWriteTime, DATE lastAccessTime,
                                   ULONG fileAttribute) {
  VT_CTRL_ENTER("FA_SetFileStatus");
  WCHAR path[kPathChars];
  if (HRESULT hr = PathIn("FA_SetFileStatus", fileName, path); FAILED(hr)) return hr;
  VTCF_FILE_STATUS status = {};
  static constexpr const char* kFields[] = {"creationTime", "lastWriteTime", "lastAccessTime"};
  const DATE dates[] = {creationTime, lastWriteTime, lastAccessTime};
  VTCF_SYSTEMTIME* const times[] = {&status.creationTime, &status.lastWriteTime, &status.lastAccessTime};
  for (int i = 0; i < 3; ++i) {
    SYSTEMTIME st = {};
    // All three dates are converted before the library is called, so one bad date leaves the
    // file's status untouched.
    if (!VariantTimeToSystemTime(dates[i], &st)) {
      VT_TRACE_LINE("VariantTimeToSystemTime() : 0 : %s", kFields[i]);
      return E_FAIL;
    }
    std::memcpy(times[i], &st, sizeof st);
  }
  status.fileAttributes = fileAttribute;
  return Checked("FA_SetFileStatus", "FA_SetFileStatus()", m_loader.Call<Slot::FA_SetFileStatus>(Wide(path), &status));
}

// Unlike its siblings it does not pass the library's result through Checked(), so a failing answer
// adds no failure line to the trace.
HRESULT VtcfasvCtrl::FileExists(BSTR filePath) {
  VT_CTRL_ENTER("FA_FileExists");
  WCHAR path[kPathChars];
  if (HRESULT hr = PathIn("FA_FileExists", filePath, path); FAILED(hr)) return hr;
  return m_loader.Call<Slot::FA_FileExists>(Wide(path));  // the result alone answers
}

HRESULT VtcfasvCtrl::GetDiskFreeSpace(BSTR folderPath, ULONGLONG* pAvailable, ULONGLONG* pTotal, ULONGLONG* pFree) {
  for (ULONGLONG* p : {pAvailable, pTotal, pFree})
    if (p) *p = 0;
  if (!pAvailable || !pTotal || !pFree) return Refused("FA_GetDiskFreeSpace", E_POINTER, "a place for a value is missing");
  VT_CTRL_ENTER("FA_GetDiskFreeSpace");
  WCHAR path[kPathChars];
  if (HRESULT hr = PathIn("FA_GetDiskFreeSpace", folderPath, path); FAILED(hr)) return hr;
  // Locals of the library's own integer type receive the values; they are copied out together on
  // success, so a failure leaves three zeros.
  uint64_t available = 0, total = 0, free = 0;
  const HRESULT hr = m_loader.Call<Slot::FA_GetDiskFreeSpace>(Wide(path), &available, &total, &free);
  if (SUCCEEDED(hr)) {
    *pAvailable = available;
    *pTotal = total;
    *pFree = free;
  }
  return Checked("FA_GetDiskFreeSpace", "FA_GetDiskFreeSpace()", hr);
}
