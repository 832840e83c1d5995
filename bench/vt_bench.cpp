// Benchmarks of the component's hot paths (Google Benchmark). bench/run builds
// them in release mode and prints one table with their ratios; run this binary
// alone for the raw figures (any Google Benchmark option applies).
//
//   getter/export          the virtual recorder's VTSP_RH_GetVendorID, called directly
//   getter/vtable          IVTSPDevice::get_VenderID on that device: the same export
//                          through the device object, its device context and loader
//   getter/invoke          the same property late bound: IDispatch::Invoke by DISPID
//   member/vtable          a member that does nothing but answer a constant: the
//                          root's IVTServiceProvider::get_Revision
//   member/invoke          the same through IDispatch::Invoke: the cost of late binding
//   root/plain/N           creating (and releasing) the root object with N devices
//   root/recorders/N       the same with N recorders (recorder configuration, hub and
//                          every device-information object per device)
//   hub/create             a recorder-configuration object bound to the virtual
//                          recorder: the hub and all its device-information objects
//                          created, each reading its records
//   notify/alone           a status report from a plug-in thread to the client's sink
//   notify/8readers        the same while 8 client threads read device properties
//   button/readers/N       a button event from the plug-in's thread (its registered
//                          callback called) to the client's extended sink, while N
//                          client threads read properties of the same device
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_env.h"
#include "platform/holders.h"
#include "server/com/object.h"

namespace vtbench {
namespace {

using Clock = std::chrono::steady_clock;

Session& TheSession() {
  static std::unique_ptr<Session> session = std::make_unique<Session>();
  return *session;
}

// ---- getters ----------------------------------------------------------------------

void GetterExport(benchmark::State& state) {
  Session& s = TheSession();
  auto fn = Export<VTSP_PFN_RH_GetVendorID>(Environment::Get().Simulator(), "VTSP_RH_GetVendorID");
  if (!fn) Die("VTSP_RH_GetVendorID missing");
  const uint32_t inner = s.recorderInner;
  uint32_t value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(inner, &value));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(GetterExport)->Name("getter/export");

// A getter of type ULONG called through the vtable, and late bound by DISPID; the
// late-bound answer must be `expected`.
template <class I>
void VtableGetter(benchmark::State& state, I* object, HRESULT (STDMETHODCALLTYPE I::*getter)(ULONG*)) {
  ULONG value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize((object->*getter)(&value));
    benchmark::DoNotOptimize(value);
  }
}
void InvokeGetter(benchmark::State& state, IUnknown* object, DISPID id, ULONG expected) {
  com_ptr<IDispatch> dispatch;
  if (FAILED(object->QueryInterface(IID_IDispatch, dispatch.put_void()))) Die("no IDispatch");
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  for (auto _ : state) {
    benchmark::DoNotOptimize(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr));
    benchmark::DoNotOptimize(result.ulVal);
  }
  if (result.vt != VT_UI4 || result.ulVal != expected) Die("a late-bound getter answers wrong");
}

constexpr DISPID kVenderIdDispId = 4;  // IVTSPDevice::VenderID

void GetterVtable(benchmark::State& state) {
  VtableGetter(state, TheSession().recorder.get(), &IVTSPDevice::get_VenderID);
}
BENCHMARK(GetterVtable)->Name("getter/vtable");

void GetterInvoke(benchmark::State& state) {
  InvokeGetter(state, TheSession().recorder.get(), kVenderIdDispId, Session::kRecorderVendor);
}
BENCHMARK(GetterInvoke)->Name("getter/invoke");

void MemberVtable(benchmark::State& state) {
  VtableGetter(state, TheSession().root.get(), &IVTServiceProvider::get_Revision);
}
BENCHMARK(MemberVtable)->Name("member/vtable");

void MemberInvoke(benchmark::State& state) {
  InvokeGetter(state, TheSession().root.get(), kRevisionDispId, 100);
}
BENCHMARK(MemberInvoke)->Name("member/invoke");

// ---- root creation -----------------------------------------------------------------

void RootCreation(benchmark::State& state, uint32_t support) {
  TheSession();  // the session's root holds both plug-ins loaded meanwhile
  Environment& env = Environment::Get();
  const auto count = static_cast<uint32_t>(state.range(0));
  env.TestPlugin().Reset();
  for (uint32_t i = 1; i <= count; ++i) env.TestPlugin().AddDevice(vttest::DeviceRecord(100 + i, support));
  env.TestPlugin().SetCallLog(false);  // the figures are the component's, not the plug-in's log
  env.UseTestPlugin();
  for (auto _ : state) {
    com_ptr<IVTServiceProvider> root = env.CreateRoot();
    state.PauseTiming();
    ULONG devices = 0;
    root->get_DeviceCount(&devices);
    if (devices != count) Die("the root lists another number of devices");
    root = nullptr;
    state.ResumeTiming();
  }
  state.counters["devices"] = count;
}
BENCHMARK_CAPTURE(RootCreation, plain, 0u)->Name("root/plain")->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RootCreation, recorders, VTSP_SUPPORT_RECORDER_CONFIGURATION)
    ->Name("root/recorders")
    ->Arg(1)
    ->Arg(16)
    ->Arg(256)
    ->Unit(benchmark::kMicrosecond);

// ---- hub creation --------------------------------------------------------------------

void HubCreation(benchmark::State& state) {
  IVTSPDevice* device = TheSession().recorder.get();
  for (auto _ : state) {
    com_ptr<IVTSPDVRConfiguration> config = CreateConfiguration(device);
    benchmark::DoNotOptimize(config.get());
  }
}
BENCHMARK(HubCreation)->Name("hub/create")->Unit(benchmark::kMicrosecond);

// ---- latencies under load ------------------------------------------------------------------

// `count` client threads reading properties of one device until Stop (which gives
// the number of reads); they get 50 ms to be under way.
class Readers {
 public:
  Readers(IVTSPDevice* device, int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, device, i] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        uint64_t n = 0;
        while (!stop_.load(std::memory_order_relaxed)) {
          ULONG v = 0;
          vt::unique_bstr text;
          switch ((n + static_cast<uint64_t>(i)) % 4) {
            case 0: device->get_VenderID(&v); break;
            case 1: device->get_Mode(&v); break;
            case 2: device->get_Product(text.put()); break;
            default: device->get_status(&v); break;
          }
          ++n;
        }
        reads_.fetch_add(n);
        CoUninitialize();
      });
    }
    if (count > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Readers() { Stop(); }
  uint64_t Stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    return reads_.load();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> reads_{0};
  std::vector<std::thread> threads_;
};

// The median, 99th percentile and maximum of the samples (microseconds) as counters.
void Report(benchmark::State& state, std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = samples.back();
}

// ---- notifications ---------------------------------------------------------------------

// The client's sink: notes when the report arrives.
class Sink : public vt::com::object<Sink, IVTSPDeviceNotification> {
 public:
  HRESULT STDMETHODCALLTYPE OnDeviceNotify(ULONG code, ULONG, ULONG) noexcept override {
    if (code == kCode) {
      arrived = Clock::now();
      ++count;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceNotifyString(ULONG, ULONG, BSTR) noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceErrorNotify(ULONG, ULONG, ULONG) noexcept override { return S_OK; }

  static constexpr ULONG kCode = 0x1234;  // a plug-in specific status: mapped and delivered
  Clock::time_point arrived;
  uint64_t count = 0;
};

void Notification(benchmark::State& state) {
  Session& s = TheSession();
  const int readers = static_cast<int>(state.range(0));
  com_ptr<Sink> sink;
  Check(vt::com::make(sink), "sink");
  ULONG cookie = 0;
  Check(s.root->Advise(sink.get(), &cookie), "Advise");
  if (cookie == 0) Die("Advise refused the sink");

  Readers reading(s.recorder.get(), readers);

  // The plug-in's thread: this one, calling the callback the component registered.
  const VTSP_INIT_RECORD cb = s.callbacks;
  std::vector<double> samples;
  samples.reserve(1 << 20);
  for (auto _ : state) {
    const Clock::time_point sent = Clock::now();
    cb.pfnStatus(cb.pStatusContext, Sink::kCode, 1, 0, 0);
    samples.push_back(std::chrono::duration<double, std::micro>(sink->arrived - sent).count());
  }
  state.counters["reads"] = static_cast<double>(reading.Stop());
  s.root->UnAdvise(cookie);
  if (sink->count != samples.size()) Die("the sink missed notifications");
  Report(state, samples);
}
BENCHMARK(Notification)->Name("notify/readers")->Arg(0)->Arg(8)->Iterations(20000)->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// ---- button events -----------------------------------------------------------------------

class ButtonSink : public vt::com::object<ButtonSink, IVTSPDctButtonNotification> {
 public:
  HRESULT STDMETHODCALLTYPE OnButtonChange(ULONG v1, ULONG, ULONG, ULONG) noexcept override {
    if (v1 == kButton) {
      arrived = Clock::now();
      ++count;
    }
    return S_OK;
  }
  static constexpr ULONG kButton = 1;
  Clock::time_point arrived;
  uint64_t count = 0;
};

void ButtonEvent(benchmark::State& state) {
  Session& s = TheSession();
  const int readers = static_cast<int>(state.range(0));
  com_ptr<IVTSPHIDOperation> hid;
  Check(s.testDevice->QueryFunctionInterface(IID_IVTSPHIDOperation, hid.put_void()), "the button object");
  com_ptr<ButtonSink> sink;
  Check(vt::com::make(sink), "sink");
  ULONG cookie = 0;
  Check(hid->AdviseEx(sink.get(), &cookie, 0), "AdviseEx");
  VTSP_BUTTON_NOTIFY_RECORD record{};
  if (!Environment::Get().TestPlugin().ButtonRegistration(Session::kTestDevice, &record) || !record.pfnCallback)
    Die("the component registered no button callback");

  Readers reading(s.testDevice.get(), readers);

  // The plug-in's thread: this one, calling the callback the component registered.
  std::vector<double> samples;
  samples.reserve(1 << 20);
  uint32_t sequence = 0;
  for (auto _ : state) {
    const Clock::time_point sent = Clock::now();
    record.pfnCallback(record.pContext, ButtonSink::kButton, 0x20001, sequence++, 2);
    samples.push_back(std::chrono::duration<double, std::micro>(sink->arrived - sent).count());
  }
  state.counters["reads"] = static_cast<double>(reading.Stop());
  Check(hid->UnAdvise(cookie), "UnAdvise");
  if (sink->count != samples.size()) Die("the sink missed button events");
  Report(state, samples);
}
BENCHMARK(ButtonEvent)->Name("button/readers")->Arg(0)->Arg(8)->Iterations(20000)->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace vtbench

BENCHMARK_MAIN();
