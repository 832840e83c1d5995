// The file-access library's loader and controller: finding the library through
// the registry, binding its exports, and a library that fails or lacks exports.
#include <gtest/gtest.h>

#include "storage_fixture.h"
#include "storage/vtcfasv_ctrl.h"
#include "storage/vtcfasv_dll_loader.h"

namespace vtstorage {
namespace {

// Walks one loader through its states: empty, loaded and unloaded again. BoundCount counts the
// slots that found an export of their name, so it goes back to 0 with Unload.
TEST(VtcfasvDllLoader, BindsEveryExportOfOurLibraryByName) {
  VtcfasvDllLoader loader;
  EXPECT_FALSE(loader.IsLoaded());
  // With nothing loaded the slot is empty, so Call answers kUnsupported itself and the null path
  // reaches no library.
  EXPECT_EQ(loader.Call<vt::storage::Slot::FA_FileExists>(nullptr), kUnsupported);
  ASSERT_TRUE(loader.Load(VtFromUtf8(VTCFASV_PATH).c_str()));
  EXPECT_EQ(loader.BoundCount(), 100u);
  // The Dss half works (a null path is refused), the NtFD half answers "not supported".
  uint32_t handle = 0;
  EXPECT_EQ(loader.Call<vt::storage::Slot::DssOpenFileW>(&handle, nullptr), kInvalidArg);
  // 0x80070032 differs from kUnsupported (0xFFFFFFFF), which shows that the slot is bound and the
  // answer came from the library, not from the loader.
  EXPECT_EQ(loader.Call<vt::storage::Slot::NtFD_SelectDssFile>(nullptr, &handle), static_cast<HRESULT>(0x80070032u));
  loader.Unload();
  EXPECT_FALSE(loader.IsLoaded());
  EXPECT_EQ(loader.BoundCount(), 0u);
  // Load reports through its return value, but the constructor that takes a path has none and
  // throws the HRESULT instead.
  EXPECT_THROW(VtcfasvDllLoader(W("/nonexistent/vtcfasv.so")), HRESULT);
}

// Fixture for tests that choose the library themselves: unlike StorageTest, SetUp writes no
// install key, so a test sets the key before it calls Create.
class LibraryTest : public vte2e::E2eTest {
 protected:
  // The root starts the component's log; every level is written.
  void SetUp() override {
    E2eTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so the failure has to be
    // looked up here.
    if (HasFatalFailure()) return;
    // Has to be in the registry before Connect starts the log, because the tests look for lines
    // with LogStarting.
    vte2e::SetValue(W("Software\\Veltra\\ScribeDeskPro\\Logging\\RecorderHub"), W("Level"), 5);
    Connect();
  }
  // ASSERT_ macros cannot be used in a function that returns a value, so a failure comes back as a
  // null pointer, which the caller has to check.
  com_ptr<IVTSPStorageOperation2> Create() {
    com_ptr<IVTSPStorageOperation2> storage;
    EXPECT_EQ(CoCreateInstance(CLSID_VTSPStorageOperation, nullptr, CLSCTX_INPROC_SERVER,
                               iid_of<IVTSPStorageOperation2>, storage.put_void()),
              S_OK);
    return storage;
  }
  // Loading the same file again gives the module the component uses, with the same globals. That
  // is how a result set through an export found here affects the storage object's calls.
  template <class F>
  F Scripted(const char* name) {
    if (!scripted_) scripted_ = LoadLibraryW(VtFromUtf8(VTCFASV_SCRIPTED_PATH).c_str());
    return vte2e::Export<F>(scripted_, name);
  }
  void TearDown() override {
    // The test's own reference to the library is dropped only after the base fixture has torn
    // down.
    E2eTest::TearDown();
    if (scripted_) FreeLibrary(scripted_);
  }
  HMODULE scripted_ = nullptr;
};

TEST_F(LibraryTest, TheInstallKeysChooseTheLibrary) {
  const std::string ours = Folder(VTCFASV_PATH), scripted = Folder(VTCFASV_SCRIPTED_PATH);
  // An empty string means that the key is not written. The length limit counts UTF-16 bytes: "/"
  // and 129 letters are 130 units, or 260 bytes, just too long. Where a first key is to be
  // skipped, the second leads to a loadable library, so falling through is visible.
  const struct {
    const char* what;
    std::string first, second;
    const char* expected;  // folder of the library loaded, or null
  } cases[] = {
      {"no key", "", "", nullptr},
      {"the first key", ours, "", VTCFASV_PATH},
      {"the first key wins", scripted, ours, VTCFASV_SCRIPTED_PATH},
      {"a folder without the library: the second key", dir_.string() + "/", ours, VTCFASV_PATH},
      {"no trailing separator: skipped", ours.substr(0, ours.size() - 1), scripted, VTCFASV_SCRIPTED_PATH},
      {"260 bytes or more: skipped", "/" + std::string(129, 'x'), scripted, VTCFASV_SCRIPTED_PATH},
  };
  for (const auto& c : cases) {
    // Both keys go first, or a path from the case before would still be found.
    for (const WCHAR* key : {kFirstKey, kSecondKey}) RegDeleteTreeW(HKEY_LOCAL_MACHINE, key);
    if (!c.first.empty()) SetMachinePath(kFirstKey, c.first);
    if (!c.second.empty()) SetMachinePath(kSecondKey, c.second);
    VtcfasvCtrl ctrl;
    EXPECT_EQ(ctrl.Loader().IsLoaded(), c.expected != nullptr) << c.what;
    if (c.expected) {
      // The bound count tells which library was loaded: the scripted one has 16 FA_ exports and 4
      // Dss exports, 20 in all.
      EXPECT_EQ(ctrl.Loader().BoundCount(), c.expected == std::string(VTCFASV_PATH) ? 100u : 20u) << c.what;
    }
  }
}

TEST_F(LibraryTest, WithoutTheLibraryEveryFileMethodIsUnsupported) {
  com_ptr<IVTSPStorageOperation2> storage = Create();
  ASSERT_TRUE(storage);
  Bstr name("/tmp/x");
  EXPECT_EQ(storage->NtFileExists(name.get()), kUnsupported);
  EXPECT_FALSE(LogStarting("VtcfasvDllLoader::m_fnFileExists : E_UNSUPPORTED_FUNCTION").empty());
  // Starts at 7 so that the 0 below proves the call cleared it.
  ULONG handle = 7;
  EXPECT_EQ(storage->NtCreateFile(&handle, name.get(), 0, 0, 3, 0), kUnsupported);
  EXPECT_EQ(handle, 0u);
  // A transfer with a sink normally answers S_OK and runs on a worker; without the export the
  // refusal has to come from the call itself.
  com_ptr<ProgressSink> sink;
  ASSERT_EQ(vt::com::make(sink), S_OK);
  EXPECT_EQ(storage->NtCopyFile(name.get(), name.get(), 0, sink.get()), kUnsupported);
  // Not bound to a device: the volume methods fail without a plug-in.
  ULONG value = 0;
  EXPECT_EQ(storage->get_NumOfMaxVolume(&value), kBadStatus);
}

// Each FA_ export failing: its result reaches the client unchanged, with the
// out-values cleared; the missing FA_DeleteFile is "unsupported".
TEST_F(LibraryTest, FailuresOfTheLibraryReachTheClientUnchanged) {
  SetMachinePath(kFirstKey, Folder(VTCFASV_SCRIPTED_PATH));
  com_ptr<IVTSPStorageOperation2> storage = Create();
  ASSERT_TRUE(storage);
  auto setResult = Scripted<void (*)(const char*, VTCF_RESULT)>("VtcfTest_SetResult");
  ASSERT_NE(setResult, nullptr);
  constexpr HRESULT kFailure = static_cast<HRESULT>(0x8007001Fu);
  Bstr name("/tmp/scripted"), other("/tmp/other");
  // Each call folds two checks into one result: out-values start nonzero, and E_UNEXPECTED
  // replaces the library's code if one is not cleared. FA_CreateFile, for example, stores
  // 0x5A5A5A5A in the handle even when it fails, so a handle passed on would show. Transfers get
  // no sink, so their result returns directly.
  const struct {
    const char* exportName;
    std::function<HRESULT()> call;
  } cases[] = {
      {"FA_FindFirstFile", [&] { ULONG h = 1; HRESULT hr = storage->NtFindFirstFile(&h, name.get(), 0); return h ? E_UNEXPECTED : hr; }},
      {"FA_FindNextFile", [&] { Bstr n; HRESULT hr = storage->NtFindNextFile(1, n.put()); return n.get() ? E_UNEXPECTED : hr; }},
      {"FA_FindClose", [&] { return storage->NtFindClose(1); }},
      {"FA_CreateFile", [&] { ULONG h = 1; HRESULT hr = storage->NtCreateFile(&h, name.get(), 0, 0, 3, 0); return h ? E_UNEXPECTED : hr; }},
      {"FA_ReadFile", [&] {
         vt::unique_variant v; ULONG n = 1;
         HRESULT hr = storage->NtReadFile(1, &v, 8, &n);
         return (n || V_VT(&v) != VT_EMPTY) ? E_UNEXPECTED : hr; }},
      {"FA_WriteFile", [&] {
         // A real byte array is needed, since the object refuses anything else before it calls the
         // library.
         vt::unique_variant v; V_VT(&v) = VT_ARRAY | VT_UI1; V_ARRAY(&v) = SafeArrayCreateVector(VT_UI1, 0, 4); ULONG n = 1;
         HRESULT hr = storage->NtWriteFile(1, &v, 4, &n);
         return n ? E_UNEXPECTED : hr; }},
      {"FA_SetFilePointer", [&] { return storage->NtSetFilePointer(1, 5, 0); }},
      {"FA_CloseHandle", [&] { return storage->NtCloseHandle(1); }},
      {"FA_MoveFile", [&] { return storage->NtMoveFile(name.get(), other.get(), 0, nullptr); }},
      {"FA_CopyFile", [&] { return storage->NtCopyFile(name.get(), other.get(), 0, nullptr); }},
      {"FA_DownloadFile", [&] { return storage->NtDownloadFile(name.get(), other.get(), 0, nullptr); }},
      {"FA_UploadFile", [&] { return storage->NtUploadFile(name.get(), other.get(), 0, nullptr); }},
      {"FA_GetFileStatus", [&] {
         DATE a = 1, b = 1, c = 1; ULONGLONG s = 1, d = 1; ULONG t = 1;
         HRESULT hr = storage->NtGetFileStatus(name.get(), &a, &b, &c, &s, &d, &t);
         return (a || b || c || s || d || t) ? E_UNEXPECTED : hr; }},
      {"FA_SetFileStatus", [&] { return storage->NtSetFileStatus(name.get(), 40000, 40000, 40000, 0); }},
      {"FA_FileExists", [&] { return storage->NtFileExists(name.get()); }},
      {"FA_GetDiskFreeSpace", [&] {
         ULONGLONG a = 1, t = 1, f = 1; HRESULT hr = storage->NtGetDiskFreeSpace(name.get(), &a, &t, &f);
         return (a || t || f) ? E_UNEXPECTED : hr; }},
  };
  for (const auto& c : cases) {
    setResult(c.exportName, kFailure);
    EXPECT_EQ(c.call(), kFailure) << c.exportName;
    // Results stay in the library's map until replaced; the read after the loop relies on
    // FA_ReadFile succeeding again.
    setResult(c.exportName, VTCF_S_OK);
  }
  EXPECT_EQ(storage->NtDeleteFile(name.get()), kUnsupported);
  EXPECT_FALSE(LogStarting("VtcfasvDllLoader::m_fnDeleteFile : E_UNSUPPORTED_FUNCTION").empty());
  // A library that claims to have read more than was asked: clamped.
  vt::unique_variant v;
  ULONG read = 0;
  // The scripted read reports 8 + 1000 = 1008 bytes, and both the count and the array have to stay
  // at 8.
  ASSERT_EQ(storage->NtReadFile(1, &v, 8, &read), S_OK);
  EXPECT_EQ(read, 8u);
  EXPECT_EQ(V_ARRAY(&v)->rgsabound[0].cElements, 8u);
}

// A faulty library's Dss answers: a date that is no date fails (E_FAIL, the date
// cleared, one line) instead of passing as success; a count above the client's
// max is cut to max; option fields without their NUL end at their size; text
// longer than its buffer never reaches the library.
TEST_F(LibraryTest, FaultyDssAnswersAreNotPassedOn) {
  SetMachinePath(kFirstKey, Folder(VTCFASV_SCRIPTED_PATH));
  com_ptr<IVTSPStorageOperation3> storage;
  {
    // The first interface is released at the end of this block; the object lives on through the
    // reference held by `storage`.
    com_ptr<IVTSPStorageOperation2> two = Create();
    ASSERT_TRUE(two);
    ASSERT_EQ(two->QueryInterface(iid_of<IVTSPStorageOperation3>, storage.put_void()), S_OK);
  }
  auto calls = Scripted<int (*)(const char*)>("VtcfTest_Calls");
  ASSERT_NE(calls, nullptr);

  DATE date = 123;
  // The library answers success with month 13 and day 40, so the failure can only come from the
  // date conversion.
  EXPECT_EQ(storage->NtDssGetRecStartDateTime(1, &date), E_FAIL);
  EXPECT_EQ(date, 0);
  EXPECT_FALSE(LogStarting("VtcfasvCtrl::DssGetRecStartDateTime SystemTimeToVariantTime() : 0").empty());

  vt::unique_variant marks;
  ULONG count = 0;
  // With a max of 4 the library writes 1000 to 1003 but reports 9 entries; the last element
  // checked below is therefore 1003.
  ASSERT_EQ(storage->NtDssGetIndexMarks(1, &marks, &count, 4), S_OK);
  EXPECT_EQ(count, 4u);
  ASSERT_EQ(V_VT(&marks), VT_ARRAY | VT_UI4);
  EXPECT_EQ(V_ARRAY(&marks)->rgsabound[0].cElements, 4u);
  EXPECT_EQ(static_cast<ULONG*>(V_ARRAY(&marks)->pvData)[3], 1003u);

  vt::unique_variant names, ids;
  // The library reports 7 items for a max of 2 and fills each field to its last byte, so the text
  // has to stop at 17 and 21 characters by size alone.
  ASSERT_EQ(storage->NtDssGetOptionItems(1, &names, &ids, &count, 2), S_OK);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(V_VT(&names), VT_ARRAY | VT_BSTR);
  ASSERT_EQ(V_ARRAY(&names)->rgsabound[0].cElements, 2u);
  EXPECT_EQ(VtToUtf8(static_cast<BSTR*>(V_ARRAY(&names)->pvData)[1]), std::string(17, 'N'));
  EXPECT_EQ(VtToUtf8(static_cast<BSTR*>(V_ARRAY(&ids)->pvData)[0]), std::string(21, 'I'));

  // 259 characters and the NUL just fill a buffer of 260; one more no longer fits. The library's
  // call counter only grows, so the refused text is tried first, while 0 is still expected.
  Bstr longText(std::string(260, 'a')), fitting(std::string(259, 'a'));
  EXPECT_EQ(storage->NtDssSetAuthorID(1, longText.get()), kInvalidArg);
  EXPECT_EQ(calls("DssSetAuthorID"), 0);
  EXPECT_EQ(storage->NtDssSetAuthorID(1, fitting.get()), S_OK);
  EXPECT_EQ(calls("DssSetAuthorID"), 1);
}

}  // namespace
}  // namespace vtstorage
