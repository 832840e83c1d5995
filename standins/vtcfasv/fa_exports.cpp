// The FA_ exports of the file-access library: files on a recorder's volumes and on
// the PC (see VOLUMES.md).
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "standins/vtcfasv/handles.h"
#include "standins/vtcfasv/os_file.h"
#include "standins/vtcfasv/paths.h"
#include "storage/include/vtcfasv.h"

namespace fs = std::filesystem;
using vtcf::CheckedPath;
using vtcf::CheckPath;

namespace {

struct FindState {
  std::mutex mutex;
  std::vector<std::u16string> names;
  size_t next = 0;
};

struct FileState {
  std::mutex mutex;  // one call at a time on one handle
  fs::path path;     // whose medium every write asks again
  vtcf::OsFile file;
};

vtcf::HandleTable<FindState>& Finds() {
  // A value, not a leaked pointer: unloading the library frees the table and what
  // its open handles hold.
  static vtcf::HandleTable<FindState> table(vtcf::HandleKind::Find);
  return table;
}
vtcf::HandleTable<FileState>& Files() {
  // A value, not a leaked pointer: unloading the library frees the table and what
  // its open handles hold.
  static vtcf::HandleTable<FileState> table(vtcf::HandleKind::File);
  return table;
}

// The size of a transfer's steps: progress comes once per step.
constexpr uint32_t kTransferStep = 1u << 20;

bool IsTemporaryName(const std::u16string& name) { return name.rfind(u".vtcf-", 0) == 0; }

enum class TransferKind { Copy, Move };

VTCF_RESULT Transfer(const VTCF_WCHAR* existingFileName, const VTCF_WCHAR* newFileName, uint32_t failIfExists,
                     VTCF_FILE_PROGRESS progress, uint32_t context, TransferKind kind) {
  const CheckedPath source = CheckPath(existingFileName, VTCF_PATH_CHARS);
  if (source.result != VTCF_S_OK) return source.result;
  const CheckedPath target = CheckPath(newFileName, VTCF_PATH_CHARS);
  if (target.result != VTCF_S_OK) return target.result;

  std::error_code ec;
  const fs::file_status sourceStatus = fs::status(source.path, ec);
  if (!fs::exists(sourceStatus)) return VTCF_E_FILE_NOT_FOUND;
  if (!fs::is_regular_file(sourceStatus)) return VTCF_E_ACCESS_DENIED;
  const fs::path folder = target.path.parent_path();
  if (!fs::is_directory(folder, ec)) return VTCF_E_PATH_NOT_FOUND;
  const fs::file_status targetStatus = fs::status(target.path, ec);
  if (fs::exists(targetStatus)) {
    if (fs::equivalent(source.path, target.path, ec)) return VTCF_E_INVALIDARG;  // the same file
    if (!fs::is_regular_file(targetStatus)) return VTCF_E_ACCESS_DENIED;
    if (failIfExists) return VTCF_E_FILE_EXISTS;
  } else if (source.path == target.path) {
    return VTCF_E_INVALIDARG;
  }

  // Whether the media still take the transfer: the target's needs room, and a
  // move deletes its source. Asked before the first step and after every step.
  auto media = [&]() -> VTCF_RESULT {
    if (vtcf::OnOfflineMedium(source.path)) return VTCF_E_NOT_READY;
    if (VTCF_RESULT w = vtcf::CheckWrite(target.path, true); w != VTCF_S_OK) return w;
    return kind == TransferKind::Move ? vtcf::CheckWrite(source.path, false) : VTCF_S_OK;
  };
  VTCF_RESULT r = media();
  if (r != VTCF_S_OK) return r;

  vtcf::OsFile in;
  if ((r = in.Open(source.path, VTCF_GENERIC_READ, VTCF_OPEN_EXISTING)) != VTCF_S_OK) return r;
  uint64_t total = 0;
  if ((r = in.Size(&total)) != VTCF_S_OK) return r;

  // The bytes go to a temporary file beside the target, which becomes the target
  // only when it is complete and on the disk: a failed or cancelled transfer
  // leaves the target as it was.
  vtcf::OsFile out;
  fs::path temporary;
  if ((r = out.CreateTemporary(folder, target.path, &temporary)) != VTCF_S_OK) return r;
  auto discard = [&](VTCF_RESULT result) {
    out.Close();
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return result;
  };

  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kTransferStep]);
  if (!buffer) return discard(VTCF_E_OUTOFMEMORY);
  uint64_t done = 0;
  for (;;) {
    uint32_t read = 0, written = 0;
    if ((r = in.Read(buffer.get(), kTransferStep, &read)) != VTCF_S_OK) return discard(r);
    if (read == 0) break;
    if ((r = out.Write(buffer.get(), read, &written)) != VTCF_S_OK) return discard(r);
    done += read;
    // A card taken out, write-protected or full in the middle: the transfer ends,
    // and nothing of it stays.
    if ((r = media()) != VTCF_S_OK) return discard(r);
    // The call with everything transferred comes only once the target is in place.
    if (progress != nullptr && done < total && progress(total, done, context) != VTCF_PROGRESS_CONTINUE)
      return discard(VTCF_E_CANCELLED);
  }
  out.CopyTimesFrom(in);
  uint64_t size = 0;
  if ((r = out.Flush()) != VTCF_S_OK) return discard(r);
  if ((r = out.Size(&size)) != VTCF_S_OK) return discard(r);
  if (size != done || done != total) return discard(VTCF_E_IO);  // the source changed meanwhile, or the disk lied
  out.Close();
  in.Close();
  if ((r = media()) != VTCF_S_OK) return discard(r);
  if ((r = vtcf::RenameFile(temporary, target.path, failIfExists == 0)) != VTCF_S_OK) return discard(r);
  if (kind == TransferKind::Move && !fs::remove(source.path, ec)) return vtcf::FromError(ec);
  if (progress != nullptr) progress(total, total, context);
  return VTCF_S_OK;
}

}  // namespace

VTCF_EXPORT VTCF_RESULT VTCF_CALL FA_FindFirstFile(uint32_t* handle, const VTCF_WCHAR* searchPath, uint32_t searchFile) {
  if (handle == nullptr) return VTCF_E_INVALIDARG;
  *handle = 0;
  if (searchFile > VTCF_FIND_FOLDERS) return VTCF_E_INVALIDARG;
  const CheckedPath search = CheckPath(searchPath, VTCF_SHORT_PATH_CHARS, true);
  if (search.result != VTCF_S_OK) return search.result;
  const fs::path folder = search.path.parent_path();
  std::u16string pattern = vtcf::FileNameUtf16(search.path);
  if (pattern.empty()) pattern = u"*";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return VTCF_E_PATH_NOT_FOUND;
  auto state = std::make_shared<FindState>();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::u16string name = vtcf::FileNameUtf16(it->path());
    if (IsTemporaryName(name) || !vtcf::WildcardMatch(pattern, name)) continue;
    std::error_code typeError;
    const fs::file_status st = it->symlink_status(typeError);
    if (typeError || fs::is_symlink(st)) continue;  // links are never followed
    const bool folderEntry = fs::is_directory(st);
    if ((searchFile == VTCF_FIND_FILES && folderEntry) || (searchFile == VTCF_FIND_FOLDERS && !folderEntry)) continue;
    state->names.push_back(name);
  }
  if (ec) return vtcf::FromError(ec);
  std::sort(state->names.begin(), state->names.end());
  *handle = Finds().Add(std::move(state));
  return *handle != 0 ? VTCF_S_OK : VTCF_E_OUTOFMEMORY;
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL FA_FindNextFile(uint32_t handle, uint32_t length, VTCF_WCHAR* buffer) {
  std::shared_ptr<FindState> state = Finds().Find(handle);
  if (!state) return VTCF_E_INVALID_HANDLE;
  if (buffer == nullptr || length == 0) return VTCF_E_INVALIDARG;
  buffer[0] = 0;
  std::lock_guard<std::mutex> lock(state->mutex);
  if (state->next >= state->names.size()) return VTCF_E_NO_MORE_FILES;
  const std::u16string& name = state->names[state->next];
  if (name.size() >= length) return VTCF_E_INSUFFICIENT_BUFFER;
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  ++state->next;
  return VTCF_S_OK;
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL FA_FindClose(uint32_t handle) {
  return Finds().Remove(handle) ? VTCF_S_OK : VTCF_E_INVALID_HANDLE;
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL FA_CreateFile(uint32_t* handle, const VTCF_WCHAR* fileName, uint32_t desiredAccess,
                                                uint32_t /*shareMode*/, uint32_t creationDisposition,
                                                uint32_t /*flagsAndAttributes*/) {
  if (handle == nullptr) return VTCF_E_INVALIDARG;
  *handle = 0;
  const CheckedPath path = CheckPath(fileName, VTCF_PATH_CHARS);
  if (path.result != VTCF_S_OK) return path.result;
  if ((desiredAccess & VTCF_GENERIC_WRITE) != 0) {
    // A write-protected medium opens nothing for writing. A full one makes no new
    // file, and cuts none to nothing either: no write could fill it again.
    std::error_code ec;
    const bool exists = fs::exists(fs::symlink_status(path.path, ec));
    const bool needsRoom =
        exists ? creationDisposition == VTCF_CREATE_ALWAYS || creationDisposition == VTCF_TRUNCATE_EXISTING
               : creationDisposition != VTCF_OPEN_EXISTING && creationDisposition != VTCF_TRUNCATE_EXISTING;
    if (VTCF_RESULT r = vtcf::CheckWrite(path.path, needsRoom); r != VTCF_S_OK) return r;
  }
  auto state = std::make_shared<FileState>();
  state->path = path.path;
  if (VTCF_RESULT r = state->file.Open(path.path, desiredAccess, creationDisposition); r != VTCF_S_OK) return r;
  *handle = Files().Add(std::move(state));
  return *handle != 0 ? VTCF_S_OK : VTCF_E_OUTOFMEMORY;
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL FA_ReadFile(uint32_t handle, uint8_t* buffer, uint32_t bytesToRead,
                                              uint32_t* bytesRead) {
  if (bytesRead == nullptr) return VTCF_E_INVALIDARG;
  *bytesRead = 0;
  std::shared_ptr<FileState> state = Files().Find(handle);
  if (!state) return VTCF_E_INVALID_HANDLE;
  if (buffer == nullptr && bytesToRead != 0) return VTCF_E_INVALIDARG;
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->file.Read(buffer, bytesToRead, bytesRead);
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL FA_WriteFile(uint32_t handle, const uint8_t* bytes, uint32_t count,
                                               uint32_t* written) {
  if (written == nullptr) return VTCF_E_INVALIDARG;
  *written = 0;
  std::shared_ptr<FileState> state = Files().Find(handle);
  if (!state) return VTCF_E_INVALID_HANDLE;
  if (bytes == nullptr && count != 0) return VTCF_E_INVALIDARG;
  std::lock_guard<std::mutex> lock(state->mutex);
  // The medium may have been protected or filled since the file was opened: on a
  // full one only bytes within the file's size are written, and nothing of a
  // write that would grow it.
  bool grows = false;
  if (vtcf::MediumOf(state->path) == vtcf::Medium::Full) {
    uint64_t at = 0, size = 0;
    if (VTCF_RESULT r = state->file.Seek(0, VTCF_FILE_CURRENT, &at); r != VTCF_S_OK) return r;
    if (VTCF_RESULT r = state->file.Size(&size); r != VTCF_S_OK) return r;
    grows = at + count > size;
  }
  if (VTCF_RESULT r = vtcf::CheckWrite(state->path, grows); r != VTCF_S_OK) return r;
  return state->file.Write(bytes, count, written);
}

// Success is 0 whatever the new position: a position at or beyond 2 GB (or 4 GB)
// is never mistaken for a failure. The new position's high 32 bits go back
// through distanceHigh, as SetFilePointer does it.
VTCF_EXPORT VTCF_RESULT VTCF_CALL FA_SetFilePointer(uint32_t handle, uint32_t distanceLow, int32_t* distanceHigh,
                                                    uint32_t moveMethod) {
  std::shared_ptr<FileState> state = Files().Find(handle);
  if (!state) return VTCF_E_INVALID_HANDLE;
  const int64_t distance =
      distanceHigh != nullptr
          ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) | distanceLow)
          : static_cast<int64_t>(static_cast<int32_t>(distanceLow));
  std::lock_guard<std::mutex> lock(state->mutex);
  uint64_t position = 0;
  if (VTCF_RESULT r = state->file.Seek(distance, moveMethod, &position); r != VTCF_S_OK) return r;
  if (distanceHigh != nullptr) *distanceHigh = static_cast<int32_t>(static_cast<uint32_t>(position >> 32));
  return VTCF_S_OK;
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL FA_CloseHandle(uint32_t handle) {
  return Files().Remove(handle) ? VTCF_S_OK : VTCF_E_INVALID_HANDLE;
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL FA_DeleteFile(const VTCF_WCHAR* fileName) {
  const CheckedPath path = CheckPath(fileName, VTCF_PATH_CHARS);
  if (path.result != VTCF_S_OK) return path.result;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path.path, ec);
  if (!fs::exists(st)) return VTCF_E_FILE_NOT_FOUND;
  if (!fs::is_regular_file(st)) return VTCF_E_ACCESS_DENIED;
  if (VTCF_RESULT r = vtcf::CheckWrite(path.path, false); r != VTCF_S_OK) return r;  // a full medium deletes
  return fs::remove(path.path, ec) ? VTCF_S_OK : vtcf::FromError(ec);
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL FA_MoveFile(const VTCF_WCHAR* existingFileName, const VTCF_WCHAR* newFileName,
                                              uint32_t failIfExists, VTCF_FILE_PROGRESS progress, uint32_t context) {
  return Transfer(existingFileName, newFileName, failIfExists, progress, context, TransferKind::Move);
}
VTCF_EXPORT VTCF_RESULT VTCF_CALL FA_CopyFile(const VTCF_WCHAR* existingFileName, const VTCF_WCHAR* newFileName,
                                              uint32_t failIfExists, VTCF_FILE_PROGRESS progress, uint32_t context) {
  return Transfer(existingFileName, newFileName, failIfExists, progress, context, TransferKind::Copy);
}
VTCF_EXPORT VTCF_RESULT VTCF_CALL FA_DownloadFile(const VTCF_WCHAR* existingFileName, const VTCF_WCHAR* newFileName,
                                                  uint32_t failIfExists, VTCF_FILE_PROGRESS progress,
                                                  uint32_t context) {
  return Transfer(existingFileName, newFileName, failIfExists, progress, context, TransferKind::Copy);
}
VTCF_EXPORT VTCF_RESULT VTCF_CALL FA_UploadFile(const VTCF_WCHAR* existingFileName, const VTCF_WCHAR* newFileName,
                                                uint32_t failIfExists, VTCF_FILE_PROGRESS progress, uint32_t context) {
  return Transfer(existingFileName, newFileName, failIfExists, progress, context, TransferKind::Copy);
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL FA_GetFileStatus(const VTCF_WCHAR* fileName, VTCF_FILE_STATUS* status) {
  if (status == nullptr) return VTCF_E_INVALIDARG;
  *status = {};
  const CheckedPath path = CheckPath(fileName, VTCF_PATH_CHARS);
  if (path.result != VTCF_S_OK) return path.result;
  return vtcf::GetStatus(path.path, status);
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL FA_SetFileStatus(const VTCF_WCHAR* fileName, const VTCF_FILE_STATUS* status) {
  if (status == nullptr) return VTCF_E_INVALIDARG;
  const CheckedPath path = CheckPath(fileName, VTCF_PATH_CHARS);
  if (path.result != VTCF_S_OK) return path.result;
  if (VTCF_RESULT r = vtcf::CheckWrite(path.path, false); r != VTCF_S_OK) return r;
  return vtcf::SetStatus(path.path, *status);
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL FA_FileExists(const VTCF_WCHAR* path) {
  const CheckedPath checked = CheckPath(path, VTCF_PATH_CHARS);
  if (checked.result != VTCF_S_OK) return checked.result;
  std::error_code ec;
  return fs::exists(fs::symlink_status(checked.path, ec)) ? VTCF_S_OK : VTCF_E_FILE_NOT_FOUND;
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL FA_GetDiskFreeSpace(const VTCF_WCHAR* folderPath, uint64_t* available,
                                                      uint64_t* total, uint64_t* free) {
  if (available == nullptr || total == nullptr || free == nullptr) return VTCF_E_INVALIDARG;
  *available = *total = *free = 0;
  const CheckedPath path = CheckPath(folderPath, VTCF_PATH_CHARS);
  if (path.result != VTCF_S_OK) return path.result;
  std::error_code ec;
  if (!fs::is_directory(path.path, ec)) return VTCF_E_PATH_NOT_FOUND;
  const fs::space_info space = fs::space(path.path, ec);
  if (ec) return vtcf::FromError(ec);
  // A full medium (the virtual recorder's card made full) has no room left,
  // whatever its folder's disk has.
  const bool full = vtcf::MediumOf(path.path) == vtcf::Medium::Full;
  *available = full ? 0 : space.available;
  *total = space.capacity;
  *free = full ? 0 : space.free;
  return VTCF_S_OK;
}
