// The recorder's setting objects when the recorder fails, end to end: each row makes
// one record export of the virtual recorder fail once in one mode (as `vtsp sim fail
// DEVICE EXPORT MODE CODE --times 1` does, here through the control table), calls the
// object's method through IDispatch and checks the result, the component's trace lines
// and that the same call then reaches the recorder again. A capability record that
// cannot be read while the hub is built leaves the hub without the objects that read it.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace vte2e {
namespace {

// One row drives one pass of the operation test: the hub hands out the object for iid, exportName
// is made to fail once in the given mode, the method is called by name, and the result and the new
// trace lines are compared with code and lines.
struct OperationRow {
  // Also the log filter: LinesOf appends "::" and looks for lines starting with the result, so
  // this must be spelled as the component traces it. It need not resemble the export's name:
  // CVTSPVoiceDispInfo goes with VTSP_VDI_VoiceDisplayInfo.
  const char* className;
  // A pointer, not a copy, because the capability test matches rows of the two tables by this
  // address. Both tables therefore have to point at the same IID constant.
  const IID* iid;         // the object's first interface, as the hub hands it out
  const char* method;     // "Refresh", "Flush" or "Set"
  const char* exportName;
  // Has to agree with method, since a failure armed for another mode would not meet the call:
  // Refresh goes with 4, Flush with 3 and Set with 5.
  uint32_t mode;          // 3 flush, 4 get, 5 set
  int32_t code;           // what the recorder answers; the method returns it unchanged
  // The whole vector is compared, so order counts as well as text. Where Refresh traces both the
  // failed read and its own failure, the line of UpdateCurrentSetting comes first.
  std::vector<std::string> lines;  // the lines the failure adds (each once)
};

// Three rows for each of 17 classes, 51 in all. Each method has its own code (Refresh 0x80004005,
// Flush 0x8007001d, Set 0x80070005), so a result or line belonging to another method does not pass
// for the expected one. The texts are compared character by character, and their wording differs
// between classes ("m_pServiceProvider->... : failed" or "... Error"), so copy a new line from the
// trace rather than from a neighbouring row. Refresh adds two lines in four classes: the two
// advanced settings and the two foot pedal ones.
const OperationRow kOperationRows[] = {
    {"CVTSPBasicGeneralSetting", &IID_IVTSPBasicGeneralSetting, "Refresh", "VTSP_VDI_BasicGeneralSetting", 4, VTSIM_E_FAIL, {"CVTSPBasicGeneralSetting::UpdateCurrentSetting() m_pServiceProvider->VDI_BasicGeneralSetting() : failed 0x80004005"}},
    {"CVTSPBasicGeneralSetting", &IID_IVTSPBasicGeneralSetting, "Flush", "VTSP_VDI_BasicGeneralSetting", 3, VTSIM_E_WRITE_FAULT, {"CVTSPBasicGeneralSetting::Flush() m_pServiceProvider->VDI_BasicGeneralSetting() : failed 0x8007001d"}},
    {"CVTSPBasicGeneralSetting", &IID_IVTSPBasicGeneralSetting, "Set", "VTSP_VDI_BasicGeneralSetting", 5, VTSIM_E_ACCESS_DENIED, {"CVTSPBasicGeneralSetting::Set() m_pServiceProvider->VDI_BasicGeneralSetting() : failed 0x80070005"}},
    {"CVTSPBasicRecordingSetting", &IID_IVTSPBasicRecordingSetting, "Refresh", "VTSP_VDI_BasicRecordingSetting", 4, VTSIM_E_FAIL, {"CVTSPBasicRecordingSetting::UpdateCurrentSetting() m_pServiceProvider->VDI_BasicRecordingSetting() : failed 0x80004005"}},
    {"CVTSPBasicRecordingSetting", &IID_IVTSPBasicRecordingSetting, "Flush", "VTSP_VDI_BasicRecordingSetting", 3, VTSIM_E_WRITE_FAULT, {"CVTSPBasicRecordingSetting::Flush() m_pServiceProvider->VDI_BasicRecordingSetting() : failed 0x8007001d"}},
    {"CVTSPBasicRecordingSetting", &IID_IVTSPBasicRecordingSetting, "Set", "VTSP_VDI_BasicRecordingSetting", 5, VTSIM_E_ACCESS_DENIED, {"CVTSPBasicRecordingSetting::Set() m_pServiceProvider->VDI_BasicRecordingSetting() : failed 0x80070005"}},
    {"CVTSPBasicDisplaySetting", &IID_IVTSPBasicDisplaySetting, "Refresh", "VTSP_VDI_BasicDisplaySetting", 4, VTSIM_E_FAIL, {"CVTSPBasicDisplaySetting::UpdateCurrentSetting() m_pServiceProvider->VDI_BasicDisplaySetting() : failed 0x80004005"}},
    {"CVTSPBasicDisplaySetting", &IID_IVTSPBasicDisplaySetting, "Flush", "VTSP_VDI_BasicDisplaySetting", 3, VTSIM_E_WRITE_FAULT, {"CVTSPBasicDisplaySetting::Flush() m_pServiceProvider->VDI_BasicDisplaySetting() : failed 0x8007001d"}},
    {"CVTSPBasicDisplaySetting", &IID_IVTSPBasicDisplaySetting, "Set", "VTSP_VDI_BasicDisplaySetting", 5, VTSIM_E_ACCESS_DENIED, {"CVTSPBasicDisplaySetting::Set() m_pServiceProvider->VDI_BasicDisplaySetting() : failed 0x80070005"}},
    {"CVTSPAdvancedGeneralSetting", &IID_IVTSPAdvancedGeneralSetting, "Refresh", "VTSP_VDI_AdvancedGeneralSetting", 4, VTSIM_E_FAIL, {"CVTSPAdvancedGeneralSetting::UpdateCurrentSetting() m_pServiceProvider->VDI_AdvancedGeneralSetting() : failed 0x80004005", "CVTSPAdvancedGeneralSetting::Refresh() UpdateCurrentSetting() : failed 0x80004005"}},
    {"CVTSPAdvancedGeneralSetting", &IID_IVTSPAdvancedGeneralSetting, "Flush", "VTSP_VDI_AdvancedGeneralSetting", 3, VTSIM_E_WRITE_FAULT, {"CVTSPAdvancedGeneralSetting::Flush() m_pServiceProvider->VDI_AdvancedGeneralSetting() : failed 0x8007001d"}},
    {"CVTSPAdvancedGeneralSetting", &IID_IVTSPAdvancedGeneralSetting, "Set", "VTSP_VDI_AdvancedGeneralSetting", 5, VTSIM_E_ACCESS_DENIED, {"CVTSPAdvancedGeneralSetting::Set() m_pServiceProvider->VDI_AdvancedGeneralSetting() : failed 0x80070005"}},
    {"CVTSPAdvancedDisplaySetting", &IID_IVTSPAdvancedDisplaySetting, "Refresh", "VTSP_VDI_AdvancedDisplaySetting", 4, VTSIM_E_FAIL, {"CVTSPAdvancedDisplaySetting::UpdateCurrentSetting() m_pServiceProvider->VDI_AdvancedDisplaySetting() : failed 0x80004005", "CVTSPAdvancedDisplaySetting::Refresh() UpdateCurrentSetting() : failed 0x80004005"}},
    {"CVTSPAdvancedDisplaySetting", &IID_IVTSPAdvancedDisplaySetting, "Flush", "VTSP_VDI_AdvancedDisplaySetting", 3, VTSIM_E_WRITE_FAULT, {"CVTSPAdvancedDisplaySetting::Flush() m_pServiceProvider->VDI_AdvancedDisplaySetting() : failed 0x8007001d"}},
    {"CVTSPAdvancedDisplaySetting", &IID_IVTSPAdvancedDisplaySetting, "Set", "VTSP_VDI_AdvancedDisplaySetting", 5, VTSIM_E_ACCESS_DENIED, {"CVTSPAdvancedDisplaySetting::Set() m_pServiceProvider->VDI_AdvancedDisplaySetting() : failed 0x80070005"}},
    {"CVTSPSecuritySetting", &IID_IVTSPSecuritySetting, "Refresh", "VTSP_VDI_SecuritySetting", 4, VTSIM_E_FAIL, {"CVTSPSecuritySetting::UpdateCurrentSetting : VDI_SecuritySetting Error 0x80004005"}},
    {"CVTSPSecuritySetting", &IID_IVTSPSecuritySetting, "Flush", "VTSP_VDI_SecuritySetting", 3, VTSIM_E_WRITE_FAULT, {"CVTSPSecuritySetting::Flush : VDI_SecuritySetting Error 0x8007001d"}},
    {"CVTSPSecuritySetting", &IID_IVTSPSecuritySetting, "Set", "VTSP_VDI_SecuritySetting", 5, VTSIM_E_ACCESS_DENIED, {"CVTSPSecuritySetting::Set : VDI_SecuritySetting Error 0x80070005"}},
    {"CVTSPDictationSetting", &IID_IVTSPDictationSetting, "Refresh", "VTSP_VDI_DictationSetting", 4, VTSIM_E_FAIL, {"CVTSPDictationSetting::UpdateCurrentSetting() m_pServiceProvider->VDI_DictationSetting() : faield 0x80004005"}},
    {"CVTSPDictationSetting", &IID_IVTSPDictationSetting, "Flush", "VTSP_VDI_DictationSetting", 3, VTSIM_E_WRITE_FAULT, {"CVTSPDictationSetting::Flush() m_pServiceProvider->VDI_DictationSetting() : failed 0x8007001d"}},
    {"CVTSPDictationSetting", &IID_IVTSPDictationSetting, "Set", "VTSP_VDI_DictationSetting", 5, VTSIM_E_ACCESS_DENIED, {"CVTSPDictationSetting::Set() m_pServiceProvider->VDI_DictationSetting() : failed 0x80070005"}},
    {"CVTSPGeneralMenuInfo", &IID_IVTSPGeneralMenuInfo, "Refresh", "VTSP_VDI_GeneralMenuInfo", 4, VTSIM_E_FAIL, {"CVTSPGeneralMenuInfo::UpdateCurrentSetting : VDI_GeneralMenuInfo Error 0x80004005"}},
    {"CVTSPGeneralMenuInfo", &IID_IVTSPGeneralMenuInfo, "Flush", "VTSP_VDI_GeneralMenuInfo", 3, VTSIM_E_WRITE_FAULT, {"CVTSPGeneralMenuInfo::Flush : VDI_GeneralMenuInfo Error 0x8007001d"}},
    {"CVTSPGeneralMenuInfo", &IID_IVTSPGeneralMenuInfo, "Set", "VTSP_VDI_GeneralMenuInfo", 5, VTSIM_E_ACCESS_DENIED, {"CVTSPGeneralMenuInfo::Set : VDI_GeneralMenuInfo Error 0x80070005"}},
    {"CVTSPVoicePlaybackInfo", &IID_IVTSPVoicePlaybackInfo, "Refresh", "VTSP_VDI_VoicePlaybackInfo", 4, VTSIM_E_FAIL, {"CVTSPVoicePlaybackInfo::UpdateCurrentSetting : VDI_VoicePlaybackInfo Error 0x80004005"}},
    {"CVTSPVoicePlaybackInfo", &IID_IVTSPVoicePlaybackInfo, "Flush", "VTSP_VDI_VoicePlaybackInfo", 3, VTSIM_E_WRITE_FAULT, {"CVTSPVoicePlaybackInfo::Flush : VDI_VoicePlaybackInfo Error 0x8007001d"}},
    {"CVTSPVoicePlaybackInfo", &IID_IVTSPVoicePlaybackInfo, "Set", "VTSP_VDI_VoicePlaybackInfo", 5, VTSIM_E_ACCESS_DENIED, {"CVTSPVoicePlaybackInfo::Set : VDI_VoicePlaybackInfo Error 0x80070005"}},
    {"CVTSPVoiceRecordInfo", &IID_IVTSPVoiceRecordInfo, "Refresh", "VTSP_VDI_VoiceRecordInfo", 4, VTSIM_E_FAIL, {"CVTSPVoiceRecordInfo::UpdateCurrentSetting : VDI_VoiceRecordInfo Error 0x80004005"}},
    {"CVTSPVoiceRecordInfo", &IID_IVTSPVoiceRecordInfo, "Flush", "VTSP_VDI_VoiceRecordInfo", 3, VTSIM_E_WRITE_FAULT, {"CVTSPVoiceRecordInfo::Flush : VDI_VoiceRecordInfo Error 0x8007001d"}},
    {"CVTSPVoiceRecordInfo", &IID_IVTSPVoiceRecordInfo, "Set", "VTSP_VDI_VoiceRecordInfo", 5, VTSIM_E_ACCESS_DENIED, {"CVTSPVoiceRecordInfo::Set : VDI_VoiceRecordInfo Error 0x80070005"}},
    {"CVTSPVoiceDispInfo", &IID_IVTSPVoiceDispInfo, "Refresh", "VTSP_VDI_VoiceDisplayInfo", 4, VTSIM_E_FAIL, {"CVTSPVoiceDispInfo::UpdateCurrentSetting : VDI_VoiceDisplayInfo Error 0x80004005"}},
    {"CVTSPVoiceDispInfo", &IID_IVTSPVoiceDispInfo, "Flush", "VTSP_VDI_VoiceDisplayInfo", 3, VTSIM_E_WRITE_FAULT, {"CVTSPVoiceDispInfo::Flush : VDI_VoiceDisplayInfo Error 0x8007001d"}},
    {"CVTSPVoiceDispInfo", &IID_IVTSPVoiceDispInfo, "Set", "VTSP_VDI_VoiceDisplayInfo", 5, VTSIM_E_ACCESS_DENIED, {"CVTSPVoiceDispInfo::Set : VDI_VoiceDisplayInfo Error 0x80070005"}},
    {"CVTSPVoiceGuidanceInfo", &IID_IVTSPVoiceGuidanceInfo, "Refresh", "VTSP_VDI_VoiceGuideInfo", 4, VTSIM_E_FAIL, {"CVTSPVoiceGuidanceInfo::UpdateCurrentSetting : VDI_VoiceGuideInfo Error 0x80004005"}},
    {"CVTSPVoiceGuidanceInfo", &IID_IVTSPVoiceGuidanceInfo, "Flush", "VTSP_VDI_VoiceGuideInfo", 3, VTSIM_E_WRITE_FAULT, {"CVTSPVoiceGuidanceInfo::Flush : VDI_VoiceGuideInfo Error 0x8007001d"}},
    {"CVTSPVoiceGuidanceInfo", &IID_IVTSPVoiceGuidanceInfo, "Set", "VTSP_VDI_VoiceGuideInfo", 5, VTSIM_E_ACCESS_DENIED, {"CVTSPVoiceGuidanceInfo::Set : VDI_VoiceGuideInfo Error 0x80070005"}},
    {"CVTSPMusicPlaybackInfo", &IID_IVTSPMusicPlaybackInfo, "Refresh", "VTSP_VDI_MusicPlayBackInfo", 4, VTSIM_E_FAIL, {"CVTSPMusicPlaybackInfo::UpdateCurrentSetting : VDI_MusicPlayBackInfo Error 0x80004005"}},
    {"CVTSPMusicPlaybackInfo", &IID_IVTSPMusicPlaybackInfo, "Flush", "VTSP_VDI_MusicPlayBackInfo", 3, VTSIM_E_WRITE_FAULT, {"CVTSPMusicPlaybackInfo::Flush : VDI_MusicPlayBackInfo Error 0x8007001d"}},
    {"CVTSPMusicPlaybackInfo", &IID_IVTSPMusicPlaybackInfo, "Set", "VTSP_VDI_MusicPlayBackInfo", 5, VTSIM_E_ACCESS_DENIED, {"CVTSPMusicPlaybackInfo::Set : VDI_MusicPlayBackInfo Error 0x80070005"}},
    {"CVTSPMusicDispPlayInfo", &IID_IVTSPMusicDispPlayInfo, "Refresh", "VTSP_VDI_MusicDisplayInfo", 4, VTSIM_E_FAIL, {"CVTSPMusicDispPlayInfo::UpdateCurrentSetting : VDI_MusicDisplayInfo Error 0x80004005"}},
    {"CVTSPMusicDispPlayInfo", &IID_IVTSPMusicDispPlayInfo, "Flush", "VTSP_VDI_MusicDisplayInfo", 3, VTSIM_E_WRITE_FAULT, {"CVTSPMusicDispPlayInfo::Flush : VDI_MusicDisplayInfo Error 0x8007001d"}},
    {"CVTSPMusicDispPlayInfo", &IID_IVTSPMusicDispPlayInfo, "Set", "VTSP_VDI_MusicDisplayInfo", 5, VTSIM_E_ACCESS_DENIED, {"CVTSPMusicDispPlayInfo::Set : VDI_MusicDisplayInfo Error 0x80070005"}},
    {"CVTSPFootPedalSetting", &IID_IVTSPFootPedalSetting, "Refresh", "VTSP_VDI_FootPedalSetting", 4, VTSIM_E_FAIL, {"CVTSPFootPedalSetting::UpdateCurrentSetting() m_pServiceProvider->VDI_FootPedalSetting() : failed 0x80004005", "CVTSPFootPedalSetting::Refresh() UpdateCurrentSetting() : failed 0x80004005"}},
    {"CVTSPFootPedalSetting", &IID_IVTSPFootPedalSetting, "Flush", "VTSP_VDI_FootPedalSetting", 3, VTSIM_E_WRITE_FAULT, {"CVTSPFootPedalSetting::Flush() m_pServiceProvider->VDI_FootPedalSetting() : failed 0x8007001d"}},
    {"CVTSPFootPedalSetting", &IID_IVTSPFootPedalSetting, "Set", "VTSP_VDI_FootPedalSetting", 5, VTSIM_E_ACCESS_DENIED, {"CVTSPFootPedalSetting::Set() m_pServiceProvider->VDI_FootPedalSetting() : failed 0x80070005"}},
    {"CVTSPFootPedalOperation", &IID_IVTSPFootPedalOperation, "Refresh", "VTSP_VDI_FootPedal", 4, VTSIM_E_FAIL, {"CVTSPFootPedalOperation::UpdateCurrentSetting() m_pServiceProvider->VDI_FootPedal() : failed 0x80004005", "CVTSPFootPedalOperation::Refresh() UpdateCurrentSetting() : failed 0x80004005"}},
    {"CVTSPFootPedalOperation", &IID_IVTSPFootPedalOperation, "Flush", "VTSP_VDI_FootPedal", 3, VTSIM_E_WRITE_FAULT, {"CVTSPFootPedalOperation::Flush() m_pServiceProvider->VDI_FootPedal() : failed 0x8007001d"}},
    {"CVTSPFootPedalOperation", &IID_IVTSPFootPedalOperation, "Set", "VTSP_VDI_FootPedal", 5, VTSIM_E_ACCESS_DENIED, {"CVTSPFootPedalOperation::Set() m_pServiceProvider->VDI_FootPedal() : failed 0x80070005"}},
    {"CVTSPFunctionCustomizeInfo", &IID_IVTSPFunctionCustomizeInfo, "Refresh", "VTSP_VDI_FuncCustomInfo", 4, VTSIM_E_FAIL, {"CVTSPFunctionCustomizeInfo::UpdateCurrentSetting : VDI_FuncCustomInfo Error 0x80004005"}},
    {"CVTSPFunctionCustomizeInfo", &IID_IVTSPFunctionCustomizeInfo, "Flush", "VTSP_VDI_FuncCustomInfo", 3, VTSIM_E_WRITE_FAULT, {"CVTSPFunctionCustomizeInfo::Flush : VDI_FuncCustomInfo Error 0x8007001d"}},
    {"CVTSPFunctionCustomizeInfo", &IID_IVTSPFunctionCustomizeInfo, "Set", "VTSP_VDI_FuncCustomInfo", 5, VTSIM_E_ACCESS_DENIED, {"CVTSPFunctionCustomizeInfo::Set : VDI_FuncCustomInfo Error 0x80070005"}},
};

// A capability record that fails in every call while the hub is built: the classes
// that read it are absent, each with its line; the others are created. (The core
// record is read first by the hub's core descriptor, without which there is no hub:
// the test below; the setting classes' own lines for it are in the unit tests.)
struct CapabilityRow {
  // Made to fail in mode 4, the read, for as long as the failure stays armed. The setting classes'
  // own records are different exports and keep working.
  const char* exportName;
  // The classes expected to be missing and, for each, the one line its FinalConstruct adds. A
  // class left out of this list is expected to be created, so the list has to be complete for the
  // record.
  std::vector<std::pair<const IID*, std::string>> absent;  // class interface, its line
};

// The three rows take away 2, 3 and 2 classes, and the test requires the rest of the 17 to be
// there: 15, 14 and 15. A setting class that starts to read one of these records needs an entry
// here, or the check for the remaining classes fails.
const CapabilityRow kCapabilityRows[] = {
    {"VTSP_VDI_RecordSupportInfo",
     {{&IID_IVTSPBasicRecordingSetting,
       "CVTSPBasicRecordingSetting::FinalConstruct() m_pServiceProvider->VDI_RecordSupportInfo() : failed 0x8007048f"},
      {&IID_IVTSPVoiceRecordInfo, "CVTSPVoiceRecordInfo::FinalConstruct : VDI_RecordSupportInfo Error 0x8007048f"}}},
    {"VTSP_VDI_PlaybackSupportInfo",
     {{&IID_IVTSPVoicePlaybackInfo, "CVTSPVoicePlaybackInfo::FinalConstruct : VDI_PlaybackSupportInfo Error 0x8007048f"},
      {&IID_IVTSPVoiceGuidanceInfo, "CVTSPVoiceGuidanceInfo::FinalConstruct : VDI_PlaybackSupportInfo Error 0x8007048f"},
      {&IID_IVTSPMusicPlaybackInfo,
       "CVTSPMusicPlaybackInfo::FinalConstruct : VDI_PlaybackSupportInfo Error 0x8007048f"}}},
    {"VTSP_VDI_DisplaySupportInfo",
     {{&IID_IVTSPVoiceDispInfo, "CVTSPVoiceDispInfo::FinalConstruct : VDI_DisplaySupportInfo Error 0x8007048f"},
      {&IID_IVTSPMusicDispPlayInfo, "CVTSPMusicDispPlayInfo::FinalConstruct : VDI_DisplaySupportInfo Error 0x8007048f"}}},
};

// Adds to the end-to-end fixture the means to arm and clear failures of the recorder through the
// control table, and to read back what one class has traced. Failures are tied to the recorder's
// serial number, not to a connection, which is what lets the hub tests arm one in one session and
// meet it in the next.
class SettingFailures : public E2eTest {
 protected:
  // Arms a failure of one export in one mode. With times 1 the next matching call fails and later
  // ones succeed; with 0 every matching call fails until ClearFailures. The assertion inside ends
  // only this helper: the test is marked as failed, but the caller runs on unless it checks
  // HasFatalFailure.
  void Fail(const char* exportName, uint32_t mode, int32_t code, uint32_t times) {
    VTSIM_FAILURE f{};
    f.cbSize = sizeof f;
    f.serialNumber = kRecorderSerial;
    f.exportName = exportName;
    f.mode = mode;
    f.code = code;
    f.times = times;
    // Zeroed so that the assertion can print it as an empty string even if the call writes no
    // text.
    char message[256] = {};
    ASSERT_EQ(control_->Fail(&f, message, sizeof message), VTSIM_S_OK) << message;
  }

  // Needed after a failure armed with times 0, which does not run out by itself. It names the
  // recorder only.
  void ClearFailures() { ASSERT_EQ(control_->ClearFailures(kRecorderSerial), VTSIM_S_OK); }

  // The lines of the log that start with the class's name.
  std::vector<std::string> LinesOf(const char* className) { return LogStarting(std::string(className) + "::"); }
};

// Calls a method without arguments as a late-bound client does: the name is turned into a DISPID,
// which is then invoked. An unknown name returns the lookup's own error. Otherwise the result is
// Invoke's, except that DISP_E_EXCEPTION is replaced by the code carried in the exception record,
// so the caller can compare it directly with what the recorder answered.
HRESULT CallMethod(IDispatch* object, const char* method) {
  // Kept in a named variable because names points into its buffer, which has to stay alive through
  // GetIDsOfNames.
  const VtString wide = VtFromUtf8(method);
  // The cast is there only because the interface takes a non-const string pointer; the name is an
  // input and is not modified.
  LPOLESTR names[] = {const_cast<LPOLESTR>(wide.c_str())};
  DISPID id = 0;
  const HRESULT found = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(found)) return found;
  DISPPARAMS none{};
  // Zeroed so that the three strings are null when Invoke reports no exception; SysFreeString
  // accepts null.
  EXCEPINFO info{};
  VARIANT result;
  // Gives the variant a valid empty state, so VariantClear is correct even when Invoke fails
  // before storing a result.
  VariantInit(&result);
  const HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result, &info, nullptr);
  VariantClear(&result);
  // The caller of Invoke owns the strings in the exception record, so they are freed here on every
  // path that reached Invoke.
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  // A failing method reaches a late-bound client as an exception with the code.
  return hr == DISP_E_EXCEPTION ? info.scode : hr;
}

// One connection and one hub serve all rows. Each row calls its method twice: the first call meets
// the armed failure, the second shows that the failure is used up and the object still works. This
// also leaves nothing armed for the next row, which often concerns the same export.
TEST_F(SettingFailures, EachObjectReturnsAndTracesTheRecordersFailureOfRefreshFlushAndSet) {
  Connect();
  com_ptr<IVTSPVeltraDeviceInfo> hub = RecorderHub();
  ASSERT_TRUE(hub);
  std::set<std::string> classes;
  for (const OperationRow& row : kOperationRows) {
    SCOPED_TRACE(std::string(row.className) + "::" + row.method + " (" + row.exportName + ")");
    classes.insert(row.className);
    // Filled with the pointer returned for row.iid and used as IDispatch without another query,
    // which requires each interface in the table to derive from IDispatch.
    com_ptr<IDispatch> object;
    // The object is fetched before the failure is armed, so that no recorder call made on the way
    // to it can use up the single failure meant for the method.
    ASSERT_EQ(hub->QueryVDIInterface(*row.iid, object.put_void()), S_OK);
    ASSERT_TRUE(object);
    // The log keeps growing over the test, and each class comes up in three rows, so only the
    // lines after this point count for this row.
    const std::vector<std::string> before = LinesOf(row.className);
    Fail(row.exportName, row.mode, row.code, 1);
    EXPECT_EQ(CallMethod(object.get(), row.method), static_cast<HRESULT>(row.code));
    const std::vector<std::string> after = LinesOf(row.className);
    // Must stop the test when it does not hold: the next statement advances an iterator by
    // before.size(), which would run past the end of a shorter vector.
    ASSERT_GE(after.size(), before.size());
    // The tail that this call added. With 2 lines before and 3 after, it is the single line at
    // index 2.
    const std::vector<std::string> added(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end());
    EXPECT_EQ(added, row.lines);
    // Once only: the same call now reaches the recorder, and traces nothing.
    EXPECT_EQ(CallMethod(object.get(), row.method), S_OK);
    // Compared with the count after the failing call, not before it: the failure's own lines stay
    // in the log, and the successful call must add none.
    EXPECT_EQ(LinesOf(row.className).size(), after.size());
  }
  // The set folds the three rows of a class into one name, so 51 rows give 17. A new setting class
  // needs its rows and a new number here.
  EXPECT_EQ(classes.size(), 17u) << "every setting class has its rows";
}

// Each row uses two sessions. The first arms the failure and ends; the second builds its hub while
// the record cannot be read. The absent classes must answer E_NOINTERFACE and have traced their
// line, and the remaining ones must be available.
TEST_F(SettingFailures, ACapabilityReadFailingWhileTheHubIsBuiltLeavesItWithoutTheObjectsThatReadIt) {
  for (const CapabilityRow& row : kCapabilityRows) {
    SCOPED_TRACE(row.exportName);
    Connect();
    // A fatal assertion inside Connect returns only from Connect, so the test has to stop itself
    // here rather than go on without a working root.
    if (HasFatalFailure()) return;
    // Failures live in the recorder's shared state: the next component's hub is built under it.
    Fail(row.exportName, 4, VTSIM_E_NO_DEVICE, 0);
    Disconnect();
    // Counted after Disconnect, so that nothing the first session traced, including on its way
    // out, is taken for a line of the second.
    const size_t lines = LogStarting("CVTSP").size();
    Connect();
    if (HasFatalFailure()) return;
    com_ptr<IVTSPVeltraDeviceInfo> hub = RecorderHub();
    // Comes straight after the hub is built and before the assertion, so a missing hub cannot end
    // the test with the failure still armed. The queries below thus run with the record readable
    // again: an object that is still refused was left out when the hub was built, not on request.
    ClearFailures();
    ASSERT_TRUE(hub);
    const std::vector<std::string> all = LogStarting("CVTSP");
    const std::vector<std::string> added(all.begin() + static_cast<std::ptrdiff_t>(lines), all.end());
    // Holds addresses, not IID values; the lookup further down works because both tables point at
    // the same constants.
    std::set<const IID*> absent;
    for (const auto& [iid, line] : row.absent) {
      SCOPED_TRACE(line);
      absent.insert(iid);
      com_ptr<IDispatch> object;
      EXPECT_EQ(hub->QueryVDIInterface(*iid, object.put_void()), E_NOINTERFACE);
      EXPECT_FALSE(object);
      // Exactly one: zero means the class did not report the failed read, two that it was
      // constructed or traced twice.
      EXPECT_EQ(std::count(added.begin(), added.end(), line), 1);
    }
    // The classes that do not read the record are there.
    for (const OperationRow& other : kOperationRows) {
      // The operation table has three rows per class, so the first capability row skips 6 of its
      // 51 rows and asks for each of the other 15 classes three times, which does no harm.
      if (absent.count(other.iid)) continue;
      com_ptr<IDispatch> object;
      EXPECT_EQ(hub->QueryVDIInterface(*other.iid, object.put_void()), S_OK) << other.className;
    }
    // Released by hand because the variable would otherwise live to the end of the iteration, and
    // so hold an object of the component past Disconnect.
    hub = nullptr;
    Disconnect();
  }
}

// Without the core record the hub's first object cannot be created, and so there is
// no hub: the configuration answers E_NOINTERFACE.
TEST_F(SettingFailures, WithoutTheCoreRecordThereIsNoHub) {
  Connect();
  // Armed in a session that is then closed, as in the test above, so that the hub of the next
  // session is the one built under the failure.
  Fail("VTSP_VDI_RecordCoreInfo", 4, VTSIM_E_NO_DEVICE, 0);
  Disconnect();
  // The longer prefix limits the count to the hub's own construction; lines of the setting classes
  // do not enter into it.
  const size_t before = LogStarting("CVTSPVeltraDeviceInfo::FinalConstruct").size();
  Connect();
  com_ptr<IVTSPDevice> recorder = Device(0x201);
  ASSERT_TRUE(recorder);
  com_ptr<IVTSPDVRConfiguration> config;
  // The configuration object has to be available all the same: the failure costs the client the
  // hub, not the recorder's other interfaces.
  ASSERT_EQ(recorder->QueryFunctionInterface(IID_IVTSPDVRConfiguration, config.put_void()), S_OK);
  com_ptr<IVTSPVeltraDeviceInfo> hub;
  EXPECT_EQ(config->QueryVeltraDeviceInfo(hub.put()), E_NOINTERFACE);
  EXPECT_FALSE(hub);
  // After the query, which needs the failure, and before the fatal assertion on the log, so the
  // recorder is left without armed failures whatever the log holds.
  ClearFailures();
  const auto lines = LogStarting("CVTSPVeltraDeviceInfo::FinalConstruct");
  // One attempt to build the hub gives one line. The check is fatal because back() below needs a
  // non-empty vector.
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back(), "CVTSPVeltraDeviceInfo::FinalConstruct : E_NOINTERFACE");
}

}  // namespace
}  // namespace vte2e
