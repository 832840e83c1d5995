// Reports raised on the virtual recorder's own thread reach the client through the
// component while other client threads walk and read the devices: every report
// arrives once, in order, with identifiers from the enumerator's counter, and the
// device set is already updated when the client hears of the change.
#include <gmock/gmock.h>

#include <atomic>
#include <set>
#include <sstream>

#include "e2e_fixture.h"

namespace vte2e {
namespace {

constexpr int kRounds = 40;
constexpr int kWalkers = 4;

std::string SerialOf(IVTSPDevice* device) {
  vt::unique_bstr text;
  const HRESULT hr = device->get_SerialNumber(text.put());
  return hr == S_OK ? Utf8(text.get()) : Failure(hr);
}

struct WalkerCounts {
  int walks = 0;
  int devicesRead = 0;
  int badCounts = 0;      // a device count other than 1 or 2
  int badSerials = 0;     // a listed device that is neither bundled device
  int recorderLost = 0;   // the recorder, which never leaves, not found
  int userIdFailed = 0;   // its configuration object did not answer
};

class EndToEndNotifications : public E2eTest {};

TEST_F(EndToEndNotifications, EveryReportArrivesInOrderWhileClientsWalkDevices) {
  // The client reacting inside its sink sees the device set already changed.
  std::mutex hookMutex;
  std::vector<std::string> hookProblems;
  hook_ = [&](const Sink::Call& c) {
    if (c.kind != Sink::kNotify || (c.code != kArrived && c.code != kRemoved)) return;
    com_ptr<IVTSPDevice> device;
    const HRESULT hr = root_->GetDevice(c.id, device.put());
    std::string problem;
    if (c.code == kArrived && (hr != S_OK || !device || SerialOf(device.get()) != kMicrophoneSerial))
      problem = "arrival of 0x" + std::to_string(c.id) + ": GetDevice " + Failure(hr);
    if (c.code == kRemoved && hr != E_NOINTERFACE)
      problem = "removal of " + std::to_string(c.id) + ": GetDevice answered " + Failure(hr);
    if (!problem.empty()) {
      std::lock_guard<std::mutex> lock(hookMutex);
      hookProblems.push_back(problem);
    }
  };
  Connect();
  ULONG microphoneSupport = 0;
  ASSERT_EQ(Device(0x202)->get_InnerSupportInf(&microphoneSupport), S_OK);

  std::atomic<bool> stop{false};
  std::vector<WalkerCounts> counts(kWalkers);
  std::vector<std::thread> walkers;
  IVTServiceProvider* root = root_.get();
  for (int w = 0; w < kWalkers; ++w) {
    walkers.emplace_back([&, w] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      WalkerCounts& n = counts[w];
      while (!stop.load()) {
        ULONG count = 0;
        if (root->get_DeviceCount(&count) != S_OK || count < 1 || count > 2) ++n.badCounts;
        // Every client shares the enumerator and its cursor: walks of several
        // threads interleave, so a walk may end early.
        com_ptr<IVTSPEnumDevice> walk;
        if (root->EnumDevices(walk.put()) == S_OK) {
          walk->Reset();
          for (ULONG i = 0; i < count; ++i) {
            com_ptr<IVTSPDevice> device;
            if (walk->Next(device.put()) != S_OK || !device) break;
            const std::string serial = SerialOf(device.get());
            // A device removed while it is read answers failures.
            if (serial != kRecorderSerial && serial != kMicrophoneSerial && serial.rfind("failed", 0) != 0)
              ++n.badSerials;
            ULONG mode = 0, id = 0;
            device->get_Mode(&mode);
            device->get_DeviceHandle(&id);
            com_ptr<IVTSPDevice> again;
            root->GetDevice(id, again.put());
            ++n.devicesRead;
          }
        }
        com_ptr<IVTSPDevice> recorder;
        if (root->GetDevice(0x201, recorder.put()) != S_OK || !recorder) {
          ++n.recorderLost;
        } else {
          com_ptr<IVTSPDVRConfiguration> config;
          vt::unique_bstr user;
          if (recorder->QueryFunctionInterface(IID_IVTSPDVRConfiguration, config.put_void()) != S_OK || !config ||
              config->get_UserID(user.put()) != S_OK || Utf8(user.get()) != "DRSMITH")
            ++n.userIdFailed;
        }
        ++n.walks;
      }
      CoUninitialize();
    });
  }

  std::vector<Sink::Call> expected;
  for (int i = 0; i < kRounds; ++i) {
    const ULONG gone = 0x202 + i, arrived = 0x203 + i;
    ASSERT_EQ(control_->Detach(microphoneHandle_), VTSIM_S_OK);
    microphoneHandle_ = Attach(Profile("lm50-microphone.json"));
    // The component asks the plug-in about an arrival when it handles it: a device
    // detached before that is one that never arrived (neither 1725 nor 1726 is
    // delivered). So the next detach waits for this arrival to be delivered.
    ASSERT_EQ(control_->WaitIdle(20000), VTSIM_S_OK);
    ASSERT_EQ(control_->Changed(recorderHandle_, 0x301), VTSIM_S_OK);
    ASSERT_EQ(control_->Error(recorderHandle_, 0xE0000000u + i, i), VTSIM_S_OK);
    ASSERT_EQ(control_->Notify(recorderHandle_, 0x7000, i, "ab"), VTSIM_S_OK);
    expected.push_back(Notify(kRemoved, gone, microphoneSupport));
    expected.push_back(Notify(kArrived, arrived, 0));
    expected.push_back(Notify(kChanged, 0x201, 0x10000 | 0x301));
    expected.push_back(Error(0xE0000000u + i, 0x201, i));
    expected.push_back(NotifyText(0x7000, 0x201, "ab"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let the walkers in between
  }
  EXPECT_EQ(control_->WaitIdle(60000), VTSIM_S_OK);
  EXPECT_TRUE(sink_->WaitFor(expected.size()));
  stop = true;
  for (auto& t : walkers) t.join();

  const std::vector<Sink::Call> calls = sink_->Calls();
  EXPECT_EQ(calls.size(), expected.size());
  // Side by side up to the first difference, and from there what is left of each.
  size_t same = 0;
  while (same < calls.size() && same < expected.size() && calls[same].Same(expected[same])) ++same;
  for (size_t i = same; i < std::max(calls.size(), expected.size()) && i < same + 10; ++i) {
    std::ostringstream line;
    line << i << ": got ";
    if (i < calls.size()) line << calls[i]; else line << "nothing";
    line << ", expected ";
    if (i < expected.size()) line << expected[i]; else line << "nothing";
    ADD_FAILURE() << line.str();
  }
  // All on the plug-in's one event thread, none on the thread that raised them.
  std::set<std::thread::id> threads;
  for (const auto& c : calls) threads.insert(c.thread);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_FALSE(threads.count(std::this_thread::get_id()));
  EXPECT_THAT(hookProblems, ::testing::IsEmpty());

  for (int w = 0; w < kWalkers; ++w) {
    SCOPED_TRACE("walker " + std::to_string(w));
    EXPECT_GT(counts[w].walks, 0);
    EXPECT_GT(counts[w].devicesRead, 0);
    EXPECT_EQ(counts[w].badCounts, 0);
    EXPECT_EQ(counts[w].badSerials, 0);
    EXPECT_EQ(counts[w].recorderLost, 0);
    EXPECT_EQ(counts[w].userIdFailed, 0);
  }
  // The device set at the end: the recorder and the last microphone.
  ULONG count = 0;
  EXPECT_EQ(root_->get_DeviceCount(&count), S_OK);
  EXPECT_EQ(count, 2u);
  com_ptr<IVTSPDevice> last = Device(0x202 + kRounds);
  ASSERT_TRUE(last);
  EXPECT_EQ(SerialOf(last.get()), kMicrophoneSerial);
}

}  // namespace
}  // namespace vte2e
