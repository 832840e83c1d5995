/*
 * vtcfasv.h - the interface of the file-access library (vtcfasv.dll on Windows,
 * vtcfasv.so elsewhere).
 *
 * The library does file work for the service provider: files on a recorder's
 * volumes and on the PC (FA_ exports), DSS header editing (Dss exports) and DSS
 * inspection and conversion (NtFD_ exports). It exports plain C functions, bound
 * by name; every export returns a signed 32-bit result: exactly 0 is success,
 * a negative value (an HRESULT) is failure. Handles are unsigned 32-bit numbers
 * the library issues; 0 and 0xFFFFFFFF are never issued.
 *
 * Records are little-endian, packed, at fixed offsets (checked below). Paths
 * travel as UTF-16 in buffers of VTCF_PATH_CHARS characters (the search path of
 * FA_FindFirstFile and the path of DssOpenFileW: VTCF_SHORT_PATH_CHARS); Dss text
 * as NUL-terminated ANSI in buffers of VTCF_TEXT_BYTES bytes, NtFD text as UTF-16
 * in buffers of VTCF_PATH_CHARS characters.
 *
 * The table VTCFASV_EXPORTS lists every export once, in the order in which the
 * service provider binds them: X(name, member, parameters), in three groups. `member` is the
 * name of the loader's entry point as its trace lines show it.
 */
#ifndef VTCFASV_H
#define VTCFASV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#  define VTCF_EXTERN_C extern "C"
#  define VTCF_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#  include <uchar.h>
#  define VTCF_EXTERN_C
#  define VTCF_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifdef _WIN32
typedef wchar_t VTCF_WCHAR;
#  define VTCF_EXPORT VTCF_EXTERN_C __declspec(dllexport)
#else
typedef char16_t VTCF_WCHAR;
#  define VTCF_EXPORT VTCF_EXTERN_C __attribute__((visibility("default")))
#endif
typedef int32_t VTCF_RESULT;
#define VTCF_CALL

#define VTCF_PATH_CHARS 260u
#define VTCF_SHORT_PATH_CHARS 255u
#define VTCF_TEXT_BYTES 260u

/* Results. Failures are HRESULT values of the Win32 facility, so that a client
 * that receives one as a method's result reads the usual meaning. */
#define VTCF_S_OK ((VTCF_RESULT)0)
#define VTCF_E_FILE_NOT_FOUND ((VTCF_RESULT)0x80070002u)
#define VTCF_E_PATH_NOT_FOUND ((VTCF_RESULT)0x80070003u)
#define VTCF_E_ACCESS_DENIED ((VTCF_RESULT)0x80070005u)
#define VTCF_E_INVALID_HANDLE ((VTCF_RESULT)0x80070006u)
#define VTCF_E_OUTOFMEMORY ((VTCF_RESULT)0x8007000Eu)
#define VTCF_E_NO_MORE_FILES ((VTCF_RESULT)0x80070012u)
#define VTCF_E_WRITE_PROTECT ((VTCF_RESULT)0x80070013u)
#define VTCF_E_NOT_READY ((VTCF_RESULT)0x80070015u)
#define VTCF_E_IO ((VTCF_RESULT)0x8007001Fu)
#define VTCF_E_NOT_SUPPORTED ((VTCF_RESULT)0x80070032u)
#define VTCF_E_FILE_EXISTS ((VTCF_RESULT)0x80070050u)
#define VTCF_E_INVALIDARG ((VTCF_RESULT)0x80070057u)
#define VTCF_E_DISK_FULL ((VTCF_RESULT)0x80070070u)
#define VTCF_E_INSUFFICIENT_BUFFER ((VTCF_RESULT)0x8007007Au)
#define VTCF_E_NEGATIVE_SEEK ((VTCF_RESULT)0x80070083u)
#define VTCF_E_CANCELLED ((VTCF_RESULT)0x800704C7u)

/* Conversion to WAV (NtFD_ConvertFile, NtFD_ConvertAndSeparateVerbal): 16-bit mono
 * PCM WAV at the recording's own rate (newAudioFormat 0) or resampled to
 * newAudioFormat Hz (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000;
 * another value: VTCF_E_INVALIDARG). The WAV is written beside its target and put in
 * place only on success: a failed or cancelled conversion leaves no file. Progress
 * comes in increasing percentages from 0; 100 only once the files are in place. A
 * target that is the recording itself, or one file for both outputs:
 * VTCF_E_INVALIDARG. A build without FFmpeg's libraries (the Windows build) answers
 * every conversion with VTCF_E_NOT_SUPPORTED and writes nothing. */

/* Progress callbacks: answer VTCF_PROGRESS_CONTINUE to go on, VTCF_PROGRESS_STOP
 * to make the library stop (the operation then fails with VTCF_E_CANCELLED). */
#define VTCF_PROGRESS_CONTINUE 0u
#define VTCF_PROGRESS_STOP 1u
typedef uint32_t(VTCF_CALL* VTCF_FILE_PROGRESS)(uint64_t totalFileSize, uint64_t totalBytesTransferred,
                                                uint32_t context);
typedef uint32_t(VTCF_CALL* VTCF_CONVERT_PROGRESS)(uint32_t percentage, void* context);

/* FA_CreateFile values: the Win32 ones. */
#define VTCF_GENERIC_READ 0x80000000u
#define VTCF_GENERIC_WRITE 0x40000000u
#define VTCF_CREATE_NEW 1u
#define VTCF_CREATE_ALWAYS 2u
#define VTCF_OPEN_EXISTING 3u
#define VTCF_OPEN_ALWAYS 4u
#define VTCF_TRUNCATE_EXISTING 5u
/* FA_SetFilePointer move methods. */
#define VTCF_FILE_BEGIN 0u
#define VTCF_FILE_CURRENT 1u
#define VTCF_FILE_END 2u
/* FA_FindFirstFile searchFile: 0 files and folders, 1 files only, 2 folders only. */
#define VTCF_FIND_ALL 0u
#define VTCF_FIND_FILES 1u
#define VTCF_FIND_FOLDERS 2u
/* File attributes (FILE_ATTRIBUTE_ bits). */
#define VTCF_ATTRIBUTE_READONLY 0x01u
#define VTCF_ATTRIBUTE_DIRECTORY 0x10u
#define VTCF_ATTRIBUTE_NORMAL 0x80u

#pragma pack(push, 1)
typedef struct VTCF_SYSTEMTIME {
  uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} VTCF_SYSTEMTIME;

typedef struct VTCF_FILE_STATUS {
  VTCF_SYSTEMTIME creationTime;
  VTCF_SYSTEMTIME lastWriteTime;
  VTCF_SYSTEMTIME lastAccessTime;
  uint64_t fileSize;
  uint64_t fileSizeOnDisk;
  uint32_t fileAttributes;
  uint32_t reserved; /* zero */
} VTCF_FILE_STATUS;

typedef struct VTCF_DSS_DATETIME {
  uint16_t year, month, day, hour, minute, second;
} VTCF_DSS_DATETIME;

typedef struct VTCF_QUALITY_DETAIL {
  uint32_t quality;
  uint16_t channels;
  uint32_t samplesPerSecond;
  uint32_t bitsPerSecond;
  uint16_t bitsPerSample;
} VTCF_QUALITY_DETAIL;

typedef struct VTCF_VERBAL_COMMENT_RANGE {
  uint32_t start, end;
} VTCF_VERBAL_COMMENT_RANGE;

typedef struct VTCF_OPTION_ITEM {
  char name[17];
  char id[21];
} VTCF_OPTION_ITEM;
#pragma pack(pop)

VTCF_STATIC_ASSERT(sizeof(VTCF_SYSTEMTIME) == 16, "SYSTEMTIME");
VTCF_STATIC_ASSERT(sizeof(VTCF_FILE_STATUS) == 72, "FileStatusRecord");
VTCF_STATIC_ASSERT(offsetof(VTCF_FILE_STATUS, fileSize) == 48, "FileStatusRecord size");
VTCF_STATIC_ASSERT(offsetof(VTCF_FILE_STATUS, fileAttributes) == 64, "FileStatusRecord attributes");
VTCF_STATIC_ASSERT(sizeof(VTCF_DSS_DATETIME) == 12, "DssDateTime");
VTCF_STATIC_ASSERT(sizeof(VTCF_QUALITY_DETAIL) == 16, "QualityDetailRecord");
VTCF_STATIC_ASSERT(offsetof(VTCF_QUALITY_DETAIL, bitsPerSample) == 14, "QualityDetailRecord");
VTCF_STATIC_ASSERT(sizeof(VTCF_VERBAL_COMMENT_RANGE) == 8, "VerbalCommentRange");
VTCF_STATIC_ASSERT(sizeof(VTCF_OPTION_ITEM) == 38, "OptionItemRecord");

/* Short forms for the table. */
#define VTCF_H uint32_t handle
#define VTCF_IN_PATH const VTCF_WCHAR* path
#define VTCF_TRANSFER                                                                                   \
  (const VTCF_WCHAR* existingFileName, const VTCF_WCHAR* newFileName, uint32_t failIfExists,           \
   VTCF_FILE_PROGRESS progress, uint32_t context)
#define VTCF_GET_U32 (VTCF_H, uint32_t* value)
#define VTCF_SET_U32 (VTCF_H, uint32_t value)
#define VTCF_GET_U16 (VTCF_H, uint16_t* value)
#define VTCF_GET_U8 (VTCF_H, uint8_t* value)
#define VTCF_GET_ANSI (VTCF_H, char* buffer)
#define VTCF_SET_ANSI (VTCF_H, const char* text)
#define VTCF_GET_WIDE (VTCF_H, VTCF_WCHAR* buffer)
#define VTCF_GET_DATE (VTCF_H, VTCF_DSS_DATETIME* dateTime)

/* clang-format off */
#define VTCFASV_FA_EXPORTS(X)                                                                            \
  X(FA_FindFirstFile,        "FA_FindFirstFile",        (uint32_t* handle, const VTCF_WCHAR* searchPath, uint32_t searchFile)) \
  X(FA_FindNextFile,         "FA_FindNextFile",         (VTCF_H, uint32_t length, VTCF_WCHAR* buffer))  \
  X(FA_FindClose,            "m_fnFindClose",           (VTCF_H))                                        \
  X(FA_CreateFile,           "m_fnCreateFile",          (uint32_t* handle, const VTCF_WCHAR* fileName, uint32_t desiredAccess, \
                                                         uint32_t shareMode, uint32_t creationDisposition,              \
                                                         uint32_t flagsAndAttributes))                  \
  X(FA_ReadFile,             "m_fnReadFile",            (VTCF_H, uint8_t* buffer, uint32_t bytesToRead, uint32_t* bytesRead)) \
  X(FA_WriteFile,            "m_fnWriteFile",           (VTCF_H, const uint8_t* bytes, uint32_t count, uint32_t* written)) \
  X(FA_SetFilePointer,       "m_fnSetFilePointer",      (VTCF_H, uint32_t distanceLow, int32_t* distanceHigh, uint32_t moveMethod)) \
  X(FA_CloseHandle,          "m_fnCloseHandle",         (VTCF_H))                                        \
  X(FA_DeleteFile,           "m_fnDeleteFile",          (const VTCF_WCHAR* fileName))                    \
  X(FA_MoveFile,             "m_fnMoveFile",            VTCF_TRANSFER)                                   \
  X(FA_CopyFile,             "m_fnCopyFile",            VTCF_TRANSFER)                                   \
  X(FA_DownloadFile,         "m_fnDownloadFile",        VTCF_TRANSFER)                                   \
  X(FA_UploadFile,           "m_fnUploadFile",          VTCF_TRANSFER)                                   \
  X(FA_GetFileStatus,        "m_fnGetFileStatus",       (const VTCF_WCHAR* fileName, VTCF_FILE_STATUS* status)) \
  X(FA_SetFileStatus,        "m_fnSetFileStatus",       (const VTCF_WCHAR* fileName, const VTCF_FILE_STATUS* status)) \
  X(FA_FileExists,           "m_fnFileExists",          (VTCF_IN_PATH))                                  \
  X(FA_GetDiskFreeSpace,     "m_fnGetDiskFreeSpace",    (const VTCF_WCHAR* folderPath, uint64_t* available, uint64_t* total, \
                                                         uint64_t* free))
#define VTCFASV_DSS_EXPORTS(X)                                                                           \
  X(DssOpenFileW,            "m_fnDssOpenFileW",        (uint32_t* handle, VTCF_IN_PATH))                \
  X(DssCloseFile,            "m_fnDssCloseFile",        (VTCF_H))                                        \
  X(DssGetFileFormat,        "m_fnDssGetFileFormat",    VTCF_GET_U32)                                    \
  X(DssGetEncryptStatus,     "m_fnDssGetEncryptStatus", VTCF_GET_U32)                                    \
  X(DssGetLicenseID,         "m_fnDssGetLicenseID",     VTCF_GET_U32)                                    \
  X(DssGetAuthorID,          "m_fnDssGetAuthorID",      VTCF_GET_ANSI)                                   \
  X(DssSetAuthorID,          "m_fnDssSetAuthorID",      VTCF_SET_ANSI)                                   \
  X(DssGetTypistID,          "m_fnDssGetTypistID",      VTCF_GET_ANSI)                                   \
  X(DssSetTypistID,          "m_fnDssSetTypistID",      VTCF_SET_ANSI)                                   \
  X(DssGetJobNumber,         "m_fnDssGetJobNumber",     VTCF_GET_U32)                                    \
  X(DssSetJobNumber,         "m_fnDssSetJobNumber",     VTCF_SET_U32)                                    \
  X(DssGetObjectWord,        "m_fnDssGetObjectWord",    VTCF_GET_U32)                                    \
  X(DssSetObjectWord,        "m_fnDssSetObjectWord",    VTCF_SET_U32)                                    \
  X(DssGetProcessWord,       "m_fnDssGetProcessWord",   VTCF_GET_U32)                                    \
  X(DssSetProcessWord,       "m_fnDssSetProcessWord",   VTCF_SET_U32)                                    \
  X(DssGetStatusWord,        "m_fnDssGetStatusWord",    VTCF_GET_U32)                                    \
  X(DssSetStatusWord,        "m_fnDssSetStatusWord",    VTCF_SET_U32)                                    \
  X(DssGetPriorityLevel,     "m_fnDssGetPriorityLevel", VTCF_GET_U32)                                    \
  X(DssSetPriorityLevel,     "m_fnDssSetPriorityLevel", VTCF_SET_U32)                                    \
  X(DssGetRecStartDateTime,  "m_fnDssGetRecStartDateTime", VTCF_GET_DATE)                                \
  X(DssGetRecEndDateTime,    "m_fnDssGetRecEndDateTime", VTCF_GET_DATE)                                  \
  X(DssSetRecEndDateTime,    "m_fnDssSetRecEndDateTime", (VTCF_H, const VTCF_DSS_DATETIME* dateTime))    \
  X(DssGetRecTimeLength,     "m_fnDssGetRecTimeLength", VTCF_GET_U32)                                    \
  X(DssSetRecTimeLength,     "m_fnDssSetRecTimeLength", VTCF_SET_U32)                                    \
  X(DssGetIndexMarkCapacity, "m_fnDssGetIndexMarkCapacity", VTCF_GET_U32)                                \
  X(DssGetIndexMarks,        "m_fnDssGetIndexMarks",    (VTCF_H, uint32_t* marks, uint32_t* count, uint32_t max)) \
  X(DssSetIndexMarks,        "m_fnDssSetIndexMarks",    (VTCF_H, const uint32_t* marks, uint32_t count)) \
  X(DssInsertIndexMark,      "m_fnDssInsertIndexMark",  VTCF_SET_U32)                                    \
  X(DssDeleteIndexMark,      "m_fnDssDeleteIndexMark",  VTCF_SET_U32)                                    \
  X(DssGetAttributeFlag,     "m_fnDssGetAttributeFlag", VTCF_GET_U32)                                    \
  X(DssSetAttributeFlag,     "m_fnDssSetAttributeFlag", VTCF_SET_U32)                                    \
  X(DssGetWorkTypeID,        "m_fnDssGetWorkTypeID",    VTCF_GET_ANSI)                                   \
  X(DssSetWorkTypeID,        "m_fnDssSetWorkTypeID",    VTCF_SET_ANSI)                                   \
  X(DssGetQuality,           "m_fnDssGetQuality",       VTCF_GET_U32)                                    \
  X(DssGetQualityDetail,     "m_fnDssGetQualityDetail", (VTCF_H, VTCF_QUALITY_DETAIL* detail))           \
  X(DssGetDssStatus,         "m_fnDssGetDssStatus",     VTCF_GET_U32)                                    \
  X(DssSetDssStatus,         "m_fnDssSetDssStatus",     VTCF_SET_U32)                                    \
  X(DssGetPriorityStatus,    "m_fnDssGetPriorityStatus", VTCF_GET_U32)                                   \
  X(DssSetPriorityStatus,    "m_fnDssSetPriorityStatus", VTCF_SET_U32)                                   \
  X(DssGetPlaybackPosition,  "m_fnDssGetPlaybackPosition", VTCF_GET_U32)                                 \
  X(DssSetPlaybackPosition,  "m_fnDssSetPlaybackPosition", VTCF_SET_U32)                                 \
  X(DssGetNotes,             "m_fnDssGetNotes",         VTCF_GET_ANSI)                                   \
  X(DssSetNotes,             "m_fnDssSetNotes",         VTCF_SET_ANSI)                                   \
  X(DssGetOptionItemCapacity, "m_fnDssGetOptionItemCapacity", VTCF_GET_U32)                              \
  X(DssGetOptionItems,       "m_fnDssGetOptionItems",   (VTCF_H, VTCF_OPTION_ITEM* items, uint32_t* count, uint32_t max)) \
  X(DssSetOptionItems,       "m_fnDssSetOptionItems",   (VTCF_H, const VTCF_OPTION_ITEM* items, uint32_t count)) \
  X(DssGetVerbalCommentCapacity, "m_fnDssGetVerbalCommentCapacity", VTCF_GET_U32)                        \
  X(DssGetVerbalComments,    "m_fnDssGetVerbalComments", (VTCF_H, VTCF_VERBAL_COMMENT_RANGE* ranges, uint32_t* count, uint32_t max)) \
  X(DssSetVerbalComments,    "m_fnDssSetVerbalComments", (VTCF_H, const VTCF_VERBAL_COMMENT_RANGE* ranges, uint32_t count)) \
  X(DssInsertVerbalComment,  "m_fnDssInsertVerbalComment", (VTCF_H, const VTCF_VERBAL_COMMENT_RANGE* range)) \
  X(DssDeleteVerbalComment,  "m_fnDssDeleteVerbalComment", VTCF_SET_U32)
#define VTCFASV_NTFD_EXPORTS(X)                                                                          \
  X(NtFD_SelectDssFile,      "m_fnFdSelectDssFile",     (VTCF_IN_PATH, uint32_t* handle))                \
  X(NtFD_CloseHandle,        "m_fnFdCloseHandle",       (VTCF_H))                                        \
  X(NtFD_GetEncryptStatus,   "m_fnFdGetEncryptStatus",  VTCF_GET_U32)                                    \
  X(NtFD_SetPassword,        "m_fnFdSetPassword",       (VTCF_H, const VTCF_WCHAR* password))            \
  X(NtFD_GetVerbalCommentStatus, "m_fnFdGetVerbalCommentStatus", VTCF_GET_U32)                           \
  X(NtFD_GetLicenseID,       "m_fnFdGetLicenseID",      VTCF_GET_U32)                                    \
  X(NtFD_GetCompressionMode, "m_fnFdGetCompressionMode", VTCF_GET_U32)                                   \
  X(NtFD_GetAuthorID,        "m_fnFdGetAuthorID",       VTCF_GET_WIDE)                                   \
  X(NtFD_GetJobNumber,       "m_fnFdGetJobNumber",      VTCF_GET_U32)                                    \
  X(NtFD_GetRecStartDateTime, "m_fnFdGetRecStartDateTime", VTCF_GET_DATE)                                \
  X(NtFD_GetRecEndDateTime,  "m_fnFdGetRecEndDateTime", VTCF_GET_DATE)                                   \
  X(NtFD_GetRecTimeLength,   "m_fnFdGetRecTimeLength",  VTCF_GET_U32)                                    \
  X(NtFD_GetPriorityLevel,   "m_fnFdGetPriorityLevel",  VTCF_GET_U32)                                    \
  X(NtFD_GetTypistID,        "m_fnFdGetTypistID",       VTCF_GET_WIDE)                                   \
  X(NtFD_GetStatusWord,      "m_fnFdGetStatusWord",     VTCF_GET_U32)                                    \
  X(NtFD_ConvertFile,        "m_fnFdConvertFile",       (VTCF_H, const VTCF_WCHAR* newFileName, uint32_t newAudioFormat, \
                                                         uint32_t failIfExists, VTCF_CONVERT_PROGRESS progress, void* context)) \
  X(NtFD_ConvertAndSeparateVerbal, "m_fnFdConvertAndSeparateVerbal",                                     \
                                                        (VTCF_H, const VTCF_WCHAR* dictationFileName,    \
                                                         const VTCF_WCHAR* verbalCommentFileName, uint32_t newAudioFormat, \
                                                         uint32_t failIfExists, VTCF_CONVERT_PROGRESS progress, void* context)) \
  X(NtFD_GetObjectWord,      "m_fnFD_GetObjectWord",    VTCF_GET_U16)                                    \
  X(NtFD_GetProcessWord,     "m_fnFD_GetProcessWord",   VTCF_GET_U16)                                    \
  X(NtFD_GetAttributeFlag,   "m_fnFD_GetAttributeFlag", VTCF_GET_U8)                                     \
  X(NtFD_GetIndexMarkCapacity, "m_fnFD_GetIndexMarkCapacity", VTCF_GET_U16)                              \
  X(NtFD_GetIndexMarks,      "m_fnFD_GetIndexMarks",    (VTCF_H, uint32_t* marks, uint16_t* count, uint16_t max)) \
  X(NtFD_GetQuality,         "m_fnFD_GetQuality",       VTCF_GET_U8)                                     \
  X(NtFD_GetWorkTypeID,      "m_fnFD_GetWorkTypeID",    VTCF_GET_WIDE)                                   \
  X(NtFD_GetOptionItemCapacity, "m_fnFD_GetOptionItemCapacity", VTCF_GET_U16)                            \
  X(NtFD_GetOptionItems,     "m_fnFD_GetOptionItems",   (VTCF_H, VTCF_OPTION_ITEM* items, uint16_t* count, uint16_t max)) \
  X(NtFD_GetDssStatus,       "m_fnFD_GetDssStatus",     VTCF_GET_U8)                                     \
  X(NtFD_GetPriorityStatus,  "m_fnFD_GetPriorityStatus", VTCF_GET_U8)                                    \
  X(NtFD_GetPlaybackPosition, "m_fnFD_GetPlaybackPosition", VTCF_GET_U32)                                \
  X(NtFD_GetNotes,           "m_fnFD_GetNotes",         VTCF_GET_WIDE)                                   \
  X(NtFD_GetVerbalCommentCapacity, "m_fnFD_GetVerbalCommentCapacity", VTCF_GET_U16)                      \
  X(NtFD_GetVerbalComments,  "m_fnFD_GetVerbalComments", (VTCF_H, VTCF_VERBAL_COMMENT_RANGE* ranges, uint16_t* count, uint16_t max))
/* clang-format on */

/* Every export: files on the recorder and on the PC, DSS header editing, DSS
 * inspection and conversion. */
#define VTCFASV_EXPORTS(X) VTCFASV_FA_EXPORTS(X) VTCFASV_DSS_EXPORTS(X) VTCFASV_NTFD_EXPORTS(X)

/* The function type of each export: VTCF_PFN_FA_ReadFile, ... */
#define VTCF_DECLARE_PFN(name, member, params) typedef VTCF_RESULT(VTCF_CALL* VTCF_PFN_##name) params;
VTCFASV_EXPORTS(VTCF_DECLARE_PFN)
#undef VTCF_DECLARE_PFN

/* Counts of the three groups and of the whole table. */
#define VTCF_FA_EXPORT_COUNT 17u
#define VTCF_DSS_EXPORT_COUNT 51u
#define VTCF_NTFD_EXPORT_COUNT 32u
#define VTCF_EXPORT_COUNT 100u

#endif /* VTCFASV_H */
