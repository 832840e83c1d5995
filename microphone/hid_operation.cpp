#include "microphone/hid_operation.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>

#include "foundation/apartment_wait.h"
#include "foundation/result_codes.h"
#include "foundation/trace.h"
#include "foundation/trace_return.h"
#include "microphone/callback_targets.h"
#include "microphone/device_binding.h"
#include "microphone/microphone_classes.h"
#include "plugins/plugin_controller.h"
#include "server/com/com_ptr.h"

VT_TRACE_CLASS("CVTSPHIDOperation", "");

namespace vt::microphone {

// The end-of-notification event: sent by UnAdvise to the sink it removes, never
// forwarded from the plug-in.
constexpr uint32_t kEndValue1 = 1524;
constexpr uint32_t kEndValue2 = 2;
// Option word bit of an extended registration (four values).
constexpr DWORD kExtendedOption = 0x10000;

// What the plug-in's button callback reaches: the registered sink and the calls
// of it in progress. Shared by the object and the callbacks running.
class ButtonChannel {
 public:
  struct Sink {
    com::com_ptr<IVTSPButtonNotification> classic;
    com::com_ptr<IVTSPDctButtonNotification> extended;
    ULONG cookie = 0;
    unsigned running = 0;  // calls in progress, under the channel's lock
  };
  enum class Outcome { Added, Same, Busy };

  // Registers the sink when none is: Added (cookie set); the classic sink that
  // is registered already: Same (its cookie); any other: Busy.
  Outcome Set(IVTSPButtonNotification* classic, IVTSPDctButtonNotification* extended, ULONG* cookie);
  // Removes the registered sink when `cookie` is its cookie (any: whatever it is).
  std::shared_ptr<Sink> Take(ULONG cookie, bool any);
  // Until no call of `sink` runs on another thread; a thread of a single-threaded
  // apartment dispatches meanwhile (the sink may be sending to one of its windows).
  void WaitIdle(const Sink& sink);
  // One event of the plug-in.
  void Deliver(uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4);
  // The end-of-notification event to a sink that was removed.
  static void End(const Sink& sink);

  void* context = nullptr;  // the plug-in's callback context: this channel's number

 private:
  static void Log(const Sink* sink, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4);
  static unsigned CallsOnThisThread(const Sink& sink);

  std::mutex m_lock;
  DispatchingCondition m_idle;  // a client thread in a single-threaded apartment dispatches while it waits
  std::shared_ptr<Sink> m_sink;
};

namespace {

// The low 32 bits of an interface pointer: the cookie of its registration
// (never 0, the cookie of a refused Advise).
ULONG CookieOf(const void* sink) {
  const auto low = static_cast<ULONG>(reinterpret_cast<uintptr_t>(sink) & 0xFFFFFFFFu);
  return low != 0 ? low : 1;
}

unsigned Low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & 0xFFFFFFFFu); }

// The sinks this thread is calling at the moment (a sink may call UnAdvise, or
// release the object, from inside its OnButtonChange: that call must not wait
// for itself). Plain thread-local data: nothing to destroy when a thread ends
// after the module was unloaded.
constexpr unsigned kMaxNestedCalls = 16;
thread_local const void* t_calling[kMaxNestedCalls];
thread_local unsigned t_depth = 0;

using Channels = CallbackTargets<ButtonChannel>;

VTSP_RESULT VTSP_CALL OnButtonEventNotify(void* context, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4) {
  try {
    if (std::shared_ptr<ButtonChannel> channel = Channels::Find(context)) channel->Deliver(v1, v2, v3, v4);
  } catch (...) {
    // Nothing of the component throws here; a client's sink that did is not the plug-in's affair.
  }
  return 0;
}

}  // namespace

ButtonChannel::Outcome ButtonChannel::Set(IVTSPButtonNotification* classic, IVTSPDctButtonNotification* extended,
                                          ULONG* cookie) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_sink) {
    if (classic != nullptr && m_sink->classic.get() == classic) {
      *cookie = m_sink->cookie;
      return Outcome::Same;
    }
    return Outcome::Busy;
  }
  auto sink = std::make_shared<Sink>();
  sink->classic = com::com_ptr<IVTSPButtonNotification>(classic);
  sink->extended = com::com_ptr<IVTSPDctButtonNotification>(extended);
  sink->cookie = CookieOf(classic != nullptr ? static_cast<const void*>(classic) : extended);
  *cookie = sink->cookie;
  m_sink = std::move(sink);
  return Outcome::Added;
}

std::shared_ptr<ButtonChannel::Sink> ButtonChannel::Take(ULONG cookie, bool any) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_sink || (!any && m_sink->cookie != cookie)) return nullptr;
  return std::move(m_sink);
}

unsigned ButtonChannel::CallsOnThisThread(const Sink& sink) {
  const unsigned depth = std::min(t_depth, kMaxNestedCalls);
  return static_cast<unsigned>(std::count(t_calling, t_calling + depth, &sink));
}

void ButtonChannel::WaitIdle(const Sink& sink) {
  const unsigned own = CallsOnThisThread(sink);
  std::unique_lock<std::mutex> lock(m_lock);
  m_idle.Wait(lock, [&] { return sink.running <= own; });
}

void ButtonChannel::Log(const Sink* sink, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4) {
  TraceInfo("CVTSPHIDOperation::ButtonEventNotifyJobHelper(0x%08x, 0x%08x) : 0x%08x, 0x%08x, 0x%08x, 0x%08x",
            sink ? Low32(sink->classic.get()) : 0u, sink ? Low32(sink->extended.get()) : 0u, v1, v2, v3, v4);
}

void ButtonChannel::Deliver(uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4) {
  if (v1 == 0) return;                               // dropped without a word
  if (v1 == kEndValue1 && v2 == kEndValue2) return;  // the component's own end event, never the plug-in's
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    sink = m_sink;
    if (sink) ++sink->running;
  }
  Log(sink.get(), v1, v2, v3, v4);
  if (!sink) return;  // nobody listens: logged and dropped
  // The call holds the sink (its reference in `sink`) and counts as running
  // until it returns, however it returns.
  struct Running {
    ButtonChannel& channel;
    Sink& sink;
    Running(ButtonChannel& c, Sink& s) : channel(c), sink(s) {
      if (t_depth < kMaxNestedCalls) t_calling[t_depth] = &s;
      ++t_depth;
    }
    ~Running() {
      --t_depth;
      {
        std::lock_guard<std::mutex> lock(channel.m_lock);
        --sink.running;
      }
      channel.m_idle.NotifyAll();
    }
  } running(*this, *sink);
  if (sink->classic)
    sink->classic->OnButtonChange(v1, v2 & 0xFFFFu, (v4 & 0x2u) != 0 ? 1u : 2u);
  else if (sink->extended)
    sink->extended->OnButtonChange(v1, v2, v3, v4);
}

void ButtonChannel::End(const Sink& sink) {
  Log(&sink, kEndValue1, kEndValue2, 0, 0);
  if (sink.classic)
    sink.classic->OnButtonChange(kEndValue1, kEndValue2, 2);
  else if (sink.extended)
    sink.extended->OnButtonChange(kEndValue1, kEndValue2, 0, 0);
}

}  // namespace vt::microphone

using vt::microphone::ButtonChannel;

HRESULT CVTSPHIDOperation::FinalConstruct() noexcept {
  try {
    m_channel = std::make_shared<ButtonChannel>();
    m_channel->context = vt::microphone::CallbackTargets<ButtonChannel>::Add(m_channel);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void CVTSPHIDOperation::FinalRelease() noexcept {
  // As UnAdvise, without the end event: the plug-in is told first, then the calls
  // of the sink running elsewhere are waited for, then the sink is released.
  std::shared_ptr<ButtonChannel::Sink> sink;
  if (m_channel) {
    CAutoCriticalSection hold(&m_registration);
    sink = m_channel->Take(0, true);
    if (sink) StopButtonNotify();
  }
  if (sink) m_channel->WaitIdle(*sink);
  sink.reset();
  if (m_channel) vt::microphone::CallbackTargets<ButtonChannel>::Remove(m_channel->context);
  m_channel.reset();  // a callback still running holds it until it returns
  if (CDeviceContext* context = m_pServiceProvider.exchange(nullptr)) context->Release();
}

HRESULT CVTSPHIDOperation::DeviceInitialize(ULONG* pObject) noexcept {
  return vt::microphone::BindDeviceContext(m_pServiceProvider, pObject, VT_TRACE_SITE);
}

HRESULT CVTSPHIDOperation::get_ButtonType(ULONG* pVal) noexcept {
  VT_RETURN_IF(pVal == nullptr, E_POINTER);
  *pVal = 0;
  const CDeviceContext* c = m_pServiceProvider.load();
  VT_RETURN_IF(c == nullptr, E_BAD_STATUS);
  uint32_t value = 0;
  VT_RETURN_IF(FAILED(c->HID_GetButtonType(&value)), S_FALSE);
  *pVal = value;
  return S_OK;
}

HRESULT CVTSPHIDOperation::StartButtonNotify(DWORD option) noexcept {
  VTSP_BUTTON_NOTIFY_RECORD record{};
  record.dwSize = VTSP_BUTTON_NOTIFY_RECORD_SIZE;
  record.dwOption = option;
  record.pfnCallback = &vt::microphone::OnButtonEventNotify;
  record.pContext = m_channel->context;
  return VT_TRACED(m_pServiceProvider.load()->HID_EnableButtonNotification(&record),
                   ": HID_EnableButtonNotification Error");
}

void CVTSPHIDOperation::StopButtonNotify() noexcept {
  VT_TRACE_AS("Unadvise");
  if (const CDeviceContext* c = m_pServiceProvider.load())
    static_cast<void>(VT_TRACED(c->HID_DisableButtonNotification(), ": HID_DisableButtonNotification Error"));
}

HRESULT CVTSPHIDOperation::Register(IVTSPButtonNotification* classic, IVTSPDctButtonNotification* extended,
                                    ULONG* pdw, ULONG ulOption) noexcept {
  // Exactly one of the two is asked for; a null one is the client's.
  const bool isClassic = extended == nullptr;
  VT_TRACE_AS(isClassic ? "Advise" : "AdviseEx");
  VT_RETURN_IF(pdw == nullptr, E_POINTER);
  *pdw = 0;
  VT_RETURN_IF(classic == nullptr && extended == nullptr, E_POINTER);
  VT_RETURN_IF(m_pServiceProvider.load() == nullptr, E_BAD_STATUS);
  CAutoCriticalSection hold(&m_registration);
  ULONG cookie = 0;
  switch (m_channel->Set(classic, extended, &cookie)) {
    case ButtonChannel::Outcome::Busy:
      return VT_FAIL(E_INVALIDARG);
    case ButtonChannel::Outcome::Same:
      *pdw = cookie;
      return S_OK;
    case ButtonChannel::Outcome::Added:
      break;
  }
  *pdw = cookie;
  // The sink stays registered when the plug-in refuses: UnAdvise with the cookie removes it.
  const HRESULT hr = StartButtonNotify(isClassic ? (ulOption & 0xFFFFu) : (ulOption | vt::microphone::kExtendedOption));
  return isClassic ? VT_TRACED(hr, ": Error") : hr;
}

HRESULT CVTSPHIDOperation::Advise(IVTSPButtonNotification* pUnk, ULONG* pdw, ULONG ulOption) noexcept {
  return Register(pUnk, nullptr, pdw, ulOption);
}

HRESULT CVTSPHIDOperation::AdviseEx(IVTSPDctButtonNotification* pUnk, ULONG* pdw, ULONG ulOption) noexcept {
  if (pUnk == nullptr) {  // a classic registration is told apart by its null extended sink
    VT_TRACE_AS("AdviseEx");
    if (pdw != nullptr) *pdw = 0;
    return VT_FAIL(E_POINTER);
  }
  return Register(nullptr, pUnk, pdw, ulOption);
}

HRESULT CVTSPHIDOperation::UnAdvise(ULONG dw) noexcept {
  VT_RETURN_IF(m_pServiceProvider.load() == nullptr, E_BAD_STATUS);
  std::shared_ptr<ButtonChannel::Sink> sink;
  {
    CAutoCriticalSection hold(&m_registration);
    sink = m_channel->Take(dw, false);
    if (!sink) return S_FALSE;  // nothing registered, or another cookie: no line
    StopButtonNotify();         // under the lock: a racing Advise is never switched off by it
  }
  try {
    m_channel->WaitIdle(*sink);
    ButtonChannel::End(*sink);
  } catch (...) {
    // the client's sink threw; the registration is over all the same
  }
  return S_OK;
}

namespace vt::microphone {
HRESULT CreateHIDOperation(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  return com::create_instance<CVTSPHIDOperation>(outer, riid, ppv);
}
}  // namespace vt::microphone
