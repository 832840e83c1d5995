// Private helpers shared by the kernel*.cpp files of the Linux platform layer:
// the handle table, path and error conversions, time conversions.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <memory>
#include <string>

#include "platform/linux/kernel.h"
#include "platform/vtplat.h"

// Win32 error codes that the kernel functions report but kernel.h does not name.
#ifndef ERROR_TOO_MANY_OPEN_FILES
#  define ERROR_TOO_MANY_OPEN_FILES 4L
#endif
#ifndef ERROR_NOT_SAME_DEVICE
#  define ERROR_NOT_SAME_DEVICE 17L
#endif
#ifndef ERROR_GEN_FAILURE
#  define ERROR_GEN_FAILURE 31L
#endif
#ifndef ERROR_SHARING_VIOLATION
#  define ERROR_SHARING_VIOLATION 32L
#endif
#ifndef ERROR_NOT_SUPPORTED
#  define ERROR_NOT_SUPPORTED 50L
#endif
#ifndef ERROR_DISK_FULL
#  define ERROR_DISK_FULL 112L
#endif
#ifndef ERROR_NEGATIVE_SEEK
#  define ERROR_NEGATIVE_SEEK 131L
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#  define ERROR_FILENAME_EXCED_RANGE 206L
#endif
#ifndef ERROR_DIRECTORY
#  define ERROR_DIRECTORY 267L
#endif
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#  define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif

namespace vtkernel {

// ---- handle table -----------------------------------------------------------------
// Every kernel handle (thread, event, file, find) names one entry of a process-wide
// table. Handle values are never reused, so a stale handle is refused instead of
// reaching another object; objects are shared so that a wait or a read in progress
// keeps its object alive while another thread closes the handle.
enum class ObjectKind { Thread, Event, File, Find };

class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : m_kind(kind) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  ObjectKind Kind() const { return m_kind; }

 private:
  const ObjectKind m_kind;
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// Null (and ERROR_INVALID_HANDLE) when the handle is unknown.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
// Removes the entry; returns the object so that it is destroyed outside the table lock.
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleOf(HANDLE handle, ObjectKind kind) {
  std::shared_ptr<KernelObject> object = LookupHandle(handle);
  if (!object || object->Kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

// ---- text and paths ---------------------------------------------------------------
size_t WideLength(LPCWSTR text);
// UTF-16 path to the native form: UTF-8 with every "\" turned into "/".
std::string NativePath(LPCWSTR path);
// Copies text and its terminator into a caller buffer of `size` characters with the
// Win32 convention: the length without terminator when it fits, else the size needed
// including the terminator (and nothing copied).
DWORD CopyOutWithRequiredSize(const VtString& text, LPWSTR buffer, DWORD size);

// ---- errors -----------------------------------------------------------------------
DWORD Win32ErrorFromErrno(int error);
// Sets the last error for a failed path operation: ENOENT becomes ERROR_FILE_NOT_FOUND
// when the parent folder exists and ERROR_PATH_NOT_FOUND when it does not.
void SetLastErrorForPath(int error, const std::string& path);

// ---- time -------------------------------------------------------------------------
// FILETIME counts 100 ns intervals since 1601-01-01 UTC.
ULONGLONG FileTimeFromTimespec(const struct timespec& ts);
FILETIME SplitFileTime(ULONGLONG value);

// ---- file attributes --------------------------------------------------------------
// Windows attribute bits for a file of the given name and status.
DWORD AttributesFromStat(const struct stat& st, const std::string& name);

}  // namespace vtkernel
