// One copy of a VDI record: the bytes of a layout of plugins/include/vtsp_vdi_records.h,
// zero-filled when made, read and written field by field.
#pragma once

#include <cstring>
#include <span>
#include <vector>

#include "platform/win32.h"
#include "plugins/include/vtsp_vdi_records.h"

namespace vt::vdi {

using vtsp::vdi::Field;
using vtsp::vdi::FieldKind;
using vtsp::vdi::RecordLayout;

class record {
 public:
  explicit record(const RecordLayout& layout) : m_layout(&layout), m_bytes(layout.size) {}

  const RecordLayout& layout() const noexcept { return *m_layout; }
  BYTE* data() noexcept { return m_bytes.data(); }
  const BYTE* data() const noexcept { return m_bytes.data(); }
  DWORD size() const noexcept { return m_layout->size; }

  // dwSize = the layout's size, as the caller stores it before every call.
  void store_size() noexcept { vtsp::vdi::WriteUnsigned(data(), m_layout->fields[0], m_layout->size); }
  // dwVersion; 0 for the entry records whose header is dwSize alone.
  ULONG version() const noexcept {
    return vtsp::vdi::HasVersion(*m_layout) ? vtsp::vdi::ReadUnsigned(data(), m_layout->fields[1]) : 0;
  }

  // Integer fields (the field belongs to this record's layout).
  uint32_t get(const Field& f) const noexcept { return vtsp::vdi::ReadUnsigned(data(), f); }
  void set(const Field& f, uint32_t value) noexcept { vtsp::vdi::WriteUnsigned(data(), f, value); }
  // Any field's bytes.
  std::span<BYTE> bytes(const Field& f) noexcept { return {data() + f.offset, f.width}; }
  std::span<const BYTE> bytes(const Field& f) const noexcept { return {data() + f.offset, f.width}; }

  // The whole record (the layout's size, whatever dwSize now says).
  void copy_from(const record& other) noexcept { std::memcpy(data(), other.data(), size()); }

 private:
  const RecordLayout* m_layout;
  std::vector<BYTE> m_bytes;
};

}  // namespace vt::vdi
