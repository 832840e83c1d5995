// One copy of a VDI record: the bytes of a layout of plugins/include/vtsp_vdi_records.h,
// zero-filled when made, read and written field by field.
//
// The bytes of the small records (most of them) live inside the copy itself, so that
// making an object's copies, or a table's entry copies, allocates nothing; larger
// records take one allocation of their size.
#pragma once

#include <cstring>
#include <memory>
#include <span>

#include "platform/win32.h"
#include "plugins/include/vtsp_vdi_records.h"

namespace vt::vdi {

using vtsp::vdi::Field;
using vtsp::vdi::FieldKind;
using vtsp::vdi::RecordLayout;

class record {
 public:
  // The records up to this size need no allocation.
  static constexpr uint32_t kInlineBytes = 128;

  explicit record(const RecordLayout& layout) : m_layout(&layout), m_data(place(layout.size)) {
    std::memset(m_data, 0, layout.size);
  }
  record(const record& other) : m_layout(other.m_layout), m_data(place(other.size())) {
    std::memcpy(m_data, other.m_data, size());
  }
  record(record&& other) noexcept : m_layout(other.m_layout), m_data(nullptr) {
    if (other.m_heap) {
      m_heap = std::move(other.m_heap);
      m_data = m_heap.get();
      other.m_data = nullptr;
    } else {
      m_data = m_inline;
      std::memcpy(m_data, other.m_data, size());
    }
  }
  record& operator=(const record& other) {
    if (this != &other) {
      record copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  record& operator=(record&& other) noexcept {
    if (this == &other) return *this;
    m_layout = other.m_layout;
    if (other.m_heap) {
      m_heap = std::move(other.m_heap);
      m_data = m_heap.get();
      other.m_data = nullptr;
    } else {
      m_heap.reset();
      m_data = m_inline;
      std::memcpy(m_data, other.m_data, size());
    }
    return *this;
  }
  ~record() = default;

  const RecordLayout& layout() const noexcept { return *m_layout; }
  BYTE* data() noexcept { return m_data; }
  const BYTE* data() const noexcept { return m_data; }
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
  BYTE* place(uint32_t bytes) {
    if (bytes <= kInlineBytes) return m_inline;
    m_heap.reset(new BYTE[bytes]);
    return m_heap.get();
  }

  // (in this order: place() fills m_heap before m_data is set)
  const RecordLayout* m_layout;
  std::unique_ptr<BYTE[]> m_heap;  // records larger than kInlineBytes
  BYTE* m_data;
  alignas(8) BYTE m_inline[kInlineBytes];
};

}  // namespace vt::vdi
