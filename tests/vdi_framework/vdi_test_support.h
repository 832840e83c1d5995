// Shared pieces of the VDI suites: a test plug-in with one recorder behind a real
// controller and device context, a stand-in for the recorder-configuration object
// that VDI objects are aggregated into, records built by field name through the
// shared layout tables, and property access by name through IDispatch.
#pragma once

#include <gmock/gmock.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/plugin_fixture.h"
#include "plugins/include/vtsp_vdi_records.h"
#include "plugins/plugin_controller.h"
#include "server/com/com_ptr.h"
#include "server/com/object.h"
#include "server/interfaces/vtadsp.h"
#include "vdi/framework/class_creators.h"
#include "vdi/framework/forwarders.h"

namespace vttest {

inline constexpr uint32_t kVdiHandle = 0x31;
inline constexpr HRESULT kRefused = static_cast<HRESULT>(0x80041234u);

// The bytes of one record, set and read by field name.
class RecordBytes {
 public:
  explicit RecordBytes(const vtsp::vdi::RecordLayout& layout, uint32_t version = 300)
      : layout_(&layout), bytes_(layout.size) {
    Set("dwSize", layout.size);
    if (vtsp::vdi::HasVersion(layout)) Set("dwVersion", version);  // the list entries have none
  }
  RecordBytes(const vtsp::vdi::RecordLayout& layout, std::vector<uint8_t> bytes)
      : layout_(&layout), bytes_(std::move(bytes)) {}

  const vtsp::vdi::Field& F(std::string_view name) const {
    const vtsp::vdi::Field* f = vtsp::vdi::FindField(*layout_, name);
    EXPECT_NE(f, nullptr) << name;
    return *f;
  }
  RecordBytes& Set(std::string_view name, uint32_t value) {
    const auto& f = F(name);
    EXPECT_LE(f.offset + f.width, bytes_.size());
    vtsp::vdi::WriteUnsigned(bytes_.data(), f, value);
    return *this;
  }
  uint32_t Get(std::string_view name) const {
    const auto& f = F(name);
    if (f.offset + f.width > bytes_.size()) {
      ADD_FAILURE() << name << " lies beyond the " << bytes_.size() << " bytes";
      return 0;
    }
    return vtsp::vdi::ReadUnsigned(bytes_.data(), f);
  }
  // Raw bytes into a field (text is not terminated unless the caller includes the zero).
  RecordBytes& SetBytes(std::string_view name, std::string_view raw) {
    const auto& f = F(name);
    EXPECT_LE(raw.size(), f.width);
    std::fill_n(bytes_.begin() + f.offset, f.width, 0);
    std::memcpy(bytes_.data() + f.offset, raw.data(), std::min<size_t>(raw.size(), f.width));
    return *this;
  }
  std::string_view BytesOf(std::string_view name) const {
    const auto& f = F(name);
    return {reinterpret_cast<const char*>(bytes_.data()) + f.offset, f.width};
  }

  const vtsp::vdi::RecordLayout& layout() const { return *layout_; }
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  const vtsp::vdi::RecordLayout* layout_;
  std::vector<uint8_t> bytes_;
};

// Members of an interface a test object does not serve.
template <vt::vdi::member_name N>
inline constexpr bool kServed = false;

// Stands in for the recorder-configuration object: VDI objects are created with it
// as their controlling unknown, find the device context through its
// GetServiceProviderCtrl, and are reached through its QueryInterface.
template <class I>
class TestOuterT : public vt::vdi::forwarder_t<I, TestOuterT<I>, vt::com::object<TestOuterT<I>, I>> {
 public:
  ULONG* context = nullptr;
  int contextQueries = 0;

  template <vt::vdi::member_name N, class... A>
  HRESULT member(A... args) noexcept {
    if constexpr (N == "GetServiceProviderCtrl") {
      return ServiceProviderCtrl(args...);
    } else {
      return E_NOTIMPL;
    }
  }
  HRESULT QueryInterfaceFallback(REFIID riid, void** ppv) noexcept {
    for (auto& inner : inners)
      if (SUCCEEDED(inner->QueryInterface(riid, ppv))) return S_OK;
    return E_NOINTERFACE;
  }
  void FinalRelease() noexcept { inners.clear(); }

  IUnknown* Unknown() { return static_cast<I*>(this); }
  std::vector<vt::com::com_ptr<IUnknown>> inners;

 private:
  HRESULT ServiceProviderCtrl(ULONG** out) {
    ++contextQueries;
    *out = context;
    return S_OK;
  }
};
using TestConfiguration = TestOuterT<IVTSPDVRConfiguration4>;
// An outer that is not a recorder-configuration object.
using ForeignOuter = TestOuterT<IVTSPVeltraDeviceInfo2>;

using Creator = HRESULT (*)(IUnknown*, REFIID, void**);

// A test plug-in with one recorder (kVdiHandle) behind a loader, a controller and
// its device context, and the configuration stand-in bound to that context.
class VdiTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    Open("vtadcom_test_full");
  }
  void TearDown() override {
    Close();
    PluginTest::TearDown();
  }

  void Open(const char* variant) {
    Close();
    plugin_ = std::make_unique<TestPlugin>(TestPluginPath(variant));
    ASSERT_TRUE(*plugin_);
    P().AddDevice(DeviceRecord(kVdiHandle, VTSP_SUPPORT_RECORDER_CONFIGURATION));
    loader_ = std::make_unique<CServiceProviderDllLoader>(TestPluginPath(variant).c_str());
    ctrl_ = std::make_unique<CServiceProviderCtrl>(loader_.get());
    VtPluginCallbacks callbacks{40, &Status, &Failure, nullptr, nullptr};
    ASSERT_EQ(ctrl_->Initialize(0, &callbacks), S_OK);
    context_ = ctrl_->FindDevice(0, false);
    ASSERT_NE(context_, nullptr);
    ASSERT_EQ(vt::com::make(config_), S_OK);
    config_->context = reinterpret_cast<ULONG*>(context_);
  }
  void Close() {
    config_ = nullptr;
    if (plugin_) (*plugin_)->WaitIdle();
    ctrl_.reset();
    loader_.reset();
    plugin_.reset();
  }

  PluginControl& P() { return **plugin_; }

  static std::string ExportOf(const vtsp::vdi::RecordLayout& layout) { return std::string("VTSP_") + layout.exportName; }
  // What the plug-in answers to a read of the record.
  void Store(const RecordBytes& r) {
    P().SetRecord(ExportOf(r.layout()).c_str(), kVdiHandle, 0, r.bytes().data(), static_cast<uint32_t>(r.bytes().size()));
  }
  // What the plug-in holds now (the last record written to it, or what the test stored).
  RecordBytes Stored(const vtsp::vdi::RecordLayout& layout) {
    std::vector<uint8_t> bytes(1024);
    const uint32_t n = P().GetRecord(ExportOf(layout).c_str(), kVdiHandle, 0, bytes.data(), 1024);
    bytes.resize(std::min<uint32_t>(n, 1024));
    return RecordBytes(layout, std::move(bytes));
  }

  // Creates a VDI object aggregated into the configuration stand-in.
  HRESULT Create(Creator create) {
    vt::com::com_ptr<IUnknown> inner;
    const HRESULT hr = create(config_->Unknown(), IID_IUnknown, inner.put_void());
    if (SUCCEEDED(hr)) config_->inners.push_back(inner);
    return hr;
  }
  template <class I>
  vt::com::com_ptr<I> Query() {
    vt::com::com_ptr<I> p;
    EXPECT_EQ(config_->Unknown()->QueryInterface(vt::com::iid_of<I>, p.put_void()), S_OK);
    return p;
  }

  // The calls of one export ("VTSP_VDI_BasicPlaybackSetting"), in order.
  std::vector<Call> CallsOf(const std::string& exportName) {
    std::vector<Call> calls;
    Call call;
    for (uint32_t i = 0; P().GetCall(i, &call); ++i)
      if (exportName == call.name) calls.push_back(call);
    return calls;
  }
  // The names of the VDI calls, in order.
  std::vector<std::string> VdiCalls() {
    std::vector<std::string> names;
    Call call;
    for (uint32_t i = 0; P().GetCall(i, &call); ++i)
      if (std::string_view(call.name).substr(0, 9) == "VTSP_VDI_") names.push_back(call.name);
    return names;
  }

  static HRESULT Status(void*, DWORD, DWORD, DWORD, DWORD, ULONGLONG) { return S_OK; }
  static HRESULT Failure(void*, DWORD, DWORD, DWORD, DWORD) { return S_OK; }

  std::unique_ptr<TestPlugin> plugin_;
  std::unique_ptr<CServiceProviderDllLoader> loader_;
  std::unique_ptr<CServiceProviderCtrl> ctrl_;
  CDeviceContext* context_ = nullptr;
  vt::com::com_ptr<TestConfiguration> config_;
};

}  // namespace vttest
