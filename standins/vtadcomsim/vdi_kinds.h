// The device-information record kinds the virtual recorder answers: one row per
// VTSP_VDI_ export of the three record shapes, taken from the plug-in header's
// name lists, so that a new export there is a new kind here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "plugins/include/vtsp_plugin.h"
#include "plugins/include/vtsp_vdi_records.h"

namespace vtsim {

enum class VdiShape : uint8_t { Record, Entry16, Entry8 };

enum class VdiKind : uint16_t {
#define VTSIM_VDI_ENUM(A, name) name,
  VTSP_VDI_RECORD_EXPORTS(VTSIM_VDI_ENUM, _) VTSP_VDI_ENTRY16_EXPORTS(VTSIM_VDI_ENUM, _)
      VTSP_VDI_ENTRY8_EXPORTS(VTSIM_VDI_ENUM, _)
#undef VTSIM_VDI_ENUM
          Count
};

// What the record pointer of an export points at: a record that begins with
// VTSP_VDI_HEADER, or a zero-terminated UTF-16 text (the text entries of the ID
// and text tables, the alarm folder path, the job-database worktype ID and the
// menu author ID).
enum class VdiPayload : uint8_t { Record, Text };

struct VdiKindRow {
  std::string_view name;  // profile name: the export name without "VTSP_VDI_"
  VdiShape shape;
  bool capability;        // read-only capability descriptor: writes are refused
  VdiPayload payload;
};

// The capability descriptors: the device reports them, clients cannot write them.
constexpr bool IsCapabilityExport(std::string_view exportName) {
  return exportName == "VDI_RecordCoreInfo" || exportName == "VDI_DisplaySupportInfo" ||
         exportName == "VDI_PlaybackSupportInfo" || exportName == "VDI_RecordSupportInfo" ||
         exportName == "VDI_RecorderVoiceGuidanceInfo" || exportName == "VDI_RecorderFolderStructure" ||
         exportName == "VDI_RecorderIconDataInfo";
}

using vtsp::vdi::IsTextExport;

// Texts travel in buffers of 264 UTF-16 units (528 bytes): at most 263
// characters and the terminator.
constexpr uint32_t kVdiTextLimit = vtsp::vdi::kVdiTextUnits - 1;

inline constexpr VdiKindRow kVdiKinds[] = {
#define VTSIM_VDI_ROW(shape, name)                                                     \
  {std::string_view(#name).substr(4), shape, IsCapabilityExport(#name),              \
   IsTextExport(#name) ? VdiPayload::Text : VdiPayload::Record},
    VTSP_VDI_RECORD_EXPORTS(VTSIM_VDI_ROW, VdiShape::Record)
        VTSP_VDI_ENTRY16_EXPORTS(VTSIM_VDI_ROW, VdiShape::Entry16)
            VTSP_VDI_ENTRY8_EXPORTS(VTSIM_VDI_ROW, VdiShape::Entry8)
#undef VTSIM_VDI_ROW
};
static_assert(sizeof(kVdiKinds) / sizeof(kVdiKinds[0]) == static_cast<size_t>(VdiKind::Count));

inline const VdiKindRow& RowOf(VdiKind kind) { return kVdiKinds[static_cast<size_t>(kind)]; }

inline std::optional<VdiKind> VdiKindByName(std::string_view name) {
  for (size_t i = 0; i < static_cast<size_t>(VdiKind::Count); ++i)
    if (kVdiKinds[i].name == name) return static_cast<VdiKind>(i);
  return std::nullopt;
}

// The entries a header record carries with it: a flush of the header writes the
// entries set (staged) since, a reset returns them to the profile's, and a refresh
// drops what was set, as a recorder commits a table with its header.
struct VdiEntryOwner {
  VdiKind header;
  VdiKind entries;
};
inline constexpr VdiEntryOwner kVdiEntryOwners[] = {
    {VdiKind::VDI_CommentTableInfo, VdiKind::VDI_CommentInfo},
    {VdiKind::VDI_FolderTableInfo, VdiKind::VDI_FolderTableInfoRecord},
    {VdiKind::VDI_AuthorIDTableInfo, VdiKind::VDI_AuthorIDInfoRecord},
    {VdiKind::VDI_WorktypeIDTableInfo, VdiKind::VDI_WorktypeIDInfoRecord},
    {VdiKind::VDI_OptionItemIDTableInfo, VdiKind::VDI_OptionItemIDInfoRecord},
    {VdiKind::VDI_GreetingMessageTableInfo, VdiKind::VDI_GreetingMessageInfoRecord},
    {VdiKind::VDI_OptionItemNameTableInfo, VdiKind::VDI_OptionItemNameTableInfoRecord},
    {VdiKind::VDI_JobDatabaseInfo, VdiKind::VDI_JobDatabaseWorkTypeID},
};

// The entry kind a header carries, if any.
inline std::optional<VdiKind> EntriesOf(VdiKind header) {
  for (const VdiEntryOwner& o : kVdiEntryOwners)
    if (o.header == header) return o.entries;
  return std::nullopt;
}

// One record of a device: a kind and, for the entry shapes, its entry number
// (-1 for whole records; kPointedText for the text that a record's pointer field
// addresses, held as its ANSI bytes).
inline constexpr int32_t kPointedText = -2;
struct VdiKey {
  VdiKind kind;
  int32_t entry;
  auto operator<=>(const VdiKey&) const = default;
};

}  // namespace vtsim
