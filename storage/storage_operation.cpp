/*
 * Implements a COM object that serves two independent back ends: volume queries go to a bound
 * device context, and file calls go to a controller the object owns. Volume queries need a
 * successful DeviceInitialize first, whereas file calls need only the controller that
 * FinalConstruct tries to create. The numeric volume getters share one helper for argument checks
 * and error mapping, and the file methods pass a lambda to another that checks for the controller
 * and turns exceptions into HRESULTs. FinalRelease gives up both resources, and takes a separate
 * route when it runs on the controller's own job thread.
 */
#include "storage/storage_operation.h"

#include <new>
#include <thread>

#include "foundation/result_codes.h"
#include "foundation/trace_return.h"
#include "plugins/plugin_controller.h"
#include "server/com/module_lock.h"
#include "storage/storage_class.h"

namespace {

// Excludes the terminator: get_LogicalVolume offers the plug-in 255 characters of a 256-element
// buffer.
constexpr uint32_t kVolumeNameChars = 255;

}  // namespace

VT_TRACE_CLASS("CVTSPStorageOperation", "");

HRESULT CVTSPStorageOperation::FinalConstruct() noexcept {
  // Without memory for the controller the object still exists; its file methods
  // then answer E_OUTOFMEMORY.
  try {
    // The nothrow form turns a failed allocation into a null pointer; exceptions from the
    // constructor or from LocateAndLoad land in the catch below.
    m_pVtcfasvCtrl.reset(new (std::nothrow) VtcfasvCtrl);
    if (m_pVtcfasvCtrl) m_pVtcfasvCtrl->LocateAndLoad();
  } catch (...) {
    // A controller whose loading threw is dropped, so the file methods see either null or one
    // whose LocateAndLoad returned.
    m_pVtcfasvCtrl.reset();
  }
  // Success is reported even without a controller, because the volume methods do not use it and
  // can still work.
  return S_OK;
}

void CVTSPStorageOperation::FinalRelease() noexcept {
  VT_TRACE_AS("FinalRelease()");
  if (m_pVtcfasvCtrl && m_pVtcfasvCtrl->OnOwnJobThread()) {
    // Released from the job's own progress sink: the worker cannot wait for itself.
    // The job is told to stop now; a thread of its own waits for it and unloads the
    // library; the module stays loaded until then.
    VtcfasvCtrl* ctrl = m_pVtcfasvCtrl.release();
    // Called here and not on the new thread, so the job gets the request even if that thread
    // cannot be started.
    ctrl->RequestStop();  // the job's next callback answers "stop"
    // The lock is taken before the thread exists, so the thread's unlock can never come first.
    // Inside the thread the delete precedes the unlock, because the destructor is still running
    // module code.
    vt::com::ModuleLock();
    try {
      std::thread([ctrl] {
        delete ctrl;
        vt::com::ModuleUnlock();
      }).detach();
    } catch (...) {
      // No thread will run to balance the lock, so it is undone here. The controller is not
      // deleted on this path, since that would make the worker wait for itself.
      vt::com::ModuleUnlock();
      VT_TRACE_LINE(": E_WIN32_ERR (the controller is left to the process)");
    }
  }
  // On the ordinary path this destroys the controller; after the hand-off above the pointer is
  // already null and nothing happens.
  m_pVtcfasvCtrl.reset();
  if (m_pServiceProvider != nullptr) {
    m_pServiceProvider->Release();
    m_pServiceProvider = nullptr;
  }
}

// ---- volumes -----------------------------------------------------------------------------

HRESULT CVTSPStorageOperation::DeviceInitialize(ULONG* pObject) noexcept {
  // The first binding stays for the object's lifetime: a second call returns S_FALSE without
  // looking at pObject.
  VT_RETURN_IF(m_pServiceProvider != nullptr, S_FALSE);
  CDeviceContext* context = CDeviceContext::AcquireLive(pObject);
  VT_RETURN_IF(context == nullptr, E_INVALIDARG);
  // The reference from AcquireLive is kept, not added to, and FinalRelease gives it back.
  m_pServiceProvider = context;
  return S_OK;
}

template <class Call>
HRESULT CVTSPStorageOperation::VolumeValue(const char* getter, ULONG* pVal, Call call) noexcept {
  VT_TRACE_AS(getter);
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  *pVal = 0;
  if (m_pServiceProvider == nullptr) {
    VT_TRACE_LINE(": E_BAD_STATUS (not bound to a device)");
    return E_BAD_STATUS;
  }
  // The plug-in writes to a local, so whatever a failing call leaves there never reaches the
  // caller.
  uint32_t value = 0;
  // The plug-in's error code is replaced by S_FALSE and *pVal stays 0. S_FALSE passes SUCCEEDED,
  // so a caller must compare with S_OK to tell a real 0 from a failure.
  VT_RETURN_IF(FAILED(call(*m_pServiceProvider, &value)), S_FALSE);
  *pVal = value;
  return S_OK;
}

HRESULT CVTSPStorageOperation::get_NumOfMaxVolume(ULONG* pVal) noexcept {
  return VolumeValue("get_NumOfMaxVolume", pVal,
                     [](const CDeviceContext& c, uint32_t* v) { return c.STO_GetMaxVolumeNum(v); });
}

HRESULT CVTSPStorageOperation::get_SupportFormat(ULONG* pVal) noexcept {
  return VolumeValue("get_SupportFormat", pVal,
                     [](const CDeviceContext& c, uint32_t* v) { return c.STO_GetSupportFormat(v); });
}

HRESULT CVTSPStorageOperation::get_CardStatus(ULONG* pVal) noexcept {
  return VolumeValue("get_CardStatus", pVal, [](const CDeviceContext& c, uint32_t* v) { return c.STO_GetCardStatus(v); });
}

HRESULT CVTSPStorageOperation::get_LogicalVolume(ULONG VolNo, BSTR* pVal) noexcept {
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  *pVal = nullptr;
  if (m_pServiceProvider == nullptr) {
    VT_TRACE_LINE(": E_BAD_STATUS (not bound to a device)");
    return E_BAD_STATUS;
  }
  VTSP_WCHAR buffer[kVolumeNameChars + 1] = {};
  // The call requires these two outputs, but they are not passed on to the caller.
  uint32_t value1 = 0, value2 = 0;
  VT_RETURN_IF_FAILED_MSG(
      m_pServiceProvider->STO_GetLogicalVolume(uint32_t{VolNo}, buffer, kVolumeNameChars, &value1, &value2),
      ": STO_GetLogicalVolume Error");
  // Index 255 is the last of the 256 elements. SysAllocString copies up to the first null, so this
  // bounds its scan even if the plug-in filled the whole buffer.
  buffer[kVolumeNameChars] = 0;
  *pVal = SysAllocString(reinterpret_cast<const OLECHAR*>(buffer));
  // An empty name still yields a non-null, zero-length BSTR, so null here means that the
  // allocation failed.
  VT_RETURN_IF(*pVal == nullptr, E_OUTOFMEMORY);
  return S_OK;
}

// ---- files ---------------------------------------------------------------------------------

template <class Call>
HRESULT CVTSPStorageOperation::Files(Call call) noexcept {
  if (!m_pVtcfasvCtrl) return E_OUTOFMEMORY;
  // The interface methods are noexcept, so an exception that got past this point would end the
  // process through std::terminate.
  try {
    // The call runs to its return before Files does, which is why the lambdas below may capture
    // their parameters by reference.
    return call(*m_pVtcfasvCtrl);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CVTSPStorageOperation::NtFindFirstFile(ULONG* pHandle, BSTR searchPath, ULONG searchFile) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.FindFirstFile(pHandle, searchPath, searchFile); });
}
HRESULT CVTSPStorageOperation::NtFindNextFile(ULONG handle, BSTR* fileName) noexcept {
  // Cleared before Files, so the caller finds null even when there is no controller and the lambda
  // never runs. The other file methods leave their outputs untouched in that case.
  if (fileName) *fileName = nullptr;
  return Files([&](VtcfasvCtrl& c) { return c.FindNextFile(handle, fileName); });
}
HRESULT CVTSPStorageOperation::NtFindClose(ULONG handle) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.FindClose(handle); });
}
HRESULT CVTSPStorageOperation::NtCreateFile(ULONG* pHandle, BSTR fileName, ULONG desiredAccess, ULONG shareMode,
                                            ULONG creationDisposition, ULONG flagsAndAttributes) noexcept {
  return Files([&](VtcfasvCtrl& c) {
    return c.CreateFile(pHandle, fileName, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
  });
}
HRESULT CVTSPStorageOperation::NtReadFile(ULONG fileHandle, VARIANT* pBuffer, ULONG bytesToRead,
                                          ULONG* pReadLength) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.ReadFile(fileHandle, pBuffer, bytesToRead, pReadLength); });
}
HRESULT CVTSPStorageOperation::NtWriteFile(ULONG fileHandle, VARIANT* pBuffer, ULONG bytesToWrite,
                                           ULONG* pWriteLength) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.WriteFile(fileHandle, pBuffer, bytesToWrite, pWriteLength); });
}
HRESULT CVTSPStorageOperation::NtSetFilePointer(ULONG fileHandle, LONGLONG distanceToMove, ULONG moveMethod) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.SetFilePointer(fileHandle, distanceToMove, moveMethod); });
}
HRESULT CVTSPStorageOperation::NtCloseHandle(ULONG handle) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.CloseHandle(handle); });
}
HRESULT CVTSPStorageOperation::NtDeleteFile(BSTR fileName) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.DeleteFile(fileName); });
}
// Common path of the four transfer methods, which differ only in the kind they pass.
HRESULT CVTSPStorageOperation::Transfer(DWORD kind, BSTR existingFileName, BSTR newFileName, ULONG failIfExists,
                                        IVTSPFileProgressNotification* progress) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.Transfer(kind, existingFileName, newFileName, failIfExists, progress); });
}
HRESULT CVTSPStorageOperation::NtMoveFile(BSTR existingFileName, BSTR newFileName, ULONG failIfExists,
                                          IVTSPFileProgressNotification* progress) noexcept {
  return Transfer(CopyThread::KIND_MOVE, existingFileName, newFileName, failIfExists, progress);
}
HRESULT CVTSPStorageOperation::NtCopyFile(BSTR existingFileName, BSTR newFileName, ULONG failIfExists,
                                          IVTSPFileProgressNotification* progress) noexcept {
  return Transfer(CopyThread::KIND_COPY, existingFileName, newFileName, failIfExists, progress);
}
// Download and upload keep the same argument order, source first and then target; only the kind
// tells the controller the direction.
HRESULT CVTSPStorageOperation::NtDownloadFile(BSTR existingFileName, BSTR newFileName, ULONG failIfExists,
                                              IVTSPFileProgressNotification* progress) noexcept {
  return Transfer(CopyThread::KIND_DOWNLOAD, existingFileName, newFileName, failIfExists, progress);
}
HRESULT CVTSPStorageOperation::NtUploadFile(BSTR existingFileName, BSTR newFileName, ULONG failIfExists,
                                            IVTSPFileProgressNotification* progress) noexcept {
  return Transfer(CopyThread::KIND_UPLOAD, existingFileName, newFileName, failIfExists, progress);
}
HRESULT CVTSPStorageOperation::NtGetFileStatus(BSTR fileName, DATE* pCreationTime, DATE* pLastWriteTime,
                                               DATE* pLastAccessTime, ULONGLONG* pFileSize,
                                               ULONGLONG* pFileSizeOnDisk, ULONG* pFileAttributes) noexcept {
  return Files([&](VtcfasvCtrl& c) {
    return c.GetFileStatus(fileName, pCreationTime, pLastWriteTime, pLastAccessTime, pFileSize, pFileSizeOnDisk,
                           pFileAttributes);
  });
}
HRESULT CVTSPStorageOperation::NtSetFileStatus(BSTR fileName, DATE creationTime, DATE lastWriteTime,
                                               DATE lastAccessTime, ULONG fileAttribute) noexcept {
  return Files([&](VtcfasvCtrl& c) {
    return c.SetFileStatus(fileName, creationTime, lastWriteTime, lastAccessTime, fileAttribute);
  });
}
// There is no output parameter, so the HRESULT alone carries the answer.
HRESULT CVTSPStorageOperation::NtFileExists(BSTR filePath) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.FileExists(filePath); });
}
HRESULT CVTSPStorageOperation::NtGetDiskFreeSpace(BSTR folderPath, ULONGLONG* pAvailable, ULONGLONG* pTotal,
                                                  ULONGLONG* pFree) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.GetDiskFreeSpace(folderPath, pAvailable, pTotal, pFree); });
}

namespace vt::storage {
// Callers need only the small header that declares this function, not the class definition and
// what it includes.
HRESULT CreateStorageOperation(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  return com::create_instance<CVTSPStorageOperation>(outer, riid, ppv);
}
}  // namespace vt::storage
