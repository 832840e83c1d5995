// The scriptable test plug-in (see vt_test_plugin_control.h). One source for every
// module variant: which exports a variant has is decided by its export list
// (.def file on Windows, linker version script on Linux); the internal-device
// ordinal by the compile definitions VT_TP_INTERNAL_ORDINAL and VT_TP_INTERNAL_SYMBOL.
//
// The module uses nothing of the component: only the public plug-in interface
// and the C++ standard library, as a vendor's plug-in would.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "vtsp_vdi_records.h"
#include "vt_test_plugin_control.h"

namespace {

using vttest::Call;
using vttest::kAnyHandle;
using vttest::kEndOfList;
using vttest::kNoDevice;
using vttest::Notification;
using Text = std::basic_string<VTSP_WCHAR>;

// The cast turns the set top bit into the sign, so both codes are negative, which is how Enter
// tells a forced failure from a forced success.
constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x8007000Eu);
constexpr int32_t kPointer = static_cast<int32_t>(0x80004003u);
// Upper bound of 1048576 bytes for the size that Vdi takes from the caller's header; a dwSize of
// 0xFFFFFFFF is cut to this before anything is copied.
constexpr uint32_t kMaxRecord = 1u << 20;

using Key3 = std::tuple<std::string, uint32_t, uint32_t>;
using Key4 = std::tuple<std::string, uint32_t, uint32_t, uint32_t>;

// Building a basic_string from a null pointer is undefined, so null is turned into an empty text
// here.
Text TextOf(const VTSP_WCHAR* text) { return text != nullptr ? Text(text) : Text(); }

// What a call does after its bookkeeping.
struct Entry {
  // When false, the export's work is skipped and result goes back to the caller; Run tests this
  // before it looks at override.
  bool proceed = true;
  int32_t result = 0;       // the answer when !proceed
  // The work still runs and its effects stay; just the returned code is replaced. This serves
  // forced results of zero or above.
  bool override = false;    // answer overrideResult after the work
  int32_t overrideResult = 0;
};

// Holds the state of the fake device module behind one mutex. The test side scripts values,
// devices and failures through the PluginControl methods; the exports pass through Enter and then
// read or change the same maps. Values, texts and records are found by export name, handle and
// entry. Host callbacks are copied out under the lock and called after it is released, so that a
// callback can call back into the exports from another thread.
class Plugin final : public vttest::PluginControl {
 public:
  ~Plugin() {
#ifdef _WIN32
    // Joining in the loader's unload path would deadlock on Windows; WaitIdle is
    // the test's duty.
    for (auto& t : m_threads)
      if (t.joinable()) t.detach();
#else
    // A std::thread that is destroyed while joinable ends the process, so threads that are still
    // listed are joined before the members go away.
    WaitIdle();
#endif
  }

  // ---- PluginControl ----------------------------------------------------------------
  void Reset() override {
    // Puts the scripted state back to its starting values. m_threads is left alone: dropping
    // joinable threads would end the process, so they stay listed until WaitIdle joins them.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_results.clear();
    m_devices.clear();
    m_cursor = 0;
    m_internal.reset();
    m_values.clear();
    m_texts.clear();
    m_records.clear();
    m_buttons.clear();
    m_accelerators.clear();
    m_hooks.clear();
    m_progress.clear();
    m_progressLimit = 0;
    m_answers.clear();
    m_calls.clear();
    m_logging = true;
    m_init = VTSP_INIT_RECORD{};
    m_initialized = false;
  }

  // Forces the answer of one export. The first `after` calls run normally: with after = 2, Enter
  // counts 2 to 1 to 0 on calls one and two, and call three is the first to be forced. It then
  // stays forced until ClearResult or Reset. A negative result replaces the work; zero or above
  // replaces just the answer.
  void SetResult(const char* exportName, int32_t result, uint32_t after) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_results[exportName] = Forced{result, after};
  }
  void ClearResult(const char* exportName) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_results.erase(exportName);
  }

  // Appends without looking for a duplicate handle. Next compares its cursor with the current size
  // on each call, so a device added during an enumeration is still reached.
  void AddDevice(const VTSP_DEVICE_INFO& record) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_devices.push_back(record);
  }
  // Removes the first device with this handle; an unknown handle changes nothing. The internal
  // device is kept apart and is not touched.
  void RemoveDevice(uint32_t handle) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = std::find_if(m_devices.begin(), m_devices.end(),
                           [&](const VTSP_DEVICE_INFO& d) { return d.dwInnerHandle == handle; });
    if (it == m_devices.end()) return;
    // Worked out before the erase, which makes the iterator invalid.
    const std::size_t position = static_cast<std::size_t>(it - m_devices.begin());
    m_devices.erase(it);
    // Keeps a running enumeration on the same next device. With the cursor at 2, removing position
    // 0 moves the third device to position 1, so the cursor must become 1 or that device would be
    // skipped.
    if (position < m_cursor) --m_cursor;
  }
  // The record is copied; null takes the internal device away, after which Internal answers
  // kEndOfList.
  void SetInternalDevice(const VTSP_DEVICE_INFO* record) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (record != nullptr)
      m_internal = *record;
    else
      m_internal.reset();
  }
  // The device is added before the notification goes out, so a host that asks for its information
  // from inside the callback finds it. It stays in the list even when Fire answers kNoDevice
  // because the module is not initialized.
  int32_t ArriveDevice(const VTSP_DEVICE_INFO& record, uint32_t parameter, uint64_t text, bool wait) override {
    AddDevice(record);
    return Fire(Notification{false, VTSP_NOTIFY_DEVICE_ARRIVED, record.dwInnerHandle, parameter, text}, wait);
  }
  // The device is removed first, so calls made from inside the callback with this handle already
  // get kNoDevice, unless another entry or the internal device has the same handle.
  int32_t DepartDevice(uint32_t handle, uint32_t parameter, bool wait) override {
    RemoveDevice(handle);
    return Fire(Notification{false, VTSP_NOTIFY_DEVICE_REMOVED, handle, parameter, 0}, wait);
  }

  bool IsInitialized() override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_initialized;
  }
  VTSP_INIT_RECORD InitRecord() override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_init;
  }

  // Sends a notification to the host from a new thread. With wait the callback's answer is
  // returned; without it 0 means just that the thread was started. kNoDevice comes back before
  // Initialize, after Terminate, or, with wait, when the matching callback is null.
  int32_t Fire(const Notification& n, bool wait) override {
    VTSP_INIT_RECORD init;
    {
      // The lock covers just the copy. If it were held while waiting, a callback that calls an
      // export on the new thread would block on the mutex while this thread blocks on the join.
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      if (!m_initialized) return kNoDevice;
      init = m_init;
    }
    return RunOnThread([init, n] { return Deliver(init, n); }, wait);
  }

  // Queues a notification that Enter sends during the next call of this export. Several can be
  // queued for one export; they go out in the order they were added, and once.
  void FireDuring(const char* exportName, const Notification& n, bool ownThread) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_hooks[exportName].push_back(Hook{n, ownThread});
  }

  // Calls the button callback registered for the handle with four free values. The registration is
  // copied, so a disable that arrives meanwhile does not change what the new thread calls.
  int32_t FireButton(uint32_t handle, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4, bool wait) override {
    VTSP_BUTTON_NOTIFY_RECORD record;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      auto it = m_buttons.find(handle);
      if (it == m_buttons.end() || it->second.pfnCallback == nullptr) return kNoDevice;
      record = it->second;
    }
    return RunOnThread([=] { return record.pfnCallback(record.pContext, v1, v2, v3, v4); }, wait);
  }

  // Lets a test see the registration the host made; false means there is none for the handle or no
  // place to copy it to.
  bool ButtonRegistration(uint32_t handle, VTSP_BUTTON_NOTIFY_RECORD* record) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_buttons.find(handle);
    if (it == m_buttons.end() || record == nullptr) return false;
    *record = it->second;
    return true;
  }

  // Works like FireButton for the accelerator callback: the record is copied under the lock, then
  // called on a new thread without it.
  int32_t FireAccelerator(uint32_t handle, uint16_t p1, uint32_t p2, uint32_t p3, bool wait) override {
    VTSP_ACCELERATOR_RECORD record;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      auto it = m_accelerators.find(handle);
      if (it == m_accelerators.end() || it->second.pfnCallback == nullptr) return kNoDevice;
      record = it->second;
    }
    return RunOnThread([=] { return record.pfnCallback(record.pContext, p1, p2, p3); }, wait);
  }

  // Joins the threads started without wait. It must not run on one of those threads, since a
  // thread cannot join itself.
  void WaitIdle() override {
    for (;;) {
      std::vector<std::thread> threads;
      {
        // The list is swapped out so that the joins happen without the lock; a thread that is
        // still inside an export needs the mutex to finish.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        threads.swap(m_threads);
      }
      // Another round is needed because a joined thread may have called an export whose hook
      // started a further thread. The loop ends when a round finds none.
      if (threads.empty()) return;
      for (auto& t : threads)
        if (t.joinable()) t.join();
    }
  }

  // Stored under export name, handle, entry and index. With kAnyHandle as the handle it serves
  // handles that have no value of their own.
  void SetValue(const char* exportName, uint32_t handle, uint32_t entry, uint32_t index, uint64_t value) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_values[Key4{exportName, handle, entry, index}] = value;
  }
  // An absent value reads as 0 and cannot be told from a stored 0; code that needs the difference
  // uses FindValue.
  uint64_t GetValue(const char* exportName, uint32_t handle, uint32_t entry, uint32_t index) override {
    return FindValue(exportName, handle, entry, index).value_or(0);
  }
  void SetText(const char* exportName, uint32_t handle, uint32_t entry, const VTSP_WCHAR* text) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_texts[Key3{exportName, handle, entry}] = TextOf(text);
  }
  // Length rules are those of CopyText: without a buffer the full length comes back, otherwise the
  // number of characters copied.
  uint32_t GetText(const char* exportName, uint32_t handle, uint32_t entry, VTSP_WCHAR* text,
                   uint32_t capacity) override {
    const Text stored = FindText(exportName, handle, entry).value_or(Text());
    return CopyText(stored, text, capacity);
  }
  // Copies the bytes and replaces an earlier record as a whole. A size of 0 stores an empty
  // record, which FindRecord still reports as present.
  void SetRecord(const char* exportName, uint32_t handle, uint32_t entry, const void* data, uint32_t size) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_records[Key3{exportName, handle, entry}] = std::vector<uint8_t>(bytes, bytes + size);
  }
  // Returns the full stored size even when less was copied, so the caller can see the cut: 100
  // stored bytes with a capacity of 40 copy 40 and return 100.
  uint32_t GetRecord(const char* exportName, uint32_t handle, uint32_t entry, void* data,
                     uint32_t capacity) override {
    auto stored = FindRecord(exportName, handle, entry);
    if (!stored) return 0;
    std::memcpy(data, stored->data(), std::min<std::size_t>(stored->size(), capacity));
    return static_cast<uint32_t>(stored->size());
  }

  // Sets the values that RunProgress passes to the progress callback in turn, and the limit that
  // goes with each of them.
  void SetProgressScript(const uint64_t* values, uint32_t count, uint64_t limit) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_progress.assign(values, values + count);
    m_progressLimit = limit;
  }
  // Copies up to capacity answers but returns the full number recorded, so a larger return value
  // means that the array was too small.
  uint32_t ProgressAnswers(int32_t* answers, uint32_t capacity) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (std::size_t i = 0; i < m_answers.size() && i < capacity; ++i) answers[i] = m_answers[i];
    return static_cast<uint32_t>(m_answers.size());
  }

  // Switches recording for later calls. Calls already recorded stay, and hooks and forced results
  // work with the log off.
  void SetCallLog(bool on) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_logging = on;
  }
  // A null name counts the whole log; otherwise the names are compared exactly, with upper and
  // lower case kept apart.
  uint32_t CallCount(const char* exportName) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (exportName == nullptr) return static_cast<uint32_t>(m_calls.size());
    return static_cast<uint32_t>(std::count_if(m_calls.begin(), m_calls.end(), [&](const Call& c) {
      return std::strcmp(c.name, exportName) == 0;
    }));
  }
  // The sequence is the index into the log. The first recorded call after Reset has number 0.
  bool GetCall(uint32_t sequence, Call* call) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (sequence >= m_calls.size()) return false;
    *call = m_calls[sequence];
    return true;
  }
  // Searches from the newest call backwards; when nothing matches, the caller's record is left as
  // it was.
  bool LastCall(const char* exportName, Call* call) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it) {
      if (std::strcmp(it->name, exportName) != 0) continue;
      *call = *it;
      return true;
    }
    return false;
  }

  // ---- used by the exports ------------------------------------------------------------

  // Records the call, fires its hooks and applies a forced result and the device check.
  Entry Enter(Call& call, bool perDevice) {
    // The order below matters: log, hooks, forced result, device check. A call that is then
    // refused is therefore still logged and still fires its hooks.
    Entry entry;
    std::vector<Hook> hooks;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      // The number equals the index this call gets in the log. With logging off nothing is
      // appended, so successive calls carry the same number.
      call.sequence = static_cast<uint32_t>(m_calls.size());
      if (m_logging) m_calls.push_back(call);
      if (auto h = m_hooks.find(call.name); h != m_hooks.end()) {
        // The hooks are taken out before they run. A callback that calls the same export again
        // thus finds none and does not recurse through them.
        hooks.swap(h->second);
        m_hooks.erase(h);
      }
    }
    for (const Hook& hook : hooks) {
      // Read anew for each hook, because an earlier callback may have terminated or initialized
      // the module. A hook met while not initialized is used up without being sent; so a hook on
      // VTSP_Initialize has no effect on a first initialization, whose work comes after Enter.
      VTSP_INIT_RECORD init = InitRecord();
      if (!IsInitialized()) continue;
      // On its own thread the callback overlaps with the rest of this call; otherwise it runs here
      // and returns before the export goes on. The mutex is free in both cases.
      if (hook.ownThread)
        RunOnThread([init, n = hook.notification] { return Deliver(init, n); }, false);
      else
        Deliver(init, hook.notification);
    }
    // Locked again after the hooks, so a callback that removed the device or changed the forced
    // result already affects this very call.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (auto f = m_results.find(call.name); f != m_results.end()) {
      if (f->second.after > 0) {
        // Calls that are let through use up the countdown, and the device check below still
        // applies to them.
        --f->second.after;
      } else if (f->second.result < 0) {
        // A forced failure comes before the device check, so the caller gets this code even for an
        // unknown handle.
        entry.proceed = false;
        entry.result = f->second.result;
        return entry;
      } else {
        // The call goes on to the device check. If the device is missing, proceed becomes false
        // and kNoDevice wins over the override.
        entry.override = true;
        entry.overrideResult = f->second.result;
      }
    }
    if (perDevice && !IsPresent(call.handle)) {
      entry.proceed = false;
      entry.result = kNoDevice;
    }
    return entry;
  }

  // The internal device counts as present although Next does not list it.
  bool IsPresent(uint32_t handle) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_internal && m_internal->dwInnerHandle == handle) return true;
    return std::any_of(m_devices.begin(), m_devices.end(),
                       [&](const VTSP_DEVICE_INFO& d) { return d.dwInnerHandle == handle; });
  }

  // Looks for the exact handle first and then for kAnyHandle, so a value for one device hides the
  // general one. Entry and index must match in both steps. The result is a copy and stays valid
  // after the lock is released.
  std::optional<uint64_t> FindValue(const std::string& name, uint32_t handle, uint32_t entry, uint32_t index) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (auto it = m_values.find(Key4{name, handle, entry, index}); it != m_values.end()) return it->second;
    if (auto it = m_values.find(Key4{name, kAnyHandle, entry, index}); it != m_values.end()) return it->second;
    return std::nullopt;
  }
  // Same order as FindValue, exact handle before kAnyHandle, but texts have no index in their key.
  std::optional<Text> FindText(const std::string& name, uint32_t handle, uint32_t entry) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (auto it = m_texts.find(Key3{name, handle, entry}); it != m_texts.end()) return it->second;
    if (auto it = m_texts.find(Key3{name, kAnyHandle, entry}); it != m_texts.end()) return it->second;
    return std::nullopt;
  }
  // Same lookup order again. An empty optional means nothing was stored, which callers treat
  // differently from an empty record.
  std::optional<std::vector<uint8_t>> FindRecord(const std::string& name, uint32_t handle, uint32_t entry) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (auto it = m_records.find(Key3{name, handle, entry}); it != m_records.end()) return it->second;
    if (auto it = m_records.find(Key3{name, kAnyHandle, entry}); it != m_records.end()) return it->second;
    return std::nullopt;
  }
  // A setter's value, kept for its getter ("_Set" becomes "_Get").
  void StoreForGetter(std::string name, uint32_t handle, uint32_t entry, uint64_t value) {
    // VTSP_DVR_SetJobNumber becomes VTSP_DVR_GetJobNumber, the key the getter uses. Both parts
    // have four characters and just the first match is replaced; a name without "_Set" is kept.
    if (auto at = name.find("_Set"); at != std::string::npos) name.replace(at, 4, "_Get");
    // Stored for the exact handle, so after a set this device no longer sees a value scripted for
    // kAnyHandle, while other devices still do.
    SetValue(name.c_str(), handle, entry, 0, value);
  }
  // The text counterpart of StoreForGetter, with the same change of name.
  void StoreTextForGetter(std::string name, uint32_t handle, uint32_t entry, const VTSP_WCHAR* text, uint32_t length) {
    if (auto at = name.find("_Set"); at != std::string::npos) name.replace(at, 4, "_Get");
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Takes exactly length units, so the text needs no terminator and a zero inside it is kept.
    // Null stores an empty text whatever the length says.
    m_texts[Key3{name, handle, entry}] = text != nullptr ? Text(text, length) : Text();
  }

  // Copies with a terminator and cuts where needed. For the text ABCDE, a capacity of 4 writes ABC
  // and a zero and returns 3; a null buffer or a capacity of 0 writes nothing and returns 5, the
  // length without the terminator.
  static uint32_t CopyText(const Text& text, VTSP_WCHAR* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) return static_cast<uint32_t>(text.size());
    // One unit is kept for the terminator. The subtraction cannot wrap, since a capacity of 0 has
    // already returned.
    const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = 0;
    return static_cast<uint32_t>(n);
  }

  // Keeps a copy of the host's record, so the callbacks and contexts in it are used long after
  // this call. A second call replaces the first.
  VTSP_RESULT Initialize(VTSP_INIT_RECORD* record) {
    if (record == nullptr) return kPointer;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_init = *record;
    m_initialized = true;
    return 0;
  }
  // Clears just the flag: Fire and the hooks then send nothing, while InitRecord still shows the
  // last record and the device list is kept.
  VTSP_RESULT Terminate() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_initialized = false;
    return 0;
  }
  // Rewinds the enumeration. There is one cursor for the whole module, so two enumerations at the
  // same time would share it.
  VTSP_RESULT Prepare() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_cursor = 0;
    return 0;
  }
  // Hands out one device per call and kEndOfList after the last, repeatedly, until Prepare
  // rewinds. A null info still moves the cursor on.
  VTSP_RESULT Next(VTSP_DEVICE_INFO* info) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_cursor >= m_devices.size()) return kEndOfList;
    if (info != nullptr) *info = m_devices[m_cursor];
    ++m_cursor;
    return 0;
  }
  // The internal device is looked at first, so it wins when a listed device has the same handle. A
  // null info just tests whether the handle exists.
  VTSP_RESULT Info(uint32_t handle, VTSP_DEVICE_INFO* info) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_internal && m_internal->dwInnerHandle == handle) {
      if (info != nullptr) *info = *m_internal;
      return 0;
    }
    for (const auto& d : m_devices) {
      if (d.dwInnerHandle != handle) continue;
      if (info != nullptr) *info = d;
      return 0;
    }
    return kNoDevice;
  }
  // Without an internal device the answer is kEndOfList, not kNoDevice.
  VTSP_RESULT Internal(VTSP_DEVICE_INFO* info) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_internal) return kEndOfList;
    if (info != nullptr) *info = *m_internal;
    return 0;
  }
  // One registration per handle: a new one replaces the old, and null removes it, which does no
  // harm when there is none.
  void RegisterButtons(uint32_t handle, const VTSP_BUTTON_NOTIFY_RECORD* record) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (record != nullptr)
      m_buttons[handle] = *record;
    else
      m_buttons.erase(handle);
  }
  // Here a null callback inside the record is the sign to unregister; there is no separate export
  // for it.
  void RegisterAccelerator(uint32_t handle, const VTSP_ACCELERATOR_RECORD& record) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (record.pfnCallback != nullptr)
      m_accelerators[handle] = record;
    else
      m_accelerators.erase(handle);
  }
  // Plays the progress script against the host's callback on the calling thread. With values 10,
  // 50, 100 and a stop answered at 50, two answers are recorded and 100 is not sent. The result is
  // 0 even after a stop; another code has to come from SetResult.
  VTSP_RESULT RunProgress(VTSP_PROGRESS_CALLBACK progress, void* context) {
    std::vector<uint64_t> script;
    uint64_t limit;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      // Cleared before the null check below, so after a run without a callback ProgressAnswers
      // gives 0 and not the answers of an older run.
      m_answers.clear();
      // Script and limit are copied because the callback runs without the lock, and
      // SetProgressScript may replace them meanwhile.
      script = m_progress;
      limit = m_progressLimit;
    }
    if (progress == nullptr) return 0;
    for (uint64_t value : script) {
      const VTSP_RESULT answer = progress(value, limit, context);
      {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Recorded before the stop test, so the stop itself is among the answers.
        m_answers.push_back(answer);
      }
      if (answer == VTSP_PROGRESS_STOP) break;
    }
    return 0;
  }

 private:
  struct Forced {
    int32_t result;
    // Number of calls still to let through; Enter counts it down in place.
    uint32_t after;
  };
  struct Hook {
    Notification notification;
    bool ownThread;
  };

  // Static and given copies, so it needs no lock. The error callback has no text argument, so
  // n.text is dropped there; a missing callback answers kNoDevice.
  static int32_t Deliver(const VTSP_INIT_RECORD& init, const Notification& n) {
    if (n.error)
      return init.pfnError != nullptr ? init.pfnError(init.pErrorContext, n.code, n.handle, n.parameter) : kNoDevice;
    return init.pfnStatus != nullptr ? init.pfnStatus(init.pStatusContext, n.code, n.handle, n.parameter, n.text)
                                     : kNoDevice;
  }

  // Runs the work on a new thread, so that the host's callback arrives on a thread other than the
  // one that asked for it. The caller must not hold m_mutex when it waits, as the work may need
  // it. An exception that leaves the work would end the process.
  int32_t RunOnThread(std::function<int32_t()> work, bool wait) {
    if (wait) {
      int32_t result = 0;
      // Capturing by reference is sound here because the join below comes before work and result
      // go out of scope.
      std::thread t([&] { result = work(); });
      t.join();
      return result;
    }
    // Nobody waits here, so the work moves into the thread, which then owns all it needs. Its
    // answer is dropped.
    std::thread t([work = std::move(work)] { work(); });
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Listed so that WaitIdle can join it; the thread may already be running or done by now.
    m_threads.push_back(std::move(t));
    return 0;
  }

  // Recursive because locked methods call others that lock again, as Enter does with IsPresent.
  // That helps within one thread only; a callback on another thread still needs the mutex to be
  // free.
  std::recursive_mutex m_mutex;
  std::map<std::string, Forced> m_results;
  std::vector<VTSP_DEVICE_INFO> m_devices;
  // Index of the device that Next hands out next, from 0 to the size of m_devices; RemoveDevice
  // keeps it in that range.
  std::size_t m_cursor = 0;
  std::optional<VTSP_DEVICE_INFO> m_internal;
  VTSP_INIT_RECORD m_init{};
  bool m_initialized = false;
  // Key order is export name, handle, entry, index. The texts and records below use the first
  // three.
  std::map<Key4, uint64_t> m_values;
  std::map<Key3, Text> m_texts;
  std::map<Key3, std::vector<uint8_t>> m_records;
  std::map<uint32_t, VTSP_BUTTON_NOTIFY_RECORD> m_buttons;
  std::map<uint32_t, VTSP_ACCELERATOR_RECORD> m_accelerators;
  // Hooks waiting for the next call of an export; Enter removes the whole list when that call
  // comes.
  std::map<std::string, std::vector<Hook>> m_hooks;
  std::vector<uint64_t> m_progress;
  uint64_t m_progressLimit = 0;
  std::vector<int32_t> m_answers;
  // Position in this vector equals Call::sequence, so entries must not be removed singly.
  std::vector<Call> m_calls;
  bool m_logging = true;
  // Threads started without wait and not yet joined. Reset must not clear them.
  std::vector<std::thread> m_threads;
};

// Built on first use, which the language makes safe against several threads calling at once. The
// exports and the control interface share this one object.
Plugin& P() {
  static Plugin plugin;
  return plugin;
}

// ---- call records ------------------------------------------------------------------

void AddArg(Call& call, double value) {
  // A floating-point argument has a field of its own and takes no place in args. There is one such
  // field, so a second double would overwrite the first.
  call.real = value;
  call.hasReal = true;
}
template <class T>
void AddArg(Call& call, T value) {
  // Pointers are recorded as addresses, not as what they point to. The cast goes through const
  // volatile void* because reinterpret_cast may add these qualifiers but not remove them.
  uint64_t v;
  if constexpr (std::is_pointer_v<T>)
    v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(reinterpret_cast<const volatile void*>(value)));
  else
    v = static_cast<uint64_t>(value);
  // Room for eight arguments; further ones are dropped without an error.
  if (call.argCount < 8) call.args[call.argCount++] = v;
}
void AddArg(Call& call, VTSP_PROGRESS_CALLBACK value) {
  // As a non-template this overload is chosen for the progress callback. It turns the function
  // pointer straight into an integer, without the step through a void pointer, whose support for
  // function pointers is up to the compiler.
  if (call.argCount < 8) call.args[call.argCount++] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
}

template <class... Args>
Call NewCall(const char* name, uint32_t handle, Args... args) {
  // The zeroed record matters twice: strncpy may fill all but the last byte of name and relies on
  // the zero there, and texts that are not set read as empty.
  Call call{};
  std::strncpy(call.name, name, sizeof call.name - 1);
  call.handle = handle;
  // A hash of the thread id, good for telling whether two calls came from the same thread; it is
  // not the system's thread number.
  call.threadId = static_cast<uint64_t>(std::hash<std::thread::id>()(std::this_thread::get_id()));
  (AddArg(call, args), ...);
  return call;
}

void AddText(Call& call, int slot, const VTSP_WCHAR* text, uint32_t length = 0xFFFFFFFFu) {
  // Null leaves the slot empty. The default length means up to the terminator.
  if (text == nullptr) return;
  // The length is tested before the character is read, so a text without a terminator is not read
  // past its end. At most 259 units are logged; the stored text can be longer.
  for (uint32_t i = 0; i < 259 && i < length && text[i] != 0; ++i) call.text[slot][i] = static_cast<uint16_t>(text[i]);
}

// Runs an export: bookkeeping, then the work unless the call is answered before.
template <class Work>
VTSP_RESULT Run(Call& call, bool perDevice, Work&& work) noexcept {
  // Strings, maps and vectors below can throw, and this function is noexcept, so an exception that
  // got out would end the process. It is turned into an error code instead.
  try {
    Plugin& p = P();
    const Entry entry = p.Enter(call, perDevice);
    if (!entry.proceed) return entry.result;
    const VTSP_RESULT result = work(p);
    // The work has been done by now; an override changes what the caller is told, not what was
    // stored.
    return entry.override ? entry.overrideResult : result;
  } catch (...) {
    return kOutOfMemory;
  }
}

// The VDI exports: modes as documented in the control header.
VTSP_RESULT Vdi(Plugin& p, const char* name, uint32_t h, uint32_t op, uint32_t entry, void* record) {
  // Text exports have no header with a size, so their limit is kVdiTextUnits. With a null record
  // they fall through to the switch, which answers a get with kPointer and a set or flush with 0.
  if (vtsp::vdi::IsTextExport(name) && (op == VDI_MODE_GET || op == VDI_MODE_SET || op == VDI_MODE_FLUSH) &&
      record != nullptr) {
    // a text export: a zero-terminated UTF-16 text in a buffer of kVdiTextUnits units
    auto* text = static_cast<VTSP_WCHAR*>(record);
    // Set and flush store the text. A flush goes on to the read below and gets back what it has
    // just stored.
    if (op != VDI_MODE_GET) {
      uint32_t n = 0;
      while (n < vtsp::vdi::kVdiTextUnits - 1 && text[n] != 0) ++n;
      // The terminator is stored too: the text AB gives n = 2, so three units or 6 bytes are kept,
      // and a later get ends where it should.
      p.SetRecord(name, h, entry, text, (n + 1) * sizeof(VTSP_WCHAR));
    }
    if (op != VDI_MODE_SET) {
      // With nothing stored the caller's buffer stays untouched and the call still succeeds.
      if (auto stored = p.FindRecord(name, h, entry))
        std::memcpy(text, stored->data(), std::min<std::size_t>(stored->size(), vtsp::vdi::kVdiTextUnits * 2));
    }
    return 0;
  }
  switch (op) {
    case VDI_MODE_GET:
    case VDI_MODE_SET:
    case VDI_MODE_FLUSH: {
      if (record == nullptr) return op == VDI_MODE_GET ? kPointer : 0;  // a set or flush of no record only answers
      auto* header = static_cast<VTSP_VDI_HEADER*>(record);
      // The caller must set dwSize before the call, for a get as well. It is read before the copy
      // below, which overwrites the header along with the rest.
      const uint32_t size = std::min(header->dwSize, kMaxRecord);
      // The stored bytes include the header, so a later get also returns the dwSize of the set.
      if (op != VDI_MODE_GET) p.SetRecord(name, h, entry, record, size);
      if (op != VDI_MODE_SET) {
        // The smaller of both sizes is copied: a stored record of 64 bytes read with dwSize 40
        // gives 40, and one of 16 bytes leaves the caller's remaining bytes as they were.
        if (auto stored = p.FindRecord(name, h, entry))
          std::memcpy(record, stored->data(), std::min<std::size_t>(stored->size(), size));
      }
      return 0;
    }
    default:
      // Other modes succeed without touching the record.
      return 0;
  }
}

template <class T>
VTSP_RESULT List(Plugin& p, const char* name, uint32_t h, T* elements, uint16_t* count, uint16_t capacity) {
  // The elements are one stored record read as an array of T. Bytes that do not fill a whole
  // element are ignored.
  auto stored = p.FindRecord(name, h, 0);
  const std::size_t available = stored ? stored->size() / sizeof(T) : 0;
  // With 40 stored bytes of uint32_t there are 10 elements; a capacity of 4 copies 4 and reports
  // 4. A capacity of 0 reports 0, not the number available.
  const std::size_t n = std::min<std::size_t>(available, capacity);
  // n above 0 implies that a record was found, so the optional can be dereferenced here.
  if (elements != nullptr && n > 0) std::memcpy(elements, stored->data(), n * sizeof(T));
  // A value stored for the same export replaces the real number, so a test can report a count that
  // does not match the elements copied.
  if (count != nullptr)
    *count = static_cast<uint16_t>(p.FindValue(name, h, 0, 0).value_or(n));
  return 0;
}

template <class T>
VTSP_RESULT Bytes(Plugin& p, const char* name, uint32_t h, uint32_t entry, T* out, std::size_t size) {
  // Null is the one failure. With no record stored, the output is left as the caller filled it and
  // the answer is 0; a shorter record fills just its first bytes.
  if (out == nullptr) return kPointer;
  if (auto stored = p.FindRecord(name, h, entry)) std::memcpy(out, stored->data(), std::min(stored->size(), size));
  return 0;
}

}  // namespace

// C linkage keeps the names unmangled, so the export lists and a lookup by name find them.
#define TP_EXPORT extern "C" VTSP_RESULT VTSP_CALL

// ---- life cycle -------------------------------------------------------------------------

TP_EXPORT VTSP_Initialize(VTSP_INIT_RECORD* record) {
  Call c = NewCall("VTSP_Initialize", 0, record);
  // No device handle is involved, so the presence check is off. As everywhere below, the call is
  // recorded before the work validates its arguments.
  return Run(c, false, [&](Plugin& p) { return p.Initialize(record); });
}
TP_EXPORT VTSP_Terminate(void) {
  Call c = NewCall("VTSP_Terminate", 0);
  return Run(c, false, [&](Plugin& p) { return p.Terminate(); });
}
TP_EXPORT VTSP_PrepareDeviceEnumration(uint32_t* reserved) {
  // Logs the value pointed to, not the address; null is logged as 0xFFFFFFFF.
  Call c = NewCall("VTSP_PrepareDeviceEnumration", 0, reserved != nullptr ? *reserved : 0xFFFFFFFFu);
  return Run(c, false, [&](Plugin& p) { return p.Prepare(); });
}
TP_EXPORT VTSP_EnumDeviceInfo(VTSP_DEVICE_INFO* info) {
  Call c = NewCall("VTSP_EnumDeviceInfo", 0, info);
  return Run(c, false, [&](Plugin& p) { return p.Next(info); });
}
TP_EXPORT VTSP_GetDeviceInfo(uint32_t h, VTSP_DEVICE_INFO* info) {
  // Looks at the caller's record before the work fills it. The log then shows the dwSize passed in
  // and a 1 if the rest was zeroed; for a null record both are 0.
  uint32_t size = 0, zero = 0;
  if (info != nullptr) {
    size = info->dwSize;
    const auto* bytes = reinterpret_cast<const uint8_t*>(info);
    // Skips the first four bytes, which hold dwSize, and checks the rest of the structure up to
    // its end.
    zero = std::all_of(bytes + 4, bytes + sizeof *info, [](uint8_t b) { return b == 0; }) ? 1 : 0;
  }
  Call c = NewCall("VTSP_GetDeviceInfo", h, size, zero);
  return Run(c, true, [&](Plugin& p) { return p.Info(h, info); });
}
static VTSP_RESULT InternalDevice(VTSP_DEVICE_INFO* info) {
  // Shared by the two exports below, so both are logged, forced and hooked under this one name,
  // whichever was called.
  Call c = NewCall("GetInternalDeviceInfo", 0, info);
  return Run(c, false, [&](Plugin& p) { return p.Internal(info); });
}
TP_EXPORT GetInternalDeviceInfo(VTSP_DEVICE_INFO* info) { return InternalDevice(info); }
TP_EXPORT VtInternalDevice(VTSP_DEVICE_INFO* info) { return InternalDevice(info); }
TP_EXPORT VTSP_ChangeMode(uint32_t h, uint32_t mode) {
  // The mode is logged but changes nothing in the module.
  Call c = NewCall("VTSP_ChangeMode", h, mode);
  return Run(c, true, [&](Plugin&) { return 0; });
}

#if defined(VT_TP_INTERNAL_ORDINAL)
// (Through one more macro, so that the symbol's name, not the macro's, is recorded.)
#  define TP_ORDINAL_ENTRY(ordinal, symbol) VTSP_ORDINAL_ENTRY(ordinal, symbol)
VTSP_ORDINAL_TABLE_BEGIN
TP_ORDINAL_ENTRY(VT_TP_INTERNAL_ORDINAL, VT_TP_INTERNAL_SYMBOL)
VTSP_ORDINAL_TABLE_END
#endif

extern "C" vttest::PluginControl* VtTestPluginControl(void) { return &P(); }

// ---- shapes ---------------------------------------------------------------------------------

// (H, u32* value): the stored value.
#define TP_GET_U32(n)                                                                 \
  TP_EXPORT VTSP_##n(uint32_t h, uint32_t* value) {                                   \
    Call c = NewCall("VTSP_" #n, h, value);                                           \
    return Run(c, true, [&](Plugin& p) {                                              \
      if (value == nullptr) return kPointer;                                          \
      *value = static_cast<uint32_t>(p.GetValue("VTSP_" #n, h, 0, 0));                \
      return 0;                                                                       \
    });                                                                               \
  }
// (H, value): kept for the getter.
#define TP_SET(n, T)                                                                  \
  TP_EXPORT VTSP_##n(uint32_t h, T value) {                                           \
    Call c = NewCall("VTSP_" #n, h, value);                                           \
    return Run(c, true, [&](Plugin& p) {                                              \
      p.StoreForGetter("VTSP_" #n, h, 0, value);                                      \
      return 0;                                                                       \
    });                                                                               \
  }
// (H, buffer, capacity, u32* length): the stored text.
#define TP_GET_TEXT(n)                                                                           \
  TP_EXPORT VTSP_##n(uint32_t h, VTSP_WCHAR* buffer, uint32_t capacity, uint32_t* length) {      \
    Call c = NewCall("VTSP_" #n, h, buffer, capacity, length);                                   \
    return Run(c, true, [&](Plugin& p) {                                                         \
      const uint32_t n = Plugin::CopyText(p.FindText("VTSP_" #n, h, 0).value_or(Text()), buffer, capacity); \
      if (length != nullptr) *length = n;                                                        \
      return 0;                                                                                  \
    });                                                                                          \
  }
// (H, text, length): kept for the getter.
#define TP_SET_TEXT(n)                                                                \
  TP_EXPORT VTSP_##n(uint32_t h, const VTSP_WCHAR* text, uint32_t length) {           \
    Call c = NewCall("VTSP_" #n, h, text, length);                                    \
    AddText(c, 0, text, length);                                                      \
    return Run(c, true, [&](Plugin& p) {                                              \
      p.StoreTextForGetter("VTSP_" #n, h, 0, text, length);                           \
      return 0;                                                                       \
    });                                                                               \
  }
// (H): answers only.
#define TP_HANDLE_ONLY(n)                                                             \
  TP_EXPORT VTSP_##n(uint32_t h) {                                                    \
    Call c = NewCall("VTSP_" #n, h);                                                  \
    return Run(c, true, [&](Plugin&) { return 0; });                                  \
  }

// The macros turn their argument into the key, so the name given here is also the one a test uses
// with SetValue, SetText or SetResult. A value that was never set reads as 0. A setter such as
// ACL_SetMicSense stores under the name of ACL_GetMicSense, which closes the loop.
TP_GET_U32(RH_GetVendorID)
TP_GET_U32(RH_GetProductID)
TP_GET_U32(RH_GetVersion)
TP_GET_U32(RH_GetStatus)
TP_GET_U32(RH_GetMode)
TP_GET_U32(RH_GetSupportMode)
TP_GET_U32(RH_GetDeviceType)
TP_GET_U32(STO_GetMaxVolumeNum)
TP_GET_U32(STO_GetSupportFormat)
TP_GET_U32(STO_GetCardStatus)
TP_GET_U32(ACL_GetMicSense)
TP_GET_U32(ACL_GetLEDCtrlMode)
TP_GET_U32(ACL_GetLEDSwitchStatus)
TP_GET_U32(ACL_GetLvInsertLEDSwitch)
TP_GET_U32(HID_GetButtonType)
TP_GET_U32(DVR_GetJobNumber)
TP_GET_U32(DVR_GetContrastOffset)
TP_GET_U32(LVM_GetBeepSound)
TP_GET_U32(LVM_GetButtonClickSuppression)
TP_GET_U32(LVM_GetTrackBall)
TP_GET_U32(LVM_GetTrackBallSensitivity)
TP_GET_U32(LVM_GetVolumeControl)
TP_GET_U32(LVM_GetPowerMode)
TP_GET_U32(VDI_GetVeltraDeviceInfoVersion)

TP_SET(ACL_SetMicSense, uint32_t)
TP_SET(ACL_SetLEDCtrlMode, uint32_t)
TP_SET(ACL_SetLEDSwitchStatus, uint32_t)
TP_SET(ACL_SetLvInsertLEDSwitch, uint32_t)
TP_SET(DVR_SetJobNumber, uint32_t)
TP_SET(DVR_SetDownloadProgress, uint8_t)
TP_SET(DVR_SetContrastOffset, uint8_t)
TP_SET(LVM_SetBeepSound, uint32_t)
TP_SET(LVM_SetButtonClickSuppression, uint32_t)
TP_SET(LVM_SetTrackBall, uint32_t)
TP_SET(LVM_SetTrackBallSensitivity, uint32_t)
TP_SET(LVM_SetVolumeControl, uint32_t)
TP_SET(LVM_SetPowerMode, uint32_t)

TP_GET_TEXT(RH_GetManufacturer)
TP_GET_TEXT(RH_GetProduct)
TP_GET_TEXT(DVR_GetUserID)
TP_GET_TEXT(DVR_GetSerialID)
TP_SET_TEXT(DVR_SetUserID)
TP_SET_TEXT(LVM_SetUserID)

TP_HANDLE_ONLY(FD_Initialize)
TP_HANDLE_ONLY(FD_Uninitialize)

// ---- device identity, storage, audio, buttons, recorder, microphone ------------------------

TP_EXPORT VTSP_RH_GetSerialNumber(uint32_t h, uint32_t kind, VTSP_WCHAR* buffer, uint32_t capacity,
                                  uint32_t* length) {
  Call c = NewCall("VTSP_RH_GetSerialNumber", h, kind, buffer, capacity, length);
  return Run(c, true, [&](Plugin& p) {
    // The kind serves as the entry, so a test can store a different serial number for each kind.
    const uint32_t n = Plugin::CopyText(p.FindText("VTSP_RH_GetSerialNumber", h, kind).value_or(Text()), buffer,
                                        capacity);
    if (length != nullptr) *length = n;
    return 0;
  });
}

TP_EXPORT VTSP_STO_GetLogicalVolume(uint32_t h, uint32_t volume, VTSP_WCHAR* buffer, uint32_t capacity,
                                    uint32_t* value1, uint32_t* value2) {
  Call c = NewCall("VTSP_STO_GetLogicalVolume", h, volume, buffer, capacity, value1, value2);
  return Run(c, true, [&](Plugin& p) {
    // There is no length output, so a cut text shows only in its contents.
    Plugin::CopyText(p.FindText("VTSP_STO_GetLogicalVolume", h, volume).value_or(Text()), buffer, capacity);
    // Both numbers are stored under this export and volume and differ in the index, 0 for the
    // first and 1 for the second.
    if (value1 != nullptr) *value1 = static_cast<uint32_t>(p.GetValue("VTSP_STO_GetLogicalVolume", h, volume, 0));
    if (value2 != nullptr) *value2 = static_cast<uint32_t>(p.GetValue("VTSP_STO_GetLogicalVolume", h, volume, 1));
    return 0;
  });
}

TP_EXPORT VTSP_ACL_GetLvRecLEDSwitch(uint32_t h, uint32_t colour, uint32_t* value) {
  // The colour is the entry, so each colour keeps its own value.
  Call c = NewCall("VTSP_ACL_GetLvRecLEDSwitch", h, colour, value);
  return Run(c, true, [&](Plugin& p) {
    if (value == nullptr) return kPointer;
    *value = static_cast<uint32_t>(p.GetValue("VTSP_ACL_GetLvRecLEDSwitch", h, colour, 0));
    return 0;
  });
}
TP_EXPORT VTSP_ACL_SetLvRecLEDSwitch(uint32_t h, uint32_t colour, uint32_t value) {
  Call c = NewCall("VTSP_ACL_SetLvRecLEDSwitch", h, colour, value);
  return Run(c, true, [&](Plugin& p) {
    // Stored under the getter's name with the same colour and index 0, exactly where the getter
    // above looks.
    p.StoreForGetter("VTSP_ACL_SetLvRecLEDSwitch", h, colour, value);
    return 0;
  });
}

TP_EXPORT VTSP_HID_EnableButtonNotification(uint32_t h, VTSP_BUTTON_NOTIFY_RECORD* record) {
  // Two fields are logged beside the address, because the host's record may be gone when the test
  // reads the log.
  Call c = NewCall("VTSP_HID_EnableButtonNotification", h, record,
                   record != nullptr ? record->dwSize : 0u, record != nullptr ? record->dwOption : 0u);
  return Run(c, true, [&](Plugin& p) {
    if (record == nullptr) return kPointer;
    // The record is copied, so the host may release it after the call, but what pContext points to
    // has to outlive the registration.
    p.RegisterButtons(h, record);
    return 0;
  });
}
TP_EXPORT VTSP_HID_DisableButtonNotification(uint32_t h) {
  Call c = NewCall("VTSP_HID_DisableButtonNotification", h);
  return Run(c, true, [&](Plugin& p) {
    // Null removes the registration; disabling twice also succeeds.
    p.RegisterButtons(h, nullptr);
    return 0;
  });
}

TP_EXPORT VTSP_DVR_GetFolderName(uint32_t h, uint32_t reserved, uint8_t folder, VTSP_WCHAR* buffer,
                                 uint32_t capacity, uint32_t* length) {
  Call c = NewCall("VTSP_DVR_GetFolderName", h, reserved, folder, buffer, capacity, length);
  return Run(c, true, [&](Plugin& p) {
    // The folder is the entry; the reserved argument is logged and otherwise unused.
    const uint32_t n =
        Plugin::CopyText(p.FindText("VTSP_DVR_GetFolderName", h, folder).value_or(Text()), buffer, capacity);
    if (length != nullptr) *length = n;
    return 0;
  });
}
TP_EXPORT VTSP_DVR_SetFolderName(uint32_t h, uint32_t reserved, uint8_t folder, const VTSP_WCHAR* text,
                                 uint32_t length) {
  Call c = NewCall("VTSP_DVR_SetFolderName", h, reserved, folder, text, length);
  // The log keeps at most 259 units, while the line in the work below stores the text in full
  // length.
  AddText(c, 0, text, length);
  return Run(c, true, [&](Plugin& p) {
    p.StoreTextForGetter("VTSP_DVR_SetFolderName", h, folder, text, length);
    return 0;
  });
}
TP_EXPORT VTSP_DVR_SetDateAndTime(uint32_t h, double date) {
  // The date lands in call.real, so args stays empty for this call.
  Call c = NewCall("VTSP_DVR_SetDateAndTime", h, date);
  return Run(c, true, [&](Plugin&) { return 0; });
}

TP_EXPORT VTSP_LVM_GetButtonSupportInf(uint32_t h, uint8_t button, uint8_t* value) {
  // The button is the entry. Stored values have 64 bits and are cut to 8 on return, so a scripted
  // 300 comes back as 44.
  Call c = NewCall("VTSP_LVM_GetButtonSupportInf", h, button, value);
  return Run(c, true, [&](Plugin& p) {
    if (value == nullptr) return kPointer;
    *value = static_cast<uint8_t>(p.GetValue("VTSP_LVM_GetButtonSupportInf", h, button, 0));
    return 0;
  });
}
TP_EXPORT VTSP_LVM_GetCustomButtonID(uint32_t h, uint8_t button, uint8_t* value, void* reserved) {
  Call c = NewCall("VTSP_LVM_GetCustomButtonID", h, button, value, reserved);
  return Run(c, true, [&](Plugin& p) {
    if (value == nullptr) return kPointer;
    *value = static_cast<uint8_t>(p.GetValue("VTSP_LVM_GetCustomButtonID", h, button, 0));
    return 0;
  });
}
TP_EXPORT VTSP_LVM_SetCustomButtonID(uint32_t h, uint8_t button, uint8_t value, uint8_t reserved) {
  Call c = NewCall("VTSP_LVM_SetCustomButtonID", h, button, value, reserved);
  return Run(c, true, [&](Plugin& p) {
    // Button and value reach the getter above; the reserved byte appears just in the log.
    p.StoreForGetter("VTSP_LVM_SetCustomButtonID", h, button, value);
    return 0;
  });
}
// The stored text; or, when raw bytes are stored, those bytes (at most `capacity`
// characters) without a terminator: a plug-in that fills the whole buffer.
TP_EXPORT VTSP_LVM_GetUserID(uint32_t h, VTSP_WCHAR* buffer, uint32_t capacity, uint32_t* length) {
  Call c = NewCall("VTSP_LVM_GetUserID", h, buffer, capacity, length);
  return Run(c, true, [&](Plugin& p) {
    // A null buffer takes the text path below and so asks for the length. On the raw path length
    // is not written.
    if (buffer != nullptr && p.FindRecord("VTSP_LVM_GetUserID", h, 0))
      return Bytes(p, "VTSP_LVM_GetUserID", h, 0, buffer, std::size_t{capacity} * sizeof(VTSP_WCHAR));
    const uint32_t n = Plugin::CopyText(p.FindText("VTSP_LVM_GetUserID", h, 0).value_or(Text()), buffer, capacity);
    if (length != nullptr) *length = n;
    return 0;
  });
}
TP_EXPORT VTSP_LVM_SetAcceleratorTable(uint32_t h, void* acceleratorTable, void* window) {
  Call c = NewCall("VTSP_LVM_SetAcceleratorTable", h, acceleratorTable, window);
  return Run(c, true, [&](Plugin&) { return 0; });
}
TP_EXPORT VTSP_LVM_SetAcceleratorCallback(uint32_t h, VTSP_ACCELERATOR_RECORD* record) {
  // Callback and context are logged as numbers, so a test can check what the host passed even if
  // the call is refused.
  Call c = NewCall("VTSP_LVM_SetAcceleratorCallback", h, record, record != nullptr ? record->dwSize : 0u,
                   record != nullptr ? reinterpret_cast<uintptr_t>(record->pfnCallback) : 0u,
                   record != nullptr ? reinterpret_cast<uintptr_t>(record->pContext) : 0u);
  return Run(c, true, [&](Plugin& p) {
    if (record == nullptr) return kPointer;
    // A record with a null callback unregisters, see RegisterAccelerator.
    p.RegisterAccelerator(h, *record);
    return 0;
  });
}
TP_EXPORT VTSP_LVM_GetFirmVersion(uint32_t h, uint32_t* firmwareVersion, uint32_t* subCpuVersion) {
  Call c = NewCall("VTSP_LVM_GetFirmVersion", h, firmwareVersion, subCpuVersion);
  return Run(c, true, [&](Plugin& p) {
    // Either output may be null and is then skipped; the two versions are index 0 and 1 of the
    // same export.
    if (firmwareVersion != nullptr) *firmwareVersion = static_cast<uint32_t>(p.GetValue("VTSP_LVM_GetFirmVersion", h, 0, 0));
    if (subCpuVersion != nullptr) *subCpuVersion = static_cast<uint32_t>(p.GetValue("VTSP_LVM_GetFirmVersion", h, 0, 1));
    return 0;
  });
}
TP_EXPORT VTSP_LVM_GetCustomizableButtons(uint32_t h, VTSP_CUSTOMIZABLE_BUTTONS* record) {
  Call c = NewCall("VTSP_LVM_GetCustomizableButtons", h, record);
  // sizeof does not evaluate its operand, so a null record is harmless here and Bytes answers it
  // with kPointer.
  return Run(c, true, [&](Plugin& p) { return Bytes(p, "VTSP_LVM_GetCustomizableButtons", h, 0, record, sizeof *record); });
}
TP_EXPORT VTSP_LVM_GetSupportFunctions(uint32_t h, VTSP_SUPPORT_FUNCTIONS* record) {
  Call c = NewCall("VTSP_LVM_GetSupportFunctions", h, record);
  return Run(c, true, [&](Plugin& p) { return Bytes(p, "VTSP_LVM_GetSupportFunctions", h, 0, record, sizeof *record); });
}

// ---- device information --------------------------------------------------------------------

#define TP_VDI_RECORD(unused, n)                                                       \
  TP_EXPORT VTSP_##n(uint32_t h, uint32_t op, void* record) {                          \
    Call c = NewCall("VTSP_" #n, h, op, record);                                       \
    return Run(c, true, [&](Plugin& p) { return Vdi(p, "VTSP_" #n, h, op, 0, record); }); \
  }
// Takes its arguments in the same order as TP_VDI_RECORD, so the header's lists can drive both;
// here the first is the type of the entry, there it is ignored.
#define TP_VDI_ENTRY(T, n)                                                                  \
  TP_EXPORT VTSP_##n(uint32_t h, uint32_t op, T entry, void* record) {                      \
    Call c = NewCall("VTSP_" #n, h, op, entry, record);                                     \
    return Run(c, true, [&](Plugin& p) { return Vdi(p, "VTSP_" #n, h, op, entry, record); }); \
  }
// Each list expands the given macro for its exports, so a new name in the header's list also
// becomes an export here. VDI_BarcodeSetting is added by hand with the same shape.
VTSP_VDI_RECORD_EXPORTS(TP_VDI_RECORD, unused)
TP_VDI_RECORD(unused, VDI_BarcodeSetting)
VTSP_VDI_ENTRY16_EXPORTS(TP_VDI_ENTRY, uint16_t)
VTSP_VDI_ENTRY8_EXPORTS(TP_VDI_ENTRY, uint8_t)

TP_EXPORT VTSP_VDI_VeltraDeviceInfo(uint32_t h, uint32_t op) {
  Call c = NewCall("VTSP_VDI_VeltraDeviceInfo", h, op);
  return Run(c, true, [&](Plugin&) { return 0; });
}
TP_EXPORT VTSP_VDI_GetVoiceGuidanceFile(uint32_t h, uint8_t* buffer, uint8_t* flag) {
  Call c = NewCall("VTSP_VDI_GetVoiceGuidanceFile", h, buffer, flag);
  return Run(c, true, [&](Plugin& p) {
    // The signature passes no buffer size, so the length copied is that of the record the test
    // stored. The flag is a separate value under the same export name.
    if (buffer != nullptr) {
      if (auto stored = p.FindRecord("VTSP_VDI_GetVoiceGuidanceFile", h, 0))
        std::memcpy(buffer, stored->data(), stored->size());
    }
    if (flag != nullptr) *flag = static_cast<uint8_t>(p.GetValue("VTSP_VDI_GetVoiceGuidanceFile", h, 0, 0));
    return 0;
  });
}
TP_EXPORT VTSP_VDI_GetIconData(uint32_t h, void* buffer) {
  Call c = NewCall("VTSP_VDI_GetIconData", h, buffer);
  return Run(c, true, [&](Plugin& p) {
    if (buffer == nullptr) return kPointer;
    if (auto stored = p.FindRecord("VTSP_VDI_GetIconData", h, 0)) std::memcpy(buffer, stored->data(), stored->size());
    return 0;
  });
}
TP_EXPORT VTSP_VDI_GetIconHandle(uint32_t h, uint32_t* entry, void** icon) {
  // The entry is both input and output, so its incoming value is logged before the work can
  // overwrite it.
  Call c = NewCall("VTSP_VDI_GetIconHandle", h, entry != nullptr ? *entry : 0xFFFFFFFFu, icon);
  return Run(c, true, [&](Plugin& p) {
    if (entry == nullptr) return kPointer;
    // Two ways to call: without icon a value is written to entry; with icon, entry selects which
    // handle is returned. Index 0 and index 1 keep the two apart even for entry 0.
    if (icon == nullptr)
      *entry = static_cast<uint32_t>(p.GetValue("VTSP_VDI_GetIconHandle", h, 0, 0));
    else
      *icon = reinterpret_cast<void*>(static_cast<uintptr_t>(p.GetValue("VTSP_VDI_GetIconHandle", h, *entry, 1)));
    return 0;
  });
}

// ---- DSS files through the device ------------------------------------------------------------

TP_EXPORT VTSP_FD_SelectDssFile(uint32_t h, const VTSP_WCHAR* path, uint32_t* file) {
  Call c = NewCall("VTSP_FD_SelectDssFile", h, path, file);
  AddText(c, 0, path);
  return Run(c, true, [&](Plugin& p) {
    // FindValue is used here because the default is 1; GetValue would give 0 and hide whether a
    // test had stored 0 on purpose.
    if (file == nullptr) return kPointer;
    *file = static_cast<uint32_t>(p.FindValue("VTSP_FD_SelectDssFile", h, 0, 0).value_or(1));
    return 0;
  });
}
TP_EXPORT VTSP_FD_CloseHandle(uint32_t h, uint32_t file) {
  Call c = NewCall("VTSP_FD_CloseHandle", h, file);
  return Run(c, true, [&](Plugin&) { return 0; });
}

// The file number is logged but is not part of the key, so every file of a device gives the same
// value. The date and text macros below do the same.
#define TP_FD_VALUE(n, T)                                                             \
  TP_EXPORT VTSP_##n(uint32_t h, uint32_t file, T* value) {                           \
    Call c = NewCall("VTSP_" #n, h, file, value);                                     \
    return Run(c, true, [&](Plugin& p) {                                              \
      if (value == nullptr) return kPointer;                                          \
      *value = static_cast<T>(p.GetValue("VTSP_" #n, h, 0, 0));                       \
      return 0;                                                                       \
    });                                                                               \
  }
#define TP_FD_DATE(n)                                                                          \
  TP_EXPORT VTSP_##n(uint32_t h, uint32_t file, VTSP_DSS_DATETIME* value) {                    \
    Call c = NewCall("VTSP_" #n, h, file, value);                                              \
    return Run(c, true, [&](Plugin& p) { return Bytes(p, "VTSP_" #n, h, 0, value, sizeof *value); }); \
  }
// The caller passes no capacity, so its buffer must hold VTSP_FD_TEXT_CAPACITY units; longer texts
// are cut to one unit less plus the terminator.
#define TP_FD_TEXT(n)                                                                 \
  TP_EXPORT VTSP_##n(uint32_t h, uint32_t file, VTSP_WCHAR* text) {                   \
    Call c = NewCall("VTSP_" #n, h, file, text);                                      \
    return Run(c, true, [&](Plugin& p) {                                              \
      if (text == nullptr) return kPointer;                                           \
      Plugin::CopyText(p.FindText("VTSP_" #n, h, 0).value_or(Text()), text, VTSP_FD_TEXT_CAPACITY); \
      return 0;                                                                       \
    });                                                                               \
  }

// The type named here is the width of the output, and wider scripted values are cut to it.
TP_FD_VALUE(FD_DssGetEncryptStatus, uint32_t)
TP_FD_VALUE(FD_DssGetVerbalCommentStatus, uint32_t)
TP_FD_VALUE(FD_DssGetLicenseID, uint32_t)
TP_FD_VALUE(FD_DssGetCompressionMode, uint8_t)
TP_FD_TEXT(FD_DssGetAuthorID)
TP_FD_VALUE(FD_DssGetJobNumber, uint32_t)
TP_FD_DATE(FD_DssGetRecStartDateTime)
TP_FD_DATE(FD_DssGetRecEndDateTime)
TP_FD_VALUE(FD_DssGetRecTimeLength, uint32_t)
TP_FD_VALUE(FD_DssGetPriorityLevel, uint8_t)
TP_FD_TEXT(FD_DssGetTypistID)
TP_FD_VALUE(FD_DssGetStatusWord, uint16_t)
TP_FD_VALUE(FD_DssGetObjectWord, uint16_t)
TP_FD_VALUE(FD_DssGetProcessWord, uint16_t)
TP_FD_VALUE(FD_DssGetAttributeFlag, uint8_t)
TP_FD_VALUE(FD_DssGetIndexMarkCapacity, uint16_t)
TP_FD_VALUE(FD_DssGetQuality, uint8_t)
TP_FD_TEXT(FD_DssGetWorkTypeID)
TP_FD_VALUE(FD_DssGetOptionItemCapacity, uint16_t)
TP_FD_VALUE(FD_DssGetDssStatus, uint8_t)
TP_FD_VALUE(FD_DssGetPriorityStatus, uint8_t)
TP_FD_VALUE(FD_DssGetPlaybackPosition, uint32_t)
TP_FD_TEXT(FD_DssGetNotes)
TP_FD_VALUE(FD_DssGetVerbalCommentCapacity, uint16_t)

TP_EXPORT VTSP_FD_DssSetPassword(uint32_t h, uint32_t file, const VTSP_WCHAR* password) {
  Call c = NewCall("VTSP_FD_DssSetPassword", h, file, password);
  // The password is logged and not compared with anything; a test that needs a refusal forces it
  // with SetResult.
  AddText(c, 0, password);
  return Run(c, true, [&](Plugin&) { return 0; });
}
TP_EXPORT VTSP_FD_DssGetIndexMarks(uint32_t h, uint32_t file, uint32_t* marks, uint16_t* count, uint16_t capacity) {
  Call c = NewCall("VTSP_FD_DssGetIndexMarks", h, file, marks, count, capacity);
  // Null pointers are left to List, which skips whichever output is missing and still answers 0.
  return Run(c, true, [&](Plugin& p) { return List(p, "VTSP_FD_DssGetIndexMarks", h, marks, count, capacity); });
}
TP_EXPORT VTSP_FD_DssGetOptionItems(uint32_t h, uint32_t file, VTSP_OPTION_ITEM* items, uint16_t* count,
                                    uint16_t capacity) {
  Call c = NewCall("VTSP_FD_DssGetOptionItems", h, file, items, count, capacity);
  return Run(c, true, [&](Plugin& p) { return List(p, "VTSP_FD_DssGetOptionItems", h, items, count, capacity); });
}
TP_EXPORT VTSP_FD_DssGetVerbalComments(uint32_t h, uint32_t file, VTSP_VERBAL_COMMENT_RANGE* comments,
                                       uint16_t* count, uint16_t capacity) {
  Call c = NewCall("VTSP_FD_DssGetVerbalComments", h, file, comments, count, capacity);
  return Run(c, true,
             [&](Plugin& p) { return List(p, "VTSP_FD_DssGetVerbalComments", h, comments, count, capacity); });
}
TP_EXPORT VTSP_FD_ConvertFile(uint32_t h, uint32_t file, const VTSP_WCHAR* newFileName, uint32_t newAudioFormat,
                              uint32_t failIfExists, VTSP_PROGRESS_CALLBACK progress, void* context) {
  // The callback and its context are logged as addresses; six arguments go into args, in the order
  // given here.
  Call c = NewCall("VTSP_FD_ConvertFile", h, file, newFileName, newAudioFormat, failIfExists, progress, context);
  AddText(c, 0, newFileName);
  // No file is written. The callback runs on the caller's thread before the export returns.
  return Run(c, true, [&](Plugin& p) { return p.RunProgress(progress, context); });
}
TP_EXPORT VTSP_FD_ConvertFileAndSeparateVerbal(uint32_t h, uint32_t file, const VTSP_WCHAR* dictationFileName,
                                               const VTSP_WCHAR* verbalCommentFileName, uint32_t newAudioFormat,
                                               uint32_t failIfExists, VTSP_PROGRESS_CALLBACK progress,
                                               void* context) {
  // Seven arguments of the eight that a call record can hold; two more would lose the last.
  Call c = NewCall("VTSP_FD_ConvertFileAndSeparateVerbal", h, file, dictationFileName, verbalCommentFileName,
                   newAudioFormat, failIfExists, progress, context);
  // The two names go into separate text slots, the dictation in 0 and the verbal comment in 1.
  AddText(c, 0, dictationFileName);
  AddText(c, 1, verbalCommentFileName);
  return Run(c, true, [&](Plugin& p) { return p.RunProgress(progress, context); });
}
