// VtcfasvDllLoader: the loaded file-access library (vtcfasv) and its entry points.
//
// Load binds every export of the table in storage/include/vtcfasv.h by name, in
// the table's order; an export the library lacks stays null. Each export is
// called through Call<Slot>, with the export's own arguments; a call while the
// library is not loaded or lacks the export writes
// "VtcfasvDllLoader::<member> : E_UNSUPPORTED_FUNCTION" and answers
// E_UNSUPPORTED_FUNCTION. The transfers and conversions a background job makes
// are also reachable through VtcfasvTransferCalls.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "foundation/file_access_calls.h"
#include "foundation/result_codes.h"
#include "platform/win32.h"
#include "storage/include/vtcfasv.h"

namespace vt::storage {

enum class Slot : std::size_t {
#define VT_SLOT(name, member, params) name,
  VTCFASV_EXPORTS(VT_SLOT)
#undef VT_SLOT
      Count
};
inline constexpr std::size_t kSlotCount = static_cast<std::size_t>(Slot::Count);
static_assert(kSlotCount == VTCF_EXPORT_COUNT);
static_assert(static_cast<std::size_t>(Slot::DssOpenFileW) == VTCF_FA_EXPORT_COUNT);
static_assert(static_cast<std::size_t>(Slot::NtFD_SelectDssFile) == VTCF_FA_EXPORT_COUNT + VTCF_DSS_EXPORT_COUNT);

struct ExportRow {
  const char* exportName;  // what GetProcAddress is asked for
  const char* member;      // the entry point's name in trace lines
};
inline constexpr ExportRow kExportTable[kSlotCount] = {
#define VT_ROW(name, member, params) {#name, member},
    VTCFASV_EXPORTS(VT_ROW)
#undef VT_ROW
};

template <Slot S>
struct SlotType;
#define VT_SLOT_TYPE(name, member, params) \
  template <>                              \
  struct SlotType<Slot::name> {            \
    using type = VTCF_PFN_##name;          \
  };
VTCFASV_EXPORTS(VT_SLOT_TYPE)
#undef VT_SLOT_TYPE

using Proc = void (*)();

}  // namespace vt::storage

class VtcfasvDllLoader final : public VtcfasvTransferCalls {
 public:
  // Nothing loaded.
  VtcfasvDllLoader() = default;
  // Loads at once; a library that cannot be loaded is traced and E_LOADLIB_FAIL is
  // thrown (as an HRESULT value).
  explicit VtcfasvDllLoader(LPCWSTR path);
  ~VtcfasvDllLoader() override;
  VtcfasvDllLoader(const VtcfasvDllLoader&) = delete;
  VtcfasvDllLoader& operator=(const VtcfasvDllLoader&) = delete;

  // True when loaded (already, or now); false when LoadLibraryW fails.
  bool Load(LPCWSTR path);
  bool IsLoaded() const override { return m_module != nullptr; }
  void Unload();
  // The number of exports bound by the last Load.
  std::size_t BoundCount() const;
  bool IsBound(vt::storage::Slot slot) const { return m_entries[static_cast<std::size_t>(slot)] != nullptr; }

  static HRESULT Unsupported(vt::storage::Slot slot);

  template <vt::storage::Slot S, class... Args>
  HRESULT Call(Args&&... args) const {
    using Fn = typename vt::storage::SlotType<S>::type;
    static_assert(std::is_invocable_r_v<VTCF_RESULT, Fn, Args...>, "arguments of the export");
    vt::storage::Proc entry = m_entries[static_cast<std::size_t>(S)];
    if (m_module == nullptr || entry == nullptr) return Unsupported(S);
    return static_cast<HRESULT>(reinterpret_cast<Fn>(entry)(std::forward<Args>(args)...));
  }

  // VtcfasvTransferCalls
  HRESULT FA_MoveFile(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD failIfExists,
                      FileProgressCallback progress, DWORD context) override;
  HRESULT FA_CopyFile(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD failIfExists,
                      FileProgressCallback progress, DWORD context) override;
  HRESULT FA_DownloadFile(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD failIfExists,
                          FileProgressCallback progress, DWORD context) override;
  HRESULT FA_UploadFile(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD failIfExists,
                        FileProgressCallback progress, DWORD context) override;
  HRESULT NtFD_ConvertFile(DWORD handle, LPCWSTR newFileName, DWORD newAudioFormat, DWORD failIfExists,
                           ConvertProgressCallback progress, void* context) override;
  HRESULT NtFD_ConvertAndSeparateVerbal(DWORD handle, LPCWSTR dictationFileName, LPCWSTR verbalCommentFileName,
                                        DWORD newAudioFormat, DWORD failIfExists, ConvertProgressCallback progress,
                                        void* context) override;

 private:
  template <vt::storage::Slot S>
  HRESULT Transfer(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD failIfExists, FileProgressCallback progress,
                   DWORD context);

  HMODULE m_module = nullptr;
  vt::storage::Proc m_entries[vt::storage::kSlotCount] = {};
};
