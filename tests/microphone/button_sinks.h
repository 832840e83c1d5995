// The client's button sinks of the button suites: each call is kept with its
// values; then a hook runs, on the delivering thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

#include "server/com/com_ptr.h"
#include "server/com/object.h"
#include "server/interfaces/vtadsp.h"

namespace vttest {

// One OnButtonChange: three values (classic sink, d unused) or four.
struct ButtonCall {
  ULONG a, b, c, d;
  bool operator==(const ButtonCall&) const = default;
};
inline void PrintTo(const ButtonCall& c, std::ostream* os) {
  *os << "(" << c.a << ", 0x" << std::hex << c.b << std::dec << ", " << c.c << ", " << c.d << ")";
}

class ButtonLog {
 public:
  std::vector<ButtonCall> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls.size();
  }
  bool WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_calls.size() >= count; });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
  }
  std::function<void(const ButtonCall&)> hook;  // set while no event can arrive

 protected:
  HRESULT Add(const ButtonCall& call) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_calls.push_back(call);
    }
    m_changed.notify_all();
    if (hook) hook(call);
    return S_OK;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<ButtonCall> m_calls;
};

class ClassicSink final : public vt::com::object<ClassicSink, IVTSPButtonNotification>, public ButtonLog {
 public:
  HRESULT STDMETHODCALLTYPE OnButtonChange(ULONG p1, ULONG p2, ULONG p3) noexcept override {
    return Add({p1, p2, p3, 0});
  }
};

class ExtendedSink final : public vt::com::object<ExtendedSink, IVTSPDctButtonNotification>, public ButtonLog {
 public:
  HRESULT STDMETHODCALLTYPE OnButtonChange(ULONG p1, ULONG p2, ULONG p3, ULONG p4) noexcept override {
    return Add({p1, p2, p3, p4});
  }
};

// The end-of-notification event each kind receives from UnAdvise.
inline constexpr ButtonCall kClassicEnd{1524, 2, 2, 0};
inline constexpr ButtonCall kExtendedEnd{1524, 2, 0, 0};

}  // namespace vttest
