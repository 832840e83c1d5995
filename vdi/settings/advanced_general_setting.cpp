// CVTSPAdvancedGeneralSetting: beep events, splash message, slide-switch guide,
// removable media and user permissions. The splash text lives outside the record,
// in a buffer of the object's that the record addresses: one for the device copy,
// one for the pending copy.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "foundation/result_codes.h"
#include "foundation/text.h"
#include "vdi/framework/class_creators.h"
#include "vdi/framework/vdi_object.h"

namespace vt::vdi {
namespace {

// The re-reads trace; a refused Reset does not (its re-read still does).
constexpr trace_style advanced_general_style = [] {
  trace_style s = calls_reread_style;
  s.reset = nullptr;
  return s;
}();

constexpr const char* kPermissionLine = "{class}::put_{property}() : failed 0x%08x";

// The record holds only a raw address of the splash text, while the two unique_ptr members own the
// memory. Whenever a buffer is replaced or a record is copied, set_buffer must run again, or the
// record addresses freed memory or the other copy's text.
class CVTSPAdvancedGeneralSetting final
    : public setting<CVTSPAdvancedGeneralSetting, IVTSPAdvancedGeneralSetting3> {
 public:
  using coclass = idl::VTSPAdvancedGeneralSetting;
  static constexpr const char* class_name = "CVTSPAdvancedGeneralSetting";
  static constexpr const RecordLayout& layout = vtsp::vdi::kAdvancedGeneralSetting;
  static constexpr auto capabilities = reads(vtsp::vdi::kRecordCoreInfo);
  static constexpr const trace_style& style = advanced_general_style;

  static constexpr property properties[] = {
      {"BeepEventTypeSetting", special()},
      {"BeepEventTypeLockSetting", lim(0, 1)},
      {"SlideSwitchGuideSetting", lim(0, 1)},
      {"SlideSwitchGuideLockSetting", lim(0, 1)},
      {"EnableRemovableMediaSetting", lim(0, 1)},
      {"EnableRemovableMediaLockSetting", lim(0, 1)},
      {"PermissionLockSetting", lim(0, 1)},
      {"FileDeletePermissionSetting", lim(0, 1)},
      {"MenuSetPermissionSetting", lim(0, 1), copy::device, nullptr, kPermissionLine},
      {"RewButtonPermissionSetting", lim(0, 1), copy::device, nullptr, kPermissionLine},
      {"SplashMessageSetting", lim(0, 1)},
      {"SplashMessageLockSetting", lim(0, 1)},
      {"SplashMessageSize", get_only(), copy::pending},
  };

  // Two reads: the first tells the capacity, the second fills a buffer of that size.
  HRESULT UpdateCurrentSetting() {
    record& dev = device();
    dev.store_size();
    // With a null address, the first call has no text buffer to fill and serves to learn the
    // capacity.
    set_buffer(dev, nullptr);
    const record_call call = find_record_call(layout.exportName);
    HRESULT hr = vdi().call(call, VDI_MODE_GET, dev.data());
    if (FAILED(hr)) {
      trace("{class}::UpdateCurrentSetting() m_pServiceProvider->VDI_AdvancedGeneralSetting() : failed 0x%08x", {}, hr);
      return hr;
    }
    // One byte more than the capacity leaves room for the terminator: a capacity of 20 allocates
    // 21 bytes, all zero at first.
    const std::size_t bytes = capacity_of(dev) + 1u;
    std::unique_ptr<char[]> device_text(new (std::nothrow) char[bytes]());
    if (!device_text) {
      trace("{class}::UpdateCurrentSetting() : E_WIN32_ERR", {}, E_WIN32_ERR);
      return E_WIN32_ERR;
    }
    set_buffer(dev, device_text.get());
    hr = vdi().call(call, VDI_MODE_GET, dev.data());
    if (FAILED(hr)) {
      // The new buffer is freed on return, so the address must go back to the previous one, which
      // is null if no read has succeeded yet.
      set_buffer(dev, m_deviceText.get());  // the record keeps addressing a buffer it owns
      trace("{class}::UpdateCurrentSetting() m_pServiceProvider->VDI_AdvancedGeneralSetting() 2 : failed 0x%08x", {},
            hr);
      return hr;
    }
    // A plug-in may have changed the capacity between the reads: the buffer is what counts.
    dev.set(field<"SplashMessageSize">(), static_cast<uint32_t>(bytes - 1));
    // Ends the text whatever the call wrote, so later readers stay inside the buffer.
    device_text[bytes - 1] = '\0';
    // The move hands over ownership without changing the heap address, so the address already
    // stored in the device record stays valid.
    m_deviceText = std::move(device_text);
    m_deviceBytes = bytes;

    std::unique_ptr<char[]> pending_text(new (std::nothrow) char[bytes]);
    record& pend = pending();
    // The copy brings the device buffer's address along. Both paths below replace it, so that the
    // pending record does not share the device text.
    pend.copy_from(dev);
    if (!pending_text) {
      // The pending copy keeps its earlier buffer and m_pendingBytes its earlier size, which may
      // now be smaller than the new capacity.
      set_buffer(pend, m_pendingText.get());
      trace("{class}::UpdateCurrentSetting() 2 : E_WIN32_ERR", {}, E_WIN32_ERR);
      return E_WIN32_ERR;
    }
    std::memcpy(pending_text.get(), m_deviceText.get(), bytes);
    m_pendingText = std::move(pending_text);
    m_pendingBytes = bytes;
    set_buffer(pend, m_pendingText.get());
    return S_OK;
  }

  HRESULT on(method<"put_BeepEventTypeSetting">, USHORT value) {
    const Field& f = field<"BeepEventTypeSetting">();
    // The pending value is accepted again without a look at the capability, even if it has
    // unsupported bits.
    if (value == pending().get(f)) return S_OK;
    const uint32_t supported = capability(0).get(capability_field<"SupportBeepEvent">());
    // One bit outside the mask refuses the whole value: with supported 0x3, the value 0x5 leaves
    // 0x4 and fails. 0 passes with any mask.
    if ((value & ~supported) != 0) {
      trace("{class}::put_BeepEventTypeSetting() : E_DEVICE_NOT_SUPPORTED", {}, E_DEVICE_NOT_SUPPORTED);
      return E_DEVICE_NOT_SUPPORTED;
    }
    pending().set(f, value);
    return S_OK;
  }

  HRESULT on(method<"put_SplashMessage">, BSTR value) {
    std::string ansi;
    const HRESULT hr = VtBstrToAnsi(value, &ansi);
    if (FAILED(hr)) return hr;
    // Both tests are needed, as the pending buffer can be older than the capacity. With capacity
    // 40 and a buffer of 21 bytes, a text of 30 passes the first test and fails the second, 31 >
    // 21. Before the first read m_pendingBytes is 0, so the copy below is not reached with a null
    // buffer.
    if (ansi.size() > capacity_of(device()) || ansi.size() + 1 > m_pendingBytes) {
      trace("{class}::put_SplashMessage() : E_INVALIDARG", {}, E_INVALIDARG);
      return E_INVALIDARG;
    }
    std::memcpy(m_pendingText.get(), ansi.c_str(), ansi.size() + 1);
    return S_OK;
  }

  HRESULT on(method<"get_SplashMessage">, BSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Without a successful read there is no text: the caller gets S_FALSE and a null string.
    if (!m_deviceText) return S_FALSE;
    // The text comes from the device buffer, so a text just put does not show here. The trimming
    // works on that buffer itself, not on a copy.
    const std::span<BYTE> text(reinterpret_cast<BYTE*>(m_deviceText.get()), m_deviceBytes);
    VtTrimFieldBlanks(text);
    return VtAnsiFieldToBstr(std::span<const BYTE>(text), out);
  }

 private:
  static std::size_t capacity_of(const record& r) { return r.get(field<"SplashMessageSize">()); }
  static void set_buffer(record& r, char* buffer) {
    // The field takes eight bytes even where pointers have four; the upper half is then zero.
    // memcpy asks no alignment of the field.
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(buffer);
    std::memcpy(r.bytes(field<"SplashMessage">()).data(), &address, sizeof address);
  }

  std::unique_ptr<char[]> m_deviceText;
  // Counts the terminator, so it is one more than the capacity; m_pendingBytes counts the same
  // way.
  std::size_t m_deviceBytes = 0;
  std::unique_ptr<char[]> m_pendingText;
  std::size_t m_pendingBytes = 0;
};

}  // namespace

HRESULT CreateAdvancedGeneralSetting(IUnknown* outer, REFIID riid, void** ppv) {
  return com::create_instance<CVTSPAdvancedGeneralSetting>(outer, riid, ppv);
}

}  // namespace vt::vdi
