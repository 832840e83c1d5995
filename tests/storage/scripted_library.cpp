// A file-access library for failure tests: every FA_ export but FA_DeleteFile and
// four Dss exports (at the end), each answering the result the test set for it
// (VtcfTest_SetResult), 0 at first.
// Each transfer makes VtcfTest_SetProgressCalls progress calls (1 at first).
// Out-values are filled with a marker so that a test sees whether the caller
// passes them on after a failure.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "storage/include/vtcfasv.h"

#if defined(__GNUC__)
#  pragma GCC diagnostic ignored "-Wunused-parameter"
#endif

namespace {
std::mutex g_mutex;
std::map<std::string, VTCF_RESULT> g_results;
std::map<std::string, int> g_calls;
std::atomic<unsigned> g_progressCalls{1};

VTCF_RESULT Answer(const char* name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_calls[name];
  auto it = g_results.find(name);
  return it == g_results.end() ? VTCF_S_OK : it->second;
}
constexpr uint32_t kMarker = 0x5A5A5A5A;
}  // namespace

VTCF_EXPORT void VtcfTest_SetResult(const char* name, VTCF_RESULT result) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_results[name] = result;
}
// How many progress calls each transfer makes (the last with everything transferred).
VTCF_EXPORT void VtcfTest_SetProgressCalls(unsigned count) { g_progressCalls = count; }
VTCF_EXPORT int VtcfTest_Calls(const char* name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_calls[name];
}

VTCF_EXPORT VTCF_RESULT FA_FindFirstFile(uint32_t* handle, const VTCF_WCHAR* searchPath, uint32_t searchFile) {
  *handle = kMarker;
  return Answer("FA_FindFirstFile");
}
VTCF_EXPORT VTCF_RESULT FA_FindNextFile(uint32_t handle, uint32_t length, VTCF_WCHAR* buffer) {
  buffer[0] = u'x';
  buffer[1] = 0;
  return Answer("FA_FindNextFile");
}
VTCF_EXPORT VTCF_RESULT FA_FindClose(uint32_t handle) { return Answer("FA_FindClose"); }
VTCF_EXPORT VTCF_RESULT FA_CreateFile(uint32_t* handle, const VTCF_WCHAR* fileName, uint32_t desiredAccess,
                                      uint32_t shareMode, uint32_t creationDisposition, uint32_t flagsAndAttributes) {
  *handle = kMarker;
  return Answer("FA_CreateFile");
}
// Claims to have read more than it was asked for.
VTCF_EXPORT VTCF_RESULT FA_ReadFile(uint32_t handle, uint8_t* buffer, uint32_t bytesToRead, uint32_t* bytesRead) {
  std::memset(buffer, 0x5A, bytesToRead);
  *bytesRead = bytesToRead + 1000;
  return Answer("FA_ReadFile");
}
VTCF_EXPORT VTCF_RESULT FA_WriteFile(uint32_t handle, const uint8_t* bytes, uint32_t count, uint32_t* written) {
  *written = kMarker;
  return Answer("FA_WriteFile");
}
VTCF_EXPORT VTCF_RESULT FA_SetFilePointer(uint32_t handle, uint32_t distanceLow, int32_t* distanceHigh,
                                          uint32_t moveMethod) {
  return Answer("FA_SetFilePointer");
}
VTCF_EXPORT VTCF_RESULT FA_CloseHandle(uint32_t handle) { return Answer("FA_CloseHandle"); }
#define VT_TRANSFER(name)                                                                                   \
  VTCF_EXPORT VTCF_RESULT name(const VTCF_WCHAR* existingFileName, const VTCF_WCHAR* newFileName,          \
                               uint32_t failIfExists, VTCF_FILE_PROGRESS progress, uint32_t context) {     \
    const unsigned n = g_progressCalls;                                                                     \
    for (unsigned i = 1; progress && i <= n; ++i)                                                           \
      if (progress(n, i, context) != VTCF_PROGRESS_CONTINUE) return VTCF_E_CANCELLED;                      \
    return Answer(#name);                                                                                   \
  }
VT_TRANSFER(FA_MoveFile)
VT_TRANSFER(FA_CopyFile)
VT_TRANSFER(FA_DownloadFile)
VT_TRANSFER(FA_UploadFile)
#undef VT_TRANSFER
VTCF_EXPORT VTCF_RESULT FA_GetFileStatus(const VTCF_WCHAR* fileName, VTCF_FILE_STATUS* status) {
  std::memset(status, 0x5A, sizeof *status);
  status->creationTime = {2025, 1, 0, 2, 3, 4, 5, 0};
  status->lastWriteTime = status->creationTime;
  status->lastAccessTime = status->creationTime;
  return Answer("FA_GetFileStatus");
}
VTCF_EXPORT VTCF_RESULT FA_SetFileStatus(const VTCF_WCHAR* fileName, const VTCF_FILE_STATUS* status) {
  return Answer("FA_SetFileStatus");
}
VTCF_EXPORT VTCF_RESULT FA_FileExists(const VTCF_WCHAR* path) { return Answer("FA_FileExists"); }
VTCF_EXPORT VTCF_RESULT FA_GetDiskFreeSpace(const VTCF_WCHAR* folderPath, uint64_t* available, uint64_t* total,
                                            uint64_t* free) {
  *available = *total = *free = kMarker;
  return Answer("FA_GetDiskFreeSpace");
}

// Dss exports that misbehave as a faulty library could: an impossible date, more
// list entries than asked for, option item fields without their NUL.
VTCF_EXPORT VTCF_RESULT DssGetRecStartDateTime(uint32_t handle, VTCF_DSS_DATETIME* dateTime) {
  *dateTime = {2025, 13, 40, 25, 61, 61};
  return Answer("DssGetRecStartDateTime");
}
VTCF_EXPORT VTCF_RESULT DssGetIndexMarks(uint32_t handle, uint32_t* marks, uint32_t* count, uint32_t max) {
  for (uint32_t i = 0; i < max; ++i) marks[i] = 1000 + i;
  *count = max + 5;
  return Answer("DssGetIndexMarks");
}
VTCF_EXPORT VTCF_RESULT DssGetOptionItems(uint32_t handle, VTCF_OPTION_ITEM* items, uint32_t* count, uint32_t max) {
  for (uint32_t i = 0; i < max; ++i) {
    std::memset(items[i].name, 'N', sizeof items[i].name);
    std::memset(items[i].id, 'I', sizeof items[i].id);
  }
  *count = max + 5;
  return Answer("DssGetOptionItems");
}
VTCF_EXPORT VTCF_RESULT DssSetAuthorID(uint32_t handle, const char* text) { return Answer("DssSetAuthorID"); }
