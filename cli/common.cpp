/*
 * Helpers the commands share: messages on stderr that return an exit status, registry text, cut
 * and parsed values, and the way to a device. OpenDevice joins that way together: CreateRoot makes
 * the root object, FindDevice matches the typed name against the identifier and against every
 * serial number AllDevices yields, and a failure at either step becomes a printed reason. The
 * result code decides which hint follows, so the codes FindDevice returns are part of its contract
 * with OpenDevice. The functions share no variables; state lives in the registry and in the COM
 * objects the caller holds.
 */
#include <cerrno>
#include <cstdlib>
#include <cctype>
#include <cstring>

#include "cli/cli.h"
#include "foundation/result_codes.h"
#include "platform/holders.h"
#include "standins/vtadcomsim/vtadcomsim_control.h"

namespace vtsp {

std::string ResultText(HRESULT hr) { return VtResultText(hr); }

int Fail(const std::string& what, HRESULT hr) {
  std::fprintf(stderr, "vtsp: %s failed: %s\n", what.c_str(), ResultText(hr).c_str());
  return kCallFailed;
}

// The unsigned char casts are needed because std::tolower is undefined for negative values, which
// bytes above 0x7F would be where char is signed.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

namespace {

// Whether changes to the registry under `root` are refused because its store is
// damaged (ERROR_BADDB): a key is made and removed again.
bool RegistryDamaged(HKEY root) {
  // Only ERROR_BADDB counts as damage. Any other refusal, such as missing access rights, returns
  // false, so the callers then print their ordinary hint instead of the one about a damaged store.
  vt::unique_hkey key;
  const LSTATUS st =
      RegCreateKeyExW(root, W("vtsp-write-check"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
  if (st != ERROR_SUCCESS) return st == ERROR_BADDB;
  // The handle is closed before the key is deleted, so the check leaves neither an open handle nor
  // its test key behind.
  key.reset();
  RegDeleteKeyW(root, W("vtsp-write-check"));
  return false;
}

const char kDamagedRegistry[] =
    "vtsp: the registry store is damaged (the vtplatform line above names the file and line) and takes no "
    "changes; move that file aside (what it holds is lost) and run `vtsp register` and `vtsp sim setup` again\n";

// The plug-in configuration values the component reads only up to MAX_PATH - 1
// characters: one that is longer is ignored (the component's trace says so too).
void ExplainLongPluginValues() {
  const WCHAR* hub = W("Software\\Veltra\\RecorderHub");
  bool found = false;
  // Stays 0 when the key or the value cannot be read, which selects HKEY_LOCAL_MACHINE below.
  DWORD currentUser = 0, size = sizeof(currentUser);
  if (vt::unique_hkey key; RegOpenKeyExW(HKEY_CURRENT_USER, hub, 0, KEY_READ, key.put()) == ERROR_SUCCESS)
    RegQueryValueExW(key.get(), W("CurrentUser"), nullptr, nullptr, reinterpret_cast<BYTE*>(&currentUser), &size);
  const HKEY root = currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  for (const WCHAR* name : {W("PluginPath"), W("DefaultFile")}) {
    const std::string text = RegistryText(root, hub, name, &found);
    // The length is counted in WCHAR units, not UTF-8 bytes, because the limit is one of
    // characters. With MAX_PATH at 260, a value of 259 passes without a message and one of 260 is
    // reported.
    const size_t chars = VtFromUtf8(text).size();
    if (found && chars >= MAX_PATH)
      std::fprintf(stderr,
                   "vtsp: %s\\Software\\Veltra\\RecorderHub \"%s\" is %zu characters long, more than the %d the "
                   "component reads, so it was ignored: '%s'; move the plug-ins to a shorter folder and run `vtsp sim "
                   "setup --plugins DIR`\n",
                   currentUser ? "HKCU" : "HKLM", VtToUtf8(name).c_str(), chars, MAX_PATH - 1, Cut(text).c_str());
  }
}

}  // namespace

int FailCreatingRoot(HRESULT hr) {
  Fail("creating the service provider", hr);
  // These codes mean that the ProgID or the class was not found, so the machine-wide registry is
  // the one tested for damage. The codes of the next branch point to the plug-in, whose setup is
  // per user, so that branch tests HKEY_CURRENT_USER. Any other code gets only the line Fail
  // printed.
  if (hr == CO_E_CLASSSTRING || hr == REGDB_E_CLASSNOTREG) {
    std::fputs(RegistryDamaged(HKEY_LOCAL_MACHINE)
                   ? kDamagedRegistry
                   : "vtsp: the component is not registered in this registry; `vtsp register` registers it\n",
               stderr);
  } else if (hr == E_HANDLE || hr == E_LOADLIB_FAIL) {
    ExplainLongPluginValues();
    std::fputs(RegistryDamaged(HKEY_CURRENT_USER)
                   ? kDamagedRegistry
                   : "vtsp: no device plug-in was found; `vtsp sim setup` makes the virtual recorder this user's "
                     "device plug-in\n",
               stderr);
  }
  return kCallFailed;
}

int FailWriting(const std::string& what, HRESULT hr) {
  Fail(what, hr);
  // The comparison is with the HRESULT form, so a caller holding an LSTATUS has to convert it with
  // HRESULT_FROM_WIN32 or the hint will not appear.
  if (hr == HRESULT_FROM_WIN32(ERROR_BADDB)) std::fputs(kDamagedRegistry, stderr);
  return kCallFailed;
}

std::string Cut(std::string_view value, size_t most) {
  std::string out;
  // `shown` counts characters while `i` counts bytes. An escaped byte counts as one character
  // although it prints as four, so the result can be longer than `most`.
  size_t shown = 0, i = 0;
  for (; i < value.size() && shown < most; ++shown) {
    // One character: a valid UTF-8 sequence as it is, anything else as \xNN.
    VtString unused;
    size_t length = 1;
    const unsigned char b = static_cast<unsigned char>(value[i]);
    // The lead byte gives the expected length: 0xE2 starts a sequence of 3. A stray continuation
    // byte (0x80 to 0xBF) keeps length 1, fails the exact conversion and is escaped.
    if (b >= 0xC0) length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (i + length <= value.size() && VtFromUtf8Exact(value.substr(i, length), &unused) && b >= 0x20 && b != 0x7F) {
      out.append(value.substr(i, length));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", b);
      out += escaped;
      // Only the first byte was escaped, so the scan moves on by one and tries the next byte as a
      // fresh start; a valid character after a broken lead byte is still shown as itself.
      length = 1;
    }
    i += length;
  }
  // Bytes remain only if the limit stopped the loop. For 70 ASCII letters and a limit of 64, the
  // first 64 are followed by "... (70 bytes in all)".
  if (i < value.size()) out += "... (" + std::to_string(value.size()) + " bytes in all)";
  return out;
}

std::string RegistryText(HKEY root, const WCHAR* path, const WCHAR* name, bool* found) {
  if (found) *found = false;
  vt::unique_hkey key;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return {};
  DWORD type = 0, size = 0;
  // The first query reads only type and size. A value of another type is treated like a missing
  // one, and *found stays false.
  if (RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return {};
  // One unit more than the stored size. "ab" stored with its terminator is 3 units, so the buffer
  // has 4; the resize below cuts it to the 3 read, and the loop drops the terminator, leaving 2. A
  // value stored without a terminator comes out the same.
  VtString value(size / sizeof(WCHAR) + 1, 0);
  size = static_cast<DWORD>(value.size() * sizeof(WCHAR));
  if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS)
    return {};
  value.resize(size / sizeof(WCHAR));
  while (!value.empty() && value.back() == 0) value.pop_back();
  if (found) *found = true;
  return VtToUtf8(value);
}

LSTATUS SetRegistryValue(HKEY key, const WCHAR* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

LSTATUS SetRegistryValue(HKEY key, const WCHAR* name, const VtString& value) {
  // The size is in bytes and includes the terminator: "ab" is written as 3 units.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

std::vector<std::string> FolderProblems() {
  bool configured = false;
  std::string folder = RegistryText(HKEY_CURRENT_USER, W("Software\\Veltra\\VirtualRecorder"), W("ProfilePath"),
                                    &configured);
  // A missing and an empty ProfilePath both fall back to the built-in folder.
  if (!configured || folder.empty()) folder = VTSIM_PROFILES_DIR;
  std::vector<std::string> problems;
  for (const std::string& p : SimProblems()) {
    // The separator test keeps a sibling folder out: with folder "/a/profiles", a problem in
    // "/a/profiles2/x" does not match. The size test comes first so that p[folder.size()] is a
    // real character.
    const bool inFolder = p.size() > folder.size() && p.compare(0, folder.size(), folder) == 0 &&
                          (p[folder.size()] == '/' || p[folder.size()] == '\\');
    bool again = false;
    for (const std::string& seen : problems) again |= seen == p;
    if (inFolder && !again) problems.push_back(p);
  }
  return problems;
}

void PrintSimProblems() {
  for (const std::string& p : FolderProblems()) std::fprintf(stderr, "vtsp: virtual recorder: %s\n", p.c_str());
}

// Nothing is added after `usage`, so that text has to end with its own newline.
int UsageError(const std::string& message, const char* usage) {
  std::fprintf(stderr, "vtsp: %s\n%s", message.c_str(), usage);
  return kBadUsage;
}

DateText ParseDateTime(const std::string& text, bool optionalSeconds, SYSTEMTIME* out) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char sep = 0;
  int used = 0;
  // %n stores how many characters were consumed, and comparing that with the text's size refuses
  // anything left over. "2024-01-02 10:20:" fails even with optional seconds: the short form
  // consumes 16 of its 17 characters.
  const bool form =
      (std::sscanf(text.c_str(), "%4u-%2u-%2u%c%2u:%2u:%2u%n", &y, &mo, &d, &sep, &h, &mi, &s, &used) == 7 ||
       (optionalSeconds &&
        (s = 0, std::sscanf(text.c_str(), "%4u-%2u-%2u%c%2u:%2u%n", &y, &mo, &d, &sep, &h, &mi, &used) == 6))) &&
      static_cast<size_t>(used) == text.size() && (sep == ' ' || sep == 'T');
  if (!form) return DateText::NotTheForm;
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The month is checked before it indexes kDays. February gets its extra day in leap years only:
  // 2000 has a 29th, 1900 does not. *out is written only after all checks, so a refused text
  // leaves it alone.
  if (y < 100 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0) || h > 23 ||
      mi > 59 || s > 59)
    return DateText::NoSuchDate;
  *out = SYSTEMTIME{};
  out->wYear = static_cast<WORD>(y);
  out->wMonth = static_cast<WORD>(mo);
  out->wDay = static_cast<WORD>(d);
  out->wHour = static_cast<WORD>(h);
  out->wMinute = static_cast<WORD>(mi);
  out->wSecond = static_cast<WORD>(s);
  return DateText::Ok;
}

// The length comes from the BSTR itself, so embedded null characters do not end the text early; a
// null BSTR is an empty string.
std::string Utf8(BSTR text) { return text ? VtToUtf8(VtStringView(text, SysStringLen(text))) : std::string(); }

HRESULT CreateRoot(com_ptr<IVTServiceProvider>& root) {
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(W("VeltraServiceProvider.VTServiceProvide"), &clsid);
  if (FAILED(hr)) return hr;
  // In-process only: the component is loaded into this program, which is what lets SimProblems see
  // the same plug-in instance.
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IVTServiceProvider, root.put_void());
}

HRESULT AllDevices(IVTServiceProvider* root, std::vector<com_ptr<IVTSPDevice>>& devices) {
  com_ptr<IVTSPEnumDevice> walk;
  HRESULT hr = root->EnumDevices(walk.put());
  if (FAILED(hr)) return hr;
  walk->Reset();
  ULONG count = 0;
  hr = walk->get_DeviceCount(&count);
  if (FAILED(hr)) return hr;
  // Devices are appended to what the caller's vector already holds. A failing Next ends the walk
  // early, and the shorter list is still returned with S_OK.
  for (ULONG i = 0; i < count; ++i) {
    com_ptr<IVTSPDevice> device;
    if (FAILED(walk->Next(device.put()))) break;  // the set changed under us
    devices.push_back(device);
  }
  return S_OK;
}

namespace {

// What a DEVICE argument asks for: "id:N", "serial:TEXT", or either.
struct DeviceName {
  bool byId = true, bySerial = true;
  // `id` is meaningful only when `numeric` is true.
  bool numeric = false;
  ULONG id = 0;
  std::string serial;
};

DeviceName ParseDeviceName(const std::string& name) {
  DeviceName n;
  std::string text = name;
  if (text.rfind("id:", 0) == 0) {
    n.bySerial = false;
    text.erase(0, 3);
  } else if (text.rfind("serial:", 0) == 0) {
    n.byId = false;
    text.erase(0, 7);
  }
  n.serial = text;
  // strtoull would accept a sign and wrap a negative number round to a large positive one, so
  // signed text is never taken as an identifier.
  if (n.byId && !text.empty() && text[0] != '-' && text[0] != '+') {
    errno = 0;
    char* end = nullptr;
    const unsigned long long id = std::strtoull(text.c_str(), &end, 0);
    // The whole text must be a number that fits 32 bits: "0x1F" gives 31, while "12ab" and
    // "0x100000000" remain possible serial numbers only.
    n.numeric = end && *end == '\0' && errno != ERANGE && id <= 0xFFFFFFFFull;
    n.id = static_cast<ULONG>(id);
  }
  return n;
}


ULONG IdOf(IVTSPDevice* d) {
  ULONG id = 0;
  return SUCCEEDED(d->get_DeviceHandle(&id)) ? id : 0;
}

// For identifier 31 this gives "0x1F SERIAL (PRODUCT)"; the bracketed part is left out when the
// product name cannot be read.
std::string Describe(IVTSPDevice* d) {
  char id[16];
  std::snprintf(id, sizeof(id), "0x%X", static_cast<unsigned>(IdOf(d)));
  vt::unique_bstr product;
  std::string text = std::string(id) + " " + SerialOf(d);
  if (SUCCEEDED(d->get_Product(product.put())) && product) text += " (" + VtToUtf8(product.view()) + ")";
  return text;
}

}  // namespace

HRESULT FindDevice(IVTServiceProvider* root, const std::string& name, com_ptr<IVTSPDevice>& device,
                   std::string* why) {
  const DeviceName n = ParseDeviceName(name);
  com_ptr<IVTSPDevice> byId, bySerial;
  if (n.numeric && n.byId) {
    const HRESULT hr = root->GetDevice(n.id, byId.put());
    // Not finding the identifier is no error yet, since the same digits may be a serial number.
    if (FAILED(hr) || !byId) byId = nullptr;
  }
  std::vector<com_ptr<IVTSPDevice>> devices;
  // Enumerated even when the identifier matched, because the clash test needs the serial numbers
  // and the failure message needs the list. If this fails, *why stays untouched and the caller has
  // only the code.
  HRESULT hr = AllDevices(root, devices);
  if (FAILED(hr)) return hr;
  if (n.bySerial)
    for (auto& d : devices)
      if (SerialOf(d.get()) == n.serial) {
        bySerial = d;
        break;
      }
  // One device matching both ways is no clash, hence the comparison of identifiers.
  if (byId && bySerial && IdOf(byId.get()) != IdOf(bySerial.get())) {
    if (why)
      *why = "'" + Cut(name) + "' names two devices: identifier " + name + " is " + Describe(byId.get()) +
             ", serial number " + name + " is " + Describe(bySerial.get()) + "; say which with id:" + name +
             " or serial:" + name;
    return E_INVALIDARG;
  }
  device = byId ? byId : bySerial;
  if (device) return S_OK;
  if (why) {
    std::string list;
    for (auto& d : devices) list += (list.empty() ? "" : ", ") + Describe(d.get());
    *why = "no connected device has the " +
           std::string(n.byId && n.bySerial ? (n.numeric ? "identifier or serial number" : "serial number")
                       : n.byId            ? "identifier"
                                           : "serial number") +
           " '" + Cut(n.serial) + "'; " +
           (list.empty() ? std::string("no device is connected")
                         : "connected: " + list);
  }
  // OpenDevice takes this code as "no such device" and adds the virtual recorder's problems, which
  // may explain the absence.
  return E_NOINTERFACE;
}

std::vector<std::string> FunctionObjects(IVTSPDevice* device) {
  static const struct {
    const IID* iid;
    const char* name;
  } kMain[] = {
      {&IID_IVTSPStorageOperation, "storage"},
      {&IID_IVTSPHIDOperation, "buttons"},
      {&IID_IVTSPDVRConfiguration, "configuration"},
      {&IID_IVTSPLivemicConfiguration, "microphone"},
      {&IID_IVTSPLivemicConfigurationEx, "microphone-ex"},
      {&IID_IVTSPAudioControl, "audio"},
  };
  std::vector<std::string> offered;
  for (const auto& m : kMain) {
    com_ptr<IUnknown> object;
    // An interface counts as offered only if the device hands out an object. It is released at the
    // end of each turn, and the names keep the table's order.
    if (SUCCEEDED(device->QueryFunctionInterface(*m.iid, object.put_void())) && object) offered.push_back(m.name);
  }
  return offered;
}

// Null for a code without a name, so callers must test the result before printing it.
const char* NotificationName(ULONG code) {
  switch (code) {
    case 1725: return "device arrived";
    case 1726: return "device removed";
    case 1729: return "device information changed";
    default: return nullptr;
  }
}

const char* ErrorName(ULONG code) {
  switch (code) {
    case VTSIM_ERROR_PROFILE: return "virtual recorder problem, see `vtsp sim problems`";
    default: return nullptr;
  }
}

int OpenDevice(const std::string& name, com_ptr<IVTServiceProvider>& root, com_ptr<IVTSPDevice>& device) {
  HRESULT hr = CreateRoot(root);
  if (FAILED(hr)) return FailCreatingRoot(hr);
  std::string why;
  hr = FindDevice(root.get(), name, device, &why);
  if (FAILED(hr)) {
    // FindDevice leaves `why` empty when the enumeration itself failed, so the result code is all
    // there is to print.
    if (why.empty()) return Fail("finding device " + Cut(name), hr);
    std::fprintf(stderr, "vtsp: %s\n", why.c_str());
    if (hr == E_NOINTERFACE) PrintSimProblems();
    return kCallFailed;
  }
  return kOk;
}

std::string SerialOf(IVTSPDevice* d) {
  vt::unique_bstr serial;
  return SUCCEEDED(d->get_SerialNumber(serial.put())) ? Utf8(serial.get()) : std::string();
}

}  // namespace vtsp
