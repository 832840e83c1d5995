// Many threads at once: test plug-ins report arrivals, removals, changes and
// errors from several threads of their own while several client threads walk,
// count and fetch devices and read their identities. Every report must reach the
// client exactly once with the right identifier, identifiers are never reused,
// and at the end the device set is what the plug-ins hold. Run it under
// ThreadSanitizer too (label tsan).
#include <gmock/gmock.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "core_test_support.h"

namespace vtcore {
namespace {

using vttest::DeviceRecord;

constexpr int kPlugins = 3;
constexpr int kEventThreadsPerPlugin = 2;
constexpr int kClientThreads = 4;
constexpr int kEventsPerThread = 48;
constexpr ULONG kArrived = 1725, kRemoved = 1726, kChanged = 1729, kOther = 1800;
constexpr ULONG kRefreshGeneral = 0x00010301;
constexpr ULONG kError = 0x80004444;

// The support bits of a device by its handle, and what InnerSupportInf makes of them.
ULONG SupportFor(ULONG handle) {
  static const ULONG bits[] = {0, VTSP_SUPPORT_RECORDER_CONFIGURATION, VTSP_SUPPORT_BUTTONS,
                               VTSP_SUPPORT_STORAGE | VTSP_SUPPORT_RECORDER_CONFIGURATION};
  return bits[handle % 4];
}
ULONG SupportInfFor(ULONG handle) {
  const ULONG bits = SupportFor(handle);
  return ((bits & VTSP_SUPPORT_RECORDER_CONFIGURATION) ? 1u : 0u) | ((bits & VTSP_SUPPORT_BUTTONS) ? 2u : 0u);
}
std::u16string MakerOf(ULONG handle) {
  const std::string text = "Maker " + std::to_string(handle) + "   ";  // trailing spaces are trimmed
  return std::u16string(text.begin(), text.end());
}
std::string TrimmedMakerOf(ULONG handle) { return "Maker " + std::to_string(handle); }

// What the sink saw, checked as it arrives: an arrival's device is already
// listed, a removed one already gone, and an identifier is never handed out twice.
class Ledger {
 public:
  void Arrived(ULONG id, ULONG handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (id == 0xFFFFFFFF || !m_arrivals.emplace(id, handle).second) ++m_faults;
    m_present[id] = handle;
  }
  // Every identifier handed out, with its device's inner handle.
  std::map<ULONG, ULONG> Arrivals() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrivals;
  }
  void Removed(ULONG id, ULONG handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_present.find(id);
    if (it == m_present.end() || it->second != handle) ++m_faults;
    if (it != m_present.end()) m_present.erase(it);
  }
  // Changes and errors name a present device.
  void Named(ULONG id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_present.count(id) == 0) ++m_faults;
  }
  void Fault() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_faults;
  }
  int Faults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_faults;
  }
  std::map<ULONG, ULONG> Present() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_present;
  }
  ULONG HandleOf(ULONG id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_present.find(id);
    return it != m_present.end() ? it->second : 0;
  }

 private:
  std::mutex m_mutex;
  std::map<ULONG, ULONG> m_present;  // id -> inner handle
  std::map<ULONG, ULONG> m_arrivals;
  int m_faults = 0;
};

class StressTest : public CoreTest {};

TEST_F(StressTest, ConcurrentReportsAndClientsKeepTheDeviceSetConsistent) {
  std::vector<vttest::PluginControl*> plugins;
  std::map<ULONG, ULONG> initial;  // handle -> plug-in
  for (int p = 0; p < kPlugins; ++p) {
    plugins.push_back(&AddPlugin("vtadcom_" + std::string(1, static_cast<char>('a' + p))));
    for (ULONG i = 1; i <= 2; ++i) {
      const ULONG handle = static_cast<ULONG>(p) * 10000 + i;
      plugins[p]->SetText("VTSP_RH_GetManufacturer", handle, 0, reinterpret_cast<const VTSP_WCHAR*>(MakerOf(handle).c_str()));
      plugins[p]->AddDevice(DeviceRecord(handle, SupportFor(handle)));
      initial[handle] = static_cast<ULONG>(p);
    }
  }
  IVTServiceProvider* root = Root();
  ASSERT_NE(root, nullptr);

  Ledger ledger;
  for (ULONG id = 0x201; id < 0x201 + initial.size(); ++id) ledger.Arrived(id, InnerHandleOf(Device(id).get()));

  // The sink checks the order of effects as each report arrives.
  Sink().SetHook([&](const RecordingSink::Call& c) {
    com_ptr<IVTSPDevice> device;
    const HRESULT found = root->GetDevice(c.id, device.put());
    switch (c.kind == RecordingSink::kError ? kError : c.code) {
      case kArrived: {
        if (found != S_OK) return ledger.Fault();
        const ULONG handle = InnerHandleOf(device.get());
        if (c.kind == RecordingSink::kNotify ? c.param != handle : c.text != "T") ledger.Fault();
        ledger.Arrived(c.id, handle);
        break;
      }
      case kRemoved:
        if (found != E_NOINTERFACE) ledger.Fault();
        if (c.param != SupportInfFor(ledger.HandleOf(c.id))) ledger.Fault();
        ledger.Removed(c.id, ledger.HandleOf(c.id));
        break;
      default:
        if (found != S_OK || ledger.HandleOf(c.id) != InnerHandleOf(device.get())) ledger.Fault();
        ledger.Named(c.id);
        break;
    }
  });

  // Clients walk, count, fetch and read identities until the reports are done.
  std::atomic<bool> stop{false};
  std::atomic<int> clientFaults{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClientThreads; ++t) {
    clients.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      com_ptr<IVTSPEnumDevice> e;
      if (root->EnumDevices(e.put()) != S_OK) ++clientFaults;
      while (!stop) {
        if (t % 2 == 0) e->Reset();
        ULONG count = 0;
        if (root->get_DeviceCount(&count) != S_OK) ++clientFaults;
        for (ULONG i = 0; i <= count + 2; ++i) {
          com_ptr<IVTSPDevice> device;
          const HRESULT hr = (i % 3 == 0) ? e->Current(device.put()) : e->Next(device.put());
          if (hr == E_NOMORE_DEVICE || hr == E_NOINTERFACE) break;
          if (hr != S_OK) {
            ++clientFaults;
            break;
          }
          ULONG id = 0, handle = 0;
          device->get_DeviceHandle(&id);
          device->get_InnerHandle(&handle);
          vt::unique_bstr maker;
          const HRESULT read = device->get_Manufacture(maker.put());
          // A device that just left answers with the plug-in's "no device".
          if (read == S_OK ? Text(maker.get()) != TrimmedMakerOf(handle) : read != vttest::kNoDevice) ++clientFaults;
          com_ptr<IVTSPDevice> again;
          const HRESULT lookup = root->GetDevice(id, again.put());
          if (lookup == S_OK ? again.get() != device.get() : lookup != E_NOINTERFACE) ++clientFaults;
          if (t == 1) {
            com_ptr<IUnknown> configuration;
            device->QueryFunctionInterface(IID_IVTSPDVRConfiguration, configuration.put_void());
          }
          ++reads;
        }
      }
      CoUninitialize();
    });
  }

  // Each event thread owns its handles: arrival, changes, an error, and (for two
  // devices in three) the removal, in that order per device.
  struct Expected {
    ULONG handle;
    bool text;
    bool removed;
  };
  std::mutex expectedMutex;
  std::vector<Expected> expected;
  std::vector<std::thread> reporters;
  for (int p = 0; p < kPlugins; ++p) {
    for (int t = 0; t < kEventThreadsPerPlugin; ++t) {
      reporters.emplace_back([&, p, t] {
        vttest::PluginControl& plugin = *plugins[p];
        for (int i = 0; i < kEventsPerThread; ++i) {
          const ULONG handle = static_cast<ULONG>(p) * 10000 + static_cast<ULONG>(t + 1) * 1000 + static_cast<ULONG>(i);
          const bool text = i % 5 == 0;
          const bool removed = i % 3 != 0;
          plugin.SetText("VTSP_RH_GetManufacturer", handle, 0, reinterpret_cast<const VTSP_WCHAR*>(MakerOf(handle).c_str()));
          plugin.ArriveDevice(DeviceRecord(handle, SupportFor(handle)), handle, text ? VTSP_PackText8("T") : 0, true);
          plugin.Fire({false, kOther, handle, static_cast<uint32_t>(i), 0}, true);
          plugin.Fire({false, kChanged, handle, kRefreshGeneral, 0}, true);
          plugin.Fire({true, kError, handle, static_cast<uint32_t>(i), 0}, true);
          if (removed) plugin.DepartDevice(handle, 0, true);
          std::lock_guard<std::mutex> lock(expectedMutex);
          expected.push_back({handle, text, removed});
        }
      });
    }
  }
  for (auto& r : reporters) r.join();
  for (auto* plugin : plugins) plugin->WaitIdle();
  stop = true;
  for (auto& c : clients) c.join();

  EXPECT_EQ(ledger.Faults(), 0);
  EXPECT_EQ(clientFaults, 0);
  EXPECT_GT(reads, 0);

  // Every report reached the client exactly once, under the identifier its
  // device got on arrival; no identifier was handed out twice (Ledger::Arrived).
  std::map<ULONG, ULONG> idOf;  // inner handle -> identifier
  for (const auto& [id, handle] : ledger.Arrivals()) {
    EXPECT_EQ(idOf.count(handle), 0u) << handle;
    idOf[handle] = id;
  }
  EXPECT_EQ(idOf.size(), initial.size() + expected.size());
  std::map<std::pair<ULONG, ULONG>, int> seen;  // (code, or kError for errors; id) -> calls
  std::set<ULONG> textArrivals;
  const auto calls = Sink().Calls();
  for (const auto& c : calls) {
    ++seen[std::make_pair(c.kind == RecordingSink::kError ? kError : c.code, c.id)];
    if (c.kind == RecordingSink::kString) textArrivals.insert(c.id);
  }
  std::size_t expectedCalls = 0;
  for (const Expected& e : expected) {
    ASSERT_EQ(idOf.count(e.handle), 1u) << e.handle;
    const ULONG id = idOf[e.handle];
    EXPECT_EQ(seen[std::make_pair(kArrived, id)], 1) << e.handle;
    EXPECT_EQ(textArrivals.count(id), e.text ? 1u : 0u) << e.handle;
    EXPECT_EQ(seen[std::make_pair(kOther, id)], 1) << e.handle;
    EXPECT_EQ(seen[std::make_pair(kChanged, id)], 1) << e.handle;
    EXPECT_EQ(seen[std::make_pair(kError, id)], 1) << e.handle;
    EXPECT_EQ(seen[std::make_pair(kRemoved, id)], e.removed ? 1 : 0) << e.handle;
    expectedCalls += e.removed ? 5 : 4;
  }
  EXPECT_EQ(calls.size(), expectedCalls);

  // The final device set is what the plug-ins hold, under the identifiers the
  // client was told.
  std::map<ULONG, ULONG> present = ledger.Present();
  ULONG count = 0;
  ASSERT_EQ(root->get_DeviceCount(&count), S_OK);
  std::size_t held = initial.size();
  for (const Expected& e : expected) held += e.removed ? 0 : 1;
  EXPECT_EQ(count, held);
  EXPECT_EQ(present.size(), held);
  com_ptr<IVTSPEnumDevice> e;
  ASSERT_EQ(root->EnumDevices(e.put()), S_OK);
  ASSERT_EQ(e->Reset(), S_OK);
  std::map<ULONG, ULONG> walked;
  com_ptr<IVTSPDevice> device;
  while (e->Next(device.put()) == S_OK) walked[IdOf(device.get())] = InnerHandleOf(device.get());
  EXPECT_EQ(walked, present);
  for (const Expected& x : expected) {
    const bool listed = walked.count(idOf[x.handle]) == 1;
    EXPECT_EQ(listed, !x.removed) << x.handle;
  }
}

}  // namespace
}  // namespace vtcore
