// The fake function-object module (see fake_functions.h).
#include "fake_functions.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "server/com/object.h"
#include "server/interfaces/vtadsp.h"

namespace {

using vt::com::iid_of;
using vt::com::same_guid;

// Serves fake function objects through the usual COM path: DllGetClassObject finds the factory for
// a CLSID, and its CreateInstance runs Create for one fake class. Create obeys the settings a test
// made for that class, and the object then reports its life and calls to the one ControlImpl.
// Tests reach that same object through VtFakeFunctionsControl. The state is kept per main
// interface name under a single mutex. Creation settings must be in place before CreateInstance,
// while the DeviceInitialize result is looked up at the call.
struct ClassState {
  HRESULT createResult = S_OK;
  HRESULT initializeResult = S_OK;
  bool offersMain = true;
  int live = 0;
  int created = 0;
  // Kept only for comparison by a test; the fakes neither follow nor own it.
  ULONG* lastContext = nullptr;
  GUID lastFamilyQuery = {};
};

class ControlImpl final : public vtfake::Control {
 public:
  void Reset() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The values are positional, so a field added to ClassState or moved within it must be matched
    // here. The live count is carried over because objects that still exist will subtract
    // themselves later; from zero it would go negative.
    for (auto& [name, state] : m_classes) state = ClassState{0, 0, true, state.live, 0, nullptr, {}};
    m_events.clear();
  }
  void SetCreateResult(const char* cls, HRESULT hr) override { With(cls, [&](ClassState& s) { s.createResult = hr; }); }
  void SetInitializeResult(const char* cls, HRESULT hr) override {
    With(cls, [&](ClassState& s) { s.initializeResult = hr; });
  }
  void SetOffersMainInterface(const char* cls, bool offers) override {
    With(cls, [&](ClassState& s) { s.offersMain = offers; });
  }
  // A name not seen before reads as a fresh ClassState, so the answer is 0 and a misspelt name
  // gives no error.
  int Live(const char* cls) override { return Read(cls).live; }
  int Created(const char* cls) override { return Read(cls).created; }
  ULONG* LastContext(const char* cls) override { return Read(cls).lastContext; }
  GUID LastFamilyQuery(const char* cls) override { return Read(cls).lastFamilyQuery; }
  // One list serves all fakes and the tests' own lines, so a test can check the order of calls
  // across objects.
  void Note(const std::string& line) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(line);
  }
  std::vector<std::string> Events() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

  // Runs f while the mutex is held. The mutex is not recursive, so f must not call Ctl() methods
  // or create or destroy a fake, whose constructor and destructor come back here.
  template <class F>
  void With(const char* cls, F f) {
    std::lock_guard<std::mutex> lock(m_mutex);
    f(m_classes[cls]);
  }
  // Returns a copy, so the caller works on one consistent snapshot without holding the lock.
  ClassState Read(const char* cls) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_classes[cls];
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, ClassState> m_classes;
  std::vector<std::string> m_events;
};

ControlImpl& Ctl() {
  static auto* control = new ControlImpl();  // outlives every object
  return *control;
}

std::string GuidText(const GUID& g) {
  // The text takes 38 characters and the terminator, 39 in all. Hex digits are upper case and
  // padded, so a Data1 of 0x1A gives "{0000001A-", and a test that compares events must write it
  // the same way.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return text;
}

// What every fake shares: the counters of its class, DeviceInitialize, and the
// answer for the later interfaces of its family.
template <class D, class Main, class... Family>
class Fake : public vt::com::object<D, Main> {
 public:
  // The key into the control's map, and so the string a test has to pass to address this class.
  static constexpr const char* kName = vt::com::interface_traits<Main>::name;
  // Both counters rise here, but only live falls again in the destructor; created keeps its value
  // until Reset.
  Fake() {
    Ctl().With(kName, [](ClassState& s) {
      ++s.live;
      ++s.created;
    });
  }
  ~Fake() override {
    Ctl().With(kName, [](ClassState& s) { --s.live; });
  }
  // The context is recorded even when a failure has been set, so a test can check the argument of
  // a refused call too.
  HRESULT STDMETHODCALLTYPE DeviceInitialize(ULONG* pObject) noexcept override {
    HRESULT hr = S_OK;
    Ctl().With(kName, [&](ClassState& s) {
      s.lastContext = pObject;
      hr = s.initializeResult;
    });
    return hr;
  }
  HRESULT QueryInterfaceFallback(REFIID riid, void** ppv) noexcept {
    // For a class without later interfaces, such as FakeHid, the fold over the empty pack is false
    // and each request ends here.
    if (!(same_guid(riid, iid_of<Family>) || ...)) return E_NOINTERFACE;
    Ctl().With(kName, [&](ClassState& s) { s.lastFamilyQuery = riid; });
    Main* self = static_cast<D*>(this);
    // The pointer handed out carries its own reference, which the caller must release.
    self->AddRef();
    *ppv = self;
    return S_OK;
  }
};

// The out parameters stay unnamed and unwritten, so a caller must go by E_NOTIMPL and not read
// them. The commas of a parameter list do not split the macro argument because they stand inside
// parentheses.
#define FAKE_NOTIMPL(signature) \
  HRESULT STDMETHODCALLTYPE signature noexcept override { return E_NOTIMPL; }

// The interfaces after the first are the later family: a request for one is recorded and answered
// with the same object.
class FakeStorage final : public Fake<FakeStorage, IVTSPStorageOperation, IVTSPStorageOperation2,
                                      IVTSPStorageOperation3, IVTSPStorageOperation4, IVTSPStorageOperation5,
                                      IVTSPStorageOperation6> {
 public:
  FAKE_NOTIMPL(get_NumOfMaxVolume(ULONG*))
  FAKE_NOTIMPL(get_LogicalVolume(ULONG, BSTR*))
  FAKE_NOTIMPL(get_SupportFormat(ULONG*))
  FAKE_NOTIMPL(get_CardStatus(ULONG*))
};

class FakeHid final : public Fake<FakeHid, IVTSPHIDOperation> {
 public:
  FAKE_NOTIMPL(Advise(IVTSPButtonNotification*, ULONG*, ULONG))
  FAKE_NOTIMPL(UnAdvise(ULONG))
  FAKE_NOTIMPL(get_ButtonType(ULONG*))
  FAKE_NOTIMPL(AdviseEx(IVTSPDctButtonNotification*, ULONG*, ULONG))
};

// Built on the plain object base and not on Fake, so it has no counters and no DeviceInitialize;
// its Refresh shows up in the event log.
class FakeBasicGeneral final : public vt::com::object<FakeBasicGeneral, IVTSPBasicGeneralSetting> {
 public:
  HRESULT STDMETHODCALLTYPE Refresh() noexcept override {
    Ctl().Note("Refresh IVTSPBasicGeneralSetting");
    return S_OK;
  }
  FAKE_NOTIMPL(Flush())
  FAKE_NOTIMPL(Reset())
  FAKE_NOTIMPL(get_Version(ULONG*))
  FAKE_NOTIMPL(get_Clock(DATE*))
  FAKE_NOTIMPL(put_Clock(DATE))
  FAKE_NOTIMPL(get_PriorityLevel(BYTE*))
  FAKE_NOTIMPL(put_PriorityLevel(BYTE))
  FAKE_NOTIMPL(get_authorId(BSTR*))
  FAKE_NOTIMPL(put_authorId(BSTR))
  FAKE_NOTIMPL(get_USBModeSetting(BYTE*))
  FAKE_NOTIMPL(put_USBModeSetting(BYTE))
  FAKE_NOTIMPL(get_USBModeLockSetting(BYTE*))
  FAKE_NOTIMPL(put_USBModeLockSetting(BYTE))
  FAKE_NOTIMPL(get_ActiveMediaSetting(BYTE*))
  FAKE_NOTIMPL(put_ActiveMediaSetting(BYTE))
  FAKE_NOTIMPL(get_ActiveMediaLockSetting(BYTE*))
  FAKE_NOTIMPL(put_ActiveMediaLockSetting(BYTE))
  FAKE_NOTIMPL(get_BeepEnableSetting(BYTE*))
  FAKE_NOTIMPL(put_BeepEnableSetting(BYTE))
  FAKE_NOTIMPL(get_BeepLockSetting(BYTE*))
  FAKE_NOTIMPL(put_BeepLockSetting(BYTE))
  FAKE_NOTIMPL(get_SleepModeSetting(BYTE*))
  FAKE_NOTIMPL(put_SleepModeSetting(BYTE))
  FAKE_NOTIMPL(get_SleepModeLockSetting(BYTE*))
  FAKE_NOTIMPL(put_SleepModeLockSetting(BYTE))
};

class FakeHub final : public vt::com::object<FakeHub, IVTSPVeltraDeviceInfo> {
 public:
  HRESULT STDMETHODCALLTYPE QueryVDIInterface(REFIID riid, void** ppObject) noexcept override {
    *ppObject = nullptr;
    // Noted before the check, so refused interfaces appear in the log as well.
    Ctl().Note("QueryVDIInterface " + GuidText(riid));
    if (!same_guid(riid, iid_of<IVTSPBasicGeneralSetting>)) return E_NOINTERFACE;
    vt::com::com_ptr<FakeBasicGeneral> setting;
    const HRESULT hr = vt::com::make(setting);
    if (FAILED(hr)) return hr;
    *ppObject = static_cast<IVTSPBasicGeneralSetting*>(setting.detach());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Refresh() noexcept override {
    Ctl().Note("Refresh hub");
    return S_OK;
  }
  FAKE_NOTIMPL(Reset())
  FAKE_NOTIMPL(get_Version(ULONG*))
  FAKE_NOTIMPL(GetServiceProviderCtrl(ULONG**))
};

class FakeConfiguration final
    : public Fake<FakeConfiguration, IVTSPDVRConfiguration, IVTSPDVRConfiguration2, IVTSPDVRConfiguration3,
                  IVTSPDVRConfiguration4> {
 public:
  // Makes a new hub for each call and passes its only reference to the caller. Nothing is noted
  // until the hub itself is used.
  HRESULT STDMETHODCALLTYPE QueryVeltraDeviceInfo(IVTSPVeltraDeviceInfo** ppObject) noexcept override {
    *ppObject = nullptr;
    vt::com::com_ptr<FakeHub> hub;
    const HRESULT hr = vt::com::make(hub);
    if (FAILED(hr)) return hr;
    *ppObject = hub.detach();
    return S_OK;
  }
  FAKE_NOTIMPL(get_UserID(BSTR*))
  FAKE_NOTIMPL(put_UserID(BSTR))
  FAKE_NOTIMPL(get_SerialID(BSTR*))
  FAKE_NOTIMPL(get_FolderName(BYTE, BSTR*))
  FAKE_NOTIMPL(put_FolderName(BYTE, BSTR))
  FAKE_NOTIMPL(put_DateAndTime(DATE))
  FAKE_NOTIMPL(GetServiceProviderCtrl(ULONG**))
  FAKE_NOTIMPL(get_JobNumber(ULONG*))
  FAKE_NOTIMPL(put_JobNumber(ULONG))
  FAKE_NOTIMPL(put_DownloadProgress(BYTE))
};

// Holds the members that both microphone interfaces declare. Each line expands to an override, so
// a member that only one of them has would not compile in the other and belongs in the class body,
// like get_FirmVersion.
#define FAKE_LIVEMIC_MEMBERS                                      \
  FAKE_NOTIMPL(get_UserID(BSTR*))                                 \
  FAKE_NOTIMPL(put_UserID(BSTR))                                  \
  FAKE_NOTIMPL(get_BeepSound(ULONG*))                             \
  FAKE_NOTIMPL(put_BeepSound(ULONG))                              \
  FAKE_NOTIMPL(get_ButtonClickSuppression(ULONG*))                \
  FAKE_NOTIMPL(put_ButtonClickSuppression(ULONG))                 \
  FAKE_NOTIMPL(get_ButtonList(BYTE, BYTE*))                       \
  FAKE_NOTIMPL(get_CustomButtonID(BYTE, BYTE*))                   \
  FAKE_NOTIMPL(put_CustomButtonID(BYTE, BYTE))                    \
  FAKE_NOTIMPL(SetAcceleratorTable(HACCEL, HWND))                 \
  FAKE_NOTIMPL(Advise(IVTSPAcceleratorNotification*, ULONG*))     \
  FAKE_NOTIMPL(UnAdvise(ULONG))

class FakeLivemic final : public Fake<FakeLivemic, IVTSPLivemicConfiguration, IVTSPLivemicConfiguration2> {
 public:
  FAKE_LIVEMIC_MEMBERS
};

class FakeLivemicEx final : public Fake<FakeLivemicEx, IVTSPLivemicConfigurationEx, IVTSPLivemicConfigurationEx2> {
 public:
  FAKE_LIVEMIC_MEMBERS
  FAKE_NOTIMPL(get_FirmVersion(ULONG*))
  FAKE_NOTIMPL(get_SubCpuVersion(ULONG*))
  FAKE_NOTIMPL(ResetButtonCustomize())
};

class FakeAudio final : public Fake<FakeAudio, IVTSPAudioControl, IVTSPAudioControl2> {
 public:
  FAKE_NOTIMPL(get_MicSense(ULONG*))
  FAKE_NOTIMPL(put_MicSense(ULONG))
  FAKE_NOTIMPL(get_LEDCtrlMode(ULONG*))
  FAKE_NOTIMPL(put_LEDCtrlMode(ULONG))
  FAKE_NOTIMPL(get_LEDSwitch(ULONG*))
  FAKE_NOTIMPL(put_LEDSwitch(ULONG))
};

// A fake that does not offer its main interface answers only IUnknown.
template <class T>
HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
  // Taken as a copy because the constructor of T locks the same mutex; making the object with the
  // lock held would deadlock.
  ClassState state = Ctl().Read(T::kName);
  if (FAILED(state.createResult)) return state.createResult;
  vt::com::com_ptr<T> object;
  HRESULT hr = vt::com::make(object);
  if (FAILED(hr)) return hr;
  // Comes after the object is made, so a refused aggregation still counts as created, while
  // com_ptr releases the object and live drops back.
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if (!state.offersMain) {
    // Here a caller gets an object only if it asks for IUnknown first; the main interface is then
    // refused by Bare.
    if (!same_guid(riid, IID_IUnknown)) return E_NOINTERFACE;
    // An IUnknown of its own that delegates nothing but lifetime.
    struct Bare final : IUnknown {
      explicit Bare(vt::com::com_ptr<T> o) : owner(std::move(o)) {}
      HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (!same_guid(iid, IID_IUnknown)) return E_NOINTERFACE;
        AddRef();
        *out = this;
        return S_OK;
      }
      ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
      ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied first because the member no longer exists after the delete.
        const ULONG n = --refs;
        if (n == 0) delete this;
        return n;
      }
      // Keeps the fake alive, and so counted as live, until the last Release of this wrapper.
      vt::com::com_ptr<T> owner;
      // Starts at 1 for the reference that Create hands out, so no AddRef is needed there.
      std::atomic<ULONG> refs{1};
    };
    *ppv = static_cast<IUnknown*>(new Bare(std::move(object)));
    return S_OK;
  }
  // Success adds the caller's reference before com_ptr drops the one from make, leaving one. On
  // failure that drop destroys the object.
  return object->QueryInterface(riid, ppv);
}

// The instances live in g_rows for as long as the module is loaded, so AddRef and Release return
// fixed numbers and nothing is ever deleted.
class Factory final : public IClassFactory {
 public:
  explicit Factory(HRESULT (*create)(IUnknown*, REFIID, void**)) : m_create(create) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (!same_guid(riid, IID_IUnknown) && !same_guid(riid, IID_IClassFactory)) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    return m_create(outer, riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  HRESULT (*m_create)(IUnknown*, REFIID, void**);
};

struct Row {
  const CLSID* clsid;
  Factory factory;
};
// Ties each CLSID to the Create instance of its fake; a class without a row here is answered with
// CLASS_E_CLASSNOTAVAILABLE.
Row g_rows[] = {
    {&CLSID_VTSPStorageOperation, Factory(&Create<FakeStorage>)},
    {&CLSID_VTSPHIDOperation, Factory(&Create<FakeHid>)},
    {&CLSID_VTSPDVRConfiguration, Factory(&Create<FakeConfiguration>)},
    {&CLSID_VTSPLivemicConfiguration, Factory(&Create<FakeLivemic>)},
    {&CLSID_VTSPLivemicConfigurationEx, Factory(&Create<FakeLivemicEx>)},
    {&CLSID_VTSPAudioControl, Factory(&Create<FakeAudio>)},
};

}  // namespace

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// The unmangled, visible name must stay equal to kControlEntryName, by which a test looks it up.
FAKE_EXPORT vtfake::Control* VtFakeFunctionsControl() { return &Ctl(); }

FAKE_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  *ppv = nullptr;
  // Must iterate by reference: the pointer returned refers to the factory inside the row, and that
  // of a copy would dangle.
  for (Row& row : g_rows)
    if (same_guid(*row.clsid, rclsid)) return row.factory.QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// S_FALSE asks COM to keep the module loaded, as the factories and the control object lie in it.
FAKE_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }
