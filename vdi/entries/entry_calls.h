// The indexed exports of the device plug-in (one entry of a table, list or scene
// per call), found by name as the record exports are (vdi/framework/device_calls.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "vdi/framework/device_calls.h"

namespace vt::vdi {

// One entry export through the device context: ctx.VDI_CommentInfo(mode, entry, payload).
using entry_call = HRESULT (*)(const CDeviceContext& context, DWORD mode, uint32_t entry, void* payload);

struct entry_export {
  std::string_view name;  // "VDI_CommentInfo"
  entry_call call;
  uint32_t last_entry;    // the highest entry number the export's argument holds
};

inline constexpr entry_export kEntryExports[] = {
#define VT_VDI_ENTRY_EXPORT(type, n)                                                       \
  {#n,                                                                                     \
   [](const CDeviceContext& c, DWORD mode, uint32_t entry, void* p) -> HRESULT {           \
     return c.n(static_cast<uint32_t>(mode), static_cast<type>(entry), p);                 \
   },                                                                                      \
   static_cast<type>(~type{0})},
    VTSP_VDI_ENTRY16_EXPORTS(VT_VDI_ENTRY_EXPORT, uint16_t)
    VTSP_VDI_ENTRY8_EXPORTS(VT_VDI_ENTRY_EXPORT, uint8_t)
#undef VT_VDI_ENTRY_EXPORT
};

// Not constexpr: reaching it in a constant evaluation stops the build.
void no_entry_export_of_that_name();

// The entry export of that name; a name that is none stops the build when looked up
// at compile time.
constexpr const entry_export& find_entry_export(std::string_view name) {
  for (const entry_export& e : kEntryExports)
    if (e.name == name) return e;
  no_entry_export_of_that_name();
  return kEntryExports[0];
}

}  // namespace vt::vdi
