// Handle tables of the file-access library: one per kind of handle (find, file,
// DSS, NtFD), each thread-safe. A handle is 32 bits: the kind in the top four bits
// and a serial number below, never reused while the table lives, so that a closed
// (stale) handle or a handle of another kind finds nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace vtcf {

enum class HandleKind : uint32_t { Find = 1, File = 2, Dss = 3, NtFd = 4 };

template <class T>
class HandleTable {
 public:
  explicit HandleTable(HandleKind kind) : m_tag(static_cast<uint32_t>(kind) << 28) {}

  // A new handle for the object; 0 when the serial numbers are used up.
  uint32_t Add(std::shared_ptr<T> object) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_next > kSerialMask) return 0;
    const uint32_t handle = m_tag | m_next++;
    m_objects.emplace(handle, std::move(object));
    return handle;
  }
  // The object of a live handle of this kind, or null. The caller's reference keeps
  // it alive across a concurrent close.
  std::shared_ptr<T> Find(uint32_t handle) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_objects.find(handle);
    return it == m_objects.end() ? nullptr : it->second;
  }
  // Removes a live handle; false for a stale or foreign one.
  bool Remove(uint32_t handle) {
    std::shared_ptr<T> object;  // released outside the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_objects.find(handle);
    if (it == m_objects.end()) return false;
    object = std::move(it->second);
    m_objects.erase(it);
    return true;
  }

 private:
  static constexpr uint32_t kSerialMask = 0x0FFFFFFEu;  // 0x?FFFFFFF is never issued
  const uint32_t m_tag;
  mutable std::mutex m_mutex;
  std::map<uint32_t, std::shared_ptr<T>> m_objects;
  uint32_t m_next = 1;
};

}  // namespace vtcf
