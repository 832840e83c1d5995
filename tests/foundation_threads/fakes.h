// A scriptable stand-in for the file-access library's job calls and counting
// progress sinks, for the CopyThread tests.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/copy_thread.h"
#include "foundation/file_access_calls.h"
#include "foundation/progress_sinks.h"
#include "platform/win32.h"

// IUnknown and IDispatch for a test sink: counts references, supports no automation.
template <class Interface>
class CountedSink : public Interface {
 public:
  // The call with this index (0-based) fails with E_FAIL.
  size_t failAt = static_cast<size_t>(-1);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_references; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  // The test's own reference is the first one.
  ULONG References() const { return m_references; }

 protected:
  HRESULT Answer(size_t index) const { return index == failAt ? E_FAIL : S_OK; }

 private:
  std::atomic<ULONG> m_references{1};
};

class FileSink : public CountedSink<IVTSPFileProgressNotification> {
 public:
  HRESULT STDMETHODCALLTYPE OnProgressNotify(ULONGLONG total, ULONGLONG transferred) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.emplace_back(total, transferred);
    return Answer(m_calls.size() - 1);
  }
  std::vector<std::pair<ULONGLONG, ULONGLONG>> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<ULONGLONG, ULONGLONG>> m_calls;
};

class PercentSink : public CountedSink<IVTSPFileProgressNotification2> {
 public:
  HRESULT STDMETHODCALLTYPE OnProgressNotify(ULONG percentage) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(percentage);
    return Answer(m_calls.size() - 1);
  }
  std::vector<ULONG> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

 private:
  std::mutex m_mutex;
  std::vector<ULONG> m_calls;
};

// Plays a script of progress callbacks the way the library would: one callback per
// step, and it gives up as soon as a callback answers "stop".
class FakeLibrary : public VtcfasvTransferCalls {
 public:
  FakeLibrary() {
    entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gate = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // open unless a test closes it
  }
  ~FakeLibrary() override {
    CloseHandle(entered);
    CloseHandle(gate);
  }

  // ---- script --------------------------------------------------------------------
  bool loaded = true;
  std::vector<std::pair<ULONGLONG, ULONGLONG>> fileSteps;
  std::vector<DWORD> percentSteps;
  // After the script, keep calling back (every few ms) until told to stop.
  bool callUntilStopped = false;
  // When non-zero, a first callback carries the job's context plus this offset.
  DWORD strayContextOffset = 0;
  HANDLE entered;  // set when a call begins
  HANDLE gate;     // the call waits for it before its first callback

  // ---- record --------------------------------------------------------------------
  struct Record {
    std::string call;
    VtString name1, name2;
    DWORD flag = 0, handle = 0, format = 0;
    DWORD fileContext = 0;
    void* convertContext = nullptr;
    std::vector<DWORD> answers;
    DWORD strayAnswer = 0xDEAD;
    bool returned = false;
  };
  Record Recorded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_record;
  }
  int Calls() const { return m_calls.load(); }

  bool IsLoaded() const override { return loaded; }

  HRESULT FA_MoveFile(LPCWSTR a, LPCWSTR b, DWORD flag, FileProgressCallback cb, DWORD ctx) override {
    return Transfer("FA_MoveFile", a, b, flag, cb, ctx);
  }
  HRESULT FA_CopyFile(LPCWSTR a, LPCWSTR b, DWORD flag, FileProgressCallback cb, DWORD ctx) override {
    return Transfer("FA_CopyFile", a, b, flag, cb, ctx);
  }
  HRESULT FA_DownloadFile(LPCWSTR a, LPCWSTR b, DWORD flag, FileProgressCallback cb, DWORD ctx) override {
    return Transfer("FA_DownloadFile", a, b, flag, cb, ctx);
  }
  HRESULT FA_UploadFile(LPCWSTR a, LPCWSTR b, DWORD flag, FileProgressCallback cb, DWORD ctx) override {
    return Transfer("FA_UploadFile", a, b, flag, cb, ctx);
  }
  HRESULT NtFD_ConvertFile(DWORD handle, LPCWSTR name, DWORD format, DWORD flag, ConvertProgressCallback cb,
                           void* ctx) override {
    return Convert("NtFD_ConvertFile", handle, name, nullptr, format, flag, cb, ctx);
  }
  HRESULT NtFD_ConvertAndSeparateVerbal(DWORD handle, LPCWSTR name, LPCWSTR verbal, DWORD format, DWORD flag,
                                        ConvertProgressCallback cb, void* ctx) override {
    return Convert("NtFD_ConvertAndSeparateVerbal", handle, name, verbal, format, flag, cb, ctx);
  }

 private:
  void Begin(const char* call, LPCWSTR a, LPCWSTR b, DWORD flag) {
    ++m_calls;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_record = Record{};
      m_record.call = call;
      m_record.name1 = a ? VtString(a) : VtString();
      m_record.name2 = b ? VtString(b) : VtString();
      m_record.flag = flag;
    }
    SetEvent(entered);
    WaitForSingleObject(gate, INFINITE);
  }
  // Records one answer; true when the library should go on.
  bool Note(DWORD answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_record.answers.push_back(answer);
    return answer == VT_PROGRESS_CONTINUE;
  }
  void End() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_record.returned = true;
  }

  HRESULT Transfer(const char* call, LPCWSTR a, LPCWSTR b, DWORD flag, FileProgressCallback cb, DWORD ctx) {
    Begin(call, a, b, flag);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_record.fileContext = ctx;
    }
    if (strayContextOffset) {
      DWORD answer = cb(1, 1, ctx + strayContextOffset);
      std::lock_guard<std::mutex> lock(m_mutex);
      m_record.strayAnswer = answer;
    }
    bool goOn = true;
    for (size_t i = 0; goOn && i < fileSteps.size(); ++i) goOn = Note(cb(fileSteps[i].first, fileSteps[i].second, ctx));
    for (int i = 0; goOn && callUntilStopped && i < 5000; ++i) {
      Sleep(2);
      goOn = Note(cb(1000, 1, ctx));
    }
    End();
    return goOn ? S_OK : E_ABORT;
  }

  HRESULT Convert(const char* call, DWORD handle, LPCWSTR name, LPCWSTR verbal, DWORD format, DWORD flag,
                  ConvertProgressCallback cb, void* ctx) {
    Begin(call, name, verbal, flag);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_record.handle = handle;
      m_record.format = format;
      m_record.convertContext = ctx;
    }
    bool goOn = true;
    for (size_t i = 0; goOn && i < percentSteps.size(); ++i) goOn = Note(cb(percentSteps[i], ctx));
    for (int i = 0; goOn && callUntilStopped && i < 5000; ++i) {
      Sleep(2);
      goOn = Note(cb(1, ctx));
    }
    End();
    return goOn ? S_OK : E_ABORT;
  }

  std::mutex m_mutex;
  Record m_record;
  std::atomic<int> m_calls{0};
};

// Waits until the job's worker thread has ended (at most about 10 s).
inline bool WaitUntilIdle(const RunThread& job) {
  for (int i = 0; i < 10000 && job.IsActive(); ++i) Sleep(1);
  return !job.IsActive();
}
