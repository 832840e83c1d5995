// The button object under concurrent use, for ThreadSanitizer and AddressSanitizer:
// registrations made and ended while the plug-in delivers a 1 kHz event stream,
// UnAdvise and the last Release from inside the sink, the device leaving and the
// plug-in terminated while events flow. Bounded counts; what is checked are the
// invariants every interleaving keeps, never how long anything took.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "tests/microphone/button_sinks.h"
#include "tests/support/client_fixture.h"

namespace {

using vttest::ButtonCall;
using vttest::ClassicSink;
using vttest::com_ptr;
using vttest::ExtendedSink;
using vttest::kRecorderHandle;

constexpr uint32_t kSupportButtons = 2;

class HidStressTest : public vttest::ClientTest {
 protected:
  void SetUp() override {
    Prepare("vtadcom_test_full", 2);  // errors only: the stream would fill the log
    if (HasFatalFailure()) return;
    Plugin().AddDevice(vttest::DeviceRecord(kRecorderHandle, kSupportButtons));
    Plugin().SetCallLog(false);
    ASSERT_EQ(CreateRoot(m_provider), S_OK);
    com_ptr<IVTSPEnumDevice> devices;
    ASSERT_EQ(m_provider->EnumDevices(devices.put()), S_OK);
    ASSERT_EQ(devices->Next(m_device.put()), S_OK);
    ASSERT_EQ(m_device->GetServiceProviderCtrl(&m_context), S_OK);
  }
  void ReleaseClientObjects() override {
    StopStream();
    Plugin().WaitIdle();
    m_device = nullptr;
    m_provider = nullptr;
  }
  com_ptr<IVTSPHIDOperation> Loose() {
    com_ptr<IVTSPHIDOperation> hid;
    EXPECT_EQ(CoCreateInstance(CLSID_VTSPHIDOperation, nullptr, CLSCTX_INPROC_SERVER, IID_IVTSPHIDOperation,
                               hid.put_void()),
              S_OK);
    if (hid) {
      EXPECT_EQ(hid->DeviceInitialize(m_context), S_OK);
    }
    return hid;
  }
  // `count` events on the plug-in's thread, one a millisecond, value 1 counting
  // up from 1 (value 4 alternating pressed and released).
  void StartStream(uint32_t count) {
    m_stream = std::thread([this, count] {
      for (uint32_t i = 1; i <= count && !m_stop; ++i) {
        Plugin().FireButton(kRecorderHandle, i, 0x10000 | i, i, (i & 1) ? 2 : 0, true);
        ++m_fired;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void StopStream() {
    m_stop = true;
    if (m_stream.joinable()) m_stream.join();
  }
  // What every sink must have seen: its events in the stream's order, at most one
  // end event and nothing after it.
  static void ExpectWellFormed(const std::vector<ButtonCall>& calls, const ButtonCall& end, size_t index) {
    uint32_t last = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i] == end) {
        EXPECT_EQ(i + 1, calls.size()) << "sink " << index << ": a call after the end event";
        continue;
      }
      EXPECT_GT(calls[i].a, last) << "sink " << index << ": out of order at " << i;
      last = calls[i].a;
    }
  }

  com_ptr<IVTServiceProvider> m_provider;
  com_ptr<IVTSPDevice> m_device;
  ULONG* m_context = nullptr;
  std::thread m_stream;
  std::atomic<bool> m_stop{false};
  std::atomic<uint32_t> m_fired{0};
};

// Two client threads register and end sinks of both kinds on one object while the
// stream runs; some sinks end their own registration from inside OnButtonChange.
TEST_F(HidStressTest, RegistrationsComeAndGoWhileEventsFlow) {
  com_ptr<IVTSPHIDOperation> hid = Loose();
  ASSERT_TRUE(hid);
  struct Round {
    com_ptr<ClassicSink> classic;
    com_ptr<ExtendedSink> extended;
    std::atomic<ULONG> cookie{0};
  };
  constexpr int kRounds = 300;
  std::vector<std::unique_ptr<Round>> rounds[2];
  StartStream(3000);
  std::atomic<int> unexpected{0};
  auto client = [&](int which) {
    for (int r = 0; r < kRounds; ++r) {
      auto round = std::make_unique<Round>();
      Round* self = round.get();
      HRESULT hr;
      ULONG cookie = 0;
      const bool inside = r % 3 == 0;  // this sink ends its registration itself
      if ((r + which) % 2 == 0) {
        if (FAILED(vt::com::make(round->classic))) {
          ++unexpected;
          return;
        }
        if (inside)
          round->classic->hook = [&hid, self](const ButtonCall& c) {
            if (c.a != 1524) hid->UnAdvise(self->cookie.load());
          };
        hr = hid->Advise(round->classic.get(), &cookie, 0);
      } else {
        if (FAILED(vt::com::make(round->extended))) {
          ++unexpected;
          return;
        }
        if (inside)
          round->extended->hook = [&hid, self](const ButtonCall& c) {
            if (c.a != 1524) hid->UnAdvise(self->cookie.load());
          };
        hr = hid->AdviseEx(round->extended.get(), &cookie, 0);
      }
      self->cookie = cookie;
      if (hr == S_OK) {
        std::this_thread::sleep_for(std::chrono::microseconds(500 * (r % 4)));
        const HRESULT un = hid->UnAdvise(cookie);
        if (un != S_OK && un != S_FALSE) ++unexpected;  // S_FALSE: the sink ended it first
      } else if (hr != E_INVALIDARG) {
        ++unexpected;  // E_INVALIDARG: the other thread's sink is registered
      }
      rounds[which].push_back(std::move(round));
    }
  };
  std::thread second(client, 1);
  client(0);
  second.join();
  StopStream();
  Plugin().WaitIdle();
  EXPECT_EQ(unexpected.load(), 0);
  size_t delivered = 0, index = 0;
  for (auto& list : rounds) {
    for (auto& round : list) {
      const auto calls = round->classic ? round->classic->Calls() : round->extended->Calls();
      ExpectWellFormed(calls, round->classic ? vttest::kClassicEnd : vttest::kExtendedEnd, index++);
      delivered += calls.size();
      IUnknown* sink = round->classic ? static_cast<IUnknown*>(static_cast<IVTSPButtonNotification*>(round->classic.get()))
                                      : static_cast<IUnknown*>(static_cast<IVTSPDctButtonNotification*>(round->extended.get()));
      sink->AddRef();
      EXPECT_EQ(sink->Release(), 1u) << "the object holds no reference to an ended sink";
    }
  }
  EXPECT_GT(delivered, 0u);
}

// The client's last reference to the object given up inside the sink, round
// after round, while the stream goes on.
TEST_F(HidStressTest, TheLastReleaseInsideTheSinkWhileEventsFlow) {
  StartStream(100000);
  constexpr int kRounds = 100;
  int released = 0;
  for (int r = 0; r < kRounds; ++r) {
    com_ptr<ExtendedSink> sink;
    ASSERT_EQ(vt::com::make(sink), S_OK);
    std::atomic<IVTSPHIDOperation*> last{Loose().detach()};
    ASSERT_NE(last.load(), nullptr);
    // The stream's count when the sink released the object: the call is over once
    // the stream has counted past it.
    std::atomic<uint32_t> releasedAt{UINT32_MAX};
    sink->hook = [&](const ButtonCall&) {
      if (IVTSPHIDOperation* p = last.exchange(nullptr)) {
        p->Release();
        releasedAt = m_fired.load();
      }
    };
    ULONG cookie = 0;
    ASSERT_EQ(last.load()->AdviseEx(sink.get(), &cookie, 0), S_OK);
    while (m_fired < 100000 && (releasedAt == UINT32_MAX || m_fired <= releasedAt)) std::this_thread::yield();
    if (releasedAt != UINT32_MAX) ++released;
    if (IVTSPHIDOperation* p = last.exchange(nullptr)) p->Release();  // the stream ended first
    sink->AddRef();
    EXPECT_EQ(sink->Release(), 1u) << "round " << r;
  }
  StopStream();
  EXPECT_EQ(released, kRounds);
}

// The device leaves and comes back, and finally the plug-in is terminated (the
// root released), while the stream runs and a sink is registered.
TEST_F(HidStressTest, TheDeviceLeavesAndThePluginEndsWhileEventsFlow) {
  com_ptr<IVTSPHIDOperation> hid;
  ASSERT_EQ(m_device->QueryFunctionInterface(IID_IVTSPHIDOperation, hid.put_void()), S_OK);
  com_ptr<ClassicSink> sink;
  ASSERT_EQ(vt::com::make(sink), S_OK);
  ULONG cookie = 0;
  ASSERT_EQ(hid->Advise(sink.get(), &cookie, 0), S_OK);
  StartStream(100000);
  for (int r = 0; r < 20; ++r) {
    const uint32_t before = m_fired;
    while (m_fired < before + 5) std::this_thread::yield();
    Plugin().DepartDevice(kRecorderHandle, 0, true);
    Plugin().ArriveDevice(vttest::DeviceRecord(kRecorderHandle, kSupportButtons), 0, 0, true);
  }
  m_device = nullptr;
  m_provider = nullptr;  // the enumerator ends: the plug-in is terminated under the stream
  const uint32_t before = m_fired;
  while (m_fired < before + 20) std::this_thread::yield();
  EXPECT_EQ(hid->UnAdvise(cookie), S_OK) << "the plug-in is gone; the registration ends all the same";
  StopStream();
  Plugin().WaitIdle();
  const auto calls = sink->Calls();
  ExpectWellFormed(calls, vttest::kClassicEnd, 0);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), vttest::kClassicEnd);
  EXPECT_GT(calls.size(), 1u);
}

}  // namespace
