// vtsp dss convert: a DSS recording to a PCM WAV file, with a progress bar; a file
// on the PC through the file-access library's DSS code, a file on a recorder
// (DEVICE:VOLUME/FOLDER/FILE) through the object model (the storage object's Fd
// family, which the device plug-in carries out). Also vtsp dss info for a file on
// a recorder.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "standins/vtcfasv/dss_select.h"
#include "standins/vtcfasv/wav_convert.h"

namespace vtsp {
namespace {

namespace fs = std::filesystem;

// Raised by the SIGINT handler of DssConvert and read by Bar::Show, so a cancel takes effect at
// the next progress report.
std::atomic<bool> g_convertCancel{false};

}  // namespace

// Declared ahead of its definition because DeviceFile::Open prints it. A const array at namespace
// scope is private to its source file unless declared extern, and CmdDss needs it as well.
extern const char kDssConvertUsage[];

namespace {

// The bar on a terminal, one line per step elsewhere.
class Bar {
 public:
  // Descriptor 2 is stderr, where the bar is drawn; stdout may be redirected without changing the
  // style.
  explicit Bar(bool quiet) : m_quiet(quiet), m_terminal(VT_ISATTY(2) != 0) {}
  // False once Ctrl-C asked to stop.
  bool Show(unsigned percent) {
    // Tested before m_quiet, so that Ctrl-C also works with --quiet.
    if (g_convertCancel) return false;
    if (m_quiet) return true;
    // Guards m_lastStep and keeps a bar whole if progress is reported from more than one thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_terminal) {
      // At 45 percent this is 45 * 30 / 100 = 13 marks and 17 blanks. percent must not exceed 100,
      // as width - filled is unsigned and would wrap around.
      const unsigned width = 30, filled = percent * width / 100;
      std::fprintf(stderr, "\r[%s%s] %3u%% ", std::string(filled, '#').c_str(),
                   std::string(width - filled, ' ').c_str(), percent);
      // The carriage return redraws the bar in place; once full, it needs a newline so that later
      // output starts on its own line.
      if (percent == 100) std::fputc('\n', stderr);
    } else if (percent / 10 != m_lastStep) {  // a log gets a line per tenth
      // 30 to 39 percent all give step 3, so just the first report in that range prints a line.
      m_lastStep = percent / 10;
      std::fprintf(stderr, "progress %u%%\n", percent);
    }
    return true;
  }

 private:
  const bool m_quiet, m_terminal;
  // Equal to no real step, so the first report is printed even at 0 percent.
  unsigned m_lastStep = ~0u;
  std::mutex m_mutex;
};

// Adapts Bar to the library's plain function callback. The untyped pointer has to be the Bar that
// DssConvert passes along with this function.
uint32_t PercentCallback(uint32_t percent, void* bar) {
  return static_cast<Bar*>(bar)->Show(percent) ? VTCF_PROGRESS_CONTINUE : VTCF_PROGRESS_STOP;
}

// IVTSPFileProgressNotification for the Fd family: the plug-in's (value, limit).
class DeviceProgress final : public StackSink<IVTSPFileProgressNotification> {
 public:
  explicit DeviceProgress(Bar& bar) : m_bar(bar) {}
  HRESULT STDMETHODCALLTYPE OnProgressNotify(ULONGLONG value, ULONGLONG limit) override {
    // A limit of 0 counts as finished, which also avoids dividing by zero. The product is formed
    // in 64 bits before the division: 512 of 2048 gives 25.
    const unsigned percent = limit ? static_cast<unsigned>(value * 100 / limit) : 100;
    // E_ABORT does here what VTCF_PROGRESS_STOP does for files on the PC.
    return m_bar.Show(percent) ? S_OK : E_ABORT;
  }

 private:
  Bar& m_bar;
};

// "DEVICE:VOLUME/FOLDER/FILE": DEVICE as vtsp names devices (a number, id:N or
// serial:TEXT), then the volume's number and a slash; a drive letter ("C:\...")
// or a plain path is never taken for one.
bool SplitDeviceName(const std::string& arg, std::string* device, std::string* name) {
  // DEVICE may itself contain a colon, so each one is tried in turn. In "id:5:1/A/B.dss" the first
  // leaves "5:1/A/B.dss", where a colon follows the digits instead of a slash; the second gives
  // device "id:5" and name "1/A/B.dss".
  for (size_t colon = arg.find(':'); colon != std::string::npos; colon = arg.find(':', colon + 1)) {
    const std::string head = arg.substr(0, colon), tail = arg.substr(colon + 1);
    const size_t digits = tail.find_first_not_of("0123456789");
    // A head of one character is taken for a drive letter, and a slash in the head means that the
    // colon belongs to a path.
    if (head.size() < 2 || head.find_first_of("/\\") != std::string::npos) continue;
    // Refused when the tail does not start with a digit, has nothing but digits, or has something
    // other than a slash after them. The npos test has to come before tail[digits].
    if (digits == 0 || digits == std::string::npos || tail[digits] != '/') continue;
    *device = head;
    *name = tail;
    return true;
  }
  return false;
}

// The storage object of a device and the path on it of "VOLUME/REST".
class DeviceFile {
 public:
  // Takes the steps in the order the device needs them and stops at the first failure, returning
  // an exit code. Each flag is set right after its step succeeds, so the destructor undoes exactly
  // what was done, also after a partial Open.
  int Open(const std::string& device, const std::string& name) {
    if (const int rc = OpenDevice(device, m_root, m_device); rc != kOk) return rc;
    HRESULT hr = m_device->QueryFunctionInterface(IID_IVTSPStorageOperation6, reinterpret_cast<void**>(m_storage.put()));
    if (FAILED(hr)) {
      std::fprintf(stderr, "vtsp: the device %s has no storage for DSS files (%s)\n", device.c_str(),
                   ResultText(hr).c_str());
      return kCallFailed;
    }
    // "1/MEMO/A.dss" splits into volume number "1" and the rest "MEMO/A.dss". Without a slash,
    // `number` is the whole name, and the check below refuses it before slash + 1 is used.
    const size_t slash = name.find('/');
    const std::string number = name.substr(0, slash);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || slash == std::string::npos)
      return UsageError("'" + Cut(name) + "' names no file of a volume (VOLUME/FOLDER/FILE)", kDssConvertUsage);
    Bstr volume;
    hr = m_storage->get_LogicalVolume(static_cast<ULONG>(std::strtoul(number.c_str(), nullptr, 10)), volume.put());
    if (FAILED(hr)) return Fail("LogicalVolume " + number, hr);
    // The device's own name for the volume replaces the number, so volume "X" gives
    // "X/MEMO/A.dss".
    m_path = Utf8(volume.get()) + "/" + name.substr(slash + 1);
    // Stricter than FAILED: success codes other than S_OK are refused too. As those are no errors,
    // E_FAIL is what gets reported.
    if (HRESULT init = m_storage->FdInitialize(); init != S_OK) return Fail("FdInitialize", E_FAIL);
    m_initialized = true;
    hr = m_storage->FdSelectDssFile(Bstr(m_path).get(), &m_file);
    if (FAILED(hr)) return Fail("selecting " + Cut(name) + " on the device", hr);
    m_selected = true;
    return kOk;
  }
  // Undoes Open backwards: the file handle is closed while the Fd family is still initialized. The
  // body runs before the members are destroyed, so m_storage is still usable.
  ~DeviceFile() {
    if (m_selected) m_storage->FdCloseHandle(m_file);
    if (m_initialized) m_storage->FdUninitialize();
  }
  IVTSPStorageOperation6* operator->() const { return m_storage.get(); }
  // Good until this object is destroyed, since the destructor closes the handle.
  ULONG File() const { return m_file; }

 private:
  // Members are destroyed in reverse order, so the storage object goes before the device and the
  // device before the root. Keep this order.
  com_ptr<IVTServiceProvider> m_root;
  com_ptr<IVTSPDevice> m_device;
  com_ptr<IVTSPStorageOperation6> m_storage;
  std::string m_path;
  ULONG m_file = 0;
  bool m_initialized = false, m_selected = false;
};

// The leading newline leaves the line of a bar that stopped before 100 percent.
int Failed(const std::string& what, HRESULT hr, const std::string& why) {
  std::fprintf(stderr, "\nvtsp: %s failed: %s%s%s\n", what.c_str(), ResultText(hr).c_str(), why.empty() ? "" : ": ",
               why.c_str());
  return kCallFailed;
}

}  // namespace

extern const char kDssConvertUsage[] =
    "       vtsp dss convert FILE OUT.wav [--rate HZ] [--verbal COMMENTS.wav] [--force] [--quiet]\n"
    "       vtsp dss info DEVICE:VOLUME/FOLDER/FILE [--json]\n"
    "  convert decodes the recording (DSS SP or G.723.1) to 16-bit mono PCM WAV at its own rate or\n"
    "  at HZ (8000 to 48000), with progress on standard error; --verbal puts the verbal comments\n"
    "  into a file of their own; an existing OUT.wav is kept unless --force. Ctrl-C cancels; a\n"
    "  cancelled or failed conversion leaves no WAV behind. FILE may be DEVICE:VOLUME/FOLDER/FILE,\n"
    "  a recording on a recorder (DEVICE as vtsp devices names it: N, id:N or serial:TEXT).\n";

int DssConvert(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  std::string verbal;
  // 0 means that no --rate was given and the recording's own rate is kept.
  uint32_t rate = 0;
  bool force = false, quiet = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--force") force = true;
    else if (a == "--quiet" || a == "-q") quiet = true;
    else if (a == "--verbal" && i + 1 < args.size()) verbal = args[++i];
    else if (a == "--rate" && i + 1 < args.size()) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(args[++i].c_str(), &end, 10);
      // 0 is refused by its own test because it already means "no --rate"; strtoul also gives 0
      // for an empty text. `*end` refuses leftovers such as "8000Hz".
      if (*end != 0 || !vtcf::IsWavFormat(static_cast<uint32_t>(v)) || v == 0)
        return UsageError("--rate takes a sample rate of 8000 to 48000 Hz", kDssConvertUsage);
      rate = static_cast<uint32_t>(v);
    } else if (a.rfind("--", 0) == 0) {
      // A --verbal or --rate without a value behind it ends here as well.
      return UsageError("unknown option '" + Cut(a) + "'", kDssConvertUsage);
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) return UsageError("dss convert takes FILE OUT.wav", kDssConvertUsage);
  Bar bar(quiet);
  // Cleared before the handler is installed, so that neither an earlier cancel stops this run nor
  // a new one is wiped out.
  g_convertCancel = false;
  std::signal(SIGINT, [](int) { g_convertCancel = true; });
  std::string device, name;
  int rc = kOk;
  if (SplitDeviceName(files[0], &device, &name)) {
    DeviceFile f;
    if ((rc = f.Open(device, name)) != kOk) return rc;
    DeviceProgress progress(bar);
    // Without --verbal the plain method is used, otherwise the one that writes a second file. The
    // overwrite argument is 1 when an existing file has to stay. `progress` and the temporary
    // strings live until the call returns.
    const HRESULT hr = verbal.empty()
                           ? f->FdSaveAsWavFile(f.File(), Bstr(files[1]).get(), rate, force ? 0 : 1, &progress)
                           : f->FdSaveAsWavFileAndSeparateVerbalComment(f.File(), Bstr(files[1]).get(),
                                                                        Bstr(verbal).get(), rate, force ? 0 : 1,
                                                                        &progress);
    // The flag tells a cancel from a genuine failure; in the latter case just the text of hr is
    // shown.
    if (FAILED(hr)) rc = Failed("converting " + files[0], hr, g_convertCancel ? "cancelled" : "");
  } else {
    std::shared_ptr<vtcf::DssSelection> s;
    std::string why;
    VTCF_RESULT r = vtcf::SelectDss(PathOf(files[0]), &s);
    if (r == VTCF_S_OK) {
      // Both strings are named variables because ConvertSelection gets raw pointers into them.
      const VtString out = VtFromUtf8(fs::absolute(PathOf(files[1])).string());
      const VtString comments = VtFromUtf8(verbal.empty() ? std::string() : fs::absolute(PathOf(verbal)).string());
      // The comments pointer is null without --verbal. &bar comes back as the untyped argument of
      // PercentCallback.
      r = vtcf::ConvertSelection(*s, reinterpret_cast<const VTCF_WCHAR*>(out.c_str()),
                                 verbal.empty() ? nullptr : reinterpret_cast<const VTCF_WCHAR*>(comments.c_str()),
                                 rate, force ? 0 : 1, &PercentCallback, &bar, &why);
    } else if (r != VTCF_E_FILE_NOT_FOUND) {
      // A missing file is left to the text of its own code; other failures to select get this
      // reason.
      why = "not a DSS file this library reads";
    }
    if (r != VTCF_S_OK) rc = Failed("converting " + files[0], static_cast<HRESULT>(r), why);
  }
  // Gives Ctrl-C its default effect back, since nothing reads the flag once the conversion is
  // over.
  std::signal(SIGINT, SIG_DFL);
  return rc;
}

// The header of a recording on a recorder, read by the device plug-in.
int DssDeviceInfo(const std::string& arg, bool json) {
  std::string device, name;
  if (!SplitDeviceName(arg, &device, &name)) return -1;  // not a device's file
  DeviceFile f;
  if (const int rc = f.Open(device, name); rc != kOk) return rc;
  Json out;
  // Calls the getter it is given on the open file. If that fails, the key is left out, so the
  // output holds just what the device could tell. operator->() is called by name because the
  // member pointer has to be applied to the interface itself.
  auto text = [&](const char* key, HRESULT (STDMETHODCALLTYPE IVTSPStorageOperation6::*get)(ULONG, BSTR*)) {
    vt::unique_bstr value;
    if (SUCCEEDED(((*f.operator->()).*get)(f.File(), value.put()))) out[key] = Utf8(value.get());
  };
  auto number = [&](const char* key, HRESULT (STDMETHODCALLTYPE IVTSPStorageOperation6::*get)(ULONG, ULONG*)) {
    ULONG value = 0;
    if (SUCCEEDED(((*f.operator->()).*get)(f.File(), &value))) out[key] = value;
  };
  text("author", &IVTSPStorageOperation6::FdDssGetAuthorID);
  text("typist", &IVTSPStorageOperation6::FdDssGetTypistID);
  number("jobNumber", &IVTSPStorageOperation6::FdDssGetJobNumber);
  text("worktype", &IVTSPStorageOperation6::FdDssGetWorkTypeID);
  number("priority", &IVTSPStorageOperation6::FdDssGetPriorityLevel);
  number("length", &IVTSPStorageOperation6::FdDssGetRecTimeLength);
  number("quality", &IVTSPStorageOperation6::FdDssGetQuality);
  text("notes", &IVTSPStorageOperation6::FdDssGetNotes);
  vt::unique_variant marks;
  ULONG count = 0;
  // Starts empty and is stored in any case, so "indexMarks" is present even if the call below
  // fails.
  Json list = Json::array();
  // The type test has to come before the cast: just an array of VT_UI4 may be read as ULONG
  // values. `count`, filled by the same call, bounds the loop.
  if (SUCCEEDED(f->FdDssGetIndexMarks(f.File(), &marks, &count, 0xFFFF)) && V_VT(&marks) == (VT_ARRAY | VT_UI4))
    for (ULONG i = 0; i < count; ++i) list.push_back(static_cast<const ULONG*>(V_ARRAY(&marks)->pvData)[i]);
  out["indexMarks"] = list;
  if (json) {
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    for (const auto& [key, value] : out.items())
      std::printf("%-12s %s\n", key.c_str(), value.is_string() ? value.get<std::string>().c_str() : value.dump().c_str());
  }
  return kOk;
}

}  // namespace vtsp
