// CServiceProviderDllLoader: one loaded device plug-in module and its bound exports.
//
// The constructor loads the module from an absolute path and binds the exports of
// the table in plugins/plugin_exports.h; a module that cannot be loaded or lacks
// a required export is refused by throwing the plain value E_LOADLIB_FAIL. Each
// export has a call method of the same name (without "VTSP_") that takes the
// export's own arguments and returns its result, or E_UNSUPPORTED_FUNCTION when
// the export is missing.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "foundation/result_codes.h"
#include "platform/win32.h"
#include "plugins/include/vtsp_plugin.h"
#include "plugins/plugin_exports.h"

namespace vt::plugin {

enum class Requirement : unsigned char { Required, Optional };
enum class Stage : unsigned char { Lifecycle, Later };
enum class Missing : unsigned char { Traced, Silent, Unused };
// Export ordinal for the rows bound by ordinal; 0 binds by name.
inline constexpr WORD ByName = 0;
inline constexpr WORD Ordinal6 = VTSP_INTERNAL_DEVICE_ORDINAL;

// The position of each export's entry point.
enum class Slot : std::size_t {
#define VT_SLOT(name, requirement, binding, stage, missing) name,
  VT_PLUGIN_EXPORTS(VT_SLOT)
#undef VT_SLOT
      Count
};
inline constexpr std::size_t kSlotCount = static_cast<std::size_t>(Slot::Count);

struct ExportRow {
  const char* exportName;  // "VTSP_" + name; what GetProcAddress is asked for by name
  const char* methodName;  // name without "VTSP_", used in trace lines
  Requirement requirement;
  WORD ordinal;            // ByName or the export ordinal
  Stage stage;
  Missing missing;
};

inline constexpr ExportRow kExportTable[kSlotCount] = {
#define VT_ROW(name, requirement, binding, stage, missing) \
  {"VTSP_" #name, #name, Requirement::requirement, binding, Stage::stage, Missing::missing},
    VT_PLUGIN_EXPORTS(VT_ROW)
#undef VT_ROW
};

// The export's function type, by slot.
template <Slot S>
struct SlotType;
#define VT_SLOT_TYPE(name, requirement, binding, stage, missing) \
  template <>                                                    \
  struct SlotType<Slot::name> {                                  \
    using type = VTSP_PFN_##name;                                \
  };
VT_PLUGIN_EXPORTS(VT_SLOT_TYPE)
#undef VT_SLOT_TYPE
template <Slot S>
using SlotFn = typename SlotType<S>::type;

// An entry point of any type (void (*)() converts to and from every function
// pointer type without a cast-function-type warning).
using Proc = void (*)();

// A per-device export takes the inner handle (uint32_t) first.
template <class Fn>
struct TakesInnerHandle : std::false_type {};
template <class... Rest>
struct TakesInnerHandle<VTSP_RESULT (*)(uint32_t, Rest...)> : std::true_type {};

}  // namespace vt::plugin

class CServiceProviderDllLoader {
 public:
  // Loads the module at the absolute path. Throws E_LOADLIB_FAIL (as HRESULT) after
  // writing "CServiceProviderDllLoader::CServiceProviderDllLoader : E_LOADLIB_FAIL".
  explicit CServiceProviderDllLoader(LPCWSTR path);
  ~CServiceProviderDllLoader();
  CServiceProviderDllLoader(const CServiceProviderDllLoader&) = delete;
  CServiceProviderDllLoader& operator=(const CServiceProviderDllLoader&) = delete;

  // Full path of the loaded file.
  LPCWSTR GetPath() const { return m_path; }
  bool IsLoaded() const { return m_module != nullptr; }
  // The bound entry point of an export, or null.
  vt::plugin::Proc GetEntry(vt::plugin::Slot slot) const { return m_entries[static_cast<std::size_t>(slot)]; }

  // FreeLibrary (when loaded) and forget every entry point.
  void Unload();

  // The answer of a call method whose export is missing: the trace line of the
  // export's row (none for Silent rows) and E_UNSUPPORTED_FUNCTION.
  static HRESULT Unsupported(vt::plugin::Slot slot);

  // Call methods, one per export of the table (except Unused rows): the export's
  // own arguments, in order; the export's result.
#define VT_CALL_METHOD_Traced(name) VT_CALL_METHOD(name)
#define VT_CALL_METHOD_Silent(name) VT_CALL_METHOD(name)
#define VT_CALL_METHOD_Unused(name)
#define VT_CALL_METHOD(name)                                                        \
  template <class... Args>                                                          \
    requires std::is_invocable_r_v<VTSP_RESULT, VTSP_PFN_##name, Args...>           \
  HRESULT name(Args&&... args) const {                                              \
    return Call<vt::plugin::Slot::name>(std::forward<Args>(args)...);               \
  }
#define VT_DECLARE_CALL_METHOD(name, requirement, binding, stage, missing) VT_CALL_METHOD_##missing(name)
  VT_PLUGIN_EXPORTS(VT_DECLARE_CALL_METHOD)
#undef VT_DECLARE_CALL_METHOD
#undef VT_CALL_METHOD
#undef VT_CALL_METHOD_Unused
#undef VT_CALL_METHOD_Silent
#undef VT_CALL_METHOD_Traced

  // The same, by slot.
  template <vt::plugin::Slot S, class... Args>
  HRESULT Call(Args&&... args) const {
    using Fn = vt::plugin::SlotFn<S>;
    vt::plugin::Proc entry = m_entries[static_cast<std::size_t>(S)];
    if (m_module == nullptr || entry == nullptr) return Unsupported(S);
    return reinterpret_cast<Fn>(entry)(std::forward<Args>(args)...);
  }

 private:
  bool Load(LPCWSTR path);
  void Bind(vt::plugin::Stage stage);

  HMODULE m_module = nullptr;
  WCHAR m_path[MAX_PATH] = {};
  vt::plugin::Proc m_entries[vt::plugin::kSlotCount] = {};
};
