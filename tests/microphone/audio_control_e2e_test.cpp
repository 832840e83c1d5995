// The audio-control object of the virtual recorder's LM-50: the profile's values come
// back, a value a client sets is kept with the device and a new root reads it back.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "e2e_fixture.h"

namespace vte2e {
namespace {

// Every value of the audio-control object, by member.
std::map<std::string, ULONG> ReadAudio(IVTSPAudioControl2* a) {
  std::map<std::string, ULONG> v;
  ULONG x = 0;
  EXPECT_EQ(a->get_MicSense(&x), S_OK);
  v["MicSense"] = x;
  EXPECT_EQ(a->get_LEDCtrlMode(&x), S_OK);
  v["LEDCtrlMode"] = x;
  EXPECT_EQ(a->get_LEDSwitch(&x), S_OK);
  v["LEDSwitch"] = x;
  for (ULONG colour = 0; colour < 3; ++colour) {
    EXPECT_EQ(a->get_LvRecLED(colour, &x), S_OK) << colour;
    v["LvRecLED" + std::to_string(colour)] = x;
  }
  EXPECT_EQ(a->get_LvInsertLED(&x), S_OK);
  v["LvInsertLED"] = x;
  return v;
}

class MicrophoneAudioControl : public E2eTest {
 protected:
  com_ptr<IVTSPAudioControl2> Audio() {
    com_ptr<IVTSPDevice> microphone = DeviceBySerial(root_.get(), kMicrophoneSerial);
    com_ptr<IVTSPAudioControl2> audio;
    EXPECT_TRUE(microphone);
    if (microphone) {
      EXPECT_EQ(microphone->QueryFunctionInterface(IID_IVTSPAudioControl2, audio.put_void()), S_OK);
    }
    return audio;
  }
};

TEST_F(MicrophoneAudioControl, ValuesSetThroughOneRootAreReadByTheNext) {
  Connect();
  com_ptr<IVTSPAudioControl2> audio = Audio();
  ASSERT_TRUE(audio);
  const std::map<std::string, ULONG> factory{{"MicSense", 2},  {"LEDCtrlMode", 1}, {"LEDSwitch", 1},
                                             {"LvRecLED0", 1}, {"LvRecLED1", 0},   {"LvRecLED2", 0},
                                             {"LvInsertLED", 1}};
  EXPECT_EQ(ReadAudio(audio.get()), factory);

  EXPECT_EQ(audio->put_MicSense(3), S_OK);
  EXPECT_EQ(audio->put_LEDCtrlMode(5), S_OK);
  EXPECT_EQ(audio->put_LEDSwitch(0), S_OK);
  EXPECT_EQ(audio->put_LvRecLED(2, 3), S_OK);
  EXPECT_EQ(audio->put_LvInsertLED(0), S_OK);
  const std::map<std::string, ULONG> written{{"MicSense", 3},  {"LEDCtrlMode", 5}, {"LEDSwitch", 0},
                                             {"LvRecLED0", 1}, {"LvRecLED1", 0},   {"LvRecLED2", 3},
                                             {"LvInsertLED", 0}};
  EXPECT_EQ(ReadAudio(audio.get()), written);
  // A refused value changes nothing.
  EXPECT_EQ(audio->put_MicSense(4), E_INVALIDARG);
  audio = nullptr;

  // A new root: the plug-in was terminated and unloaded in between.
  Disconnect();
  Connect();
  audio = Audio();
  ASSERT_TRUE(audio);
  EXPECT_EQ(ReadAudio(audio.get()), written);
}

// The recorder's profile has no audio-control bit: no object.
TEST_F(MicrophoneAudioControl, TheRecorderHasNone) {
  Connect();
  com_ptr<IVTSPDevice> recorder = DeviceBySerial(root_.get(), kRecorderSerial);
  ASSERT_TRUE(recorder);
  com_ptr<IVTSPAudioControl2> audio;
  EXPECT_EQ(recorder->QueryFunctionInterface(IID_IVTSPAudioControl2, audio.put_void()), E_NOINTERFACE);
}

}  // namespace
}  // namespace vte2e
