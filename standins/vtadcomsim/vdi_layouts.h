// Field layouts of device-information records, for profiles that give record
// fields by name. The layouts are the component's VDI record tables; until this
// plug-in is built on them no record has a layout, and profiles give fields by
// offset ("@17:u16") or as bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "standins/vtadcomsim/vdi_kinds.h"

namespace vtsim {

enum class VdiFieldType : uint8_t { Unsigned, Signed8, Text };

struct VdiField {
  const char* name;
  uint32_t offset;
  uint32_t width;  // bytes
  VdiFieldType type;
};

struct VdiLayout {
  uint32_t size;  // the record's size, header included
  const VdiField* fields;
  size_t count;
};

// The layout of a record kind, or null when none is known.
inline const VdiLayout* FindVdiLayout(VdiKind) { return nullptr; }

inline const VdiField* FindVdiField(const VdiLayout& layout, std::string_view name) {
  for (size_t i = 0; i < layout.count; ++i)
    if (name == layout.fields[i].name) return &layout.fields[i];
  return nullptr;
}

}  // namespace vtsim
