// Allocation failures, as SQLite tests them: the n-th allocation of an operation
// fails, for every n until the operation no longer allocates that often. Two
// sources are made to fail:
//   - the OLE Automation allocations of the platform layer (BSTR, SAFEARRAY), through
//     its test hook VtFailOleAllocationsAfter: getters that hand out text must answer
//     E_OUTOFMEMORY with a null BSTR;
//   - C++ allocations (operator new, replaced in this executable, which also serves
//     the component module): creating the root object, and with it every device,
//     function and device-information object, must answer a failure code (the very
//     first allocation: E_OUTOFMEMORY) and leave nothing behind, the module's lock
//     count back at 0; LeakSanitizer checks the memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "tests/support/client_fixture.h"

// ---- operator new that fails on demand (this thread only) ------------------------------

namespace {
thread_local long t_newLeft = -1;  // allocations before failures begin; negative: never fail

bool NewAllowed() {
  if (t_newLeft < 0) return true;
  if (t_newLeft == 0) return false;
  --t_newLeft;
  return true;
}
void* Allocate(std::size_t size) {
  if (!NewAllowed()) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* AllocateNoThrow(std::size_t size) noexcept {
  if (!NewAllowed()) return nullptr;
  return std::malloc(size ? size : 1);
}
}  // namespace

// The replacements pair malloc with free; GCC cannot see that and, at some optimisation
// levels, reports each delete as a mismatched deallocation.
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateNoThrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateNoThrow(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace vtrobust {
namespace {

using namespace vttest;

constexpr uint32_t kRecorder = 7;

class AllocationFailure : public ClientTest {
 protected:
  void SetUp() override {
    Prepare("vtadcom_test_full", kLogInformation);
    if (HasFatalFailure()) return;
    Plugin().AddDevice(vttest::DeviceRecord(kRecorder, VTSP_SUPPORT_RECORDER_CONFIGURATION));
    const auto core = VdiRecord(122, {{12, 5}});
    Plugin().SetRecord("VTSP_VDI_RecordCoreInfo", vttest::kAnyHandle, 0, core.data(),
                       static_cast<uint32_t>(core.size()));
    for (const char* text : {"VTSP_RH_GetManufacturer", "VTSP_RH_GetProduct", "VTSP_RH_GetSerialNumber",
                             "VTSP_DVR_GetUserID", "VTSP_DVR_GetSerialID", "VTSP_DVR_GetFolderName"})
      Plugin().SetText(text, vttest::kAnyHandle, 0, W("ABC"));
    Plugin().SetText("VTSP_RH_GetSerialNumber", vttest::kAnyHandle, 1, W("ADMIN"));
    Plugin().SetText("VTSP_DVR_GetFolderName", vttest::kAnyHandle, 1, W("ABC"));
  }
  void ReleaseClientObjects() override {
    m_config = nullptr;
    m_device = nullptr;
    m_root = nullptr;
  }
  void Connect() {
    ASSERT_EQ(CoCreateInstance(CLSID_VTServiceProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IVTServiceProvider,
                               m_root.put_void()),
              S_OK);
    com_ptr<IVTSPEnumDevice> devices;
    ASSERT_EQ(m_root->EnumDevices(devices.put()), S_OK);
    ASSERT_EQ(devices->Next(m_device.put()), S_OK);
    ASSERT_EQ(m_device->QueryFunctionInterface(IID_IVTSPDVRConfiguration4, m_config.put_void()), S_OK);
  }

  com_ptr<IVTServiceProvider> m_root;
  com_ptr<IVTSPDevice> m_device;
  com_ptr<IVTSPDVRConfiguration4> m_config;
};

// Getters that hand out text, when the BSTR cannot be allocated.
struct TextGetter {
  const char* name;
  HRESULT expected;
  std::function<HRESULT(IVTSPDevice*, IVTSPDVRConfiguration4*, BSTR*)> get;
};

const TextGetter kTextGetters[] = {
    {"IVTSPDevice::get_Manufacture", E_OUTOFMEMORY, [](IVTSPDevice* d, IVTSPDVRConfiguration4*, BSTR* b) { return d->get_Manufacture(b); }},
    {"IVTSPDevice::get_Product", E_OUTOFMEMORY, [](IVTSPDevice* d, IVTSPDVRConfiguration4*, BSTR* b) { return d->get_Product(b); }},
    {"IVTSPDevice::get_SerialNumber", E_OUTOFMEMORY, [](IVTSPDevice* d, IVTSPDVRConfiguration4*, BSTR* b) { return d->get_SerialNumber(b); }},
    // A failure of the administrator serial number is reported as S_FALSE.
    {"IVTSPDevice::get_AdminSerialNumber", S_FALSE, [](IVTSPDevice* d, IVTSPDVRConfiguration4*, BSTR* b) { return d->get_AdminSerialNumber(b); }},
    {"IVTSPDVRConfiguration::get_UserID", E_OUTOFMEMORY, [](IVTSPDevice*, IVTSPDVRConfiguration4* c, BSTR* b) { return c->get_UserID(b); }},
    {"IVTSPDVRConfiguration::get_SerialID", E_OUTOFMEMORY, [](IVTSPDevice*, IVTSPDVRConfiguration4* c, BSTR* b) { return c->get_SerialID(b); }},
    {"IVTSPDVRConfiguration::get_FolderName", E_OUTOFMEMORY, [](IVTSPDevice*, IVTSPDVRConfiguration4* c, BSTR* b) { return c->get_FolderName(1, b); }},
    {"IVTSPDVRConfiguration3::get_FolderNameEx", E_OUTOFMEMORY, [](IVTSPDevice*, IVTSPDVRConfiguration4* c, BSTR* b) { return c->get_FolderNameEx(0, 1, b); }},
};

TEST_F(AllocationFailure, TextGettersAnswerOutOfMemoryWithANullBstr) {
  Connect();
  if (HasFatalFailure()) return;
  for (const TextGetter& g : kTextGetters) {
    SCOPED_TRACE(g.name);
    BSTR text = reinterpret_cast<BSTR>(static_cast<uintptr_t>(0x10));
    VtFailOleAllocationsAfter(0);
    const HRESULT hr = g.get(m_device.get(), m_config.get(), &text);
    VtFailOleAllocationsAfter(-1);
    EXPECT_EQ(Hex(hr), Hex(g.expected));
    EXPECT_EQ(text, nullptr);
    // With memory again the same call works.
    vt::unique_bstr again;
    EXPECT_EQ(g.get(m_device.get(), m_config.get(), again.put()), S_OK);
    EXPECT_NE(again.get(), nullptr);
  }
}

// Creating the root object (plug-in discovery, the device list, the device object,
// its recorder configuration, the hub and every device-information object) with
// the n-th C++ allocation failing, for every n.
TEST_F(AllocationFailure, RootCreationFailsCleanlyAtEveryAllocation) {
  long n = 0;
  int failures = 0;
  for (;; ++n) {
    IVTServiceProvider* root = nullptr;
    t_newLeft = n;
    HRESULT hr = E_UNEXPECTED;
    bool escaped = false;
    try {
      hr = CoCreateInstance(CLSID_VTServiceProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IVTServiceProvider,
                            reinterpret_cast<void**>(&root));
    } catch (...) {
      escaped = true;
    }
    const bool exhausted = t_newLeft == 0;
    t_newLeft = -1;
    if (escaped) {
      ADD_FAILURE() << "an exception left CoCreateInstance when allocation " << n << " failed";
      break;
    }
    if (n == 0) {
      EXPECT_EQ(Hex(hr), Hex(E_OUTOFMEMORY)) << "the first allocation is the root object's own";
    }
    if (FAILED(hr)) {
      ++failures;
      EXPECT_EQ(root, nullptr) << "allocation " << n;
    } else {
      ASSERT_NE(root, nullptr);
      // A root that was created in spite of a failed allocation must still work.
      ULONG count = 0;
      EXPECT_EQ(root->get_DeviceCount(&count), S_OK);
      root->Release();
    }
    EXPECT_EQ(CanUnloadNow(), S_OK) << "an object created before allocation " << n << " failed is still alive";
    if (HasFailure()) {
      ADD_FAILURE() << "first failing allocation: " << n;
      break;
    }
    if (!exhausted) break;  // the creation needed fewer than n allocations
    if (n > 200000) FAIL() << "the creation does not end";
  }
  std::printf("root creation: %ld allocations, %d of the failures were reported as failures\n", n, failures);
  EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace vtrobust
