// What a client writes to a virtual recorder stays with the device, as on a real
// recorder: after a detach and re-attach, and in a new process.
#include <gmock/gmock.h>

#include <cstdio>

#include "e2e_fixture.h"

namespace vte2e {
namespace {

// The values written, each through the way a client (or a test, for the plug-in
// interface) writes it. None is the bundled profile's value.
struct Write {
  const char* name;
  std::string value;
  std::function<HRESULT(IVTSPDevice*, IVTSPDVRConfiguration4*, HMODULE sim, uint32_t handle)> write;
};

vt::unique_bstr Text(const char* text) { return vt::unique_bstr::copy_of(VtFromUtf8(text)); }

HRESULT PutText(HRESULT (STDMETHODCALLTYPE IVTSPDVRConfiguration::*put)(BSTR), IVTSPDVRConfiguration* c,
                const char* text) {
  return (c->*put)(Text(text).get());
}

const std::vector<Write>& Writes() {
  static const std::vector<Write> writes = {
      {"mode", "3", [](IVTSPDevice* d, IVTSPDVRConfiguration4*, HMODULE, uint32_t) { return d->put_Mode(3); }},
      {"userId", "DRNEWMAN",
       [](IVTSPDevice*, IVTSPDVRConfiguration4* c, HMODULE, uint32_t) {
         return PutText(&IVTSPDVRConfiguration::put_UserID, c, "DRNEWMAN");
       }},
      {"folderName", "Letters",
       [](IVTSPDevice*, IVTSPDVRConfiguration4* c, HMODULE, uint32_t) {
         return c->put_FolderName(kFolder, Text("Letters").get());
       }},
      {"jobNumber", "4242",
       [](IVTSPDevice*, IVTSPDVRConfiguration4* c, HMODULE, uint32_t) { return c->put_JobNumber(4242); }},
      // Through the plug-in interface, as a test writes it: the export itself.
      {"contrastOffset", "-3",
       [](IVTSPDevice*, IVTSPDVRConfiguration4*, HMODULE sim, uint32_t h) -> HRESULT {
         auto set = Export<VTSP_PFN_DVR_SetContrastOffset>(sim, "VTSP_DVR_SetContrastOffset");
         return set ? set(h, static_cast<uint8_t>(-3)) : E_NOTIMPL;
       }},
      // A device-information record, through its setting object.
      {"playbackVolume", "25",
       [](IVTSPDevice*, IVTSPDVRConfiguration4* c, HMODULE, uint32_t) -> HRESULT {
         com_ptr<IVTSPBasicPlaybackSetting> playback = PlaybackOf(c);
         if (!playback) return E_NOINTERFACE;
         const HRESULT hr = playback->put_Volume(25);
         return FAILED(hr) ? hr : playback->Flush();
       }},
      // An entry of a table, through its table object.
      {"authorId2", "DRBROWN",
       [](IVTSPDevice*, IVTSPDVRConfiguration4* c, HMODULE, uint32_t) -> HRESULT {
         com_ptr<IVTSPAuthorIDTable> authors = vttest::VdiObject<IVTSPAuthorIDTable>(vttest::HubOf(c).get());
         if (!authors) return E_NOINTERFACE;
         HRESULT hr = authors->put_authorId(2, Text("DRBROWN").get());
         if (SUCCEEDED(hr)) hr = authors->put_NumOfAuthorEntry(3);
         return FAILED(hr) ? hr : authors->Flush();
       }},
  };
  return writes;
}

Values Written() {
  Values v;
  for (const Write& w : Writes()) v[w.name] = w.value;
  return v;
}

class EndToEndPersistence : public E2eTest {
 protected:
  // Runs the probe in a new process; its "name=value" lines.
  Values Probe(const std::string& serial) {
    const std::string command = "'" + std::string(VT_E2E_PROBE_PATH) + "' " + serial + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    Values v;
    if (!pipe) {
      ADD_FAILURE() << "cannot run " << command;
      return v;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
      std::string s(line);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      const size_t eq = s.find('=');
      if (eq == std::string::npos) {
        ADD_FAILURE() << "probe: " << s;
        continue;
      }
      v[s.substr(0, eq)] = s.substr(eq + 1);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return v;
  }
};

TEST_F(EndToEndPersistence, WritesSurviveDetachReattachAndANewProcess) {
  Connect();
  com_ptr<IVTSPDevice> recorder = Device(0x201);
  ASSERT_TRUE(recorder);
  const Values factory = ReadRecorder(recorder.get());
  com_ptr<IVTSPDVRConfiguration4> config;
  ASSERT_EQ(recorder->QueryFunctionInterface(IID_IVTSPDVRConfiguration4, config.put_void()), S_OK);
  for (const Write& w : Writes()) {
    SCOPED_TRACE(w.name);
    ASSERT_NE(factory.at(w.name), w.value) << "the profile already holds the value";
    ASSERT_EQ(factory.at(w.name).rfind("failed", 0), std::string::npos) << factory.at(w.name);
    EXPECT_EQ(w.write(recorder.get(), config.get(), sim_, recorderHandle_), S_OK);
  }
  const Values written = Written();
  EXPECT_EQ(ReadRecorder(recorder.get()), written);
  config = nullptr;

  // Detach and re-attach: the device returns under a new identifier with its values.
  ASSERT_EQ(control_->Detach(recorderHandle_), VTSIM_S_OK);
  recorderHandle_ = Attach(Profile("dr750-recorder.json"));
  ASSERT_TRUE(sink_->WaitFor(2));
  const std::vector<Sink::Call> calls = sink_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].code, kRemoved);
  EXPECT_EQ(calls[0].id, 0x201u);
  EXPECT_EQ(calls[1].code, kArrived);
  EXPECT_EQ(calls[1].id, 0x203u);
  com_ptr<IVTSPDevice> returned = Device(0x203);
  ASSERT_TRUE(returned);
  EXPECT_EQ(ReadRecorder(returned.get()), written);
  recorder = nullptr;
  returned = nullptr;

  // A new process (the root released here first: the plug-in is terminated). The
  // devices are still attached as this process left them, the recorder after the
  // microphone, which is enumerated first.
  Disconnect();
  Values probed = Probe(kRecorderSerial);
  EXPECT_EQ(probed["id"], "0x202");
  probed.erase("id");
  EXPECT_EQ(probed, written);

  // And this process again, with a new root.
  Connect();
  returned = DeviceBySerial(root_.get(), kRecorderSerial);
  ASSERT_TRUE(returned);
  EXPECT_EQ(ReadRecorder(returned.get()), written);
}

// The other device keeps its own state: nothing written to the recorder reaches
// the microphone, and a new process sees the microphone as its profile made it.
TEST_F(EndToEndPersistence, EachDeviceKeepsItsOwnState) {
  Connect();
  com_ptr<IVTSPDevice> recorder = Device(0x201), microphone = Device(0x202);
  ASSERT_TRUE(recorder && microphone);
  EXPECT_EQ(recorder->put_Mode(4), S_OK);
  ULONG mode = 0;
  EXPECT_EQ(microphone->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, 1u);
  recorder = nullptr;
  microphone = nullptr;
  Disconnect();
  EXPECT_EQ(Probe(kRecorderSerial)["mode"], "4");
  const Values microphoneSeen = Probe(kMicrophoneSerial);
  EXPECT_EQ(microphoneSeen.at("id"), "0x202");
  EXPECT_EQ(microphoneSeen.at("mode"), "1");
}

}  // namespace
}  // namespace vte2e
