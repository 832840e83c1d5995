/*
 * vtsp_plugin.h - the device plug-in interface of the Veltra service provider.
 *
 * A device plug-in is a shared module (a DLL on Windows, a shared object on
 * Linux) whose file name begins with "vtadcom". It exports plain C functions
 * whose names begin with VTSP_; the service provider binds them at run time and
 * calls them with the arguments declared here. Four exports are required
 * (VTSP_Initialize, VTSP_Terminate, VTSP_PrepareDeviceEnumration,
 * VTSP_EnumDeviceInfo); a module without any of them is not loaded. Every other
 * export is optional: the service provider answers a call that needs a missing
 * export with 0xFFFFFFFF itself.
 *
 * Every export returns a signed 32-bit result: zero or positive is success,
 * negative is failure. The service provider passes failures on unchanged and
 * never interprets a specific negative value.
 *
 * Every per-device export takes first the plug-in's own 32-bit number for the
 * device (the "inner handle"), as the plug-in reported it in the device-information
 * record.
 *
 * The internal (virtual) device export is found only by export ordinal 6, never
 * by name. On Windows give it ordinal 6 in the module's .def file. ELF has no
 * export ordinals: on Linux a module declares its ordinal exports in a table, see
 * VTSP_ORDINAL_TABLE_BEGIN below.
 *
 * The interface is defined for 64-bit processes: little-endian, 8-byte pointers.
 * All records are packed (no alignment padding); their sizes and offsets are
 * checked at compile time below. The header is self-contained C (C11 or later)
 * and C++ (C++11 or later).
 */
#ifndef VTSP_PLUGIN_H
#define VTSP_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#  define VTSP_EXTERN_C extern "C"
#  define VTSP_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#  include <uchar.h>
#  define VTSP_EXTERN_C
#  define VTSP_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- basic types ------------------------------------------------------------ */

/* One UTF-16 code unit: wchar_t on Windows, char16_t elsewhere. */
#ifdef _WIN32
typedef wchar_t VTSP_WCHAR;
#else
typedef char16_t VTSP_WCHAR;
#endif

/* The result of every export and callback. */
typedef int32_t VTSP_RESULT;

/* Calling convention of exports and callbacks (x64 has only one). */
#define VTSP_CALL

/* Marks a function as an export of the plug-in module, for plug-ins that export
 * by attribute; a .def file (Windows) or linker version script (Linux) is just as
 * good. */
#ifdef _WIN32
#  define VTSP_EXPORT VTSP_EXTERN_C __declspec(dllexport)
#else
#  define VTSP_EXPORT VTSP_EXTERN_C __attribute__((visibility("default")))
#endif

VTSP_STATIC_ASSERT(sizeof(void*) == 8, "the plug-in interface is defined for 64-bit processes");
VTSP_STATIC_ASSERT(sizeof(VTSP_WCHAR) == 2, "text is UTF-16");
VTSP_STATIC_ASSERT(sizeof(double) == 8, "dates are IEEE double values");

/* ---- constants ---------------------------------------------------------------- */

#define VTSP_DEVICE_INFO_SIZE 68u
#define VTSP_INIT_RECORD_SIZE 36u
#define VTSP_BUTTON_NOTIFY_RECORD_SIZE 24u
#define VTSP_ACCELERATOR_RECORD_SIZE 24u

/* The export ordinal of the internal-device export. */
#define VTSP_INTERNAL_DEVICE_ORDINAL 6

/* Support bits (VTSP_DEVICE_INFO.dwSupport): which function groups a device has. */
#define VTSP_SUPPORT_STORAGE 0x01u
#define VTSP_SUPPORT_BUTTONS 0x02u
#define VTSP_SUPPORT_RECORDER_CONFIGURATION 0x04u
#define VTSP_SUPPORT_MICROPHONE_CONFIGURATION 0x08u
#define VTSP_SUPPORT_AUDIO_CONTROL 0x10u

/* Status notification codes a plug-in reports through its status callback. */
#define VTSP_NOTIFY_DEVICE_ARRIVED 1725u
#define VTSP_NOTIFY_DEVICE_REMOVED 1726u
#define VTSP_NOTIFY_DEVICE_INFO_CHANGED 1729u

/* Device modes of VTSP_ChangeMode (1 to 4). */
#define VTSP_MODE_MIN 1u
#define VTSP_MODE_MAX 4u

/* Kinds of VTSP_RH_GetSerialNumber. */
#define VTSP_SERIAL_NUMBER 0u
#define VTSP_ADMIN_SERIAL_NUMBER 1u

/* Operation codes of the VTSP_VDI_ exports. */
#define VDI_MODE_REFRESH 1u /* re-read the device's data */
#define VDI_MODE_RESET 2u   /* return the settings to their defaults; record pointer null */
#define VDI_MODE_FLUSH 3u   /* write the record, then fill it with what the device holds */
#define VDI_MODE_GET 4u     /* fill the record */
#define VDI_MODE_SET 5u     /* write the record without reading back */

/* A byte (16-bit) field of a VDI record holding this value: the recorder lacks the setting. */
#define VDI_NOT_SUPPORTED 250u
#define VDI_NOT_SUPPORTED_16 0xFAFAu

/* Answers of a progress callback. */
#define VTSP_PROGRESS_CONTINUE 0
#define VTSP_PROGRESS_STOP 1

/* Capacity in characters of the text buffers of the FD_ text getters. */
#define VTSP_FD_TEXT_CAPACITY 260u
/* Capacity the service provider passes for identity, user-ID and folder-name buffers. */
#define VTSP_TEXT_CAPACITY 255u

/* ---- records -------------------------------------------------------------------- */

#pragma pack(push, 1)

/* Device-information record (VTSP_EnumDeviceInfo, VTSP_GetDeviceInfo, the
 * internal-device export). The plug-in fills all 68 bytes. */
typedef struct VTSP_DEVICE_INFO {
  uint32_t dwSize;         /* 68 */
  uint32_t dwInnerHandle;  /* the plug-in's number for the device */
  uint8_t abPrivate1[36];  /* the plug-in's own data; copied, never read */
  uint32_t dwVendorID;
  uint32_t dwProductID;
  uint32_t dwPrivate2;     /* the plug-in's own data; never read */
  uint32_t dwVersion;
  uint32_t dwVersionSub;
  uint32_t dwSupport;      /* VTSP_SUPPORT_ bits */
} VTSP_DEVICE_INFO;

/* Status callback: the plug-in reports a device event. "text" is eight bytes by
 * value: zero when there is no text, otherwise a zero-terminated ANSI text of at
 * most seven characters held in those bytes (first character in the lowest byte;
 * see VTSP_PackText8). Called from any thread of the plug-in after VTSP_Initialize
 * succeeded; answers 0. */
typedef VTSP_RESULT(VTSP_CALL* VTSP_STATUS_CALLBACK)(void* context, uint32_t code, uint32_t innerHandle,
                                                     uint32_t parameter, uint64_t text);
/* Error callback: the plug-in reports a device failure; answers 0. */
typedef VTSP_RESULT(VTSP_CALL* VTSP_ERROR_CALLBACK)(void* context, uint32_t code, uint32_t innerHandle,
                                                    uint32_t parameter);

/* Initialisation record handed to VTSP_Initialize. */
typedef struct VTSP_INIT_RECORD {
  uint32_t dwSize;                     /* 36 */
  VTSP_STATUS_CALLBACK pfnStatus;
  VTSP_ERROR_CALLBACK pfnError;
  void* pStatusContext;                /* first argument of pfnStatus */
  void* pErrorContext;                 /* first argument of pfnError */
} VTSP_INIT_RECORD;

/* Progress callback of the FD_ conversions: value and limit as the plug-in counts
 * them (equal values end the notifications); answers VTSP_PROGRESS_CONTINUE or
 * VTSP_PROGRESS_STOP. */
typedef VTSP_RESULT(VTSP_CALL* VTSP_PROGRESS_CALLBACK)(uint64_t value, uint64_t limit, void* context);

/* Button callback: four event values of the plug-in's choosing; answers 0. */
typedef VTSP_RESULT(VTSP_CALL* VTSP_BUTTON_CALLBACK)(void* context, uint32_t value1, uint32_t value2,
                                                     uint32_t value3, uint32_t value4);

/* Button-notification registration (VTSP_HID_EnableButtonNotification). */
typedef struct VTSP_BUTTON_NOTIFY_RECORD {
  uint32_t dwSize;     /* 24 */
  uint32_t dwOption;   /* bit 16 set: the client takes four values */
  VTSP_BUTTON_CALLBACK pfnCallback;
  void* pContext;
} VTSP_BUTTON_NOTIFY_RECORD;

/* Accelerator callback: a 16-bit and two 32-bit values; the plug-in takes the result back. */
typedef VTSP_RESULT(VTSP_CALL* VTSP_ACCELERATOR_CALLBACK)(void* context, uint16_t param1, uint32_t param2,
                                                          uint32_t param3);

/* Accelerator-callback registration (VTSP_LVM_SetAcceleratorCallback); callback and
 * context null unregister. */
typedef struct VTSP_ACCELERATOR_RECORD {
  uint32_t dwSize;     /* 24 */
  uint32_t dwReserved; /* 0 */
  VTSP_ACCELERATOR_CALLBACK pfnCallback;
  void* pContext;
} VTSP_ACCELERATOR_RECORD;

/* VTSP_LVM_GetCustomizableButtons (zero-filled by the caller). */
typedef struct VTSP_CUSTOMIZABLE_BUTTONS {
  uint8_t abButtons[32];
  uint32_t dwCount;
  uint32_t dwReserved;
} VTSP_CUSTOMIZABLE_BUTTONS;

/* VTSP_LVM_GetSupportFunctions (zero-filled by the caller). */
typedef struct VTSP_SUPPORT_FUNCTIONS {
  uint8_t abFunctions[64];
  uint32_t dwCount;
  uint32_t dwReserved;
} VTSP_SUPPORT_FUNCTIONS;

/* Header of every record of the VTSP_VDI_ exports; the fields that follow are
 * given per record. */
typedef struct VTSP_VDI_HEADER {
  uint32_t dwSize;    /* set by the caller before every call */
  uint32_t dwVersion; /* filled by the plug-in */
} VTSP_VDI_HEADER;

/* Date and time of the FD_ date getters (no day of week, no milliseconds). */
typedef struct VTSP_DSS_DATETIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
} VTSP_DSS_DATETIME;

/* One verbal comment of a DSS file (VTSP_FD_DssGetVerbalComments). */
typedef struct VTSP_VERBAL_COMMENT_RANGE {
  uint32_t dwStart;
  uint32_t dwEnd;
} VTSP_VERBAL_COMMENT_RANGE;

/* One option item of a DSS file (VTSP_FD_DssGetOptionItems): zero-terminated ANSI. */
typedef struct VTSP_OPTION_ITEM {
  char szName[17]; /* at most 16 characters */
  char szID[21];   /* at most 20 characters */
} VTSP_OPTION_ITEM;

#pragma pack(pop)

#define VTSP_CHECK_FIELD(type, field, offset, size)                                        \
  VTSP_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " offset");       \
  VTSP_STATIC_ASSERT(sizeof(((type*)0)->field) == (size), #type "." #field " size")

VTSP_STATIC_ASSERT(sizeof(VTSP_DEVICE_INFO) == 68, "VTSP_DEVICE_INFO size");
VTSP_CHECK_FIELD(VTSP_DEVICE_INFO, dwSize, 0, 4);
VTSP_CHECK_FIELD(VTSP_DEVICE_INFO, dwInnerHandle, 4, 4);
VTSP_CHECK_FIELD(VTSP_DEVICE_INFO, abPrivate1, 8, 36);
VTSP_CHECK_FIELD(VTSP_DEVICE_INFO, dwVendorID, 44, 4);
VTSP_CHECK_FIELD(VTSP_DEVICE_INFO, dwProductID, 48, 4);
VTSP_CHECK_FIELD(VTSP_DEVICE_INFO, dwPrivate2, 52, 4);
VTSP_CHECK_FIELD(VTSP_DEVICE_INFO, dwVersion, 56, 4);
VTSP_CHECK_FIELD(VTSP_DEVICE_INFO, dwVersionSub, 60, 4);
VTSP_CHECK_FIELD(VTSP_DEVICE_INFO, dwSupport, 64, 4);

VTSP_STATIC_ASSERT(sizeof(VTSP_INIT_RECORD) == 36, "VTSP_INIT_RECORD size");
VTSP_CHECK_FIELD(VTSP_INIT_RECORD, dwSize, 0, 4);
VTSP_CHECK_FIELD(VTSP_INIT_RECORD, pfnStatus, 4, 8);
VTSP_CHECK_FIELD(VTSP_INIT_RECORD, pfnError, 12, 8);
VTSP_CHECK_FIELD(VTSP_INIT_RECORD, pStatusContext, 20, 8);
VTSP_CHECK_FIELD(VTSP_INIT_RECORD, pErrorContext, 28, 8);

VTSP_STATIC_ASSERT(sizeof(VTSP_BUTTON_NOTIFY_RECORD) == 24, "VTSP_BUTTON_NOTIFY_RECORD size");
VTSP_CHECK_FIELD(VTSP_BUTTON_NOTIFY_RECORD, dwSize, 0, 4);
VTSP_CHECK_FIELD(VTSP_BUTTON_NOTIFY_RECORD, dwOption, 4, 4);
VTSP_CHECK_FIELD(VTSP_BUTTON_NOTIFY_RECORD, pfnCallback, 8, 8);
VTSP_CHECK_FIELD(VTSP_BUTTON_NOTIFY_RECORD, pContext, 16, 8);

VTSP_STATIC_ASSERT(sizeof(VTSP_ACCELERATOR_RECORD) == 24, "VTSP_ACCELERATOR_RECORD size");
VTSP_CHECK_FIELD(VTSP_ACCELERATOR_RECORD, dwSize, 0, 4);
VTSP_CHECK_FIELD(VTSP_ACCELERATOR_RECORD, dwReserved, 4, 4);
VTSP_CHECK_FIELD(VTSP_ACCELERATOR_RECORD, pfnCallback, 8, 8);
VTSP_CHECK_FIELD(VTSP_ACCELERATOR_RECORD, pContext, 16, 8);

VTSP_STATIC_ASSERT(sizeof(VTSP_CUSTOMIZABLE_BUTTONS) == 40, "VTSP_CUSTOMIZABLE_BUTTONS size");
VTSP_CHECK_FIELD(VTSP_CUSTOMIZABLE_BUTTONS, abButtons, 0, 32);
VTSP_CHECK_FIELD(VTSP_CUSTOMIZABLE_BUTTONS, dwCount, 32, 4);
VTSP_CHECK_FIELD(VTSP_CUSTOMIZABLE_BUTTONS, dwReserved, 36, 4);

VTSP_STATIC_ASSERT(sizeof(VTSP_SUPPORT_FUNCTIONS) == 72, "VTSP_SUPPORT_FUNCTIONS size");
VTSP_CHECK_FIELD(VTSP_SUPPORT_FUNCTIONS, abFunctions, 0, 64);
VTSP_CHECK_FIELD(VTSP_SUPPORT_FUNCTIONS, dwCount, 64, 4);
VTSP_CHECK_FIELD(VTSP_SUPPORT_FUNCTIONS, dwReserved, 68, 4);

VTSP_STATIC_ASSERT(sizeof(VTSP_VDI_HEADER) == 8, "VTSP_VDI_HEADER size");
VTSP_CHECK_FIELD(VTSP_VDI_HEADER, dwSize, 0, 4);
VTSP_CHECK_FIELD(VTSP_VDI_HEADER, dwVersion, 4, 4);

VTSP_STATIC_ASSERT(sizeof(VTSP_DSS_DATETIME) == 12, "VTSP_DSS_DATETIME size");
VTSP_CHECK_FIELD(VTSP_DSS_DATETIME, wYear, 0, 2);
VTSP_CHECK_FIELD(VTSP_DSS_DATETIME, wMonth, 2, 2);
VTSP_CHECK_FIELD(VTSP_DSS_DATETIME, wDay, 4, 2);
VTSP_CHECK_FIELD(VTSP_DSS_DATETIME, wHour, 6, 2);
VTSP_CHECK_FIELD(VTSP_DSS_DATETIME, wMinute, 8, 2);
VTSP_CHECK_FIELD(VTSP_DSS_DATETIME, wSecond, 10, 2);

VTSP_STATIC_ASSERT(sizeof(VTSP_VERBAL_COMMENT_RANGE) == 8, "VTSP_VERBAL_COMMENT_RANGE size");
VTSP_CHECK_FIELD(VTSP_VERBAL_COMMENT_RANGE, dwStart, 0, 4);
VTSP_CHECK_FIELD(VTSP_VERBAL_COMMENT_RANGE, dwEnd, 4, 4);

VTSP_STATIC_ASSERT(sizeof(VTSP_OPTION_ITEM) == 38, "VTSP_OPTION_ITEM size");
VTSP_CHECK_FIELD(VTSP_OPTION_ITEM, szName, 0, 17);
VTSP_CHECK_FIELD(VTSP_OPTION_ITEM, szID, 17, 21);

/* The eight-byte text field of the status callback from a zero-terminated ANSI
 * text (at most seven characters are taken; null or "" give 0). */
static inline uint64_t VTSP_PackText8(const char* text) {
  uint64_t packed = 0;
  unsigned i;
  for (i = 0; text && i < 7 && text[i] != '\0'; ++i) packed |= (uint64_t)(uint8_t)text[i] << (8 * i);
  return packed;
}

/* ---- exports ---------------------------------------------------------------------- */
/* VTSP_PFN_<name> is the type of the export VTSP_<name>; VTSP_PFN_GetInternalDeviceInfo
 * is the type of the ordinal-6 export, whatever its name. */

#define VTSP_PFN(name, ...) typedef VTSP_RESULT(VTSP_CALL* VTSP_PFN_##name)(__VA_ARGS__)

/* Life cycle */
VTSP_PFN(Initialize, VTSP_INIT_RECORD* record);            /* required */
VTSP_PFN(Terminate, void);                                 /* required */
VTSP_PFN(PrepareDeviceEnumration, uint32_t* reserved);     /* required; *reserved preset to 0 */
VTSP_PFN(EnumDeviceInfo, VTSP_DEVICE_INFO* info);          /* required; < 0 when no further device */
VTSP_PFN(GetDeviceInfo, uint32_t h, VTSP_DEVICE_INFO* info);
VTSP_PFN(GetInternalDeviceInfo, VTSP_DEVICE_INFO* info);   /* ordinal 6; < 0 without internal device */
VTSP_PFN(ChangeMode, uint32_t h, uint32_t mode);

/* Device identity and state */
VTSP_PFN(RH_GetManufacturer, uint32_t h, VTSP_WCHAR* buffer, uint32_t capacity, uint32_t* length);
VTSP_PFN(RH_GetProduct, uint32_t h, VTSP_WCHAR* buffer, uint32_t capacity, uint32_t* length);
VTSP_PFN(RH_GetVendorID, uint32_t h, uint32_t* value);
VTSP_PFN(RH_GetProductID, uint32_t h, uint32_t* value);
VTSP_PFN(RH_GetVersion, uint32_t h, uint32_t* value);
VTSP_PFN(RH_GetStatus, uint32_t h, uint32_t* value); /* also the presence test of a device */
VTSP_PFN(RH_GetMode, uint32_t h, uint32_t* value);
VTSP_PFN(RH_GetSupportMode, uint32_t h, uint32_t* value);
VTSP_PFN(RH_GetDeviceType, uint32_t h, uint32_t* value);
VTSP_PFN(RH_GetSerialNumber, uint32_t h, uint32_t kind, VTSP_WCHAR* buffer, uint32_t capacity, uint32_t* length);

/* Storage */
VTSP_PFN(STO_GetMaxVolumeNum, uint32_t h, uint32_t* value);
VTSP_PFN(STO_GetSupportFormat, uint32_t h, uint32_t* value);
VTSP_PFN(STO_GetCardStatus, uint32_t h, uint32_t* value);
VTSP_PFN(STO_GetLogicalVolume, uint32_t h, uint32_t volume, VTSP_WCHAR* buffer, uint32_t capacity, uint32_t* value1,
         uint32_t* value2);

/* Audio control */
VTSP_PFN(ACL_GetMicSense, uint32_t h, uint32_t* value);
VTSP_PFN(ACL_GetLEDCtrlMode, uint32_t h, uint32_t* value);
VTSP_PFN(ACL_GetLEDSwitchStatus, uint32_t h, uint32_t* value);
VTSP_PFN(ACL_GetLvInsertLEDSwitch, uint32_t h, uint32_t* value);
VTSP_PFN(ACL_SetMicSense, uint32_t h, uint32_t value);
VTSP_PFN(ACL_SetLEDCtrlMode, uint32_t h, uint32_t value);
VTSP_PFN(ACL_SetLEDSwitchStatus, uint32_t h, uint32_t value);
VTSP_PFN(ACL_SetLvInsertLEDSwitch, uint32_t h, uint32_t value);
VTSP_PFN(ACL_GetLvRecLEDSwitch, uint32_t h, uint32_t colour, uint32_t* value);
VTSP_PFN(ACL_SetLvRecLEDSwitch, uint32_t h, uint32_t colour, uint32_t value);

/* Buttons */
VTSP_PFN(HID_GetButtonType, uint32_t h, uint32_t* value);
VTSP_PFN(HID_EnableButtonNotification, uint32_t h, VTSP_BUTTON_NOTIFY_RECORD* record);
VTSP_PFN(HID_DisableButtonNotification, uint32_t h);

/* Recorder configuration */
VTSP_PFN(DVR_GetUserID, uint32_t h, VTSP_WCHAR* buffer, uint32_t capacity, uint32_t* length);
VTSP_PFN(DVR_GetSerialID, uint32_t h, VTSP_WCHAR* buffer, uint32_t capacity, uint32_t* length);
VTSP_PFN(DVR_SetUserID, uint32_t h, const VTSP_WCHAR* text, uint32_t length);
VTSP_PFN(DVR_GetFolderName, uint32_t h, uint32_t reserved, uint8_t folder, VTSP_WCHAR* buffer, uint32_t capacity,
         uint32_t* length);
VTSP_PFN(DVR_SetFolderName, uint32_t h, uint32_t reserved, uint8_t folder, const VTSP_WCHAR* text, uint32_t length);
VTSP_PFN(DVR_SetDateAndTime, uint32_t h, double date); /* OLE Automation DATE, by value */
VTSP_PFN(DVR_SetJobNumber, uint32_t h, uint32_t jobNumber);
VTSP_PFN(DVR_GetJobNumber, uint32_t h, uint32_t* value);
VTSP_PFN(DVR_GetContrastOffset, uint32_t h, uint32_t* value);
VTSP_PFN(DVR_SetDownloadProgress, uint32_t h, uint8_t percentage);
VTSP_PFN(DVR_SetContrastOffset, uint32_t h, uint8_t offset); /* signed -5..5 in a byte */

/* Direct-recording microphones */
VTSP_PFN(LVM_GetUserID, uint32_t h, VTSP_WCHAR* buffer, uint32_t capacity, uint32_t* length);
VTSP_PFN(LVM_SetUserID, uint32_t h, const VTSP_WCHAR* text, uint32_t length);
VTSP_PFN(LVM_GetBeepSound, uint32_t h, uint32_t* value);
VTSP_PFN(LVM_GetButtonClickSuppression, uint32_t h, uint32_t* value);
VTSP_PFN(LVM_GetTrackBall, uint32_t h, uint32_t* value);
VTSP_PFN(LVM_GetTrackBallSensitivity, uint32_t h, uint32_t* value);
VTSP_PFN(LVM_GetVolumeControl, uint32_t h, uint32_t* value);
VTSP_PFN(LVM_GetPowerMode, uint32_t h, uint32_t* value);
VTSP_PFN(LVM_SetBeepSound, uint32_t h, uint32_t value);
VTSP_PFN(LVM_SetButtonClickSuppression, uint32_t h, uint32_t value);
VTSP_PFN(LVM_SetTrackBall, uint32_t h, uint32_t value);
VTSP_PFN(LVM_SetTrackBallSensitivity, uint32_t h, uint32_t value);
VTSP_PFN(LVM_SetVolumeControl, uint32_t h, uint32_t value);
VTSP_PFN(LVM_SetPowerMode, uint32_t h, uint32_t value);
VTSP_PFN(LVM_GetButtonSupportInf, uint32_t h, uint8_t button, uint8_t* value);
VTSP_PFN(LVM_GetCustomButtonID, uint32_t h, uint8_t button, uint8_t* value, void* reserved /* always null */);
VTSP_PFN(LVM_SetCustomButtonID, uint32_t h, uint8_t button, uint8_t value, uint8_t reserved /* always 0 */);
VTSP_PFN(LVM_SetAcceleratorTable, uint32_t h, void* acceleratorTable, void* window);
VTSP_PFN(LVM_SetAcceleratorCallback, uint32_t h, VTSP_ACCELERATOR_RECORD* record);
VTSP_PFN(LVM_GetFirmVersion, uint32_t h, uint32_t* firmwareVersion, uint32_t* subCpuVersion);
VTSP_PFN(LVM_GetCustomizableButtons, uint32_t h, VTSP_CUSTOMIZABLE_BUTTONS* record);
VTSP_PFN(LVM_GetSupportFunctions, uint32_t h, VTSP_SUPPORT_FUNCTIONS* record);

/* Device information. Three call shapes; "record" starts with a VTSP_VDI_HEADER. */
VTSP_PFN(VDI_RECORD, uint32_t h, uint32_t op, void* record);                   /* whole record */
VTSP_PFN(VDI_ENTRY16, uint32_t h, uint32_t op, uint16_t entry, void* record);  /* table entry */
VTSP_PFN(VDI_ENTRY8, uint32_t h, uint32_t op, uint8_t entry, void* record);    /* scene entry */

/* Name lists of the three shapes: M(A, name) for each export. */
#define VTSP_VDI_RECORD_EXPORTS(M, A) \
  M(A, VDI_RecordCoreInfo)            \
  M(A, VDI_DisplaySupportInfo)        \
  M(A, VDI_PlaybackSupportInfo)       \
  M(A, VDI_RecordSupportInfo)         \
  M(A, VDI_RecorderVoiceGuidanceInfo) \
  M(A, VDI_RecorderIconDataInfo)      \
  M(A, VDI_RecorderFolderStructure)   \
  M(A, VDI_GeneralMenuInfo)           \
  M(A, VDI_GeneralMenuInfo_AuthorID)  \
  M(A, VDI_AlarmPlaybackInfo)         \
  M(A, VDI_VoiceGuideInfo)            \
  M(A, VDI_PlaybackSceneSetting)      \
  M(A, VDI_RecordingSceneSetting)     \
  M(A, VDI_VoicePlaybackInfo)         \
  M(A, VDI_VoiceRecordInfo)           \
  M(A, VDI_VoiceDisplayInfo)          \
  M(A, VDI_TimerRecordInfo)           \
  M(A, VDI_MusicPlayBackInfo)         \
  M(A, VDI_MusicDisplayInfo)          \
  M(A, VDI_CommentTableInfo)          \
  M(A, VDI_FolderTableInfo)           \
  M(A, VDI_JobDatabaseInfo)           \
  M(A, VDI_JobDatabaseWorkTypeID)     \
  M(A, VDI_AuthorIDTableInfo)         \
  M(A, VDI_WorktypeIDTableInfo)       \
  M(A, VDI_OptionItemIDTableInfo)     \
  M(A, VDI_BasicGeneralSetting)       \
  M(A, VDI_BasicPlaybackSetting)      \
  M(A, VDI_BasicRecordingSetting)     \
  M(A, VDI_BasicDisplaySetting)       \
  M(A, VDI_AdvancedGeneralSetting)    \
  M(A, VDI_AdvancedDisplaySetting)    \
  M(A, VDI_SecuritySetting)           \
  M(A, VDI_DictationSetting)          \
  M(A, VDI_WorkListSetting)           \
  M(A, VDI_AuthorProfileListSetting)  \
  M(A, VDI_FunctionButtonSetting)     \
  M(A, VDI_FootPedalSetting)          \
  M(A, VDI_FuncCustomInfo)            \
  M(A, VDI_CustomButtonInfo)          \
  M(A, VDI_FootPedal)                 \
  M(A, VDI_OptionItemNameTableInfo)   \
  M(A, VDI_GreetingMessageTableInfo)

#define VTSP_VDI_ENTRY16_EXPORTS(M, A)        \
  M(A, VDI_AlarmPlaybackInfoRecord)           \
  M(A, VDI_AlarmPlaybackInfo_AlarmFolderPath) \
  M(A, VDI_TimerRecordInfoRecord)             \
  M(A, VDI_CommentInfo)                       \
  M(A, VDI_FolderTableInfoRecord)             \
  M(A, VDI_AuthorIDInfoRecord)                \
  M(A, VDI_WorktypeIDInfoRecord)              \
  M(A, VDI_OptionItemIDInfoRecord)            \
  M(A, VDI_WorktypeListEntry)                 \
  M(A, VDI_AuthorProfileEntry)                \
  M(A, VDI_FolderProperty)                    \
  M(A, VDI_FunctionButtonEntry)               \
  M(A, VDI_CustomButtonInfoRecord)            \
  M(A, VDI_OptionItemNameTableInfoRecord)     \
  M(A, VDI_GreetingMessageInfoRecord)

#define VTSP_VDI_ENTRY8_EXPORTS(M, A) M(A, VDI_PlaybackSceneSettingRecord) M(A, VDI_RecordingSceneSettingRecord)

#define VTSP_PFN_VDI_ALIAS(shape, name) typedef VTSP_PFN_##shape VTSP_PFN_##name;
VTSP_VDI_RECORD_EXPORTS(VTSP_PFN_VDI_ALIAS, VDI_RECORD)
VTSP_VDI_ENTRY16_EXPORTS(VTSP_PFN_VDI_ALIAS, VDI_ENTRY16)
VTSP_VDI_ENTRY8_EXPORTS(VTSP_PFN_VDI_ALIAS, VDI_ENTRY8)

VTSP_PFN(VDI_GetVeltraDeviceInfoVersion, uint32_t h, uint32_t* version);
VTSP_PFN(VDI_VeltraDeviceInfo, uint32_t h, uint32_t op); /* VDI_MODE_REFRESH, _RESET or _FLUSH; no record */
VTSP_PFN(VDI_GetVoiceGuidanceFile, uint32_t h, uint8_t* buffer, uint8_t* flag);
VTSP_PFN(VDI_GetIconData, uint32_t h, void* buffer);
/* *entry: the entry number on the way in; the entry count on the way out when
 * icon is null. */
VTSP_PFN(VDI_GetIconHandle, uint32_t h, uint32_t* entry, void** icon);
/* Bound by the service provider but never called; declared with the whole-record shape. */
typedef VTSP_PFN_VDI_RECORD VTSP_PFN_VDI_BarcodeSetting;

/* DSS file access through the device. "file" is the handle of VTSP_FD_SelectDssFile. */
VTSP_PFN(FD_Initialize, uint32_t h);
VTSP_PFN(FD_Uninitialize, uint32_t h);
VTSP_PFN(FD_SelectDssFile, uint32_t h, const VTSP_WCHAR* path, uint32_t* file);
VTSP_PFN(FD_CloseHandle, uint32_t h, uint32_t file);
VTSP_PFN(FD_DssGetEncryptStatus, uint32_t h, uint32_t file, uint32_t* value);
VTSP_PFN(FD_DssGetVerbalCommentStatus, uint32_t h, uint32_t file, uint32_t* value);
VTSP_PFN(FD_DssGetLicenseID, uint32_t h, uint32_t file, uint32_t* value);
VTSP_PFN(FD_DssGetCompressionMode, uint32_t h, uint32_t file, uint8_t* value);
VTSP_PFN(FD_DssGetAuthorID, uint32_t h, uint32_t file, VTSP_WCHAR* text /* VTSP_FD_TEXT_CAPACITY */);
VTSP_PFN(FD_DssGetJobNumber, uint32_t h, uint32_t file, uint32_t* value);
VTSP_PFN(FD_DssGetRecStartDateTime, uint32_t h, uint32_t file, VTSP_DSS_DATETIME* value);
VTSP_PFN(FD_DssGetRecEndDateTime, uint32_t h, uint32_t file, VTSP_DSS_DATETIME* value);
VTSP_PFN(FD_DssGetRecTimeLength, uint32_t h, uint32_t file, uint32_t* value);
VTSP_PFN(FD_DssGetPriorityLevel, uint32_t h, uint32_t file, uint8_t* value);
VTSP_PFN(FD_DssGetTypistID, uint32_t h, uint32_t file, VTSP_WCHAR* text /* VTSP_FD_TEXT_CAPACITY */);
VTSP_PFN(FD_DssGetStatusWord, uint32_t h, uint32_t file, uint16_t* value);
VTSP_PFN(FD_DssGetObjectWord, uint32_t h, uint32_t file, uint16_t* value);
VTSP_PFN(FD_DssGetProcessWord, uint32_t h, uint32_t file, uint16_t* value);
VTSP_PFN(FD_DssGetAttributeFlag, uint32_t h, uint32_t file, uint8_t* value);
VTSP_PFN(FD_DssGetIndexMarkCapacity, uint32_t h, uint32_t file, uint16_t* value);
VTSP_PFN(FD_DssGetQuality, uint32_t h, uint32_t file, uint8_t* value);
VTSP_PFN(FD_DssGetWorkTypeID, uint32_t h, uint32_t file, VTSP_WCHAR* text /* VTSP_FD_TEXT_CAPACITY */);
VTSP_PFN(FD_DssGetOptionItemCapacity, uint32_t h, uint32_t file, uint16_t* value);
VTSP_PFN(FD_DssGetDssStatus, uint32_t h, uint32_t file, uint8_t* value);
VTSP_PFN(FD_DssGetPriorityStatus, uint32_t h, uint32_t file, uint8_t* value);
VTSP_PFN(FD_DssGetPlaybackPosition, uint32_t h, uint32_t file, uint32_t* value);
VTSP_PFN(FD_DssGetNotes, uint32_t h, uint32_t file, VTSP_WCHAR* text /* VTSP_FD_TEXT_CAPACITY */);
VTSP_PFN(FD_DssGetVerbalCommentCapacity, uint32_t h, uint32_t file, uint16_t* value);
VTSP_PFN(FD_DssSetPassword, uint32_t h, uint32_t file, const VTSP_WCHAR* password);
VTSP_PFN(FD_DssGetIndexMarks, uint32_t h, uint32_t file, uint32_t* marks, uint16_t* count, uint16_t capacity);
VTSP_PFN(FD_DssGetOptionItems, uint32_t h, uint32_t file, VTSP_OPTION_ITEM* items, uint16_t* count,
         uint16_t capacity);
VTSP_PFN(FD_DssGetVerbalComments, uint32_t h, uint32_t file, VTSP_VERBAL_COMMENT_RANGE* comments, uint16_t* count,
         uint16_t capacity);
VTSP_PFN(FD_ConvertFile, uint32_t h, uint32_t file, const VTSP_WCHAR* newFileName, uint32_t newAudioFormat,
         uint32_t failIfExists, VTSP_PROGRESS_CALLBACK progress, void* context);
VTSP_PFN(FD_ConvertFileAndSeparateVerbal, uint32_t h, uint32_t file, const VTSP_WCHAR* dictationFileName,
         const VTSP_WCHAR* verbalCommentFileName, uint32_t newAudioFormat, uint32_t failIfExists,
         VTSP_PROGRESS_CALLBACK progress, void* context);

#undef VTSP_PFN

/* ---- ordinal exports on Linux ----------------------------------------------------- */
/*
 * ELF modules have no export ordinals. A Linux plug-in that exports functions by
 * ordinal (the internal-device export at ordinal 6) exports a table of them under
 * the name "VtOrdinalExports", ended by an entry with ordinal 0:
 *
 *     VTSP_ORDINAL_TABLE_BEGIN
 *       VTSP_ORDINAL_ENTRY(VTSP_INTERNAL_DEVICE_ORDINAL, MyInternalDeviceInfo)
 *     VTSP_ORDINAL_TABLE_END
 *
 * The name in an entry is informational; only the ordinal binds. On Windows the
 * macros expand to nothing: ordinals come from the module's .def file, e.g.
 *
 *     EXPORTS
 *       MyInternalDeviceInfo @6
 */
typedef struct VTSP_ORDINAL_EXPORT {
  unsigned short ordinal;
  const char* name;
  void* proc;
} VTSP_ORDINAL_EXPORT;

#define VTSP_ORDINAL_TABLE_NAME "VtOrdinalExports"

#ifdef _WIN32
#  define VTSP_ORDINAL_TABLE_BEGIN
#  define VTSP_ORDINAL_ENTRY(ordinal, function)
#  define VTSP_ORDINAL_TABLE_END
#else
#  define VTSP_ORDINAL_TABLE_BEGIN \
    VTSP_EXTERN_C __attribute__((visibility("default"))) const VTSP_ORDINAL_EXPORT VtOrdinalExports[] = {
#  define VTSP_ORDINAL_ENTRY(ordinal, function) {(unsigned short)(ordinal), #function, (void*)(function)},
#  define VTSP_ORDINAL_TABLE_END \
    { 0, 0, 0 }                  \
    }                            \
    ;
#endif

#endif /* VTSP_PLUGIN_H */
