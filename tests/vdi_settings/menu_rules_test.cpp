// The rules of the menu and playback-mode objects that are more than a row: the
// general menu's clock, author ID and version gates, the voice playback skip
// settings and arbitration, the music effects and the playback display modes.
#include <gmock/gmock.h>

#include "foundation/result_codes.h"
#include "platform/holders.h"
#include "settings_fixture.h"

namespace vtsettings {
namespace {

using ::testing::ElementsAre;
using vttest::kRefused;
using vttest::Number;
using vttest::PutNumber;

// The string that VtFromUtf8 returns dies at the end of this statement, so the BSTR has to be a
// copy of it. In a call such as put_authorId(Text("").get()) the returned holder lives until the
// call is over, which keeps the raw pointer valid for that long.
vt::unique_bstr Text(const char* utf8) { return vt::unique_bstr::copy_of(VtFromUtf8(utf8).c_str()); }

class MenuTest : public SettingTest {
 protected:
  // The lines traced since `before` lines of errors.
  std::vector<std::string> ErrorsSince(size_t before) {
    // The two iterators below must belong to the same vector, so the log is taken once into a
    // local.
    const auto all = LogErrors();
    // The clamp keeps the range valid if the log now holds fewer lines than `before`: the result
    // is then empty instead of starting past the end.
    return {all.begin() + std::min(before, all.size()), all.end()};
  }
};

// ---- the general menu ------------------------------------------------------------------------------

TEST_F(MenuTest, GeneralMenuClockGoesOutWithTheNextFlushAndReadsTheDeviceCopy) {
  RecordBytes core(vtsp::vdi::kRecordCoreInfo);
  ASSERT_EQ(CreateWith(kGeneralMenu, &core, RecordBytes(vtsp::vdi::kGeneralMenuInfo)), S_OK);
  auto menu = As<IVTSPGeneralMenuInfo3>();
  // SYSTEMTIME has the day of the week as its third member, ahead of the day, so this is 15 June
  // 2030, 08:09:10. SystemTimeToVariantTime ignores that member, hence the 0.
  SYSTEMTIME t{2030, 6, 0, 15, 8, 9, 10, 0};
  DATE date = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&t, &date));
  ASSERT_EQ(menu->put_ClockData(date), S_OK);
  ASSERT_EQ(menu->Flush(), S_OK);
  // The bytes are the year less 2000, month, day, hour, minute and second: 2030 gives 0x1e (30),
  // day 15 gives 0x0f and second 10 gives 0x0a. The explicit length pins the field to exactly six
  // bytes.
  EXPECT_EQ(Stored(vtsp::vdi::kGeneralMenuInfo).BytesOf("ClockData"), std::string_view("\x1e\x06\x0f\x08\x09\x0a", 6));
  // 1999 lies below the base year of the first byte. It has to come back as 2000 while the seconds
  // stay 58, so the year is held at the base and does not wrap round.
  SYSTEMTIME early{1999, 12, 0, 31, 23, 59, 58, 0};
  ASSERT_TRUE(SystemTimeToVariantTime(&early, &date));
  ASSERT_EQ(menu->put_ClockData(date), S_OK);
  ASSERT_EQ(menu->Flush(), S_OK);  // the plug-in answers with what it was sent
  DATE back = 0;
  // The getter reads the device copy, so the Flush above must come first; a put that is still
  // pending would not show here.
  ASSERT_EQ(menu->get_ClockData(&back), S_OK);
  SYSTEMTIME read{};
  ASSERT_TRUE(VariantTimeToSystemTime(back, &read));
  EXPECT_EQ(read.wYear, 2000);
  EXPECT_EQ(read.wSecond, 58);
}

TEST_F(MenuTest, AuthorIdIsWrittenAtOnceWithinItsSize) {
  RecordBytes core(vtsp::vdi::kRecordCoreInfo);
  RecordBytes rec(vtsp::vdi::kGeneralMenuInfo);
  // This size limits put_authorId: 8 characters pass, 9 fail, and an empty ID is refused as well.
  // The dwLength in each refusal line is the length that was given.
  rec.Set("AuthorIDSize", 8);
  ASSERT_EQ(CreateWith(kGeneralMenu, &core, rec), S_OK);
  auto menu = As<IVTSPGeneralMenuInfo3>();
  // Creation may trace lines of its own, so the lines are counted from this point.
  size_t before = LogErrors().size();
  EXPECT_EQ(menu->put_authorId(Text("").get()), E_INVALIDARG);
  EXPECT_EQ(menu->put_authorId(Text("ABCDEFGHI").get()), E_INVALIDARG);
  EXPECT_THAT(ErrorsSince(before), ElementsAre("CVTSPGeneralMenuInfo::put_AuthorID : E_INVALIDARG dwLength 0x00000000",
                                               "CVTSPGeneralMenuInfo::put_AuthorID : E_INVALIDARG dwLength 0x00000009"));
  // An ID of exactly AuthorIDSize characters is the longest one accepted. No Flush follows, yet
  // the plug-in must already have received the write that is checked next.
  EXPECT_EQ(menu->put_authorId(Text("ABCDEFGH").get()), S_OK);
  // The calls are collected before get_authorId runs, because the getter goes through the same
  // export and could add to the list.
  const auto writes = CallsOf("VTSP_VDI_GeneralMenuInfo_AuthorID");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].args[0], VDI_MODE_FLUSH);
  // Reset does not take it back; a read gives it without trailing blanks.
  ASSERT_EQ(menu->Reset(), S_OK);
  // The count is still one: Reset neither sends the ID again nor writes an earlier one back.
  EXPECT_EQ(CallsOf("VTSP_VDI_GeneralMenuInfo_AuthorID").size(), 1u);
  vt::unique_bstr got;
  ASSERT_EQ(menu->get_authorId(got.put()), S_OK);
  // SysStringLen takes the full length of the BSTR, not just the part before a first null
  // character, so padding left at the end would make the comparison fail.
  EXPECT_EQ(VtToUtf8(VtString(got.get(), got.get() + SysStringLen(got.get()))), "ABCDEFGH");
  // An unreadable author ID: null and S_FALSE.
  P().SetResult("VTSP_VDI_GeneralMenuInfo_AuthorID", kRefused);
  // S_FALSE passes a SUCCEEDED test, so a caller has to look at the null pointer or compare with
  // S_OK to tell this from a good read.
  EXPECT_EQ(menu->get_authorId(got.put()), S_FALSE);
  EXPECT_EQ(got.get(), nullptr);
  EXPECT_EQ(LogCount("CVTSPGeneralMenuInfo::get_AuthorID : S_FALSE"), 1);
}

TEST_F(MenuTest, GeneralMenuSettingsDependOnVersionAndCapability) {
  // `version` goes into the general menu's own record, `beepMode` and `backlight` into the core
  // record, so a row can vary the age of the settings and the abilities of the recorder
  // separately.
  struct Case {
    const char* name;
    uint32_t version, beepMode, backlight;
    const char* property;
    uint32_t value;
    HRESULT expected;
  };
  // A setting that is missing altogether gives E_DEVICE_NOT_SUPPORTED; one that exists without its
  // wider range gives E_INVALIDARG. Both backlight properties need their capability bit and
  // version 300: at 299 the levels fail with 0x01 set, and the brightness fails even with 0x03.
  const Case cases[] = {
      {"beep modes off", 310, 0, 0, "BeepSetting", 2, E_INVALIDARG},
      {"beep modes on", 310, 1, 0, "BeepSetting", 3, S_OK},
      {"backlight levels", 310, 0, 0x01, "BackLightSetting", 5, S_OK},
      {"backlight levels marker", 310, 0, 0xFA, "BackLightSetting", 5, E_INVALIDARG},
      {"backlight levels before 300", 299, 0, 0x01, "BackLightSetting", 2, E_INVALIDARG},
      {"brightness", 310, 0, 0x02, "BacklightBrightness", 1, S_OK},
      {"brightness without bit 1", 310, 0, 0x01, "BacklightBrightness", 1, E_DEVICE_NOT_SUPPORTED},
      {"brightness before 300", 299, 0, 0x03, "BacklightBrightness", 1, E_DEVICE_NOT_SUPPORTED},
      {"intro play before 201", 200, 0, 0, "IntroPlay", 1, E_DEVICE_NOT_SUPPORTED},
      {"intro play", 201, 0, 0, "IntroPlay", 3, S_OK},
      {"active media before 300", 299, 0, 0, "ActiveMediaSetting", 1, E_DEVICE_NOT_SUPPORTED},
      {"active media", 300, 0, 0, "ActiveMediaSetting", 2, S_OK},
      {"active media beyond the mask", 300, 0, 0, "ActiveMediaSetting", 1, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a newly opened plug-in and a new object, so a value left pending by one
    // row cannot make the next one pass as unchanged.
    Open("vtadcom_test_full");
    RecordBytes core(vtsp::vdi::kRecordCoreInfo);
    // The media mask 0x05 has bits 0 and 2 set for every row, so ActiveMediaSetting 2 is allowed
    // and 1 is not.
    core.Set("SupportBeepMode", c.beepMode).Set("SupportBacklightSetting", c.backlight).Set("SupportMediaChange", 0x05);
    ASSERT_EQ(CreateWith(kGeneralMenu, &core, RecordBytes(vtsp::vdi::kGeneralMenuInfo, c.version)), S_OK);
    const size_t before = LogErrors().size();
    EXPECT_EQ(PutNumber(D(), c.property, c.value), c.expected);
    // the gates and the active media refusals write no line; the others their routine's
    const bool traced = c.expected == E_INVALIDARG && std::string_view(c.property) != "ActiveMediaSetting";
    EXPECT_EQ(ErrorsSince(before).size(), traced ? 1u : 0u);
  }
  // Before 300 the brightness and active media getters give the marker.
  uint32_t value = 0;
  EXPECT_EQ(vttest::GetNumber(D(), "ActiveMediaSetting", &value), S_OK);  // the last case is version 300
  Open("vtadcom_test_full");
  RecordBytes core(vtsp::vdi::kRecordCoreInfo);
  ASSERT_EQ(CreateWith(kGeneralMenu, &core, RecordBytes(vtsp::vdi::kGeneralMenuInfo, 299)), S_OK);
  for (const char* p : {"BacklightBrightness", "ActiveMediaSetting"}) {
    EXPECT_EQ(vttest::GetNumber(D(), p, &value), E_DEVICE_NOT_SUPPORTED) << p;
  }
  // The typed getter is called too, because it shows the out value that goes with the failure:
  // 250, the same number as the 0xFA marker. Starting from 0 proves that the getter wrote it.
  BYTE raw = 0;
  EXPECT_EQ(As<IVTSPGeneralMenuInfo3>()->get_BacklightBrightness(&raw), E_DEVICE_NOT_SUPPORTED);
  EXPECT_EQ(raw, 250);
}

// ---- voice recording and guidance --------------------------------------------------------------------

TEST_F(MenuTest, VoiceRecordOptionsOfNewerRecordsRefuseChangesOnOlderOnes) {
  // With both records at version 210 the recorder lacks RecordingLevel but already has the fourth
  // DvmSetting value. The rows tests create this class at version 310, where RecordingLevel 1 is
  // accepted.
  RecordBytes cap(vtsp::vdi::kRecordSupportInfo, 210);
  cap.Set("RecMode", 0x3).Set("SupportDvmMode", 1);
  RecordBytes rec(vtsp::vdi::kVoiceRecordInfo, 210);
  ASSERT_EQ(CreateWith(kVoiceRecord, &cap, rec), S_OK);
  EXPECT_EQ(PutNumber(D(), "RecordingLevel", 1), E_DEVICE_NOT_SUPPORTED);
  EXPECT_EQ(PutNumber(D(), "RecordingLevel", 0), S_OK);  // the unchanged value
  EXPECT_EQ(PutNumber(D(), "DvmSetting", 3), S_OK);       // the capability allows the fourth
  // The allowed values are 0 to 3 here, so 4 is the first one past the end. The 0x80070057 in the
  // line below is E_INVALIDARG.
  EXPECT_EQ(PutNumber(D(), "DvmSetting", 4), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPVoiceRecordInfo::put_DvmSetting : SetVdiDataWithLim Error 0x80070057"), 1);

  Open("vtadcom_test_full");
  cap = RecordBytes(vtsp::vdi::kRecordSupportInfo, 200);  // no recording formats, no fourth DVM setting
  // SupportDvmMode stays 1, so the refusal of DvmSetting below comes from the older record
  // versions and not from a cleared flag.
  cap.Set("SupportDvmMode", 1);
  ASSERT_EQ(CreateWith(kVoiceRecord, &cap, RecordBytes(vtsp::vdi::kVoiceRecordInfo, 209)), S_OK);
  EXPECT_EQ(PutNumber(D(), "DvmSetting", 1), E_DEVICE_NOT_SUPPORTED);
  EXPECT_EQ(PutNumber(D(), "RecMode", 1), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPVoiceRecordInfo::put_RecMode : E_INVALIDARG"), 1);
}

TEST_F(MenuTest, VoiceGuidanceRangesWidenWithTheGuidanceCapability) {
  for (uint32_t support : {0u, 1u}) {
    SCOPED_TRACE(support);
    Open("vtadcom_test_full");
    // The wider ranges come from this separate record, not from the playback capability, which is
    // left as constructed. It is stored before CreateWith, which is handed just the other two
    // records.
    RecordBytes guidance(vtsp::vdi::kRecorderVoiceGuidanceInfo);
    guidance.Set("SupportPlaySpeed", support).Set("SupportVolumeLevel", support);
    Store(guidance);
    RecordBytes cap(vtsp::vdi::kPlaybackSupportInfo);
    ASSERT_EQ(CreateWith(kVoiceGuidance, &cap, RecordBytes(vtsp::vdi::kVoiceGuideInfo)), S_OK);
    // Play mode 3 and volume 4 need the flags; volume 2 lies in the narrow range and passes both
    // times.
    const HRESULT wide = support == 1 ? S_OK : E_INVALIDARG;
    EXPECT_EQ(PutNumber(D(), "VoiceGuidancePlayMode", 3), wide);
    EXPECT_EQ(PutNumber(D(), "VoiceGuidVolumeLevel", 4), wide);
    EXPECT_EQ(PutNumber(D(), "VoiceGuidVolumeLevel", 2), S_OK);
  }
}

// ---- voice playback ------------------------------------------------------------------------------------

class VoicePlaybackTest : public MenuTest {
 protected:
  // `backSkip` and `forwardSkip` are the capability's limits, with 0xFAFA for an option the
  // recorder lacks. The default arbiter byte 0xFF has every bit set, so tests that are not about
  // arbitration are not stopped by it.
  HRESULT CreateOver(uint32_t backSkip, uint32_t forwardSkip, BYTE speedArbiter = 0xFF) {
    RecordBytes cap(vtsp::vdi::kPlaybackSupportInfo, 310);
    cap.Set("BackSkipSetting", backSkip).Set("ForwardSkipSetting", forwardSkip);
    // Just the first byte of the field is written, through its offset. The name must exist in the
    // layout, since the result of FindField is dereferenced at once.
    cap.bytes()[vtsp::vdi::FindField(vtsp::vdi::kPlaybackSupportInfo, "PlayOptionArbiterInfo")->offset] = speedArbiter;
    RecordBytes rec(vtsp::vdi::kVoicePlaybackInfo);
    // These are values the device already holds: 4 becomes the upper limit of SkipIntervalMode,
    // and 7 is what get_BackSkipInterval returns until a flush.
    rec.Set("MaxSkipInterval", 4).Set("BackSkipInterval", 7);
    return CreateWith(kVoicePlayback, &cap, rec);
  }
};

TEST_F(VoicePlaybackTest, SkipByIntervalOrByModeAsTheCapabilitySays) {
  // With 30 as the back skip limit, BackSkipInterval takes 30 and refuses 31, and RewMode is not
  // supported beside it. 0xFAFA switches the forward interval off.
  ASSERT_EQ(CreateOver(30, 0xFAFA), S_OK);
  EXPECT_EQ(PutNumber(D(), "BackSkipInterval", 30), S_OK);
  EXPECT_EQ(PutNumber(D(), "BackSkipInterval", 31), E_INVALIDARG);
  EXPECT_EQ(PutNumber(D(), "RewMode", 1), E_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(PutNumber(D(), "ForwardSkipInterval", 1), E_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(PutNumber(D(), "SkipIntervalMode", 4), S_OK);  // up to the record's MaxSkipInterval
  EXPECT_EQ(PutNumber(D(), "SkipIntervalMode", 5), E_INVALIDARG);
  // information lines for the options the recorder lacks
  const auto log = Log();
  EXPECT_THAT(log, testing::Contains(vttest::Info("CVTSPVoicePlaybackInfo::put_RewMode : E_FUNCTION_NOT_SUPPORTED")));
  EXPECT_THAT(log, testing::Contains(
                       vttest::Info("CVTSPVoicePlaybackInfo::put_ForwardSkipInterval : E_FUNCTION_NOT_SUPPORTED")));

  // Getters of the absent options: 0 and S_FALSE, with a line.
  auto playback = As<IVTSPVoicePlaybackInfo2>();
  // Starting from 9 shows that the getter itself writes the 0.
  USHORT interval = 9;
  EXPECT_EQ(playback->get_ForwardSkipInterval(&interval), S_FALSE);
  EXPECT_EQ(interval, 0);
  EXPECT_EQ(LogCount("CVTSPVoicePlaybackInfo::get_ForwardSkipInterval : Failed"), 1);
  BYTE mode = 9;
  EXPECT_EQ(playback->get_RewMode(&mode), S_FALSE);
  EXPECT_EQ(playback->get_MaxSkipInterval(&mode), S_OK);
  EXPECT_EQ(mode, 4);
  // 30 was put above but not flushed, so the getter still answers with the device's 7.
  EXPECT_EQ(playback->get_BackSkipInterval(&interval), S_OK);
  EXPECT_EQ(interval, 7);
}

TEST_F(VoicePlaybackTest, PlaySpeedIsArbitratedAgainstTheMusicEqualizer) {
  struct Case {
    BYTE arbiter;  // PlayOptionArbiterInfo[0]
    bool musicReadable;
    HRESULT expected;
  };
  // Bit 3 (0x08) of the arbiter byte permits a speed change while the equalizer is on. With the
  // bit clear the put fails, unless the music record cannot be read: the equalizer then does not
  // stand in the way.
  for (const Case c : {Case{0x08, true, S_OK}, Case{0x00, true, E_BAD_STATUS}, Case{0x00, false, S_OK}}) {
    SCOPED_TRACE(testing::Message() << int(c.arbiter) << " " << c.musicReadable);
    Open("vtadcom_test_full");
    RecordBytes music(vtsp::vdi::kMusicPlayBackInfo);
    music.Set("EqualizerMode", 2);  // on
    Store(music);
    // The refusal is in place before creation, and CreateOver still has to succeed: the voice
    // playback object can exist without a readable music record.
    if (!c.musicReadable) P().SetResult("VTSP_VDI_MusicPlayBackInfo", kRefused);
    ASSERT_EQ(CreateOver(30, 30, c.arbiter), S_OK);
    const size_t before = LogErrors().size();
    EXPECT_EQ(PutNumber(D(), "PlaySpeedMode", 1), c.expected);
    EXPECT_EQ(PutNumber(D(), "PlaySpeedMode", 0), S_OK);  // switching off is never arbitrated
    if (c.expected == E_BAD_STATUS) {
      EXPECT_THAT(ErrorsSince(before), ElementsAre("CVTSPVoicePlaybackInfo::put_PlaySpeedMode : E_BAD_STATUS"));
    }
  }
  // An unreadable capability record allows nothing.
  Open("vtadcom_test_full");
  ASSERT_EQ(CreateOver(30, 30), S_OK);
  // The refusal starts after creation, so the put has to read the capability again and cannot rely
  // on what creation saw. Unlike the unreadable music record, this one blocks the option, even
  // with the arbiter byte at 0xFF.
  P().SetResult("VTSP_VDI_PlaybackSupportInfo", kRefused);
  EXPECT_EQ(PutNumber(D(), "NoiseCancelMode", 1), E_BAD_STATUS);
}

// ---- music playback ----------------------------------------------------------------------------------

TEST_F(MenuTest, MusicEffectsKeepTheirRanges) {
  RecordBytes cap(vtsp::vdi::kPlaybackSupportInfo, 210);
  cap.Set("WowTechnology", 0x3).Set("SupportEuphonyMode", 0x5).Set("EqualizerMode", 0x1F);
  // With arbitration wide open, the refusals below come from the range, index and capability
  // checks.
  for (unsigned i = 0; i < 8; ++i) cap.bytes()[28 + i] = 0xFF;  // every option may combine
  RecordBytes rec(vtsp::vdi::kMusicPlayBackInfo);
  // The interface refuses 16 as a new value, so it is planted in the raw record to test that a
  // value which is already pending may be put again.
  rec.bytes()[12 + 3] = 16;  // band 3 holds 16, outside the range
  ASSERT_EQ(CreateWith(kMusicPlayback, &cap, rec), S_OK);
  auto music = As<IVTSPMusicPlaybackInfo2>();
  // The byte is read as a signed number: 0xF1 is 241, and 241 - 256 = -15. The next put shows that
  // 16 is above the range for a band that does not hold it already.
  EXPECT_EQ(music->put_EqualizerSetting(4, 0xF1), S_OK);  // -15
  EXPECT_EQ(music->put_EqualizerSetting(4, 16), E_INVALIDARG);
  EXPECT_EQ(music->put_EqualizerSetting(3, 16), S_OK);  // already pending
  // The index causes this refusal: band 4 was accepted above, 5 is past the last one, and 0 is an
  // ordinary value.
  EXPECT_EQ(music->put_EqualizerSetting(5, 0), E_INVALIDARG);
  // A count of one shows that the repeated 16 on band 3 traced nothing.
  EXPECT_EQ(LogCount("CVTSPMusicPlaybackInfo::put_EqualizerSetting : E_INVALIDARG newVal 0x00000010"), 1);
  // The index is checked before the capability: 3 gives E_INVALIDARG although bit 3 of
  // WowTechnology is clear too. Index 2 exists, so there the clear bit decides and the code
  // differs.
  EXPECT_EQ(music->put_WowParameter(3, 1), E_INVALIDARG);
  EXPECT_EQ(LogCount("CVTSPMusicPlaybackInfo::put_WowParameter : E_INVALIDARG IndexNo 0x00000003"), 1);
  EXPECT_EQ(music->put_WowParameter(2, 1), E_FUNCTION_NOT_SUPPORTED);  // bit 2 of WowTechnology is clear
  EXPECT_EQ(music->put_WowParameter(1, 3), S_OK);
  EXPECT_EQ(music->put_WowParameter(1, 4), E_INVALIDARG);
  // euphony: 0, and k where bit k - 1 of SupportEuphonyMode is set (1 and 3)
  for (BYTE v : {BYTE{1}, BYTE{3}, BYTE{0}}) EXPECT_EQ(music->put_EuphonySetting(v), S_OK) << int(v);
  // Value 2 would need bit 1, and 0x5 has just bits 0 and 2 set.
  EXPECT_EQ(music->put_EuphonySetting(2), E_INVALIDARG);
  BYTE out = 0;
  EXPECT_EQ(music->get_WowParameter(3, &out), E_INVALIDARG);
  // The getter returns the stored 16 as it is; the range applies to puts.
  EXPECT_EQ(music->get_EqualizerSetting(3, &out), S_OK);
  EXPECT_EQ(out, 16);
}

TEST_F(MenuTest, EuphonyNeedsACapabilityThatDescribesIt) {
  // 209 is one below the version used in the test above. The mask 0x7 would allow value 1 and
  // arbitration is open, so the version alone causes the refusal.
  RecordBytes cap(vtsp::vdi::kPlaybackSupportInfo, 209);
  cap.Set("SupportEuphonyMode", 0x7);
  for (unsigned i = 0; i < 8; ++i) cap.bytes()[28 + i] = 0xFF;
  ASSERT_EQ(CreateWith(kMusicPlayback, &cap, RecordBytes(vtsp::vdi::kMusicPlayBackInfo)), S_OK);
  EXPECT_EQ(As<IVTSPMusicPlaybackInfo>()->put_EuphonySetting(1), E_DEVICE_NOT_SUPPORTED);
}

// ---- playback display modes ----------------------------------------------------------------------------

TEST_F(MenuTest, DisplayModeFlagNeedsBitFifteen) {
  // `mask` is stored in the capability field `mask_field`. `line` is null where the put succeeds,
  // and the log is then not compared.
  struct Case {
    const SettingClass* c;
    const char* mask_field;
    uint32_t mask;
    BYTE value;
    HRESULT expected;
    const char* line;
  };
  // 0x81 is the flag 0x80 plus mode 1. The mode needs bit 1 of the mask and the flag needs bit 15:
  // 0x8002 has both, 0x0002 lacks the flag's bit and 0x8001 the mode's. A plain 11 needs just bit
  // 11, which is 0x0800.
  const Case cases[] = {
      {&kVoiceDisp, "VoiceModePlay", 0x8002, 0x81, S_OK, nullptr},
      {&kVoiceDisp, "VoiceModePlay", 0x0002, 0x81, E_INVALIDARG,
       "CVTSPVoiceDispInfo::put_DispModePlay : SetVdiDataWithLimEx Error 0x80070057"},
      {&kVoiceDisp, "VoiceModePlay", 0x8001, 0x81, E_INVALIDARG,
       "CVTSPVoiceDispInfo::put_DispModePlay : SetVdiDataWithLimEx Error 0x80070057"},
      {&kVoiceDisp, "VoiceModePlay", 0x0800, 11, S_OK, nullptr},
      {&kMusicDisp, "MusicModePlay", 0x0002, 0x81, E_INVALIDARG,
       "CVTSPMusicDispPlayInfo::put_DispModePlay : E_INVALIDARG newVal 0x00000081"},
      {&kMusicDisp, "MusicModePlay", 0x0020, 5, E_INVALIDARG,  // bit 5 lies beyond the music modes
       "CVTSPMusicDispPlayInfo::put_DispModePlay : SetVdiDataWithLimEx Error 0x80070057"},
      {&kMusicDisp, "MusicModePlay", 0x8002, 0x81, S_OK, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.c->name << " " << int(c.value) << " mask " << c.mask);
    Open("vtadcom_test_full");
    RecordBytes cap(vtsp::vdi::kDisplaySupportInfo);
    cap.Set(c.mask_field, c.mask);
    ASSERT_EQ(CreateWith(*c.c, &cap, RecordBytes(*c.c->layout)), S_OK);
    const size_t before = LogErrors().size();
    EXPECT_EQ(PutNumber(D(), "DispModePlay", c.value), c.expected);
    if (c.line != nullptr) {
      EXPECT_THAT(ErrorsSince(before), ElementsAre(c.line));
    }
  }
  // a recorder without the setting: E_DEVICE_NOT_SUPPORTED, unless both values are the marker
  Open("vtadcom_test_full");
  RecordBytes cap(vtsp::vdi::kDisplaySupportInfo);
  // 0xFFFF marks an absent setting and is not a mask with all bits set: mode 1 is refused although
  // bit 1 is set. 250 passes because the record holds it already.
  cap.Set("MusicModePlay", 0xFFFF);
  RecordBytes rec(vtsp::vdi::kMusicDisplayInfo);
  rec.Set("DispModePlay", 250);
  ASSERT_EQ(CreateWith(kMusicDisp, &cap, rec), S_OK);
  EXPECT_EQ(PutNumber(D(), "DispModePlay", 250), S_OK);
  EXPECT_EQ(PutNumber(D(), "DispModePlay", 1), E_DEVICE_NOT_SUPPORTED);
}

}  // namespace
}  // namespace vtsettings

namespace vtsettings {
namespace {

// ---- foot pedal and function customization --------------------------------------------------------------

TEST_F(MenuTest, FootPedalSwitchesTakeMoreFunctionsFromVersion301) {
  // These versions are the two sides of the gate. FunctionAtFF takes 40 from 301 on, while
  // FunctionAtTOP takes 42 at 300 already, so the older upper limit depends on the switch.
  for (uint32_t version : {300u, 301u}) {
    SCOPED_TRACE(version);
    Open("vtadcom_test_full");
    ASSERT_EQ(CreateWith(kFootPedalSetting, nullptr, RecordBytes(vtsp::vdi::kFootPedalSetting, version)), S_OK);
    EXPECT_EQ(PutNumber(D(), "FunctionAtFF", 40), version >= 301 ? S_OK : E_INVALIDARG);
    EXPECT_EQ(PutNumber(D(), "FunctionAtREW", 38), S_OK);
    EXPECT_EQ(PutNumber(D(), "FunctionAtTOP", 42), S_OK);
  }
}

TEST_F(MenuTest, FootPedalSettingNeedsADeviceContext) {
  // The context is cleared before creation, because it is FinalConstruct that asks for the service
  // provider. The failed creation must leave nothing in `inners`.
  config_->context = nullptr;  // a configuration object that is bound to no device
  EXPECT_EQ(CreateWith(kFootPedalSetting, nullptr, RecordBytes(vtsp::vdi::kFootPedalSetting)), E_UNSUPPORTED_FUNCTION);
  EXPECT_TRUE(config_->inners.empty());
  EXPECT_EQ(LogCount("CVTSPFootPedalSetting::FinalConstruct() pIInterface->GetServiceProviderCtrl() : failed 0xffffffff"),
            1);
}

TEST_F(MenuTest, FunctionCustomizationValueSets) {
  RecordBytes rec(vtsp::vdi::kFuncCustomInfo);
  // 4 and 7 lie outside the allowed sets. They are planted in the record so that they are accepted
  // for as long as they are pending.
  rec.Set("PowerSaveTime", 4).Set("CueRevSpeedUpTime", 9).Set("NEW_Button_Func", 7);
  ASSERT_EQ(CreateWith(kFunctionCustomize, nullptr, rec), S_OK);
  struct Case {
    const char* property;
    uint32_t value;
    HRESULT expected;
  };
  const Case cases[] = {
      {"PowerSaveTime", 4, S_OK},  // already pending
      {"PowerSaveTime", 99, S_OK},
      {"PowerSaveTime", 255, S_OK},
      {"PowerSaveTime", 100, E_INVALIDARG},
      {"PowerSaveTime", 4, E_INVALIDARG},  // no longer pending
      {"CueRevSpeedUpTime", 5, S_OK},
      {"CueRevSpeedUpTime", 6, E_INVALIDARG},
      {"NEW_Button_Func", 7, S_OK},
      {"NEW_Button_Func", 2, S_OK},
      {"NEW_Button_Func", 1, E_INVALIDARG},
      {"AlarmSpec", 201, S_OK},
  };
  // All rows act on one object, so their order matters: putting 99 replaces the pending 4, after
  // which 4 is refused. Moving a row can change its expected result.
  for (const Case& c : cases) EXPECT_EQ(PutNumber(D(), c.property, c.value), c.expected) << c.property << " " << c.value;
  EXPECT_EQ(LogCount("CVTSPFunctionCustomizeInfo::put_PowerSaveTime : E_INVALIDARG newVal 0x00000064"), 1);
  EXPECT_EQ(LogCount("CVTSPFunctionCustomizeInfo::put_NEW_Button_Func : E_INVALIDARG newVal 0x00000001"), 1);
}

TEST_F(MenuTest, MaxVoiceFoldersIsCheckedAgainstTheRecorderWhenPut) {
  RecordBytes core(vtsp::vdi::kRecordCoreInfo);
  // Read as a whole, 0x0105 would be a limit of 261 and the put of 6 below would pass.
  core.Set("NumOfMaxVoiceFolder", 0x0105);  // the low byte counts: 5
  // The class is created without a capability record, so the core record has to be stored on its
  // own.
  Store(core);
  RecordBytes rec(vtsp::vdi::kFuncCustomInfo);
  rec.Set("MaxVoiceFolders", 2);
  ASSERT_EQ(CreateWith(kFunctionCustomize, nullptr, rec), S_OK);
  EXPECT_EQ(PutNumber(D(), "MaxVoiceFolders", 5), S_OK);
  EXPECT_EQ(PutNumber(D(), "MaxVoiceFolders", 6), E_INVALIDARG);
  EXPECT_EQ(Number(D(), "MaxVoiceFolders"), 2u) << "the getter shows the device copy";
  EXPECT_EQ(LogCount("CVTSPFunctionCustomizeInfo::put_MaxVoiceFolders : SetVdiDataWithLim Error 0x80070057"), 1);
  // Refusing the read after creation shows that the put fetches the limit from the recorder. 1
  // would be in range, but the put returns the plug-in's own code and traces it.
  P().SetResult("VTSP_VDI_RecordCoreInfo", kRefused);
  EXPECT_EQ(PutNumber(D(), "MaxVoiceFolders", 1), kRefused);
  EXPECT_EQ(LogCount("VTSPFunctionCustomizeInfo::put_MaxVoiceFolders Error 0x80041234"), 1);
}

}  // namespace
}  // namespace vtsettings
