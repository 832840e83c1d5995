/*
 * Writes and removes the registry keys through which COM finds the module's classes.
 * RegisterServer and UnregisterServer walk the class table and hand each entry to a per-class
 * helper, which works through WriteKey and RemoveKey. Results travel as HRESULTs, and the first
 * failure ends the remaining key work. Both entry points hold a SystemLocaleScope and a
 * VtRegistryBatch; registration handles the type library after the batch's scope has closed, while
 * removal does so inside it.
 */
#include "server/registrar.h"

#include "server/class_table.h"
#include "platform/holders.h"
#include "server/interfaces/vtadsp.h"

namespace vt::server {
namespace {

const WCHAR kProjectName[] = W("VeltraServiceProvider");
const WCHAR kAppIdModuleKey[] = W("AppID\\VeltraServiceProvider.DLL");

// Turns a registry status into an HRESULT; ERROR_ACCESS_DENIED (5), for example, becomes
// 0x80070005.
HRESULT FromWin32(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

// Creates HKCR\path and sets its default value (when given) and one named value (when given).
HRESULT WriteKey(const VtString& path, const VtString* defaultValue, const WCHAR* valueName = nullptr,
                 const VtString* value = nullptr) {
  HKEY key = nullptr;
  // Opens the key if it already exists, so values that are not rewritten here survive.
  LSTATUS st = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                               nullptr, &key, nullptr);
  if (st != ERROR_SUCCESS) return FromWin32(st);
  auto setString = [&](const WCHAR* name, const VtString& text) {
    // The byte count includes the terminating null: a 38-character GUID string with two-byte
    // characters is stored as 39 * 2 = 78 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  };
  if (defaultValue) st = setString(nullptr, *defaultValue);
  if (st == ERROR_SUCCESS && valueName && value) st = setString(valueName, *value);
  RegCloseKey(key);
  return FromWin32(st);
}

// Deletes HKCR\path with its subtree; a key that is not there counts as removed.
HRESULT RemoveKey(const VtString& path) {
  LSTATUS st = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
  // Not found is accepted from both calls, so it does not matter whether the tree delete already
  // took the key itself.
  if (st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND) {
    st = RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    if (st == ERROR_FILE_NOT_FOUND) st = ERROR_SUCCESS;
  }
  return FromWin32(st);
}

struct ClassKeys {
  VtString clsid, friendly, progId, viProgId, clsidKey;
};

// Registration and removal both take their key names from here, which keeps the removed paths
// equal to the written ones.
ClassKeys KeysOf(const ClassEntry& entry) {
  ClassKeys k;
  k.clsid = GuidString(*entry.clsid);
  k.friendly = FriendlyName(entry);
  k.progId = entry.progId;
  k.viProgId = entry.versionIndependentProgId;
  k.clsidKey = VtString(W("CLSID\\")) + k.clsid;
  return k;
}

HRESULT RegisterClass(const ClassEntry& entry, const VtString& modulePath) {
  const ClassKeys k = KeysOf(entry);
  const VtString appId = GuidString(AppId());
  const VtString libId = GuidString(LIBID_vtadsp);
  const VtString threading = W("both");
  HRESULT hr = S_OK;
  // Keeps the first failure in hr and returns false for it, so the && chain below skips every
  // later step.
  auto step = [&](HRESULT r) {
    if (SUCCEEDED(hr)) hr = r;
    return SUCCEEDED(hr);
  };
  step(WriteKey(k.progId, &k.friendly)) && step(WriteKey(k.progId + W("\\CLSID"), &k.clsid)) &&
      step(WriteKey(k.viProgId, &k.friendly)) && step(WriteKey(k.viProgId + W("\\CLSID"), &k.clsid)) &&
      step(WriteKey(k.viProgId + W("\\CurVer"), &k.progId)) && step(WriteKey(W("CLSID"), nullptr)) &&
      // The class key is rebuilt from scratch on every registration.
      step(RemoveKey(k.clsidKey)) && step(WriteKey(k.clsidKey, &k.friendly, W("AppID"), &appId)) &&
      step(WriteKey(k.clsidKey + W("\\ProgID"), &k.progId)) &&
      step(WriteKey(k.clsidKey + W("\\VersionIndependentProgID"), &k.viProgId)) &&
      step(WriteKey(k.clsidKey + W("\\Programmable"), nullptr)) &&
      step(WriteKey(k.clsidKey + W("\\InprocServer32"), &modulePath, W("ThreadingModel"), &threading)) &&
      step(WriteKey(k.clsidKey + W("\\TypeLib"), &libId));
  return hr;
}

HRESULT UnregisterClass(const ClassEntry& entry) {
  const ClassKeys k = KeysOf(entry);
  HRESULT hr = S_OK;
  // Keys already gone count as removed, so a repeated unregistration gets through this loop.
  for (const VtString& path : {k.progId, k.viProgId, k.clsidKey}) {
    hr = RemoveKey(path);
    if (FAILED(hr)) break;
  }
  return hr;
}

HRESULT RegisterAppId() {
  const VtString appId = GuidString(AppId());
  const VtString name = kProjectName;
  HRESULT hr = WriteKey(W("AppID"), nullptr);
  if (SUCCEEDED(hr)) hr = WriteKey(VtString(W("AppID\\")) + appId, &name);
  if (SUCCEEDED(hr)) hr = WriteKey(kAppIdModuleKey, nullptr, W("AppID"), &appId);
  return hr;
}

// The parent AppID key stays, because other applications keep their entries under it.
HRESULT UnregisterAppId() {
  HRESULT hr = RemoveKey(VtString(W("AppID\\")) + GuidString(AppId()));
  if (SUCCEEDED(hr)) hr = RemoveKey(kAppIdModuleKey);
  return hr;
}

HRESULT RegisterTypeLibrary(const VtString& modulePath) {
#ifdef _WIN32
  ITypeLib* lib = nullptr;
  // REGKIND_NONE loads the library without registering it; RegisterTypeLib below does that, with
  // the help folder.
  HRESULT hr = LoadTypeLibEx(modulePath.c_str(), REGKIND_NONE, &lib);
  if (FAILED(hr)) return hr;
  // The help folder is the library's help file's folder, when it names one.
  vt::unique_bstr helpFile;
  VtString helpDir;
  if (SUCCEEDED(lib->GetDocumentation(-1, nullptr, nullptr, nullptr, helpFile.put())) && helpFile) {
    helpDir.assign(helpFile.view());
    const size_t slash = helpDir.find_last_of(W("\\/"));
    // C:\Help\a.chm gives C:\Help; a bare file name gives an empty string, which is passed on as
    // null.
    helpDir = slash == VtString::npos ? VtString() : helpDir.substr(0, slash);
  }
  // RegisterTypeLib takes non-const strings, hence the writable copy.
  VtString path = modulePath;
  hr = RegisterTypeLib(lib, path.data(), helpDir.empty() ? nullptr : helpDir.data());
  lib->Release();
  return hr;
#else
  // No type libraries exist on this platform; GetTypeInfoCount answers 0.
  (void)modulePath;
  return S_OK;
#endif
}

HRESULT UnregisterTypeLibrary() {
#ifdef _WIN32
  // Version and language are part of the lookup, so these arguments must follow the type library
  // when they change.
  HRESULT hr = UnRegisterTypeLib(LIBID_vtadsp, 2, 0, 0x409, SYS_WIN64);
  // A library that is not registered is as good as unregistered.
  if (hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_LIBNOTREGISTERED) hr = S_OK;
  return hr;
#else
  return S_OK;
#endif
}

// Sets the thread locale to the system default for the lifetime of the object.
class SystemLocaleScope {
 public:
  SystemLocaleScope() : saved_(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~SystemLocaleScope() { SetThreadLocale(saved_); }
  // A copy would restore the saved locale a second time, at the wrong moment.
  SystemLocaleScope(const SystemLocaleScope&) = delete;
  SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

 private:
  LCID saved_;
};

}  // namespace

const GUID& AppId() { return LIBID_vtadsp; }

VtString GuidString(REFGUID guid) {
  // The braced text has 38 characters, so with its null it fits in 40.
  WCHAR buffer[40] = {};
  StringFromGUID2(guid, buffer, 40);
  return buffer;
}

HRESULT RegisterServer(const VtString& modulePath) {
  SystemLocaleScope locale;
  HRESULT hr = S_OK;
  {
    VtRegistryBatch batch;
    hr = RegisterAppId();
    for (size_t i = 0; SUCCEEDED(hr) && i < ClassTable().size(); ++i) hr = RegisterClass(ClassTable()[i], modulePath);
    // Commit runs after a failed step too, but its result counts only when the steps succeeded.
    const HRESULT written = FromWin32(batch.Commit());
    if (SUCCEEDED(hr)) hr = written;
  }
  if (FAILED(hr)) return hr;
  return RegisterTypeLibrary(modulePath);
}

HRESULT UnregisterServer(const VtString& /*modulePath*/) {
  SystemLocaleScope locale;
  VtRegistryBatch batch;
  HRESULT hr = S_OK;
  // Classes go first and the AppID last, so a failure on the way leaves the AppID keys in place.
  for (size_t i = 0; SUCCEEDED(hr) && i < ClassTable().size(); ++i) hr = UnregisterClass(ClassTable()[i]);
  if (SUCCEEDED(hr)) hr = UnregisterTypeLibrary();
  if (SUCCEEDED(hr)) hr = UnregisterAppId();
  const HRESULT written = FromWin32(batch.Commit());
  return SUCCEEDED(hr) ? written : hr;
}

}  // namespace vt::server
