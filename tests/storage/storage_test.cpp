// The storage object of the virtual recorder with our file-access library, end to
// end through the object model.
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "foundation/result_codes.h"
#include "standins/vtcfasv/dss/dss_file.h"
#include "storage/vtcfasv_dll_loader.h"
#include "storage_fixture.h"

namespace vtstorage {
namespace {

TEST_F(StorageTest, VolumesComeFromTheRecorder) {
  ULONG value = 99;
  EXPECT_EQ(storage_->get_NumOfMaxVolume(&value), S_OK);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(storage_->get_CardStatus(&value), S_OK);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(storage_->get_SupportFormat(&value), S_OK);
  EXPECT_EQ(value, 3u);
  Bstr card;
  ASSERT_EQ(storage_->get_LogicalVolume(1, card.put()), S_OK);
  EXPECT_EQ(fs::path(card.Utf8()).filename(), "sdcard");
  EXPECT_NE(fs::path(card.Utf8()), volume_);
  // A volume the recorder does not have: the plug-in's result and no name.
  Bstr none;
  EXPECT_LT(storage_->get_LogicalVolume(2, none.put()), 0);
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_FALSE(LogStarting("CVTSPStorageOperation::get_LogicalVolume : STO_GetLogicalVolume Error 0x").empty());
  // Bound once: a second context is refused and the first stays.
  EXPECT_EQ(storage_->DeviceInitialize(nullptr), S_FALSE);
  EXPECT_FALSE(LogStarting("CVTSPStorageOperation::DeviceInitialize : S_FALSE").empty());
  EXPECT_EQ(storage_->get_NumOfMaxVolume(&value), S_OK);
}

// The volume getters of an object bound to no device, and without a place for
// the value: each refused with its own line.
TEST_F(StorageTest, VolumeGettersRefuseWithoutADeviceOrAPlace) {
  com_ptr<IVTSPStorageOperation2> alone;
  ASSERT_EQ(CoCreateInstance(CLSID_VTSPStorageOperation, nullptr, CLSCTX_INPROC_SERVER,
                             iid_of<IVTSPStorageOperation2>, alone.put_void()),
            S_OK);
  EXPECT_EQ(alone->DeviceInitialize(nullptr), E_INVALIDARG);
  EXPECT_FALSE(LogStarting("CVTSPStorageOperation::DeviceInitialize : E_INVALIDARG").empty());
  const struct {
    const char* name;
    std::function<HRESULT(IVTSPStorageOperation2*, ULONG*)> get;
  } getters[] = {
      {"get_NumOfMaxVolume", [](IVTSPStorageOperation2* s, ULONG* v) { return s->get_NumOfMaxVolume(v); }},
      {"get_SupportFormat", [](IVTSPStorageOperation2* s, ULONG* v) { return s->get_SupportFormat(v); }},
      {"get_CardStatus", [](IVTSPStorageOperation2* s, ULONG* v) { return s->get_CardStatus(v); }},
      {"get_LogicalVolume", [](IVTSPStorageOperation2* s, ULONG* v) {
         if (v == nullptr) return s->get_LogicalVolume(0, nullptr);
         Bstr name;
         const HRESULT hr = s->get_LogicalVolume(0, name.put());
         *v = name.get() == nullptr ? 0 : 1;  // a name given counts as a value
         return hr;
       }},
  };
  for (const auto& g : getters) {
    const std::string line = std::string("CVTSPStorageOperation::") + g.name;
    ULONG value = 77;
    EXPECT_EQ(g.get(alone.get(), &value), E_BAD_STATUS) << g.name;
    EXPECT_EQ(value, 0u) << g.name;
    EXPECT_FALSE(LogStarting(line + " : E_BAD_STATUS (not bound to a device)").empty()) << g.name;
    EXPECT_EQ(g.get(storage_.get(), nullptr), E_POINTER) << g.name;
    EXPECT_FALSE(LogStarting(line + " : E_POINTER").empty()) << g.name;
  }
}

// The recorder's STO_ exports failing on demand (the virtual recorder's "fail"):
// the three value getters answer S_FALSE with the value 0 and a line, the volume
// name the plug-in's code with no name.
TEST_F(StorageTest, VolumeExportsFailingOnDemand) {
  constexpr HRESULT kFault = static_cast<HRESULT>(0x8007001Du);
  const struct {
    const char* exportName;
    std::function<HRESULT(ULONG*)> get;
    const char* line;
  } getters[] = {
      {"STO_GetMaxVolumeNum", [&](ULONG* v) { return storage_->get_NumOfMaxVolume(v); },
       "CVTSPStorageOperation::get_NumOfMaxVolume : S_FALSE"},
      {"STO_GetSupportFormat", [&](ULONG* v) { return storage_->get_SupportFormat(v); },
       "CVTSPStorageOperation::get_SupportFormat : S_FALSE"},
      {"STO_GetCardStatus", [&](ULONG* v) { return storage_->get_CardStatus(v); },
       "CVTSPStorageOperation::get_CardStatus : S_FALSE"},
  };
  char answer[512];
  uint32_t length = 0;
  for (const auto& g : getters) {
    const std::string command = std::string("fail ") + vte2e::kRecorderSerial + " " + g.exportName + " 0x8007001D --times 1";
    ASSERT_EQ(control_->Command(command.c_str(), answer, sizeof answer, &length), VTSIM_S_OK) << answer;
    ULONG value = 77;
    EXPECT_EQ(g.get(&value), S_FALSE) << g.exportName;
    EXPECT_EQ(value, 0u) << g.exportName;
    EXPECT_FALSE(LogStarting(g.line).empty()) << g.line;
    EXPECT_EQ(g.get(&value), S_OK) << g.exportName << " once only";
  }
  const std::string command = std::string("fail ") + vte2e::kRecorderSerial + " STO_GetLogicalVolume 0x8007001D --times 1";
  ASSERT_EQ(control_->Command(command.c_str(), answer, sizeof answer, &length), VTSIM_S_OK) << answer;
  Bstr name;
  EXPECT_EQ(storage_->get_LogicalVolume(0, name.put()), kFault);
  EXPECT_EQ(name.get(), nullptr);
  EXPECT_FALSE(LogStarting("CVTSPStorageOperation::get_LogicalVolume : STO_GetLogicalVolume Error 0x8007001d").empty());
}

TEST_F(StorageTest, SearchListsTheFolderInOrderAndEnds) {
  WriteFile(volume_ / "Folder A" / "DS0002.DSS", "two");
  WriteFile(volume_ / "Folder A" / "DS0001.DSS", "one");
  WriteFile(volume_ / "Folder A" / "notes.txt", "x");
  fs::create_directories(volume_ / "Folder A" / "Sub");
  const struct {
    const char* pattern;
    ULONG kind;
    std::vector<std::string> names;
  } cases[] = {
      {"*", 0, {"DS0001.DSS", "DS0002.DSS", "Sub", "notes.txt"}},
      {"*.dss", 1, {"DS0001.DSS", "DS0002.DSS"}},
      {"*", 2, {"Sub"}},
      {"DS000?.DSS", 0, {"DS0001.DSS", "DS0002.DSS"}},
      {"*.wav", 0, {}},
  };
  for (const auto& c : cases) {
    ULONG find = 0;
    Bstr search(volume_ / "Folder A" / c.pattern);
    ASSERT_EQ(storage_->NtFindFirstFile(&find, search.get(), c.kind), S_OK) << c.pattern;
    std::vector<std::string> names;
    for (;;) {
      Bstr name;
      const HRESULT hr = storage_->NtFindNextFile(find, name.put());
      if (hr == kNoMoreFiles) {
        EXPECT_EQ(name.get(), nullptr);
        break;
      }
      ASSERT_EQ(hr, S_OK);
      names.push_back(name.Utf8());
    }
    EXPECT_EQ(names, c.names) << c.pattern << " kind " << c.kind;
    EXPECT_EQ(storage_->NtFindClose(find), S_OK);
    // Closed: the handle is stale.
    Bstr name;
    EXPECT_EQ(storage_->NtFindNextFile(find, name.put()), kInvalidHandle);
    EXPECT_EQ(storage_->NtFindClose(find), kInvalidHandle);
  }
}

TEST_F(StorageTest, HandlesOfOneKindAreRefusedAsAnother) {
  WriteFile(volume_ / "a.dss", "abc");
  ULONG find = 0, file = 0;
  Bstr search(volume_ / "*"), name(volume_ / "a.dss");
  ASSERT_EQ(storage_->NtFindFirstFile(&find, search.get(), 0), S_OK);
  ASSERT_EQ(storage_->NtCreateFile(&file, name.get(), VTCF_GENERIC_READ, 0, VTCF_OPEN_EXISTING, 0), S_OK);
  EXPECT_NE(find, file);
  VARIANT buffer;
  VariantInit(&buffer);
  ULONG read = 7;
  EXPECT_EQ(storage_->NtReadFile(find, &buffer, 3, &read), kInvalidHandle);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(V_VT(&buffer), VT_EMPTY);
  EXPECT_EQ(storage_->NtCloseHandle(find), kInvalidHandle);
  Bstr next;
  EXPECT_EQ(storage_->NtFindNextFile(file, next.put()), kInvalidHandle);
  EXPECT_EQ(storage_->NtFindClose(file), kInvalidHandle);
  EXPECT_EQ(storage_->NtCloseHandle(file), S_OK);
  EXPECT_EQ(storage_->NtReadFile(file, &buffer, 3, &read), kInvalidHandle);  // stale
  EXPECT_EQ(storage_->NtCloseHandle(file), kInvalidHandle);
  EXPECT_EQ(storage_->NtFindClose(find), S_OK);
}

TEST_F(StorageTest, ReadNearTheEndGivesAFullArrayAndTheRealCount) {
  const std::string content = Pattern(1000);
  WriteFile(volume_ / "r.dss", content);
  ULONG file = 0;
  Bstr name(volume_ / "r.dss");
  ASSERT_EQ(storage_->NtCreateFile(&file, name.get(), VTCF_GENERIC_READ, 0, VTCF_OPEN_EXISTING, 0), S_OK);
  ASSERT_EQ(storage_->NtSetFilePointer(file, 990, VTCF_FILE_BEGIN), S_OK);
  vt::unique_variant buffer;
  ULONG read = 0;
  ASSERT_EQ(storage_->NtReadFile(file, &buffer, 100, &read), S_OK);
  EXPECT_EQ(read, 10u);
  ASSERT_EQ(V_VT(&buffer), VT_ARRAY | VT_UI1);
  ASSERT_EQ(V_ARRAY(&buffer)->rgsabound[0].cElements, 100u);
  const BYTE* bytes = static_cast<const BYTE*>(V_ARRAY(&buffer)->pvData);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 10), content.substr(990));
  EXPECT_EQ(std::count(bytes + 10, bytes + 100, 0), 90);
  buffer.reset();
  // Zero bytes: refused, the buffer cleared.
  EXPECT_EQ(storage_->NtReadFile(file, &buffer, 0, &read), kBadStatus);
  EXPECT_EQ(V_VT(&buffer), VT_EMPTY);
  // A reference to a byte array is followed, the old array freed.
  vt::unique_safearray old(SafeArrayCreateVector(VT_UI1, 0, 4));
  VARIANT ref;
  V_VT(&ref) = VT_BYREF | VT_ARRAY | VT_UI1;
  ref.pparray = old.addressof();
  ASSERT_EQ(storage_->NtSetFilePointer(file, 0, VTCF_FILE_BEGIN), S_OK);
  ASSERT_EQ(storage_->NtReadFile(file, &ref, 5, &read), S_OK);
  EXPECT_EQ(V_VT(&ref), VT_BYREF | VT_ARRAY | VT_UI1);
  ASSERT_NE(old.get(), nullptr);
  EXPECT_EQ(old.get()->rgsabound[0].cElements, 5u);
  EXPECT_EQ(std::string(static_cast<const char*>(old.get()->pvData), 5), content.substr(0, 5));
  // A reference to anything else is refused.
  LONG number = 0;
  V_VT(&ref) = VT_BYREF | VT_I4;
  ref.plVal = &number;
  EXPECT_EQ(storage_->NtReadFile(file, &ref, 5, &read), E_INVALIDARG);
  EXPECT_EQ(storage_->NtReadFile(file, nullptr, 5, &read), E_POINTER);
  EXPECT_EQ(storage_->NtCloseHandle(file), S_OK);
}

TEST_F(StorageTest, WriteTakesBytesOnlyAndNoMoreThanTheArrayHolds) {
  ULONG file = 0;
  Bstr name(pc_ / "w.bin");
  ASSERT_EQ(storage_->NtCreateFile(&file, name.get(), VTCF_GENERIC_WRITE, 0, VTCF_CREATE_NEW, 0), S_OK);
  vt::unique_variant data;
  V_VT(&data) = VT_ARRAY | VT_UI1;
  V_ARRAY(&data) = SafeArrayCreateVector(VT_UI1, 0, 20);
  std::memset(V_ARRAY(&data)->pvData, 'w', 20);
  ULONG written = 0;
  EXPECT_EQ(storage_->NtWriteFile(file, &data, 50, &written), S_OK);
  EXPECT_EQ(written, 20u);
  data.reset();
  // Not bytes: refused; no array at all: the object's "bad status".
  V_VT(&data) = VT_ARRAY | VT_I4;
  V_ARRAY(&data) = SafeArrayCreateVector(VT_I4, 0, 4);
  EXPECT_EQ(storage_->NtWriteFile(file, &data, 4, &written), E_INVALIDARG);
  data.reset();
  EXPECT_EQ(storage_->NtWriteFile(file, &data, 4, &written), kBadStatus);
  EXPECT_EQ(storage_->NtWriteFile(file, &data, 4, nullptr), E_POINTER);
  EXPECT_EQ(storage_->NtCloseHandle(file), S_OK);
  EXPECT_EQ(ReadFile(pc_ / "w.bin"), std::string(20, 'w'));
}

// Positions at and beyond 2 GB and 4 GB in a sparse file are positions, not failures.
TEST_F(StorageTest, PositionsBeyondTwoGigabytes) {
  const fs::path big = pc_ / "sparse.bin";
  {
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0);
    ::close(fd);
  }
  ULONG file = 0;
  Bstr name(big);
  ASSERT_EQ(storage_->NtCreateFile(&file, name.get(), VTCF_GENERIC_READ | VTCF_GENERIC_WRITE, 0, VTCF_OPEN_EXISTING, 0),
            S_OK);
  for (LONGLONG at : {0x7FFFFFFFLL, 0x80000000LL, 0xFFFFFFFFLL, 0x100000000LL, (4LL << 30) + 12345}) {
    ASSERT_EQ(storage_->NtSetFilePointer(file, at, VTCF_FILE_BEGIN), S_OK) << at;
    vt::unique_variant data;
    V_VT(&data) = VT_ARRAY | VT_UI1;
    V_ARRAY(&data) = SafeArrayCreateVector(VT_UI1, 0, 8);
    std::memcpy(V_ARRAY(&data)->pvData, &at, 8);
    ULONG written = 0;
    ASSERT_EQ(storage_->NtWriteFile(file, &data, 8, &written), S_OK);
    data.reset();
    ASSERT_EQ(storage_->NtSetFilePointer(file, -8, VTCF_FILE_CURRENT), S_OK);
    ULONG read = 0;
    ASSERT_EQ(storage_->NtReadFile(file, &data, 8, &read), S_OK);
    ASSERT_EQ(read, 8u);
    LONGLONG back = 0;
    std::memcpy(&back, V_ARRAY(&data)->pvData, 8);
    EXPECT_EQ(back, at);
  }
  EXPECT_EQ(storage_->NtSetFilePointer(file, -1, VTCF_FILE_BEGIN), static_cast<HRESULT>(0x80070083u));
  EXPECT_EQ(storage_->NtCloseHandle(file), S_OK);
}

TEST_F(StorageTest, DownloadWithoutASinkRunsInTheCallersThread) {
  const std::string content = Pattern(3 << 20);
  WriteFile(volume_ / "Folder A" / "DS0001.DSS", content);
  Bstr from(volume_ / "Folder A" / "DS0001.DSS"), to(pc_ / "DS0001.DSS");
  ASSERT_EQ(storage_->NtDownloadFile(from.get(), to.get(), 1, nullptr), S_OK);
  EXPECT_EQ(ReadFile(pc_ / "DS0001.DSS"), content);
  EXPECT_EQ(ReadFile(volume_ / "Folder A" / "DS0001.DSS"), content);  // a download copies
  // Fail-if-exists: refused, the target as it was.
  WriteFile(pc_ / "DS0001.DSS", "mine");
  EXPECT_EQ(storage_->NtDownloadFile(from.get(), to.get(), 1, nullptr), kFileExists);
  EXPECT_EQ(ReadFile(pc_ / "DS0001.DSS"), "mine");
  // Replacing; a move removes its source afterwards.
  EXPECT_EQ(storage_->NtMoveFile(from.get(), to.get(), 0, nullptr), S_OK);
  EXPECT_EQ(ReadFile(pc_ / "DS0001.DSS"), content);
  EXPECT_FALSE(fs::exists(volume_ / "Folder A" / "DS0001.DSS"));
  // The same file as source and target is refused and left alone.
  EXPECT_EQ(storage_->NtCopyFile(to.get(), to.get(), 0, nullptr), kInvalidArg);
  EXPECT_EQ(ReadFile(pc_ / "DS0001.DSS"), content);
  EXPECT_EQ(Names(pc_), std::vector<std::string>{"DS0001.DSS"});
}

TEST_F(StorageTest, DownloadWithASinkRunsOnAWorkerAndRefusesOtherCalls) {
  const std::string content = Pattern((5 << 20) + 17);
  WriteFile(volume_ / "DS0003.DSS", content);
  com_ptr<ProgressSink> sink;
  ASSERT_EQ(vt::com::make(sink), S_OK);
  std::mutex m;
  std::condition_variable cv;
  bool release = false, first = false;
  std::thread::id worker;
  sink->hook = [&](size_t n) {
    if (n != 1) return;
    std::unique_lock<std::mutex> lock(m);
    worker = std::this_thread::get_id();
    first = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  Bstr from(volume_ / "DS0003.DSS"), to(pc_ / "DS0003.DSS");
  ASSERT_EQ(storage_->NtDownloadFile(from.get(), to.get(), 1, sink.get()), S_OK);
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return first; }));
  }
  // While the job runs every other call is refused, whatever file it names.
  Bstr other(pc_);
  EXPECT_EQ(storage_->NtFileExists(other.get()), kBadStatus);
  EXPECT_EQ(storage_->NtCopyFile(from.get(), other.get(), 0, nullptr), kBadStatus);
  EXPECT_FALSE(LogStarting("VtcfasvCtrl::FA_FileExists : E_BAD_STATUS").empty());
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(WaitForJobEnd(pc_ / "DS0003.DSS"), S_OK);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_EQ(ReadFile(pc_ / "DS0003.DSS"), content);
  const auto calls = sink->Calls();
  ASSERT_EQ(calls.size(), 6u);  // one per MiB step below the total, then the total
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].total, content.size());
    if (i > 0) {
      EXPECT_GT(calls[i].transferred, calls[i - 1].transferred);
    }
  }
  EXPECT_EQ(calls.back().transferred, content.size());
}

// The sink cancels: at its first call, at a later one; the target stays as it was
// (absent, or the older file) and nothing partial is left in its folder.
TEST_F(StorageTest, CancelledTransfersLeaveTheTargetAsItWas) {
  const std::string content = Pattern(4 << 20);
  WriteFile(volume_ / "DS0004.DSS", content);
  Bstr from(volume_ / "DS0004.DSS"), to(pc_ / "DS0004.DSS");
  for (bool targetExists : {false, true}) {
    for (size_t cancelAt : {1u, 3u}) {
      if (targetExists) WriteFile(pc_ / "DS0004.DSS", "older");
      com_ptr<ProgressSink> sink;
      ASSERT_EQ(vt::com::make(sink), S_OK);
      sink->answer = [&](size_t n) { return n == cancelAt ? E_ABORT : S_OK; };
      ASSERT_EQ(storage_->NtDownloadFile(from.get(), to.get(), 0, sink.get()), S_OK);
      ASSERT_EQ(WaitForJobEnd(volume_ / "DS0004.DSS"), S_OK);
      EXPECT_EQ(sink->Calls().size(), cancelAt);  // nothing after the refusal
      if (targetExists) {
        EXPECT_EQ(ReadFile(pc_ / "DS0004.DSS"), "older");
      } else {
        EXPECT_FALSE(fs::exists(pc_ / "DS0004.DSS"));
      }
      EXPECT_EQ(Names(pc_).size(), targetExists ? 1u : 0u) << "cancel at " << cancelAt;
    }
  }
}

// The card taken out, write-protected or made full (the virtual recorder's "card
// DEVICE removed|protected|full") while a transfer from or to it runs: a transfer
// that needs what the card no longer gives stops at its next step with no more
// progress, leaves no temporary file and both folders as they were, and the
// library answers the card's code; one that only reads from a card still there, or
// deletes from a full one, completes.
TEST_F(StorageTest, TheCardChangedInTheMiddleOfATransfer) {
  const fs::path card = Card();
  // The same transfer straight through the library, whose result the storage
  // object does not pass on for a transfer with progress.
  VtcfasvDllLoader library;
  ASSERT_TRUE(library.Load(VtFromUtf8(VTCFASV_PATH).c_str()));
  static std::function<void()> onFirstStep;
  static int steps = 0;
  const VTCF_FILE_PROGRESS progress = [](uint64_t, uint64_t, uint32_t) -> uint32_t {
    if (++steps == 1) onFirstStep();
    return VTCF_PROGRESS_CONTINUE;
  };
  // The names a client would see, temporary files included, with their contents.
  auto visible = [](const fs::path& folder) {
    auto files = Contents(folder);
    for (const char* marker : {".vtcf-offline", ".vtcf-protected", ".vtcf-full"}) files.erase(marker);
    return files;
  };
  enum Kind { kDownload, kUpload, kMove };
  const struct {
    const char* status;
    const char* what;
    fs::path from, to;
    Kind kind;
    HRESULT result;  // S_OK: the transfer completes
  } transfers[] = {
      {"removed", "download from the card", card / "DS0100.DSS", pc_ / "DS0100.DSS", kDownload, kNotReady},
      {"removed", "upload onto the card over an older file", pc_ / "UP0100.DSS", card / "UP0100.DSS", kUpload,
       kNotReady},
      {"protected", "upload onto the card over an older file", pc_ / "UP0100.DSS", card / "UP0100.DSS", kUpload,
       kWriteProtect},
      {"protected", "move off the card", card / "MV0100.DSS", volume_ / "MV0100.DSS", kMove, kWriteProtect},
      {"protected", "download from the card", card / "DS0100.DSS", pc_ / "DS0100.DSS", kDownload, S_OK},
      {"full", "upload onto the card over an older file", pc_ / "UP0100.DSS", card / "UP0100.DSS", kUpload,
       kDiskFull},
      {"full", "move off the card", card / "MV0100.DSS", volume_ / "MV0100.DSS", kMove, S_OK},
  };
  WriteFile(volume_ / "PROBE.DSS", "p");  // on the internal memory, which stays
  const std::string content = Pattern(6 << 20);
  for (const auto& t : transfers) {
    const std::string what = std::string(t.what) + ", card " + t.status;
    for (bool throughTheLibrary : {false, true}) {
      ASSERT_EQ(SetCard("inserted"), VTSIM_S_OK) << cardAnswer_;
      fs::remove(t.to);
      WriteFile(t.from, content);
      if (t.kind == kUpload) WriteFile(t.to, "older");
      const auto fromBefore = visible(t.from.parent_path()), toBefore = visible(t.to.parent_path());
      int32_t changed = -1;
      auto change = [&] { changed = SetCard(t.status); };
      const std::string run = what + (throughTheLibrary ? " (the library)" : " (the storage object)");
      size_t calls = 0;
      if (throughTheLibrary) {
        using vt::storage::Slot;
        onFirstStep = change;
        steps = 0;
        const std::u16string from = t.from.u16string(), to = t.to.u16string();
        const HRESULT result =
            t.kind == kDownload ? library.Call<Slot::FA_DownloadFile>(from.c_str(), to.c_str(), 0u, progress, 0u)
            : t.kind == kUpload ? library.Call<Slot::FA_UploadFile>(from.c_str(), to.c_str(), 0u, progress, 0u)
                                : library.Call<Slot::FA_MoveFile>(from.c_str(), to.c_str(), 0u, progress, 0u);
        EXPECT_EQ(result, t.result) << run;
        calls = static_cast<size_t>(steps);
      } else {
        com_ptr<ProgressSink> sink;
        ASSERT_EQ(vt::com::make(sink), S_OK);
        sink->hook = [&](size_t n) {
          if (n == 1) change();
        };
        Bstr from(t.from), to(t.to);
        const HRESULT started = t.kind == kDownload ? storage_->NtDownloadFile(from.get(), to.get(), 0, sink.get())
                                : t.kind == kUpload ? storage_->NtUploadFile(from.get(), to.get(), 0, sink.get())
                                                    : storage_->NtMoveFile(from.get(), to.get(), 0, sink.get());
        ASSERT_EQ(started, S_OK) << what;
        EXPECT_EQ(WaitForJobEnd(volume_ / "PROBE.DSS"), S_OK) << what;
        const auto notified = sink->Calls();
        calls = notified.size();
        // The client learns of the end from the last notification, or its absence.
        EXPECT_EQ(calls > 1 && notified.back().transferred == content.size(), t.result == S_OK) << run;
      }
      EXPECT_EQ(changed, VTSIM_S_OK) << run << ": " << cardAnswer_;
      if (t.result != S_OK) {
        EXPECT_EQ(calls, 1u) << run << ": no progress after the card changed";
        EXPECT_EQ(visible(t.from.parent_path()), fromBefore) << run << ": the source stays";
        EXPECT_EQ(visible(t.to.parent_path()), toBefore) << run << ": no partial or temporary file";
      } else {
        EXPECT_EQ(ReadFile(t.to), content) << run;
        EXPECT_EQ(fs::exists(t.from), t.kind != kMove) << run;
      }
    }
    ASSERT_EQ(SetCard("inserted"), VTSIM_S_OK) << cardAnswer_;
    fs::remove(t.from);
    fs::remove(t.to);
  }

  // While the card is out every call on it answers "not ready"; once it is back
  // its files are there again.
  WriteFile(card / "DS0101.DSS", "on the card");
  ASSERT_EQ(SetCard("removed"), VTSIM_S_OK) << cardAnswer_;
  ULONG status = 99;
  EXPECT_EQ(storage_->get_CardStatus(&status), S_OK);
  EXPECT_EQ(status, 0u) << "no card";
  Bstr onCard(card / "DS0101.DSS"), copy(pc_ / "copy.DSS");
  EXPECT_EQ(storage_->NtFileExists(onCard.get()), kNotReady);
  EXPECT_EQ(storage_->NtDownloadFile(onCard.get(), copy.get(), 0, nullptr), kNotReady) << "without a sink";
  EXPECT_FALSE(fs::exists(pc_ / "copy.DSS"));
  ASSERT_EQ(SetCard("inserted"), VTSIM_S_OK) << cardAnswer_;
  EXPECT_EQ(storage_->get_CardStatus(&status), S_OK);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(storage_->NtFileExists(onCard.get()), S_OK) << "back with the card";
  // The other states of a card are what the recorder reports; a bad one is refused.
  for (const auto& [name, value] : {std::pair{"protected", 2u}, {"full", 3u}, {"inserted", 1u}}) {
    ASSERT_EQ(SetCard(name), VTSIM_S_OK) << cardAnswer_;
    EXPECT_EQ(storage_->get_CardStatus(&status), S_OK);
    EXPECT_EQ(status, value) << name;
  }
  EXPECT_LT(SetCard("bent"), 0);
  EXPECT_NE(std::string(cardAnswer_).find("inserted, removed, protected or full"), std::string::npos) << cardAnswer_;
}

// A write-protected card refuses every write, a full one every write that needs
// room (the codes Windows gives: ERROR_WRITE_PROTECT, ERROR_DISK_FULL); a refused
// write leaves every folder as it was, and reads go on. A full card still deletes,
// changes times and writes within a file's size, and reports no free space.
TEST_F(StorageTest, AWriteProtectedOrFullCardRefusesWrites) {
  const fs::path card = Card();
  com_ptr<IVTSPStorageOperation3> dss;
  ASSERT_EQ(storage_->QueryInterface(iid_of<IVTSPStorageOperation3>, dss.put_void()), S_OK);
  std::vector<uint8_t> header(vtcf::dss::NewHeader().HeaderSize() + 64, 0);
  ASSERT_EQ(vtcf::dss::Serialize(vtcf::dss::NewHeader(), header.data()), VTCF_S_OK);
  const std::string dssFile(header.begin(), header.end());
  const Bstr old(card / "OLD.DSS"), fresh(card / "NEW.DSS"), onDss(card / "HDR.DSS"), internal(volume_ / "IN.DSS"),
      pc(pc_ / "UP.DSS"), off(volume_ / "OUT.DSS");
  ULONG file = 0, handle = 0;  // what `before` opened on the card while it was inserted
  auto writeBytes = [&](ULONG count) {
    vt::unique_variant bytes;
    V_VT(&bytes) = VT_ARRAY | VT_UI1;
    V_ARRAY(&bytes) = SafeArrayCreateVector(VT_UI1, 0, count);
    ULONG written = 0;
    return storage_->NtWriteFile(file, &bytes, count, &written);
  };
  const struct {
    const char* what;
    std::function<void()> before;  // while the card is inserted
    std::function<HRESULT()> write;
    HRESULT whenProtected, whenFull;
  } writes[] = {
      {"a new file", nullptr,
       [&] {
         ULONG h = 1;
         const HRESULT hr = storage_->NtCreateFile(&h, fresh.get(), VTCF_GENERIC_WRITE, 0, VTCF_CREATE_NEW, 0);
         if (SUCCEEDED(hr)) storage_->NtCloseHandle(h);
         return h != 0 && FAILED(hr) ? E_UNEXPECTED : hr;
       },
       kWriteProtect, kDiskFull},
      {"a file made anew over one", nullptr,
       [&] {
         ULONG h = 0;
         const HRESULT hr = storage_->NtCreateFile(&h, old.get(), VTCF_GENERIC_WRITE, 0, VTCF_CREATE_ALWAYS, 0);
         if (SUCCEEDED(hr)) storage_->NtCloseHandle(h);
         return hr;
       },
       kWriteProtect, kDiskFull},
      {"bytes beyond the end of a file opened before",
       [&] {
         ASSERT_EQ(storage_->NtCreateFile(&file, old.get(), VTCF_GENERIC_WRITE, 0, VTCF_OPEN_EXISTING, 0), S_OK);
         ASSERT_EQ(storage_->NtSetFilePointer(file, 0, VTCF_FILE_END), S_OK);
       },
       [&] { return writeBytes(4); }, kWriteProtect, kDiskFull},
      {"bytes within a file opened before",
       [&] { ASSERT_EQ(storage_->NtCreateFile(&file, old.get(), VTCF_GENERIC_WRITE, 0, VTCF_OPEN_EXISTING, 0), S_OK); },
       [&] { return writeBytes(3); }, kWriteProtect, S_OK},
      {"a delete", nullptr, [&] { return storage_->NtDeleteFile(old.get()); }, kWriteProtect, S_OK},
      {"times and attributes", nullptr,
       [&] { return storage_->NtSetFileStatus(old.get(), 45000, 45000, 45000, 0); }, kWriteProtect, S_OK},
      {"a copy onto the card", nullptr, [&] { return storage_->NtCopyFile(internal.get(), fresh.get(), 0, nullptr); },
       kWriteProtect, kDiskFull},
      {"an upload over a file", nullptr, [&] { return storage_->NtUploadFile(pc.get(), old.get(), 0, nullptr); },
       kWriteProtect, kDiskFull},
      {"a move onto the card", nullptr, [&] { return storage_->NtMoveFile(internal.get(), fresh.get(), 0, nullptr); },
       kWriteProtect, kDiskFull},
      {"a move off the card", nullptr, [&] { return storage_->NtMoveFile(old.get(), off.get(), 0, nullptr); },
       kWriteProtect, S_OK},
      {"a DSS header edit", [&] { ASSERT_EQ(dss->NtDssOpenFile(&handle, onDss.get()), S_OK); },
       [&] { return dss->NtDssSetJobNumber(handle, 7); }, kWriteProtect, kDiskFull},
  };
  for (const auto& w : writes) {
    for (const auto& [status, expected, value] :
         {std::tuple{"protected", w.whenProtected, 2u}, std::tuple{"full", w.whenFull, 3u}}) {
      const std::string what = std::string(w.what) + ", card " + status;
      ASSERT_EQ(SetCard("inserted"), VTSIM_S_OK) << cardAnswer_;
      fs::remove(card / "NEW.DSS");
      fs::remove(volume_ / "OUT.DSS");
      WriteFile(card / "OLD.DSS", "older");
      WriteFile(card / "HDR.DSS", dssFile);
      WriteFile(volume_ / "IN.DSS", Pattern(3000));
      WriteFile(pc_ / "UP.DSS", Pattern(3000));
      if (w.before) w.before();
      ASSERT_EQ(SetCard(status), VTSIM_S_OK) << cardAnswer_;
      const auto cardBefore = Contents(card), internalBefore = Contents(volume_), pcBefore = Contents(pc_);
      EXPECT_EQ(w.write(), expected) << what;
      if (FAILED(expected)) {
        EXPECT_EQ(Contents(card), cardBefore) << what << ": the card as it was";
        EXPECT_EQ(Contents(volume_), internalBefore) << what;
        EXPECT_EQ(Contents(pc_), pcBefore) << what;
      }
      if (file != 0) {
        EXPECT_EQ(storage_->NtCloseHandle(file), S_OK);
      }
      if (handle != 0) {
        EXPECT_EQ(dss->NtDssCloseFile(handle), S_OK);
      }
      file = handle = 0;
      // Reads go on, and the recorder still reports the card's status.
      EXPECT_EQ(storage_->NtFileExists(internal.get()), S_OK);
      Bstr copy(pc_ / "copy.DSS");
      EXPECT_EQ(storage_->NtDownloadFile(onDss.get(), copy.get(), 0, nullptr), S_OK) << what;
      EXPECT_EQ(ReadFile(pc_ / "copy.DSS"), dssFile) << what;
      fs::remove(pc_ / "copy.DSS");
      ULONG reported = 99;
      EXPECT_EQ(storage_->get_CardStatus(&reported), S_OK);
      EXPECT_EQ(reported, value) << what;
    }
  }
  // Free space: none on a full card; a write-protected one reports its disk's.
  const Bstr cardFolder(card);
  for (const auto& [status, none] : {std::pair{"full", true}, {"protected", false}, {"inserted", false}}) {
    ASSERT_EQ(SetCard(status), VTSIM_S_OK) << cardAnswer_;
    ULONGLONG available = 1, total = 0, free = 1;
    ASSERT_EQ(storage_->NtGetDiskFreeSpace(cardFolder.get(), &available, &total, &free), S_OK) << status;
    EXPECT_GT(total, 0u) << status;
    EXPECT_EQ(available == 0 && free == 0, none) << status;
  }
}

// Releasing the last reference to a storage object from inside its own sink: the
// release neither waits for its own thread nor lets the transfer finish.
TEST_F(StorageTest, ReleaseFromInsideTheSinkStopsTheTransfer) {
  WriteFile(volume_ / "DS0005.DSS", Pattern(6 << 20));
  com_ptr<IVTSPStorageOperation2> alone;  // not bound to a device: nothing else holds it
  ASSERT_EQ(CoCreateInstance(CLSID_VTSPStorageOperation, nullptr, CLSCTX_INPROC_SERVER,
                             iid_of<IVTSPStorageOperation2>, alone.put_void()),
            S_OK);
  com_ptr<ProgressSink> sink;
  ASSERT_EQ(vt::com::make(sink), S_OK);
  std::atomic<bool> released{false};
  IVTSPStorageOperation2* raw = alone.detach();
  sink->hook = [&](size_t n) {
    if (n == 1) {
      raw->Release();
      released = true;
    }
  };
  Bstr from(volume_ / "DS0005.DSS"), to(pc_ / "DS0005.DSS");
  ASSERT_EQ(raw->NtDownloadFile(from.get(), to.get(), 0, sink.get()), S_OK);
  for (int i = 0; i < 20000 && !released; ++i) Sleep(1);
  ASSERT_TRUE(released.load());
  // The temporary file existed at the first call; it goes when the job stops.
  for (int i = 0; i < 20000 && !Names(pc_).empty(); ++i) Sleep(1);
  EXPECT_EQ(Names(pc_), std::vector<std::string>{});
  EXPECT_EQ(sink->Calls().size(), 1u);  // the next callback already answered "stop"
}

// Names a client gives never leave their folder or name something else.
TEST_F(StorageTest, PathEscapesAreRefused) {
  WriteFile(volume_ / "Folder A" / "DS0001.DSS", "x");
  fs::create_directory_symlink("/etc", volume_ / "link");
  fs::create_symlink(volume_ / "Folder A" / "DS0001.DSS", volume_ / "file-link.DSS");
  const std::string v = volume_.string();
  const std::vector<std::string> names = {
      "Folder A/DS0001.DSS",                     // relative
      "../etc/passwd",                           // relative, upwards
      v + "/../etc",                             // upwards
      v + "/Folder A/../../secret",              // upwards in the middle
      v + "/./Folder A/DS0001.DSS",              // dot component
      v + "//Folder A",                          // empty component
      v + "/link/passwd",                        // through a symbolic link
      v + "/file-link.DSS",                      // a symbolic link itself
      v + "/NUL",                                // device names
      v + "/con.txt",
      v + "/COM1",
      v + "/lpt9.dss",
      v + "/Folder A/DS0001.DSS:stream",         // alternate data stream
      v + "/DS0001.DSS.",                        // trailing dot
      v + "/DS0001.DSS ",                        // trailing space
      v + "/a<b",
      v + "/a|b",
      v + "/a*b",                                // wildcard outside a search
      v + "/\xEF\xBC\x8E\xEF\xBC\x8E\xEF\xBC\x8F" "etc",  // fullwidth ../
      v + "/a\xE2\x88\x95" "b",                  // division slash
      v + "/\xE2\x80\xA4\xE2\x80\xA4/x",         // one-dot leaders
      v + "/\xE6\x97\xA5\xE6\x9C\xAC",           // not in the ANSI code page
      v + "/tab\there",                          // control character
      std::string(""),
  };
  for (const std::string& n : names) {
    Bstr name(n);
    EXPECT_EQ(storage_->NtFileExists(name.get()), kInvalidArg) << n;
    ULONG file = 1;
    EXPECT_EQ(storage_->NtCreateFile(&file, name.get(), VTCF_GENERIC_READ, 0, VTCF_OPEN_EXISTING, 0), kInvalidArg) << n;
    EXPECT_EQ(file, 0u);
  }
  // A path that does not fit its buffer never reaches the library.
  Bstr longName(v + "/" + std::string(300, 'a'));
  EXPECT_EQ(storage_->NtFileExists(longName.get()), E_INVALIDARG);
  Bstr fine(v + "/Folder A/DS0001.DSS");
  EXPECT_EQ(storage_->NtFileExists(fine.get()), S_OK);
}

TEST_F(StorageTest, FileStatusAndFreeSpace) {
  WriteFile(pc_ / "s.dss", "12345");
  Bstr name(pc_ / "s.dss");
  SYSTEMTIME st = {2024, 3, 0, 5, 10, 20, 30, 0};
  DATE when = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &when));
  ASSERT_EQ(storage_->NtSetFileStatus(name.get(), when, when, when, 0), S_OK);
  DATE created = 1, written = 1, accessed = 1;
  ULONGLONG size = 1, onDisk = 1;
  ULONG attributes = 1;
  ASSERT_EQ(storage_->NtGetFileStatus(name.get(), &created, &written, &accessed, &size, &onDisk, &attributes), S_OK);
  EXPECT_DOUBLE_EQ(written, when);
  EXPECT_DOUBLE_EQ(accessed, when);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(attributes, VTCF_ATTRIBUTE_NORMAL);
  // A missing file: the library's failure and all six values zero.
  Bstr missing(pc_ / "none.dss");
  EXPECT_EQ(storage_->NtGetFileStatus(missing.get(), &created, &written, &accessed, &size, &onDisk, &attributes),
            kFileNotFound);
  EXPECT_EQ(created + written + accessed, 0.0);
  EXPECT_EQ(size + onDisk + attributes, 0u);
  EXPECT_EQ(storage_->NtGetFileStatus(name.get(), &created, nullptr, &accessed, &size, &onDisk, &attributes),
            E_POINTER);
  // A date that does not convert.
  EXPECT_EQ(storage_->NtSetFileStatus(name.get(), 1e12, when, when, 0), E_FAIL);
  EXPECT_FALSE(LogStarting("VtcfasvCtrl::FA_SetFileStatus VariantTimeToSystemTime() : 0 : creationTime").empty());
  ULONGLONG available = 0, total = 0, free = 0;
  Bstr folder(volume_);
  ASSERT_EQ(storage_->NtGetDiskFreeSpace(folder.get(), &available, &total, &free), S_OK);
  EXPECT_GT(total, 0u);
  EXPECT_LE(available, total);
  EXPECT_EQ(storage_->NtDeleteFile(name.get()), S_OK);
  EXPECT_EQ(storage_->NtDeleteFile(name.get()), kFileNotFound);
}

}  // namespace
}  // namespace vtstorage
