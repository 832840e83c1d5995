// Profiles the virtual recorder refuses, seen through the component: the other
// devices are listed and work on, the client receives the refusal as an error
// report, and the plug-in's problem text names the file, the field and the reason.
#include <gmock/gmock.h>

#include <fstream>

#include "e2e_fixture.h"

namespace vte2e {
namespace {

using ::testing::HasSubstr;

class EndToEndBrokenProfiles : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    std::ofstream(Profile("a-syntax.json")) << "{\n  \"identity\": {\n";
    // The microphone's profile with another serial number and a vendor ID of the wrong type.
    std::ifstream in(Profile("lm50-microphone.json"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto replace = [&](const std::string& from, const std::string& to) {
      const size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    };
    replace("\"LM500815\"", "\"X2\"");
    replace("\"vendorId\": \"0x2B1A\"", "\"vendorId\": [1]");
    std::ofstream(Profile("c-wrong-type.json")) << text;
  }

  std::string Problems() {
    char text[8192] = {};
    EXPECT_EQ(control_->Problems(text, sizeof text, nullptr), VTSIM_S_OK);
    return text;
  }
};

TEST_F(EndToEndBrokenProfiles, RefusedAtStartAndOnAttachWhileTheOthersWorkOn) {
  Connect();
  ULONG count = 0;
  EXPECT_EQ(root_->get_DeviceCount(&count), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(DeviceBySerial(root_.get(), kRecorderSerial));
  EXPECT_TRUE(DeviceBySerial(root_.get(), kMicrophoneSerial));
  EXPECT_FALSE(DeviceBySerial(root_.get(), "X2"));

  const std::string atStart = Problems();
  EXPECT_THAT(atStart, HasSubstr(Profile("a-syntax.json").string() + ": (document): parse error at line"));
  EXPECT_THAT(atStart, HasSubstr(Profile("c-wrong-type.json").string() +
                                 ": identity.vendorId: expected a whole number from 0 to 4294967295, found an array"));
  // The component heard of both refusals (reported before any sink could be advised).
  ASSERT_EQ(control_->WaitIdle(5000), VTSIM_S_OK);
  const std::vector<std::string> jobs = LogStarting("CVTSPEnumDevice::InnerErrorStatusNotifyJob : ");
  EXPECT_THAT(jobs, ::testing::Contains(HasSubstr("0xa0da0001, 0x00000000, 0x00000001")));
  EXPECT_THAT(jobs, ::testing::Contains(HasSubstr("0xa0da0001, 0x00000000, 0x00000002")));

  // Attached later: refused with the same text; the client gets the error report.
  uint32_t handle = 0;
  char message[512] = {};
  EXPECT_EQ(control_->Attach(Profile("c-wrong-type.json").string().c_str(), &handle, message, sizeof message),
            VTSIM_E_BAD_PROFILE);
  EXPECT_THAT(message, HasSubstr(Profile("c-wrong-type.json").string() + ": identity.vendorId: expected"));
  EXPECT_EQ(control_->WaitIdle(5000), VTSIM_S_OK);
  bool reported = false;
  for (const Sink::Call& c : sink_->Calls()) reported |= c.Same(Error(VTSIM_ERROR_PROFILE, 0, 3));
  EXPECT_TRUE(reported);
  EXPECT_EQ(root_->get_DeviceCount(&count), S_OK);
  EXPECT_EQ(count, 2u);

  // The others work on: the microphone leaves and returns.
  ASSERT_EQ(control_->Detach(microphoneHandle_), VTSIM_S_OK);
  Attach(Profile("lm50-microphone.json"));
  EXPECT_EQ(control_->WaitIdle(5000), VTSIM_S_OK);
  std::vector<Sink::Call> changes;
  for (const Sink::Call& c : sink_->Calls())
    if (c.kind == Sink::kNotify) changes.push_back(c);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].code, kRemoved);
  EXPECT_EQ(changes[0].id, 0x202u);
  EXPECT_TRUE(changes[1].Same(Notify(kArrived, 0x203, 0))) << changes[1];
  com_ptr<IVTSPDevice> returned = Device(0x203);
  ASSERT_TRUE(returned);
  ULONG mode = 0;
  EXPECT_EQ(returned->get_Mode(&mode), S_OK);
}

}  // namespace
}  // namespace vte2e
