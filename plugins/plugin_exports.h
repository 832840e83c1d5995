// The table of a device plug-in's exports as the loader binds them.
//
// One row per export, in the order the loader keeps its entry points:
//   X(name, requirement, binding, stage, missing)
//     name         the export's name without "VTSP_"; also the name of the loader's
//                  call method and of the device context's forwarder. The type of
//                  the export is VTSP_PFN_<name> (vtsp_plugin.h).
//     requirement  Required: a module without it is refused; Optional.
//     binding      ByName: "VTSP_" + name; Ordinal6: export ordinal 6, never by name.
//     stage        Lifecycle: bound before the required exports are checked;
//                  Later: bound after the module was accepted.
//     missing      Traced: a call while the export is missing writes
//                  "CServiceProviderDllLoader::<name> : E_UNSUPPORTED_FUNCTION";
//                  Silent: no line; Unused: bound, but no call method exists.
#pragma once

#include "plugins/include/vtsp_plugin.h"

// clang-format off
#define VT_PLUGIN_EXPORTS(X)                                                   \
  /* life cycle */                                                             \
  X(Initialize,                      Required, ByName,   Lifecycle, Traced)    \
  X(Terminate,                       Required, ByName,   Lifecycle, Traced)    \
  X(PrepareDeviceEnumration,         Required, ByName,   Lifecycle, Traced)    \
  X(EnumDeviceInfo,                  Required, ByName,   Lifecycle, Traced)    \
  X(GetDeviceInfo,                   Optional, ByName,   Lifecycle, Traced)    \
  X(GetInternalDeviceInfo,           Optional, Ordinal6, Lifecycle, Traced)    \
  X(ChangeMode,                      Optional, ByName,   Later,     Traced)    \
  /* device identity and state */                                              \
  X(RH_GetManufacturer,              Optional, ByName,   Later,     Traced)    \
  X(RH_GetProduct,                   Optional, ByName,   Later,     Traced)    \
  X(RH_GetVendorID,                  Optional, ByName,   Later,     Traced)    \
  X(RH_GetProductID,                 Optional, ByName,   Later,     Traced)    \
  X(RH_GetVersion,                   Optional, ByName,   Later,     Traced)    \
  X(RH_GetStatus,                    Optional, ByName,   Later,     Traced)    \
  X(RH_GetMode,                      Optional, ByName,   Later,     Traced)    \
  X(RH_GetSupportMode,               Optional, ByName,   Later,     Traced)    \
  X(RH_GetDeviceType,                Optional, ByName,   Later,     Traced)    \
  X(RH_GetSerialNumber,              Optional, ByName,   Later,     Traced)    \
  /* storage */                                                                \
  X(STO_GetMaxVolumeNum,             Optional, ByName,   Later,     Traced)    \
  X(STO_GetSupportFormat,            Optional, ByName,   Later,     Traced)    \
  X(STO_GetCardStatus,               Optional, ByName,   Later,     Traced)    \
  X(STO_GetLogicalVolume,            Optional, ByName,   Later,     Traced)    \
  /* audio control */                                                          \
  X(ACL_GetMicSense,                 Optional, ByName,   Later,     Traced)    \
  X(ACL_GetLEDCtrlMode,              Optional, ByName,   Later,     Traced)    \
  X(ACL_GetLEDSwitchStatus,          Optional, ByName,   Later,     Traced)    \
  X(ACL_GetLvInsertLEDSwitch,        Optional, ByName,   Later,     Traced)    \
  X(ACL_SetMicSense,                 Optional, ByName,   Later,     Traced)    \
  X(ACL_SetLEDCtrlMode,              Optional, ByName,   Later,     Traced)    \
  X(ACL_SetLEDSwitchStatus,          Optional, ByName,   Later,     Traced)    \
  X(ACL_SetLvInsertLEDSwitch,        Optional, ByName,   Later,     Traced)    \
  X(ACL_GetLvRecLEDSwitch,           Optional, ByName,   Later,     Traced)    \
  X(ACL_SetLvRecLEDSwitch,           Optional, ByName,   Later,     Traced)    \
  /* buttons */                                                                \
  X(HID_GetButtonType,               Optional, ByName,   Later,     Traced)    \
  X(HID_EnableButtonNotification,    Optional, ByName,   Later,     Traced)    \
  X(HID_DisableButtonNotification,   Optional, ByName,   Later,     Traced)    \
  /* recorder configuration */                                                 \
  X(DVR_GetUserID,                   Optional, ByName,   Later,     Traced)    \
  X(DVR_GetSerialID,                 Optional, ByName,   Later,     Traced)    \
  X(DVR_SetUserID,                   Optional, ByName,   Later,     Traced)    \
  X(DVR_GetFolderName,               Optional, ByName,   Later,     Traced)    \
  X(DVR_SetFolderName,               Optional, ByName,   Later,     Traced)    \
  X(DVR_SetDateAndTime,              Optional, ByName,   Later,     Traced)    \
  X(DVR_SetJobNumber,                Optional, ByName,   Later,     Traced)    \
  X(DVR_GetJobNumber,                Optional, ByName,   Later,     Traced)    \
  X(DVR_GetContrastOffset,           Optional, ByName,   Later,     Traced)    \
  X(DVR_SetDownloadProgress,         Optional, ByName,   Later,     Traced)    \
  X(DVR_SetContrastOffset,           Optional, ByName,   Later,     Traced)    \
  /* direct-recording microphones */                                           \
  X(LVM_GetUserID,                   Optional, ByName,   Later,     Traced)    \
  X(LVM_SetUserID,                   Optional, ByName,   Later,     Traced)    \
  X(LVM_GetBeepSound,                Optional, ByName,   Later,     Traced)    \
  X(LVM_GetButtonClickSuppression,   Optional, ByName,   Later,     Traced)    \
  X(LVM_GetTrackBall,                Optional, ByName,   Later,     Traced)    \
  X(LVM_GetTrackBallSensitivity,     Optional, ByName,   Later,     Traced)    \
  X(LVM_GetVolumeControl,            Optional, ByName,   Later,     Traced)    \
  X(LVM_GetPowerMode,                Optional, ByName,   Later,     Traced)    \
  X(LVM_SetBeepSound,                Optional, ByName,   Later,     Traced)    \
  X(LVM_SetButtonClickSuppression,   Optional, ByName,   Later,     Traced)    \
  X(LVM_SetTrackBall,                Optional, ByName,   Later,     Traced)    \
  X(LVM_SetTrackBallSensitivity,     Optional, ByName,   Later,     Traced)    \
  X(LVM_SetVolumeControl,            Optional, ByName,   Later,     Traced)    \
  X(LVM_SetPowerMode,                Optional, ByName,   Later,     Traced)    \
  X(LVM_GetButtonSupportInf,         Optional, ByName,   Later,     Traced)    \
  X(LVM_GetCustomButtonID,           Optional, ByName,   Later,     Traced)    \
  X(LVM_SetCustomButtonID,           Optional, ByName,   Later,     Traced)    \
  X(LVM_SetAcceleratorTable,         Optional, ByName,   Later,     Traced)    \
  X(LVM_SetAcceleratorCallback,      Optional, ByName,   Later,     Traced)    \
  X(LVM_GetFirmVersion,              Optional, ByName,   Later,     Traced)    \
  X(LVM_GetCustomizableButtons,      Optional, ByName,   Later,     Traced)    \
  X(LVM_GetSupportFunctions,         Optional, ByName,   Later,     Traced)    \
  /* device information: whole records, table entries, scene entries, others */ \
  VTSP_VDI_RECORD_EXPORTS(VT_PLUGIN_VDI_ROW, X)                                 \
  VTSP_VDI_ENTRY16_EXPORTS(VT_PLUGIN_VDI_ROW, X)                                 \
  VTSP_VDI_ENTRY8_EXPORTS(VT_PLUGIN_VDI_ROW, X)                                 \
  X(VDI_GetVeltraDeviceInfoVersion,  Optional, ByName,   Later,     Traced)    \
  X(VDI_VeltraDeviceInfo,            Optional, ByName,   Later,     Traced)    \
  X(VDI_GetVoiceGuidanceFile,        Optional, ByName,   Later,     Traced)    \
  X(VDI_GetIconData,                 Optional, ByName,   Later,     Traced)    \
  X(VDI_GetIconHandle,               Optional, ByName,   Later,     Traced)    \
  X(VDI_BarcodeSetting,              Optional, ByName,   Later,     Unused)    \
  /* DSS files through the device */                                           \
  X(FD_Initialize,                   Optional, ByName,   Later,     Traced)    \
  X(FD_Uninitialize,                 Optional, ByName,   Later,     Traced)    \
  X(FD_SelectDssFile,                Optional, ByName,   Later,     Traced)    \
  X(FD_CloseHandle,                  Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetEncryptStatus,          Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetVerbalCommentStatus,    Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetLicenseID,              Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetCompressionMode,        Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetAuthorID,               Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetJobNumber,              Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetRecStartDateTime,       Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetRecEndDateTime,         Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetRecTimeLength,          Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetPriorityLevel,          Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetTypistID,               Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetStatusWord,             Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetObjectWord,             Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetProcessWord,            Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetAttributeFlag,          Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetIndexMarkCapacity,      Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetQuality,                Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetWorkTypeID,             Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetOptionItemCapacity,     Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetDssStatus,              Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetPriorityStatus,         Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetPlaybackPosition,       Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetNotes,                  Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetVerbalCommentCapacity,  Optional, ByName,   Later,     Silent)    \
  X(FD_DssSetPassword,               Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetIndexMarks,             Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetOptionItems,            Optional, ByName,   Later,     Silent)    \
  X(FD_DssGetVerbalComments,         Optional, ByName,   Later,     Silent)    \
  X(FD_ConvertFile,                  Optional, ByName,   Later,     Silent)    \
  X(FD_ConvertFileAndSeparateVerbal, Optional, ByName,   Later,     Silent)
// clang-format on

// The VDI rows all have the same properties; only their names differ.
#define VT_PLUGIN_VDI_ROW(X, name) X(name, Optional, ByName, Later, Traced)
