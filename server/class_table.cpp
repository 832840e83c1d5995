#include "server/class_table.h"

#include "core/core_classes.h"
#include "server/interfaces/vtadsp.h"
#include "storage/storage_class.h"
#include "vdi/configuration/configuration_class.h"
#include "vdi/framework/class_creators.h"
#include "vdi/hub/hub_class.h"

namespace vt::server {
namespace {

// Creation functions of the classes that are built. A class that is registered
// but has no creation function answers CLASS_E_CLASSNOTAVAILABLE.
constexpr CreateInstanceFn kNotBuilt = nullptr;

#define VT_CLASS_BUILT(coclass, viProgId, progId, flags, creation, create) \
  ClassEntry { &CLSID_##coclass, "C" #coclass, W(viProgId), W(progId), flags, Creation::creation, create }
#define VT_CLASS(coclass, viProgId, progId, flags, creation) \
  VT_CLASS_BUILT(coclass, viProgId, progId, flags, creation, kNotBuilt)

const ClassEntry kClasses[] = {
    VT_CLASS_BUILT(VTSPStorageOperation, "VeltraServiceProvider.VTSPStorageOpera", "VeltraServiceProvider.VTSPStorageOpe.1", kAggregatable, kStandalone, vt::storage::CreateStorageOperation),
    VT_CLASS_BUILT(VTSPDevice, "VeltraServiceProvider.VTSPDevice", "VeltraServiceProvider.VTSPDevice.1", kAggregatable, kStandalone, vt::core::CreateDevice),
    VT_CLASS_BUILT(VTSPEnumDevice, "VeltraServiceProvider.VTSPEnumDevice", "VeltraServiceProvider.VTSPEnumDevice.1", kAggregatable, kAggregateOnly, vt::core::CreateEnumDevice),
    VT_CLASS_BUILT(VTSPVeltraDeviceInfo, "VeltraServiceProvider.VTSPVeltraDevic", "VeltraServiceProvider.VTSPVeltraDev.1", kAggregatable, kAggregateOnly, vt::vdi::CreateVeltraDeviceInfo),
    VT_CLASS_BUILT(VTServiceProvider, "VeltraServiceProvider.VTServiceProvide", "VeltraServiceProvider.VTServiceProvi.1", 0, kStandalone, vt::core::CreateServiceProvider),
    VT_CLASS_BUILT(VTSPDVRConfiguration, "VeltraServiceProvider.VTSPDVRConfigura", "VeltraServiceProvider.VTSPDVRConfigu.1", kAggregatable, kStandalone, vt::vdi::CreateDVRConfiguration),
    VT_CLASS_BUILT(VTSPGeneralMenuInfo, "VeltraServiceProvider.VTSPGeneralMenuI", "VeltraServiceProvider.VTSPGeneralMen.1", kAggregatable, kAggregateOnly, vt::vdi::CreateGeneralMenuInfo),
    VT_CLASS_BUILT(VTSPVoicePlaybackInfo, "VeltraServiceProvider.VTSPVoicePlaybac", "VeltraServiceProvider.VTSPVoicePlayb.1", kAggregatable, kAggregateOnly, vt::vdi::CreateVoicePlaybackInfo),
    VT_CLASS_BUILT(VTSPVoiceRecordInfo, "VeltraServiceProvider.VTSPVoiceRecordI", "VeltraServiceProvider.VTSPVoiceRecor.1", kAggregatable, kAggregateOnly, vt::vdi::CreateVoiceRecordInfo),
    VT_CLASS_BUILT(VTSPVoiceDispInfo, "VeltraServiceProvider.VTSPVoiceDispInf", "VeltraServiceProvider.VTSPVoiceDispI.1", kAggregatable, kAggregateOnly, vt::vdi::CreateVoiceDispInfo),
    VT_CLASS_BUILT(VTSPRecordVoiceGuidance, "VeltraServiceProvider.VTSPRecordVoiceG", "VeltraServiceProvider.VTSPRecordVoic.1", kAggregatable, kAggregateOnly, vt::vdi::CreateRecordVoiceGuidance),
    VT_CLASS(VTSPAlarmPlaybackInfo, "VeltraServiceProvider.VTSPAlarmPlaybac", "VeltraServiceProvider.VTSPAlarmPlayb.1", kAggregatable, kAggregateOnly),
    VT_CLASS_BUILT(VTSPVoiceGuidanceInfo, "VeltraServiceProvider.VTSPVoiceGuidanc", "VeltraServiceProvider.VTSPVoiceGuida.1", kAggregatable, kAggregateOnly, vt::vdi::CreateVoiceGuidanceInfo),
    VT_CLASS(VTSPPlaybackSceneSetting, "VeltraServiceProvider.VTSPPlaybackScen", "VeltraServiceProvider.VTSPPlaybackSc.1", 0, kStandalone),
    VT_CLASS(VTSPRecordingSceneSetting, "VeltraServiceProvider.VTSPRecordingSce", "VeltraServiceProvider.VTSPRecordingS.1", 0, kStandalone),
    VT_CLASS(VTSPTimerRecordingInfo, "VeltraServiceProvider.VTSPTimerRecordi", "VeltraServiceProvider.VTSPTimerRecor.1", kAggregatable, kAggregateOnly),
    VT_CLASS_BUILT(VTSPMusicPlaybackInfo, "VeltraServiceProvider.VTSPMusicPlaybac", "VeltraServiceProvider.VTSPMusicPlayb.1", kAggregatable, kAggregateOnly, vt::vdi::CreateMusicPlaybackInfo),
    VT_CLASS_BUILT(VTSPMusicDispPlayInfo, "VeltraServiceProvider.VTSPMusicDispPla", "VeltraServiceProvider.VTSPMusicDispP.1", kAggregatable, kAggregateOnly, vt::vdi::CreateMusicDispPlayInfo),
    VT_CLASS(VTSPCommentTableInfo, "VeltraServiceProvider.VTSPCommentTable", "VeltraServiceProvider.VTSPCommentTab.1", kAggregatable, kAggregateOnly),
    VT_CLASS(VTSPFolderTableInfo, "VeltraServiceProvider.VTSPFolderTableI", "VeltraServiceProvider.VTSPFolderTabl.1", kAggregatable, kAggregateOnly),
    VT_CLASS(VTSPJobDatabaseInfo, "VeltraServiceProvider.VTSPJobDatabaseI", "VeltraServiceProvider.VTSPJobDatabas.1", kAggregatable, kAggregateOnly),
    VT_CLASS(VTSPAuthorIDTable, "VeltraServiceProvider.VTSPAuthorIDTabl", "VeltraServiceProvider.VTSPAuthorIDTa.1", kAggregatable, kAggregateOnly),
    VT_CLASS(VTSPWorktypeIDTable, "VeltraServiceProvider.VTSPWorktypeIDTa", "VeltraServiceProvider.VTSPWorktypeID.1", kAggregatable, kAggregateOnly),
    VT_CLASS(VTSPOptionItemIDTable, "VeltraServiceProvider.VTSPOptionItemID", "VeltraServiceProvider.VTSPOptionItem.1", kAggregatable, kAggregateOnly),
    VT_CLASS(VTSPFunctionCustomizeInfo, "VeltraServiceProvider.VTSPFunctionCust", "VeltraServiceProvider.VTSPFunctionCu.1", kAggregatable | kHidden, kAggregateOnly),
    VT_CLASS(VTSPCustomizeButtonInfo, "VeltraServiceProvider.VTSPCustomizeBut", "VeltraServiceProvider.VTSPCustomizeB.1", kAggregatable | kHidden, kAggregateOnly),
    VT_CLASS(VTSPFootPedalSetting, "VeltraServiceProvider.VTSPFootPedalSet", "VeltraServiceProvider.VTSPFootPedalS.1", 0, kStandalone),
    VT_CLASS(VTSPOptionItemNameTable, "VeltraServiceProvider.VTSPOptionItemNa", "VeltraServiceProvider.VTSPOptionItem.1", kAggregatable | kHidden, kAggregateOnly),
    VT_CLASS(VTSPGreetingMessageTable, "VeltraServiceProvider.VTSPGreetingMess", "VeltraServiceProvider.VTSPGreetingMe.1", kAggregatable | kHidden, kAggregateOnly),
    VT_CLASS_BUILT(VTSPBasicGeneralSetting, "VeltraServiceProvider.VTSPBasicGeneral", "VeltraServiceProvider.VTSPBasicGener.1", 0, kStandalone, vt::vdi::CreateBasicGeneralSetting),
    VT_CLASS_BUILT(VTSPBasicPlaybackSetting, "VeltraServiceProvider.VTSPBasicPlaybac", "VeltraServiceProvider.VTSPBasicPlayb.1", 0, kStandalone, vt::vdi::CreateBasicPlaybackSetting),
    VT_CLASS_BUILT(VTSPBasicRecordingSetting, "VeltraServiceProvider.VTSPBasicRecordi", "VeltraServiceProvider.VTSPBasicRecor.1", 0, kStandalone, vt::vdi::CreateBasicRecordingSetting),
    VT_CLASS_BUILT(VTSPBasicDisplaySetting, "VeltraServiceProvider.VTSPBasicDisplay", "VeltraServiceProvider.VTSPBasicDispl.1", 0, kStandalone, vt::vdi::CreateBasicDisplaySetting),
    VT_CLASS_BUILT(VTSPAdvancedGeneralSetting, "VeltraServiceProvider.VTSPAdvancedGene", "VeltraServiceProvider.VTSPAdvancedGe.1", 0, kStandalone, vt::vdi::CreateAdvancedGeneralSetting),
    VT_CLASS_BUILT(VTSPSecuritySetting, "VeltraServiceProvider.VTSPSecuritySett", "VeltraServiceProvider.VTSPSecuritySe.1", 0, kStandalone, vt::vdi::CreateSecuritySetting),
    VT_CLASS_BUILT(VTSPDictationSetting, "VeltraServiceProvider.VTSPDictationSet", "VeltraServiceProvider.VTSPDictationS.1", 0, kStandalone, vt::vdi::CreateDictationSetting),
    VT_CLASS(VTSPWorktypeList, "VeltraServiceProvider.VTSPWorktypeList", "VeltraServiceProvider.VTSPWorktypeLi.1", 0, kStandalone),
    VT_CLASS(VTSPAuthorProfileList, "VeltraServiceProvider.VTSPAuthorProfil", "VeltraServiceProvider.VTSPAuthorProf.1", 0, kStandalone),
    VT_CLASS(VTSPFolderPropertyList, "VeltraServiceProvider.VTSPFolderProper", "VeltraServiceProvider.VTSPFolderProp.1", 0, kStandalone),
    VT_CLASS(VTSPFunctionButtonSetting, "VeltraServiceProvider.VTSPFunctionButt", "VeltraServiceProvider.VTSPFunctionBu.1", 0, kStandalone),
    VT_CLASS(VTSPFootPedalOperation, "VeltraServiceProvider.VTSPFootPedalOpe", "VeltraServiceProvider.VTSPFootPedalO.1", kAggregatable | kHidden, kAggregateOnly),
    VT_CLASS_BUILT(VTSPAdvancedDisplaySetting, "VeltraServiceProvider.VTSPAdvancedDisp", "VeltraServiceProvider.VTSPAdvancedDi.1", 0, kStandalone, vt::vdi::CreateAdvancedDisplaySetting),
    VT_CLASS(VTSPAudioControl, "VeltraServiceProvider.VTSPAudioControl", "VeltraServiceProvider.VTSPAudioContr.1", kAggregatable, kStandalone),
    VT_CLASS(VTSPHIDOperation, "VeltraServiceProvider.VTSPHIDOperation", "VeltraServiceProvider.VTSPHIDOperati.1", kAggregatable, kStandalone),
    VT_CLASS(VTSPLivemicConfiguration, "VeltraServiceProvider.VTSPLivemicCon", "VeltraServiceProvider.VTSPLivemicC.1", kAggregatable, kStandalone),
    VT_CLASS(VTSPLivemicConfigurationEx, "VeltraServiceProvider.VTSPLivemicCon", "VeltraServiceProvider.VTSPLivemicC.1", kAggregatable, kStandalone),
    VT_CLASS_BUILT(VTSPDisplaySupportInfo, "VeltraServiceProvider.VTSPDisplaySuppo", "VeltraServiceProvider.VTSPDisplaySup.1", kAggregatable, kAggregateOnly, vt::vdi::CreateDisplaySupportInfo),
    VT_CLASS_BUILT(VTSPRecorderCoreInfo, "VeltraServiceProvider.VTSPRecorderCore", "VeltraServiceProvider.VTSPRecorderCo.1", kAggregatable, kAggregateOnly, vt::vdi::CreateRecorderCoreInfo),
    VT_CLASS_BUILT(VTSPPlaybackSupportInfo, "VeltraServiceProvider.VTSPPlaybackSupp", "VeltraServiceProvider.VTSPPlaybackSu.1", kAggregatable, kAggregateOnly, vt::vdi::CreatePlaybackSupportInfo),
    VT_CLASS_BUILT(VTSPRecordSupportInfo, "VeltraServiceProvider.VTSPRecordSuppor", "VeltraServiceProvider.VTSPRecordSupp.1", kAggregatable, kAggregateOnly, vt::vdi::CreateRecordSupportInfo),
    VT_CLASS_BUILT(VTSPRecordIconData, "VeltraServiceProvider.VTSPRecordIconDa", "VeltraServiceProvider.VTSPRecordIcon.1", kAggregatable, kAggregateOnly, vt::vdi::CreateRecordIconData),
    VT_CLASS_BUILT(VTSPRecorderFolderStructure, "VeltraServiceProvider.VTSPRecorderFold", "VeltraServiceProvider.VTSPRecorderFo.1", 0, kStandalone, vt::vdi::CreateRecorderFolderStructure),
};
#undef VT_CLASS
#undef VT_CLASS_BUILT

static_assert(sizeof(kClasses) / sizeof(kClasses[0]) == 52);

}  // namespace

std::span<const ClassEntry> ClassTable() { return kClasses; }

const ClassEntry* FindClass(REFCLSID clsid) {
  for (const ClassEntry& e : kClasses)
    if (IsEqualCLSID(*e.clsid, clsid)) return &e;
  return nullptr;
}

VtString FriendlyName(const ClassEntry& entry) {
  VtString name = VtFromUtf8(entry.className);
  name += W(" Object");
  return name;
}

}  // namespace vt::server
