// Numbers in place of addresses for the context a plug-in hands back to a
// callback. An object that registers a callback with a plug-in gives it the
// number of a target it shares (std::shared_ptr); the callback looks the number
// up and holds the target for as long as it runs. A target that is gone is not
// found, so a late or stray callback touches nothing: the plug-in can never
// reach freed memory through its context, whatever it does with it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vt::microphone {

template <class Target>
class CallbackTargets {
 public:
  // The context for `target`, until Remove (or the target's end).
  static void* Add(const std::shared_ptr<Target>& target) {
    std::lock_guard<std::mutex> lock(Mutex());
    const uintptr_t number = ++Next();
    Map()[number] = target;
    return reinterpret_cast<void*>(number);
  }
  // The target of a context, held for the caller; null when it is gone.
  static std::shared_ptr<Target> Find(void* context) {
    std::lock_guard<std::mutex> lock(Mutex());
    auto it = Map().find(reinterpret_cast<uintptr_t>(context));
    return it == Map().end() ? nullptr : it->second.lock();
  }
  static void Remove(void* context) {
    std::lock_guard<std::mutex> lock(Mutex());
    Map().erase(reinterpret_cast<uintptr_t>(context));
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::unordered_map<uintptr_t, std::weak_ptr<Target>>& Map() {
    static std::unordered_map<uintptr_t, std::weak_ptr<Target>> map;
    return map;
  }
  static uintptr_t& Next() {
    static uintptr_t next = 0;
    return next;
  }
};

}  // namespace vt::microphone
