// vtsp watch: the button and accelerator events of every device present, printed
// by name as they arrive ("LM500815 button RECORD pressed"), through the public
// object model: IVTSPHIDOperation::AdviseEx with an extended sink (the four
// values as the device sends them) and IVTSPLivemicConfiguration::Advise.
#include <atomic>
#include <cstdio>
#include <mutex>

#include "cli/cli.h"
#include "standins/vtadcomsim/buttons.h"

namespace vtsp {
namespace {

// Shared by the printers of all devices, so two events arriving on different threads cannot mix
// their text within one line.
std::mutex g_watchPrintLock;

// A client sink on the heap: IUnknown and an IDispatch that only the vtable is
// called through; it lives as long as someone holds a reference.
template <class Interface>
class HeapSink : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // One pointer serves all three interface ids, because Interface derives from IDispatch and
    // that from IUnknown. A new sink interface needs an iid_of entry to be recognised here.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, vt::com::iid_of<Interface>)) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The count is copied to a local first, since refs_ no longer exists after delete this.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 protected:
  virtual ~HeapSink() = default;

 private:
  // Starts at one, the creator's own reference, which Adopt takes over.
  std::atomic<ULONG> refs_{1};
};

void PrintLine(bool json, const Json& j, const std::string& text) {
  std::lock_guard<std::mutex> guard(g_watchPrintLock);
  std::printf("%s\n", json ? j.dump().c_str() : text.c_str());
  // Flushed per line, so a program reading through a pipe sees each event when it happens rather
  // than when the buffer fills.
  std::fflush(stdout);
}

class ButtonPrinter final : public HeapSink<IVTSPDctButtonNotification> {
 public:
  ButtonPrinter(std::string device, bool json) : device_(std::move(device)), json_(json) {}
  HRESULT STDMETHODCALLTYPE OnButtonChange(ULONG v1, ULONG v2, ULONG v3, ULONG v4) override {
    if (v1 == 1524 && v2 == 2) return S_OK;  // the end of the registration, not a button
    const char* name = vtsim::ButtonNameOf(v1);
    const char* state = (v4 & vtsim::kButtonDown) != 0 ? "pressed" : "released";
    // A code without a known name is shown in hex: 26 becomes "0x1a". Sixteen characters hold the
    // longest result, ten plus the terminator.
    char code[16];
    std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(v1));
    const std::string button = name ? name : code;
    PrintLine(json_,
              Json{{"kind", "button"}, {"device", device_}, {"button", button}, {"state", state},
                   {"values", {v1, v2, v3, v4}}},
              device_ + " button " + button + " " + state);
    return S_OK;
  }

 private:
  std::string device_;
  bool json_;
};

class AcceleratorPrinter final : public HeapSink<IVTSPAcceleratorNotification> {
 public:
  AcceleratorPrinter(std::string device, bool json) : device_(std::move(device)), json_(json) {}
  HRESULT STDMETHODCALLTYPE OnAcceleratorNotify(USHORT p1, ULONG p2, ULONG p3) override {
    // The longest text is 41 characters plus the terminator, since p1 is 16 bits wide and the
    // other two are printed as 32 bits.
    char text[96];
    std::snprintf(text, sizeof text, " accelerator 0x%04x 0x%08x 0x%08x", static_cast<unsigned>(p1),
                  static_cast<unsigned>(p2), static_cast<unsigned>(p3));
    PrintLine(json_, Json{{"kind", "accelerator"}, {"device", device_}, {"values", {p1, p2, p3}}}, device_ + text);
    return S_OK;
  }

 private:
  std::string device_;
  bool json_;
};

// Takes over the reference a new sink is born with, without adding one. A further AddRef here
// would leave the count one too high and the sink would never be deleted.
template <class Sink>
com_ptr<Sink> Adopt(Sink* fresh) {
  com_ptr<Sink> p;
  p.attach(fresh);
  return p;
}

}  // namespace

// One device's registrations. A cookie of zero means that no registration is held for that
// interface.
struct InputWatch::Watched {
  ULONG id = 0;
  com_ptr<IVTSPHIDOperation> hid;
  ULONG hidCookie = 0;
  com_ptr<IVTSPLivemicConfiguration> livemic;
  ULONG livemicCookie = 0;
};

InputWatch::InputWatch(IVTServiceProvider* root, bool json) : root_(root), json_(json) { Refresh(); }

InputWatch::~InputWatch() {
  for (auto& w : watched_) Stop(w);
}

// UnAdvise needs the interface pointer, so the entry is reset only afterwards. The reset also
// makes a second Stop on the same entry do nothing.
void InputWatch::Stop(Watched& w) {
  if (w.hid && w.hidCookie) w.hid->UnAdvise(w.hidCookie);
  if (w.livemic && w.livemicCookie) w.livemic->UnAdvise(w.livemicCookie);
  w = Watched{};
}

// Compares the devices present with those already watched, by handle. Known devices keep their
// registrations, new ones get sinks and vanished ones are stopped. If listing the devices fails,
// the present state stays untouched.
void InputWatch::Refresh() {
  std::vector<com_ptr<IVTSPDevice>> devices;
  if (FAILED(AllDevices(root_, devices))) return;
  std::vector<Watched> next;
  for (const auto& device : devices) {
    ULONG id = 0;
    if (FAILED(device->get_DeviceHandle(&id))) continue;
    bool known = false;
    for (auto& w : watched_) {
      if (w.id == id) {
        next.push_back(std::move(w));
        known = true;
        break;
      }
    }
    if (known) continue;
    Watched w;
    w.id = id;
    const std::string serial = SerialOf(device.get());
    if (SUCCEEDED(device->QueryFunctionInterface(IID_IVTSPHIDOperation, w.hid.put_void()))) {
      auto sink = Adopt(new ButtonPrinter(serial, json_));
      // Zeroed on failure, so that Stop never passes on a value left behind by a failed call.
      if (FAILED(w.hid->AdviseEx(sink.get(), &w.hidCookie, 0))) w.hidCookie = 0;
    }
    if (SUCCEEDED(device->QueryFunctionInterface(IID_IVTSPLivemicConfiguration, w.livemic.put_void()))) {
      auto sink = Adopt(new AcceleratorPrinter(serial, json_));
      if (FAILED(w.livemic->Advise(sink.get(), &w.livemicCookie))) w.livemicCookie = 0;
    }
    // Kept even if neither interface was available or advising failed, so later refreshes treat
    // the device as known and do not try again while it stays present.
    next.push_back(std::move(w));
  }
  // Entries moved to next still carry their id, because moving a ULONG copies it, but their
  // interface pointers are empty and Stop only resets them. UnAdvise therefore reaches just the
  // devices that were not found again.
  for (auto& w : watched_)
    if (w.id != 0) Stop(w);  // gone
  watched_ = std::move(next);
}

}  // namespace vtsp
