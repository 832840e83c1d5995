/*
 * Loads the library from a path, looks up its exports and forwards calls to them with the
 * platform's types turned into the library's. Load() fills m_entries in the order of kExportTable,
 * and a Slot value is the index into both. The FA_ and NtFD_ members only convert strings and
 * callbacks, then go through Call with their slot. The entries mean something only between Load()
 * and Unload(), so no call may be in progress when the module is released.
 */
#include "storage/vtcfasv_dll_loader.h"

#include "foundation/trace_return.h"

using vt::storage::Proc;
using vt::storage::Slot;

namespace {

// Wide() merely reinterprets the pointer, so the two character types must have the same width.
static_assert(sizeof(WCHAR) == sizeof(VTCF_WCHAR));
const VTCF_WCHAR* Wide(LPCWSTR text) { return reinterpret_cast<const VTCF_WCHAR*>(text); }

// The component's callbacks and the library's callback types differ only in the
// spelling of their integer types (DWORD, ULONGLONG against uint32_t, uint64_t):
// the same widths and the same calling convention.
static_assert(sizeof(DWORD) == sizeof(uint32_t) && sizeof(ULONGLONG) == sizeof(uint64_t));
// Goes through Proc, the generic function pointer type, to change the signature. A null callback
// stays null, which a transfer without progress relies on.
VTCF_FILE_PROGRESS LibraryCallback(FileProgressCallback callback) {
  return reinterpret_cast<VTCF_FILE_PROGRESS>(reinterpret_cast<Proc>(callback));
}
VTCF_CONVERT_PROGRESS LibraryCallback(ConvertProgressCallback callback) {
  return reinterpret_cast<VTCF_CONVERT_PROGRESS>(reinterpret_cast<Proc>(callback));
}

}  // namespace

VT_TRACE_CLASS("VtcfasvDllLoader", "");

// Throws when nothing could be loaded, a null path included. The destructor does not run then, but
// a failed Load() has left no module to free.
VtcfasvDllLoader::VtcfasvDllLoader(LPCWSTR path) {
  VT_TRACE_AS("VtcfasvDllLoader(LPCTSTR lpFilePath)");
  if (!Load(path)) throw VT_FAIL(E_LOADLIB_FAIL);
}

VtcfasvDllLoader::~VtcfasvDllLoader() { Unload(); }

// With a module already loaded this returns true without looking at path; to switch to another
// file, call Unload() first.
bool VtcfasvDllLoader::Load(LPCWSTR path) {
  if (m_module != nullptr) return true;
  if (path == nullptr) return false;
  HMODULE module = LoadLibraryW(path);
  if (module == nullptr) return false;
  m_module = module;
  // An export the library lacks gives a null entry and does not fail the load, so true means the
  // module is loaded, not that each function is there.
  for (std::size_t i = 0; i < vt::storage::kSlotCount; ++i)
    m_entries[i] = reinterpret_cast<Proc>(GetProcAddress(m_module, vt::storage::kExportTable[i].exportName));
  return true;
}

// May be called repeatedly, as the destructor may do after an explicit call: without a module
// there is nothing to free. The entries are cleared because they would point into unmapped code.
void VtcfasvDllLoader::Unload() {
  if (m_module != nullptr) FreeLibrary(m_module);
  m_module = nullptr;
  for (Proc& entry : m_entries) entry = nullptr;
}

// Counts the exports that were found, each comparison adding 0 or 1; it is 0 before Load() and
// after Unload().
std::size_t VtcfasvDllLoader::BoundCount() const {
  std::size_t n = 0;
  for (Proc entry : m_entries) n += entry != nullptr;
  return n;
}

// The slot's number picks the table row, so Slot and kExportTable must be kept in the same order
// or the trace names the wrong member.
HRESULT VtcfasvDllLoader::Unsupported(Slot slot) {
  TraceInfo("VtcfasvDllLoader::%s : E_UNSUPPORTED_FUNCTION", vt::storage::kExportTable[static_cast<std::size_t>(slot)].member);
  return E_UNSUPPORTED_FUNCTION;
}

// The four transfers share one signature and differ only in the slot, which is fixed at compile
// time.
template <Slot S>
HRESULT VtcfasvDllLoader::Transfer(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD failIfExists,
                                   FileProgressCallback progress, DWORD context) {
  return Call<S>(Wide(existingFileName), Wide(newFileName), uint32_t{failIfExists}, LibraryCallback(progress),
                 uint32_t{context});
}

HRESULT VtcfasvDllLoader::FA_MoveFile(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD failIfExists,
                                      FileProgressCallback progress, DWORD context) {
  return Transfer<Slot::FA_MoveFile>(existingFileName, newFileName, failIfExists, progress, context);
}
HRESULT VtcfasvDllLoader::FA_CopyFile(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD failIfExists,
                                      FileProgressCallback progress, DWORD context) {
  return Transfer<Slot::FA_CopyFile>(existingFileName, newFileName, failIfExists, progress, context);
}
HRESULT VtcfasvDllLoader::FA_DownloadFile(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD failIfExists,
                                          FileProgressCallback progress, DWORD context) {
  return Transfer<Slot::FA_DownloadFile>(existingFileName, newFileName, failIfExists, progress, context);
}
HRESULT VtcfasvDllLoader::FA_UploadFile(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD failIfExists,
                                        FileProgressCallback progress, DWORD context) {
  return Transfer<Slot::FA_UploadFile>(existingFileName, newFileName, failIfExists, progress, context);
}

// The context is a pointer here, whereas the file transfers carry a 32-bit value, so conversions
// cannot go through Transfer().
HRESULT VtcfasvDllLoader::NtFD_ConvertFile(DWORD handle, LPCWSTR newFileName, DWORD newAudioFormat,
                                           DWORD failIfExists, ConvertProgressCallback progress, void* context) {
  return Call<Slot::NtFD_ConvertFile>(uint32_t{handle}, Wide(newFileName), uint32_t{newAudioFormat},
                                      uint32_t{failIfExists}, LibraryCallback(progress), context);
}

HRESULT VtcfasvDllLoader::NtFD_ConvertAndSeparateVerbal(DWORD handle, LPCWSTR dictationFileName,
                                                        LPCWSTR verbalCommentFileName, DWORD newAudioFormat,
                                                        DWORD failIfExists, ConvertProgressCallback progress,
                                                        void* context) {
  return Call<Slot::NtFD_ConvertAndSeparateVerbal>(uint32_t{handle}, Wide(dictationFileName),
                                                   Wide(verbalCommentFileName), uint32_t{newAudioFormat},
                                                   uint32_t{failIfExists}, LibraryCallback(progress), context);
}
