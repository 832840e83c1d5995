/*
 * Gives every test process a private temporary folder and registry, and every test its own folder
 * and settings inside them. Registry values name the state folder and the profiles; Start then
 * loads the module, resolves its exports into api_ and initializes it with a record pointing at
 * the test's Callbacks. Calls from the module are stored there under a mutex, so a test can wait
 * for them or copy them while others arrive. Stop terminates before it unloads, and a test that
 * changes its configuration goes through Stop and Start again.
 */
#include "sim_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>

#include "tests/support/environment.h"

namespace simtest {
namespace {

// Every process of the suite works in its own folder, with its own registry.
struct ProcessFolder {
  fs::path root;
  ProcessFolder() {
    std::random_device random;
    // Two random numbers in the name keep test processes that run at the same time out of each
    // other's files.
    root = fs::temp_directory_path() / ("vtsim-tests-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(root);
#ifdef _WIN32
    vttest::UsePrivateRegistry();
#else
    fs::create_directories(root / "registry");
    vttest::SetEnv("VTSP_REGISTRY_ROOT", (root / "registry").string().c_str());
#endif
  }
  // The variable keeps the files whenever it is set, even to an empty text. Removal uses the
  // error-code form, so a file still in use does not throw out of the destructor.
  ~ProcessFolder() {
    std::error_code ec;
    if (!std::getenv("VTSIM_KEEP_TEST_FILES")) fs::remove_all(root, ec);
  }
};

// The local static is built on first use, so the folder is ready even if another file's static
// initialization asks for it first.
ProcessFolder& Folder() {
  static ProcessFolder folder;
  return folder;
}
const bool kFolderReady = (Folder(), true);  // before any registry use

VtString Wide(const std::string& utf8) { return VtFromUtf8(utf8); }

}  // namespace

// Copies element by element up to the zero, as the interface's character type need not be WCHAR.
// The text must be terminated.
std::string Utf8(const VTSP_WCHAR* text) {
  VtString w;
  for (size_t i = 0; text[i]; ++i) w.push_back(static_cast<WCHAR>(text[i]));
  return VtToUtf8(w);
}

// Returns a writable buffer with the terminating zero included, so callers that pass a length give
// the count without it. Used as a temporary, T(...).data() stays valid until the end of the full
// expression.
std::vector<VTSP_WCHAR> T(const std::string& s) {
  std::u16string u = U16(s);
  std::vector<VTSP_WCHAR> w(u.begin(), u.end());
  w.push_back(0);
  return w;
}

std::u16string U16(const std::string& utf8) {
  VtString w = VtFromUtf8(utf8);
  return std::u16string(w.begin(), w.end());
}

fs::path BundledProfiles() { return fs::u8path(VTSIM_PROFILES_DIR); }
fs::path RecorderProfile() { return BundledProfiles() / "dr750-recorder.json"; }
fs::path MicrophoneProfile() { return BundledProfiles() / "lm50-microphone.json"; }

// The serial number is pasted into the JSON text unescaped, so a quote or backslash in it would
// break the parse. Tests change parts such as volumes[0] and the records by name, so removing one
// here alters what they check.
Json SmallRecorder(const std::string& serial) {
  return Json::parse(R"({
    "identity": {"manufacturer": "Test", "product": "Small recorder", "vendorId": 1, "productId": 2,
                 "serialNumber": ")" + serial + R"("},
    "support": ["storage", "recorderConfiguration"],
    "state": {
      "userId": "USER", "folderNames": [["A", "B"]],
      "storage": {"volumes": [{"name": "Memory", "folder": "mem", "capacityMiB": 1}]},
      "vdi": {"records": {
        "BasicPlaybackSetting": {"size": 28, "version": 310, "data": "0102"},
        "RecordCoreInfo": {"size": 122},
        "AuthorIDInfoRecord": {"entries": ["FIRST", null, "THIRD"]},
        "FolderProperty": {"size": 50, "entries": [{"fields": {"@8:u8": 7}}, {"fill": 250}]}
      }}
    }
  })");
}

// A failed ASSERT leaves only this function: the test is marked as failed, but the caller carries
// on.
void WriteText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << file;
}

// A null value deletes the entry instead of storing an empty text. If the key does not exist yet,
// there is nothing to delete and that is fine.
void SetRegistryValue(const WCHAR* name, const std::string* value) {
  const WCHAR* key = W("Software\\Veltra\\VirtualRecorder");
  if (value) {
    vttest::SetString(key, name, Wide(*value));
    return;
  }
  vt::unique_hkey h;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_SET_VALUE, h.put()) == ERROR_SUCCESS) RegDeleteValueW(h.get(), name);
}

// ---- callbacks ------------------------------------------------------------------

VTSP_INIT_RECORD Callbacks::Record() {
  // Cleared first so that whatever is not set below is zero. Both contexts carry this object,
  // which is how the static callbacks find it again, so it must outlive the module's use of the
  // record.
  VTSP_INIT_RECORD r;
  std::memset(&r, 0, sizeof r);
  r.dwSize = VTSP_INIT_RECORD_SIZE;
  r.pfnStatus = &Callbacks::Status;
  r.pfnError = &Callbacks::Error;
  r.pStatusContext = this;
  r.pErrorContext = this;
  return r;
}

VTSP_RESULT VTSP_CALL Callbacks::Status(void* context, uint32_t code, uint32_t h, uint32_t parameter,
                                        uint64_t text) {
  auto* self = static_cast<Callbacks*>(context);
  Recorded r{false, code, h, parameter, text, std::this_thread::get_id()};
  // Runs before the call is recorded and outside the mutex. The hook may therefore use Calls(),
  // and whoever waits for this call sees it only after the hook has finished.
  if (self->onStatus) self->onStatus(r);
  self->Add(r);
  return 0;
}

VTSP_RESULT VTSP_CALL Callbacks::Error(void* context, uint32_t code, uint32_t h, uint32_t parameter) {
  static_cast<Callbacks*>(context)->Add(Recorded{true, code, h, parameter, 0, std::this_thread::get_id()});
  return 0;
}

void Callbacks::Add(const Recorded& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(r);
  changed_.notify_all();
}

std::vector<Recorded> Callbacks::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// The count covers all calls recorded so far, not just new ones, so it returns true at once if
// enough have already arrived. False means the time ran out.
bool Callbacks::WaitFor(size_t count, int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return calls_.size() >= count; });
}

// ---- fixture ----------------------------------------------------------------------

void SimTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterized tests have slashes in their names, which would otherwise turn into nested
  // folders.
  for (char& c : name)
    if (c == '/') c = '_';
  dir_ = Folder().root / name;
  fs::create_directories(dir_);
  stateRoot_ = dir_ / "state";
  const std::string state = stateRoot_.string();
  SetRegistryValue(W("StatePath"), &state);
  Configure(BundledProfiles());
}

void SimTest::TearDown() { Stop(); }

void SimTest::Configure(const fs::path& profilePath) {
  const std::string path = profilePath.string();
  SetRegistryValue(W("ProfilePath"), profilePath.empty() ? nullptr : &path);
}

void SimTest::Load() {
  ASSERT_EQ(module_, nullptr);
  module_ = LoadLibraryW(Wide(VTSIM_MODULE_PATH).c_str());
  ASSERT_NE(module_, nullptr) << VTSIM_MODULE_PATH;
// One name yields three things: for Initialize, the member api_.Initialize, the type
// VTSP_PFN_Initialize and the export "VTSP_Initialize". They must keep matching for a new export
// to resolve.
#define SIMTEST_RESOLVE(name)                                                                 \
  api_.name = ProcAs<VTSP_PFN_##name>(module_, "VTSP_" #name);     \
  ASSERT_NE(api_.name, nullptr) << "VTSP_" #name;
  SIMTEST_EXPORTS(SIMTEST_RESOLVE)
#undef SIMTEST_RESOLVE
  api_.InternalDeviceInfo = ProcAs<VTSP_PFN_GetInternalDeviceInfo>(module_, MAKEINTRESOURCEA(VTSP_INTERNAL_DEVICE_ORDINAL));
  ASSERT_NE(api_.InternalDeviceInfo, nullptr) << "ordinal 6";
  auto get = ProcAs<VTSIM_PFN_GetControl>(module_, VTSIM_GET_CONTROL_EXPORT);
  ASSERT_NE(get, nullptr);
  api_.control = get();
  // Version and size are compared before any other use of the table, since a module built with a
  // different layout would have its functions at other offsets.
  ASSERT_EQ(api_.control->version, VTSIM_CONTROL_VERSION);
  ASSERT_EQ(api_.control->cbSize, sizeof(VTSIM_CONTROL));
}

void SimTest::Unload() {
  if (!module_) return;
  FreeLibrary(module_);
  module_ = nullptr;
  // The function pointers lead into the module just freed, so they are reset along with it.
  api_ = Api();
}

void SimTest::Start() {
  if (!module_) Load();
  VTSP_INIT_RECORD record = callbacks_.Record();
  ASSERT_EQ(api_.Initialize(&record), VTSIM_S_OK);
  // Set only once Initialize has succeeded, so that Stop does not call Terminate after a failed
  // start.
  initialized_ = true;
  uint32_t reserved = 0;
  ASSERT_EQ(api_.PrepareDeviceEnumration(&reserved), VTSIM_S_OK);
}

// Can be called repeatedly: TearDown runs it even after a test has stopped the module itself.
void SimTest::Stop() {
  if (module_ && initialized_) {
    EXPECT_EQ(api_.Terminate(), VTSIM_S_OK);
  }
  initialized_ = false;
  Unload();
}

std::vector<VTSP_DEVICE_INFO> SimTest::Enumerate() {
  std::vector<VTSP_DEVICE_INFO> out;
  uint32_t reserved = 0;
  EXPECT_EQ(api_.PrepareDeviceEnumration(&reserved), VTSIM_S_OK);
  VTSP_DEVICE_INFO info;
  while (api_.EnumDeviceInfo(&info) >= 0) {
    out.push_back(info);
    // Ends the walk after 101 devices, so an enumeration that never reports its end fails the test
    // instead of hanging it.
    if (out.size() > 100) break;
  }
  return out;
}

uint32_t SimTest::HandleOf(const std::string& serial) {
  uint32_t h = 0;
  EXPECT_EQ(api_.control->FindBySerial(serial.c_str(), &h), VTSIM_S_OK) << serial;
  return h;
}

uint32_t SimTest::Attach(const fs::path& profile) {
  uint32_t h = 0;
  char message[1024] = "";
  EXPECT_EQ(api_.control->Attach(profile.string().c_str(), &h, message, sizeof message), VTSIM_S_OK) << message;
  return h;
}

// The first call asks only for the length, the second fetches the text. The length leaves out the
// terminating zero, hence one more byte in the buffer and the resize afterwards.
std::string SimTest::Problems() {
  uint32_t length = 0;
  api_.control->Problems(nullptr, 0, &length);
  std::string text(length + 1, '\0');
  api_.control->Problems(text.data(), length + 1, nullptr);
  text.resize(length);
  return text;
}

Json SimTest::StateOf(uint32_t h) {
  uint32_t length = 0;
  // An unknown handle gives a null Json rather than a test failure, so the caller has to check.
  if (api_.control->State(h, nullptr, 0, &length) < 0) return Json();
  std::string text(length + 1, '\0');
  api_.control->State(h, text.data(), length + 1, nullptr);
  text.resize(length);
  return Json::parse(text);
}

std::string SimTest::ReadU16(VTSP_PFN_RH_GetManufacturer getter, uint32_t h) {
  VTSP_WCHAR buffer[256];
  uint32_t length = 0;
  int32_t r = getter(h, buffer, 255, &length);
  // Returns the error as text, so a comparison with the expected string fails and shows the code.
  if (r < 0) return "<error " + std::to_string(r) + ">";
  EXPECT_EQ(length, Utf8(buffer).size() == 0 ? 0u : std::char_traits<VTSP_WCHAR>::length(buffer));
  return Utf8(buffer);
}

}  // namespace simtest
