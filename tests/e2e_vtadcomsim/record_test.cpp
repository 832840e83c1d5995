// A recording made on the virtual recorder by `vtsp sim record` in a process of its
// own: this process's client hears "device information changed" for the recorder
// with the parameter that names no device-information object, and by then the new
// file is on the recorder's volume as the storage object lists it. A refused
// recording announces nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace vte2e {
namespace {

constexpr ULONG kRecordingsChanged = 0x10001;  // high word 1, object code 1: no object to refresh
constexpr HRESULT kNoMoreFiles = static_cast<HRESULT>(0x80070012u);

vt::unique_bstr Bstr(const std::string& text) { return vt::unique_bstr::copy_of(VtFromUtf8(text)); }

class Recordings : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (HasFatalFailure()) return;
    // Our file-access library serves the storage object.
    vttest::SetString(HKEY_LOCAL_MACHINE, W("SOFTWARE\\VELTRA\\SessionRelay\\Install"), W("Path"),
                      VtFromUtf8(fs::path(VTCFASV_PATH).parent_path().string() + "/"));
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(storageMutex_);
      storage_ = nullptr;
    }
    E2eTest::TearDown();
  }

  // `vtsp sim ARGS` in a process of its own (it finds this test's registry through
  // the environment); its exit status.
  static int Sim(const std::string& args) {
    const std::string command = std::string("'") + VTSP_PATH + "' sim " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The names the storage object lists in FOLDER of volume 0, or "failed 0x...".
  std::vector<std::string> Listed(const std::string& folder) {
    std::lock_guard<std::mutex> lock(storageMutex_);
    if (!storage_) return {"no storage object"};
    ULONG find = 0;
    HRESULT hr = storage_->NtFindFirstFile(&find, Bstr(volume_ + "/" + folder + "/*").get(), 0);
    if (FAILED(hr)) return {Failure(hr)};
    std::vector<std::string> names;
    for (;;) {
      vt::unique_bstr name;
      hr = storage_->NtFindNextFile(find, name.put());
      if (FAILED(hr)) break;
      names.push_back(Utf8(name.get()));
    }
    storage_->NtFindClose(find);
    if (hr != kNoMoreFiles) names.push_back(Failure(hr));
    return names;
  }

  std::mutex storageMutex_;
  com_ptr<IVTSPStorageOperation2> storage_;
  std::string volume_;
};

TEST_F(Recordings, AnotherProcessesRecordingIsAnnouncedAndThenListedByTheStorageObject) {
  // What the storage object lists at the moment each announcement arrives.
  std::mutex seenMutex;
  std::vector<std::vector<std::string>> seenAtNotice;
  hook_ = [&](const Sink::Call& c) {
    if (c.kind != Sink::kNotify || c.code != kChanged) return;
    std::vector<std::string> names = Listed("Folder A");
    std::lock_guard<std::mutex> lock(seenMutex);
    seenAtNotice.push_back(std::move(names));
  };
  Connect();
  {
    com_ptr<IVTSPDevice> recorder = Device(0x201);
    ASSERT_TRUE(recorder);
    std::lock_guard<std::mutex> lock(storageMutex_);
    ASSERT_EQ(recorder->QueryFunctionInterface(IID_IVTSPStorageOperation2, storage_.put_void()), S_OK);
    vt::unique_bstr volume;
    ASSERT_EQ(storage_->get_LogicalVolume(0, volume.put()), S_OK);
    volume_ = Utf8(volume.get());
  }

  // Refused: nothing is made and nothing is announced.
  EXPECT_EQ(Sim("record NOSUCHDEVICE --seconds 1"), 1);
  EXPECT_EQ(Sim(std::string("record ") + kMicrophoneSerial + " --seconds 1"), 1) << "the microphone has no volume";
  EXPECT_EQ(Sim(std::string("record ") + kRecorderSerial + " --seconds 0"), 1);
  EXPECT_EQ(Sim(std::string("record ") + kRecorderSerial + " --from " + (dir_ / "missing.wav").string()), 1);
  EXPECT_EQ(Sim(std::string("record ") + kRecorderSerial + " --seconds 1 --from " + (dir_ / "missing.wav").string()),
            1);

  ASSERT_EQ(Sim(std::string("record ") + kRecorderSerial + " --seconds 1 --author ALICE"), 0);
  ASSERT_EQ(Sim(std::string("record ") + kRecorderSerial + " --seconds 1"), 0);
  ASSERT_TRUE(sink_->WaitFor(2));
  ASSERT_EQ(control_->WaitIdle(20000), VTSIM_S_OK);

  const std::vector<Sink::Call> calls = sink_->Calls();
  EXPECT_EQ(calls.size(), 2u) << "one announcement per recording, the refused ones none";
  for (const auto& c : calls) EXPECT_TRUE(c.Same(Notify(kChanged, 0x201, kRecordingsChanged))) << c;
  std::lock_guard<std::mutex> lock(seenMutex);
  EXPECT_EQ(seenAtNotice, (std::vector<std::vector<std::string>>{{"DS0001.DSS"}, {"DS0001.DSS", "DS0002.DSS"}}))
      << "each recording is on the volume when its announcement arrives";
  // The file is a recording of about the length asked for (a 1 s G.723.1 file is a few KB).
  DATE created = 0, written = 0, accessed = 0;
  ULONGLONG size = 0, onDisk = 0;
  ULONG attributes = 0;
  std::lock_guard<std::mutex> storageLock(storageMutex_);
  ASSERT_EQ(storage_->NtGetFileStatus(Bstr(volume_ + "/Folder A/DS0001.DSS").get(), &created, &written, &accessed,
                                      &size, &onDisk, &attributes),
            S_OK);
  EXPECT_GT(size, 1000u);
  EXPECT_LT(size, 10000u);
}

}  // namespace
}  // namespace vte2e
