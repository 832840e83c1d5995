// The storage object of the virtual recorder DR-750 with our file-access library:
// the e2e fixture (component registered in the test's registry, the virtual
// recorder as the only plug-in) plus the library's install key.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "e2e_fixture.h"
#include "platform/holders.h"
#include "server/interfaces/vtadsp.h"
#include "storage/include/vtcfasv.h"

namespace vtstorage {

namespace fs = std::filesystem;
using vt::com::iid_of;
using vte2e::com_ptr;

inline constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT kInvalidHandle = static_cast<HRESULT>(0x80070006u);
inline constexpr HRESULT kNoMoreFiles = static_cast<HRESULT>(0x80070012u);
inline constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002u);
inline constexpr HRESULT kFileExists = static_cast<HRESULT>(0x80070050u);
inline constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7u);
inline constexpr HRESULT kWriteProtect = static_cast<HRESULT>(0x80070013u);
inline constexpr HRESULT kNotReady = static_cast<HRESULT>(0x80070015u);
inline constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070070u);
inline constexpr HRESULT kBadStatus = static_cast<HRESULT>(0x8005001Au);
inline constexpr HRESULT kUnsupported = static_cast<HRESULT>(0xFFFFFFFFu);

// HKEY_LOCAL_MACHINE\<key> "Path" = value.
inline void SetMachinePath(const WCHAR* key, const std::string& value) {
  vttest::SetString(HKEY_LOCAL_MACHINE, key, W("Path"), VtFromUtf8(value));
}
inline constexpr const WCHAR* kFirstKey = W("SOFTWARE\\VELTRA\\SessionRelay\\Install");
inline constexpr const WCHAR* kSecondKey = W("SOFTWARE\\Veltra\\ScribeDeskPro\\Install");

inline std::string Folder(const char* libraryPath) { return fs::path(libraryPath).parent_path().string() + "/"; }

// A BSTR made from UTF-8 text or a path.
struct Bstr : vt::unique_bstr {
  Bstr() = default;
  explicit Bstr(const std::string& text) : vt::unique_bstr(copy_of(VtFromUtf8(text))) {}
  explicit Bstr(const fs::path& path) : Bstr(path.string()) {}
  explicit Bstr(const char* text) : Bstr(std::string(text)) {}
  std::string Utf8() const { return VtToUtf8(view()); }
};

// A progress sink: records every call; `answer` decides each call's result (by
// its number, from 1); a hook runs on the worker thread before the answer.
class ProgressSink final : public vt::com::object<ProgressSink, IVTSPFileProgressNotification> {
 public:
  struct Call {
    ULONGLONG total, transferred;
  };
  std::function<HRESULT(size_t)> answer = [](size_t) { return S_OK; };
  std::function<void(size_t)> hook;

  HRESULT STDMETHODCALLTYPE OnProgressNotify(ULONGLONG total, ULONGLONG transferred) noexcept override {
    size_t n;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_calls.push_back({total, transferred});
      n = m_calls.size();
    }
    if (hook) hook(n);
    const HRESULT hr = answer(n);
    m_changed.notify_all();
    return hr;
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Call> m_calls;
};

class StorageTest : public vte2e::E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (HasFatalFailure()) return;
    SetMachinePath(kFirstKey, Folder(VTCFASV_PATH));
    Connect();
    if (HasFatalFailure()) return;
    com_ptr<IVTSPDevice> recorder = Device(0x201);
    ASSERT_TRUE(recorder);
    ASSERT_EQ(recorder->QueryFunctionInterface(iid_of<IVTSPStorageOperation2>, storage_.put_void()), S_OK);
    Bstr volume;
    ASSERT_EQ(storage_->get_LogicalVolume(0, volume.put()), S_OK);
    volume_ = fs::path(volume.Utf8());
    ASSERT_TRUE(fs::is_directory(volume_)) << volume_;
    pc_ = dir_ / "pc";
    fs::create_directories(pc_);
  }
  void TearDown() override {
    storage_ = nullptr;
    E2eTest::TearDown();
  }

  static void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
  }
  // The names in a folder, temporary files included.
  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Every file of a folder (not below it) with its content, temporary files and
  // the media's markers included.
  static std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.is_regular_file()) files[e.path().filename().string()] = ReadFile(e.path());
    return files;
  }
  // The recorder's card: its volume's folder, and its status changed as
  // `vtsp sim card DEVICE STATUS` changes it.
  fs::path Card() {
    Bstr volume;
    EXPECT_EQ(storage_->get_LogicalVolume(1, volume.put()), S_OK);
    return fs::path(volume.Utf8());
  }
  int32_t SetCard(const char* status) {
    const std::string command = std::string("card ") + vte2e::kRecorderSerial + " " + status;
    uint32_t length = 0;
    return control_->Command(command.c_str(), cardAnswer_, sizeof cardAnswer_, &length);
  }
  // Waits (bounded) until the object no longer refuses calls because of a job.
  HRESULT WaitForJobEnd(const fs::path& probe) {
    Bstr name(probe);
    HRESULT hr = kBadStatus;
    for (int i = 0; i < 20000 && hr == kBadStatus; ++i) {
      hr = storage_->NtFileExists(name.get());
      if (hr == kBadStatus) Sleep(1);
    }
    return hr;
  }

  com_ptr<IVTSPStorageOperation2> storage_;
  fs::path volume_, pc_;
  char cardAnswer_[512] = {};  // the virtual recorder's answer to the last SetCard
};

}  // namespace vtstorage
