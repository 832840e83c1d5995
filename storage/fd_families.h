// The Fd family (IVTSPStorageOperation4 and the FdDss half of ...6: DSS files on
// the recorder, read by the device plug-in's VTSP_FD_ exports) and the NtFd family
// (IVTSPStorageOperation5 and the NtFdDss half of ...6: DSS files read by the
// file-access library's NtFD_ exports) of the storage object, in fd_families.cpp.
//
// Both families offer the same read-only fields (storage/fd_fields.h), a password,
// and the conversion to WAV. Where they differ:
// - the Fd family calls the plug-in in the client's thread, without the controller
//   lock, and needs the device context; a conversion's progress is relayed for that
//   call alone (plugins/device_context.h);
// - the NtFd family runs every call under the controller's lock and busy rule; a
//   conversion with a progress sink runs as a background job (kinds 4 and 5).
//
// Names handed to the plug-in travel as the plug-in's ANSI code page would carry
// them: a name that code page cannot carry exactly (a character it lacks, or one
// it would replace by a look-alike such as '\' or '.') is refused with E_INVALIDARG
// rather than sent as another name. A conversion whose dictation and verbal-comment
// files have the same name is refused with E_INVALIDARG in both families.
// Passwords are 4 to 16 ANSI characters (E_INVALIDARG otherwise, nothing called).
#pragma once

#include "storage/fd_fields.h"

#define VT_FD_NUMBER_DECLARATION(F, fdWidth, ntWidth, mode)                                \
  HRESULT STDMETHODCALLTYPE FdDssGet##F(ULONG handle, ULONG* pVal) noexcept override;   \
  HRESULT STDMETHODCALLTYPE NtFdDssGet##F(ULONG handle, ULONG* pVal) noexcept override;
#define VT_FD_TEXT_DECLARATION(F)                                                          \
  HRESULT STDMETHODCALLTYPE FdDssGet##F(ULONG handle, BSTR* pVal) noexcept override;    \
  HRESULT STDMETHODCALLTYPE NtFdDssGet##F(ULONG handle, BSTR* pVal) noexcept override;
#define VT_FD_DATE_DECLARATION(F)                                                          \
  HRESULT STDMETHODCALLTYPE FdDssGet##F(ULONG handle, DATE* pVal) noexcept override;    \
  HRESULT STDMETHODCALLTYPE NtFdDssGet##F(ULONG handle, DATE* pVal) noexcept override;
#define VT_FD_LIST_DECLARATIONS(prefix)                                                                         \
  HRESULT STDMETHODCALLTYPE prefix##GetIndexMarks(ULONG handle, VARIANT* pIndexmarks, ULONG* pCount,           \
                                                  ULONG argMax) noexcept override;                             \
  HRESULT STDMETHODCALLTYPE prefix##GetOptionItems(ULONG handle, VARIANT* pNames, VARIANT* pIds, ULONG* pCount, \
                                                   ULONG argMax) noexcept override;                            \
  HRESULT STDMETHODCALLTYPE prefix##GetVerbalComments(ULONG handle, VARIANT* pStartTimes, VARIANT* pEndTimes,  \
                                                      ULONG* pCount, ULONG argMax) noexcept override;

#define VT_FD_FAMILY_DECLARATIONS                                                                                 \
  VT_DSS_NUMBER_FIELDS(VT_FD_NUMBER_DECLARATION)                                                                  \
  VT_DSS_TEXT_FIELDS(VT_FD_TEXT_DECLARATION)                                                                      \
  VT_DSS_DATE_FIELDS(VT_FD_DATE_DECLARATION)                                                                      \
  VT_FD_LIST_DECLARATIONS(FdDss)                                                                                  \
  VT_FD_LIST_DECLARATIONS(NtFdDss)                                                                                \
  HRESULT STDMETHODCALLTYPE FdInitialize() noexcept override;                                                     \
  HRESULT STDMETHODCALLTYPE FdUninitialize() noexcept override;                                                   \
  HRESULT STDMETHODCALLTYPE FdSelectDssFile(BSTR fileName, ULONG* pHandle) noexcept override;                     \
  HRESULT STDMETHODCALLTYPE FdCloseHandle(ULONG handle) noexcept override;                                        \
  HRESULT STDMETHODCALLTYPE FdDssSetPassword(ULONG handle, BSTR newVal) noexcept override;                        \
  HRESULT STDMETHODCALLTYPE FdSaveAsWavFile(ULONG handle, BSTR newFileName, ULONG newAudioFormat,                 \
                                            ULONG failIfExists, IVTSPFileProgressNotification* progress) noexcept \
      override;                                                                                                   \
  HRESULT STDMETHODCALLTYPE FdSaveAsWavFileAndSeparateVerbalComment(                                              \
      ULONG handle, BSTR dictationFileName, BSTR verbalcommentFileName, ULONG newAudioFormat, ULONG failIfExists, \
      IVTSPFileProgressNotification* progress) noexcept override;                                                 \
  HRESULT STDMETHODCALLTYPE NtFdSelectDssFile(BSTR fileName, ULONG* pHandle) noexcept override;                   \
  HRESULT STDMETHODCALLTYPE NtFdCloseHandle(ULONG handle) noexcept override;                                      \
  HRESULT STDMETHODCALLTYPE NtFdDssSetPassword(ULONG handle, BSTR newVal) noexcept override;                      \
  HRESULT STDMETHODCALLTYPE NtFdSaveAsWavFile(ULONG handle, BSTR newFileName, ULONG newAudioFormat,               \
                                              ULONG failIfExists, IVTSPFileProgressNotification2* progress)       \
      noexcept override;                                                                                          \
  HRESULT STDMETHODCALLTYPE NtFdSaveAsWavFileAndSeparateVerbalComment(                                            \
      ULONG handle, BSTR dictationFileName, BSTR verbalcommentFileName, ULONG newAudioFormat, ULONG failIfExists, \
      IVTSPFileProgressNotification2* progress) noexcept override;

// Helpers of the Fd family, private to the storage object.
#define VT_FD_FAMILY_HELPERS                                                                          \
  template <class T, class Call>                                                                      \
  HRESULT FdNumber(const char* method, ULONG* pVal, bool passed, Call call) noexcept;                \
  template <class Call>                                                                               \
  HRESULT FdText(const char* method, BSTR* pVal, Call call) noexcept;                                 \
  template <class Call>                                                                               \
  HRESULT FdDate(const char* method, DATE* pVal, Call call) noexcept;                                 \
  template <class Call>                                                                               \
  HRESULT FdCall(const char* method, Call call) noexcept;                                             \
  HRESULT FdConvert(const char* method, ULONG handle, BSTR dictationFileName, BSTR verbalcommentFileName, \
                    ULONG newAudioFormat, ULONG failIfExists, IVTSPFileProgressNotification* progress,  \
                    bool separate) noexcept;
