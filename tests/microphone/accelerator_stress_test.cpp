// The device's shared accelerator registration under load: both configuration
// objects Advise and UnAdvise on their own threads while the plug-in delivers a
// stream of events from its threads. No event reaches a sink after its UnAdvise
// returned, every sink is released in the end, and the last UnAdvise clears the
// plug-in's record. Run under ThreadSanitizer and AddressSanitizer (label tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "server/com/object.h"
#include "tests/support/client_fixture.h"

namespace {

using vttest::Call;
using vttest::com_ptr;
using vttest::kRecorderHandle;

constexpr uint32_t kSupportMicrophone = 8;
constexpr int kRounds = 300;
constexpr int kEvents = 1500;

// Counts what reaches it while its client says it is not advised.
class GuardedSink final : public vt::com::object<GuardedSink, IVTSPAcceleratorNotification> {
 public:
  HRESULT STDMETHODCALLTYPE OnAcceleratorNotify(USHORT, ULONG, ULONG) noexcept override {
    m_events.fetch_add(1);
    if (m_closed.load()) m_late.fetch_add(1);
    return S_OK;
  }
  std::atomic<bool> m_closed{true};
  std::atomic<int> m_events{0}, m_late{0};
};

class AcceleratorStressTest : public vttest::ClientTest {
 protected:
  void SetUp() override {
    Prepare("vtadcom_test_full");
    if (HasFatalFailure()) return;
    Plugin().AddDevice(vttest::DeviceRecord(kRecorderHandle, kSupportMicrophone));
    Plugin().SetCallLog(false);  // the figures are the component's, not the log's
  }
  void ReleaseClientObjects() override {
    Plugin().WaitIdle();
    m_objects.clear();
    m_device = nullptr;
    m_provider = nullptr;
  }
  com_ptr<IVTServiceProvider> m_provider;
  com_ptr<IVTSPDevice> m_device;
  std::vector<com_ptr<IVTSPLivemicConfiguration>> m_objects;
};

TEST_F(AcceleratorStressTest, AdviseAndUnAdviseRaceWithAnEventStream) {
  OpenFirstDevice(m_provider, m_device);
  if (HasFatalFailure()) return;
  for (const IID* iid : {&IID_IVTSPLivemicConfiguration2, &IID_IVTSPLivemicConfigurationEx2}) {
    com_ptr<IVTSPLivemicConfiguration> object;
    ASSERT_EQ(m_device->QueryFunctionInterface(*iid, object.put_void()), S_OK);
    m_objects.push_back(object);
  }
  com_ptr<GuardedSink> sinks[2];
  for (auto& sink : sinks) ASSERT_EQ(vt::com::make(sink), S_OK);

  std::atomic<bool> stop{false};
  std::thread events([&] {
    for (int i = 0; i < kEvents; ++i) Plugin().FireAccelerator(kRecorderHandle, 1, static_cast<uint32_t>(i), 0, true);
    stop = true;
  });
  std::vector<std::thread> clients;
  for (int k = 0; k < 2; ++k) {
    clients.emplace_back([&, k] {
      IVTSPLivemicConfiguration* object = m_objects[k].get();
      GuardedSink* sink = sinks[k].get();
      for (int round = 0; round < kRounds || !stop; ++round) {
        ULONG cookie = 0;
        sink->m_closed = false;
        EXPECT_EQ(object->Advise(sink, &cookie), S_OK);
        EXPECT_EQ(object->UnAdvise(cookie), S_OK);
        sink->m_closed = true;  // from here on nothing may arrive
        if (round >= kRounds && stop) break;
      }
    });
  }
  events.join();
  for (auto& t : clients) t.join();
  Plugin().WaitIdle();

  for (auto& sink : sinks) {
    EXPECT_EQ(sink->m_late.load(), 0);
    IVTSPAcceleratorNotification* p = sink.get();
    p->AddRef();
    EXPECT_EQ(p->Release(), 1u);  // the component holds no reference any more
  }
  Plugin().SetCallLog(true);
  // The plug-in's record was cleared by the last UnAdvise: an event reaches nobody.
  EXPECT_EQ(Plugin().FireAccelerator(kRecorderHandle, 1, 2, 3, true), vttest::kNoDevice);
}

}  // namespace
