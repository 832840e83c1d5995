// The framework's options that the basic playback class does not use, on a class
// written here the way a later VDI class is written: two capability records, a
// limit from the second, a list through RecordingFormatTable, a getter of the
// pending copy, a put of its own, its own UpdateCurrentSetting, and the colon
// trace style with the re-read line.
#include <gmock/gmock.h>

#include "foundation/result_codes.h"
#include "vdi/framework/validation.h"
#include "vdi/framework/vdi_object.h"
#include "vdi_test_support.h"

namespace {

using ::testing::ElementsAre;
using vttest::kRefused;
using vttest::Number;
using vttest::PutNumber;
using vttest::RecordBytes;
using namespace vt::vdi;

constexpr trace_style kTestStyle = [] {
  trace_style s = colon_style;
  s.reread = "{class}::{op}() UpdateCurrentSetting() : failed 0x%08x";
  return s;
}();

class CTestPlaybackSetting final : public setting<CTestPlaybackSetting, IVTSPBasicPlaybackSetting4> {
 public:
  static constexpr const char* class_name = "CTestPlaybackSetting";
  static constexpr const RecordLayout& layout = vtsp::vdi::kBasicPlaybackSetting;
  static constexpr auto capabilities = reads(vtsp::vdi::kRecordSupportInfo, vtsp::vdi::kPlaybackSupportInfo);
  static constexpr const trace_style& style = kTestStyle;
  static constexpr property properties[] = {
      {"Volume", lim_ex(cap("RecMode"))},
      {"PlaybackModeSetting", lim(cap("MinPlaySpeed"), cap("MaxPlaySpeed", 1))},
      {"PlaybackModeLockSetting", lim(0, 1), copy::pending},
      {"SpeedModeSetting", special()},
      {"SpeedModeLockSetting", any_value()},
      {"SlowPlaybackSpeedSetting", any_value()},
      {"SlowPlaybackSpeedLockSetting", any_value()},
      {"FastPlaybackSpeedSetting", any_value()},
      {"FastPlaybackSpeedLockSetting", any_value()},
      {"BackSkipSetting", any_value()},
      {"BackSkipIndexSetting", any_value()},
      {"BackSkipLockSetting", any_value()},
      {"ForwardSkipSetting", any_value()},
      {"ForwardSkipIndexSetting", any_value()},
      {"ForwardSkipLockSetting", any_value()},
      {"CueReviewSoundSetting", any_value()},
      // a property that reads and writes another field of the record
      {"CueReviewSoundLockSetting", lim(0, 9), copy::device, "CueReviewSpeedSetting"},
      {"CueReviewSpeedSetting", any_value()},
  };

  // Even values only, then the usual routine up to the capability's MaxPlaySpeed.
  HRESULT on(method<"put_SpeedModeSetting">, BYTE value) {
    if (value % 2 != 0) return E_INVALIDARG;
    return SetVdiDataWithLim(pending(), field<"SpeedModeSetting">(),
                             value, 0, capability(1).get(capability_field<"MaxPlaySpeed", 1>()));
  }

  HRESULT UpdateCurrentSetting() {
    ++updates;
    return vdi().update_current_setting();
  }
  int updates = 0;
};

HRESULT CreateTestPlaybackSetting(IUnknown* outer, REFIID riid, void** ppv) {
  return vt::com::create_instance<CTestPlaybackSetting>(outer, riid, ppv);
}

class CustomClassTest : public vttest::VdiTest {
 protected:
  void SetUp() override {
    VdiTest::SetUp();
    Store(RecordBytes(vtsp::vdi::kRecordSupportInfo).Set("RecMode", 0x00000005));  // codes 1 and 6
    Store(RecordBytes(vtsp::vdi::kPlaybackSupportInfo).Set("MinPlaySpeed", 2).Set("MaxPlaySpeed", 6));
    Store(RecordBytes(vtsp::vdi::kBasicPlaybackSetting).Set("Volume", 1).Set("PlaybackModeLockSetting", 0));
  }
  void CreateIt() {
    ASSERT_EQ(Create(CreateTestPlaybackSetting), S_OK);
    object_ = Query<IVTSPBasicPlaybackSetting4>();
  }
  vt::com::com_ptr<IVTSPBasicPlaybackSetting4> object_;
};

TEST_F(CustomClassTest, CapabilitiesAreReadInTheirOrderBeforeTheRecord) {
  CreateIt();
  EXPECT_THAT(VdiCalls(), ElementsAre("VTSP_VDI_RecordSupportInfo", "VTSP_VDI_PlaybackSupportInfo",
                                      "VTSP_VDI_BasicPlaybackSetting"));
}

TEST_F(CustomClassTest, RowsTakeLimitsListsAndCopiesFromTheirOwnSources) {
  CreateIt();
  // Volume: the codes of RecMode's bits 0 and 2.
  EXPECT_EQ(object_->put_Volume(6), S_OK);
  EXPECT_EQ(object_->put_Volume(0), E_INVALIDARG);
  EXPECT_EQ(object_->put_Volume(4), E_INVALIDARG);
  EXPECT_EQ(LogCount("CTestPlaybackSetting::put_Volume : SetVdiDataWithLimEx Error 0x80070057"), 2);
  // PlaybackModeSetting: MinPlaySpeed .. MaxPlaySpeed of the second capability record.
  EXPECT_EQ(object_->put_PlaybackModeSetting(1), E_INVALIDARG);
  EXPECT_EQ(object_->put_PlaybackModeSetting(6), S_OK);
  EXPECT_EQ(object_->put_PlaybackModeSetting(7), E_INVALIDARG);
  // The pending copy's getter shows the put at once; the device copy's does not.
  EXPECT_EQ(object_->put_PlaybackModeLockSetting(1), S_OK);
  EXPECT_EQ(Number(object_.get(), "PlaybackModeLockSetting"), 1u);
  EXPECT_EQ(Number(object_.get(), "Volume"), 1u);
  // A row for another field.
  EXPECT_EQ(object_->put_CueReviewSoundLockSetting(9), S_OK);
  EXPECT_EQ(object_->put_CueReviewSoundLockSetting(10), E_INVALIDARG);
  // The class's own put.
  EXPECT_EQ(object_->put_SpeedModeSetting(3), E_INVALIDARG);
  EXPECT_EQ(object_->put_SpeedModeSetting(8), E_INVALIDARG);
  EXPECT_EQ(object_->put_SpeedModeSetting(4), S_OK);

  ASSERT_EQ(object_->Flush(), S_OK);
  const RecordBytes sent = Stored(vtsp::vdi::kBasicPlaybackSetting);
  EXPECT_EQ(sent.Get("Volume"), 6u);
  EXPECT_EQ(sent.Get("PlaybackModeSetting"), 6u);
  EXPECT_EQ(sent.Get("PlaybackModeLockSetting"), 1u);
  EXPECT_EQ(sent.Get("SpeedModeSetting"), 4u);
  EXPECT_EQ(sent.Get("CueReviewSpeedSetting"), 9u);
  EXPECT_EQ(sent.Get("CueReviewSoundLockSetting"), 0u);
  EXPECT_EQ(Number(object_.get(), "CueReviewSoundLockSetting"), 9u);
}

TEST_F(CustomClassTest, TheClassesUpdateServesEveryReRead) {
  CreateIt();
  auto* self = static_cast<CTestPlaybackSetting*>(object_.get());
  EXPECT_EQ(self->updates, 1);  // FinalConstruct
  ASSERT_EQ(object_->Flush(), S_OK);
  ASSERT_EQ(object_->Reset(), S_OK);
  ASSERT_EQ(object_->Refresh(), S_OK);
  EXPECT_EQ(self->updates, 4);
  ASSERT_EQ(object_->Set(), S_OK);
  EXPECT_EQ(self->updates, 4);  // Set reads nothing back

  // A failing re-read: the read's line, then the operation's.
  P().SetResult("VTSP_VDI_BasicPlaybackSetting", kRefused);
  EXPECT_EQ(object_->Refresh(), kRefused);
  P().SetResult("VTSP_VDI_BasicPlaybackSetting", kRefused, 1);
  EXPECT_EQ(object_->Flush(), kRefused);
  EXPECT_THAT(LogErrors(), ElementsAre("CTestPlaybackSetting::UpdateCurrentSetting : VDI_BasicPlaybackSetting Error 0x80041234",
                                    "CTestPlaybackSetting::Refresh() UpdateCurrentSetting() : failed 0x80041234",
                                    "CTestPlaybackSetting::UpdateCurrentSetting : VDI_BasicPlaybackSetting Error 0x80041234",
                                    "CTestPlaybackSetting::Flush() UpdateCurrentSetting() : failed 0x80041234"));
}

}  // namespace
