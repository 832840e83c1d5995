// storage_sta_client MODE STATE_FOLDER LIBRARY_FOLDER: a client thread in a
// single-threaded apartment, as a windowed application has one, lets the storage
// object go while the component's worker is inside the client's progress sink and
// waits for that very thread.
//
// The main thread enters a single-threaded apartment, makes a hidden window, creates
// the storage object and starts a copy with a sink. The sink runs on the worker; at
// its first call it sends a message to the window (SendMessage returns only once the
// main thread has dispatched it). The main thread waits for the sink to be inside
// that call, without dispatching anything, and then releases the storage object.
// The release must dispatch the message while it waits for the worker; a plain wait
// would never return. MODE says what the sink answers once the message is through:
// "release" goes on (the job stops at its next callback, because the object is
// going), "cancel" answers stop. Either way the copy leaves no file behind and the
// target as it was.
#include <atomic>
#include <cstring>

#include "storage_support.h"

namespace {

using client::Checks;
using client::Ref;

constexpr UINT kProgressMessage = WM_APP + 1;

std::atomic<bool> g_releasing{false};
std::atomic<int> g_messages{0};
std::atomic<int> g_messagesWhileReleasing{0};
DWORD g_mainThread = 0;
std::atomic<bool> g_messageOnMainThread{true};

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kProgressMessage) {
    ++g_messages;
    if (g_releasing) ++g_messagesWhileReleasing;
    if (GetCurrentThreadId() != g_mainThread) g_messageOnMainThread = false;
    return 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Tells the window of each call, on the worker thread; the first call also tells
// the main thread that it is inside, just before it sends.
class Sink final : public client::StackProgressSink {
 public:
  Sink(HWND window, HANDLE inside, bool cancel) : m_window(window), m_inside(inside), m_cancel(cancel) {}
  HRESULT STDMETHODCALLTYPE OnProgressNotify(ULONGLONG total, ULONGLONG transferred) override {
    const int call = ++m_calls;
    m_total = total;
    m_transferred = transferred;
    if (GetCurrentThreadId() == g_mainThread) m_onMainThread = true;
    if (call == 1) SetEvent(m_inside);
    const LRESULT answer = SendMessageW(m_window, kProgressMessage, static_cast<WPARAM>(call), 0);
    if (answer != 1) m_lostMessages++;
    return m_cancel ? E_ABORT : S_OK;
  }
  std::atomic<int> m_calls{0};
  std::atomic<int> m_lostMessages{0};
  std::atomic<bool> m_onMainThread{false};
  std::atomic<ULONGLONG> m_total{0}, m_transferred{0};

 private:
  const HWND m_window;
  const HANDLE m_inside;
  const bool m_cancel;
};

int Run(bool cancel, const std::wstring& state, const std::wstring& library) {
  Checks c(cancel ? "storage_sta_client cancel" : "storage_sta_client release");
  g_mainThread = GetCurrentThreadId();
  const LSTATUS st = client::SetLibraryFolder(library);
  if (!c.that(st == ERROR_SUCCESS, "cannot write the library's install key (%ld)", static_cast<long>(st)))
    return c.finish();

  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"storage_sta_client";
  if (!c.that(RegisterClassW(&windowClass) != 0, "RegisterClassW failed (%lu)", GetLastError())) return c.finish();
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                windowClass.hInstance, nullptr);
  if (!c.that(window != nullptr, "CreateWindowExW failed (%lu)", GetLastError())) return c.finish();

  // A recording of three steps of the library's transfer and a target that exists.
  CreateDirectoryW(state.c_str(), nullptr);
  const std::wstring targetFolder = state + L"\\target";
  CreateDirectoryW(targetFolder.c_str(), nullptr);
  const std::wstring source = state + L"\\recording.dss", target = targetFolder + L"\\copy.dss";
  const std::vector<char> before = {'b', 'e', 'f', 'o', 'r', 'e'};
  if (!c.that(client::WriteFileBytes(source, client::PatternBytes((3u << 20) + 5)) &&
                  client::WriteFileBytes(target, before),
              "cannot write the test files"))
    return c.finish();

  Ref<IVTSPStorageOperation2> storage;
  if (!c.ok(CoCreateInstance(CLSID_VTSPStorageOperation, nullptr, CLSCTX_INPROC_SERVER, IID_IVTSPStorageOperation2,
                             storage.put_void()),
            "CoCreateInstance of the storage object"))
    return c.finish();

  HANDLE inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Sink sink(window, inside, cancel);
  client::Bstr from(source.c_str()), to(target.c_str());
  if (!c.ok(storage->NtCopyFile(from.get(), to.get(), 0, &sink), "NtCopyFile with a sink")) return c.finish();
  // A plain wait: the message the sink sends stays undelivered.
  if (!c.that(WaitForSingleObject(inside, 30000) == WAIT_OBJECT_0, "the sink was never called")) return c.finish();
  std::printf("sink inside SendMessage at %llu of %llu\n", sink.m_transferred.load(), sink.m_total.load());
  std::fflush(stdout);

  g_releasing = true;
  storage.reset();  // the object's last reference: it stops the job and waits for it
  g_releasing = false;
  std::printf("release returned\n");

  c.that(g_messagesWhileReleasing == 1, "%d messages were dispatched while the release waited, expected 1",
         g_messagesWhileReleasing.load());
  c.that(g_messageOnMainThread && !sink.m_onMainThread, "the sink ran on the main thread or the message did not");
  c.that(sink.m_lostMessages == 0, "%d messages were not answered", sink.m_lostMessages.load());
  std::printf("sink calls %d, messages %d, sink references %lu\n", sink.m_calls.load(), g_messages.load(),
              sink.References());
  const std::vector<char> after = client::ReadFileBytes(target);
  std::printf("target as it was: %s\n", after == before ? "yes" : "no");
  std::printf("target folder: %s\n", client::NamesIn(targetFolder).c_str());

  CloseHandle(inside);
  DestroyWindow(window);
  return c.finish();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool known = argc == 4 && (std::wcscmp(argv[1], L"release") == 0 || std::wcscmp(argv[1], L"cancel") == 0);
  if (!known) {
    std::fprintf(stderr, "usage: storage_sta_client release|cancel STATE_FOLDER LIBRARY_FOLDER\n");
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::printf("FAIL: CoInitializeEx\n");
    return 1;
  }
  const int status = Run(std::wcscmp(argv[1], L"cancel") == 0, argv[2], argv[3]);
  CoUninitialize();
  return status;
}
