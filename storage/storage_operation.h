// CVTSPStorageOperation: the storage function object of a device.
//
// Volume information (IVTSPStorageOperation) comes from the device plug-in's
// VTSP_STO_ exports through the device context that DeviceInitialize binds (a live
// context of this module, held with a reference of its own); file operations
// (IVTSPStorageOperation2) go to the file-access library through the object's own
// VtcfasvCtrl, created with the object.
//
// A transfer with a progress sink runs on a worker thread; the object refuses every
// other file call with E_BAD_STATUS until it has ended. Releasing the object stops
// a running transfer and waits for it; a release from inside the sink's
// OnProgressNotify (on the worker thread itself) hands that wait to a thread of its
// own, so that the worker is never asked to wait for itself.
#pragma once

#include <memory>

#include "platform/win32.h"
#include "server/com/object.h"
#include "server/interfaces/vtadsp.h"
#include "storage/vtcfasv_ctrl.h"

class CDeviceContext;

class CVTSPStorageOperation : public vt::com::object<CVTSPStorageOperation, IVTSPStorageOperation2> {
 public:
  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // IVTSPStorageOperation
  HRESULT STDMETHODCALLTYPE get_NumOfMaxVolume(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_LogicalVolume(ULONG VolNo, BSTR* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_SupportFormat(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_CardStatus(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE DeviceInitialize(ULONG* pObject) noexcept override;
  // IVTSPStorageOperation2
  HRESULT STDMETHODCALLTYPE NtFindFirstFile(ULONG* pHandle, BSTR searchPath, ULONG searchFile) noexcept override;
  HRESULT STDMETHODCALLTYPE NtFindNextFile(ULONG handle, BSTR* fileName) noexcept override;
  HRESULT STDMETHODCALLTYPE NtFindClose(ULONG handle) noexcept override;
  HRESULT STDMETHODCALLTYPE NtCreateFile(ULONG* pHandle, BSTR fileName, ULONG desiredAccess, ULONG shareMode,
                                         ULONG creationDisposition, ULONG flagsAndAttributes) noexcept override;
  HRESULT STDMETHODCALLTYPE NtReadFile(ULONG fileHandle, VARIANT* pBuffer, ULONG bytesToRead,
                                       ULONG* pReadLength) noexcept override;
  HRESULT STDMETHODCALLTYPE NtWriteFile(ULONG fileHandle, VARIANT* pBuffer, ULONG bytesToWrite,
                                        ULONG* pWriteLength) noexcept override;
  HRESULT STDMETHODCALLTYPE NtSetFilePointer(ULONG fileHandle, LONGLONG distanceToMove,
                                             ULONG moveMethod) noexcept override;
  HRESULT STDMETHODCALLTYPE NtCloseHandle(ULONG handle) noexcept override;
  HRESULT STDMETHODCALLTYPE NtDeleteFile(BSTR fileName) noexcept override;
  HRESULT STDMETHODCALLTYPE NtMoveFile(BSTR existingFileName, BSTR newFileName, ULONG failIfExists,
                                       IVTSPFileProgressNotification* progress) noexcept override;
  HRESULT STDMETHODCALLTYPE NtCopyFile(BSTR existingFileName, BSTR newFileName, ULONG failIfExists,
                                       IVTSPFileProgressNotification* progress) noexcept override;
  HRESULT STDMETHODCALLTYPE NtDownloadFile(BSTR existingFileName, BSTR newFileName, ULONG failIfExists,
                                           IVTSPFileProgressNotification* progress) noexcept override;
  HRESULT STDMETHODCALLTYPE NtUploadFile(BSTR existingFileName, BSTR newFileName, ULONG failIfExists,
                                         IVTSPFileProgressNotification* progress) noexcept override;
  HRESULT STDMETHODCALLTYPE NtGetFileStatus(BSTR fileName, DATE* pCreationTime, DATE* pLastWriteTime,
                                            DATE* pLastAccessTime, ULONGLONG* pFileSize, ULONGLONG* pFileSizeOnDisk,
                                            ULONG* pFileAttributes) noexcept override;
  HRESULT STDMETHODCALLTYPE NtSetFileStatus(BSTR fileName, DATE creationTime, DATE lastWriteTime,
                                            DATE lastAccessTime, ULONG fileAttribute) noexcept override;
  HRESULT STDMETHODCALLTYPE NtFileExists(BSTR filePath) noexcept override;
  HRESULT STDMETHODCALLTYPE NtGetDiskFreeSpace(BSTR folderPath, ULONGLONG* pAvailable, ULONGLONG* pTotal,
                                               ULONGLONG* pFree) noexcept override;

 private:
  // A value getter of the STO_ family: S_FALSE and a trace line when the plug-in fails.
  template <class Call>
  HRESULT VolumeValue(const char* getter, ULONG* pVal, Call call) noexcept;
  // A file operation on the controller; E_OUTOFMEMORY without one.
  template <class Call>
  HRESULT Files(Call call) noexcept;
  HRESULT Transfer(DWORD kind, BSTR existingFileName, BSTR newFileName, ULONG failIfExists,
                   IVTSPFileProgressNotification* progress) noexcept;

  CDeviceContext* m_pServiceProvider = nullptr;  // one reference of its own once bound
  std::unique_ptr<VtcfasvCtrl> m_pVtcfasvCtrl;
};
