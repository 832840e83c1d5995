// The Dss family of CVTSPStorageOperation (IVTSPStorageOperation3) as tables: each
// row is a method of the interface and the library export it calls; one mechanism
// of VtcfasvCtrl serves each table (dss_family.cpp).
#pragma once

// X(method, export): handle, out unsigned 32-bit value.
#define VT_DSS_NUMBER_GETTERS(X)                               \
  X(NtDssGetFileFormat, DssGetFileFormat)                      \
  X(NtDssGetEncryptStatus, DssGetEncryptStatus)                \
  X(NtDssGetLicenseID, DssGetLicenseID)                        \
  X(NtDssGetJobNumber, DssGetJobNumber)                        \
  X(NtDssGetObjectWord, DssGetObjectWord)                      \
  X(NtDssGetProcessWord, DssGetProcessWord)                    \
  X(NtDssGetStatusWord, DssGetStatusWord)                      \
  X(NtDssGetRecTimeLength, DssGetRecTimeLength)                \
  X(NtDssGetAttributeFlag, DssGetAttributeFlag)                \
  X(NtDssGetPriorityLevel, DssGetPriorityLevel)                \
  X(NtDssGetIndexMarkCapacity, DssGetIndexMarkCapacity)        \
  X(NtDssGetQuality, DssGetQuality)                            \
  X(NtDssGetOptionItemCapacity, DssGetOptionItemCapacity)      \
  X(NtDssGetDssStatus, DssGetDssStatus)                        \
  X(NtDssGetPriorityStatus, DssGetPriorityStatus)              \
  X(NtDssGetPlaybackPosition, DssGetPlaybackPosition)          \
  X(NtDssGetVerbalCommentCapacity, DssGetVerbalCommentCapacity)

// X(method, export): handle, unsigned 32-bit value or position.
#define VT_DSS_NUMBER_SETTERS(X)                               \
  X(NtDssSetJobNumber, DssSetJobNumber)                        \
  X(NtDssSetObjectWord, DssSetObjectWord)                      \
  X(NtDssSetProcessWord, DssSetProcessWord)                    \
  X(NtDssSetStatusWord, DssSetStatusWord)                      \
  X(NtDssSetRecTimeLength, DssSetRecTimeLength)                \
  X(NtDssSetAttributeFlag, DssSetAttributeFlag)                \
  X(NtDssSetPriorityLevel, DssSetPriorityLevel)                \
  X(NtDssSetDssStatus, DssSetDssStatus)                        \
  X(NtDssSetPriorityStatus, DssSetPriorityStatus)              \
  X(NtDssSetPlaybackPosition, DssSetPlaybackPosition)          \
  X(NtDssInsertIndexMark, DssInsertIndexMark)                  \
  X(NtDssDeleteIndexMark, DssDeleteIndexMark)                  \
  X(NtDssDeleteVerbalComment, DssDeleteVerbalComment)

// X(method, export): handle, out BSTR / in BSTR.
#define VT_DSS_TEXT_GETTERS(X)                                 \
  X(NtDssGetAuthorID, DssGetAuthorID)                          \
  X(NtDssGetTypistID, DssGetTypistID)                          \
  X(NtDssGetWorkTypeID, DssGetWorkTypeID)                      \
  X(NtDssGetNotes, DssGetNotes)
// These four rows mirror the text getters above: each text that can be read can also be written. A
// new row declares an overriding method through VT_DSS_FAMILY_DECLARATIONS, so the interface must
// already have that method, and the class must define it before the program links.
#define VT_DSS_TEXT_SETTERS(X)                                 \
  X(NtDssSetAuthorID, DssSetAuthorID)                          \
  X(NtDssSetTypistID, DssSetTypistID)                          \
  X(NtDssSetWorkTypeID, DssSetWorkTypeID)                      \
  X(NtDssSetNotes, DssSetNotes)

// X(method, export): handle, out DATE.
#define VT_DSS_DATE_GETTERS(X)                                 \
  X(NtDssGetRecStartDateTime, DssGetRecStartDateTime)          \
  X(NtDssGetRecEndDateTime, DssGetRecEndDateTime)

// The declarations of the whole family inside CVTSPStorageOperation.
#define VT_DSS_DECLARE_NUMBER_GETTER(method, ex) \
  HRESULT STDMETHODCALLTYPE method(ULONG handle, ULONG* value) noexcept override;
// The second column, ex, is not used in a declaration, but the parameter must stay because each
// row passes two arguments. The row X(NtDssSetJobNumber, DssSetJobNumber) becomes
// NtDssSetJobNumber(ULONG handle, ULONG value). The index mark and verbal comment rows share this
// shape, with a position as the value.
#define VT_DSS_DECLARE_NUMBER_SETTER(method, ex) \
  HRESULT STDMETHODCALLTYPE method(ULONG handle, ULONG value) noexcept override;
// The text comes back as a BSTR through a pointer. By COM convention the client then owns the
// string and frees it with SysFreeString, so an implementation must hand out a fresh string and
// not one it keeps.
#define VT_DSS_DECLARE_TEXT_GETTER(method, ex) \
  HRESULT STDMETHODCALLTYPE method(ULONG handle, BSTR* text) noexcept override;
// Here the BSTR is an input. By COM convention it stays the client's property: an implementation
// may read it during the call, but must neither free it nor keep the pointer afterwards.
#define VT_DSS_DECLARE_TEXT_SETTER(method, ex) \
  HRESULT STDMETHODCALLTYPE method(ULONG handle, BSTR text) noexcept override;
// A DATE is a double that counts days from 30 December 1899, with the time of day as the fraction:
// 1.5 is noon on 31 December 1899. Only the getters come from a table. The one date setter, for
// the end of the recording, is written out below and takes its DATE by pointer too.
#define VT_DSS_DECLARE_DATE_GETTER(method, ex) \
  HRESULT STDMETHODCALLTYPE method(ULONG handle, DATE* dateTime) noexcept override;

// Expands to the member declarations of the family, to be placed in the class body. Written out by
// hand are the methods whose parameters fit none of the tables: opening, closing, the quality
// details, and the lists with their counts and maximums. Because the methods override those of the
// interface, the order here does not affect the vtable. They are noexcept, so an exception that
// leaves one ends the process; definitions have to turn it into an HRESULT. Each line but the last
// needs its backslash, and a // comment inside would swallow the lines joined after it.
#define VT_DSS_FAMILY_DECLARATIONS                                                                              \
  HRESULT STDMETHODCALLTYPE NtDssOpenFile(ULONG* handle, BSTR path) noexcept override;                          \
  HRESULT STDMETHODCALLTYPE NtDssCloseFile(ULONG handle) noexcept override;                                     \
  VT_DSS_NUMBER_GETTERS(VT_DSS_DECLARE_NUMBER_GETTER)                                                           \
  VT_DSS_NUMBER_SETTERS(VT_DSS_DECLARE_NUMBER_SETTER)                                                           \
  VT_DSS_TEXT_GETTERS(VT_DSS_DECLARE_TEXT_GETTER)                                                               \
  VT_DSS_TEXT_SETTERS(VT_DSS_DECLARE_TEXT_SETTER)                                                               \
  VT_DSS_DATE_GETTERS(VT_DSS_DECLARE_DATE_GETTER)                                                               \
  HRESULT STDMETHODCALLTYPE NtDssSetRecEndDateTime(ULONG handle, DATE* dateTime) noexcept override;             \
  HRESULT STDMETHODCALLTYPE NtDssGetQualityDetail(ULONG handle, ULONG* quality, USHORT* Channels,              \
                                                  ULONG* SamplesPerSec, ULONG* BitsPerSec,                      \
                                                  USHORT* BitsPerSample) noexcept override;                     \
  HRESULT STDMETHODCALLTYPE NtDssGetIndexMarks(ULONG handle, VARIANT* indexmarks, ULONG* count,                \
                                               ULONG max) noexcept override;                                    \
  HRESULT STDMETHODCALLTYPE NtDssSetIndexMarks(ULONG handle, VARIANT indexmarks, ULONG count) noexcept override; \
  HRESULT STDMETHODCALLTYPE NtDssGetOptionItems(ULONG handle, VARIANT* Names, VARIANT* Ids, ULONG* count,      \
                                                ULONG max) noexcept override;                                   \
  HRESULT STDMETHODCALLTYPE NtDssSetOptionItems(ULONG handle, VARIANT Names, VARIANT Ids,                       \
                                                ULONG count) noexcept override;                                 \
  HRESULT STDMETHODCALLTYPE NtDssGetVerbalComments(ULONG handle, VARIANT* StartTimes, VARIANT* EndTimes,       \
                                                   ULONG* count, ULONG max) noexcept override;                  \
  HRESULT STDMETHODCALLTYPE NtDssSetVerbalComments(ULONG handle, VARIANT StartTimes, VARIANT EndTimes,          \
                                                   ULONG count) noexcept override;                              \
  HRESULT STDMETHODCALLTYPE NtDssInsertVerbalComment(ULONG handle, ULONG* StartTime,                           \
                                                     ULONG* EndTime) noexcept override;
