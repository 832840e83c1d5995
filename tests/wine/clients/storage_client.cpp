// storage_client STATE_FOLDER LIBRARY_FOLDER: the storage of the virtual recorder
// DR-750 through the object model, as an application uses it: volumes, a search,
// a download without a progress sink and one with a sink on the component's worker
// thread, and a name that leaves its volume. LIBRARY_FOLDER holds vtcfasv.dll; the
// client names it in the library's install key first.
#include <atomic>

#include "standins/vtadcomsim/vtadcomsim_control.h"
#include "storage_support.h"

namespace {

using client::Bstr;
using client::Checks;
using client::Ref;
using client::SizeOf;

// The first transfer status the polling loop below starts from and waits on: while NtFileExists
// answers this for the download's target, the client takes the transfer as still running.
constexpr HRESULT kBadStatus = static_cast<HRESULT>(0x8005001A);
// The HRESULT form of Win32 error 18 (0x12), ERROR_NO_MORE_FILES; it ends a listing normally.
constexpr HRESULT kNoMoreFiles = static_cast<HRESULT>(0x80070012);
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057);

// Keeps the latest progress figures and counts the calls. The fields are atomic because the worker
// thread writes them while the main thread may read them; the two figures are separate stores, so
// a reader during a transfer could see one from each of two calls.
class Sink final : public client::StackProgressSink {
 public:
  HRESULT STDMETHODCALLTYPE OnProgressNotify(ULONGLONG total, ULONGLONG transferred) override {
    m_total = total;
    m_transferred = transferred;
    ++m_calls;
    return S_OK;
  }
  std::atomic<ULONGLONG> m_total{0}, m_transferred{0};
  std::atomic<int> m_calls{0};
};

// Plays the whole scenario in order. A step that later ones depend on returns at once through
// c.finish(); the others record their result in c and let the run go on, so one run can report
// several failures.
int Run(const std::wstring& state, const std::wstring& library) {
  Checks c("storage_client");
  // Both settings are written before CreateRoot, so they are in place when the component is first
  // created.
  if (!c.that(client::SetStatePath(state) == ERROR_SUCCESS, "cannot write the StatePath setting")) return c.finish();
  const LSTATUS st = client::SetLibraryFolder(library);
  if (!c.that(st == ERROR_SUCCESS, "cannot write the library's install key (%ld)", static_cast<long>(st)))
    return c.finish();

  Ref<IVTServiceProvider> root;
  if (!c.ok(client::CreateRoot(root), "CoCreateInstance of the root")) return c.finish();
  Ref<IVTSPDevice> device;
  if (!c.ok(root->GetDevice(0x201, device.put()), "IVTServiceProvider::GetDevice(0x201)")) return c.finish();
  Ref<IVTSPStorageOperation2> storage;
  if (!c.ok(device->QueryFunctionInterface(IID_IVTSPStorageOperation2, storage.put_void()),
            "QueryFunctionInterface(IVTSPStorageOperation2)"))
    return c.finish();

  ULONG volumes = 0;
  c.ok(storage->get_NumOfMaxVolume(&volumes), "get_NumOfMaxVolume");
  Bstr volume;
  if (!c.ok(storage->get_LogicalVolume(0, volume.put()), "get_LogicalVolume(0)")) return c.finish();
  // The result of CreateDirectoryW is ignored because the folder may exist already; if it is
  // really absent, writing the recording below fails and ends the run.
  const std::wstring folder = std::wstring(volume.get()) + L"\\Folder A";
  CreateDirectoryW(folder.c_str(), nullptr);
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it must be ruled out
  // before that bit is tested, or a missing path would count as a folder.
  const DWORD attributes = GetFileAttributesW(volume.get());
  std::printf("volumes %lu, volume 0 is a folder: %s\n", volumes,
              attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? "yes" : "no");

  // 3 * 1048576 + 5 = 3145733 bytes: an odd size, so a copy made in power-of-two blocks has to
  // deal with a short last block.
  constexpr size_t kSize = (3u << 20) + 5;
  const std::wstring recording = folder + L"\\DS0001.DSS";
  if (!c.that(client::WriteFileBytes(recording, client::PatternBytes(kSize)), "cannot write the recording")) return c.finish();

  ULONG find = 0;
  Bstr search((folder + L"\\*").c_str());
  // The first call yields only a search handle; every name, the first one included, comes from
  // NtFindNextFile. The handle is closed on both ways out of the loop.
  if (c.ok(storage->NtFindFirstFile(&find, search.get(), 1), "NtFindFirstFile")) {
    std::string names;
    for (;;) {
      Bstr name;
      const HRESULT hr = storage->NtFindNextFile(find, name.put());
      // Tested before c.ok because the normal end of the list is itself a failure code.
      if (hr == kNoMoreFiles) break;
      if (!c.ok(hr, "NtFindNextFile")) break;
      names += (names.empty() ? "" : ", ") + name.utf8();
    }
    c.ok(storage->NtFindClose(find), "NtFindClose");
    std::printf("files in Folder A: %s\n", names.c_str());
  }

  Bstr from(recording.c_str());
  const std::wstring syncTarget = state + L"\\sync.dss", sinkTarget = state + L"\\sink.dss";
  Bstr toSync(syncTarget.c_str()), toSink(sinkTarget.c_str());
  // The size is read right after the call returns, so without a sink the copy is expected to be
  // finished by then.
  if (c.ok(storage->NtDownloadFile(from.get(), toSync.get(), 1, nullptr), "NtDownloadFile without a sink"))
    std::printf("download without a sink: %llu bytes\n", SizeOf(syncTarget));

  // The sink lives on this stack, so the transfer must be done with it before Run returns; the
  // loop below waits for that.
  Sink sink;
  if (c.ok(storage->NtDownloadFile(from.get(), toSink.get(), 1, &sink), "NtDownloadFile with a sink")) {
    // Starting from the "still running" code makes the loop ask at least once.
    HRESULT hr = kBadStatus;
    // At most 30000 polls with a sleep of 1 ms or more between them. If the transfer never ends,
    // hr keeps the failure code and the check after the loop reports it instead of the client
    // hanging.
    for (int i = 0; i < 30000 && hr == kBadStatus; ++i) {
      hr = storage->NtFileExists(toSink.get());
      if (hr == kBadStatus) Sleep(1);
    }
    c.ok(hr, "NtFileExists after the transfer");
    std::printf("download with a sink: %d notifications, last %llu of %llu, %llu bytes\n", sink.m_calls.load(),
                sink.m_transferred.load(), sink.m_total.load(), SizeOf(sinkTarget));
  }

  // The name climbs one level above the volume's root. The expected answer is E_INVALIDARG
  // exactly, so a mere "not found" would not match.
  Bstr escape((std::wstring(volume.get()) + L"\\..\\secret").c_str());
  c.result(storage->NtFileExists(escape.get()), kInvalidArg, "NtFileExists of a name leaving its volume");
  std::printf("a name leaving its volume: refused\n");

  // The card write-protected, then full (as `vtsp sim card` makes it, through the
  // control table of the plug-in the component loaded): an upload onto it is
  // refused with the file system's code and leaves no file; a full card has no room.
  HMODULE sim = GetModuleHandleW(L"vtadcomsim.dll");
  // GetModuleHandleW finds only a module that is already loaded, so sim is null unless the plug-in
  // is in this process. The cast goes through void (*)() because some compilers warn about a
  // direct cast between unlike function types.
  auto get = sim ? reinterpret_cast<VTSIM_PFN_GetControl>(
                       reinterpret_cast<void (*)()>(GetProcAddress(sim, VTSIM_GET_CONTROL_EXPORT)))
                 : nullptr;
  const VTSIM_CONTROL* control = get ? get() : nullptr;
  Bstr card;
  // The volume is asked for only when the control table was found; index 1 is the card, where
  // index 0 was used above.
  if (c.that(control != nullptr, "the virtual recorder is not loaded in this process") &&
      c.ok(storage->get_LogicalVolume(1, card.put()), "get_LogicalVolume(1)")) {
    const std::wstring onCard = std::wstring(card.get()) + L"\\UP0001.DSS";
    Bstr up(onCard.c_str());
    for (const char* status : {"protected", "full"}) {
      char answer[256] = {};
      const std::string command = std::string("card DR7501042 ") + status;
      // If the state could not be set, the upload is skipped, since its result would describe some
      // other card state.
      if (!c.that(control->Command(command.c_str(), answer, sizeof answer, nullptr) >= 0, "%s: %s", command.c_str(),
                  answer))
        continue;
      const HRESULT hr = storage->NtUploadFile(from.get(), up.get(), 0, nullptr);
      // available and free start at 1, so "no room" is printed only if the call itself stored a
      // zero.
      ULONGLONG available = 1, total = 0, free = 1;
      c.ok(storage->NtGetDiskFreeSpace(card.get(), &available, &total, &free), "NtGetDiskFreeSpace of the card");
      std::printf("upload onto a %s card: 0x%08lx, %s, %s\n", status, static_cast<unsigned long>(hr),
                  GetFileAttributesW(onCard.c_str()) == INVALID_FILE_ATTRIBUTES ? "no file" : "a file",
                  available == 0 ? "no room" : "room");
    }
    char answer[256] = {};
    // Puts the simulated card back to its inserted state, so "full" does not outlast this block.
    c.that(control->Command("card DR7501042 inserted", answer, sizeof answer, nullptr) >= 0, "card inserted: %s",
           answer);
  }

  // A bundled recording: its header reads; this build has no decoder, so the
  // conversion answers "not supported" and writes nothing.
  Ref<IVTSPStorageOperation6> six;
  // The same storage object asked for a further interface; no second object is created.
  if (c.ok(storage->QueryInterface(IID_IVTSPStorageOperation6, six.put_void()), "QueryInterface(...6)")) {
    Bstr bundled((std::wstring(volume.get()) + L"\\Folder B\\DS0001.DSS").c_str());
    ULONG handle = 0;
    if (c.ok(six->NtFdSelectDssFile(bundled.get(), &handle), "NtFdSelectDssFile of a bundled recording")) {
      Bstr author;
      if (c.ok(six->NtFdDssGetAuthorID(handle, author.put()), "NtFdDssGetAuthorID"))
        std::printf("bundled recording: author %s\n", author.utf8().c_str());
      const std::wstring wav = state + L"\\bundled.wav";
      Bstr target(wav.c_str());
      // The code is printed and not passed to c.ok, because a refusal is the expected outcome
      // here. The handle stays open until after this call.
      const HRESULT hr = six->NtFdSaveAsWavFile(handle, target.get(), 0, 0, nullptr);
      std::printf("conversion to WAV: 0x%08lx, %s\n", static_cast<unsigned long>(hr),
                  GetFileAttributesW(wav.c_str()) == INVALID_FILE_ATTRIBUTES ? "no file" : "a file");
      c.ok(six->NtFdCloseHandle(handle), "NtFdCloseHandle");
    }
  }
  return c.finish();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Exit status 2 means wrong usage, which keeps it apart from the 1 of a failed CoInitializeEx.
  if (argc != 3) {
    std::fprintf(stderr, "usage: storage_client STATE_FOLDER LIBRARY_FOLDER\n");
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::printf("FAIL: CoInitializeEx\n");
    return 1;
  }
  // Run is a function of its own so that its interface references and strings are released on
  // return, before CoUninitialize.
  const int status = Run(argv[1], argv[2]);
  CoUninitialize();
  return status;
}
