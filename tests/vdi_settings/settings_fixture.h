// The setting classes under test: how each is created, its record, its capability
// record and the wording of its put failures; and a fixture that creates one over
// given records.
#pragma once

#include <string>

#include "vdi_test_support.h"

namespace vtsettings {

using vttest::Hex;
using vttest::RecordBytes;

// One row per class, so that a test can create an object and predict its trace lines from the row.
// The names and layouts are held by pointer and must outlive the row; here they are string
// literals and namespace-level objects.
struct SettingClass {
  const char* name;  // "CVTSPBasicGeneralSetting"
  // Passed to Create by CreateWith, after the records are in the store.
  vttest::Creator create;
  const vtsp::vdi::RecordLayout* layout;
  const vtsp::vdi::RecordLayout* capability;  // null: the class reads none
  // Chooses between the two wordings that RoutineLine builds; a wrong value here makes the
  // expected lines differ from the logged ones.
  bool colon;                                 // the colon trace style
};

inline const SettingClass kBasicGeneral{"CVTSPBasicGeneralSetting", vt::vdi::CreateBasicGeneralSetting,
                                        &vtsp::vdi::kBasicGeneralSetting, &vtsp::vdi::kRecordCoreInfo, false};
inline const SettingClass kBasicRecording{"CVTSPBasicRecordingSetting", vt::vdi::CreateBasicRecordingSetting,
                                          &vtsp::vdi::kBasicRecordingSetting, &vtsp::vdi::kRecordSupportInfo, false};
inline const SettingClass kBasicDisplay{"CVTSPBasicDisplaySetting", vt::vdi::CreateBasicDisplaySetting,
                                        &vtsp::vdi::kBasicDisplaySetting, &vtsp::vdi::kRecordCoreInfo, false};
inline const SettingClass kAdvancedGeneral{"CVTSPAdvancedGeneralSetting", vt::vdi::CreateAdvancedGeneralSetting,
                                           &vtsp::vdi::kAdvancedGeneralSetting, &vtsp::vdi::kRecordCoreInfo, false};
// Has no capability record, so its tests pass a null capability to CreateWith.
inline const SettingClass kAdvancedDisplay{"CVTSPAdvancedDisplaySetting", vt::vdi::CreateAdvancedDisplaySetting,
                                           &vtsp::vdi::kAdvancedDisplaySetting, nullptr, false};
// The one class of this first group that traces in the colon style.
inline const SettingClass kSecurity{"CVTSPSecuritySetting", vt::vdi::CreateSecuritySetting,
                                    &vtsp::vdi::kSecuritySetting, &vtsp::vdi::kRecordCoreInfo, true};
inline const SettingClass kDictation{"CVTSPDictationSetting", vt::vdi::CreateDictationSetting,
                                     &vtsp::vdi::kDictationSetting, &vtsp::vdi::kRecordCoreInfo, false};

// From here to kMusicDisp the rows all use the colon style and have a capability record.
inline const SettingClass kGeneralMenu{"CVTSPGeneralMenuInfo", vt::vdi::CreateGeneralMenuInfo,
                                       &vtsp::vdi::kGeneralMenuInfo, &vtsp::vdi::kRecordCoreInfo, true};
inline const SettingClass kVoicePlayback{"CVTSPVoicePlaybackInfo", vt::vdi::CreateVoicePlaybackInfo,
                                         &vtsp::vdi::kVoicePlaybackInfo, &vtsp::vdi::kPlaybackSupportInfo, true};
inline const SettingClass kVoiceRecord{"CVTSPVoiceRecordInfo", vt::vdi::CreateVoiceRecordInfo,
                                       &vtsp::vdi::kVoiceRecordInfo, &vtsp::vdi::kRecordSupportInfo, true};
inline const SettingClass kVoiceDisp{"CVTSPVoiceDispInfo", vt::vdi::CreateVoiceDispInfo, &vtsp::vdi::kVoiceDisplayInfo,
                                     &vtsp::vdi::kDisplaySupportInfo, true};
// (its second capability record, the voice-guidance one, is stored by the tests that need it)
inline const SettingClass kVoiceGuidance{"CVTSPVoiceGuidanceInfo", vt::vdi::CreateVoiceGuidanceInfo,
                                         &vtsp::vdi::kVoiceGuideInfo, &vtsp::vdi::kPlaybackSupportInfo, true};
inline const SettingClass kMusicPlayback{"CVTSPMusicPlaybackInfo", vt::vdi::CreateMusicPlaybackInfo,
                                         &vtsp::vdi::kMusicPlayBackInfo, &vtsp::vdi::kPlaybackSupportInfo, true};
inline const SettingClass kMusicDisp{"CVTSPMusicDispPlayInfo", vt::vdi::CreateMusicDispPlayInfo,
                                     &vtsp::vdi::kMusicDisplayInfo, &vtsp::vdi::kDisplaySupportInfo, true};

// The last three classes read no capability record; the two foot pedal ones use the plain trace
// style, the customize one the colon style.
inline const SettingClass kFootPedalSetting{"CVTSPFootPedalSetting", vt::vdi::CreateFootPedalSetting,
                                            &vtsp::vdi::kFootPedalSetting, nullptr, false};
inline const SettingClass kFootPedalOperation{"CVTSPFootPedalOperation", vt::vdi::CreateFootPedalOperation,
                                              &vtsp::vdi::kFootPedal, nullptr, false};
inline const SettingClass kFunctionCustomize{"CVTSPFunctionCustomizeInfo", vt::vdi::CreateFunctionCustomizeInfo,
                                             &vtsp::vdi::kFuncCustomInfo, nullptr, true};

// Holds pointers to the rows above, so a loop over it sees the same objects the single tests use.
// A new row has to be added here as well, or such a loop passes it by.
inline const SettingClass* const kClasses[] = {&kFootPedalSetting, &kFootPedalOperation, &kFunctionCustomize,
    &kBasicGeneral, &kBasicRecording, &kBasicDisplay,  &kAdvancedGeneral, &kAdvancedDisplay,
    &kSecurity,     &kDictation,      &kGeneralMenu,   &kVoicePlayback,   &kVoiceRecord,
    &kVoiceDisp,    &kVoiceGuidance,  &kMusicPlayback, &kMusicDisp};

// The line of a put refused by a validation routine.
inline std::string RoutineLine(const SettingClass& c, const std::string& property, const char* routine, HRESULT hr) {
  // For kBasicRecording, property RecordingFormatSetting and routine SetVdiDataWithLimEx, the
  // plain style gives "CVTSPBasicRecordingSetting::put_RecordingFormatSetting()
  // SetVdiDataWithLimEx() : failed 0x80070057" when hr is E_INVALIDARG. The colon style drops both
  // pairs of parentheses and writes "Error" for "failed".
  return c.colon ? std::string(c.name) + "::put_" + property + " : " + routine + " Error " + Hex(hr)
                 : std::string(c.name) + "::put_" + property + "() " + routine + "() : failed " + Hex(hr);
}

// Builds a name of the form that SetResult and CallsOf take, such as VTSP_VDI_DictationSetting;
// the layout's exportName supplies the part after the first underscore.
inline std::string ExportOf(const vtsp::vdi::RecordLayout& layout) { return std::string("VTSP_") + layout.exportName; }

class SettingTest : public vttest::VdiTest {
 protected:
  // Creates the object over the records (the capability record, if the class reads
  // one, first); the object's IDispatch on success.
  HRESULT CreateWith(const SettingClass& c, const RecordBytes* capability, const RecordBytes& setting) {
    // Both records have to be stored before Create, because the object reads them while it is
    // being built. With a null capability nothing is stored for it, and a capability stored
    // earlier is left as it is.
    if (capability != nullptr) Store(*capability);
    Store(setting);
    // Drops the object of an earlier call first, so that after a failed creation D() returns null
    // and not the previous object.
    object_ = nullptr;
    // Emptied so that front() below is the object made by this call and not one from an earlier
    // call in the same test.
    config_->inners.clear();
    const HRESULT hr = Create(c.create);
    if (SUCCEEDED(hr)) {
      // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
      // function that returns an HRESULT.
      EXPECT_EQ(config_->inners.front()->QueryInterface(IID_IDispatch, object_.put_void()), S_OK);
    }
    return hr;
  }
  // Asks the current object for another of its interfaces. A missing interface is recorded as a
  // test failure and yields an empty pointer, so the caller's next use of it would crash. Needs a
  // successful CreateWith first.
  template <class I>
  vt::com::com_ptr<I> As() {
    vt::com::com_ptr<I> p;
    EXPECT_EQ(object_->QueryInterface(vt::com::iid_of<I>, p.put_void()), S_OK);
    return p;
  }
  // The pointer is borrowed: object_ keeps the reference, and the next CreateWith releases it.
  IDispatch* D() { return object_.get(); }

  // Null until CreateWith succeeds.
  vt::com::com_ptr<IDispatch> object_;
};

}  // namespace vtsettings
