// The fixture of the service-provider suites. Each test gets its own registry
// root, log folder and plug-in folder; the component module is registered into
// that registry with its own DllRegisterServer and the root object is created with
// CoCreateInstance, exactly as a client does. Plug-ins are copies of the
// scriptable test plug-in (each copy an independent plug-in) placed in the
// plug-in folder that discovery is pointed at; the device's function-object
// classes are registered to the fake module (fake_functions.h).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_functions.h"
#include "foundation/result_codes.h"
#include "tests/support/plugin_fixture.h"
#include "server/com/object.h"
#include "server/interfaces/vtadsp.h"

namespace vtcore {

namespace fs = std::filesystem;
using vt::com::com_ptr;

template <class Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The characters of a BSTR as UTF-8; "(null)" for a null BSTR.
inline std::string Text(BSTR text) { return vttest::Utf8(text); }

inline VtString GuidText(const GUID& guid) {
  WCHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// A client's notification sink that records every call.
class RecordingSink final : public vt::com::object<RecordingSink, IVTSPDeviceNotification> {
 public:
  enum Kind { kNotify, kString, kError };
  struct Call {
    Kind kind;
    ULONG code;
    ULONG id;
    ULONG param;
    std::string text;  // OnDeviceNotifyString
    bool operator==(const Call&) const = default;
  };

  HRESULT STDMETHODCALLTYPE OnDeviceNotify(ULONG p1, ULONG p2, ULONG p3) noexcept override {
    return Record({kNotify, p1, p2, p3, {}});
  }
  HRESULT STDMETHODCALLTYPE OnDeviceNotifyString(ULONG p1, ULONG p2, BSTR p3) noexcept override {
    return Record({kString, p1, p2, 0, Text(p3)});
  }
  HRESULT STDMETHODCALLTYPE OnDeviceErrorNotify(ULONG p1, ULONG p2, ULONG p3) noexcept override {
    return Record({kError, p1, p2, p3, {}});
  }

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  // Runs on the delivering thread, before the call is recorded.
  void SetHook(std::function<void(const Call&)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
  }
  // The answer every call gives (sink failures are ignored by the component).
  void SetAnswer(HRESULT hr) { m_answer = hr; }

 private:
  HRESULT Record(const Call& call) {
    std::function<void(const Call&)> hook;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      hook = m_hook;
    }
    if (hook) hook(call);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
    return m_answer;
  }

  std::mutex m_mutex;
  std::vector<Call> m_calls;
  std::function<void(const Call&)> m_hook;
  std::atomic<HRESULT> m_answer{S_OK};
};

inline void PrintTo(const RecordingSink::Call& c, std::ostream* os) {
  static const char* kinds[] = {"Notify", "String", "Error"};
  *os << kinds[c.kind] << "(" << c.code << ", 0x" << std::hex << c.id << ", 0x" << c.param << std::dec << ", \""
      << c.text << "\")";
}

inline RecordingSink::Call Notify(ULONG code, ULONG id, ULONG param) { return {RecordingSink::kNotify, code, id, param, {}}; }
inline RecordingSink::Call String(ULONG code, ULONG id, std::string text) {
  return {RecordingSink::kString, code, id, 0, std::move(text)};
}
inline RecordingSink::Call Error(ULONG code, ULONG id, ULONG param) { return {RecordingSink::kError, code, id, param, {}}; }

// The function-object classes and their main interfaces.
struct FunctionClassRow {
  const char* name;
  const CLSID* clsid;
  const IID* iid;
};
inline const FunctionClassRow kFunctionClasses[] = {
    {"IVTSPStorageOperation", &CLSID_VTSPStorageOperation, &IID_IVTSPStorageOperation},
    {"IVTSPHIDOperation", &CLSID_VTSPHIDOperation, &IID_IVTSPHIDOperation},
    {"IVTSPDVRConfiguration", &CLSID_VTSPDVRConfiguration, &IID_IVTSPDVRConfiguration},
    {"IVTSPLivemicConfiguration", &CLSID_VTSPLivemicConfiguration, &IID_IVTSPLivemicConfiguration},
    {"IVTSPLivemicConfigurationEx", &CLSID_VTSPLivemicConfigurationEx, &IID_IVTSPLivemicConfigurationEx},
    {"IVTSPAudioControl", &CLSID_VTSPAudioControl, &IID_IVTSPAudioControl},
};

class CoreTest : public vttest::PluginTest {
 protected:
  void SetUp() override {
    vttest::PluginTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    fs::create_directories(root_ / "plugins");

    module_ = LoadLibraryW(VtFromUtf8(VT_MODULE_PATH).c_str());
    ASSERT_NE(module_, nullptr);
    auto registerServer = Export<HRESULT (*)()>(module_, "DllRegisterServer");
    canUnloadNow_ = Export<LPFNCANUNLOADNOW>(module_, "DllCanUnloadNow");
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);

    // The function-object classes come from the fake module.
    fakeModule_ = LoadLibraryW(VtFromUtf8(VT_FAKE_FUNCTIONS_PATH).c_str());
    ASSERT_NE(fakeModule_, nullptr);
    fake_ = Export<vtfake::ControlEntry>(fakeModule_, vtfake::kControlEntryName)();
    fake_->Reset();
    for (const FunctionClassRow& row : kFunctionClasses)
      vttest::SetString(HKEY_CLASSES_ROOT, (W("CLSID\\") + GuidText(*row.clsid) + W("\\InprocServer32")).c_str(),
                        nullptr, VtFromUtf8(VT_FAKE_FUNCTIONS_PATH));

    // Discovery: every "vtadcom" module of the plug-in folder.
    const WCHAR* key = W("Software\\Veltra\\RecorderHub");
    vttest::SetDword(HKEY_LOCAL_MACHINE, key, W("AutoSelect"), 0);
    vttest::SetDword(HKEY_LOCAL_MACHINE, key, W("PluginEnable"), 0);
    vttest::SetString(HKEY_LOCAL_MACHINE, key, W("PluginPath"), vttest::FromPath(root_ / "plugins"));
  }

  void TearDown() override {
    for (auto& plugin : plugins_) (*plugin)->WaitIdle();
    sink_ = nullptr;
    root_object_ = nullptr;
    for (auto& plugin : plugins_) (*plugin)->WaitIdle();
    plugins_.clear();
    CoUninitialize();
    if (module_) FreeLibrary(module_);
    if (fakeModule_) FreeLibrary(fakeModule_);
    vttest::PluginTest::TearDown();
  }

  // A new plug-in: a copy of a test plug-in variant in the plug-in folder under
  // the given name (discovery loads them in name order).
  vttest::PluginControl& AddPlugin(const std::string& name, const char* variant = "vtadcom_test_full") {
    const fs::path from = vttest::ToPath(vttest::TestPluginPath(variant));
    const fs::path to = root_ / "plugins" / (name + VtToUtf8(VT_MODULE_SUFFIX));
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    plugins_.push_back(std::make_unique<vttest::TestPlugin>(vttest::FromPath(to)));
    EXPECT_TRUE(*plugins_.back()) << to;
    return **plugins_.back();
  }

  // Creates the root object as a client does, by its ProgID.
  HRESULT CreateRoot(com_ptr<IVTServiceProvider>& root) {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(W("VeltraServiceProvider.VTServiceProvi.1"), &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IVTServiceProvider, root.put_void());
  }
  // The fixture's root with a recording sink registered.
  IVTServiceProvider* Root() {
    if (!root_object_) {
      EXPECT_EQ(CreateRoot(root_object_), S_OK);
      if (!root_object_) return nullptr;
      EXPECT_EQ(vt::com::make(sink_), S_OK);
      ULONG cookie = 0;
      EXPECT_EQ(root_object_->Advise(sink_.get(), &cookie), S_OK);
      EXPECT_NE(cookie, 0u);
    }
    return root_object_.get();
  }
  RecordingSink& Sink() { return *sink_; }
  void ReleaseRoot() {
    for (auto& plugin : plugins_) (*plugin)->WaitIdle();
    root_object_ = nullptr;
  }

  com_ptr<IVTSPDevice> Device(ULONG id) {
    com_ptr<IVTSPDevice> device;
    EXPECT_EQ(Root()->GetDevice(id, device.put()), S_OK) << std::hex << id;
    return device;
  }
  static ULONG InnerHandleOf(IVTSPDevice* device) {
    ULONG handle = 0;
    EXPECT_EQ(device->get_InnerHandle(&handle), S_OK);
    return handle;
  }
  static ULONG IdOf(IVTSPDevice* device) {
    ULONG id = 0;
    EXPECT_EQ(device->get_DeviceHandle(&id), S_OK);
    return id;
  }
  static ULONG SupportOf(IVTSPDevice* device) {
    ULONG support = 0;
    EXPECT_EQ(device->get_InnerSupportInf(&support), S_OK);
    return support;
  }

  // DllCanUnloadNow of the component: S_OK once no object of it is alive. The
  // root's shut-down may finish on a thread of its own, so this waits a little.
  HRESULT CanUnloadSoon() {
    for (int i = 0; i < 200; ++i) {
      if (canUnloadNow_() == S_OK) return S_OK;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return canUnloadNow_();
  }

  HMODULE module_ = nullptr;
  HMODULE fakeModule_ = nullptr;
  LPFNCANUNLOADNOW canUnloadNow_ = nullptr;
  vtfake::Control* fake_ = nullptr;
  std::vector<std::unique_ptr<vttest::TestPlugin>> plugins_;
  com_ptr<IVTServiceProvider> root_object_;
  com_ptr<RecordingSink> sink_;
};

}  // namespace vtcore
