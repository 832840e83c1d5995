// The enumerator's notification relay and the bookkeeping of notification jobs in
// progress (internal to this folder).
#pragma once

#include <atomic>
#include <memory>

#include "core/enum_device.h"

// The context of the enumerator's callbacks. Every notification job counts itself
// in `active` for its whole length and looks at `closed` before it touches the
// enumerator: once the enumerator's final release has set `closed`, reports are
// dropped, and the final release waits until the jobs that came in before have
// left.
struct CVTSPEnumDevice::NotifyRelay : std::enable_shared_from_this<NotifyRelay> {
  explicit NotifyRelay(CVTSPEnumDevice* owner) : enumerator(owner) {}

  // Jobs of this relay that the calling thread is running (nested ones included).
  int JobsOnThisThread() const;
  // Waits until no more than `allowed` jobs are in progress.
  void WaitForJobs(int allowed);

  CVTSPEnumDevice* const enumerator;
  std::atomic<int> active{0};
  std::atomic<bool> closed{false};
};

namespace vt::core {

// One notification job in progress on this thread.
class JobScope {
 public:
  explicit JobScope(CVTSPEnumDevice::NotifyRelay& relay);
  ~JobScope();
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;

  // False once the enumerator has begun to shut down: the job must not touch it.
  bool Open() const { return !m_relay.closed.load(std::memory_order_seq_cst); }

 private:
  friend struct CVTSPEnumDevice::NotifyRelay;
  CVTSPEnumDevice::NotifyRelay& m_relay;
  std::shared_ptr<CVTSPEnumDevice::NotifyRelay> m_keep;  // the relay lives while the job runs
  JobScope* m_outer;  // the job this one runs inside, on the same thread
};

}  // namespace vt::core
