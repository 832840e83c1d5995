/*
 * Runs one file-access operation at a time on a worker thread and relays its progress to the
 * client. A start method checks its arguments, then under the job lock copies names and options,
 * takes a reference to the sink and starts the thread; Run picks the library call by kind. The
 * library calls back with the job number, which the static callbacks look up in the process-wide
 * table before handing over to the member handlers. Those share the sinks with the start methods
 * and Run, so each touches them under the job lock.
 */
#include "foundation/copy_thread.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "foundation/result_codes.h"

namespace {

// Process-wide table of live jobs by number. Numbers start at 1 (0 is the context
// of a call without callback) and are never given to a second live job.
class CopyJobTable {
 public:
  DWORD Register(CopyThread* job) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (;;) {
      DWORD number = m_next++;
      // After 0xFFFFFFFF the counter wraps to 0, which is skipped because it marks a call without
      // callback.
      if (m_next == 0) m_next = 1;
      // emplace inserts nothing when a live job still holds the number, for instance after a wrap,
      // and the loop then tries the next one.
      if (number != 0 && m_jobs.emplace(number, job).second) return number;
    }
  }

  void Unregister(DWORD number) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs.erase(number);
  }

  // A job stays registered until its destructor has waited for its worker thread, so
  // a job found from a callback on that thread outlives the callback.
  CopyThread* Find(DWORD number) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_jobs.find(number);
    return it == m_jobs.end() ? nullptr : it->second;
  }

 private:
  std::mutex m_mutex;
  std::unordered_map<DWORD, CopyThread*> m_jobs;
  DWORD m_next = 1;
};

CopyJobTable& Jobs() {
  static CopyJobTable* table = new CopyJobTable;  // outlives every static job
  return *table;
}

// A present name shorter than the buffer.
bool NameFits(LPCWSTR name) {
  if (!name || !*name) return false;
  // Looks at no more than 260 characters: a 259-character name has its zero at index 259 and fits,
  // a 260-character one has none in range.
  for (size_t i = 0; i < CopyThread::NAME_CHARS; ++i)
    if (name[i] == 0) return true;
  return false;
}

// A null name gives an empty string, and the bound leaves room for the terminator.
void CopyName(WCHAR (&buffer)[CopyThread::NAME_CHARS], LPCWSTR name) {
  size_t i = 0;
  for (; name && name[i] && i + 1 < CopyThread::NAME_CHARS; ++i) buffer[i] = name[i];
  buffer[i] = 0;
}

void* ContextPointer(DWORD number) { return reinterpret_cast<void*>(static_cast<uintptr_t>(number)); }

}  // namespace

CopyThread::CopyThread(VtcfasvTransferCalls* library) : m_library(library) {
  // Throwing before Register leaves no table entry behind; the destructor does not run for an
  // object whose constructor throws.
  if (!m_library) throw E_LOADLIB_FAIL;
  m_jobNumber = Jobs().Register(this);
}

CopyThread::~CopyThread() {
  // Stop must come first: the worker uses the lock, names and sinks, which are destroyed before
  // the base class destructor runs, and its callbacks still need the table entry.
  Stop();
  Jobs().Unregister(m_jobNumber);
}

bool CopyThread::StartTransfer(LPCWSTR sourceName, LPCWSTR destinationName, DWORD failIfExists,
                               IVTSPFileProgressNotification* sink, DWORD kind) {
  if (!m_library->IsLoaded() || !NameFits(sourceName) || !NameFits(destinationName) || kind > KIND_UPLOAD)
    return false;
  // Held from the activity check through Start, so two callers cannot both find the job idle and
  // overwrite each other's names.
  CAutoCriticalSection lock(&m_lock);
  if (IsActive()) return false;  // a running job keeps its names and its sink
  CopyName(m_sourceName, sourceName);
  CopyName(m_destinationName, destinationName);
  m_flags = failIfExists;
  m_fileSink.Reset(sink);
  m_kind = kind;
  if (Start()) return true;
  // Without a worker, Run will not release the sink, so the reference is dropped here.
  m_fileSink.Reset();
  return false;
}

bool CopyThread::StartConversion(DWORD dssHandle, LPCWSTR newFileName, LPCWSTR verbalCommentFileName,
                                 DWORD audioFormat, DWORD failIfExists, IVTSPFileProgressNotification2* sink,
                                 DWORD kind) {
  if (!m_library->IsLoaded() || dssHandle == NO_DSS_HANDLE || !NameFits(newFileName)) return false;
  if (kind != KIND_CONVERT && kind != KIND_CONVERT_AND_SEPARATE_VERBAL) return false;
  if (kind == KIND_CONVERT_AND_SEPARATE_VERBAL && !NameFits(verbalCommentFileName)) return false;
  CAutoCriticalSection lock(&m_lock);
  if (IsActive()) return false;
  CopyName(m_newFileName, newFileName);
  // For a plain conversion the null clears a name left over from an earlier job.
  CopyName(m_verbalCommentFileName, kind == KIND_CONVERT_AND_SEPARATE_VERBAL ? verbalCommentFileName : nullptr);
  m_dssHandle = dssHandle;
  m_audioFormat = audioFormat;
  m_flags = failIfExists;
  m_percentSink.Reset(sink);
  m_kind = kind;
  if (Start()) return true;
  m_percentSink.Reset();
  return false;
}

DWORD CopyThread::Run() {
  SignalStarted();
  if (!m_library) return static_cast<DWORD>(E_FAIL);
  DWORD kind;
  {
    // The start methods hold this lock until Start has returned, so the worker waits here until
    // the handover is finished.
    CAutoCriticalSection lock(&m_lock);
    kind = m_kind;
  }
  // The names stay untouched while the thread is active, so the library reads them
  // in place.
  switch (kind) {
    case KIND_MOVE:
      m_library->FA_MoveFile(m_sourceName, m_destinationName, m_flags, FileProgress, m_jobNumber);
      break;
    case KIND_COPY:
      m_library->FA_CopyFile(m_sourceName, m_destinationName, m_flags, FileProgress, m_jobNumber);
      break;
    case KIND_DOWNLOAD:
      m_library->FA_DownloadFile(m_sourceName, m_destinationName, m_flags, FileProgress, m_jobNumber);
      break;
    case KIND_UPLOAD:
      m_library->FA_UploadFile(m_sourceName, m_destinationName, m_flags, FileProgress, m_jobNumber);
      break;
    case KIND_CONVERT:
      m_library->NtFD_ConvertFile(m_dssHandle, m_newFileName, m_audioFormat, m_flags, ConvertProgress,
                                  ContextPointer(m_jobNumber));
      break;
    case KIND_CONVERT_AND_SEPARATE_VERBAL:
      m_library->NtFD_ConvertAndSeparateVerbal(m_dssHandle, m_newFileName, m_verbalCommentFileName, m_audioFormat,
                                               m_flags, ConvertProgress, ContextPointer(m_jobNumber));
      break;
    default: return 0;
  }
  // The job is over: it no longer needs the client's sinks.
  CAutoCriticalSection lock(&m_lock);
  // Usually the last notification has already released the sink; this covers operations that end
  // without one, such as a failed transfer.
  m_fileSink.Reset();
  m_percentSink.Reset();
  return 0;
}

DWORD CALLBACK CopyThread::FileProgress(ULONGLONG totalFileSize, ULONGLONG totalBytesTransferred, DWORD context) {
  CopyThread* job = Jobs().Find(context);
  return job ? job->OnFileProgress(totalFileSize, totalBytesTransferred) : VT_PROGRESS_STOP;
}

DWORD CALLBACK CopyThread::ConvertProgress(DWORD percentage, void* context) {
  uintptr_t value = reinterpret_cast<uintptr_t>(context);
  // A value wider than 32 bits cannot be a job number; cutting it down could match some other live
  // job.
  CopyThread* job = value <= 0xFFFFFFFFu ? Jobs().Find(static_cast<DWORD>(value)) : nullptr;
  return job ? job->OnConvertProgress(percentage) : VT_PROGRESS_STOP;
}

DWORD CopyThread::OnFileProgress(ULONGLONG totalFileSize, ULONGLONG totalBytesTransferred) {
  // The sink is called with the lock held, so it cannot be replaced or released by another thread
  // meanwhile. The section is recursive, so a sink that calls back into the job on this thread
  // does not block itself.
  CAutoCriticalSection lock(&m_lock);
  if (!IsRunning()) return VT_PROGRESS_STOP;
  if (IVTSPFileProgressNotification* sink = m_fileSink.Get()) {
    if (FAILED(sink->OnProgressNotify(totalFileSize, totalBytesTransferred))) {
      m_fileSink.Reset();
      return VT_PROGRESS_STOP;
    }
    // Later calls find no sink and just continue. An empty file, reported as 0 of 0, also counts
    // as finished.
    if (totalBytesTransferred == totalFileSize) m_fileSink.Reset();  // the last notification
  }
  return VT_PROGRESS_CONTINUE;
}

DWORD CopyThread::OnConvertProgress(DWORD percentage) {
  CAutoCriticalSection lock(&m_lock);
  if (!IsRunning()) return VT_PROGRESS_STOP;
  if (IVTSPFileProgressNotification2* sink = m_percentSink.Get()) {
    if (FAILED(sink->OnProgressNotify(percentage))) {
      m_percentSink.Reset();
      return VT_PROGRESS_STOP;
    }
    if (percentage == 100) m_percentSink.Reset();
  }
  return VT_PROGRESS_CONTINUE;
}
