// The in-process server seen from outside: its four exports, its class objects and
// what registration writes to and removes from HKEY_CLASSES_ROOT.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "platform/win32.h"
#include "server/class_table.h"
#include "server/interfaces/vtadsp.h"
#include "server/registrar.h"
#include "temp_registry.h"

namespace {

using vt::server::ClassEntry;
using vt::server::ClassTable;
using vt::server::GuidString;

// Fetches an export and casts it to its real signature by way of a plain void function pointer. A
// missing export comes back as null, which SetUp checks before a test can call it.
template <class Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Loads the built module for the lifetime of one test and holds its four exports. If loading
// fails, the constructor returns early and the pointers stay null, so SetUp fails instead of a
// test calling through them.
struct Module {
  HMODULE handle = nullptr;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  LPFNCANUNLOADNOW canUnloadNow = nullptr;
  HRESULT (*registerServer)() = nullptr;
  HRESULT (*unregisterServer)() = nullptr;

  Module() {
    handle = LoadLibraryW(VtFromUtf8(VT_MODULE_PATH).c_str());
    if (!handle) return;
    getClassObject = Export<LPFNGETCLASSOBJECT>(handle, "DllGetClassObject");
    canUnloadNow = Export<LPFNCANUNLOADNOW>(handle, "DllCanUnloadNow");
    registerServer = Export<HRESULT (*)()>(handle, "DllRegisterServer");
    unregisterServer = Export<HRESULT (*)()>(handle, "DllUnregisterServer");
  }
  ~Module() {
    if (handle) FreeLibrary(handle);
  }
};

// Every key of a hive below `root` with its values, read through the registry API.
using Values = std::map<std::string, std::string>;  // name ("" = default) -> string value
using Keys = std::map<std::string, Values>;         // path below HKCR (lower case) -> values

// Registry key names ignore case, so paths are lowered on both sides of a comparison. The cast to
// unsigned char is needed because tolower is undefined for negative values.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Walks a key depth first and adds its values and subkeys to out. It returns void because the
// fatal assertion inside needs that, hence the out parameter.
void Collect(HKEY key, const std::string& path, Keys& out) {
  // Indexing creates the entry even if the key has no values, so empty keys take part in the
  // comparison as well.
  Values& values = out[Lower(path)];
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // Both lengths are capacities going in and actual sizes coming out, so they have to be set
    // afresh for each value; otherwise a short name would shrink the room for the next one.
    DWORD nameLen = 256, type = 0;
    BYTE data[2048];
    DWORD dataLen = sizeof(data);
    if (RegEnumValueW(key, i, name, &nameLen, nullptr, &type, data, &dataLen) != ERROR_SUCCESS) break;
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << path;
    // The returned name length leaves out the terminator, so the view covers exactly the name. The
    // data is read up to its own terminator instead.
    values[VtToUtf8(VtStringView(name, nameLen))] = VtToUtf8(reinterpret_cast<const WCHAR*>(data));
  }
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD nameLen = 256;
    if (RegEnumKeyExW(key, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY sub = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key, name, 0, KEY_READ, &sub), ERROR_SUCCESS);
    const std::string subName = VtToUtf8(VtStringView(name, nameLen));
    // The root has an empty path, so its children get no leading backslash: CLSID first, then
    // CLSID\{...} one level down.
    Collect(sub, path.empty() ? subName : path + "\\" + subName, out);
    RegCloseKey(sub);
  }
}

Keys ClassesRoot() {
  Keys keys;
  Collect(HKEY_CLASSES_ROOT, "", keys);
  // Collect also records the root itself under the empty path; it is dropped because the expected
  // keys have no such entry.
  keys.erase("");
  return keys;
}

// What registration must write, derived from the class table.
Keys ExpectedKeys() {
  const std::string module = VT_MODULE_PATH;
  const std::string appId = VtToUtf8(GuidString(vt::server::AppId()));
  const std::string libId = VtToUtf8(GuidString(LIBID_vtadsp));
  Keys k;
  // Indexing without an assignment expects the key to exist with no values at all. The CLSID root
  // and the Programmable keys below use the same form.
  k[Lower("AppID")];
  k[Lower("AppID\\" + appId)][""] = "VeltraServiceProvider";
  k[Lower("AppID\\VeltraServiceProvider.DLL")]["AppID"] = appId;
  k[Lower("CLSID")];
  // The order of the class table matters here. Where two classes share a ProgID, the later one
  // overwrites the entries of the earlier, just as the second registration overwrites the first in
  // the registry.
  for (const ClassEntry& e : ClassTable()) {
    const std::string clsid = VtToUtf8(GuidString(*e.clsid));
    const std::string friendly = std::string(e.className) + " Object";
    const std::string progId = VtToUtf8(e.progId), vi = VtToUtf8(e.versionIndependentProgId);
    k[Lower(progId)][""] = friendly;
    k[Lower(progId + "\\CLSID")][""] = clsid;
    k[Lower(vi)][""] = friendly;
    k[Lower(vi + "\\CLSID")][""] = clsid;
    k[Lower(vi + "\\CurVer")][""] = progId;
    const std::string c = "CLSID\\" + clsid;
    // The empty name stands for the default value of the key, here the friendly name, next to the
    // named AppID value.
    k[Lower(c)] = {{"", friendly}, {"AppID", appId}};
    k[Lower(c + "\\ProgID")][""] = progId;
    k[Lower(c + "\\VersionIndependentProgID")][""] = vi;
    k[Lower(c + "\\Programmable")];
    k[Lower(c + "\\InprocServer32")] = {{"", module}, {"ThreadingModel", "both"}};
    k[Lower(c + "\\TypeLib")][""] = libId;
  }
  return k;
}

// Resolves a ProgID through COM rather than through the collected keys. An unresolved one gives an
// empty string, which cannot equal a CLSID in text form.
std::string ProgIdTarget(const char* progId) {
  CLSID clsid{};
  if (FAILED(CLSIDFromProgID(VtFromUtf8(progId).c_str(), &clsid))) return "";
  return VtToUtf8(GuidString(clsid));
}

class ModuleTest : public ::testing::Test {
 protected:
  // Declared before the module, so it is in place before the module is loaded and is destroyed
  // after the module has been freed.
  TempRegistryRoot registry_;
  Module module_;
  void SetUp() override {
    ASSERT_NE(module_.handle, nullptr);
    ASSERT_TRUE(module_.getClassObject && module_.canUnloadNow && module_.registerServer && module_.unregisterServer);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(ModuleTest, TableHoldsTheFiftyTwoClassesWithDistinctIdentifiers) {
  std::set<std::string> clsids;
  for (const ClassEntry& e : ClassTable()) clsids.insert(VtToUtf8(GuidString(*e.clsid)));
  EXPECT_EQ(ClassTable().size(), 52u);
  // A set drops duplicates, so 52 entries here as well as in the table means no CLSID occurs
  // twice.
  EXPECT_EQ(clsids.size(), 52u);
  // The AppID is shared by the classes of the server and must not double as one of their CLSIDs.
  EXPECT_EQ(clsids.count(VtToUtf8(GuidString(vt::server::AppId()))), 0u);
}

TEST_F(ModuleTest, RegistrationWritesExactlyTheKeysOfTheTable) {
  ASSERT_EQ(module_.registerServer(), S_OK);
  const Keys written = ClassesRoot();
  const Keys expected = ExpectedKeys();
  for (const auto& [path, values] : expected) {
    auto it = written.find(path);
    ASSERT_NE(it, written.end()) << "missing key " << path;
    // The two shared ProgID pairs end up naming the later class of each pair.
    EXPECT_EQ(it->second, values) << path;
  }
  // The loop above finds missing keys and wrong values; this one goes the other way and finds keys
  // that the table does not account for.
  for (const auto& [path, values] : written) EXPECT_EQ(expected.count(path), 1u) << "unexpected key " << path;
}

TEST_F(ModuleTest, SharedProgIdsNameTheClassRegisteredLater) {
  ASSERT_EQ(module_.registerServer(), S_OK);
  // COM reads the CLSID subkey of the ProgID, which the later registration has overwritten, so
  // these answers depend on the order of the class table.
  EXPECT_EQ(ProgIdTarget("VeltraServiceProvider.VTSPLivemicC.1"),
            VtToUtf8(GuidString(CLSID_VTSPLivemicConfigurationEx)));
  EXPECT_EQ(ProgIdTarget("VeltraServiceProvider.VTSPLivemicCon"),
            VtToUtf8(GuidString(CLSID_VTSPLivemicConfigurationEx)));
  EXPECT_EQ(ProgIdTarget("VeltraServiceProvider.VTSPOptionItem.1"),
            VtToUtf8(GuidString(CLSID_VTSPOptionItemNameTable)));
  EXPECT_EQ(ProgIdTarget("VeltraServiceProvider.VTSPOptionItemID"),
            VtToUtf8(GuidString(CLSID_VTSPOptionItemIDTable)));
  EXPECT_EQ(ProgIdTarget("VeltraServiceProvider.VTServiceProvide"), VtToUtf8(GuidString(CLSID_VTServiceProvider)));
}

TEST_F(ModuleTest, RegisteringTwiceGivesTheSameKeys) {
  ASSERT_EQ(module_.registerServer(), S_OK);
  const Keys first = ClassesRoot();
  ASSERT_EQ(module_.registerServer(), S_OK);
  // Compares whole maps, so a second registration may neither add a key nor change a value.
  EXPECT_EQ(ClassesRoot(), first);
}

TEST_F(ModuleTest, UnregistrationRemovesEverythingButTheSharedRoots) {
  ASSERT_EQ(module_.registerServer(), S_OK);
  // A key of another server under CLSID survives.
  HKEY other = nullptr;
  // Created after registration and before removal, so unregistering has to delete its own subkeys
  // one by one and cannot simply drop the CLSID tree.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, W("CLSID\\{00000000-1111-2222-3333-444444444444}"), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &other, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(other);
  ASSERT_EQ(module_.unregisterServer(), S_OK);
  const Keys left = ClassesRoot();
  std::set<std::string> paths;
  for (const auto& [path, values] : left) paths.insert(path);
  // The paths are lower case because Collect lowers them. AppID and CLSID themselves stay, since
  // other servers keep their entries there.
  EXPECT_EQ(paths, (std::set<std::string>{"appid", "clsid", "clsid\\{00000000-1111-2222-3333-444444444444}"}));
  // Unregistering again is not an error.
  EXPECT_EQ(module_.unregisterServer(), S_OK);
}

TEST_F(ModuleTest, ClassObjectsAreCachedAndUnknownClassesRefused) {
  IClassFactory* a = nullptr;
  IClassFactory* b = nullptr;
  ASSERT_EQ(module_.getClassObject(CLSID_VTSPDevice, IID_IClassFactory, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(module_.getClassObject(CLSID_VTSPDevice, IID_IClassFactory, reinterpret_cast<void**>(&b)), S_OK);
  // Both calls hand out the same object, but each adds a reference of its own, so both pointers
  // are released below.
  EXPECT_EQ(a, b);
  a->Release();
  b->Release();

  // Starts as a non-null value so that the check for null proves the export cleared it on failure.
  void* p = reinterpret_cast<void*>(1);
  // An interface id serves as a class id that no entry of the table has.
  EXPECT_EQ(module_.getClassObject(IID_IDispatch, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(module_.getClassObject(CLSID_VTSPDevice, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(module_.getClassObject(CLSID_VTSPDevice, IID_IDispatch, &p), E_NOINTERFACE);
}

// A reference and a server lock each keep the module loaded. The answers go from S_OK to S_FALSE
// with the factory held, stay at S_FALSE when just the lock is left, and return to S_OK once the
// lock is undone.
TEST_F(ModuleTest, HeldClassObjectsAndServerLocksKeepTheModuleLoaded) {
  EXPECT_EQ(module_.canUnloadNow(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(module_.getClassObject(CLSID_VTSPDevice, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(module_.canUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(module_.canUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(module_.canUnloadNow(), S_OK);
}

TEST_F(ModuleTest, ClassesNotPartOfTheBuildAnswerClassNotAvailable) {
  // Classes whose creation function is missing stay registered but cannot be created.
  for (const ClassEntry& e : ClassTable()) {
    // The refusal is expected from CreateInstance and not from DllGetClassObject, which still
    // hands out a factory for such a class.
    if (e.create) continue;
    IClassFactory* factory = nullptr;
    ASSERT_EQ(module_.getClassObject(*e.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // Non-null beforehand, so a failed creation has to clear the pointer itself.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &object), CLASS_E_CLASSNOTAVAILABLE) << e.className;
    EXPECT_EQ(object, nullptr);
    factory->Release();
  }
}

}  // namespace
