// The calls of the file-access library (vtcfasv) that a background job makes: the
// four transfers with byte progress and the two DSS-to-WAV conversions with percent
// progress. The library's loader (VtcfasvDllLoader) implements this interface; a job
// (CopyThread) knows the library only through it.
#pragma once

#include "platform/win32.h"

// Progress callbacks that the component hands to the library. The library calls them
// while it works and stops when one answers VT_PROGRESS_STOP.
inline constexpr DWORD VT_PROGRESS_CONTINUE = 0;
inline constexpr DWORD VT_PROGRESS_STOP = 1;

// FA_MoveFile, FA_CopyFile, FA_DownloadFile, FA_UploadFile: total size and bytes
// transferred so far, and the 32-bit context the component passed to the call.
typedef DWORD(CALLBACK* FileProgressCallback)(ULONGLONG totalFileSize, ULONGLONG totalBytesTransferred,
                                               DWORD context);
// NtFD_ConvertFile, NtFD_ConvertAndSeparateVerbal: percentage 0 to 100 and the
// pointer-sized context the component passed to the call.
typedef DWORD(CALLBACK* ConvertProgressCallback)(DWORD percentage, void* context);

class VtcfasvTransferCalls {
 public:
  virtual ~VtcfasvTransferCalls() = default;

  // The library is loaded (the calls below reach it).
  virtual bool IsLoaded() const = 0;

  // Each returns the library's 32-bit result: zero or positive is success. `progress`
  // may be null (then `context` is 0). The call returns when the operation is over.
  virtual HRESULT FA_MoveFile(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD failIfExists,
                              FileProgressCallback progress, DWORD context) = 0;
  virtual HRESULT FA_CopyFile(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD failIfExists,
                              FileProgressCallback progress, DWORD context) = 0;
  virtual HRESULT FA_DownloadFile(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD failIfExists,
                                  FileProgressCallback progress, DWORD context) = 0;
  virtual HRESULT FA_UploadFile(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD failIfExists,
                                FileProgressCallback progress, DWORD context) = 0;
  // `handle` is a DSS handle the library issued (NtFD_SelectDssFile).
  virtual HRESULT NtFD_ConvertFile(DWORD handle, LPCWSTR newFileName, DWORD newAudioFormat, DWORD failIfExists,
                                   ConvertProgressCallback progress, void* context) = 0;
  virtual HRESULT NtFD_ConvertAndSeparateVerbal(DWORD handle, LPCWSTR dictationFileName,
                                                LPCWSTR verbalCommentFileName, DWORD newAudioFormat,
                                                DWORD failIfExists, ConvertProgressCallback progress,
                                                void* context) = 0;
};
