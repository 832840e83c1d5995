// VtcfasvCtrl: the storage object's way into the file-access library.
//
// It finds the library through the registry (LocateAndLoad), owns its loader,
// serialises every call under the controller lock, keeps the background transfer
// jobs (CopyThread) and refuses every other call with E_BAD_STATUS while one runs,
// and converts between the object model's types and the library's.
//
// Every operation clears its out-values first and answers E_POINTER for a null
// one; a path that does not fit its buffer (or holds a NUL inside) is refused with
// E_INVALIDARG before the library sees it. A library failure comes back unchanged
// and is written as one trace line.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "foundation/copy_thread.h"
#include "foundation/locks.h"
#include "platform/win32.h"
#include "storage/vtcfasv_dll_loader.h"

class VtcfasvCtrl {
 public:
  // The registry keys (under HKEY_LOCAL_MACHINE) whose "Path" names the library's folder.
  static constexpr const WCHAR* kInstallKeys[] = {W("SOFTWARE\\VELTRA\\SessionRelay\\Install"),
                                                  W("SOFTWARE\\Veltra\\ScribeDeskPro\\Install")};

  VtcfasvCtrl();
  // Stops every job (its next progress callback answers "stop") and waits for it,
  // then unloads the library.
  ~VtcfasvCtrl();
  VtcfasvCtrl(const VtcfasvCtrl&) = delete;
  VtcfasvCtrl& operator=(const VtcfasvCtrl&) = delete;

  void LocateAndLoad();
  // Deletes the jobs whose thread has ended; true when a job is still running.
  bool PurgeFinishedJobs();
  const VtcfasvDllLoader& Loader() const { return m_loader; }
  // True on the worker thread of one of this controller's jobs, inside the library.
  bool OnOwnJobThread() const;
  // On the worker thread of one of this controller's jobs: tells that job to stop
  // at its next progress callback, without waiting (nothing elsewhere).
  void RequestStop();

  // The file operations of IVTSPStorageOperation2.
  HRESULT FindFirstFile(ULONG* pHandle, BSTR searchPath, ULONG searchFile);
  HRESULT FindNextFile(ULONG handle, BSTR* fileName);
  HRESULT FindClose(ULONG handle);
  HRESULT CreateFile(ULONG* pHandle, BSTR fileName, ULONG desiredAccess, ULONG shareMode, ULONG creationDisposition,
                     ULONG flagsAndAttributes);
  HRESULT ReadFile(ULONG fileHandle, VARIANT* pBuffer, ULONG bytesToRead, ULONG* pReadLength);
  HRESULT WriteFile(ULONG fileHandle, VARIANT* pBuffer, ULONG bytesToWrite, ULONG* pWriteLength);
  HRESULT SetFilePointer(ULONG fileHandle, LONGLONG distanceToMove, ULONG moveMethod);
  HRESULT CloseHandle(ULONG handle);
  HRESULT DeleteFile(BSTR fileName);
  // kind: CopyThread::KIND_MOVE .. KIND_UPLOAD. Without a sink the transfer runs in
  // this thread under the lock; with one it runs as a job and S_OK means started.
  HRESULT Transfer(DWORD kind, BSTR existingFileName, BSTR newFileName, ULONG failIfExists,
                   IVTSPFileProgressNotification* progress);
  HRESULT GetFileStatus(BSTR fileName, DATE* pCreationTime, DATE* pLastWriteTime, DATE* pLastAccessTime,
                        ULONGLONG* pFileSize, ULONGLONG* pFileSizeOnDisk, ULONG* pFileAttributes);
  HRESULT SetFileStatus(BSTR fileName, DATE creationTime, DATE lastWriteTime, DATE lastAccessTime,
                        ULONG fileAttribute);
  HRESULT FileExists(BSTR filePath);
  HRESULT GetDiskFreeSpace(BSTR folderPath, ULONGLONG* pAvailable, ULONGLONG* pTotal, ULONGLONG* pFree);

  // The Dss family of IVTSPStorageOperation3 (dss_family.cpp): DSS header fields
  // through the library's Dss exports. Text goes to the library in the thread's
  // ANSI code page (at most 259 bytes) and comes back widened with the process's;
  // dates are DssDateTime records; lists are VT_ARRAY VARIANTs of VT_UI4 (VT_I4
  // accepted going in) or VT_BSTR. A list getter asks for at most `max` entries
  // (a `max` whose buffer size does not fit is E_OUTOFMEMORY) and never hands out
  // a count above it; a list setter refuses anything but a one-dimensional array
  // of its element type with E_INVALIDARG, and E_BAD_STATUS when no array is given.
  HRESULT DssOpenFile(ULONG* handle, BSTR path);
  HRESULT DssCloseFile(ULONG handle);
  template <vt::storage::Slot S>
  HRESULT DssGetNumber(ULONG handle, ULONG* value);
  template <vt::storage::Slot S>
  HRESULT DssSetNumber(ULONG handle, ULONG value);
  template <vt::storage::Slot S>
  HRESULT DssGetText(ULONG handle, BSTR* text);
  template <vt::storage::Slot S>
  HRESULT DssSetText(ULONG handle, BSTR text);
  template <vt::storage::Slot S>
  HRESULT DssGetDate(ULONG handle, DATE* dateTime);
  HRESULT DssSetRecEndDateTime(ULONG handle, DATE* dateTime);
  HRESULT DssGetQualityDetail(ULONG handle, ULONG* quality, USHORT* channels, ULONG* samplesPerSec,
                              ULONG* bitsPerSec, USHORT* bitsPerSample);
  HRESULT DssGetIndexMarks(ULONG handle, VARIANT* indexmarks, ULONG* count, ULONG max);
  HRESULT DssSetIndexMarks(ULONG handle, VARIANT* indexmarks, ULONG count);
  HRESULT DssGetVerbalComments(ULONG handle, VARIANT* startTimes, VARIANT* endTimes, ULONG* count, ULONG max);
  HRESULT DssSetVerbalComments(ULONG handle, VARIANT* startTimes, VARIANT* endTimes, ULONG count);
  HRESULT DssInsertVerbalComment(ULONG handle, ULONG* startTime, ULONG* endTime);
  HRESULT DssGetOptionItems(ULONG handle, VARIANT* names, VARIANT* ids, ULONG* count, ULONG max);
  HRESULT DssSetOptionItems(ULONG handle, VARIANT* names, VARIANT* ids, ULONG count);

  // The NtFd family (fd_families.cpp): DSS files read by the library's NtFD_
  // exports. Number getters read into a temporary of the export's width and store
  // it zero-extended (`passed`: the library's result as it is, else S_OK); on
  // failure the client's variable is not touched. Text comes back UTF-16 without
  // trailing spaces; dates as DATEs (a record that makes no date: E_FAIL, the DATE
  // cleared). List getters cut argMax to 16 bits, as the library counts.
  HRESULT NtFdSelect(BSTR fileName, ULONG* pHandle);
  HRESULT NtFdClose(ULONG handle);
  template <vt::storage::Slot S, class T>
  HRESULT NtFdNumber(const char* operation, ULONG handle, ULONG* pVal, bool passed);
  template <vt::storage::Slot S>
  HRESULT NtFdText(const char* operation, ULONG handle, BSTR* pVal);
  template <vt::storage::Slot S>
  HRESULT NtFdDate(const char* operation, ULONG handle, DATE* pVal);
  // 4 to 16 ANSI characters, else E_INVALIDARG without a call.
  HRESULT NtFdSetPassword(ULONG handle, BSTR password);
  HRESULT NtFdIndexMarks(ULONG handle, VARIANT* marks, ULONG* pCount, ULONG argMax);
  HRESULT NtFdVerbalComments(ULONG handle, VARIANT* starts, VARIANT* ends, ULONG* pCount, ULONG argMax);
  HRESULT NtFdOptionItems(ULONG handle, VARIANT* names, VARIANT* ids, ULONG* pCount, ULONG argMax);
  // kind: CopyThread::KIND_CONVERT or KIND_CONVERT_AND_SEPARATE_VERBAL. Without a
  // sink the conversion runs in this thread under the lock; with one it runs as a
  // job and S_OK means started. Two outputs of the same name: E_INVALIDARG.
  HRESULT NtFdConvert(DWORD kind, ULONG handle, BSTR newFileName, BSTR verbalFileName, ULONG newAudioFormat,
                      ULONG failIfExists, IVTSPFileProgressNotification2* progress);

 private:
  // The transfer calls of the jobs, marking the worker thread as this controller's
  // while it is inside the library.
  class JobCalls final : public VtcfasvTransferCalls {
   public:
    explicit JobCalls(VtcfasvCtrl& owner) : m_owner(owner) {}
    bool IsLoaded() const override { return m_owner.m_loader.IsLoaded(); }
    HRESULT FA_MoveFile(LPCWSTR a, LPCWSTR b, DWORD f, FileProgressCallback p, DWORD c) override;
    HRESULT FA_CopyFile(LPCWSTR a, LPCWSTR b, DWORD f, FileProgressCallback p, DWORD c) override;
    HRESULT FA_DownloadFile(LPCWSTR a, LPCWSTR b, DWORD f, FileProgressCallback p, DWORD c) override;
    HRESULT FA_UploadFile(LPCWSTR a, LPCWSTR b, DWORD f, FileProgressCallback p, DWORD c) override;
    HRESULT NtFD_ConvertFile(DWORD h, LPCWSTR n, DWORD a, DWORD f, ConvertProgressCallback p, void* c) override;
    HRESULT NtFD_ConvertAndSeparateVerbal(DWORD h, LPCWSTR n, LPCWSTR v, DWORD a, DWORD f,
                                          ConvertProgressCallback p, void* c) override;

   private:
    template <class F>
    HRESULT Marked(F call);
    VtcfasvCtrl& m_owner;
  };

  HRESULT StartJob(DWORD kind, LPCWSTR existingFileName, LPCWSTR newFileName, ULONG failIfExists,
                   IVTSPFileProgressNotification* progress);
  HRESULT StartConversionJob(DWORD kind, ULONG handle, LPCWSTR newFileName, LPCWSTR verbalFileName,
                             ULONG newAudioFormat, ULONG failIfExists, IVTSPFileProgressNotification2* progress);
  // A new job, started by start(job) (false: it refused or its thread did not start).
  HRESULT AddJob(const std::function<bool(CopyThread&)>& start);

  VtcfasvDllLoader m_loader;
  JobCalls m_jobCalls{*this};
  std::vector<std::unique_ptr<CopyThread>> m_jobs;
  CMyCriticalSection m_lock;
};
