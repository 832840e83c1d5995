// vtsp list, info and watch: the device side of the object model.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>

#include "cli/cli.h"

namespace vtsp {
namespace {

// A string property: value, or the failure's text.
template <class Getter>
Json StringProperty(IVTSPDevice* d, Getter getter, bool* failed) {
  // `value` is handed to the getter as an out parameter, so it has to exist before the call and be
  // read after it.
  vt::unique_bstr value;
  const HRESULT hr = (d->*getter)(value.put());
  // Just S_OK yields the value. S_FALSE is a success code, so it lands here as ResultText while
  // *failed stays untouched; that is how an absent admin serial number shows up without counting
  // as an error.
  Json out = hr == S_OK ? Json(Utf8(value.get())) : Json(ResultText(hr));
  if (FAILED(hr) && failed) *failed = true;
  return out;
}

// Unlike StringProperty, any success code counts here, so S_FALSE still gives the number. On
// failure the member becomes a string instead of a number, which is why Hex and Text test the type
// before they format it.
template <class Getter>
Json NumberProperty(IVTSPDevice* d, Getter getter, bool* failed) {
  ULONG value = 0;
  const HRESULT hr = (d->*getter)(&value);
  if (FAILED(hr) && failed) *failed = true;
  return SUCCEEDED(hr) ? Json(value) : Json(ResultText(hr));
}

// One refused property does not stop the others: its error text takes the value's place and
// *failed becomes true. The flag is never cleared here, so the caller has to start it at false;
// nullptr means the caller does not care.
Json Identity(IVTSPDevice* d, bool full, bool* failed) {
  Json j;
  j["id"] = NumberProperty(d, &IVTSPDevice::get_DeviceHandle, failed);
  j["manufacturer"] = StringProperty(d, &IVTSPDevice::get_Manufacture, failed);
  j["product"] = StringProperty(d, &IVTSPDevice::get_Product, failed);
  j["serial"] = StringProperty(d, &IVTSPDevice::get_SerialNumber, failed);
  j["type"] = NumberProperty(d, &IVTSPDevice::get_DeviceType, failed);
  j["mode"] = NumberProperty(d, &IVTSPDevice::get_Mode, failed);
  if (full) {
    j["vendorId"] = NumberProperty(d, &IVTSPDevice::get_VenderID, failed);
    j["productId"] = NumberProperty(d, &IVTSPDevice::get_ProductID, failed);
    // With nullptr here, even a real failure of this getter leaves the exit code of vtsp info
    // alone.
    j["adminSerial"] = StringProperty(d, &IVTSPDevice::get_AdminSerialNumber, nullptr);  // S_FALSE when absent
    j["version"] = NumberProperty(d, &IVTSPDevice::get_Version, failed);
    j["versionSub"] = NumberProperty(d, &IVTSPDevice::get_VersionSub, failed);
    j["status"] = NumberProperty(d, &IVTSPDevice::get_status, failed);
    j["supportMode"] = NumberProperty(d, &IVTSPDevice::get_SupportMode, failed);
    j["innerHandle"] = NumberProperty(d, &IVTSPDevice::get_InnerHandle, failed);
    j["supportInf"] = NumberProperty(d, &IVTSPDevice::get_InnerSupportInf, failed);
  }
  j["functions"] = FunctionObjects(d);
  return j;
}

// dump() would put a JSON string in quotes, so strings are taken out raw; numbers and other values
// go through dump().
std::string Text(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// A property that failed holds its error text, not a number, and passes through unchanged. The
// number 513 becomes "0x201"; the longest result, "0x" with eight digits and the terminator, needs
// 11 of the 16 bytes.
std::string Hex(const Json& v) {
  if (!v.is_number_unsigned()) return Text(v);
  char buf[16];
  std::snprintf(buf, sizeof(buf), "0x%X", v.get<unsigned>());
  return buf;
}

// An empty list gives "-", so that the cell does not look like a missing column. The elements have
// to be strings, since get<std::string>() throws on anything else.
std::string Joined(const Json& list) {
  std::string s;
  for (const auto& f : list) {
    if (!s.empty()) s += ',';
    s += f.get<std::string>();
  }
  return s.empty() ? "-" : s;
}

}  // namespace

int CmdList(const Options& o) {
  static const char kUsage[] =
      "usage: vtsp list [--json]\n"
      "  one line per connected device: identifier, manufacturer, product, serial number,\n"
      "  device type, mode and the function objects it offers\n";
  // The comma operator prints the usage and then yields kOk, so asking for help is a success.
  if (o.help) return std::printf("%s", kUsage), kOk;
  if (!o.args.empty()) return UsageError("list takes no arguments", kUsage);
  com_ptr<IVTServiceProvider> root;
  HRESULT hr = CreateRoot(root);
  if (FAILED(hr)) return FailCreatingRoot(hr);
  std::vector<com_ptr<IVTSPDevice>> devices;
  hr = AllDevices(root.get(), devices);
  if (FAILED(hr)) return Fail("enumerating devices", hr);
  Json all = Json::array();
  // No failure flag is passed: a property that cannot be read shows its error text in the row, and
  // the command still ends with kOk.
  for (auto& d : devices) all.push_back(Identity(d.get(), false, nullptr));
  // A device whose profile the virtual recorder refused is missing from the list:
  // say why.
  const std::vector<std::string> problems = FolderProblems();
  if (o.json) {
    std::printf("%s\n", Json{{"devices", all}, {"problems", problems}}.dump(2).c_str());
    return kOk;
  }
  // In text form the problems go to stderr, which keeps stdout to the table alone; the JSON form
  // carries them in its own member.
  for (const std::string& p : problems) std::fprintf(stderr, "vtsp: virtual recorder: %s\n", p.c_str());
  if (all.empty()) {
    std::printf("no devices\n");
    return kOk;
  }
  // Columns as wide as their widest cell.
  std::vector<std::vector<std::string>> rows{{"ID", "MANUFACTURER", "PRODUCT", "SERIAL", "TYPE", "MODE", "FUNCTIONS"}};
  for (const auto& d : all)
    rows.push_back({Hex(d["id"]), Text(d["manufacturer"]), Text(d["product"]), Text(d["serial"]), Text(d["type"]),
                    Text(d["mode"]), Joined(d["functions"])});
  // Sized from the header row and indexed by column below, so a data row must not have more cells
  // than the header. A new column needs an entry in both.
  std::vector<size_t> width(rows[0].size(), 0);
  for (const auto& r : rows)
    for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
  for (const auto& r : rows) {
    std::string line;
    // Cells are padded to the column width plus two spaces; the last one gets none, so lines have
    // no trailing blanks. If the widest ID is "0x201", the heading "ID" is followed by 5 - 2 + 2 =
    // 5 spaces.
    for (size_t i = 0; i < r.size(); ++i)
      line += i + 1 < r.size() ? r[i] + std::string(width[i] - r[i].size() + 2, ' ') : r[i];
    std::printf("%s\n", line.c_str());
  }
  return kOk;
}

int CmdInfo(const Options& o) {
  static const char kUsage[] =
      "usage: vtsp info DEVICE [--json]\n  DEVICE: identifier (e.g. 0x201) or serial number; id:N and serial:TEXT say "
      "which\n";
  if (o.help) return std::printf("%s", kUsage), kOk;
  if (o.args.size() != 1) return UsageError("info takes one DEVICE", kUsage);
  com_ptr<IVTServiceProvider> root;
  com_ptr<IVTSPDevice> device;
  if (const int rc = OpenDevice(o.args[0], root, device); rc != kOk) return rc;
  // Identity sets this flag but never resets it, hence the explicit false.
  bool failed = false;
  const Json info = Identity(device.get(), true, &failed);
  if (o.json) {
    std::printf("%s\n", info.dump(2).c_str());
  } else {
    // "functions" is an array and needs Joined; the four identifiers are shown in hexadecimal, the
    // rest as Text gives them. The longest key, "manufacturer", has 12 characters and fits the 13
    // wide column. The temporaries behind c_str() live until printf returns.
    for (const auto& [key, value] : info.items())
      std::printf("%-13s %s\n", key.c_str(),
                  key == "functions" ? Joined(value).c_str()
                  : (key == "id" || key == "vendorId" || key == "productId" || key == "innerHandle")
                      ? Hex(value).c_str()
                      : Text(value).c_str());
  }
  // Whatever could be read has been printed by now; a partial failure shows in the exit code
  // alone.
  return failed ? kCallFailed : kOk;
}

namespace {

// Set by the signal handlers, which do nothing else, and polled by the loop in CmdWatch.
std::atomic<bool> g_stop{false};
std::atomic<bool> g_devicesChanged{false};  // an arrival or removal: the button sinks follow
// Held for a whole Print call, so that notifications arriving on different threads cannot mix
// their lines.
std::mutex g_printLock;

// The client's notification sink: prints every call as one line (or one JSON object).
class PrintingSink final : public IVTSPDeviceNotification {
 public:
  explicit PrintingSink(bool json) : json_(json) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The object is reachable as its own interface and as the two bases, IUnknown and IDispatch,
    // all through the same pointer. Success adds a reference, as COM demands; a refusal clears
    // *ppv.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, IID_IVTSPDeviceNotification)) {
      *ppv = static_cast<IVTSPDeviceNotification*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Reaching zero does not delete the object: it lives on the stack of CmdWatch, which owns it.
  // The count starts at 1 for that owner.
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  // The IDispatch half is a stub: no type information, and late-bound calls get E_NOTIMPL. Events
  // come in through the three On... methods below.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceNotify(ULONG code, ULONG id, ULONG param) override {
    // Just a flag is raised inside the callback; the refresh itself is left to the loop in
    // CmdWatch.
    if (code == 1725 || code == 1726) g_devicesChanged = true;
    Print("notify", code, id, Json(param));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceNotifyString(ULONG code, ULONG id, BSTR text) override {
    Print("notify", code, id, Json(Utf8(text)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceErrorNotify(ULONG code, ULONG id, ULONG param) override {
    Print("error", code, id, Json(param));
    return S_OK;
  }

 private:
  void Print(const char* kind, ULONG code, ULONG id, const Json& param) {
    std::lock_guard<std::mutex> guard(g_printLock);
    // The first letter of `kind` chooses between the two name tables and the two formats, so a new
    // kind starting with "e" would be treated as an error.
    const bool error = kind[0] == 'e';
    // May be null for an unknown code; then JSON has no "name" and the text has no parentheses.
    // Code 1725 without a name, on device 513 with parameter 3, prints as "notify 1725 device
    // 0x201 param 0x3". Both text formats take the same arguments in the same order.
    const char* name = error ? ErrorName(code) : NotificationName(code);
    if (json_) {
      Json j{{"kind", kind}, {"code", code}, {"device", id}, {"param", param}};
      if (name) j["name"] = name;
      std::printf("%s\n", j.dump().c_str());
    } else {
      // Status codes are decimal (1725), error codes hexadecimal.
      std::printf(error ? "%s 0x%X%s%s%s device 0x%X %s %s\n" : "%s %u%s%s%s device 0x%X %s %s\n", kind,
                  static_cast<unsigned>(code), name ? " (" : "", name ? name : "", name ? ")" : "",
                  static_cast<unsigned>(id), param.is_string() ? "text" : "param",
                  param.is_string() ? param.get<std::string>().c_str() : Hex(param).c_str());
    }
    // Output to a pipe or file is normally block buffered; without the flush a reader would see
    // events late.
    std::fflush(stdout);
  }
  bool json_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

int CmdWatch(const Options& o) {
  static const char kUsage[] =
      "usage: vtsp watch [--json]\n  prints every device notification, button press and release and\n"
      "  accelerator event as it arrives (\"LM500815 button RECORD pressed\"), until interrupted\n";
  if (o.help) return std::printf("%s", kUsage), kOk;
  if (!o.args.empty()) return UsageError("watch takes no arguments", kUsage);
  com_ptr<IVTServiceProvider> root;
  HRESULT hr = CreateRoot(root);
  if (FAILED(hr)) return FailCreatingRoot(hr);
  PrintingSink sink(o.json);
  ULONG cookie = 0;
  hr = root->Advise(&sink, &cookie);
  // A success code with cookie 0 counts as a failure too, because UnAdvise needs a cookie. Since
  // hr is then no error, E_FAIL is reported in its place.
  if (FAILED(hr) || cookie == 0) return Fail("registering the notification sink", FAILED(hr) ? hr : E_FAIL);
  InputWatch inputs(root.get(), o.json);
  std::signal(SIGINT, [](int) { g_stop = true; });
  std::signal(SIGTERM, [](int) { g_stop = true; });
  // On stderr, so that --json leaves one JSON object per line on stdout; it is
  // printed once the sink is registered.
  std::fprintf(stderr, "watching for device notifications (Ctrl-C to stop)\n");
  std::fflush(stderr);  // a C runtime may buffer a stderr that is no console
  while (!g_stop) {
    Sleep(100);
    // exchange reads and clears in one step, before Refresh runs. A device arriving during Refresh
    // sets the flag again and gets another pass, instead of being lost.
    if (g_devicesChanged.exchange(false)) inputs.Refresh();
  }
  // Has to come before the return: `sink` is a local object, and a notification after its end
  // would reach a dead one.
  root->UnAdvise(cookie);
  return kOk;
}

}  // namespace vtsp
