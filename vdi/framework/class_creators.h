// Creation functions of the VDI classes, for the module's class table: standalone
// or aggregated (with an outer unknown, riid must be IID_IUnknown). A VDI object
// binds to its device through its controlling unknown, so one created without an
// outer unknown fails its FinalConstruct and is not created.
#pragma once

#include "platform/win32.h"

namespace vt::vdi {

// Capability descriptors.
HRESULT CreateRecorderCoreInfo(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreatePlaybackSupportInfo(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateRecordSupportInfo(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateDisplaySupportInfo(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateRecordVoiceGuidance(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateRecorderFolderStructure(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateRecordIconData(IUnknown* outer, REFIID riid, void** ppv);

// Setting objects.
HRESULT CreateBasicPlaybackSetting(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateBasicGeneralSetting(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateBasicRecordingSetting(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateBasicDisplaySetting(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateAdvancedGeneralSetting(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateAdvancedDisplaySetting(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateSecuritySetting(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateDictationSetting(IUnknown* outer, REFIID riid, void** ppv);

// Menu and playback-mode information.
HRESULT CreateGeneralMenuInfo(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateVoicePlaybackInfo(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateVoiceRecordInfo(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateVoiceDispInfo(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateVoiceGuidanceInfo(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateMusicPlaybackInfo(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateMusicDispPlayInfo(IUnknown* outer, REFIID riid, void** ppv);

// Foot pedal and function customization.
HRESULT CreateFootPedalSetting(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateFootPedalOperation(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateFunctionCustomizeInfo(IUnknown* outer, REFIID riid, void** ppv);

// ID and text tables.
HRESULT CreateCommentTableInfo(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateFolderTableInfo(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateAuthorIDTable(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateWorktypeIDTable(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateOptionItemIDTable(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateGreetingMessageTable(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateOptionItemNameTable(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateJobDatabaseInfo(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace vt::vdi
