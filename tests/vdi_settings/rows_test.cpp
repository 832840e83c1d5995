// The rows of every setting class: each limit and each capability mask as the
// recorder's menus define them, reached through IDispatch by property name, with the
// line each refusal traces; and the creation of every class over failing reads.
#include <gmock/gmock.h>

#include "settings_fixture.h"

namespace vtsettings {
namespace {

using vttest::kRefused;
using vttest::PutNumber;

// A property with limits lower..upper.
struct LimRow {
  // Rows of one class stand together, because the limits test creates a new object whenever this
  // pointer differs from that of the previous row.
  const SettingClass* c;
  // The name serves twice: for the put through IDispatch and as the field name in the class's
  // record, where SettingOf and the flush test look it up. Both must be spelled alike.
  const char* property;
  // Both ends are allowed values. The limits test also tries upper + 1 and, where lower is above
  // 0, lower - 1.
  uint32_t lower, upper;
  const char* line = nullptr;  // the refusal line, where it is not the routine's ("{hr}" for the code)
};

// The table also feeds SettingOf and the flush test, so a new row changes the starting record of
// its class and adds a value that Flush must deliver. Upper has to differ from lower, or the flush
// test could not tell a put from the starting value.
const LimRow kLimRows[] = {
    {&kBasicGeneral, "PriorityLevel", 0, 15},
    {&kBasicGeneral, "USBModeLockSetting", 0, 1},
    {&kBasicGeneral, "ActiveMediaSetting", 0, 1},
    {&kBasicGeneral, "ActiveMediaLockSetting", 0, 1},
    {&kBasicGeneral, "BeepEnableSetting", 0, 1},
    {&kBasicGeneral, "BeepLockSetting", 0, 1},
    {&kBasicGeneral, "SleepModeLockSetting", 0, 1},
    {&kBasicRecording, "RecordingFormatLockSetting", 0, 1},
    {&kBasicRecording, "MicrophoneSensitivityLockSetting", 0, 1},
    {&kBasicRecording, "VCVAModeSetting", 0, 1},
    {&kBasicRecording, "VCVAModeLockSetting", 0, 1},
    {&kBasicDisplay, "BackLightSetting", 0, 1},
    {&kBasicDisplay, "BacklightLockSetting", 0, 1},
    {&kBasicDisplay, "LEDModeSetting", 0, 1},
    {&kBasicDisplay, "LEDModeLockSetting", 0, 1},
    {&kBasicDisplay, "ContrastSetting", 1, 12},
    {&kBasicDisplay, "ContrastLockSetting", 0, 1},
    {&kBasicDisplay, "DateFormatSetting", 0, 2},
    {&kBasicDisplay, "DateFormatLockSetting", 0, 1},
    {&kBasicDisplay, "TimeFormatSetting", 0, 1},
    {&kBasicDisplay, "TimeFormatLockSetting", 0, 1},
    {&kBasicDisplay, "LanguageLockSetting", 0, 1},
    {&kBasicDisplay, "LightingTimeSetting", 0, 3},
    {&kBasicDisplay, "LightingTimeLockSetting", 0, 1},
    {&kBasicDisplay, "DimLightTimeSetting", 0, 4},
    {&kBasicDisplay, "DimLightTimeLockSetting", 0, 1},
    {&kBasicDisplay, "BrightnessSetting", 0, 2},
    {&kBasicDisplay, "BrightnessLockSetting", 0, 1},
    {&kAdvancedGeneral, "BeepEventTypeLockSetting", 0, 1},
    {&kAdvancedGeneral, "SlideSwitchGuideSetting", 0, 1},
    {&kAdvancedGeneral, "SlideSwitchGuideLockSetting", 0, 1},
    {&kAdvancedGeneral, "EnableRemovableMediaSetting", 0, 1},
    {&kAdvancedGeneral, "EnableRemovableMediaLockSetting", 0, 1},
    {&kAdvancedGeneral, "PermissionLockSetting", 0, 1},
    {&kAdvancedGeneral, "FileDeletePermissionSetting", 0, 1},
    {&kAdvancedGeneral, "MenuSetPermissionSetting", 0, 1,
     "CVTSPAdvancedGeneralSetting::put_MenuSetPermissionSetting() : failed {hr}"},
    {&kAdvancedGeneral, "RewButtonPermissionSetting", 0, 1,
     "CVTSPAdvancedGeneralSetting::put_RewButtonPermissionSetting() : failed {hr}"},
    {&kAdvancedGeneral, "SplashMessageSetting", 0, 1},
    {&kAdvancedGeneral, "SplashMessageLockSetting", 0, 1},
    {&kAdvancedDisplay, "UpperAreaLockSetting", 0, 1},
    {&kAdvancedDisplay, "LowerAreaLockSetting", 0, 1},
    {&kAdvancedDisplay, "MiddleAreaLockSetting", 0, 1},
    {&kSecurity, "PINCodeLockSetting", 0, 1},
    {&kSecurity, "AuthenticationLockSetting", 0, 1},
    {&kSecurity, "SupportPINAuthentication", 0, 1},
    {&kSecurity, "EnableUINUnlock", 0, 1},
    {&kDictation, "DSSModeLockSetting", 0, 1},
    {&kDictation, "RecordingModeSetting", 0, 2},
    {&kDictation, "RecordingModeLockSetting", 0, 1},
    {&kDictation, "DownloadFileLockSetting", 0, 1},
    {&kGeneralMenu, "LEDSetting", 0, 1},
    {&kGeneralMenu, "LcdContrastSettting", 1, 12},
    {&kGeneralMenu, "DateDispMode", 0, 2},
    {&kGeneralMenu, "TimeDispMode", 0, 1},
    {&kGeneralMenu, "Volume", 0, 30},
    {&kGeneralMenu, "AutoDownloadEnable", 0, 1},
    {&kGeneralMenu, "UsbChargeEnable", 0, 1},
    {&kGeneralMenu, "IntroPlay", 0, 3},
    {&kVoicePlayback, "SlowPlayMode", 2, 5},  // the capability's MinPlaySpeed to PlaySpeed
    {&kVoicePlayback, "FastPlayMode", 5, 8},  // PlaySpeed to MaxPlaySpeed
    {&kVoiceRecord, "VcvaMode", 0, 1},
    {&kVoiceRecord, "WindFilter", 0, 1},
    {&kVoiceRecord, "RecordingLevel", 0, 1},
    {&kVoiceRecord, "StandbyMonitor", 0, 1},
    {&kVoiceRecord, "RecordOver2Gbyte", 0, 1},
    {&kVoiceGuidance, "VoiceGuidanceEnable", 0, 1},
    {&kVoiceGuidance, "VoiceGuidSlowPlaySpeed", 2, 5},
    {&kVoiceGuidance, "VoiceGuidFastPlaySpeed", 5, 8},
    {&kMusicPlayback, "RandomMode", 0, 1},
    {&kFootPedalSetting, "FootPedalModeSetting", 30, 31},
    {&kFootPedalSetting, "FootPedalModeLockSetting", 0, 1},
    {&kFootPedalSetting, "OperationTypeSetting", 0, 1},
    {&kFootPedalSetting, "FunctionAtFF", 32, 42},  // the records of the tests are version 310
    {&kFootPedalSetting, "FunctionAtLISTEN", 32, 42},
    {&kFootPedalSetting, "FunctionAtREW", 32, 42},
    {&kFootPedalSetting, "FunctionAtTOP", 32, 42},
    {&kFootPedalOperation, "FootPedalMode", 30, 31},
    {&kFootPedalOperation, "FootPedalFF", 32, 37},
    {&kFootPedalOperation, "FootPedalLISTEN", 32, 37},
    {&kFootPedalOperation, "FootPedalREW", 32, 37,
     "CVTSPFootPedalOperation::put_FootPedalREW() SetVdiDataWithLim() : faield {hr}"},
    {&kFunctionCustomize, "Greeting_message", 0, 1},
    {&kFunctionCustomize, "PowerOnAuthorID", 0, 1},
    {&kFunctionCustomize, "PowerSave_LCD", 0, 1},
    {&kFunctionCustomize, "LCD_DisplayItem", 0, 1},
    {&kFunctionCustomize, "PriorityDisp", 0, 1},
    {&kFunctionCustomize, "CreateFileLock", 0, 1},
    {&kFunctionCustomize, "CreateFilePlayLock", 0, 1},
    {&kFunctionCustomize, "LCD_Language", 0, 3},
    {&kFunctionCustomize, "REC_Button_Func", 0, 2},
};

// A property whose allowed values are the numbers of the set bits among the lowest
// `bits` bits of a capability field.
struct MaskRow {
  // The class must have a capability record, since CapabilityOf sets `capabilityField` in it.
  const SettingClass* c;
  const char* property;
  const char* capabilityField;
  // The count is also the first value past the rule. It must be at least 2, so that 0 and bits - 1
  // are different values.
  unsigned bits;
};

// For USBModeSetting with 4 bits, MaskOf gives 1 | 8 | 16 = 0x19. Values 0 and 3 are accepted, 1
// is refused because its bit is clear, and 4 is refused although its bit is set.
const MaskRow kMaskRows[] = {
    {&kBasicGeneral, "USBModeSetting", "SupportUSBMode", 4},
    {&kBasicGeneral, "SleepModeSetting", "PowerSaveTimerSetting", 7},
    {&kBasicRecording, "MicrophoneSensitivitySetting", "RecSensitivityMode", 3},
    {&kBasicDisplay, "LanguageSetting", "LanguageInf", 14},
    {&kSecurity, "PINAuthenticationTiming", "SupportPINPermissionTiming", 2},
    {&kDictation, "DSSModeSetting", "SupportDSSMode", 2},
    {&kDictation, "DownloadFileSetting", "SupportDownloadFileType", 2},
    {&kGeneralMenu, "LcdDispLanguage", "LanguageInf", 14},
    {&kGeneralMenu, "UsbClassSetting", "SupportUSBMode", 4},
    {&kGeneralMenu, "PowerSaveTimerSetting", "PowerSaveTimerSetting", 7},
    {&kGeneralMenu, "ExternalMic", "ExternalMicInf", 3},
    {&kVoicePlayback, "PlayMode", "VoicePlayMode", 6},
    {&kVoiceDisp, "DispModeRec", "VoiceModeRec", 4},
    {&kMusicPlayback, "PlayMode", "MusicPlayMode", 6},
};

// The mask of a row: its first and last bit, and the first bit beyond it (ignored).
uint32_t MaskOf(const MaskRow& r) { return 1u | (1u << (r.bits - 1)) | (r.bits < 32 ? 1u << r.bits : 0); }

// A capability record that carries every mask of the class's rows.
RecordBytes CapabilityOf(const SettingClass& c) {
  // `c.capability` is dereferenced here, so callers test it for null first.
  RecordBytes cap(*c.capability, 310);
  for (const MaskRow& r : kMaskRows)
    if (r.c == &c) cap.Set(r.capabilityField, MaskOf(r));
  if (c.capability == &vtsp::vdi::kRecordSupportInfo) cap.Set("RecMode", 0x0B);
  // These speeds are the source of four rows in kLimRows: the slow speeds of voice playback and
  // guidance run from 2 to 5, the fast ones from 5 to 8. Change them together with those rows.
  if (c.capability == &vtsp::vdi::kPlaybackSupportInfo) cap.Set("MinPlaySpeed", 2).Set("PlaySpeed", 5).Set("MaxPlaySpeed", 8);
  return cap;
}

// A record whose limited fields hold their lower limits.
RecordBytes SettingOf(const SettingClass& c) {
  // The limits test reads each property back without a Flush and expects the lower limit. A getter
  // may show the device copy, so the record itself has to start there: ContrastSetting starts at
  // 1, not at 0.
  RecordBytes s(*c.layout, 310);
  for (const LimRow& r : kLimRows)
    if (r.c == &c) s.Set(r.property, r.lower);
  return s;
}

class RowsTest : public SettingTest {
 protected:
  // ASSERT_EQ needs a function that returns void. When it fails it leaves this helper, and the
  // calling test goes on with its next statement.
  void CreateFor(const SettingClass& c) {
    Open("vtadcom_test_full");
    // Voice guidance also depends on a second record, which has to be in the plug-in before the
    // object is created.
    if (&c == &kVoiceGuidance) Store(RecordBytes(vtsp::vdi::kRecorderVoiceGuidanceInfo));
    // For a class without a capability this record is just filler to initialise `cap`; the next
    // line then passes nullptr in its place.
    const RecordBytes cap = c.capability ? CapabilityOf(c) : RecordBytes(vtsp::vdi::kRecordCoreInfo);
    ASSERT_EQ(CreateWith(c, c.capability ? &cap : nullptr, SettingOf(c)), S_OK) << c.name;
  }
};

TEST_F(RowsTest, EveryLimitAcceptsItsEndsAndRefusesBeyondThem) {
  const SettingClass* current = nullptr;
  for (const LimRow& r : kLimRows) {
    SCOPED_TRACE(std::string(r.c->name) + "." + r.property);
    // One object serves all neighbouring rows of a class. The log counts do not mix, because each
    // refusal line names its own property.
    if (r.c != current) {
      CreateFor(*r.c);
      current = r.c;
    }
    std::string line = RoutineLine(*r.c, r.property, "SetVdiDataWithLim", E_INVALIDARG);
    if (r.line != nullptr) {
      line = r.line;
      // The 4 is the length of "{hr}". A row that sets `line` must contain this mark: otherwise
      // find returns npos and replace throws std::out_of_range.
      line.replace(line.find("{hr}"), 4, Hex(E_INVALIDARG));
    }
    // For ContrastSetting, with limits 1 to 12, the puts are 12 (accepted), 13 (refused), 1
    // (accepted) and 0 (refused), which leaves two refusal lines. No refused value is pending at
    // the time, so none can pass as unchanged.
    EXPECT_EQ(PutNumber(D(), r.property, r.upper), S_OK);
    EXPECT_EQ(PutNumber(D(), r.property, r.upper + 1), E_INVALIDARG);
    EXPECT_EQ(PutNumber(D(), r.property, r.lower), S_OK);
    // With a lower limit of 0 the subtraction would wrap to 4294967295, so the step is left out
    // and one line fewer is expected.
    if (r.lower > 0) {
      EXPECT_EQ(PutNumber(D(), r.property, r.lower - 1), E_INVALIDARG);
    }
    EXPECT_EQ(LogCount(line), r.lower > 0 ? 2 : 1) << line;
    EXPECT_EQ(vttest::Number(D(), r.property), r.lower) << "a refused put leaves the pending value";
  }
}

TEST_F(RowsTest, EveryMaskAllowsItsSetBitsOnly) {
  for (const MaskRow& r : kMaskRows) {
    SCOPED_TRACE(std::string(r.c->name) + "." + r.property);
    // Unlike the limits test, this one creates an object for every row, even when the class stays
    // the same.
    CreateFor(*r.c);
    // bits 0 and bits-1 are set; bit `bits` is set too, but lies beyond the rule
    EXPECT_EQ(PutNumber(D(), r.property, r.bits - 1), S_OK);
    EXPECT_EQ(PutNumber(D(), r.property, 0), S_OK);
    EXPECT_EQ(PutNumber(D(), r.property, r.bits), E_INVALIDARG);
    // With two bits, value 1 is the last allowed bit itself, so there is no clear bit between the
    // ends to try.
    if (r.bits > 2) {
      EXPECT_EQ(PutNumber(D(), r.property, 1), E_INVALIDARG);
    }
    // The refusal line of DispModeRec has a form of its own and is spelled out here. 0x80070057 is
    // E_INVALIDARG.
    const std::string line = r.c == &kVoiceDisp ? "CVTSPVoiceDispInfo::put_DispModeRec SetVdiDataWithLimEx2 : failed 0x80070057"
                                                : RoutineLine(*r.c, r.property, "SetVdiDataWithLimEx2", E_INVALIDARG);
    // Two refusals are expected where the clear bit was tried as well as the bit past the rule,
    // otherwise one.
    EXPECT_EQ(LogCount(line), r.bits > 2 ? 2 : 1) << line;
  }
}

// Flush sends the pending record; what reaches the plug-in is every put so far.
TEST_F(RowsTest, FlushSendsThePutsOfEveryClass) {
  for (const SettingClass* c : kClasses) {
    SCOPED_TRACE(c->name);
    CreateFor(*c);
    // SettingOf started these fields at their lower limits, so an upper limit found in the plug-in
    // afterwards must have come from these puts.
    for (const LimRow& r : kLimRows) {
      if (r.c == c) {
        ASSERT_EQ(PutNumber(D(), r.property, r.upper), S_OK) << r.property;
      }
    }
    // Flush is called by name, so the loop needs no knowledge of each class's own interface. The
    // zeroed DISPPARAMS passes no arguments, and the null pointers ask for neither a result nor
    // error details.
    DISPPARAMS none{};
    ASSERT_EQ(D()->Invoke(vttest::DispidOf(D(), "Flush"), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none,
                          nullptr, nullptr, nullptr),
              S_OK);
    // This is taken after Flush and holds the whole record, so the loop below also shows that no
    // put overwrote the value of another row.
    const RecordBytes sent = Stored(*c->layout);
    for (const LimRow& r : kLimRows) {
      if (r.c == c) {
        EXPECT_EQ(sent.Get(r.property), r.upper) << r.property;
      }
    }
  }
}

// A capability record that cannot be read leaves no object, with the class's line;
// so does its own record.
TEST_F(RowsTest, FailingReadsInCreationLeaveNoObject) {
  struct Case {
    const SettingClass* c;
    // True makes the read of the capability record fail, false that of the class's own record. A
    // row with true needs a class that has a capability.
    bool capability;
    const char* line;
  };
  // The lines differ between classes in punctuation and wording, so each is written out in full
  // instead of being built from the class name.
  const Case cases[] = {
      {&kBasicGeneral, true,
       "CVTSPBasicGeneralSetting::FinalConstruct() m_pServiceProvider->VDI_RecordCoreInfo() : failed 0x80041234"},
      {&kBasicRecording, true,
       "CVTSPBasicRecordingSetting::FinalConstruct() m_pServiceProvider->VDI_RecordSupportInfo() : failed 0x80041234"},
      {&kBasicDisplay, true,
       "CVTSPBasicDisplaySetting::FinalConstruct() m_pServiceProvider->VDI_RecordCoreInfo() : failed 0x80041234"},
      {&kAdvancedGeneral, true,
       "CVTSPAdvancedGeneralSetting::FinalConstruct() m_pServiceProvider->VDI_RecordCoreInfo() : failed 0x80041234"},
      {&kSecurity, true, "CVTSPSecuritySetting::FinalConstruct : VDI_RecordCoreInfo Error 0x80041234"},
      {&kDictation, true,
       "CVTSPDictationSetting::FinalConstruct() m_pServiceProvider->VDI_RecordCoreInfo() : failed 0x80041234"},
      {&kAdvancedGeneral, false,
       "CVTSPAdvancedGeneralSetting::UpdateCurrentSetting() m_pServiceProvider->VDI_AdvancedGeneralSetting() : failed "
       "0x80041234"},
      {&kAdvancedDisplay, false,
       "CVTSPAdvancedDisplaySetting::UpdateCurrentSetting() m_pServiceProvider->VDI_AdvancedDisplaySetting() : failed "
       "0x80041234"},
      {&kSecurity, false, "CVTSPSecuritySetting::UpdateCurrentSetting : VDI_SecuritySetting Error 0x80041234"},
      // spelled as the recorder tools always logged it
      {&kDictation, false,
       "CVTSPDictationSetting::UpdateCurrentSetting() m_pServiceProvider->VDI_DictationSetting() : faield 0x80041234"},
      {&kGeneralMenu, true, "CVTSPGeneralMenuInfo::FinalConstruct : VDI_RecordCoreInfo Error 0x80041234"},
      {&kVoicePlayback, false, "CVTSPVoicePlaybackInfo::UpdateCurrentSetting : VDI_VoicePlaybackInfo Error 0x80041234"},
      {&kMusicDisp, true, "CVTSPMusicDispPlayInfo::FinalConstruct : VDI_DisplaySupportInfo Error 0x80041234"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    Open("vtadcom_test_full");
    Store(RecordBytes(vtsp::vdi::kRecorderVoiceGuidanceInfo));
    // The refusal is set after Open, which starts without those of earlier rows: the core record
    // is refused in the first kAdvancedGeneral row and must be readable again in the second, where
    // the class's own record fails.
    P().SetResult(ExportOf(k.capability ? *k.c->capability : *k.c->layout).c_str(), kRefused);
    const RecordBytes cap = k.c->capability ? CapabilityOf(*k.c) : RecordBytes(vtsp::vdi::kRecordCoreInfo);
    // Creation has to hand back the plug-in's code unchanged, the same 0x80041234 that the line
    // shows, and must leave no inner object registered.
    EXPECT_EQ(CreateWith(*k.c, k.c->capability ? &cap : nullptr, SettingOf(*k.c)), kRefused);
    EXPECT_TRUE(config_->inners.empty());
    EXPECT_EQ(LogCount(k.line), 1);
  }
}

}  // namespace
}  // namespace vtsettings
