// vt_storage_bench: a 256 MiB recording downloaded through the object model
// (CVTSPStorageOperation::NtDownloadFile with our vtcfasv), against cp of the same
// file on the same disk followed by sync -f (the download flushes its target
// before it renames it), three rounds each, medians; the same download with a
// progress sink; and the cost of one progress call, through a library whose
// transfer only calls back (the tests' scripted library).
// Prints one JSON object for bench/run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <vector>

#include "bench_env.h"
#include "server/com/object.h"

namespace {

using namespace vtbench;
using Clock = std::chrono::steady_clock;

class CountingSink final : public vt::com::object<CountingSink, IVTSPFileProgressNotification> {
 public:
  std::atomic<unsigned> calls{0};
  HRESULT STDMETHODCALLTYPE OnProgressNotify(ULONGLONG, ULONGLONG) noexcept override {
    ++calls;
    return S_OK;
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

BSTR Text(const fs::path& p) { return SysAllocString(VtFromUtf8(p.string()).c_str()); }

}  // namespace

int main() {
  Environment::Get();  // the component registered in a registry of its own
  SetString(HKEY_LOCAL_MACHINE, W("SOFTWARE\\VELTRA\\SessionRelay\\Install"), W("Path"),
            std::string(VT_BENCH_VTCFASV_DIR) + "/");
  std::string pattern = (fs::temp_directory_path() / "vt-storage-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) Die("temporary folder");
  const fs::path dir = pattern, source = dir / "DS0001.DSS", copied = dir / "cp.dss", downloaded = dir / "dl.dss";
  constexpr size_t kSize = 256u << 20;
  {
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + (i >> 9));
    std::ofstream out(source, std::ios::binary);
    for (size_t i = 0; i < kSize / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  com_ptr<IVTSPStorageOperation2> storage;
  Check(CoCreateInstance(CLSID_VTSPStorageOperation, nullptr, CLSCTX_INPROC_SERVER, IID_IVTSPStorageOperation2,
                         storage.put_void()),
        "creating the storage object");
  BSTR from = Text(source), to = Text(downloaded);
  const std::string cp = "cp '" + source.string() + "' '" + copied.string() + "' && sync -f '" + copied.string() + "'";

  std::vector<double> cpSeconds, downloadSeconds, sinkSeconds;
  unsigned calls = 0;
  for (int round = 0; round < 3; ++round) {
    std::error_code ec;
    fs::remove(copied, ec);
    fs::remove(downloaded, ec);
    auto t0 = Clock::now();
    if (std::system(cp.c_str()) != 0) Die("cp");
    auto t1 = Clock::now();
    Check(storage->NtDownloadFile(from, to, 0, nullptr), "NtDownloadFile");
    auto t2 = Clock::now();
    fs::remove(downloaded, ec);
    com_ptr<CountingSink> sink;
    Check(vt::com::make(sink), "sink");
    auto t3 = Clock::now();
    Check(storage->NtDownloadFile(from, to, 0, sink.get()), "NtDownloadFile with a sink");
    while (storage->NtFileExists(to) == static_cast<HRESULT>(0x8005001Au)) Sleep(0);
    auto t4 = Clock::now();
    if (fs::file_size(downloaded, ec) != kSize) Die("the download with a sink did not complete");
    calls = sink->calls;
    cpSeconds.push_back(std::chrono::duration<double>(t1 - t0).count());
    downloadSeconds.push_back(std::chrono::duration<double>(t2 - t1).count());
    sinkSeconds.push_back(std::chrono::duration<double>(t4 - t3).count());
  }
  SysFreeString(from);
  SysFreeString(to);
  storage = nullptr;

  // The cost of one progress call (job lookup, job lock, the sink's call): a library
  // whose transfer does nothing but call back.
  double perCall = -1;
#ifdef VT_BENCH_SCRIPTED_DIR
  SetString(HKEY_LOCAL_MACHINE, W("SOFTWARE\\VELTRA\\SessionRelay\\Install"), W("Path"),
            std::string(VT_BENCH_SCRIPTED_DIR) + "/");
  HMODULE scripted = LoadLibraryW(VtFromUtf8(std::string(VT_BENCH_SCRIPTED_DIR) + "/vtcfasv" + kSuffix).c_str());
  auto setCalls = scripted ? Export<void (*)(unsigned)>(scripted, "VtcfTest_SetProgressCalls") : nullptr;
  if (setCalls) {
    constexpr unsigned kCalls = 200000;
    setCalls(kCalls);
    Check(CoCreateInstance(CLSID_VTSPStorageOperation, nullptr, CLSCTX_INPROC_SERVER, IID_IVTSPStorageOperation2,
                           storage.put_void()),
          "creating the storage object");
    com_ptr<CountingSink> sink;
    Check(vt::com::make(sink), "sink");
    BSTR a = Text(dir / "a"), b = Text(dir / "b");
    auto t0 = Clock::now();
    Check(storage->NtCopyFile(a, b, 0, sink.get()), "NtCopyFile with a sink");
    while (storage->NtFileExists(a) == static_cast<HRESULT>(0x8005001Au)) Sleep(0);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (sink->calls != kCalls) Die("the sink missed calls");
    perCall = seconds / kCalls * 1e6;
    SysFreeString(a);
    SysFreeString(b);
    storage = nullptr;
    setCalls(1);
  }
#endif
  std::error_code ec;
  fs::remove_all(dir, ec);
  const double mib = static_cast<double>(kSize) / (1 << 20);
  const double cpRate = mib / Median(cpSeconds), downloadRate = mib / Median(downloadSeconds);
  std::printf("{\"cp_mibps\": %.1f, \"download_mibps\": %.1f, \"sink_mibps\": %.1f, \"sink_calls\": %u, "
              "\"sink_us_per_call\": %.2f}\n",
              cpRate, downloadRate, mib / Median(sinkSeconds), calls, perCall);
  return 0;
}
