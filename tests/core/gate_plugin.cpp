// The gate plug-in (see gate_plugin.h). Only the public plug-in interface and the
// standard library, as a vendor's plug-in would be.
#include "gate_plugin.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "vtsp_plugin.h"

namespace {

// Puts C exports over one Gate object that the component's calls and the test share, guarded by
// one mutex and one condition variable. The exports that take a device handle count themselves as
// inside through Inside, and VTSP_RH_GetManufacturer also waits in Gate::Manufacturer while the
// gate is closed. A test closes the gate, starts that call on another thread, confirms it with
// WaitUntilHeld and begins the shutdown; VTSP_Terminate then samples how many calls are inside.
// Open lets the held call finish.
constexpr int32_t kNoDevice = static_cast<int32_t>(0x8007048Fu);
constexpr int32_t kEndOfList = static_cast<int32_t>(0x80070103u);

class Gate final : public vtgate::Control {
 public:
  // Call it only when no call is in progress: one that leaves afterwards would still subtract from
  // the unsigned counters zeroed here.
  void Reset() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = false;
    m_waiting = 0;
    m_inside = 0;
    m_terminates = 0;
    m_manufacturer = 0;
    m_insideAtTerminate = 0;
    m_cursor = 0;
    m_changed.notify_all();
  }
  void Close() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
  }
  void Open() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = false;
    m_changed.notify_all();
  }
  bool WaitUntilHeld(unsigned ms) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    // False means that the time ran out. An open gate never satisfies this, because Manufacturer
    // then raises and lowers m_waiting without giving up the lock.
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_waiting > 0; });
  }
  unsigned CallsInside() override { return Get(m_inside); }
  unsigned TerminateCalls() override { return Get(m_terminates); }
  unsigned ManufacturerCalls() override { return Get(m_manufacturer); }
  unsigned CallsInsideAtTerminate() override { return Get(m_insideAtTerminate); }

  // ---- used by the exports ----
  void Enter() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_inside;
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_inside;
  }
  void Manufacturer() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_manufacturer;
    ++m_waiting;
    // Counted and announced before the wait, or WaitUntilHeld would not learn of this call. The
    // wait below gives up the mutex, so Open and Terminate can run meanwhile.
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !m_closed; });
    --m_waiting;
  }
  void Terminate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_terminates;
    // Keeps the highest value, so a later VTSP_Terminate with 0 calls inside does not hide an
    // earlier one with 1.
    m_insideAtTerminate = std::max(m_insideAtTerminate, m_inside);
  }
  bool Next() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // True just once after Restart, which makes the list one device long.
    return m_cursor++ == 0;
  }
  void Restart() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cursor = 0;
  }

 private:
  // Takes a reference so that the counter is read under the lock; by value it would be read
  // before.
  unsigned Get(const unsigned& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return value;
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_closed = false;
  unsigned m_waiting = 0, m_inside = 0, m_terminates = 0, m_manufacturer = 0, m_insideAtTerminate = 0;
  unsigned m_cursor = 0;
};

Gate& G() {
  static Gate gate;
  return gate;
}

// Counts a call as inside the plug-in for its whole length.
struct Inside {
  Inside() { G().Enter(); }
  ~Inside() { G().Leave(); }
};

void Fill(VTSP_DEVICE_INFO* info) {
  std::memset(info, 0, sizeof *info);
  info->dwSize = VTSP_DEVICE_INFO_SIZE;
  info->dwInnerHandle = vtgate::kGateDevice;
}

}  // namespace

#define GATE_EXPORT extern "C" __attribute__((visibility("default"))) VTSP_RESULT VTSP_CALL

GATE_EXPORT VTSP_Initialize(VTSP_INIT_RECORD*) { return 0; }
GATE_EXPORT VTSP_Terminate(void) {
  G().Terminate();
  return 0;
}
GATE_EXPORT VTSP_PrepareDeviceEnumration(uint32_t*) {
  G().Restart();
  return 0;
}
GATE_EXPORT VTSP_EnumDeviceInfo(VTSP_DEVICE_INFO* info) {
  if (!G().Next()) return kEndOfList;
  Fill(info);
  return 0;
}
GATE_EXPORT VTSP_GetDeviceInfo(uint32_t h, VTSP_DEVICE_INFO* info) {
  // Stands before the handle check, so calls with an unknown handle count too.
  Inside inside;
  if (h != vtgate::kGateDevice) return kNoDevice;
  Fill(info);
  return 0;
}
GATE_EXPORT VTSP_RH_GetStatus(uint32_t h, uint32_t* value) {
  Inside inside;
  if (h != vtgate::kGateDevice) return kNoDevice;
  *value = 1;
  return 0;
}
GATE_EXPORT VTSP_RH_GetManufacturer(uint32_t h, VTSP_WCHAR* buffer, uint32_t capacity, uint32_t* length) {
  Inside inside;
  if (h != vtgate::kGateDevice) return kNoDevice;
  G().Manufacturer();
  static const VTSP_WCHAR kName[] = {'G', 'a', 't', 'e', 0};
  // Leaves room for the terminator and cuts the name if needed: capacity 8 gives 4 characters,
  // capacity 3 gives "Ga". The reported length leaves out the terminator.
  const uint32_t n = std::min<uint32_t>(4, capacity > 0 ? capacity - 1 : 0);
  std::copy(kName, kName + n, buffer);
  buffer[n] = 0;
  *length = n;
  return 0;
}

extern "C" __attribute__((visibility("default"))) vtgate::Control* VtGatePluginControl() { return &G(); }
