// button_client STATE_FOLDER: the buttons of the virtual recorder's devices
// through the object model, as a dictation application uses them: an extended
// sink on the LM-50 and a classic one on the DR-750, presses raised through the
// virtual recorder's control table (the plug-in the component loaded into this
// process), the events received on the plug-in's thread, and the end event of
// UnAdvise.
#include <atomic>
#include <mutex>
#include <vector>

#include "client_support.h"
#include "standins/vtadcomsim/vtadcomsim_control.h"

namespace {

using client::Checks;
using client::Ref;

// Arguments of one OnButtonChange call in the order received; a classic event has only three, so
// its d is stored as 0.
struct Values {
  ULONG a, b, c, d;
};

// A sink of either kind on the stack: every call kept.
template <class Interface, const IID* Iid>
class Sink : public client::StackSink<Interface, Iid> {
 public:
  // Returns a copy taken under the lock, so the caller can index it freely even if another event
  // arrives meanwhile.
  std::vector<Values> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  // Thread of the latest call, 0 before the first one. It is atomic because Run reads it without
  // taking the mutex.
  std::atomic<DWORD> m_thread{0};

 protected:
  HRESULT Add(Values v) {
    m_thread = GetCurrentThreadId();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(v);
    return S_OK;
  }

 private:
  std::mutex m_mutex;
  std::vector<Values> m_calls;
};

class ExtendedSink final : public Sink<IVTSPDctButtonNotification, &IID_IVTSPDctButtonNotification> {
 public:
  HRESULT STDMETHODCALLTYPE OnButtonChange(ULONG a, ULONG b, ULONG c, ULONG d) override { return Add({a, b, c, d}); }
};
class ClassicSink final : public Sink<IVTSPButtonNotification, &IID_IVTSPButtonNotification> {
 public:
  HRESULT STDMETHODCALLTYPE OnButtonChange(ULONG a, ULONG b, ULONG c) override { return Add({a, b, c, 0}); }
};

// The flag four must match the sink kind: false leaves out the filler d of a classic event and
// prints b in decimal.
std::string Line(const Values& v, bool four) {
  char text[96];
  if (four)
    std::snprintf(text, sizeof text, "%lu 0x%08lX %lu %lu", v.a, v.b, v.c, v.d);
  else
    std::snprintf(text, sizeof text, "%lu %lu %lu", v.a, v.b, v.c);
  return text;
}

int Run(const std::wstring& state) {
  Checks c("button_client");
  // Has to precede CreateRoot, because the setting is read when the root is created.
  if (!c.that(client::SetStatePath(state) == ERROR_SUCCESS, "cannot write the StatePath setting")) return c.finish();
  Ref<IVTServiceProvider> root;
  if (!c.ok(client::CreateRoot(root), "CoCreateInstance of the root")) return c.finish();
  // The plug-in the component loaded: its control table raises the presses.
  HMODULE sim = GetModuleHandleW(L"vtadcomsim.dll");
  // GetModuleHandleW finds only a module already in the process, so this must follow CreateRoot. A
  // missing module or export both end as a null control, which the one check below catches.
  auto get = sim ? reinterpret_cast<VTSIM_PFN_GetControl>(
                       reinterpret_cast<void (*)()>(GetProcAddress(sim, VTSIM_GET_CONTROL_EXPORT)))
                 : nullptr;
  const VTSIM_CONTROL* control = get ? get() : nullptr;
  if (!c.that(control != nullptr, "the virtual recorder is not loaded in this process")) return c.finish();

  Ref<IVTSPDevice> mic, recorder;
  if (!c.ok(root->GetDevice(0x202, mic.put()), "GetDevice(0x202)")) return c.finish();
  if (!c.ok(root->GetDevice(0x201, recorder.put()), "GetDevice(0x201)")) return c.finish();
  Ref<IVTSPHIDOperation> micButtons, recorderButtons;
  if (!c.ok(mic->QueryFunctionInterface(IID_IVTSPHIDOperation, micButtons.put_void()), "LM-50 buttons") ||
      !c.ok(recorder->QueryFunctionInterface(IID_IVTSPHIDOperation, recorderButtons.put_void()), "DR-750 buttons"))
    return c.finish();
  ULONG type = 0;
  c.ok(micButtons->get_ButtonType(&type), "get_ButtonType");
  std::printf("LM-50 button type %lu\n", type);

  ExtendedSink extended;
  ClassicSink classic;
  ULONG micCookie = 0, recorderCookie = 0;
  // Both sinks are registered before any command runs, since the exact event counts checked below
  // include the very first press.
  if (!c.ok(micButtons->AdviseEx(&extended, &micCookie, 0), "AdviseEx") ||
      !c.ok(recorderButtons->Advise(&classic, &recorderCookie, 0), "Advise"))
    return c.finish();

  char answer[256];
  // The LM-50 gets a press, a release and a burst of 1000, hence the 1002 events expected below;
  // the DR-750 gets one press.
  for (const char* command : {"press LM500815 RECORD", "press DR7501042 PLAY", "press LM500815 RECORD --release",
                              "event LM500815 7 0x30004 0 2 --count 1000"})
    c.that(control->Command(command, answer, sizeof answer, nullptr) == VTSIM_S_OK, "%s: %s", command, answer);
  // Events arrive on another thread, so the counts are meaningful only once delivery has gone
  // idle.
  c.that(control->WaitIdle(20000) == VTSIM_S_OK, "the events were not delivered");

  const auto got = extended.Calls();
  // The exact size also guards the indexing below: got[0], got[1] and got[2] to got[1001].
  if (c.that(got.size() == 1002, "the LM-50's sink got %u events", static_cast<unsigned>(got.size()))) {
    std::printf("LM-50 RECORD pressed: %s\n", Line(got[0], true).c_str());
    std::printf("LM-50 RECORD released: %s\n", Line(got[1], true).c_str());
    int wrong = 0;
    for (ULONG i = 0; i < 1000; ++i) {
      const Values& v = got[2 + i];
      // The third value must count up through the burst: got[2] carries 0 and got[1001] carries
      // 999, so a lost, repeated or reordered event shows up here.
      wrong += v.a == 7 && v.b == 0x30004 && v.c == i && v.d == 2 ? 0 : 1;
    }
    std::printf("burst: %d of 1000 events out of place\n", wrong);
  }
  c.that(extended.m_thread != GetCurrentThreadId(), "the events came on the client's own thread");
  const auto recorded = classic.Calls();
  if (c.that(recorded.size() == 1, "the DR-750's sink got %u events", static_cast<unsigned>(recorded.size())))
    std::printf("DR-750 PLAY pressed, classic sink: %s\n", Line(recorded[0], false).c_str());

  c.ok(micButtons->UnAdvise(micCookie), "UnAdvise");
  c.ok(recorderButtons->UnAdvise(recorderCookie), "UnAdvise");
  // The cookie is already spent, so exactly S_FALSE is required; a plain success test could not
  // tell it from S_OK.
  c.result(micButtons->UnAdvise(micCookie), S_FALSE, "a second UnAdvise");
  const auto after = extended.Calls();
  // The end event is taken to be the last call recorded. Had none come, this would print the
  // burst's last event, 7 0x00030004 999 2.
  if (!after.empty()) std::printf("after UnAdvise: %s\n", Line(after.back(), true).c_str());
  // A count of 1 is the sink's own initial reference, so anything higher means the component kept
  // one after UnAdvise.
  c.that(extended.References() == 1 && classic.References() == 1, "the component still holds a sink");
  return c.finish();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: button_client STATE_FOLDER\n");
    return 2;
  }
  // The multithreaded apartment lets another thread call the sinks directly while this one blocks
  // in WaitIdle without a message loop.
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    std::printf("FAIL: CoInitializeEx\n");
    return 1;
  }
  // Run's interface holders are its locals, so they are all released before CoUninitialize.
  const int status = Run(argv[1]);
  CoUninitialize();
  return status;
}
