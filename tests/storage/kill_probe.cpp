// storage_kill_probe SOURCE TARGET CALL: a client process that downloads SOURCE to
// TARGET with a progress sink and, at the sink's CALL-th notification, writes one
// line to standard output and waits to be killed.
// storage_kill_probe SOURCE TARGET --file-limit BYTES: the same download without a
// sink in a process that may write no file larger than BYTES (a full disk, as the
// process sees it); prints "result 0x%08x".
// The registry comes from the environment, as for any application.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32.h"
#include "server/com/com_ptr.h"
#include "server/com/object.h"
#include "server/interfaces/vtadsp.h"

namespace {

class StallingSink final : public vt::com::object<StallingSink, IVTSPFileProgressNotification> {
 public:
  unsigned stallAt = 1, calls = 0;
  HRESULT STDMETHODCALLTYPE OnProgressNotify(ULONGLONG total, ULONGLONG transferred) noexcept override {
    if (++calls == stallAt || transferred == total) {
      std::printf("%s %llu\n", transferred == total ? "complete" : "stalled", static_cast<unsigned long long>(transferred));
      std::fflush(stdout);
      for (;;) Sleep(1000);
    }
    return S_OK;
  }
};

BSTR Text(const char* s) { return SysAllocString(VtFromUtf8(s).c_str()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string(argv[3]) == "--file-limit")) {
    std::fprintf(stderr, "usage: storage_kill_probe SOURCE TARGET CALL | SOURCE TARGET --file-limit BYTES\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  vt::com::com_ptr<IVTSPStorageOperation2> storage;
  HRESULT hr = CoCreateInstance(CLSID_VTSPStorageOperation, nullptr, CLSCTX_INPROC_SERVER,
                                vt::com::iid_of<IVTSPStorageOperation2>, storage.put_void());
  if (FAILED(hr)) return std::fprintf(stderr, "CoCreateInstance: 0x%08x\n", static_cast<unsigned>(hr)), 1;
  vt::com::com_ptr<StallingSink> sink;
  vt::com::make(sink);
  sink->stallAt = static_cast<unsigned>(std::atoi(argv[3]));
  BSTR source = Text(argv[1]), target = Text(argv[2]);
  if (std::string(argv[3]) == "--file-limit") {
    std::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails (EFBIG) instead
    const rlim_t limit = std::strtoull(argv[4], nullptr, 10);
    const struct rlimit r = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    hr = storage->NtDownloadFile(source, target, 0, nullptr);
    std::printf("result 0x%08x\n", static_cast<unsigned>(hr));
    return 0;
  }
  hr = storage->NtDownloadFile(source, target, 0, sink.get());
  if (FAILED(hr)) return std::fprintf(stderr, "NtDownloadFile: 0x%08x\n", static_cast<unsigned>(hr)), 1;
  for (;;) Sleep(1000);  // killed by the test
}
