// Shared pieces of the vtsp commands.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#  include <io.h>
#  define VT_ISATTY(fd) _isatty(fd)  // whether a standard stream is a terminal
#else
#  include <unistd.h>
#  define VT_ISATTY(fd) isatty(fd)
#endif

#include "platform/holders.h"
#include "platform/win32.h"
#include "server/com/com_ptr.h"
#include "server/interfaces/vtadsp.h"

namespace vtsp {

// A client sink that lives on the stack of the command that hands it out: the
// IUnknown and IDispatch members of interface I (which has OnProgressNotify as its
// one method) for a derived class that only implements that method.
template <class I>
class StackSink : public I {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, vt::com::iid_of<I>)) {
      *ppv = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }  // lives on the stack
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 private:
  std::atomic<ULONG> m_refs{1};
};

using vt::com::com_ptr;
using Json = nlohmann::ordered_json;

enum Exit { kOk = 0, kCallFailed = 1, kBadUsage = 2 };

struct Options {
  bool json = false;
  bool help = false;
  std::vector<std::string> args;  // after the command name
};

// "E_NOMORE_DEVICE (0x80050009)", or "0x8000ffff" for a code without a name.
std::string ResultText(HRESULT hr);
// Prints "vtsp: <what> failed: <result>" to stderr and returns kCallFailed.
int Fail(const std::string& what, HRESULT hr);
// Fail() for CoCreateInstance of the root, with a hint for the usual causes.
int FailCreatingRoot(HRESULT hr);
// Fail() for a change of the registry, with what to do when its store is damaged.
int FailWriting(const std::string& what, HRESULT hr);
// Creates the root and finds the device named `name`; on failure prints why
// (with the virtual recorder's refused profiles) and returns the exit status.
int OpenDevice(const std::string& name, com_ptr<IVTServiceProvider>& root, com_ptr<IVTSPDevice>& device);
// The virtual recorder's problems with the profiles of its folder (the ones every
// process that loads it tries), each once; a profile refused by `sim attach` is
// that command's to report (and `sim problems`'s).
std::vector<std::string> FolderProblems();
// FolderProblems() on stderr, one line each.
void PrintSimProblems();
// A value as a message shows it: at most `most` characters, bytes that are no
// UTF-8 text and control characters as \xNN, a cut value followed by its length.
std::string Cut(std::string_view value, size_t most = 64);
// A REG_SZ value of any length as UTF-8; *found tells a missing value from an empty one.
std::string RegistryText(HKEY root, const WCHAR* path, const WCHAR* name, bool* found = nullptr);
// Writes one registry value (a DWORD, or a string with its terminator).
LSTATUS SetRegistryValue(HKEY key, const WCHAR* name, DWORD value);
LSTATUS SetRegistryValue(HKEY key, const WCHAR* name, const VtString& value);
int UsageError(const std::string& message, const char* usage);

// A date and time as "YYYY-MM-DD HH:MM:SS" (T in place of the blank accepted; the
// seconds may be left out where `optionalSeconds`), read into *out (years 100 to 9999).
enum class DateText { Ok, NotTheForm, NoSuchDate };
DateText ParseDateTime(const std::string& text, bool optionalSeconds, SYSTEMTIME* out);

std::string Utf8(BSTR text);
// A BSTR made from UTF-8 text, freed with the holder.
struct Bstr : vt::unique_bstr {
  Bstr() = default;
  explicit Bstr(const std::string& text) : vt::unique_bstr(copy_of(VtFromUtf8(text))) {}
};
// A path from UTF-8 text (a std::string is taken in the narrow code page on Windows).
inline std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
// Names as the user types them: ASCII letters compare without case.
bool SameText(std::string_view a, std::string_view b);

// The root object, created as an application would: CoCreateInstance by ProgID.
HRESULT CreateRoot(com_ptr<IVTServiceProvider>& root);
// A device named by its identifier (decimal or 0x-hex, or "id:N") or its serial
// number ("serial:TEXT"). A name that is the identifier of one device and the
// serial number of another is refused (E_INVALIDARG). *why (if given) receives
// the message for people on failure: the devices that are connected, or both
// devices the name matches.
HRESULT FindDevice(IVTServiceProvider* root, const std::string& name, com_ptr<IVTSPDevice>& device,
                   std::string* why = nullptr);
// Every device, in enumeration order.
HRESULT AllDevices(IVTServiceProvider* root, std::vector<com_ptr<IVTSPDevice>>& devices);

// The function objects a device offers, by their main interface names.
std::vector<std::string> FunctionObjects(IVTSPDevice* device);

// One command line of the virtual recorder, run by its plug-in loaded into this
// process: the answer line, or "" when the plug-in cannot be loaded (*where then
// tells why; else it names the plug-in module).
std::string SimExchange(const std::string& command, std::string* where);
// What the virtual recorder refused since it started ("FILE: FIELD: REASON"),
// as the plug-in instance the component loaded into this process knows them.
std::vector<std::string> SimProblems();

// Notification codes by name where they have one.
const char* NotificationName(ULONG code);
// Error report codes by name where they have one (the virtual recorder's).
const char* ErrorName(ULONG code);

int CmdRegister(const Options& o);
int CmdList(const Options& o);
int CmdInfo(const Options& o);
int CmdWatch(const Options& o);
int CmdSim(const Options& o);
int CmdConfig(const Options& o);
int CmdSettings(const Options& o);
int CmdCapabilities(const Options& o);
int CmdMic(const Options& o);
int CmdFiles(const Options& o);
int CmdDss(const Options& o);

// The device-information hub of a device (through its recorder configuration).
HRESULT OpenHub(IVTSPDevice* device, com_ptr<IVTSPVeltraDeviceInfo>& hub);
// The device's serial number (empty when it cannot be read).
std::string SerialOf(IVTSPDevice* device);

// `vtsp watch`'s button and accelerator sinks on every device present; Refresh
// follows arrivals and removals. The destructor ends every registration.
class InputWatch {
 public:
  InputWatch(IVTServiceProvider* root, bool json);
  ~InputWatch();
  InputWatch(const InputWatch&) = delete;
  InputWatch& operator=(const InputWatch&) = delete;
  void Refresh();

 private:
  struct Watched;
  void Stop(Watched& w);
  IVTServiceProvider* root_;
  bool json_;
  std::vector<Watched> watched_;
};

}  // namespace vtsp
