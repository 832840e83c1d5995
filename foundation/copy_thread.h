// One background job of the file-access library: a transfer (move, copy, download,
// upload) with byte progress, or a DSS-to-WAV conversion with percent progress. The
// library runs the operation on the job's worker thread and calls the job's progress
// callback; the job forwards each call to the client's progress sink under the job
// lock and tells the library to stop once the sink fails or the owner stops the job.
//
// The library's progress context is 32 bits wide, too narrow for an address on a
// 64-bit system: each job registers under a number in a process-wide job table for
// its whole life, and the callbacks find the job by that number. A number is never
// handed to two live jobs, and a callback with a number no live job holds is told
// to stop.
#pragma once

#include "foundation/file_access_calls.h"
#include "foundation/locks.h"
#include "foundation/progress_sinks.h"
#include "foundation/run_thread.h"
#include "platform/win32.h"

class CopyThread : public RunThread {
 public:
  // Operation kinds.
  static constexpr DWORD KIND_MOVE = 0;
  static constexpr DWORD KIND_COPY = 1;
  static constexpr DWORD KIND_DOWNLOAD = 2;
  static constexpr DWORD KIND_UPLOAD = 3;
  static constexpr DWORD KIND_CONVERT = 4;
  static constexpr DWORD KIND_CONVERT_AND_SEPARATE_VERBAL = 5;
  // The DSS handle of a job that has none.
  static constexpr DWORD NO_DSS_HANDLE = 0xFFFFFFFF;
  // Size of every name buffer; a name must be shorter (at most 259 characters).
  static constexpr size_t NAME_CHARS = MAX_PATH;

  // `library` is required: a null pointer throws E_LOADLIB_FAIL (an HRESULT value).
  explicit CopyThread(VtcfasvTransferCalls* library);

  // Calls the library for the job's kind with the job's progress callback; the
  // library's result is discarded. Returns 0 (E_FAIL without a library).
  DWORD Run() override;
  // Stops the job (clears the running flag, waits for the worker thread).
  ~CopyThread() override;

  // Kinds 0 to 3. False (and nothing changed) when the library is not loaded, a name
  // is missing or 260 characters or longer, the kind is not a transfer, or a job is
  // still active; otherwise the result of Start. The job holds a reference to
  // `sink` (may be null) from here until it forgets it.
  bool StartTransfer(LPCWSTR sourceName, LPCWSTR destinationName, DWORD failIfExists,
                     IVTSPFileProgressNotification* sink, DWORD kind);
  // Kinds 4 and 5. False when the library is not loaded, `dssHandle` is
  // NO_DSS_HANDLE, the new file name (and for kind 5 the verbal-comment name) is
  // missing or too long, the kind is not a conversion, or a job is still active.
  bool StartConversion(DWORD dssHandle, LPCWSTR newFileName, LPCWSTR verbalCommentFileName, DWORD audioFormat,
                       DWORD failIfExists, IVTSPFileProgressNotification2* sink, DWORD kind);

  // The job's number in the job table: the context its callbacks receive.
  DWORD JobNumber() const { return m_jobNumber; }

 private:
  // One counted reference to a client sink.
  template <class T>
  class SinkRef {
   public:
    SinkRef() = default;
    ~SinkRef() { Reset(); }
    SinkRef(const SinkRef&) = delete;
    SinkRef& operator=(const SinkRef&) = delete;
    T* Get() const { return m_sink; }
    void Reset(T* sink = nullptr) {
      if (sink) sink->AddRef();
      T* old = m_sink;
      m_sink = sink;
      if (old) old->Release();
    }

   private:
    T* m_sink = nullptr;
  };

  static DWORD CALLBACK FileProgress(ULONGLONG totalFileSize, ULONGLONG totalBytesTransferred, DWORD context);
  static DWORD CALLBACK ConvertProgress(DWORD percentage, void* context);
  DWORD OnFileProgress(ULONGLONG totalFileSize, ULONGLONG totalBytesTransferred);
  DWORD OnConvertProgress(DWORD percentage);

  VtcfasvTransferCalls* const m_library;
  WCHAR m_sourceName[NAME_CHARS] = {};
  WCHAR m_destinationName[NAME_CHARS] = {};
  DWORD m_flags = 0;
  SinkRef<IVTSPFileProgressNotification> m_fileSink;
  DWORD m_kind = 0xFFFFFFFF;  // no job handed over yet: Run does nothing
  CMyCriticalSection m_lock;  // the job lock
  DWORD m_dssHandle = NO_DSS_HANDLE;
  WCHAR m_newFileName[NAME_CHARS] = {};
  WCHAR m_verbalCommentFileName[NAME_CHARS] = {};
  DWORD m_audioFormat = 0;
  SinkRef<IVTSPFileProgressNotification2> m_percentSink;
  DWORD m_jobNumber = 0;
};
