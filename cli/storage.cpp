// vtsp files: the recorder's volumes, folders and files through the storage
// object, and transfers with progress.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "foundation/result_codes.h"
#include "platform/holders.h"

namespace vtsp {
namespace {

// Lets one command browse and change a recorder's storage, or register the file-access library's
// folder without touching a device. CmdFiles opens a Storage for the named device, turns
// VOLUME/... names into recorder paths and passes them to the storage object. Transfers also hand
// it a Progress sink: the sink's completion flag, not just the returned code, decides success, and
// g_transferCancel carries Ctrl-C from the signal handler to the sink. Failures of storage calls
// are worded by WhyFailed, which may ask the device about its card.
const char kFilesUsage[] =
    "usage: vtsp files DEVICE [VOLUME[/FOLDER]] [--json]\n"
    "       vtsp files DEVICE get NAME [DEST] [--quiet]\n"
    "       vtsp files DEVICE put FILE NAME [--quiet]\n"
    "       vtsp files DEVICE rm NAME\n"
    "       vtsp files DEVICE mv NAME NEWNAME\n"
    "       vtsp files DEVICE df [--json]\n"
    "       vtsp files setup [FOLDER]\n"
    "  NAME: VOLUME/FOLDER/FILE on the recorder, VOLUME its number (0/Folder A/DS0001.DSS)\n"
    "  get downloads NAME to DEST (default: the file's name in the current folder),\n"
    "  with progress on standard error; Ctrl-C cancels and leaves DEST as it was.\n"
    "  setup makes FOLDER (default: the build's standins/vtcfasv) the file-access\n"
    "  library's folder: HKLM\\SOFTWARE\\VELTRA\\SessionRelay\\Install \"Path\".\n";

// Ends the enumeration in ListFolder. It is itself a failure code, so it has to be told apart from
// real errors by value, not by FAILED().
constexpr HRESULT kNoMoreFiles = static_cast<HRESULT>(0x80070012u);
// What the storage object answers while a transfer is still running; Transfer polls until it goes
// away.
constexpr HRESULT kBadStatus = static_cast<HRESULT>(0x8005001Au);
constexpr HRESULT kUnsupported = static_cast<HRESULT>(0xFFFFFFFFu);
constexpr HRESULT kWriteProtect = static_cast<HRESULT>(0x80070013u);
constexpr HRESULT kNotReady = static_cast<HRESULT>(0x80070015u);
constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070070u);
// Passed together by WhyTransferEnded: write access to a file that must already exist, so the
// probe cannot create one.
constexpr ULONG kGenericWrite = 0x40000000u, kOpenExisting = 3;

// Set in the SIGINT handler and read in the progress callback, possibly on another thread, hence
// atomic. Nothing sets it back to false; CmdFiles runs at most one transfer per call.
std::atomic<bool> g_transferCancel{false};


// A date of 0 counts as "no date" and gives "-", as does one that cannot be converted. ListFolder
// leaves 0 when a file's status cannot be read.
std::string DateText(DATE when) {
  SYSTEMTIME st = {};
  if (when == 0 || !VariantTimeToSystemTime(when, &st)) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond);
  return text;
}

// Steps are powers of 1024: 1023 gives "1023 B", 1536 gives "1.5 KiB". MiB is the largest unit, so
// 2 GiB reads "2048.0 MiB". The double parameter lets it format transfer rates as well as sizes.
std::string Size(double bytes) {
  char text[32];
  if (bytes < 1024) std::snprintf(text, sizeof text, "%.0f B", bytes);
  else if (bytes < 1024 * 1024) std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024);
  else std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024 * 1024));
  return text;
}

// Open must have returned kOk before anything else is used: until then the storage pointer may be
// null and the volume list empty. The com_ptr members keep the device and its provider referenced
// for as long as the storage object is in use.
class Storage {
 public:
  // Prints its own error message on failure, so the caller only passes the exit code on.
  int Open(const std::string& device) {
    if (const int rc = OpenDevice(device, root_, device_); rc != kOk) return rc;
    serial_ = SerialOf(device_.get());
    // Falls back to the text the user typed, because the serial is put into messages that suggest
    // further commands.
    if (serial_.empty()) serial_ = device;
    const HRESULT hr = device_->QueryFunctionInterface(IID_IVTSPStorageOperation2, reinterpret_cast<void**>(storage_.put()));
    if (FAILED(hr)) {
      std::fprintf(stderr, "vtsp: the device %s has no storage (%s)\n", device.c_str(), ResultText(hr).c_str());
      return kCallFailed;
    }
    ULONG count = 0;
    // Any answer but S_OK, other success codes included, ends the command; without a count no
    // volume name could be resolved.
    if (storage_->get_NumOfMaxVolume(&count) != S_OK) return Fail("NumOfMaxVolume", E_FAIL);
    for (ULONG i = 0; i < count; ++i) {
      Bstr path;
      if (FAILED(storage_->get_LogicalVolume(i, path.put()))) continue;
      volumes_.push_back(Utf8(path.get()));
    }
    return kOk;
  }
  // Lends the raw pointer without adding a reference; this object stays the owner.
  IVTSPStorageOperation2* operator->() const { return storage_.get(); }
  const std::string& Serial() const { return serial_; }
  const std::vector<std::string>& Volumes() const { return volumes_; }

  // "VOLUME/REST" to the path on the recorder; "" for a name without a volume.
  std::string Resolve(const std::string& name) const {
    // With volumes_[0] being P, "0/Folder A/DS0001.DSS" becomes "P/Folder A/DS0001.DSS", while "0"
    // and "0/" both give P itself. Without a slash, find returns npos and substr takes the whole
    // name as the number.
    const size_t slash = name.find('/');
    const std::string number = name.substr(0, slash);
    // Letting only digits through matters to stoul: it would throw on "abc" and would accept "-1"
    // as a huge wrapped number.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return "";
    const size_t volume = std::stoul(number);
    if (volume >= volumes_.size()) return "";
    std::string path = volumes_[volume];
    if (slash != std::string::npos && slash + 1 < name.size()) path += "/" + name.substr(slash + 1);
    return path;
  }

 private:
  com_ptr<IVTServiceProvider> root_;
  com_ptr<IVTSPDevice> device_;
  com_ptr<IVTSPStorageOperation2> storage_;
  // The position in this list is the VOLUME number that users type and that listings show.
  std::vector<std::string> volumes_;
  std::string serial_;
};

std::string WithSerial(std::string text, const std::string& serial) {
  // 8 is the length of "{serial}". Each round searches again, so a text with several placeholders,
  // such as the advice for a full card, gets them all filled.
  for (size_t at; (at = text.find("{serial}")) != std::string::npos;) text.replace(at, 8, serial);
  return text;
}

// A medium that refuses: what it means, and what to do. The recorder's card when
// its status says it is the one (out, write-protected, full), else the medium as such.
struct MediumRefusal {
  HRESULT code;
  ULONG cardStatus;  // STO_GetCardStatus: 0 removed, 2 write-protected, 3 full
  // Used only when the device confirms cardStatus; otherwise the wording in other is used.
  const char* card;
  const char* other;
  // Appended in both cases, whichever wording was chosen.
  const char* todo;
};
constexpr MediumRefusal kMediumRefusals[] = {
    {kWriteProtect, 2, "the card in {serial} is write-protected", "the medium is write-protected",
     "release the card's write protection (on the virtual recorder: `vtsp sim card {serial} inserted`) and try again"},
    {kDiskFull, 3, "the card in {serial} is full", "the disk is full",
     "make room (`vtsp files {serial} rm NAME`) or put in a card with room (on the virtual recorder: "
     "`vtsp sim card {serial} inserted`) and try again"},
    {kNotReady, 0, "the card of {serial} is taken out", "the medium is not there",
     "put the card in (on the virtual recorder: `vtsp sim card {serial} inserted`) and try again"},
};

// Why it failed, for people, with the code by name and value.
std::string WhyFailed(Storage& s, HRESULT hr) {
  // Looks the code up in kMediumRefusals first, then handles the missing library, and leaves the
  // rest to ResultText. It may call the device, so the storage object must be open.
  char value[16];
  std::snprintf(value, sizeof value, "0x%08X", static_cast<unsigned>(hr));
  for (const MediumRefusal& m : kMediumRefusals) {
    if (m.code != hr) continue;
    // 1 matches no row of the table, whereas a start value of 0 would look like a removed card.
    ULONG status = 1;
    // The same code can come from the computer's own disk, for example when a download fills it.
    // Only a matching card status lets the message blame the card.
    const bool card = s->get_CardStatus(&status) == S_OK && status == m.cardStatus;
    return WithSerial(std::string(card ? m.card : m.other) + " (" + VtResultName(hr) + ", " + value + "); " + m.todo,
                      s.Serial());
  }
  if (hr == kUnsupported)
    return "the file-access library is not installed (E_UNSUPPORTED_FUNCTION, 0xFFFFFFFF); set "
           "HKLM\\SOFTWARE\\VELTRA\\SessionRelay\\Install \"Path\" to its folder, ending in a separator";
  return ResultText(hr);
}

// Returns kCallFailed so that callers can report and leave in one statement.
int FailFiles(Storage& s, const std::string& what, HRESULT hr) {
  std::fprintf(stderr, "vtsp: %s failed: %s\n", what.c_str(), WhyFailed(s, hr).c_str());
  return kCallFailed;
}

// The reason a transfer with progress ended early (the storage object does not
// report it): the source out of reach, the target's medium out, full or
// write-protected. S_OK when none of these is it.
HRESULT WhyTransferEnded(Storage& s, const std::string& from, const std::string& to) {
  // The folder is the target without its last part: "/home/a/x.dss" gives "/home/a". Both
  // separators count, since the target may be a local path or one on the recorder.
  Bstr source(from), target(to), folder(to.substr(0, to.find_last_of("/\\")));
  // Only "not ready" settles the matter here; any other failure falls through to the checks on the
  // target.
  if (HRESULT hr = s->NtFileExists(source.get()); hr == kNotReady) return hr;
  ULONGLONG available = 0, total = 0, free = 0;
  // The result is kept, because it is needed again after the write probe.
  const HRESULT space = s->NtGetDiskFreeSpace(folder.get(), &available, &total, &free);
  if (space == kNotReady) return space;
  // Opening the target as it is for writing changes nothing, and is what a
  // write-protected medium refuses.
  ULONG file = 0;
  const HRESULT open = s->NtCreateFile(&file, target.get(), kGenericWrite, 0, kOpenExisting, 0);
  // The probe's handle has to be given back, or the target would stay open.
  if (SUCCEEDED(open)) s->NtCloseHandle(file);
  if (open == kWriteProtect) return open;
  // available starts at 0, so it means "full" only if the query succeeded. Checked after the write
  // probe, so write protection is reported in preference to a full medium.
  if (SUCCEEDED(space) && available == 0) return kDiskFull;
  return S_OK;
}

// Size and date stay 0, and folder stays false, when the status of the item cannot be read.
struct Entry {
  std::string name;  // VOLUME/FOLDER/FILE
  bool folder;
  ULONGLONG size;
  DATE date;
};

// Appends the items of one folder to out, each folder followed by its contents while depth lasts:
// 0 stays in this folder, 1 goes one level down. shown is the VOLUME/... name for the user and
// path the matching one on the recorder; both grow in step.
HRESULT ListFolder(Storage& s, const std::string& shown, const std::string& path, int depth, std::vector<Entry>& out) {
  ULONG find = 0;
  Bstr search(path + "/*");
  // This only opens the search; the first name already comes from NtFindNextFile.
  HRESULT hr = s->NtFindFirstFile(&find, search.get(), 0);
  if (FAILED(hr)) return hr;
  std::vector<std::string> names;
  for (;;) {
    Bstr name;
    hr = s->NtFindNextFile(find, name.put());
    if (hr == kNoMoreFiles) break;
    // Leaves the loop with the error in hr, so the search is closed first and the error returned
    // afterwards.
    if (FAILED(hr)) break;
    names.push_back(Utf8(name.get()));
  }
  // Closed before any status query or recursion, so nested folders never hold several searches
  // open.
  s->NtFindClose(find);
  if (hr != kNoMoreFiles) return hr;
  for (const std::string& n : names) {
    Entry e{shown + "/" + n, false, 0, 0};
    DATE created = 0, accessed = 0;
    ULONGLONG onDisk = 0;
    ULONG attributes = 0;
    Bstr full(path + "/" + n);
    // A failed status query does not drop the item: it is listed as a file of size 0 without a
    // date.
    if (SUCCEEDED(s->NtGetFileStatus(full.get(), &created, &e.date, &accessed, &e.size, &onDisk, &attributes)))
      e.folder = (attributes & 0x10u) != 0;
    out.push_back(e);
    // The result is ignored on purpose of the listing as a whole: a subfolder that cannot be read
    // keeps its own entry and does not fail the rest.
    if (e.folder && depth > 0) ListFolder(s, e.name, path + "/" + n, depth - 1, out);
  }
  return S_OK;
}

// An empty folder means every volume, each with one level of subfolders; a named folder is listed
// without descending.
int List(Storage& s, const std::string& folder, bool json) {
  std::vector<Entry> entries;
  if (folder.empty()) {
    for (size_t v = 0; v < s.Volumes().size(); ++v)
      if (HRESULT hr = ListFolder(s, std::to_string(v), s.Volumes()[v], 1, entries); FAILED(hr))
        return FailFiles(s, "listing volume " + std::to_string(v), hr);
  } else {
    const std::string path = s.Resolve(folder);
    if (path.empty()) return UsageError("no such volume in '" + folder + "'", kFilesUsage);
    // Trailing slashes go, so that "0/Folder A/" yields "0/Folder A/X" and not a doubled slash.
    std::string shown = folder;
    while (!shown.empty() && shown.back() == '/') shown.pop_back();
    if (HRESULT hr = ListFolder(s, shown, path, 0, entries); FAILED(hr)) return FailFiles(s, "listing " + folder, hr);
  }
  if (json) {
    // Folders get a null size here, where the text table shows "-".
    Json list = Json::array();
    for (const Entry& e : entries)
      list.push_back({{"name", e.name}, {"size", e.folder ? Json() : Json(e.size)}, {"date", DateText(e.date)},
                      {"folder", e.folder}});
    std::printf("%s\n", list.dump(2).c_str());
    return kOk;
  }
  if (folder.empty())
    for (size_t v = 0; v < s.Volumes().size(); ++v) std::printf("volume %zu: %s\n", v, s.Volumes()[v].c_str());
  std::printf("%-40s %12s  %s\n", "NAME", "SIZE", "DATE");
  for (const Entry& e : entries)
    std::printf("%-40s %12s  %s\n", (e.name + (e.folder ? "/" : "")).c_str(),
                e.folder ? "-" : std::to_string(e.size).c_str(), DateText(e.date).c_str());
  return kOk;
}

// Progress of one transfer: a bar on a terminal, plain lines elsewhere.
class Progress final : public StackSink<IVTSPFileProgressNotification> {
 public:
  // Descriptor 2 is standard error, where the progress is written; standard output may be
  // redirected without losing the bar.
  Progress(bool quiet) : quiet_(quiet), terminal_(VT_ISATTY(2) != 0), start_(std::chrono::steady_clock::now()) {}
  // The return value steers the transfer: E_ABORT asks the storage object to stop, S_OK to go on.
  HRESULT STDMETHODCALLTYPE OnProgressNotify(ULONGLONG total, ULONGLONG done) override {
    if (g_transferCancel) return E_ABORT;
    // Recorded before the quiet check, because Transfer relies on it even when nothing is printed.
    if (done == total) complete_ = true;
    if (quiet_) return S_OK;
    // The floor of one millisecond keeps the rate finite when the first call comes at once.
    const double seconds =
        std::max(1e-3, std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
    const double rate = static_cast<double>(done) / seconds;
    // An empty file has total 0 and counts as 100%, which also avoids dividing by zero. 512 of
    // 2048 bytes gives 25.
    const int percent = total ? static_cast<int>(done * 100 / total) : 100;
    // Seconds left at the average rate since the start, not at the current speed.
    const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0;
    // Keeps output whole should notifications arrive on more than one thread.
    std::lock_guard<std::mutex> lock(print_);
    if (terminal_) {
      // Integer division rounds down: 25% fills 7 of the 30 places.
      const int width = 30, filled = percent * width / 100;
      // The leading carriage return redraws the bar over the previous one, so no newline may
      // follow until the end.
      std::fprintf(stderr, "\r[%s%s] %3d%%  %s of %s  %s/s  %d:%02d left ", std::string(filled, '#').c_str(),
                   std::string(width - filled, ' ').c_str(), percent, Size(static_cast<double>(done)).c_str(),
                   Size(static_cast<double>(total)).c_str(), Size(rate).c_str(), static_cast<int>(left) / 60,
                   static_cast<int>(left) % 60);
      if (done == total) std::fputc('\n', stderr);
    } else {
      std::fprintf(stderr, "progress %d%% %llu/%llu bytes\n", percent, static_cast<unsigned long long>(done),
                   static_cast<unsigned long long>(total));
    }
    return S_OK;
  }
  bool Complete() const { return complete_; }

 private:
  const bool quiet_, terminal_;
  const std::chrono::steady_clock::time_point start_;
  // Atomic because the transfer's thread may set it while Transfer reads it.
  std::atomic<bool> complete_{false};
  std::mutex print_;
};

int Transfer(Storage& s, bool upload, const std::string& from, const std::string& to, bool quiet) {
  Bstr source(from), target(to);
  // A missing source is reported here, before the signal handler is replaced and a transfer begun.
  if (HRESULT hr = s->NtFileExists(source.get()); FAILED(hr)) return FailFiles(s, "finding " + from, hr);
  // The handler only sets the flag; the transfer stops at its next progress notification.
  std::signal(SIGINT, [](int) { g_transferCancel = true; });
  Progress progress(quiet);
  // Success here does not mean the file has arrived: the transfer may go on in its own thread.
  // That thread uses progress, which lives on this stack frame, so the wait below must finish
  // before the function returns.
  const HRESULT hr = upload ? s->NtUploadFile(source.get(), target.get(), 0, &progress)
                            : s->NtDownloadFile(source.get(), target.get(), 0, &progress);
  if (FAILED(hr)) return FailFiles(s, upload ? "NtUploadFile" : "NtDownloadFile", hr);
  // The storage object refuses other calls until the transfer's thread has ended.
  while (s->NtFileExists(source.get()) == kBadStatus) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // From here on Ctrl-C ends the program again, also during the diagnosis below.
  std::signal(SIGINT, SIG_DFL);
  // Tested before the cancel flag, so a Ctrl-C that comes after the last byte does not turn a
  // finished transfer into a cancelled one.
  if (progress.Complete()) return kOk;
  const char* what = upload ? "upload of" : "download of";
  if (g_transferCancel) {
    std::fprintf(stderr, "\nvtsp: %s %s: cancelled; the destination is as it was\n", what, from.c_str());
    return kCallFailed;
  }
  const HRESULT why = WhyTransferEnded(s, from, to);
  std::fprintf(stderr, "\nvtsp: %s %s failed; the destination is as it was%s%s\n", what, from.c_str(),
               why == S_OK ? "" : ": ", why == S_OK ? "" : WhyFailed(s, why).c_str());
  return kCallFailed;
}

// Gives the default download name: "0/Folder A/DS0001.DSS" becomes "DS0001.DSS". A name without a
// separator is returned whole.
std::string BaseName(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Resolves against the current folder and does not check that the file exists. If the system call
// fails, the path comes back unchanged.
std::string Absolute(const std::string& path) {
#ifdef _WIN32
  WCHAR full[MAX_PATH];
  const DWORD n = GetFullPathNameW(VtFromUtf8(path).c_str(), MAX_PATH, full, nullptr);
  // On success n is the length without the terminator; a value of MAX_PATH or more is the size
  // needed, and the buffer is then unusable.
  return n > 0 && n < MAX_PATH ? VtToUtf8(VtStringView(full, n)) : path;
#else
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
#endif
}

// Names the folder of the file-access library in the install key.
int Setup(const std::vector<std::string>& args) {
  VtString folder;
  if (args.size() > 1) {
    folder = VtFromUtf8(Absolute(args[1]));
  } else {
    WCHAR self[1024] = {};
    const DWORD n = GetModuleFileNameW(nullptr, self, 1024);
    // A result that fills the buffer means the path was cut off, so it is refused like a failure.
    if (n == 0 || n >= 1024) return Fail("GetModuleFileNameW", E_FAIL);
    folder.assign(self, n);
    // Cuts the program's name but keeps the separator, which both candidate folders below build
    // on.
    folder.resize(folder.find_last_of(W("/\\")) + 1);
    // The build tree's folder, or for an installed vtsp the installed one.
    const VtString library = VtString(W("vtcfasv")) + VT_MODULE_SUFFIX;
    // Must be formed before the next line extends folder to the build tree's path.
    const VtString installed = folder + VtFromUtf8(VT_INSTALLED_FILEACCESSDIR);
    folder += W("..") VT_PATH_SEPARATOR W("standins") VT_PATH_SEPARATOR W("vtcfasv");
    // The build tree's folder wins if it holds the library. If neither does, its path is still the
    // one written.
    if (GetFileAttributesW((folder + VT_PATH_SEPARATOR + library).c_str()) == INVALID_FILE_ATTRIBUTES &&
        GetFileAttributesW((installed + VT_PATH_SEPARATOR + library).c_str()) != INVALID_FILE_ATTRIBUTES)
      folder = installed;
  }
  // The stored folder has to end in a separator, as the message in WhyFailed also tells users.
  if (folder.empty() || (folder.back() != W('/') && folder.back() != W('\\'))) folder += VT_PATH_SEPARATOR;
  vt::unique_hkey key;
  // Opens the key or creates it if absent. It lies under HKEY_LOCAL_MACHINE, where writing usually
  // needs administrator rights on Windows.
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, W("SOFTWARE\\VELTRA\\SessionRelay\\Install"), 0, nullptr, 0,
                                   KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
  if (status == ERROR_SUCCESS) status = SetRegistryValue(key.get(), W("Path"), folder);
  if (status != ERROR_SUCCESS) return Fail("writing HKLM\\SOFTWARE\\VELTRA\\SessionRelay\\Install", HRESULT_FROM_WIN32(status));
  std::printf("file-access library folder: %s\n", VtToUtf8(folder).c_str());
  return kOk;
}

}  // namespace

// The quiet flag is taken out wherever it stands, so the argument counts checked below see only
// the device, the verb and its operands.
int CmdFiles(const Options& o) {
  if (o.help) return std::printf("%s", kFilesUsage), kOk;
  std::vector<std::string> args;
  bool quiet = false;
  for (const std::string& a : o.args) {
    if (a == "--quiet" || a == "-q") quiet = true;
    else args.push_back(a);
  }
  if (args.empty()) return UsageError("files takes a DEVICE", kFilesUsage);
  // Handled before any device is opened, so setup works without a recorder, and "setup" cannot
  // serve as a device name.
  if (args[0] == "setup") return args.size() <= 2 ? Setup(args) : UsageError("setup takes one FOLDER", kFilesUsage);
  Storage s;
  if (const int rc = s.Open(args[0]); rc != kOk) return rc;
  const std::string verb = args.size() > 1 ? args[1] : "";
  // Counts the device and the verb too: "get NAME" is 3, "get NAME DEST" is 4.
  auto need = [&](size_t n) { return args.size() == n; };
  // Prints the usage error itself and returns an empty path; callers then only return kBadUsage.
  auto onRecorder = [&](const std::string& name) {
    const std::string path = s.Resolve(name);
    if (path.empty()) UsageError("'" + name + "' names no volume of the device (VOLUME/FOLDER/FILE)", kFilesUsage);
    return path;
  };
  if (verb == "get") {
    if (!need(3) && !need(4)) return UsageError("get takes NAME [DEST]", kFilesUsage);
    const std::string from = onRecorder(args[2]);
    if (from.empty()) return kBadUsage;
    return Transfer(s, false, from, Absolute(need(4) ? args[3] : BaseName(args[2])), quiet);
  }
  if (verb == "put") {
    if (!need(4)) return UsageError("put takes FILE NAME", kFilesUsage);
    const std::string to = onRecorder(args[3]);
    if (to.empty()) return kBadUsage;
    return Transfer(s, true, Absolute(args[2]), to, quiet);
  }
  if (verb == "rm") {
    if (!need(3)) return UsageError("rm takes NAME", kFilesUsage);
    const std::string path = onRecorder(args[2]);
    if (path.empty()) return kBadUsage;
    Bstr name(path);
    const HRESULT hr = s->NtDeleteFile(name.get());
    return FAILED(hr) ? FailFiles(s, "NtDeleteFile " + args[2], hr) : kOk;
  }
  if (verb == "mv") {
    if (!need(4)) return UsageError("mv takes NAME NEWNAME", kFilesUsage);
    const std::string from = onRecorder(args[2]), to = onRecorder(args[3]);
    if (from.empty() || to.empty()) return kBadUsage;
    Bstr a(from), b(to);
    const HRESULT hr = s->NtMoveFile(a.get(), b.get(), 1, nullptr);
    return FAILED(hr) ? FailFiles(s, "NtMoveFile " + args[2], hr) : kOk;
  }
  if (verb == "df") {
    if (!need(2)) return UsageError("df takes no arguments", kFilesUsage);
    Json list = Json::array();
    for (size_t v = 0; v < s.Volumes().size(); ++v) {
      ULONGLONG available = 0, total = 0, free = 0;
      Bstr folder(s.Volumes()[v]);
      // The first volume that fails ends the command. In text mode the volumes before it are
      // already printed; in JSON mode nothing is.
      if (HRESULT hr = s->NtGetDiskFreeSpace(folder.get(), &available, &total, &free); FAILED(hr))
        return FailFiles(s, "NtGetDiskFreeSpace " + s.Volumes()[v], hr);
      if (o.json)
        list.push_back({{"volume", v}, {"path", s.Volumes()[v]}, {"total", total}, {"free", free}, {"available", available}});
      else
        std::printf("volume %zu  %s  %s free of %s\n", v, s.Volumes()[v].c_str(),
                    Size(static_cast<double>(available)).c_str(), Size(static_cast<double>(total)).c_str());
    }
    if (o.json) std::printf("%s\n", list.dump(2).c_str());
    return kOk;
  }
  // A single word that is no verb is taken as a folder to list, so a mistyped verb ends in List's
  // "no such volume" message. An empty verb lists all volumes.
  if (args.size() > 2) return UsageError("unknown files command '" + verb + "'", kFilesUsage);
  return List(s, verb, o.json);
}

}  // namespace vtsp
