// Field layouts of device-information records, for profiles that give record
// fields by name. The layouts are the public record tables of the plug-in
// interface (plugins/include/vtsp_vdi_records.h), the same rows the component
// reads: a record listed there can be written by field name, every other record
// by offset ("@17:u16") or as bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugins/include/vtsp_vdi_records.h"
#include "standins/vtadcomsim/vdi_kinds.h"

namespace vtsim {

using VdiLayout = vtsp::vdi::RecordLayout;

enum class VdiFieldType : uint8_t { Unsigned, Signed, Text, Bytes, Clock };

// A field as a profile writes it: by name from a layout or by "@OFFSET:TYPE".
struct VdiField {
  const char* name;
  uint32_t offset;
  uint32_t width;  // bytes
  VdiFieldType type;
};

// The layout of a record kind, or null when the tables have none.
inline const VdiLayout* FindVdiLayout(VdiKind kind) {
  const std::string_view name = RowOf(kind).name;
  for (const VdiLayout* r : vtsp::vdi::kRecordLayouts)
    if (vtsp::vdi::SameName(r->name, name)) return r;
  return nullptr;
}

// The bytes of a record's header: 8 (dwSize, dwVersion), or 4 for the entry
// records whose header is dwSize alone. A profile's fields and data start after it,
// and a write keeps the device's own header.
// A record without a layout: 8 for whole records, 4 for the records of the indexed exports.
inline uint32_t HeaderBytes(VdiKind kind) {
  if (const VdiLayout* layout = FindVdiLayout(kind)) return vtsp::vdi::HeaderSize(*layout);
  return RowOf(kind).shape == VdiShape::Record ? 8u : 4u;
}

// Whether a call may carry this dwSize: the record's size, or on a read the size a
// caller stores for that record (the customize-button entries are read with 20).
inline bool AcceptsSize(VdiKind kind, uint32_t mode, size_t recordSize, uint32_t dwSize) {
  if (dwSize == recordSize) return true;
  const VdiLayout* layout = FindVdiLayout(kind);
  return mode == VDI_MODE_GET && layout != nullptr && layout->readSize != 0 && dwSize == layout->readSize;
}

enum class NamedField : uint8_t {
  Found,
  Unknown,  // the layout has no field of that name
  Header,   // dwSize or dwVersion: given by "size" and "version"
  NoValue,  // reserved bytes or a pointer: no value of a profile
};

// The field of that name in the layout, as a profile writes it.
inline NamedField FindVdiField(const VdiLayout& layout, std::string_view name, VdiField& out) {
  const vtsp::vdi::Field* f = vtsp::vdi::FindField(layout, name);
  if (f == nullptr) return NamedField::Unknown;
  if (f->offset < vtsp::vdi::HeaderSize(layout)) return NamedField::Header;
  out = VdiField{f->name, f->offset, f->width, VdiFieldType::Unsigned};
  switch (f->kind) {
    case vtsp::vdi::FieldKind::Unsigned: return NamedField::Found;
    case vtsp::vdi::FieldKind::Signed: out.type = VdiFieldType::Signed; return NamedField::Found;
    case vtsp::vdi::FieldKind::Text: out.type = VdiFieldType::Text; return NamedField::Found;
    case vtsp::vdi::FieldKind::Bytes: out.type = VdiFieldType::Bytes; return NamedField::Found;
    case vtsp::vdi::FieldKind::Clock: out.type = VdiFieldType::Clock; return NamedField::Found;
    case vtsp::vdi::FieldKind::Pointer:
    case vtsp::vdi::FieldKind::Reserved:
    case vtsp::vdi::FieldKind::Date: return NamedField::NoValue;
  }
  return NamedField::NoValue;
}

}  // namespace vtsim
